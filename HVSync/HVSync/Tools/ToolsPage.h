#pragma once
// CToolsPage ("Tools", template 185): the page the connection check leads
// to. Four large buttons start the product's tools (folder sync, migration,
// the file-transfer explorer, remote control of the other computer), a
// small button opens the options, and Ctrl+T opens the link diagnostics.
//
// Starting a tool respects the administrator's policy switches, records a
// metrics event, makes sure that the other computer's session is not locked
// and tells the other computer that a tool starts here (its wizard then
// shows "Now Connected"). Sync and migration go on in the wizard's pages;
// the explorer and the remote-screen window are modeless frames made through
// the tool factories (ToolFactories.h) and brought forward when open
// already. A tool that cannot be opened after the other computer was told
// tells it that this computer is idle again.
//
// In the reduced edition (edition 1) only "Transfer Data to New Computer" is
// offered, in the first button's place, and the OBS plug-in server is never
// started. User-interface thread only.
#include "HVSync/Shell/OrvellePage.h"
#include "UILib/Kit/RichIconButton.h"
#include "UILib/Kit/SvgButtonEx.h"

class QShortcut;

namespace HVShare {

constexpr Win32::UINT IDD_TOOLS_PAGE = 185;
constexpr Win32::UINT IDR_TOOLS_ACCELERATORS = 164;
constexpr Win32::UINT ID_TOOLS_DIAGNOSTICS = 32771;
constexpr int IDC_TOOLS_SUBTITLE = 1119;
constexpr int IDC_REMOTE_CONTROL = 1011;
constexpr int IDC_DRAG_DROP = 1005;
constexpr int IDC_SYNC_FILES = 1007;
constexpr int IDC_MIGRATE_DATA = 1010;
constexpr int IDC_PAGE_IMAGE = 1101;
constexpr int IDC_SETTINGS = 57671;

constexpr Win32::UINT IDS_SYNC_DESCRIPTION = 212;
constexpr Win32::UINT IDS_MIGRATE_DESCRIPTION = 213;
constexpr Win32::UINT IDS_DRAG_DROP_DESCRIPTION = 214;
constexpr Win32::UINT IDS_REMOTE_CONTROL_DESCRIPTION = 215;
constexpr Win32::UINT IDS_REMOTE_LOCKED = 216;
constexpr Win32::UINT IDS_FEATURE_DISABLED = 221;
constexpr Win32::UINT IDS_OBS_PLUGIN_ACTIVE = 501;

constexpr Win32::UINT IDR_SVG_SYNC = 230;
constexpr Win32::UINT IDR_SVG_MIGRATE = 231;
constexpr Win32::UINT IDR_SVG_DRAG_DROP = 232;
constexpr Win32::UINT IDR_SVG_REMOTE_CONTROL = 233;

// The product key the explorer keeps its settings under.
inline constexpr const char16_t* kProductUserKey = u"HKCU\\Software\\Halvern Share";

class CToolsPage : public COrvellePage {
public:
    explicit CToolsPage(UILib::CWizard* wizard);
    ~CToolsPage() override;

    Base::String GetPageName() override { return u"Tools"; }
    void DoDataExchange(UILib::CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnActivatePage() override;
    // Ctrl+T of a key that reaches the page without the shortcut path
    // (sent to a control directly): command 32771; else the styled page's.
    BOOL PreTranslateMessage(UILib::MSG* msg) override;

    // The common first step of sync and migration: FALSE (message 216) when
    // the other computer is locked, else NotifyRemoteBusy(flags).
    BOOL StartTool(Win32::DWORD flags);
    void OnSyncFiles();
    void OnMigrateData();
    void OnDragDropFiles();
    void OnBnClickedRemoteControl();
    void OnDiagnostics();
    void OnSettings();

    UILib::CSvgButtonEx SyncFilesButton;
    UILib::CSvgButtonEx MigrateDataButton;
    UILib::CSvgButtonEx DragDropButton;
    UILib::CSvgButtonEx RemoteControlButton;
    UILib::CRichIconButton SettingsButton;
    // Ctrl+T (command 32771), live only while the page is shown.
    QShortcut* DiagnosticsShortcut = nullptr;

private:
    void ConfigureButton(UILib::CSvgButtonEx& button, UINT svgId, UINT descriptionId, bool wideTitle);
};

// The page's templates, texts and pictures (once; safe to call again).
void RegisterToolsPageResources();
// "Tools" as the main dialog's page factory makes it; null for another name.
UILib::CWizardPage* MakeToolsPage(const Base::String& name, UILib::CWizard* wizard);

}  // namespace HVShare
