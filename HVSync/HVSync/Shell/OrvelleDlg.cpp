/*
 * Runs the main window and connects worker threads with the wizard's pages. Workers post to this
 * dialog's MessageWindow, whose handlers post the message on to the current page, so a page reacts
 * in its own turn of the message loop. OnInitDialog creates the pages from PageNames through
 * PageFactory, which must be filled by then. PageChanged publishes the current page's window id in
 * the shared CUiState, and both OnDestroy and the destructor reset it to 0.
 */
#include "HVSync/Shell/OrvelleDlg.h"

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>

#include "HVSync/Shell/AppMessages.h"
#include "HVSync/Shell/Dialogs.h"
#include "HVSync/Shell/OrvellePage.h"
#include "HVSync/Shell/Resources.h"
#include "HVSync/Shell/ShellApp.h"
#include "HVSync/Shell/UiState.h"
#include "Base/Exception.h"
#include "UILib/Kit/ApplicationBranding.h"
#include "UILib/Kit/UiUtil.h"

namespace HVShare {

using Base::SmartPtr;
using Base::String;
using namespace Win32;

COrvelleDlg::COrvelleDlg() : CStyledDialog(IDD_MAIN), MessageWindow(this) {
    setProperty("hvClass", QStringLiteral("COrvelleDlg"));
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);
    MessageWindow.SetHandler(WM_PEER_CONNECTED, [this](Os::Message& m) {
        RelayToCurrentPage(WM_PEER_CONNECTED, m.wParam, m.lParam);
        return LRESULT(0);
    });
    MessageWindow.SetHandler(WM_CONNECTION_LOST, [this](Os::Message& m) {
        // Every open tool frame first, then the current page.
        SmartPtr<CUiState> ui = CUiState::get_Instance();
        for (QWidget* frame : {ui->ExplorerWindow, ui->RemoteViewWindow}) {
            if (!frame) continue;
            // Posting only queues the message, so no frame's handler runs, or closes a window,
            // while this list is being walked.
            if (Os::HWND id = UILib::CMessageWindow::WindowIdOf(frame)) Os::PostMessage(id, WM_CONNECTION_LOST, 0, 0);
        }
        // With the status callback's arming, by which a page knows a stale loss.
        RelayToCurrentPage(WM_CONNECTION_LOST, m.wParam, 0);
        return LRESULT(0);
    });
    MessageWindow.SetHandler(WM_UPDATE_AVAILABLE, [this](Os::Message&) {
        RelayToCurrentPage(WM_UPDATE_AVAILABLE, 0, 0);
        return LRESULT(0);
    });
    MessageWindow.SetHandler(WM_SYSCOMMAND, [this](Os::Message& m) {
        OnSysCommand(m.wParam);
        return LRESULT(0);
    });
    // The core's work for this thread (its workers read the windows' state here).
    MessageWindow.SetHandler(HVSyncLib::WM_CORE_RUN,
                             [](Os::Message& m) { return HVSyncLib::CCoreUiState::HandleCoreMessage(m); });
    MessageWindow.SetHandler(WM_KICKIDLE, [](Os::Message&) {
        if (CShellApp* app = CShellApp::get_Instance()) app->IdleUpdateFrames();
        return LRESULT(0);
    });
}

COrvelleDlg::~COrvelleDlg() {
    // The wizard's pages go after this body: no page change is reported then.
    disconnect(&Wizard, nullptr, this, nullptr);
    // Cleared here as well as in OnDestroy, so that no id of a dead page stays behind whichever
    // way the dialog ends; storing 0 twice does no harm.
    CUiState::get_Instance()->CurrentPageWindow.store(0);
}

void COrvelleDlg::DoDataExchange(UILib::CDataExchange* pDX) {
    CStyledDialog::DoDataExchange(pDX);
    UILib::DDX_Control(pDX, IDC_WIZARD, Wizard);
}

// The order matters beyond display, since COrvellePage::OnNext goes to the following index. With
// no cable launch, the introduction on and edition 1, the list has 1 + 2 + 11 = 14 names; a cable
// launch with edition 0 leaves the 11 that begin with "Connect".
std::vector<String> COrvelleDlg::PageNames(bool cableDetectLaunch, bool showIntro, int edition) {
    std::vector<String> names;
    if (!cableDetectLaunch && showIntro) names.emplace_back(u"Introduction");
    if (edition == 1) {
        names.emplace_back(u"Connect Method");
        names.emplace_back(u"Connect Wifi");
    }
    for (const char16_t* name :
         {u"Connect", u"Tools", u"Migration Old New", u"Migration Scan", u"Migration Selection",
          u"Migration Progress", u"Migration Finished", u"Sync Selection", u"Sync Progress", u"Finished",
          u"Now Connected"})
        names.emplace_back(name);
    return names;
}

COrvelleDlg::PageFactoryFn& COrvelleDlg::PageFactory() {
    // A function-local static is constructed on first use, so the slot can be filled without
    // regard to the order in which other statics are initialised.
    static PageFactoryFn factory;
    return factory;
}

UILib::CWizardPage* COrvelleDlg::CreatePage(const String& name) {
    // An empty slot and a factory that returns null both end in the exception below, so each name
    // in PageNames needs a factory that knows it.
    if (const PageFactoryFn& factory = PageFactory())
        if (UILib::CWizardPage* page = factory(name, &Wizard)) return page;
    HV_THROW(new Base::ArgumentException(u"Unknown page name"));
}

BOOL COrvelleDlg::OnInitDialog() {
    CStyledDialog::OnInitDialog();
    const String about = UILib::CApplicationBranding::get_Instance()->LoadString(IDS_ABOUTBOX);
    // With an empty string no action is made, and contextMenuEvent then shows no menu.
    if (about.get_Length() > 0) {
        AboutAction = new QAction(UILib::ToQString(about), this);
        AboutAction->setObjectName(QString::number(IDM_ABOUTBOX));
        connect(AboutAction, &QAction::triggered, this, [this] { OnSysCommand(IDM_ABOUTBOX); });
        addAction(AboutAction);
    }
    // The icon's six sizes go to the window once its first show is under
    // way, so they are not on the way to the window's first map.
    QTimer::singleShot(0, this, [this] { setWindowIcon(Icon); });

    SmartPtr<CUiState> ui = CUiState::get_Instance();
    ui->Wizard = &Wizard;
    SmartPtr<HVSyncLib::CGeneralSettingsStore> general = ui->get_GeneralSettings();
    SmartPtr<HVSyncLib::CApplicationSettings> settings = ui->get_ApplicationSettings();
    // Without the stores the run falls back to showing the introduction and to edition 0, which
    // leaves out the two connection method pages.
    const bool showIntro = !general || general->ShowIntroPage != 0;
    const int edition = settings ? settings->Edition : 0;
    for (const String& name : PageNames(HVSyncLib::CCoreUiState::IsCableDetectLaunch(), showIntro, edition))
        Wizard.AddPage(CreatePage(name));
    // Connected after the pages are added, so the changes that filling the stack causes are not
    // reported.
    connect(&Wizard, &QStackedWidget::currentChanged, this, [this] { PageChanged(); });
    Wizard.SetActivePage(0);
    // A QStackedWidget makes its first widget current by itself, so SetActivePage(0) may bring no
    // change signal; this call records the first page in any case.
    PageChanged();

    if (SmartPtr<Platform::CCheckForUpdatesTask> task = ui->get_UpdateTask()) {
        // The task must know its window before it starts.
        task->set_OwnerWindow(MessageWindow.GetWindowId());
        task->Start(nullptr);
    }
    return 1;
}

void COrvelleDlg::PageChanged() {
    // The stack's own current widget: the wizard's index moves only after
    // the stack has told of the change.
    auto* page = dynamic_cast<UILib::CWizardPage*>(Wizard.currentWidget());
    CUiState::get_Instance()->CurrentPageWindow.store(page ? page->MessageWindow.GetWindowId() : 0);
}

void COrvelleDlg::RelayToCurrentPage(UINT message, WPARAM wParam, LPARAM lParam) {
    UILib::CWizardPage* page = Wizard.get_CurrentPage();
    if (!page) return;
    // The page is chosen now but handles the message later, when another page may be current;
    // COrvellePage::OnPeerConnected checks for that. Without a page or a window id the message is
    // dropped.
    if (Os::HWND id = page->MessageWindow.GetWindowId()) Os::PostMessage(id, message, wParam, lParam);
}

void COrvelleDlg::OnSysCommand(WPARAM command) {
    // The low four bits of a WM_SYSCOMMAND value are reserved for the system and are masked off:
    // 0xF022 becomes 0xF020, SC_MINIMIZE. IDM_ABOUTBOX can match only if its own low four bits are
    // zero.
    if ((command & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about(this);
        about.DoModal();
    } else if ((command & 0xFFF0) == SC_MINIMIZE) {
        showMinimized();
    } else if ((command & 0xFFF0) == SC_RESTORE) {
        showNormal();
        raise();
        activateWindow();
    }
}

void COrvelleDlg::OnClose() {
    UILib::CWizardPage* page = Wizard.get_CurrentPage();
    // A page that refuses leaves everything running: neither the wizard nor the link is touched
    // before this answer.
    if (page && !page->CanClose()) return;
    Wizard.Finish();
    HVSyncLib::CCoreUiState::RemoteCancel();
}

void COrvelleDlg::OnDestroy() {
    CUiState::get_Instance()->CurrentPageWindow.store(0);
    CStyledDialog::OnDestroy();
}

void COrvelleDlg::closeEvent(QCloseEvent* e) {
    // An accepted close event would make Qt hide the window at once. It is refused every time, and
    // the window goes only when OnClose finishes the wizard.
    e->ignore();
    if (IsInModalLoop() && isVisible()) OnClose();
}

void COrvelleDlg::contextMenuEvent(QContextMenuEvent* e) {
    if (!AboutAction) return;
    QMenu menu(this);
    menu.addAction(AboutAction);
    // Blocks until the menu closes. The action belongs to the dialog, so it survives the menu on
    // the stack.
    menu.exec(e->globalPos());
}

}  // namespace HVShare
