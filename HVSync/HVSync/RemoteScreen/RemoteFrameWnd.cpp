/*
 * Shows the other computer's screen in a window of its own, with the menus that steer the session.
 * LoadNew builds the window in two steps, the menu bar and then the view, and deletes it if either
 * fails; after that the window deletes itself when it is closed. Menu items carry a command id to
 * OnCommand, which offers it to the view first and then changes the view, the window client or the
 * audio client. Ticks are not kept by the menus: UpdateMenuStates reads them from those objects
 * when a menu opens. The first usable remote state sizes the window once, and closing it ends the
 * session once, guarded by m_sizedToRemote and m_sessionClosed.
 */
#include "HVSync/RemoteScreen/RemoteFrameWnd.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <mutex>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>

#include "Base/Exception.h"
#include "Base/Log.h"
#include "Base/StringTable.h"
#include "HVSync/Shell/AppMessages.h"
#include "HVSync/Shell/Dialogs.h"
#include "HVSync/Shell/ShellApp.h"
#include "HVSync/Shell/Resources.h"
#include "Platform/Util.h"
#include "RemoteDisplay/Model/ClipboardState.h"
#include "RemoteDisplay/Model/InputEvents.h"
#include "UILib/Kit/ApplicationBranding.h"
#include "UILib/Kit/StyledApp.h"
#include "UILib/Kit/UiUtil.h"
#include "UILib/Kit/WindowPlace.h"

namespace HVShare {

using Base::SmartPtr;
using Base::String;
using namespace Win32;
namespace Cmd = RemoteCmd;

namespace {

// The placeholders of the two monitor strings must keep the order in which GetMonitorMenuItemName
// passes its values: index, name, then adapter.
const Base::StringTableEntry kFrameStrings[] = {
    {IDS_SESSION_PAUSED, u"Session Paused"},
    {IDS_DESKTOP_UNAVAILABLE, u"Desktop Unavailable"},
    {IDS_DRIVER_UPDATE_REQUIRED,
     u"Updated graphics display driver required to use this feature.  Please update your Corvane\u00AE graphics "
     u"driver through your PC OEM or via Corvane\u2019s support website.  This feature requires your Corvane "
     u"graphics driver to be 31.0.101.4826 or newer."},
    {IDS_REMOTE_TITLE_WITH_NAME, u"%s - <appname>"},
    {IDS_REMOTE_TITLE, u"<appname>"},
    {IDS_MONITOR_ON_ADAPTER, u"Monitor %d - %s on %s"},
    {IDS_GENERIC_MONITOR, u"Generic Monitor"},
    {IDS_MONITOR_ITEM, u"Monitor %d - %s"},
};

// Called by the constructor and by GetMonitorMenuItemName, whichever comes first; the once flag
// makes the registration happen a single time, also across threads.
void RegisterFrameStrings() {
    static std::once_flag once;
    std::call_once(once, [] { Base::RegisterStrings(kFrameStrings, std::size(kFrameStrings)); });
}

String Branded(UINT id) { return UILib::CApplicationBranding::get_Instance()->LoadString(id); }

// A string without a buffer and one of length zero count as the same.
bool IsEmpty(const String& s) { return !s.c_str() || s.get_Length() == 0; }

// Qt stacks override cursors, so each one set needs its own restore; the destructor does it on
// every way out of the scope.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

// One table serves the menu, the ticks and the command. The tick compares floats with ==, which
// works because SetScale stores the very factor from this table.
struct ZoomCommand {
    UINT id;
    const char16_t* text;
    float factor;
};
const ZoomCommand kZooms[] = {{Cmd::Zoom50, u"50%", 0.5f},   {Cmd::Zoom75, u"75%", 0.75f},
                              {Cmd::Zoom100, u"100%", 1.0f}, {Cmd::Zoom125, u"125%", 1.25f},
                              {Cmd::Zoom150, u"150%", 1.5f}, {Cmd::Zoom200, u"200%", 2.0f},
                              {Cmd::Zoom300, u"300%", 3.0f}, {Cmd::Zoom400, u"400%", 4.0f}};

// A menu row whose value goes unchanged to the window client and is compared with the client's
// answer for the tick. A new row here needs no other code than its command id.
struct ValueCommand {
    UINT id;
    const char16_t* text;
    unsigned value;
};
// The value 0 stands for no limit.
const ValueCommand kFrameRates[] = {{Cmd::FpsNoLimit, u"No Limit", 0}, {Cmd::Fps24, u"24 fps", 24},
                                    {Cmd::Fps30, u"30 fps", 30},       {Cmd::Fps45, u"45 fps", 45},
                                    {Cmd::Fps60, u"60 fps", 60},       {Cmd::Fps90, u"90 fps", 90},
                                    {Cmd::Fps120, u"120 fps", 120}};
// The value counts, not the label: "True Color (32-bit)" sends 24 and is ticked when the client
// reports 24.
const ValueCommand kColorDepths[] = {{Cmd::Color32, u"True Color (32-bit)", 24},
                                     {Cmd::Color16, u"High Color (16-bit)", 16},
                                     {Cmd::Color8, u"256 Color (8-bit)", 8},
                                     {Cmd::Gray4, u"Grayscale (4-bit)", 4},
                                     {Cmd::Gray2, u"Grayscale Low (2-bit)", 2}};

// Place of "Remote Monitor" in the View menu, counted from 0 with separators: three scale items (0
// to 2), separator (3), Zoom (4), separator (5), Frame Rate Limit (6), Color Depth (7), Remote
// Monitor (8). CreateMenuBar fails when this no longer holds, so an item put in before it means a
// new number here.
constexpr int kMonitorMenuPosition = 8;
constexpr int kMonitorMenuFixedItems = 3;  // "Default Monitor", "All Monitors", a separator
constexpr int kPaneId = 0xE900;             // a frame's first pane

}  // namespace

namespace {
// The process-wide core when it is the application's state, else the state object.
SmartPtr<CUiState> ApplicationState() {
    SmartPtr<HVSyncLib::CCoreUiState> core = HVSyncLib::CCoreUiState::GetInstance();
    if (auto* state = dynamic_cast<CUiState*>(core.Get())) return SmartPtr<CUiState>(state);
    return CUiState::get_Instance();
}
}  // namespace

// Takes the given state or, for null, the application's. Without a remote client no view is made,
// and OnCreateClient then refuses the frame. The window is only prepared here; LoadNew does the
// steps that can fail.
CRemoteFrameWnd::CRemoteFrameWnd(SmartPtr<CUiState> ui)
    : QMainWindow(nullptr), MessageWindow(this), m_ui(ui ? ui : ApplicationState()) {
    RegisterFrameStrings();
    // Closing deletes the object, so a frame has to be made with new and its pointer must not be
    // used after the close.
    setAttribute(Qt::WA_DeleteOnClose);
    setProperty("hvClass", QStringLiteral("CRemoteFrameWnd"));
    m_client = m_ui->get_RemoteClient();
    if (m_client) {
        m_view = new RemoteDisplay::CRemoteViewD2D(SmartPtr<RemoteDisplay::CRemoteClientBase>(m_client.Get()), this);
        m_view->hide();
        int mode = 1;
        if (SmartPtr<HVSyncLib::CRemoteConnectSettings> settings = m_ui->get_RemoteConnectSettings())
            mode = settings->ScalingMode;
        // The setting may hold any number. Only 0 to 2 are accepted as scale modes; a stored 7,
        // for example, becomes FitToWindow.
        if (mode < 0 || mode > 2) mode = RemoteDisplay::CBaseRemoteView::FitToWindow;
        m_view->ScaleMode = mode;
        SmartPtr<HVSyncLib::CGeneralSettingsStore> general = m_ui->get_GeneralSettings();
        m_view->clipboardIntegration = general && general->ClipboardIntegration ? 1 : 0;
        m_view->clipboard = m_ui->get_Clipboard();
        m_view->pausedText = Platform::CUtil::LoadStr(IDS_SESSION_PAUSED);
        m_view->unavailableText = Platform::CUtil::LoadStr(IDS_DESKTOP_UNAVAILABLE);
        m_view->driverUpdateText = Platform::CUtil::LoadStr(IDS_DRIVER_UPDATE_REQUIRED);
        // The filter lets the frame see the view's keys before the view does; eventFilter uses it
        // for Esc.
        m_view->installEventFilter(this);
        m_view->StateRefreshed = [this] { OnRemoteStateRefreshed(); };
    }
    MessageWindow.SetHandler(WM_PEER_CONNECTED, [](Os::Message&) { return LRESULT(0); });
    // The handlers run in the frame's own message window, so another part of the program can reach
    // the frame by posting to its id.
    MessageWindow.SetHandler(WM_CONNECTION_LOST, [this](Os::Message&) { return OnConnectionLost(); });
    MessageWindow.SetHandler(WM_CLOSE_REMOTE_VIEW, [this](Os::Message&) {
        close();
        return LRESULT(0);
    });
    MessageWindow.SetHandler(WM_SHOW_ABOUT, [this](Os::Message&) {
        OnCommand(Cmd::About);
        return LRESULT(0);
    });
    MessageWindow.SetHandler(WM_IDLEUPDATECMDUI, [this](Os::Message&) {
        // The shell's idle update runs whenever its loop goes idle: only an
        // open menu needs its states (the others get them when they open).
        if (menuBar()) {
            for (QMenu* menu : menuBar()->findChildren<QMenu*>())
                if (menu->isVisible()) {
                    UpdateMenuStates();
                    break;
                }
        }
        return LRESULT(0);
    });
}

CRemoteFrameWnd::~CRemoteFrameWnd() {
    // A frame that goes without having been closed (a failed creation)
    // leaves the viewer running; the polling stops before the view goes.
    if (m_client && !m_sessionClosed) m_client->StopPollingForChanges();
}

// Takes over the frame it is given: the caller gets it back ready for use, or null after it has
// been deleted. OnCreate must run before OnCreateClient, and its failure skips the second step.
CRemoteFrameWnd* CRemoteFrameWnd::LoadNew(CRemoteFrameWnd* frame) {
    if (!frame) return nullptr;
    if (frame->OnCreate() == -1 || frame->OnCreateClient() == -1) {
        frame->m_sessionClosed = true;  // nothing of the session was started by it
        if (frame->m_client) frame->m_client->StopPollingForChanges();
        delete frame;
        return nullptr;
    }
    return frame;
}

// Returns -1 only when the menu bar cannot be built. The screen is chosen first because
// SizeToRemoteScreen fits the window into the work area of the current one.
int CRemoteFrameWnd::OnCreate() {
    // Until the other screen's size is known: a 4:3 window fitted into the
    // work area of the screen the window is opened from.
    if (QScreen* where = UILib::ScreenOfOwner(CShellApp::ToolOwner(this))) setScreen(where);
    // A provisional size: m_sizedToRemote stays false, so the first remote state may still replace
    // it.
    SizeToRemoteScreen(QSize(1024, 768));
    setWindowTitle(UILib::ToQString(GetWindowTitle()));
    Base::g_Log.Write(1, u"CRemoteFrameWnd::OnCreate() Loading Icon");
    setWindowIcon(ApplicationIcon());
    Base::g_Log.Write(1, u"CRemoteFrameWnd::OnCreate() Enabling Full Screen Mode");
    Base::g_Log.Write(1, u"CRemoteFrameWnd::OnCreate() Creating menu bar");
    if (!CreateMenuBar()) return -1;
    Base::g_Log.Write(1, u"CRemoteFrameWnd::OnCreate() Docking menu bar");
    return 0;
}

// Fails with -1 when there is no view or the view cannot be created. From setCentralWidget on, the
// window owns the view and lays it out.
int CRemoteFrameWnd::OnCreateClient() {
    Base::g_Log.Write(1, u"CRemoteFrameWnd::OnCreateClient() called");
    if (!m_view || !m_view->Create()) return -1;
    m_view->setFrameShape(QFrame::Box);
    // The frame's one pane, by the pane's id: "CRemoteFrameWnd/59648".
    m_view->setObjectName(QString::number(kPaneId));
    setCentralWidget(m_view);
    m_view->show();
    m_view->setFocus();
    Base::g_Log.Write(1, u"CRemoteFrameWnd::OnCreateClient() finished");
    return 0;
}

// Puts the other computer's name before the product name, as in "DESK1 - <appname>", and falls
// back to the product name alone whenever the name cannot be had. It asks the remote file system
// to expand a variable, so the name is the other computer's and not this one's.
String CRemoteFrameWnd::GetWindowTitle() {
    Base::g_Log.Write(1, u"CRemoteFrameWnd::GetWindowTitle() called");
    String title = Branded(IDS_REMOTE_TITLE);
    bool named = false;
    if (m_client) {
        String name;
        if (SmartPtr<OrvelleLib::CSyncEngine> engine = m_ui->GetSyncEngine()) {
            SmartPtr<OrvelleLib::CRemoteSystem> remote;
            {
                // The lock covers only the copying of the pointer. The remote call below can take
                // long and runs without it; the copy keeps the object alive meanwhile.
                Base::ScopeLock lock(engine->get_Lock());
                remote = engine->RemoteSystem;
            }
            SmartPtr<OrvelleLib::IFileSystem> files = remote ? remote->get_FileSystem() : nullptr;
            if (files) {
                try {
                    name = files->ExpandEnvironmentVariables(u"%COMPUTERNAME%");
                } catch (Base::Exception* e) {
                    // Exceptions are thrown as pointers here, so the catcher deletes them. The
                    // title then stays without a name.
                    delete e;
                }
            }
        }
        // A variable that is not defined comes back as it was sent, "%COMPUTERNAME%", so a leading
        // percent sign means that no name was found.
        if (!IsEmpty(name) && name.c_str()[0] != u'%') {
            title = String::Format(Branded(IDS_REMOTE_TITLE_WITH_NAME).c_str(), name);
            named = true;
        }
    }
    // Without a client the plain title is the expected result and is logged as completed; with a
    // client it means the name was not found.
    if (named || !m_client) Base::g_Log.Write(1, u"CRemoteFrameWnd::GetWindowTitle() completed '%s'", title);
    else Base::g_Log.Write(1, u"CRemoteFrameWnd::GetWindowTitle() failed '%s'", title);
    return title;
}

// Monitor 2 without a name on adapter "GPU A" gives "Monitor 2 - Generic Monitor on GPU A";
// without an adapter the last part is left out. A null monitor throws.
String CRemoteFrameWnd::GetMonitorMenuItemName(SmartPtr<RemoteDisplay::CMonitorDetails> monitor) {
    if (!monitor) HV_THROW(new Base::ArgumentNullException(u"Argument monitor is NULL"));
    RegisterFrameStrings();
    String name = monitor->get_MonitorName();
    if (IsEmpty(name)) name = Branded(IDS_GENERIC_MONITOR);
    const int index = static_cast<int>(monitor->get_MonitorIndex());
    const String adapter = monitor->get_AdapterName();
    if (IsEmpty(adapter)) return String::Format(Branded(IDS_MONITOR_ITEM).c_str(), index, name);
    return String::Format(Branded(IDS_MONITOR_ON_ADAPTER).c_str(), index, name, adapter);
}

// Stores the id twice: as the object name, by which ActionFor searches, and as data, by which it
// confirms the match. The connection uses triggered, which Qt sends for a user's choice but not
// for setChecked, so updating the ticks does not run commands.
QAction* CRemoteFrameWnd::AddCommand(QMenu* menu, UINT id, const char16_t* text, bool checkable) {
    QAction* action = menu->addAction(UILib::ToQString(text));
    action->setData(QVariant::fromValue(static_cast<uint>(id)));
    action->setObjectName(QString::number(id));
    action->setCheckable(checkable);
    connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    return action;
}

// Builds all menus once; only the monitor items are made again later. False means that there is no
// menu bar or that the monitor menu is not at its expected place.
bool CRemoteFrameWnd::CreateMenuBar() {
    QMenuBar* bar = menuBar();
    if (!bar) return false;
    bar->setObjectName(QString::number(IDR_REMOTE_FRAME));
    auto radioGroup = [this] {
        auto* group = new QActionGroup(this);
        // At most one tick in a group, but none is allowed too: in zoom mode none of the three
        // scale items is ticked, and in the other modes no zoom item is. Choosing the ticked item
        // again unticks it for the moment; the next opening reads the true state.
        group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
        return group;
    };

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    AddCommand(file, Cmd::Exit, u"E&xit", false);

    m_viewMenu = bar->addMenu(QStringLiteral("&View"));
    QActionGroup* scale = radioGroup();
    scale->addAction(AddCommand(m_viewMenu, Cmd::ActualSize, u"&Actual Size", true));
    scale->addAction(AddCommand(m_viewMenu, Cmd::FitToWindow, u"Fit to &Window", true));
    scale->addAction(AddCommand(m_viewMenu, Cmd::ShrinkOversized, u"&Shrink Oversized", true));
    m_viewMenu->addSeparator();
    QMenu* zoom = m_viewMenu->addMenu(QStringLiteral("Zoom"));
    QActionGroup* zooms = radioGroup();
    for (const ZoomCommand& z : kZooms) zooms->addAction(AddCommand(zoom, z.id, z.text, true));
    m_viewMenu->addSeparator();
    QMenu* rates = m_viewMenu->addMenu(QStringLiteral("Frame Rate Limit"));
    QActionGroup* rateGroup = radioGroup();
    for (const ValueCommand& c : kFrameRates) rateGroup->addAction(AddCommand(rates, c.id, c.text, true));
    QMenu* depths = m_viewMenu->addMenu(QStringLiteral("Color Depth"));
    QActionGroup* depthGroup = radioGroup();
    for (const ValueCommand& c : kColorDepths) depthGroup->addAction(AddCommand(depths, c.id, c.text, true));
    m_monitorMenu = m_viewMenu->addMenu(QStringLiteral("Remote Monitor"));
    m_monitorGroup = radioGroup();
    m_monitorGroup->addAction(AddCommand(m_monitorMenu, Cmd::DefaultMonitor, u"Default Monitor", true));
    m_monitorGroup->addAction(AddCommand(m_monitorMenu, Cmd::AllMonitors, u"All Monitors", true));
    m_monitorMenu->addSeparator();
    m_viewMenu->addSeparator();
    AddCommand(m_viewMenu, Cmd::FullScreen, u"&Full Screen", false);
    AddCommand(m_viewMenu, Cmd::ShowDiagnostics, u"Show &Diagnostics", true);

    QMenu* options = bar->addMenu(QStringLiteral("&Options"));
    AddCommand(options, Cmd::DisableInput, u"Disable Input", true);
    AddCommand(options, Cmd::PauseSession, u"Pause Session", true);
    AddCommand(options, Cmd::TypeClipboardText, u"Type Clipboard Text", false);
    AddCommand(options, Cmd::RemoteAudio, u"Remote Audio (BETA)", true);

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    AddCommand(help, Cmd::HelpContents, u"&Contents", false);
    help->addSeparator();
    AddCommand(help, Cmd::About, u"About...", false);

    for (QMenu* menu : {file, m_viewMenu, zoom, rates, depths, m_monitorMenu, options, help})
        connect(menu, &QMenu::aboutToShow, this, [this] { UpdateMenuStates(); });
    // "&View" first makes its monitor items again (then its states, above).
    disconnect(m_viewMenu, &QMenu::aboutToShow, this, nullptr);
    connect(m_viewMenu, &QMenu::aboutToShow, this, [this] {
        FillMonitorItems();
        UpdateMenuStates();
    });
    return m_viewMenu->actions().size() > kMonitorMenuPosition &&
           m_viewMenu->actions().at(kMonitorMenuPosition)->menu() == m_monitorMenu;
}

// Searches all levels of the menus, as the items belong to their submenus. Null when no item has
// the id, which the callers check.
QAction* CRemoteFrameWnd::ActionFor(UINT id) const {
    for (QAction* action : findChildren<QAction*>(QString::number(id)))
        if (action->data().toUInt() == id) return action;
    return nullptr;
}

// Makes the monitor list again from the other computer's current hardware. Each early return
// leaves only the fixed items in the menu and m_monitorItems empty.
void CRemoteFrameWnd::FillMonitorItems() {
    if (!m_monitorMenu) return;
    // The items of the previous opening go; the fixed items stay.
    const QList<QAction*> actions = m_monitorMenu->actions();
    // Positions 0 to 2 stay; from 3 on come the separator added below and the monitors. The loop
    // walks a copy of the list, so removing items does not shift the positions.
    for (int i = kMonitorMenuFixedItems; i < actions.size(); ++i) {
        m_monitorMenu->removeAction(actions[i]);
        delete actions[i];
    }
    // The pointers in it were deleted just above. It is cleared before the returns below, as
    // UpdateMenuStates goes through this list right afterwards.
    m_monitorItems.clear();
    SmartPtr<RemoteDisplay::CWindowClient> window = m_client ? m_client->GetWindowClient() : nullptr;
    if (!window) return;
    // The refresh comes first because the next call only reads the cached details.
    window->RefreshHardwareDetails(5000);
    SmartPtr<RemoteDisplay::CHardwareDetails> details = window->GetCachedHardwareDetails();
    SmartPtr<RemoteDisplay::MonitorDetailsList> monitors = details ? details->get_Monitors() : nullptr;
    if (!monitors || monitors->get_Count() == 0) return;
    m_monitorMenu->addSeparator();
    // A selection mask has 32 bits: a longer list shows its first 32.
    const int count = std::min(monitors->get_Count(), Cmd::MaxMonitorItems);
    for (int i = 0; i < count; ++i) {
        SmartPtr<RemoteDisplay::CMonitorDetails> monitor = monitors->get_Item(i);
        // A missing entry is skipped without closing the gap: the item after it keeps the id of
        // its own list position, and with it the right bit in the mask.
        if (!monitor) continue;
        QAction* item =
            AddCommand(m_monitorMenu, Cmd::FirstMonitor + static_cast<UINT>(i), GetMonitorMenuItemName(monitor).c_str(), true);
        m_monitorGroup->addAction(item);
        m_monitorItems.append(item);
    }
}

// Reads each state from the object that holds it, so a change made elsewhere, or a command that
// had no effect, still shows correctly. Without a window client the rate, depth and monitor items
// are all unticked.
void CRemoteFrameWnd::UpdateMenuStates() {
    if (!menuBar() || !m_view) return;
    SmartPtr<RemoteDisplay::CWindowClient> window = m_client ? m_client->GetWindowClient() : nullptr;
    SmartPtr<RemoteDisplay::CAudioClient> audio = m_client ? m_client->GetAudioClient() : nullptr;
    auto check = [this](UINT id, bool on) {
        if (QAction* a = ActionFor(id)) a->setChecked(on);
    };
    const int mode = m_view->ScaleMode;
    check(Cmd::ActualSize, mode == RemoteDisplay::CBaseRemoteView::ActualSize);
    check(Cmd::FitToWindow, mode == RemoteDisplay::CBaseRemoteView::FitToWindow);
    check(Cmd::ShrinkOversized, mode == RemoteDisplay::CBaseRemoteView::ShrinkOversized);
    for (const ZoomCommand& z : kZooms)
        check(z.id, mode == RemoteDisplay::CBaseRemoteView::Zoom && m_view->ZoomFactor == z.factor);
    const unsigned fps = window ? window->GetFpsLimit() : ~0u;
    for (const ValueCommand& c : kFrameRates) check(c.id, window && fps == c.value);
    const unsigned depth = window ? window->GetColorDepth() : ~0u;
    for (const ValueCommand& c : kColorDepths) check(c.id, window && depth == c.value);
    // The mask is 0 for the default monitor, all ones for all monitors, and otherwise one bit per
    // monitor.
    const unsigned mask = window ? window->GetMonitorMask() : 0;
    check(Cmd::DefaultMonitor, window && mask == 0);
    check(Cmd::AllMonitors, window && mask == 0xFFFFFFFFu);
    for (QAction* item : m_monitorItems) {
        const UINT bit = item->data().toUInt() - Cmd::FirstMonitor;
        // The item with id FirstMonitor + 2 is ticked for mask 4. A mask with two bits, such as 6,
        // ticks no single monitor.
        item->setChecked(window && mask == (1u << bit));
    }
    check(Cmd::ShowDiagnostics, m_view->ShowDiagnostics != 0);
    check(Cmd::DisableInput, m_view->InputDisabled != 0);
    check(Cmd::PauseSession, m_view->Paused != 0);
    SmartPtr<Platform::CAsyncTask> task = audio ? audio->GetReceiveTask() : nullptr;
    // The tick follows the running receive task, not the last click, so audio that stopped by
    // itself shows as off.
    check(Cmd::RemoteAudio, task && task->IsRunning());
    if (QAction* type = ActionFor(Cmd::TypeClipboardText)) type->setEnabled(ClipboardTextTypeable(nullptr));
}

// One rule for enabling the menu item and for typing: there must be text, not empty and shorter
// than kMaxTypedTextLength. Pass null to test only; text is written only when the result is true.
bool CRemoteFrameWnd::ClipboardTextTypeable(String* text) {
    SmartPtr<RemoteDisplay::IClipboard> clipboard = m_ui->get_Clipboard();
    if (!clipboard) return false;
    SmartPtr<RemoteDisplay::CClipboardState> state = RemoteDisplay::CClipboardState::FromSystemClipboard(clipboard.Get());
    if (!state || !state->HasText()) return false;
    const String value = state->GetText();
    if (IsEmpty(value) || value.get_Length() >= kMaxTypedTextLength) return false;
    if (text) *text = value;
    return true;
}

// The zoom factor is used only in zoom mode; the other modes leave the last one as it was, so
// their callers pass 0. The view must exist, which the callers check.
void CRemoteFrameWnd::SetScale(int mode, float zoom) {
    m_view->ScaleMode = mode;
    if (mode == RemoteDisplay::CBaseRemoteView::Zoom) m_view->ZoomFactor = zoom;
    m_view->RefreshFromRemoteState();
}

// Returns 1 for a command that is known, even when a missing view or client leaves it without
// effect, and 0 for an unknown id. The view is asked first, and what it handles does not reach the
// code below.
BOOL CRemoteFrameWnd::OnCommand(UINT id) {
    if (m_view && m_view->OnCommand(id)) return 1;
    SmartPtr<RemoteDisplay::CWindowClient> window = m_client ? m_client->GetWindowClient() : nullptr;
    switch (id) {
        case Cmd::Exit:
            close();
            return 1;
        case Cmd::ActualSize:
        case Cmd::FitToWindow:
        case Cmd::ShrinkOversized:
            if (!m_view) return 1;
            // The numbers 0, 1 and 2 are the same range of modes the constructor accepts from the
            // settings.
            SetScale(id == Cmd::ActualSize ? 0 : id == Cmd::FitToWindow ? 1 : 2, 0);
            return 1;
        case Cmd::DefaultMonitor:
            if (window) window->SetMonitorMask(0);
            return 1;
        case Cmd::AllMonitors:
            if (window) window->SetMonitorMask(0xFFFFFFFFu);
            return 1;
        case Cmd::FullScreen:
            ToggleFullScreen();
            return 1;
        case Cmd::ShowDiagnostics:
            if (!m_view) return 1;
            m_view->ShowDiagnostics = m_view->ShowDiagnostics ? 0 : 1;
            // The overlay timer is started only when the diagnostics are switched on; the repaint
            // shows them at once without waiting for a new picture.
            if (m_view->ShowDiagnostics) {
                m_view->StartOverlayTimer();
                m_view->viewport()->update();
            }
            m_view->RefreshFromRemoteState();
            return 1;
        case Cmd::DisableInput:
            if (!m_view) return 1;
            m_view->InputDisabled = m_view->InputDisabled ? 0 : 1;
            m_view->RefreshFromRemoteState();
            return 1;
        case Cmd::PauseSession:
            if (!m_view) return 1;
            m_view->Paused = m_view->Paused ? 0 : 1;
            if (m_client) {
                // Pausing stops the polling for changes, so the connection itself stays open.
                // Resuming hands the view's update callback to the client again, and without a
                // callback the polling does not start.
                if (m_view->Paused) m_client->StopPollingForChanges();
                else if (SmartPtr<RemoteDisplay::CDisplayUpdateCallback> callback = m_view->GetUpdateCallback())
                    m_client->StartPollingForChanges(callback);
            }
            m_view->RefreshFromRemoteState();
            return 1;
        case Cmd::TypeClipboardText:
            TypeClipboardText();
            return 1;
        case Cmd::RemoteAudio:
            ToggleRemoteAudio();
            return 1;
        case Cmd::About: {
            CAboutDlg about(this);
            about.DoModal();
            return 1;
        }
        case Cmd::HelpIndex:
        case Cmd::HelpUsing:
        case Cmd::HelpContents:
        case Cmd::HelpFinder:
            // No help content.
            return 1;
        default:
            break;
    }
    // The ids from the tables are looked up here, so a row added to a table works without a new
    // case above.
    for (const ZoomCommand& z : kZooms)
        if (z.id == id) {
            if (m_view) SetScale(RemoteDisplay::CBaseRemoteView::Zoom, z.factor);
            return 1;
        }
    for (const ValueCommand& c : kFrameRates)
        if (c.id == id) {
            if (window) window->SetFpsLimit(c.value);
            return 1;
        }
    for (const ValueCommand& c : kColorDepths)
        if (c.id == id) {
            if (window) window->SetColorDepth(c.value);
            return 1;
        }
    // FirstMonitor gives mask 1, FirstMonitor + 3 gives mask 8. The upper bound keeps the shift
    // inside the mask's 32 bits. The new mask replaces the old one, so choosing a monitor shows
    // that one alone.
    if (id >= Cmd::FirstMonitor && id < Cmd::FirstMonitor + Cmd::MaxMonitorItems) {
        if (window) window->SetMonitorMask(1u << (id - Cmd::FirstMonitor));
        return 1;
    }
    return 0;
}

// Switches both ways: entering saves the window's state and place, leaving restores them. Both the
// menu command and the Esc key come here.
void CRemoteFrameWnd::ToggleFullScreen() {
    if (!m_fullScreen) {
        m_fullScreen = true;
        m_sizedToRemote = true;  // the user's choice stays
        // Full screen must not be part of the saved state, or leaving would not really leave it;
        // whether the window was active is of no use later.
        m_stateBeforeFullScreen = windowState() & ~(Qt::WindowFullScreen | Qt::WindowActive);
        // For a maximised or minimised window geometry() is not the place it would return to, so
        // the normal geometry is kept instead.
        m_geometryBeforeFullScreen = (m_stateBeforeFullScreen & (Qt::WindowMaximized | Qt::WindowMinimized)) ? normalGeometry() : geometry();
        menuBar()->hide();
        // The picture alone on the screen: no frame around it, and scroll
        // bars only while it is larger than the screen.
        if (m_view) {
            m_view->setFrameShape(QFrame::NoFrame);
            m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        }
        // All of the screen also where no window manager acts on the request
        // (the place before is kept above).
        if (QScreen* where = screen()) setGeometry(where->geometry());
        showFullScreen();
        if (m_view) m_view->ShowNotification(u"Press [Esc] to exit full screen mode");
    } else {
        m_fullScreen = false;
        menuBar()->show();
        if (m_view) {
            m_view->setFrameShape(QFrame::Box);
            m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        }
        // Back to the state before, at the place and size it had.
        if (m_stateBeforeFullScreen & Qt::WindowMaximized) {
            // First normal, then the old place, then maximised: in this order the window also has
            // its former size to return to when the user later restores it.
            showNormal();
            if (m_geometryBeforeFullScreen.isValid()) setGeometry(m_geometryBeforeFullScreen);
            showMaximized();
        } else {
            showNormal();
            if (m_geometryBeforeFullScreen.isValid()) setGeometry(m_geometryBeforeFullScreen);
        }
    }
}

// Called after each refresh of the view, but changes the size at most once. A state without
// monitors or with unusable bounds leaves the flag unset, so a later refresh can still do it.
void CRemoteFrameWnd::OnRemoteStateRefreshed() {
    if (m_sizedToRemote || !m_view) return;
    SmartPtr<RemoteDisplay::CDisplayState> state = m_view->GetState();
    SmartPtr<RemoteDisplay::MonitorStateList> monitors = state ? state->get_MonitorStates() : nullptr;
    if (!monitors || monitors->get_Count() == 0) return;
    const Win32::RECT bounds = state->GetBoundingRect();
    // Widened before subtracting, as the difference of two 32-bit edges can overflow. Left may be
    // negative: from -1920 to 1920 gives a width of 3840.
    const int64_t w = int64_t{bounds.right} - bounds.left, h = int64_t{bounds.bottom} - bounds.top;
    if (w <= 0 || h <= 0 || w > 65536 || h > 65536) return;
    // Set before the check below, so a window that is maximised now is not resized by a later
    // refresh either.
    m_sizedToRemote = true;
    // A window the user maximised or put in full screen keeps that.
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) return;
    SizeToRemoteScreen(QSize(static_cast<int>(w), static_cast<int>(h)));
}

// Gives the window the size at which the remote picture appears pixel for pixel, or scaled down
// evenly where the work area is too small, and centres it. Used with a provisional size before the
// window is shown and with the real one later. An empty size, no screen or no room left leaves the
// window as it is.
void CRemoteFrameWnd::SizeToRemoteScreen(QSize remote) {
    if (remote.width() <= 0 || remote.height() <= 0) return;
    QScreen* where = screen() ? screen() : QApplication::primaryScreen();
    if (!where) return;
    const QRect area = where->availableGeometry();
    // Brings a pending layout up to date, because the difference of the window's and the
    // viewport's sizes is measured below.
    if (QLayout* frameLayout = layout()) frameLayout->activate();
    // What the window adds around the view's picture: the menu bar, the
    // view's frame and the window manager's frame (known once shown).
    QSize chrome(0, 0);
    if (m_view) {
        chrome = size() - m_view->viewport()->size();
        // Before the window is shown the measured sizes mean nothing, so the surround is worked
        // out: with a frame width of 1 it is 2 wide, and 2 plus the menu bar's height high.
        if (chrome.width() < 0 || chrome.height() < 0 || !m_view->viewport()->isVisible() || !isVisible()) {
            const int border = 2 * m_view->frameWidth();
            chrome = QSize(border, border + (menuBar() ? menuBar()->sizeHint().height() : 0));
        }
    }
    // The window manager's frame: the window's own once shown, before that
    // the frame of the window it is opened from.
    const QMargins frame = UILib::WindowFrameMargins(this, CShellApp::ToolOwner(this));
    const QSize decoration(frame.left() + frame.right(), frame.top() + frame.bottom());
    // The other screen's pixels are this screen's device pixels.
    const double ratio = where->devicePixelRatio() > 0 ? where->devicePixelRatio() : 1.0;
    // At a ratio of 1.5 a remote screen of 3840 x 2160 takes 2560 x 1440 of Qt's units here.
    double cw = remote.width() / ratio, ch = remote.height() / ratio;
    const double roomW = area.width() - chrome.width() - decoration.width();
    const double roomH = area.height() - chrome.height() - decoration.height();
    if (roomW <= 0 || roomH <= 0) return;
    // The 1.0 keeps a small picture from being enlarged, and one factor for both sides keeps its
    // shape. For 2560 x 1440 in a room of 1280 x 1000 the ratios are 0.5 and about 0.69, so 0.5 is
    // taken and the picture becomes 1280 x 720.
    const double fit = std::min({1.0, roomW / cw, roomH / ch});
    cw *= fit;
    ch *= fit;
    const QSize window(static_cast<int>(std::floor(cw)) + chrome.width(), static_cast<int>(std::floor(ch)) + chrome.height());
    // Placed by the window's own top-left corner: the frame's corner, centred
    // in the work area, plus the frame's edges (a shown window whose frame
    // Qt has not heard of yet would otherwise be moved by its own corner).
    const QSize outer = window + decoration;
    // In a work area 1920 wide starting at 0, an outer width of 1300 and a left frame edge of 10
    // put the window at 310 + 10 = 320.
    const QPoint corner(area.x() + (area.width() - outer.width()) / 2 + frame.left(),
                        area.y() + (area.height() - outer.height()) / 2 + frame.top());
    setGeometry(QRect(corner, window));
}

// ToggleFullScreen clears m_fullScreen, so the next Esc goes to the view alone.
bool CRemoteFrameWnd::eventFilter(QObject* watched, QEvent* event) {
    // Esc meant for the view ends full screen first; the view still gets it.
    if (watched == m_view && event->type() == QEvent::KeyPress && m_fullScreen) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) ToggleFullScreen();
    }
    return QMainWindow::eventFilter(watched, event);
}

// Reads the clipboard again, since it may have changed after the menu was opened. The whole text
// goes out as a single input event.
void CRemoteFrameWnd::TypeClipboardText() {
    String text;
    if (!m_client || !ClipboardTextTypeable(&text)) return;
    m_client->SendInputEvent(SmartPtr<RemoteDisplay::CInputEvent>(new RemoteDisplay::CKeyboardTextEvent(text)));
}

// Acts on whether the receive task runs at this moment; the menu's tick is not consulted.
void CRemoteFrameWnd::ToggleRemoteAudio() {
    SmartPtr<RemoteDisplay::CAudioClient> audio = m_client ? m_client->GetAudioClient() : nullptr;
    if (!audio) return;
    SmartPtr<Platform::CAsyncTask> task = audio->GetReceiveTask();
    if (task && task->IsRunning()) audio->StopReceiving();
    else audio->StartReceiving(nullptr);
}

// Ends this window's part of the session, and only once, however often it is called.
void CRemoteFrameWnd::CloseRemoteSession() {
    if (m_sessionClosed) return;
    m_sessionClosed = true;
    // Done first, while the client has not yet closed its channel.
    HVSyncLib::CCoreUiState::AdjustRemoteSystemSettings(0);
    if (m_client) {
        // A copy of the other computer's clipboard files for this window
        // stops with it, and its files go before the window does.
        if (m_client->syncEngine) m_client->syncEngine->Cancel();
        // The viewer shares the link's call channel with every other remote
        // call: it stops its audio and its polling, the link stays up. A
        // client on a channel of its own closes it.
        if (SmartPtr<RemoteDisplay::CAudioClient> audio = m_client->GetAudioClient()) audio->StopReceiving();
        // Compares the channel objects themselves. A client without any channel takes the other
        // branch and is closed.
        if (m_client->channel && m_client->channel.Get() == HVSyncLib::CCoreUiState::GetCallChannel().Get())
            m_client->StopPollingForChanges();
        else
            m_client->Close();
    }
    if (m_ui->RemoteViewWindow) {
        const Os::HWND id = MessageWindow.GetWindowId();
        if (CShellApp* app = CShellApp::get_Instance()) {
            // Off the list, the frame gets no more idle updates from the application.
            if (app->FrameWindows) app->FrameWindows->Remove(static_cast<uint64_t>(id));
        }
        m_ui->RemoteViewWindow = nullptr;
    }
    // Sent last, so that whoever reacts to it already finds RemoteViewWindow cleared.
    m_ui->NotifyRemoteIdle();
}

// The session ends before Qt accepts the close, while the view and the client are still there; the
// object is deleted afterwards.
void CRemoteFrameWnd::closeEvent(QCloseEvent* event) {
    CloseRemoteSession();
    QMainWindow::closeEvent(event);
}

// Unlike a normal close, this closes the client in any case, as the link it may share with others
// is gone too.
LRESULT CRemoteFrameWnd::OnConnectionLost() {
    HVSyncLib::CCoreUiState::Disconnect();
    if (m_client) {
        if (SmartPtr<RemoteDisplay::CAudioClient> audio = m_client->GetAudioClient()) audio->StopReceiving();
        m_client->Close();
    }
    // Several parts can notice the same loss. Only the one whose claim succeeds shows the message
    // and restarts; the others stop here.
    if (!m_ui->ClaimConnectionLoss()) return 0;
    UILib::AfxMessageBox(IDS_CONNECTION_LOST, MB_OK | MB_ICONWARNING);
    // Created after the message box, so the wait cursor covers the restart and not the time the
    // user takes to read.
    WaitCursor wait;
    m_ui->RestartElevated();
    return 0;
}

void CRemoteFrameWnd::ActivateFrame() {
    // show() alone would leave a minimised window minimised.
    if (isMinimized()) showNormal();
    else show();
    raise();
    activateWindow();
}

// Changes a running view; the constructor sets the first value from the general settings. Without
// a view there is nothing to change.
void CRemoteFrameWnd::SetClipboardIntegration(bool enabled) {
    if (m_view) m_view->clipboardIntegration = enabled ? 1 : 0;
}

// The function it returns gives null when the frame could not be created. The caller does not own
// the frame, which deletes itself on closing.
RemoteFrameFactoryFn DefaultRemoteFrameFactory() {
    return []() -> IToolFrame* { return CRemoteFrameWnd::LoadNew(new CRemoteFrameWnd()); };
}

}  // namespace HVShare
