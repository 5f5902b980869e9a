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
#include <functional>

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
    // The connection check (lParam 1: the network channel). On the network,
    // the other computer is first checked (CheckNetworkPeer: it answers,
    // speaks this version and proved both codes); a proven peer goes to
    // OnNetworkPeerProven, whose page asks its user to compare the link's
    // number, and the check goes on from ContinueConnectionCheck once both
    // users confirmed. The cable goes on at once. Every wait for the other
    // computer runs through the core's RunWaitedCall (bounded, the windows
    // answering).
    Win32::LRESULT OnPeerConnected(Win32::WPARAM wParam, Win32::LPARAM lParam);
    // The rest of the check on a link whose services are registered: the
    // echo run, the version, the connection id, then "Tools".
    void ContinueConnectionCheck();
    // A network peer proved both codes: the page shows the link's number.
    // The base (a page without that question) refuses the link, which ends it.
    virtual void OnNetworkPeerProven();
    // 1326: the dialogs the page has open end (CancelOpenDialogs), then 102
    // and the restart when this is the first window to see the loss. While
    // the check waits for the other computer, only noted: the check ends
    // there as for a loss (OnLinkLostDuringCheck).
    Win32::LRESULT OnConnectionLost();
    // A network link lost, or refused, before both users confirmed it: no
    // 102; the base reports it as OnConnectionLost would.
    virtual void OnUnconfirmedLinkLost();
    // Whether the page holds a network link its users have not both
    // confirmed yet (a loss then goes to OnUnconfirmedLinkLost); the base: no.
    virtual bool HasUnconfirmedLink() const { return false; }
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
    // `call` through the core's RunWaitedCall, with the loss of the link
    // during it noted (see OnConnectionLost). False when the link was lost
    // meanwhile; that loss is then handled (OnLinkLostDuringCheck).
    bool WaitForPeer(const std::function<void()>& call, bool unconfirmedNetworkLink = false);

private:
    // The loss noted while the check waited: 102 and the restart as
    // OnConnectionLost, or OnUnconfirmedLinkLost for a network link that
    // was not confirmed yet.
    void OnLinkLostDuringCheck(bool unconfirmedNetworkLink);
    Win32::LRESULT ReportLostLink();

    bool m_Waiting = false;    // inside WaitForPeer
    bool m_LostWhileWaiting = false;
};

}  // namespace HVShare
