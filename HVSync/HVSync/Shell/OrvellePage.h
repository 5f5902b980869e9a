#pragma once
// COrvellePage: the base of every page of the main wizard. It asks before the
// window closes (103), records every page visit (metrics event 2), ends the
// run on a cancel from the other computer, moves on with Next, and holds the
// handlers the pages list for themselves: the connection check on a fresh
// link (1325), the reaction to a lost link (1326) and to an available update
// (1226).
//
//   class CConnectPage : public COrvellePage {
//       CConnectPage(CWizard* w) : COrvellePage(137, w) {
//           ListenForUpdates(); ListenForPeer(); ListenForConnectionLoss();
//       }
//   };
#include "Base/String.h"
#include "UILib/Kit/SvgStaticImage.h"
#include "UILib/Kit/Wizard.h"

namespace HVShare {

using Win32::BOOL;
using Win32::UINT;

// The message of an interactive update check's result: 145 for 0 and 2, 144
// for 1, 146 for 6; none for the others.
void ShowUpdateCheckResult(int result);

class COrvellePage : public UILib::CStyledPage {
public:
    COrvellePage(UINT templateId, UILib::CWizard* wizard);
    ~COrvellePage() override;

    // 103 (Yes/No); TRUE for Yes.
    BOOL CanClose() override;
    // Metrics event 2 with the page's name; TRUE.
    BOOL OnSetActive() override;

    Win32::LRESULT OnRemoteCancel();
    void OnNext();
    // The connection check (lParam 1: the authenticated network channel).
    Win32::LRESULT OnPeerConnected(Win32::WPARAM wParam, Win32::LPARAM lParam);
    // 1326: the dialogs the page has open end (CancelOpenDialogs), then 102
    // and the restart when this is the first window to see the loss.
    Win32::LRESULT OnConnectionLost();
    // Ends the dialogs of the page that must not outlive the link, as their
    // Cancel does, nothing applied (a page that opens a Properties dialog
    // ends it here); none by default.
    virtual void CancelOpenDialogs() {}
    Win32::LRESULT OnUpdateAvailable();
    void HandleVersionMismatch();
    // The echo run of the connection check: the required run of consecutive
    // answers out of NetworkConnections, at most 200 tries.
    static bool CheckRemoteSideResponding();

    // The shared handlers a page lists in its message map.
    void ListenForUpdates();
    void ListenForPeer();
    void ListenForConnectionLoss();

    BOOL ReportConnectionLoss = 1;
    UILib::CSvgStaticImage PageImage;

protected:
    bool IsWizardCurrentPage() const;
};

}  // namespace HVShare
