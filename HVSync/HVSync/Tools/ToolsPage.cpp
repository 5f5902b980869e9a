/*
 * Runs the wizard page where the user picks a tool: sync and migration go on to further wizard
 * pages, while file dragging and remote control open windows of their own through the factory
 * slots. Each handler passes its gates in a fixed order, from the administrator's policy to the
 * locked-session check, and then tells the other computer that this one is busy. Once that notice
 * is accepted, the two window tools must take it back on every failure. The open windows are
 * remembered in the shared CUiState, so a second click brings the existing one forward.
 */
#include "HVSync/Tools/ToolsPage.h"

#include <iterator>
#include <mutex>

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QShortcut>

#include "Base/Log.h"
#include "Base/StringTable.h"
#include "HVSync/Shell/AppMessages.h"
#include "HVSync/Connection/DiagnosticsDlg.h"
#include "HVSync/Shell/Dialogs.h"
#include "HVSync/Shell/Resources.h"
#include "HVSync/Shell/ShellApp.h"
#include "HVSync/Tools/ToolFactories.h"
#include "HVSync/Shell/UiState.h"
#include "OrvelleLib/FileSystems/ExceptionlessFileSystem.h"
#include "Platform/Registry.h"
#include "Platform/Util.h"
#include "RemoteDisplay/Model/FrameCounter.h"
#include "UILib/Kit/ApplicationBranding.h"
#include "UILib/Kit/DialogTemplate.h"
#include "UILib/Kit/MessageWindow.h"
#include "UILib/Kit/StyledApp.h"
#include "UILib/Kit/UiUtil.h"

namespace HVShare {

using Base::SmartPtr;
using Base::String;
using namespace Win32;
using UILib::CDialogTemplate;
using UILib::ControlKind;

namespace {

// Fetched anew at each call and not kept by the page, so a handler works on the instance that is
// current when it runs.
SmartPtr<CUiState> Ui() { return CUiState::get_Instance(); }

// The wait cursor for the rest of a handler.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    // Qt keeps override cursors on a stack, one restore for one set. A copy would restore a second
    // time and could take away a cursor set by other code.
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

const Base::StringTableEntry kStrings[] = {
    {IDS_SYNC_DESCRIPTION, u"Sync folders between computers to make them the same"},
    {IDS_MIGRATE_DESCRIPTION, u"Transfer your files from an old computer to a new computer"},
    {IDS_DRAG_DROP_DESCRIPTION, u"Use a file explorer to easily drag and drop files quickly between two computers"},
    {IDS_REMOTE_CONTROL_DESCRIPTION, u"Fast Computer to Computer desktop access, sharing keyboard, monitors and mouse"},
    {IDS_REMOTE_LOCKED,
     u"The other computer is currently locked.  Please login on the other computer to continue."},
    {IDS_FEATURE_DISABLED, u"This feature has been disabled by your administrator."},
    {IDS_OBS_PLUGIN_ACTIVE, u"The OBS Studio Plugin is active.  Please close OBS Studio and try again."},
};

// The four tools' pictures.
const char kSyncSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\" viewBox=\"0 0 48 48\">"
    "<path d=\"M10 20 A14 14 0 0 1 36 14\" stroke=\"#1a73c8\" stroke-width=\"4\" fill=\"none\"/>"
    "<path d=\"M38 28 A14 14 0 0 1 12 34\" stroke=\"#1a73c8\" stroke-width=\"4\" fill=\"none\"/>"
    "<path d=\"M32 8 L40 14 L32 20 Z\" fill=\"#1a73c8\"/><path d=\"M16 28 L8 34 L16 40 Z\" fill=\"#1a73c8\"/></svg>";
const char kMigrateSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\" viewBox=\"0 0 48 48\">"
    "<rect x=\"2\" y=\"12\" width=\"16\" height=\"12\" rx=\"1\" fill=\"#888\"/>"
    "<rect x=\"30\" y=\"12\" width=\"16\" height=\"12\" rx=\"1\" fill=\"#1a73c8\"/>"
    "<path d=\"M18 30 H30 M26 26 L30 30 L26 34\" stroke=\"#333\" stroke-width=\"3\" fill=\"none\"/></svg>";
const char kDragDropSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\" viewBox=\"0 0 48 48\">"
    "<path d=\"M6 10 H18 L22 14 H42 V38 H6 Z\" fill=\"#f2b632\"/>"
    "<path d=\"M24 18 V32 M18 26 L24 32 L30 26\" stroke=\"#fff\" stroke-width=\"3\" fill=\"none\"/></svg>";
const char kRemoteControlSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\" viewBox=\"0 0 48 48\">"
    "<rect x=\"4\" y=\"6\" width=\"40\" height=\"28\" rx=\"2\" fill=\"#1a73c8\"/>"
    "<rect x=\"18\" y=\"36\" width=\"12\" height=\"4\" fill=\"#333\"/>"
    "<path d=\"M22 14 L22 28 L26 24 L30 30 L32 29 L28 23 L33 23 Z\" fill=\"#fff\"/></svg>";

}  // namespace

void RegisterToolsPageResources() {
    // Every page constructor comes through here, but the strings, pictures and template are
    // registered once per process, even with several pages.
    static std::once_flag once;
    std::call_once(once, [] {
        Base::RegisterStrings(kStrings, std::size(kStrings));
        // The lengths are sizeof minus 1, which leaves the terminating zero of each literal out of
        // the SVG text.
        const Platform::TextResourceEntry texts[] = {
            {IDR_SVG_SYNC, u"RT_SVG", kSyncSvg, sizeof(kSyncSvg) - 1},
            {IDR_SVG_MIGRATE, u"RT_SVG", kMigrateSvg, sizeof(kMigrateSvg) - 1},
            {IDR_SVG_DRAG_DROP, u"RT_SVG", kDragDropSvg, sizeof(kDragDropSvg) - 1},
            {IDR_SVG_REMOTE_CONTROL, u"RT_SVG", kRemoteControlSvg, sizeof(kRemoteControlSvg) - 1},
        };
        Platform::CUtil::RegisterTextResources(texts, std::size(texts));
        // The four tool buttons form a grid of two columns, each 225 wide: the left one runs from
        // 20 to 245, the right one from 255 to 480, which is also the right edge of the title (20
        // + 460). The rows start at 50 and 128 and are 70 high, so 8 units lie between them. The
        // doubled "&&" in a caption shows as one "&"; a single one would mark a keyboard mnemonic.
        CDialogTemplate::Register(
            IDD_TOOLS_PAGE,
            CDialogTemplate(u"", 500, 260, WS_CHILD)
                .Add(IDC_TITLE, ControlKind::Static, u"Select what you would like to do", {20, 10, 460, 16})
                .Add(IDC_TOOLS_SUBTITLE, ControlKind::Static, u"", {20, 30, 460, 12})
                .Add(IDC_REMOTE_CONTROL, ControlKind::Button, u"Control Other Computer", {20, 50, 225, 70},
                     WS_TABSTOP | BS_OWNERDRAW)
                .Add(IDC_DRAG_DROP, ControlKind::Button, u"Drag && Drop Files", {255, 50, 225, 70},
                     WS_TABSTOP | BS_OWNERDRAW)
                .Add(IDC_SYNC_FILES, ControlKind::Button, u"Sync Files", {20, 128, 225, 70},
                     WS_TABSTOP | BS_OWNERDRAW)
                .Add(IDC_MIGRATE_DATA, ControlKind::Button, u"Transfer Data to New Computer", {255, 128, 225, 70},
                     WS_TABSTOP | BS_OWNERDRAW)
                .Add(IDC_PAGE_IMAGE, ControlKind::Static, u"", {20, 210, 60, 40})
                .Add(IDC_SETTINGS, ControlKind::Button, u"Settings", {440, 236, 16, 16}, WS_TABSTOP | BS_OWNERDRAW)
                .Add(IDC_HELP, ControlKind::Button, u"Help", {462, 236, 16, 16}, WS_TABSTOP | BS_OWNERDRAW));
    });
}

// The comma expression registers the resources before the base class receives the template's ID.
// Called in the constructor's body instead, the registration would come only after the base class
// had been built.
CToolsPage::CToolsPage(UILib::CWizard* wizard)
    : COrvellePage((RegisterToolsPageResources(), IDD_TOOLS_PAGE), wizard),
      SettingsButton(nullptr, nullptr, 37) {
    FirstButtonId = 0;
    SecondButtonId = 0;
    IconButtonId = IDC_HELP;
    ListenForConnectionLoss();
    MessageWindow.SetHandler(WM_REMOTE_STATE_CHANGED, [this](Os::Message&) {
        // By state: a busy the other computer has ended already moves nothing.
        if (Ui()->get_RemoteBusy()) OwnerWizard->GoToPage(u"Now Connected");
        return LRESULT(0);
    });
    OnCommandId(IDC_SYNC_FILES, [this] { OnSyncFiles(); });
    OnCommandId(IDC_MIGRATE_DATA, [this] { OnMigrateData(); });
    OnCommandId(IDC_DRAG_DROP, [this] { OnDragDropFiles(); });
    OnCommandId(IDC_REMOTE_CONTROL, [this] { OnBnClickedRemoteControl(); });
    // The page's template has no button for this command; it is sent by the shortcut below and by
    // PreTranslateMessage.
    OnCommandId(ID_TOOLS_DIAGNOSTICS, [this] { OnDiagnostics(); });
    OnCommandId(IDC_SETTINGS, [this] { OnSettings(); });
    // The accelerator table of this page: Ctrl+T, only while the page (or
    // one of its controls) is shown and in the active window.
    DiagnosticsShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_T), this);
    DiagnosticsShortcut->setObjectName(QString::number(IDR_TOOLS_ACCELERATORS));
    DiagnosticsShortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(DiagnosticsShortcut, &QShortcut::activated, this, [this] { SendCommand(ID_TOOLS_DIAGNOSTICS); });

    // One call alone passes true. The title box is shared between the styles, so a second true
    // would add another 10 pixels to the same box, 20 in all.
    ConfigureButton(RemoteControlButton, IDR_SVG_REMOTE_CONTROL, IDS_REMOTE_CONTROL_DESCRIPTION, true);
    ConfigureButton(DragDropButton, IDR_SVG_DRAG_DROP, IDS_DRAG_DROP_DESCRIPTION, false);
    ConfigureButton(SyncFilesButton, IDR_SVG_SYNC, IDS_SYNC_DESCRIPTION, false);
    ConfigureButton(MigrateDataButton, IDR_SVG_MIGRATE, IDS_MIGRATE_DESCRIPTION, false);
}

CToolsPage::~CToolsPage() = default;

// Gives one button its picture and description. The style is cloned first, because setting SvgText
// on the application's shared style would change it for its other users too. Without a shared
// style the button is left as it is, with no description either.
void CToolsPage::ConfigureButton(UILib::CSvgButtonEx& button, UINT svgId, UINT descriptionId, bool wideTitle) {
    SmartPtr<UILib::CSvgButtonExStyle> shared = UILib::CApplicationResources::get_Instance()->SvgButtonStyle;
    if (!shared) return;
    SmartPtr<UILib::CSvgButtonExStyle> style = shared->Clone();
    style->SvgText = Platform::CUtil::LoadTextResource(svgId, u"RT_SVG", nullptr);
    if (wideTitle && style->TitleText) {
        // The title slot is shared with every SVG button's style: the title
        // line wraps, one box 10 pixels taller, everywhere.
        style->TitleText->Format = DT_WORDBREAK;
        style->TitleText->Rect.bottom += 10;
    }
    button.SetButtonStyle(style);
    button.Description = UILib::CApplicationBranding::get_Instance()->LoadString(descriptionId);
}

// Ties the button members, already styled by the constructor, to the template's controls by ID. A
// new control with a member needs a line here as well as its entry in the template.
void CToolsPage::DoDataExchange(UILib::CDataExchange* pDX) {
    UILib::DDX_Control(pDX, IDC_SYNC_FILES, SyncFilesButton);
    UILib::DDX_Control(pDX, IDC_MIGRATE_DATA, MigrateDataButton);
    UILib::DDX_Control(pDX, IDC_DRAG_DROP, DragDropButton);
    UILib::DDX_Control(pDX, IDC_REMOTE_CONTROL, RemoteControlButton);
    UILib::DDX_Control(pDX, IDC_PAGE_IMAGE, PageImage);
    UILib::DDX_Control(pDX, IDC_SETTINGS, SettingsButton);
    COrvellePage::DoDataExchange(pDX);
}

BOOL CToolsPage::OnInitDialog() {
    COrvellePage::OnInitDialog();
    if (auto* subtitle = qobject_cast<QLabel*>(GetDlgItem(IDC_TOOLS_SUBTITLE)))
        subtitle->setText(UILib::ToQString(UILib::CApplicationBranding::get_Instance()->LoadString(IDS_TOOLS_SUBTITLE)));
    SmartPtr<HVSyncLib::CApplicationSettings> settings = Ui()->get_ApplicationSettings();
    // In this edition migration is the one tool left. Its button moves from the lower right place
    // (255, 128) to the upper left one (20, 50), which the hidden remote-control button still
    // reports as its geometry.
    if (settings && settings->Edition == 1) {
        SyncFilesButton.hide();
        DragDropButton.hide();
        RemoteControlButton.hide();
        MigrateDataButton.setGeometry(RemoteControlButton.geometry());
        MigrateDataButton.update();
    }
    return 1;
}

// Runs whenever the page becomes the current one, so the steps here must bear repeating. Taking
// the focus also puts the page within reach of its shortcut, whose context asks for the focus on
// the page or one of its children.
void CToolsPage::OnActivatePage() {
    setFocus();
    SmartPtr<CUiState> ui = Ui();
    SmartPtr<HVSyncLib::CApplicationSettings> settings = ui->get_ApplicationSettings();
    if (settings && settings->Edition == 1) return;
    uint32_t obs = 0;
    // The server is opt-in: a missing value and a number other than 1 both end here.
    if (!Platform::CRegistry::GetDWORD(HVSyncLib::CApplicationSettings::KeyName, u"ObsServer", obs) || obs != 1) return;
    IObsServerFactory* factory = ObsServerFactory();
    // Coming back to the page finds the server of an earlier visit and keeps it. An empty slot
    // means no server, without a message.
    if (!factory || factory->HasServer(ui.Get())) return;
    Base::g_Log.Write(1, u"Starting Obs Plugin Server");
    factory->StartServer(ui.Get());
}

// Catches the diagnostics key before the focused control can use it. It compares with the
// shortcut's own key, so a new key set in the constructor holds here too. The modifiers count:
// Ctrl+T matches, while plain T and Ctrl+Shift+T go on to the base class. Returning 1 marks the
// message as handled, which keeps the key from going further.
BOOL CToolsPage::PreTranslateMessage(UILib::MSG* msg) {
    if (msg && msg->message == WM_KEYDOWN && msg->event && DiagnosticsShortcut && DiagnosticsShortcut->isEnabled()) {
        auto* key = static_cast<QKeyEvent*>(msg->event);
        if (QKeySequence(key->keyCombination()) == DiagnosticsShortcut->key()) {
            SendCommand(ID_TOOLS_DIAGNOSTICS);
            return 1;
        }
    }
    return COrvellePage::PreTranslateMessage(msg);
}

// The common gate of the tools that stay inside the wizard. The lock is tested first, so a locked
// session gets a message and no busy notice is sent. When the notice itself fails, the result is 0
// and nothing is shown here. The callers must not change the page on 0.
BOOL CToolsPage::StartTool(DWORD flags) {
    SmartPtr<CUiState> ui = Ui();
    if (ui->IsRemoteSessionLocked()) {
        UILib::AfxMessageBox(IDS_REMOTE_LOCKED, MB_OK | MB_ICONWARNING);
        return 0;
    }
    return ui->NotifyRemoteBusy(flags) ? 1 : 0;
}

namespace {
// Takes a pointer to the policy field, so that one function serves the four tools' flags. Without
// a policy object nothing is disabled.
bool PolicySet(int32_t HVSyncLib::CGroupPolicySettings::*flag) {
    SmartPtr<HVSyncLib::CGroupPolicySettings> policy = Ui()->get_GroupPolicy();
    return policy && (policy.Get()->*flag) != 0;
}
void ReportTool(int eventCode) {
    if (SmartPtr<AdvancedPlatform::CMetricsReporter> reporter = Ui()->get_MetricsReporter())
        reporter->ReportEvent(eventCode, u"");
}
// Records an opened frame as the application's frame window.
void RecordFrame(QWidget* frame, QWidget*& recorded) {
    // The reference is to a field of the user-interface state, so the assignment below is what
    // later clicks see. A frame already recorded there returns at once and its window ID is not
    // added again. Without an application object or a window ID the frame is still recorded.
    if (recorded == frame) return;
    if (CShellApp* app = CShellApp::get_Instance()) {
        if (Os::HWND id = UILib::CMessageWindow::WindowIdOf(frame)) app->FrameWindows->Add(static_cast<uint64_t>(id));
    }
    recorded = frame;
}
void ActivateFrame(QWidget* frame) {
    // The cast goes sideways from the Qt window class to the interface, which works because a tool
    // frame derives from both. A null pointer or some other widget gives null, and nothing
    // happens.
    if (auto* tool = dynamic_cast<IToolFrame*>(frame)) tool->ActivateFrame();
}
}  // namespace

void CToolsPage::OnSyncFiles() {
    if (PolicySet(&HVSyncLib::CGroupPolicySettings::DisableSync)) {
        UILib::AfxMessageBox(IDS_FEATURE_DISABLED);
        return;
    }
    // Reported after the policy check but before StartTool: a try blocked by policy is not
    // counted, one stopped by a locked session is.
    ReportTool(4);
    if (!StartTool(1)) return;
    OwnerWizard->GoToPage(u"Sync Selection");
    Ui()->ShowNotification(7);
}

void CToolsPage::OnMigrateData() {
    if (PolicySet(&HVSyncLib::CGroupPolicySettings::DisableMigration)) {
        UILib::AfxMessageBox(IDS_FEATURE_DISABLED);
        return;
    }
    ReportTool(5);
    if (!StartTool(1)) return;
    OwnerWizard->GoToPage(u"Migration Old New");
    // This 5 is a notification number and the 5 given to ReportTool an event code. They go to
    // different receivers and match by chance of numbering only, as the 7 and 4 of OnSyncFiles
    // show.
    Ui()->ShowNotification(5);
}

void CToolsPage::OnDragDropFiles() {
    if (PolicySet(&HVSyncLib::CGroupPolicySettings::DisableDragAndDrop)) {
        UILib::AfxMessageBox(IDS_FEATURE_DISABLED);
        return;
    }
    ReportTool(7);
    WaitCursor wait;
    SmartPtr<CUiState> ui = Ui();
    // At most one explorer window is kept. An open one is brought forward before the lock check
    // and without a second busy notice, since the first click already sent one.
    if (ui->ExplorerWindow) {
        ActivateFrame(ui->ExplorerWindow);
        return;
    }
    if (ui->IsRemoteSessionLocked()) {
        UILib::AfxMessageBox(IDS_REMOTE_LOCKED, MB_OK | MB_ICONWARNING);
        return;
    }
    if (!ui->NotifyRemoteBusy(1)) return;

    SmartPtr<OrvelleLib::IFileSystem> local, remote;
    if (SmartPtr<OrvelleLib::CSyncEngine> engine = ui->GetSyncEngine()) {
        SmartPtr<OrvelleLib::CLocalSystem> localSystem;
        SmartPtr<OrvelleLib::CRemoteSystem> remoteSystem;
        {
            // The lock covers only the copying of the two pointers. The file systems are fetched
            // and the frame is built after it is released, so other users of the engine do not
            // wait for the window to load. The smart pointers keep both systems alive meanwhile.
            Base::ScopeLock lock(engine->get_Lock());
            localSystem = engine->LocalSystem;
            remoteSystem = engine->RemoteSystem;
        }
        if (localSystem) local = localSystem->get_FileSystem();
        if (remoteSystem) {
            // Only the other computer's file system is wrapped. If there is none, remote stays
            // null and the attempt ends at the frame check below.
            if (SmartPtr<OrvelleLib::IFileSystem> plain = remoteSystem->get_FileSystem())
                remote = SmartPtr<OrvelleLib::IFileSystem>(new OrvelleLib::CExceptionlessFileSystem(plain.Get()));
        }
    }
    IToolFrame* frame = nullptr;
    // The slot is tested before the call because calling an empty std::function throws. A missing
    // file system, an empty slot and a factory that returns null all leave frame null and share
    // one way out.
    if (local && remote && ExplorerFrameFactory()) frame = ExplorerFrameFactory()(local, remote, kProductUserKey);
    if (!frame || !frame->GetFrameWidget()) {
        // The other computer was told that a tool starts here: it is idle again.
        ui->NotifyRemoteIdle();
        return;
    }
    QWidget* window = frame->GetFrameWidget();
    window->show();
    window->update();
    // Recorded only once a window exists, so a failed attempt leaves ExplorerWindow null and the
    // next click tries again from the start.
    RecordFrame(window, ui->ExplorerWindow);
    ui->ShowNotification(3);
}

void CToolsPage::OnBnClickedRemoteControl() {
    Base::g_Log.Write(1, u"Starting OnBnClickedRemoteControl()");
    if (PolicySet(&HVSyncLib::CGroupPolicySettings::DisableRemoteConnect)) {
        UILib::AfxMessageBox(IDS_FEATURE_DISABLED);
        return;
    }
    SmartPtr<CUiState> ui = Ui();
    if (IObsServerFactory* obs = ObsServerFactory()) {
        // Stands before the test for an open window, so while a plug-in is active even an existing
        // remote window is not brought forward. The refusal is not reported as a use of the tool.
        if (obs->HasServer(ui.Get()) && obs->IsServerActive(ui.Get())) {
            UILib::AfxMessageBox(IDS_OBS_PLUGIN_ACTIVE);
            return;
        }
    }
    ReportTool(6);
    WaitCursor wait;
    if (ui->RemoteViewWindow) {
        ActivateFrame(ui->RemoteViewWindow);
        return;
    }
    Base::g_Log.Write(1, u"OnBnClickedRemoteControl() - Tell Remote Wizard Transfer in progress");
    if (ui->IsRemoteSessionLocked()) {
        UILib::AfxMessageBox(IDS_REMOTE_LOCKED, MB_OK | MB_ICONWARNING);
        return;
    }
    // The last gate before anything is changed: the returns above it, and this one, have nothing
    // to undo. The flag is 2 here, where the other three tools pass 1.
    if (!ui->NotifyRemoteBusy(2)) return;

    SmartPtr<RemoteDisplay::IClipboard> clipboard = ui->get_Clipboard();
    // Emptying happens only between a successful Open and its Close. If the clipboard cannot be
    // opened, it keeps its content and the session starts all the same.
    if (clipboard && clipboard->Open(0)) {
        clipboard->Empty();
        clipboard->Close();
    }
    Base::g_Log.Write(1, u"OnBnClickedRemoteControl() - Adjusting system settings");
    HVSyncLib::CCoreUiState::AdjustRemoteSystemSettings(1);
    // From here a failure hands the other computer its screen and its wizard back.
    auto giveBack = [&ui] {
        HVSyncLib::CCoreUiState::AdjustRemoteSystemSettings(0);
        ui->NotifyRemoteIdle();
    };

    Base::g_Log.Write(1, u"OnBnClickedRemoteControl() - Initializing Remote Client");
    const int polling = static_cast<int>(RemoteDisplay::CRemoteDisplayGlobalConfig::GetInstance()->PollingThreadCount.load());
    SmartPtr<RemoteDisplay::CSimpleRemoteClient> client(new RemoteDisplay::CSimpleRemoteClient(polling));
    // Put into the core before the frame is made, because the frame factory takes no arguments and
    // so cannot be handed the client.
    ui->set_RemoteClient(client);
    SmartPtr<OrvelleLib::CSyncEngine> engine = ui->GetSyncEngine();
    SmartPtr<Transports::CCommunicationChannel> channel;
    if (engine) {
        client->syncEngine = HVSyncLib::CCoreUiState::MakeClipboardFileTransfer(clipboard, engine);
        // Held only while Channel is copied; the block ends before Initialize, so connecting the
        // client does not keep the engine locked.
        Base::ScopeLock lock(engine->get_Lock());
        channel = engine->Channel;
    }
    // Without an engine the channel is still null, and the short circuit then skips Initialize.
    // Both cases end the same way.
    if (!channel || !client->Initialize(channel)) {
        giveBack();
        return;
    }
    uint32_t fps = 0;
    // The limit is optional. A missing value leaves the client's own setting alone, and a stored
    // one is passed on as it is, 0 included.
    if (Platform::CRegistry::GetDWORD(HVSyncLib::CApplicationSettings::KeyName, u"FpsLimit", fps)) {
        if (SmartPtr<RemoteDisplay::CWindowClient> window = client->GetWindowClient()) window->SetFpsLimit(fps);
    }

    Base::g_Log.Write(1, u"OnBnClickedRemoteControl() - Loading Frame");
    IToolFrame* frame = RemoteFrameFactory() ? RemoteFrameFactory()() : nullptr;
    if (!frame || !frame->GetFrameWidget()) {
        giveBack();
        return;
    }
    Base::g_Log.Write(1, u"OnBnClickedRemoteControl() - Showing Window");
    QWidget* window = frame->GetFrameWidget();
    window->show();
    window->update();
    // As with the explorer window, this comes after the last failure return, so RemoteViewWindow
    // never names a window that failed to load.
    RecordFrame(window, ui->RemoteViewWindow);
    ui->ShowNotification(9);
    // A new session: each computer learns whether the other shares its
    // clipboard (the one that does says so when the other does not).
    ui->ExchangeClipboardSharingLater(true);
}

// Refused while the session is locked, like the tools, but sends no busy notice. The dialog is
// modal and lives on the stack, so the handler returns only after it has closed.
void CToolsPage::OnDiagnostics() {
    if (Ui()->IsRemoteSessionLocked()) {
        UILib::AfxMessageBox(IDS_REMOTE_LOCKED, MB_OK | MB_ICONWARNING);
        return;
    }
    CDiagnosticsDlg dialog(this);
    dialog.DoModal();
}

void CToolsPage::OnSettings() { Ui()->ChangeClipboardSharing(this); }

// Makes the page for its exact name; for another name it returns null and builds nothing, so the
// caller must test the result.
UILib::CWizardPage* MakeToolsPage(const String& name, UILib::CWizard* wizard) {
    return String::CompareOrdinal(name, u"Tools") == 0 ? new CToolsPage(wizard) : nullptr;
}

}  // namespace HVShare
