/*
 * Builds and runs the explorer window: a ribbon above two rows of panes, each a tree beside a
 * list, with this computer on top and the other one below. Ribbon clicks, shortcuts and key tips
 * all end in OnCommand, which asks the active pane first and then the frame itself. File
 * operations arrive as window messages, become a list of steps in the sync engine's task and run
 * behind a modal dialog. A lost connection can arrive inside that dialog's loop, so its handling
 * may be finished after the dialog returns. LoadNew must complete creation before the frame is
 * used, and closing saves the folders and the window place.
 */
#include "HVSync/Explorer/DragDropFrame.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include "Base/Exception.h"
#include "Base/Log.h"
#include "HVSync/Shell/AppMessages.h"
#include "HVSync/Shell/Dialogs.h"
#include "HVSync/FileViews/FilePropertiesDlg.h"
#include "HVSync/FileViews/FileSystemTreeCtrl.h"
#include "HVSync/Shell/ShellApp.h"
#include "HVSync/Shell/OrvelleDlg.h"
#include "HVSync/Shell/Resources.h"
#include "HVSync/Explorer/RibbonResources.h"
#include "HVSync/Explorer/TransferProgressDlg.h"
#include "HVSyncLib/SyncSettingsStore.h"
#include "OrvelleLib/Sync/SyncEngine.h"
#include "Platform/DispatchingWait.h"
#include "Platform/Registry.h"
#include "Platform/RegistryKey.h"
#include "Platform/RegistryValue.h"
#include "Platform/Timer.h"
#include "Platform/Util.h"
#include "UILib/Kit/ApplicationBranding.h"
#include "UILib/Kit/StyledApp.h"
#include "UILib/Kit/UiUtil.h"
#include "UILib/Kit/WindowPlace.h"

namespace HVShare {

using Base::SmartPtr;
using Base::String;
using namespace Win32;
namespace Cmd = ExplorerCmd;

namespace {

bool Empty(const String& s) { return s.IsNull() || s.get_Length() == 0; }

// One ribbon button. A table's order is the order on its panel, and the id links the button to its
// command, prompt, picture and key tip.
struct RibbonCommand {
    UINT id;
    const char* name;
    // Also the tooltip when the command has no prompt string.
    const char* text;
    char keyTip;      // 0: none
    const char* icon; // the theme's name of its picture (the strips' is shown); null: a check box
    // A large button gets a column to itself; consecutive small ones are stacked in a shared
    // column.
    bool large;
};

const RibbonCommand kClipboard[] = {
    {Cmd::Copy, "ID_EDIT_COPY", "Copy", 'C', "edit-copy", true},
    {Cmd::Paste, "ID_EDIT_PASTE", "Paste", 'V', "edit-paste", true},
    {Cmd::Cut, "ID_EDIT_CUT", "Cut", 'X', "edit-cut", false},
    {Cmd::SelectAll, "ID_EDIT_SELECT_ALL", "Select All", 'A', "edit-select-all", false},
};
const RibbonCommand kActions[] = {
    {Cmd::NewFolder, "ID_NEW_FOLDER", "New Folder", 'N', "folder-new", true},
    {Cmd::Properties, "ID_PROPERTIES", "Properties", 'P', "document-properties", true},
    {Cmd::Delete, "ID_DELETE", "Delete", 'D', "edit-delete", true},
    {Cmd::Rename, "ID_RENAME", "Rename", 'R', "edit-rename", true},
};
const RibbonCommand kView[] = {
    {Cmd::ShowIcons, "ID_SHOW_ICONS", "Icons", 'I', "view-list-icons", false},
    {Cmd::ShowSmallIcons, "ID_SHOW_SMALL_ICONS", "Small Icons", 'M', "view-list-compact", false},
    {Cmd::ShowDetails, "ID_SHOW_DETAILS", "Details", 'L', "view-list-details", false},
};
// The first two rows have no picture and so become check boxes; their state comes from
// IsCommandChecked.
const RibbonCommand kOptions[] = {
    {Cmd::ShowSystemFolders, "ID_SHOW_SYSTEM_FOLDERS", "Show System Folders", 'Y', nullptr, false},
    {Cmd::ShowHiddenFiles, "ID_SHOW_HIDDEN_FILES", "Show Hidden Files", 0, nullptr, false},
    {Cmd::Refresh, "ID_REFRESH", "Refresh", 'F', "view-refresh", false},
};

struct Accelerator {
    QKeyCombination keys;
    UINT id;
};
// Each pair becomes one window shortcut. AppExit has no button in the tables above, yet it goes
// through OnCommand like the others.
const Accelerator kAccelerators[] = {
    {Qt::ALT | Qt::Key_F4, Cmd::AppExit},
    {QKeyCombination(Qt::Key_Delete), Cmd::Delete},
    {Qt::CTRL | Qt::Key_C, Cmd::Copy},
    {Qt::CTRL | Qt::Key_X, Cmd::Cut},
    {Qt::CTRL | Qt::Key_V, Cmd::Paste},
    {Qt::CTRL | Qt::Key_N, Cmd::NewFolder},
    {Qt::CTRL | Qt::Key_P, Cmd::Properties},
    {QKeyCombination(Qt::Key_F5), Cmd::Refresh},
    {Qt::CTRL | Qt::Key_R, Cmd::Rename},
    {Qt::CTRL | Qt::Key_L, Cmd::ShowDetails},
    {Qt::CTRL | Qt::SHIFT | Qt::Key_I, Cmd::ShowIcons},
    {Qt::CTRL | Qt::Key_I, Cmd::ShowSmallIcons},
    {Qt::CTRL | Qt::Key_Y, Cmd::ShowSystemFolders},
    {Qt::CTRL | Qt::Key_A, Cmd::SelectAll},
};

// The first line of a command's prompt ("...\nRefresh"), else null.
QString PromptOf(UINT id) {
    // The text before the first line break is taken: "Reload the folders\nRefresh" gives "Reload
    // the folders". A text without a break is returned whole.
    const String prompt = Platform::CUtil::LoadStr(id);
    if (Empty(prompt)) return QString();
    return UILib::ToQString(prompt).section(QLatin1Char('\n'), 0, 0);
}

String Branded(UINT id) { return UILib::CApplicationBranding::get_Instance()->LoadString(id); }

// Base of the panes' object names, written in decimal: the upper row gets "59648" and "59649", the
// lower row "59664" and "59665".
constexpr int kFirstPaneId = 0xE900;

// Captions and registry values get an empty string where a name or path is null.
String NameOrEmpty(const String& s) { return s.IsNull() ? String(u"") : s; }

}  // namespace

// Prefers the core's state object when it is a CUiState, so that the core and the explorer work on
// the same one; otherwise the CUiState instance is taken.
SmartPtr<CUiState> CDragDropFrame::ApplicationState() {
    SmartPtr<HVSyncLib::CCoreUiState> core = HVSyncLib::CCoreUiState::GetInstance();
    if (auto* state = dynamic_cast<CUiState*>(core.Get())) return SmartPtr<CUiState>(state);
    return CUiState::get_Instance();
}

// Stores the file systems, makes the filters and installs the message handlers, but creates no
// panes or ribbon; LoadNew does that afterwards. The two unnamed ints are ignored, and a null ui
// is replaced by ApplicationState().
CDragDropFrame::CDragDropFrame(SmartPtr<OrvelleLib::IFileSystem> localFS, SmartPtr<OrvelleLib::IFileSystem> remoteFS,
                               int, int, String productKey, SmartPtr<CUiState> ui)
    : QMainWindow(nullptr), MessageWindow(this), LocalFS(localFS), RemoteFS(remoteFS), ProductKey(productKey),
      m_Ui(ui ? ui : ApplicationState()) {
    if (!localFS) HV_THROW(new Base::ArgumentNullException(u"Argument LocalFS is NULL"));
    if (!remoteFS) HV_THROW(new Base::ArgumentNullException(u"Argument RemoteFS is NULL"));
    // Registered here because the ribbon, the captions and the window title load their texts and
    // pictures during creation.
    RegisterExplorerStrings();
    RegisterRibbonResources();
    // Qt deletes the frame after an accepted close, so a pointer to it must not be used beyond
    // that.
    setAttribute(Qt::WA_DeleteOnClose);
    setProperty("hvClass", QStringLiteral("CDragDropFrame"));
    // Each filter belongs to one file system. The panes are later given these same objects, so
    // ApplyFilters can change the flags without rebuilding the panes.
    LocalFilter = SmartPtr<OrvelleLib::CAdvancedFolderFilter>(new OrvelleLib::CAdvancedFolderFilter(LocalFS.Get()));
    RemoteFilter = SmartPtr<OrvelleLib::CAdvancedFolderFilter>(new OrvelleLib::CAdvancedFolderFilter(RemoteFS.Get()));
    for (auto* filter : {LocalFilter.Get(), RemoteFilter.Get()}) {
        filter->ProtectedFoldersAllowed = ShowSystemFolders;
        filter->HiddenAndSystemAllowed = ShowHiddenFiles;
    }
    // The message carries a bare pointer. The operation must stay alive until the handler returns,
    // which includes the whole run of the modal transfer dialog.
    MessageWindow.SetHandler(WM_RUN_FILE_OPERATION, [this](Os::Message& m) {
        return OnStartFileOperation(reinterpret_cast<CUserFileOperation*>(m.wParam));
    });
    MessageWindow.SetHandler(WM_PEER_CONNECTED, [](Os::Message&) { return LRESULT(0); });
    MessageWindow.SetHandler(WM_CONNECTION_LOST, [this](Os::Message&) { return OnConnectionLost(); });
    MessageWindow.SetHandler(WM_IDLEUPDATECMDUI, [this](Os::Message&) {
        UpdateCommandStates();
        return LRESULT(0);
    });
}

CDragDropFrame::~CDragDropFrame() {
    // The panes use the file systems and filters held here: they go first.
    delete m_Splitter;
    m_Splitter = nullptr;
    // The badges are children of the ribbon, which still exists here. Deleting them now takes them
    // out of its child list before Qt deletes the ribbon.
    for (QLabel* badge : m_Badges) delete badge;
    m_Badges.clear();
}

// Takes over the frame: if either creation step fails it is deleted and null is returned, so the
// caller must not touch its own pointer then. A null frame gives null.
CDragDropFrame* CDragDropFrame::LoadNew(CDragDropFrame* frame) {
    if (!frame) return nullptr;
    frame->IconResourceId = IDR_EXPLORER_FRAME;
    // The two steps report success differently: OnCreate with 0, OnCreateClient with nonzero. The
    // second relies on the size the first has set and is skipped if the first fails.
    if (frame->OnCreate() != 0 || !frame->OnCreateClient()) {
        delete frame;
        return nullptr;
    }
    return frame;
}

int CDragDropFrame::OnCreate() {
    setWindowFlag(Qt::Window);
    setWindowIcon(QIcon::fromTheme(QStringLiteral("folder-remote"), QApplication::windowIcon()));
    setWindowTitle(UILib::ToQString(Branded(IDR_EXPLORER_FRAME)));
    // Must come before OnCreateClient, which derives the splitter sizes from the frame's width and
    // height.
    RestorePlace();
    BuildRibbon();
    BuildShortcuts();
    // An application-wide filter sees keys before the focused child does, which the key tips need.
    // closeEvent takes it off again.
    qApp->installEventFilter(this);
    return 0;
}

// Creates the four panes, connects each tree with the list beside it and selects the starting
// folders. Returns 0 as soon as one pane fails to initialize; LoadNew then deletes the frame.
BOOL CDragDropFrame::OnCreateClient() {
    const int cx = width(), cy = height();
    m_Splitter = new QSplitter(Qt::Vertical, this);
    m_Splitter->setObjectName(QStringLiteral("Splitter"));
    m_Splitter->setChildrenCollapsible(false);
    for (int row = 0; row < 2; ++row) {
        m_Rows[row] = new QSplitter(Qt::Horizontal, m_Splitter);
        m_Rows[row]->setChildrenCollapsible(false);
    }
    // All four exist before any Initialize call, because a list needs its tree and a tree view
    // needs its list. Creation order also sets the order in the row: tree left, list right.
    m_LocalNav = new CNavigationView(m_Rows[0]);
    m_LocalList = new CFileSystemListView(m_Rows[0]);
    m_RemoteNav = new CNavigationView(m_Rows[1]);
    m_RemoteList = new CFileSystemListView(m_Rows[1]);
    const UINT names[4] = {IDS_LOCAL_TREE_NAME, IDS_LOCAL_LIST_NAME, IDS_REMOTE_TREE_NAME, IDS_REMOTE_LIST_NAME};
    for (int i = 0; i < 4; ++i) {
        const QString text = UILib::ToQString(Platform::CUtil::LoadStr(names[i]));
        Pane(i)->setAccessibleName(text);
        Pane(i)->setWindowTitle(text);
        // The splitter's pane ids: the first pane's id + row x 16 + column.
        Pane(i)->setObjectName(QString::number(kFirstPaneId + (i / 2) * 16 + i % 2));
    }
    // The tree starts at 450 pixels and the list gets the rest: a frame 1100 wide asks for 450 and
    // 640. The lower bound of 1 keeps the list's share positive in a very narrow frame.
    for (QSplitter* row : m_Rows) row->setSizes({450, std::max(1, cx - 460)});
    m_Splitter->setSizes({std::max(1, cy / 2), std::max(1, cy / 2)});
    // Keeps the columns of both rows aligned: dragging the handle in one row copies its sizes to
    // the other. Row 1 - row is the opposite one, and equal sizes are left alone.
    for (int row = 0; row < 2; ++row) {
        connect(m_Rows[row], &QSplitter::splitterMoved, this, [this, row] {
            QSplitter* other = m_Rows[1 - row];
            const QList<int> sizes = m_Rows[row]->sizes();
            if (other->sizes() != sizes) other->setSizes(sizes);
        });
    }
    m_Splitter->installEventFilter(this);
    setCentralWidget(m_Splitter);

    if (!m_LocalList->Initialize(LocalFS.Get(), m_LocalNav->Tree(), this,
                                 SmartPtr<OrvelleLib::CFolderFilter>(LocalFilter.Get())) ||
        !m_RemoteList->Initialize(RemoteFS.Get(), m_RemoteNav->Tree(), this,
                                  SmartPtr<OrvelleLib::CFolderFilter>(RemoteFilter.Get())))
        return 0;
    const String localCaption =
        String::Format(Platform::CUtil::LoadStr(IDS_THIS_COMPUTER).c_str(), NameOrEmpty(LocalFS->GetComputerName()));
    // Kept in the member before RestorePaths runs, since the registry key of the saved folders is
    // built from it.
    RemoteComputerName = RemoteFS->GetComputerName();
    const String remoteCaption =
        String::Format(Platform::CUtil::LoadStr(IDS_CONNECTED_COMPUTER).c_str(), NameOrEmpty(RemoteComputerName));
    if (!m_LocalNav->Initialize(localCaption, LocalFS.Get(), m_LocalList->ListCtrl(), this,
                                SmartPtr<OrvelleLib::CFolderFilter>(LocalFilter.Get())) ||
        !m_RemoteNav->Initialize(remoteCaption, RemoteFS.Get(), m_RemoteList->ListCtrl(), this,
                                 SmartPtr<OrvelleLib::CFolderFilter>(RemoteFilter.Get())))
        return 0;
    // Gives both trees a selection even when no folder was saved or a saved one is not usable;
    // RestorePaths then moves on from there.
    m_LocalNav->Tree()->SelectFirstRoot();
    m_RemoteNav->Tree()->SelectFirstRoot();
    RestorePaths();
    // Connected after the selections above, which therefore cause no update through these signals;
    // the UpdateCommandStates call at the end covers them.
    for (CFileSystemListView* list : {m_LocalList, m_RemoteList}) {
        connect(list->ListCtrl()->SelectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this] { UpdateCommandStates(); });
    }
    for (CNavigationView* nav : {m_LocalNav, m_RemoteNav}) {
        connect(nav->Tree(), &CFileSystemTreeCtrl::SelectedItemChanged, this, [this] { UpdateCommandStates(); });
    }
    m_ActivePane = m_LocalNav;
    UpdateCommandStates();
    return 1;
}

// Builds the ribbon from the command tables and records each button by its id in m_Buttons and its
// letter in m_KeyTips. UpdateCommandStates, ShowKeyTips and the event filter work from these two
// maps.
void CDragDropFrame::BuildRibbon() {
    m_Ribbon = new QWidget(this);
    m_Ribbon->setObjectName(QStringLiteral("Ribbon"));
    m_Ribbon->setContextMenuPolicy(Qt::PreventContextMenu);
    auto* outer = new QVBoxLayout(m_Ribbon);
    outer->setContentsMargins(4, 2, 4, 2);
    outer->setSpacing(2);
    auto* tabs = new QHBoxLayout();
    auto* home = new QToolButton(m_Ribbon);
    home->setObjectName(QStringLiteral("HomeTab"));
    home->setText(QStringLiteral("Home"));
    home->setCheckable(true);
    home->setChecked(true);
    home->setAutoRaise(true);
    // Id 0 stands for the Home tab in both maps. It is no command: UpdateCommandStates skips it,
    // and it is the one entry shown at the first key tip level.
    m_KeyTips[0] = QLatin1Char('H');
    m_Buttons[0] = home;
    tabs->addWidget(home);
    tabs->addStretch(1);
    // Sits in the tab row outside the panels and has no key tip letter; its click still goes
    // through OnCommand.
    auto* help = new QToolButton(m_Ribbon);
    help->setObjectName(QStringLiteral("ID_HELP_FINDER"));
    help->setIcon(RibbonIcon(Cmd::HelpFinder, false));
    help->setText(QStringLiteral("Help"));
    help->setToolTip(PromptOf(Cmd::HelpFinder).isEmpty() ? QStringLiteral("Help") : PromptOf(Cmd::HelpFinder));
    help->setAutoRaise(true);
    connect(help, &QToolButton::clicked, this, [this] { OnCommand(Cmd::HelpFinder); });
    m_Buttons[Cmd::HelpFinder] = help;
    tabs->addWidget(help);
    outer->addLayout(tabs);

    auto* panels = new QHBoxLayout();
    // Makes one framed panel with its title beneath. Here small points at the open column of small
    // buttons, or is null when the next small button has to start a new one.
    auto addPanel = [&](const char* title, const RibbonCommand* commands, size_t count) {
        auto* panel = new QFrame(m_Ribbon);
        panel->setObjectName(QString::fromLatin1(title));
        panel->setFrameShape(QFrame::StyledPanel);
        auto* column = new QVBoxLayout(panel);
        column->setContentsMargins(4, 2, 4, 2);
        auto* row = new QHBoxLayout();
        QVBoxLayout* small = nullptr;
        for (size_t i = 0; i < count; ++i) {
            const RibbonCommand& c = commands[i];
            QAbstractButton* button;
            const QString text = QString::fromLatin1(c.text);
            if (!c.icon) {
                button = new QCheckBox(text, panel);
            } else {
                auto* tool = new QToolButton(panel);
                tool->setText(text);
                tool->setIcon(RibbonIcon(c.id, c.large));
                tool->setAutoRaise(true);
                tool->setToolButtonStyle(c.large ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonTextBesideIcon);
                if (c.large) tool->setIconSize(QSize(32, 32));
                button = tool;
            }
            button->setObjectName(QString::fromLatin1(c.name));
            const QString prompt = PromptOf(c.id);
            button->setToolTip(prompt.isEmpty() ? text : prompt);
            // Without this a click would take the keyboard focus away from the pane that the
            // command is meant for.
            button->setFocusPolicy(Qt::NoFocus);
            // Captured by value, because the connection lives on after this loop.
            const UINT id = c.id;
            connect(button, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
            if (c.keyTip) m_KeyTips[id] = QLatin1Char(c.keyTip);
            m_Buttons[id] = button;
            // For the Clipboard panel, Copy and Paste each fill a column and leave small null; Cut
            // then opens a stack and Select All joins it, three columns in all.
            if (c.large) {
                row->addWidget(button);
                small = nullptr;
            } else {
                if (!small) {
                    small = new QVBoxLayout();
                    row->addLayout(small);
                }
                small->addWidget(button);
            }
        }
        column->addLayout(row);
        auto* label = new QLabel(QString::fromLatin1(title), panel);
        label->setAlignment(Qt::AlignHCenter);
        column->addWidget(label);
        panels->addWidget(panel);
    };
    addPanel("Clipboard", kClipboard, std::size(kClipboard));
    addPanel("Actions", kActions, std::size(kActions));
    addPanel("View", kView, std::size(kView));
    addPanel("Options", kOptions, std::size(kOptions));
    panels->addStretch(1);
    outer->addLayout(panels);
    // Puts the ribbon where QMainWindow would show a menu bar, above the central splitter.
    setMenuWidget(m_Ribbon);
}

void CDragDropFrame::BuildShortcuts() {
    for (const Accelerator& a : kAccelerators) {
        auto* shortcut = new QShortcut(QKeySequence(a.keys), this);
        // The shortcut works wherever the focus is inside this window, but not while another
        // window such as a modal dialog is active.
        shortcut->setContext(Qt::WindowShortcut);
        shortcut->setObjectName(QString::number(a.id));
        const UINT id = a.id;
        connect(shortcut, &QShortcut::activated, this, [this, id] { OnCommand(id); });
        m_Shortcuts.push_back(shortcut);
    }
}

QAbstractButton* CDragDropFrame::Button(UINT id) const {
    auto it = m_Buttons.find(id);
    return it == m_Buttons.end() ? nullptr : it->second;
}

// Maps an index to a pane as row x 2 + column: 0 and 1 are the local tree and list, 2 and 3 the
// remote ones. focusNextPrevChild cycles in this order.
QWidget* CDragDropFrame::Pane(int index) const {
    switch (index) {
    case 0: return m_LocalNav;
    case 1: return m_LocalList;
    case 2: return m_RemoteNav;
    case 3: return m_RemoteList;
    default: return nullptr;
    }
}

// Climbs from the widget through its parents, so a control inside a pane finds that pane. A null
// widget, or one outside the panes, gives -1.
int CDragDropFrame::PaneIndexOf(QWidget* widget) const {
    for (QWidget* w = widget; w; w = w->parentWidget())
        for (int i = 0; i < 4; ++i)
            if (Pane(i) && w == Pane(i)) return i;
    return -1;
}

// Widgets outside the panes are ignored. The pointer is stored as given, so callers pass the pane
// itself and not a child: OnCommand and IsCommandEnabled cast this very pointer to the pane types.
void CDragDropFrame::SetActivePane(QWidget* pane) {
    if (PaneIndexOf(pane) < 0) return;
    if (m_ActivePane == pane) return;
    m_ActivePane = pane;
    UpdateCommandStates();
}

// The commands that belong to no single pane. With run false it changes nothing and just reports
// whether the id is one of the frame's; with run true it also carries it out. Every id known here
// counts as enabled, an unknown one gives false in both results.
bool CDragDropFrame::FrameCommand(UINT id, bool run, bool& enabled) {
    enabled = true;
    switch (id) {
    case Cmd::ShowIcons:
    case Cmd::ShowSmallIcons:
    case Cmd::ShowDetails:
        // The offset from the first id is the mode, so the three ids must stay consecutive in this
        // order: ShowIcons gives 0, ShowDetails 2.
        if (run) SetViewMode(static_cast<int>(id - Cmd::ShowIcons));
        return true;
    case Cmd::SortName:
    case Cmd::SortDate:
    case Cmd::SortType:
    case Cmd::SortSize:
        if (run)
            for (CFileSystemListView* v : {m_LocalList, m_RemoteList}) {
                // The column is again an id offset, so the four sort ids must match the lists'
                // column order. The direction of each list is kept.
                v->ListCtrl()->SortColumn = static_cast<int>(id - Cmd::SortName);
                v->ListCtrl()->Sort(v->ListCtrl()->SortColumn, v->ListCtrl()->SortAscending);
            }
        return true;
    case Cmd::SortAscending:
    case Cmd::SortDescending:
        if (run)
            for (CFileSystemListView* v : {m_LocalList, m_RemoteList}) {
                // Changes the direction alone; each list is sorted again by the column it already
                // has.
                v->ListCtrl()->SortAscending = id == Cmd::SortAscending ? 1 : 0;
                v->ListCtrl()->Sort(v->ListCtrl()->SortColumn, v->ListCtrl()->SortAscending);
            }
        return true;
    case Cmd::Refresh:
        if (run) {
            m_LocalNav->Refresh();
            m_RemoteNav->Refresh();
        }
        return true;
    case Cmd::ShowSystemFolders:
        if (run) {
            // A toggle. The value must change before ApplyFilters, which copies it into both
            // filters.
            ShowSystemFolders = ShowSystemFolders ? 0 : 1;
            ApplyFilters();
        }
        return true;
    case Cmd::ShowHiddenFiles:
        if (run) {
            ShowHiddenFiles = ShowHiddenFiles ? 0 : 1;
            ApplyFilters();
        }
        return true;
    case Cmd::About:
    case Cmd::HelpFinder:
        if (run) {
            CAboutDlg about(this);
            about.DoModal();
        }
        return true;
    case Cmd::AppExit:
        if (run) {
            CShellApp* app = CShellApp::get_Instance();
            // Leaves the whole application when there is a main dialog; without one, just this
            // frame closes.
            if (app && app->MainDialog) app->MainDialog->close();
            else close();
        }
        return true;
    default: enabled = false; return false;
    }
}

// Asks the active pane first. If the pane knows the command its answer is final, even when that is
// "disabled"; the frame is asked only about commands the pane does not know.
bool CDragDropFrame::IsCommandEnabled(UINT id) const {
    bool enabled = false;
    QWidget* pane = m_ActivePane;
    if (auto* list = dynamic_cast<CFileSystemListView*>(pane)) {
        if (list->QueryCommand(id, enabled)) return enabled;
    } else if (auto* nav = dynamic_cast<CNavigationView*>(pane)) {
        if (nav->QueryCommand(id, enabled)) return enabled;
    }
    // The cast is sound because FrameCommand with run false modifies nothing. The call stands left
    // of the && since it fills in enabled.
    return const_cast<CDragDropFrame*>(this)->FrameCommand(id, false, enabled) && enabled;
}

// Gives 1 or 0 for commands with a check state and -1 for the rest, so that UpdateCommandStates
// leaves those buttons uncheckable.
int CDragDropFrame::IsCommandChecked(UINT id) const {
    switch (id) {
    case Cmd::ShowIcons:
    case Cmd::ShowSmallIcons:
    case Cmd::ShowDetails: return ViewMode == static_cast<int>(id - Cmd::ShowIcons) ? 1 : 0;
    case Cmd::ShowSystemFolders: return ShowSystemFolders ? 1 : 0;
    case Cmd::ShowHiddenFiles: return ShowHiddenFiles ? 1 : 0;
    case Cmd::SortName:
    case Cmd::SortDate:
    case Cmd::SortType:
    case Cmd::SortSize:
        // The local list answers for both, as the sort commands set both lists alike. Before the
        // lists exist the result is 0.
        return m_LocalList && m_LocalList->ListCtrl()->SortColumn == static_cast<int>(id - Cmd::SortName) ? 1 : 0;
    case Cmd::SortAscending: return m_LocalList && m_LocalList->ListCtrl()->SortAscending ? 1 : 0;
    case Cmd::SortDescending: return m_LocalList && !m_LocalList->ListCtrl()->SortAscending ? 1 : 0;
    default: return -1;
    }
}

// The common end of ribbon clicks, shortcuts and key tips. Returns whether the pane or the frame
// took the command; once the frame has closed, nothing is run.
bool CDragDropFrame::OnCommand(UINT id) {
    if (m_Closed) return false;
    if (m_KeyTipLevel) ShowKeyTips(0);
    bool handled = false;
    QWidget* pane = m_ActivePane;
    if (auto* list = dynamic_cast<CFileSystemListView*>(pane)) handled = list->OnCommand(id);
    else if (auto* nav = dynamic_cast<CNavigationView*>(pane)) handled = nav->OnCommand(id);
    if (!handled) {
        // Queried first and run in a second call, so a command the frame does not know or has
        // disabled is never carried out.
        bool enabled = false;
        handled = FrameCommand(id, false, enabled);
        if (handled && enabled) FrameCommand(id, true, enabled);
    }
    // The command may have closed this frame, as AppExit does; its buttons are then left alone.
    if (!m_Closed) UpdateCommandStates();
    return handled;
}

// The pane becomes the active one first, so OnCommand offers the command to it and not to the pane
// used before.
void CDragDropFrame::RunCommandFrom(QWidget* pane, UINT id) {
    SetActivePane(pane);
    OnCommand(id);
}

void CDragDropFrame::UpdateCommandStates() {
    // The idle message can call this before the panes exist, when there is nothing to ask yet.
    if (!m_LocalList) return;
    for (auto& [id, button] : m_Buttons) {
        if (id == 0) continue;
        button->setEnabled(IsCommandEnabled(id));
        const int checked = IsCommandChecked(id);
        if (checked >= 0) {
            button->setCheckable(true);
            // A click on a checkable button has already flipped it. Clicking Icons while icons are
            // shown turns the button off, and the next line turns it on again from the real state.
            // Blocking its signals keeps this correction from looking like a change by the user.
            const QSignalBlocker block(button);
            button->setChecked(checked > 0);
        }
    }
}

// Both lists share one mode, kept in ViewMode, from which IsCommandChecked decides which of the
// three view buttons is down.
void CDragDropFrame::SetViewMode(int mode) {
    ViewMode = mode;
    m_LocalList->ListCtrl()->SetViewMode(mode);
    m_RemoteList->ListCtrl()->SetViewMode(mode);
    m_LocalList->DropTarget()->AcceptDrops();
    m_RemoteList->DropTarget()->AcceptDrops();
}

// Copies the two flags into both filters before the refreshes, so that the folders are read again
// under the new rules.
void CDragDropFrame::ApplyFilters() {
    for (auto* filter : {LocalFilter.Get(), RemoteFilter.Get()}) {
        filter->ProtectedFoldersAllowed = ShowSystemFolders;
        filter->HiddenAndSystemAllowed = ShowHiddenFiles;
    }
    m_LocalNav->Refresh();
    m_RemoteNav->Refresh();
}

// Gives both rows the same height after a resize; an odd total leaves the spare pixel below, so
// 601 becomes 300 and 301. Sizes that already match are not set again. While the frame is still
// being created there is no splitter, and nothing happens.
void CDragDropFrame::EqualRows() {
    if (!m_Splitter) return;
    const QList<int> sizes = m_Splitter->sizes();
    if (sizes.size() != 2) return;
    const int total = sizes[0] + sizes[1];
    const int first = std::max(1, total / 2);
    const QList<int> equal{first, std::max(1, total - first)};
    if (sizes != equal) m_Splitter->setSizes(equal);
}

void CDragDropFrame::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    EqualRows();
}

// Tab and Shift+Tab go round the four panes in place of Qt's focus chain, which would also visit
// the controls inside them. Before the splitter exists Qt's own order applies.
bool CDragDropFrame::focusNextPrevChild(bool next) {
    if (!m_Splitter) return QMainWindow::focusNextPrevChild(next);
    const int current = PaneIndexOf(m_ActivePane);
    // Restarts the cycle from the active pane, which may have changed by mouse since the last Tab.
    // With no active pane the cycle continues from the old value.
    if (current >= 0) NextPane = (current + 1) % 4;
    // NextPane is one past the current pane, so going back means two less. From pane 0 it is 1: 1
    // - 2 = -1, and adding 4 before the last % gives 3, because % keeps the minus sign in C++.
    const int target = next ? NextPane : ((NextPane - 2) % 4 + 4) % 4;
    NextPane = (target + 1) % 4;
    QWidget* pane = Pane(target);
    SetActivePane(pane);
    if (auto* nav = dynamic_cast<CNavigationView*>(pane)) nav->Tree()->setFocus(Qt::TabFocusReason);
    else if (auto* list = dynamic_cast<CFileSystemListView*>(pane)) {
        // A list without a current view becomes the active pane but gets no keyboard focus.
        if (QAbstractItemView* view = list->ListCtrl()->CurrentView()) view->setFocus(Qt::TabFocusReason);
    }
    return true;
}

// Replaces the badges shown: level 0 shows none, 1 the Home tab's letter, 2 the letters of the
// commands. The old badges go in each case, so levels can be switched directly.
void CDragDropFrame::ShowKeyTips(int level) {
    for (QLabel* badge : m_Badges) delete badge;
    m_Badges.clear();
    m_KeyTipLevel = level;
    if (!level) return;
    for (auto& [id, key] : m_KeyTips) {
        // At level 1 every entry but id 0 is skipped, at level 2 just id 0.
        if ((level == 1) != (id == 0)) continue;
        QAbstractButton* button = Button(id);
        if (!button || !button->isVisible()) continue;
        auto* badge = new QLabel(QString(key), m_Ribbon);
        badge->setObjectName(QStringLiteral("KeyTip_") + key);
        badge->setStyleSheet(QStringLiteral("background:#404040;color:white;padding:0 3px;"));
        badge->adjustSize();
        // The middle of the button, 4 pixels above its lower edge, in ribbon coordinates. For a
        // button 40 x 60 that is (20, 56) from its corner, and a badge 12 wide then starts at 14.
        const QPoint at = button->mapTo(m_Ribbon, QPoint(button->width() / 2, button->height() - 4));
        badge->move(at - QPoint(badge->width() / 2, 0));
        badge->setEnabled(button->isEnabled());
        badge->show();
        badge->raise();
        m_Badges.push_back(badge);
    }
}

// Drives the key tips. Alt pressed and released alone opens or closes them, and while they show,
// keys belong to them and not to the panes. Returning true stops an event here.
bool CDragDropFrame::eventFilter(QObject* watched, QEvent* event) {
    // The splitter can change its height without the frame doing so, for example when the ribbon
    // grows; the rows are evened out then too.
    if (watched == m_Splitter && event->type() == QEvent::Resize) {
        EqualRows();
        return false;
    }
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease &&
        event->type() != QEvent::ShortcutOverride)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // The filter is installed on the application, so keys of other windows pass through here and
    // must be left to them, those of modal dialogs included.
    if (!widget || widget->window() != this) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting this event makes Qt deliver the key as an ordinary press instead of firing a
        // shortcut, so the key tip code below gets it.
        if (m_KeyTipLevel) {
            event->accept();
            return true;
        }
        return false;
    }
    if (event->type() == QEvent::KeyRelease) {
        // The release counts if no other key came between; an auto-repeated release while Alt is
        // held down does not.
        if (key->key() == Qt::Key_Alt && m_AltAlone && !key->isAutoRepeat()) {
            m_AltAlone = false;
            ShowKeyTips(m_KeyTipLevel ? 0 : 1);
            return true;
        }
        return m_KeyTipLevel != 0;
    }
    // Key press.
    if (key->key() == Qt::Key_Alt) {
        // Starts a possible lone Alt. Alt's own modifier bit is masked out, as it may be set
        // already on this press; with Ctrl or Shift held it does not count.
        m_AltAlone = !key->isAutoRepeat() && (key->modifiers() & ~Qt::AltModifier) == Qt::NoModifier;
        return m_KeyTipLevel != 0;
    }
    // Another key while Alt is held, as in Alt+F4, makes it a combination, so the later release
    // opens no key tips.
    m_AltAlone = false;
    if (!m_KeyTipLevel) return false;
    if (key->key() == Qt::Key_Escape) {
        ShowKeyTips(0);
        return true;
    }
    // Keys without text, such as the arrows, give a null character, which matches no letter.
    // Capitals are used because the tables hold them: "c" finds Copy's 'C'.
    const QChar typed = key->text().isEmpty() ? QChar() : key->text().at(0).toUpper();
    // H leads on to the commands' letters; other keys are swallowed and the first level stays.
    if (m_KeyTipLevel == 1) {
        if (typed == QLatin1Char('H')) ShowKeyTips(2);
        return true;
    }
    for (auto& [id, tip] : m_KeyTips) {
        if (id != 0 && tip == typed) {
            // The badges go before the command runs, which may open a dialog. A disabled command
            // closes them as well but is not run.
            ShowKeyTips(0);
            if (IsCommandEnabled(id)) OnCommand(id);
            return true;
        }
    }
    // A letter without a command is swallowed and the badges stay.
    return true;
}

// The folders are kept per product and remote computer: product key "P" and computer "DESK" give
// P\Paths\DESK. The computer's name becomes a part of the key, so a name that is not plain yields
// null, and nothing is then saved or restored.
String CDragDropFrame::PathsKey() const {
    if (Empty(ProductKey) || !HVSyncLib::CSyncSettingsStore::IsPlainComputerName(RemoteComputerName)) return String(nullptr);
    return String::Format(u"%s\\%s\\%s", ProductKey, String(u"Paths"), RemoteComputerName);
}

void CDragDropFrame::SavePaths() {
    const String key = PathsKey();
    if (Empty(key) || !m_LocalNav) return;
    SmartPtr<Platform::CRegistryKey> k = Platform::CRegistry::CreateKey(key.c_str(), KEY_WRITE | KEY_READ);
    if (!k) return;
    // A folder still being walked to counts as the one chosen.
    k->SetValue(u"Local", NameOrEmpty(m_LocalNav->Tree()->get_TargetPath()));
    k->SetValue(u"Remote", NameOrEmpty(m_RemoteNav->Tree()->get_TargetPath()));
}

// Each side is restored by itself: a missing, empty or non-string value leaves that tree at its
// first root and does not affect the other.
void CDragDropFrame::RestorePaths() {
    const String key = PathsKey();
    if (Empty(key)) return;
    SmartPtr<Platform::CRegistryKey> k = Platform::CRegistry::OpenKey(key.c_str(), KEY_READ);
    if (!k) return;
    const std::pair<const char16_t*, CNavigationView*> sides[] = {{u"Local", m_LocalNav}, {u"Remote", m_RemoteNav}};
    for (const auto& [name, nav] : sides) {
        SmartPtr<Platform::CRegistryValue> value = k->GetValue(name);
        if (!value || (value->get_Type() != REG_SZ && value->get_Type() != REG_EXPAND_SZ)) continue;
        const String path = value->get_StringData();
        if (!Empty(path)) nav->Tree()->ExpandToPath(path, 1);
    }
}

// One place per product, whichever computer is connected; null without a product key.
String CDragDropFrame::PlaceKey() const {
    if (Empty(ProductKey)) return String(nullptr);
    return String::Format(u"%s\\%s", ProductKey, String(u"Explorer Window"));
}

void CDragDropFrame::SavePlace() {
    const String key = PlaceKey();
    if (Empty(key)) return;
    SmartPtr<Platform::CRegistryKey> k = Platform::CRegistry::CreateKey(key.c_str(), KEY_WRITE | KEY_READ);
    if (!k) return;
    // The place of the normal window, also while it is maximised.
    const bool maximized = isMaximized() || (windowState() & Qt::WindowFullScreen);
    const QRect place = maximized ? normalGeometry() : geometry();
    // An empty rectangle would overwrite a usable stored place, so the old values stay.
    if (place.isEmpty()) return;
    // Screens left of or above the main one give negative coordinates. They are stored wrapped, -8
    // as 4294967288, and RestorePlace casts them back to -8 through int32_t.
    k->SetValue(u"Left", static_cast<uint32_t>(place.x()));
    k->SetValue(u"Top", static_cast<uint32_t>(place.y()));
    k->SetValue(u"Width", static_cast<uint32_t>(place.width()));
    k->SetValue(u"Height", static_cast<uint32_t>(place.height()));
    // Full screen counts as not maximised here, although its normal geometry was saved above; such
    // a window reopens at its normal size.
    k->SetValue(u"Maximized", static_cast<uint32_t>(isMaximized() ? 1 : 0));
}

// Takes the stored place if it is complete and plausible, else a default of 1100 x 720 on the
// owner's screen. It runs during OnCreate, before the panes are made.
void CDragDropFrame::RestorePlace() {
    const QWidget* owner = CShellApp::ToolOwner(this);
    const QMargins frame = UILib::WindowFrameMargins(this, owner);
    QRect place;
    bool maximized = false;
    const String key = PlaceKey();
    SmartPtr<Platform::CRegistryKey> k =
        Empty(key) ? nullptr : Platform::CRegistry::OpenKey(key.c_str(), KEY_READ);
    if (k) {
        uint32_t values[4] = {0, 0, 0, 0};
        const char16_t* names[4] = {u"Left", u"Top", u"Width", u"Height"};
        // All four numbers are needed; one missing or of another type discards the whole place.
        bool complete = true;
        for (int i = 0; i < 4; ++i) {
            SmartPtr<Platform::CRegistryValue> value = k->GetValue(names[i]);
            if (!value || value->get_Type() != REG_DWORD) {
                complete = false;
                break;
            }
            values[i] = value->get_DwordData();
        }
        // Sizes beyond any screen are no place the window was left at.
        constexpr uint32_t kLargest = 1u << 16;
        // The sizes are compared unsigned, so a stored negative width reads as a huge number and
        // fails the upper bound of 65536.
        if (complete && values[2] > 0 && values[3] > 0 && values[2] <= kLargest && values[3] <= kLargest) {
            const int x = static_cast<int32_t>(values[0]), y = static_cast<int32_t>(values[1]);
            // Positions may be negative but must lie within 262144 either way, which also keeps
            // the rectangle's sums far from int overflow.
            if (x > -int(kLargest) * 4 && x < int(kLargest) * 4 && y > -int(kLargest) * 4 && y < int(kLargest) * 4)
                place = UILib::RememberedWindowPlace(QRect(x, y, int(values[2]), int(values[3])), frame);
        }
        SmartPtr<Platform::CRegistryValue> max = k->GetValue(u"Maximized");
        maximized = max && max->get_Type() == REG_DWORD && max->get_DwordData() == 1;
    }
    // A null place means that nothing usable was stored. The screen is then the owner's, otherwise
    // the one holding the remembered place.
    QScreen* screen = place.isNull() ? UILib::ScreenOfOwner(owner) : UILib::ScreenHolding(place, frame);
    if (place.isNull()) {
        place = UILib::DefaultWindowPlace(QSize(1100, 720), screen, frame);
        // A stored maximised flag counts only together with a usable place.
        maximized = false;
    }
    if (screen) setScreen(screen);
    const QRect area = screen ? screen->availableGeometry() : QRect();
    Base::g_Log.Write(1, u"CDragDropFrame::RestorePlace() at %d,%d %dx%d in %d,%d %dx%d, frame %d %d %d %d%s", place.x(),
                      place.y(), place.width(), place.height(), area.x(), area.y(), area.width(), area.height(),
                      frame.left(), frame.top(), frame.right(), frame.bottom(), maximized ? u", maximized" : u"");
    if (place.isNull()) resize(1100, 720);
    else setGeometry(place);
    // Added after the geometry, so the window has its normal place to go back to when it is no
    // longer maximised.
    if (maximized) setWindowState(windowState() | Qt::WindowMaximized);
}

// Asks before a delete and returns nonzero for Yes alone. An operation of another kind, without a
// group or without items gives 0 with no question asked; a null one throws.
BOOL CDragDropFrame::ConfirmDelete(CUserFileOperation* Op) {
    if (!Op) HV_THROW(new Base::ArgumentNullException(u"Argument Op is NULL"));
    if (Op->kind != CUserFileOperation::KindDelete || !Op->group) return 0;
    const int files = Op->group->fileNames ? Op->group->fileNames->get_Count() : 0;
    const int folders = Op->group->dirNames ? Op->group->dirNames->get_Count() : 0;
    const int n = files + folders;
    String text(nullptr);
    // Two files and one folder are asked about as a count of 3; a single item is named in quotes,
    // as in 'notes.txt'.
    if (n >= 2) text = String::Format(Platform::CUtil::LoadStr(IDS_ITEMS_SELECTED).c_str(), n);
    else if (folders == 1) text = String::Format(u"'%s'", Op->group->dirNames->get_Item(0));
    else if (files == 1) text = String::Format(u"'%s'", Op->group->fileNames->get_Item(0));
    else return 0;
    const String message = String::Format(Platform::CUtil::LoadStr(IDS_CONFIRM_DELETE).c_str(), text);
    return UILib::AfxMessageBox(message.c_str(), MB_YESNO | MB_ICONWARNING) == IDYES;
}

// Turns the user's operation into steps, hands them to the engine's task and stays here until the
// modal transfer dialog ends. The result is 2 for a move that ran its course in a frame still
// open, and 0 in the other cases, refusals and copies included.
LRESULT CDragDropFrame::OnStartFileOperation(CUserFileOperation* op) {
    if (!op) return 0;
    if (m_Ui->IsRemoteSessionLocked()) {
        UILib::AfxMessageBox(IDS_EXPLORER_LOCKED, MB_OK | MB_ICONWARNING);
        return 0;
    }
    const int kind = op->kind;
    if (kind == CUserFileOperation::KindDelete && !ConfirmDelete(op)) return 0;
    // Left null by the builder, it is reported as a vanished source; an empty list means there is
    // nothing to do and ends silently.
    SmartPtr<CUserFileOperation::OperationList> list;
    switch (kind) {
    case CUserFileOperation::KindCopy: op->BuildCopyOperations(list); break;
    case CUserFileOperation::KindMove: op->BuildMoveOperations(list); break;
    case CUserFileOperation::KindDelete: op->BuildDeleteOperations(list); break;
    default: break;
    }
    if (!list) {
        UILib::AfxMessageBox(IDS_SOURCE_VANISHED, MB_OK);
        return 0;
    }
    if (list->get_Count() == 0) return 0;
    SmartPtr<OrvelleLib::CSyncEngine> engine = m_Ui->GetSyncEngine();
    if (!engine) return 0;
    // The reset must come before the task is fetched, so that the steps are added to the task left
    // by the reset and not to an earlier one.
    engine->ResetFileOperationTask();
    SmartPtr<OrvelleLib::CSyncEngine::CFileOperationTask> task;
    {
        Base::ScopeLock lock(engine->get_Lock());
        // The lock covers just the reading of the pointer; the counted copy keeps the task alive
        // after it is released.
        task = engine->FileOperationTask;
    }
    if (!task || !task->Operations) return 0;
    task->Operations->AddRange(list.Get());
    SmartPtr<Platform::CSimpleTimer> timer(new Platform::CSimpleTimer());
    Base::g_Log.Write(1, u"Drag and Drop file operation started");
    {
        CTransferProgressDlg dialog(task, this);
        // Its items or its destination on the other computer: a cancel waits
        // for the other computer's step under way.
        dialog.WithOtherComputer = (op->group && op->group->fileSystem == RemoteFS.Get()) ||
                                   (op->location && op->location->fileSystem == RemoteFS.Get());
        // Points at a dialog on the stack, so it is valid during DoModal alone. OnConnectionLost,
        // dispatched from inside that loop, uses it to cancel the transfer and must find null once
        // the dialog is over.
        m_Transfer = &dialog;
        dialog.DoModal();
        m_Transfer = nullptr;
    }
    Base::g_Log.Write(1, u"Drag and Drop file operation completed in: %f ms", timer->GetElapsedMillisecondsExact());
    if (m_ConnectionLossPending) {
        // The link was lost while a box of the dialog was open.
        m_ConnectionLossPending = false;
        // Restores the wait cursor set by OnConnectionLost and ends the session; the panes are not
        // refreshed, since the other computer can no longer be reached.
        FinishConnectionLoss();
        return 0;
    }
    // A move takes items from one folder and adds them to another, so both sides are read again,
    // unless the frame was closed during the transfer.
    if (kind == CUserFileOperation::KindMove && !m_Closed) {
        m_LocalNav->Refresh();
        m_RemoteNav->Refresh();
        return 2;
    }
    return 0;
}

// Stops whatever runs in this window, then reports the loss. The work is either finished here or,
// with a cancel still pending, left to OnStartFileOperation through m_ConnectionLossPending.
LRESULT CDragDropFrame::OnConnectionLost() {
    HVSyncLib::CCoreUiState::Disconnect();
    // Stays set on the early return below as well; FinishConnectionLoss restores it on both paths,
    // once for each override.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // A pane's Properties dialog ends as its Cancel does (its count stops):
    // the pane then neither refreshes nor asks anything.
    CFilePropertiesDlg::CancelOpenDialogs(this);
    // The transfer dialog's own cancel: its questions are answered without a
    // box while it waits, and its modal loop ends. With a box of it open this
    // runs inside that box's loop, where no wait can end (the task waits for
    // the box): the dialog closes the box and waits from its own loop, and
    // the rest runs when OnStartFileOperation's dialog has returned.
    if (m_Transfer) {
        m_Transfer->OnCancel();
        if (m_Transfer->IsCancelPending()) {
            m_ConnectionLossPending = true;
            return 0;
        }
    }
    FinishConnectionLoss();
    return 0;
}

// The second half of the loss: waits for a running task to end, then tells the user and restarts
// the application.
void CDragDropFrame::FinishConnectionLoss() {
    if (SmartPtr<OrvelleLib::CSyncEngine> engine = m_Ui->GetSyncEngine()) {
        SmartPtr<OrvelleLib::CSyncEngine::CFileOperationTask> task;
        {
            // Released before the wait below; holding it would block every other user of the
            // engine's lock until the task has ended.
            Base::ScopeLock lock(engine->get_Lock());
            task = engine->FileOperationTask;
        }
        if (task && task->IsRunning()) {
            int result = 0;
            Platform::CancelAndWaitDispatching(task.Get(), MessageWindow.GetWindowId(), &result);
        }
    }
    QApplication::restoreOverrideCursor();
    // The loss has to be claimed before it is reported; if the claim fails, the message and the
    // restart are skipped.
    if (!m_Ui->ClaimConnectionLoss()) return;
    UILib::AfxMessageBox(IDS_CONNECTION_LOST, MB_OK | MB_ICONWARNING);
    m_Ui->RestartElevated();
}

// The saving and unhooking run once, however often close events arrive. m_Closed is set first, so
// commands that come in during the work are refused.
void CDragDropFrame::closeEvent(QCloseEvent* event) {
    if (!m_Closed) {
        m_Closed = true;
        // The trees must still exist here, as their target folders are what gets saved.
        SavePaths();
        SavePlace();
        if (m_Ui->ExplorerWindow) {
            if (CShellApp* app = CShellApp::get_Instance()) {
                // The frame is listed by its window id and must leave the list before Qt deletes
                // it.
                if (app->FrameWindows) app->FrameWindows->Remove(static_cast<uint64_t>(MessageWindow.GetWindowId()));
            }
            m_Ui->ExplorerWindow = nullptr;
        }
        m_Ui->NotifyRemoteIdle();
        // The explorer's variables point, uncounted, at this frame's file systems.
        g_DraggedFileGroup = nullptr;
        g_ClipboardFileGroup = nullptr;
        g_ClipboardIsCut = 0;
        // Keys must no longer reach a frame that is about to be deleted.
        qApp->removeEventFilter(this);
        ShowKeyTips(0);
    }
    QMainWindow::closeEvent(event);
}

void CDragDropFrame::ActivateFrame() {
    // A minimised window would stay minimised with show() alone.
    if (isMinimized()) showNormal();
    else show();
    raise();
    activateWindow();
}

// The factory passes no state object, so the frame finds its own through ApplicationState, and the
// two zeros fill the ignored parameters. A frame that fails to build comes back as null.
ExplorerFrameFactoryFn DefaultExplorerFrameFactory() {
    return [](SmartPtr<OrvelleLib::IFileSystem> local, SmartPtr<OrvelleLib::IFileSystem> remote,
              const String& registryKey) -> IToolFrame* {
        return CDragDropFrame::LoadNew(new CDragDropFrame(local, remote, 0, 0, registryKey));
    };
}

}  // namespace HVShare
