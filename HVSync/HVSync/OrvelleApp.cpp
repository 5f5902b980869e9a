/*
 * Carries the application from its command line to its exit code, nearly all of it in
 * InitInstance. The first argument picks a short errand (update, install events) or a normal
 * start; a normal start must get the per-user mutex, and a start that finds it held asks the
 * running copy to show its window instead. That request travels over a local socket: the holder of
 * the mutex serves it, the later start is its client, and the reply is the main window's title.
 * Then come the checks, the process-wide setup, the modal main dialog and a teardown in a fixed
 * order. MainDialog links the two halves: it is set only while the dialog runs, and the socket
 * handler reads it.
 */
#include "HVSync/OrvelleApp.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <QAbstractEventDispatcher>
#include <QLocalServer>
#include <QLocalSocket>

#include "AdvancedPlatform/SleepPreventer.h"
#include "AdvancedPlatform/SystemUtil.h"
#include "Base/Log.h"
#include "HVSync/AppMessages.h"
#include "HVSync/Dialogs.h"
#include "HVSync/OrvelleDlg.h"
#include "HVSync/OrvellePage.h"
#include "HVSync/Resources.h"
#include "HVSync/UiState.h"
#include "HVSyncLib/OrvelleMetrics.h"
#include "OsLayer/Registry/Registry.h"
#include "OsLayer/LastError.h"
#include "OsLayer/Sync/Clock.h"
#include "OsLayer/Sync/Messages.h"
#include "OsLayer/Sync/RuntimeFolder.h"
#include "Platform/MemoryCopier.h"
#include "Platform/OSVersion.h"
#include "Platform/Platform.h"
#include "Platform/Registry.h"
#include "Platform/Updater.h"
#include "Platform/Util.h"
#include "RemoteDisplay/Sharing/SystemSettingsAdjuster.h"
#include "UILib/ApplicationBranding.h"
#include "UILib/ApplicationResources.h"
#include "UILib/MessageBox.h"
#include "UILib/QtClipboard.h"
#include "UILib/UiUtil.h"
#include "UILib/VisualManagerWindows10.h"
#ifdef HV_TEST_CONTROL
#include "HVSync/TestControl.h"
#endif

namespace HVShare {

using Base::SmartPtr;
using Base::String;
using namespace Win32;

namespace {

// Reads the user id the kernel recorded for the other end of the socket, so the client cannot
// state it itself. A failing query counts as another user.
bool PeerIsThisUser(qintptr fd) {
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::geteuid();
}

}  // namespace

// Empty when there is no runtime folder. Both the server and the client side take that as "no
// activation" and return early.
std::string ActivationSocketPath() {
    const std::string folder = Os::RuntimeFolderPath();
    return folder.empty() ? std::string() : folder + "/" + kActivationSocketName;
}

// With wait, up to 20 tries with a 500 ms sleep between them, so 19 sleeps or about 9.5 seconds;
// without it, one try and no sleep. Only ERROR_ALREADY_EXISTS is worth another try: a different
// error ends the loop at once and stays in the last error for the caller.
bool AcquireSingleInstanceMutex(Os::NamedMutex& mutex, bool wait) {
    int attempts = wait ? 20 : 1;
    for (;;) {
        --attempts;
        if (mutex.Create(kInstanceMutexName)) return true;
        if (Os::GetLastError() != ERROR_ALREADY_EXISTS) return false;
        if (attempts <= 0) {
            // InitInstance tells "already running" from a lock that cannot be made by this code
            // alone, so it is set right before the return.
            Os::SetLastError(ERROR_ALREADY_EXISTS);
            return false;
        }
        Os::Sleep(500);
    }
}

// Sends one line, "activate", and returns 1 only when the line that comes back is one of the two
// product names. No folder, no server within 2 seconds or a different title gives 0.
BOOL ActivateRunningInstance() {
    const std::string path = ActivationSocketPath();
    if (path.empty()) return 0;
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(path));
    if (!socket.waitForConnected(2000)) return 0;
    socket.write("activate\n");
    socket.flush();
    QByteArray answer;
    // The reply may arrive in pieces, so reading goes on to the line end. Each wait has its own 2
    // seconds; a timeout or a closed connection leaves what has come so far.
    while (!answer.contains('\n')) {
        if (!socket.waitForReadyRead(2000)) break;
        answer += socket.readAll();
    }
    const QString title = QString::fromUtf8(answer).trimmed();
    for (UINT id : {IDS_PRODUCT_NAME, IDS_PRODUCT_NAME_ZEPHRA}) {
        if (title == UILib::ToQString(Platform::CUtil::LoadStr(id))) return 1;
    }
    return 0;
}

COrvelleApp::COrvelleApp(int& argc, char** argv)
    : CStyledApp(argc, argv), FrameWindows(new Base::List<uint64_t>()) {
    RegisterResources();
}

COrvelleApp::~COrvelleApp() = default;

// The smart pointer needs a deleter of its own because CTestControl is a complete type only in
// builds with HV_TEST_CONTROL; elsewhere there is nothing to delete.
void COrvelleApp::TestControlDeleter::operator()(CTestControl* control) const {
#ifdef HV_TEST_CONTROL
    delete control;
#else
    (void)control;
#endif
}

COrvelleApp* COrvelleApp::get_Instance() { return dynamic_cast<COrvelleApp*>(QCoreApplication::instance()); }

// Sends to each registered frame and waits for its handler. The count is read again at each step,
// since a handler may take a frame off the list.
void COrvelleApp::IdleUpdateFrames() {
    for (int i = 0; i < FrameWindows->get_Count(); ++i) {
        const Os::HWND window = static_cast<Os::HWND>(FrameWindows->get_Item(i));
        if (Os::IsWindow(window)) Os::SendMessage(window, WM_IDLEUPDATECMDUI, 1, 0);
    }
}

void COrvelleApp::StartActivationServer() {
    const std::string path = ActivationSocketPath();
    if (path.empty()) return;
    // Only the mutex's holder gets here: a socket file left by a dead owner goes.
    QLocalServer::removeServer(QString::fromStdString(path));
    m_activation = new QLocalServer(this);
    m_activation->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_activation->listen(QString::fromStdString(path))) {
        Base::g_Log.Write(16, u"COrvelleApp - the activation socket could not be opened");
        return;
    }
    ::chmod(path.c_str(), 0600);
    connect(m_activation, &QLocalServer::newConnection, this, [this] { OnActivationRequest(); });
}

// Takes all waiting connections, since one signal can stand for several. Each socket deletes
// itself once it is disconnected.
void COrvelleApp::OnActivationRequest() {
    while (QLocalSocket* client = m_activation->nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        // The user check comes before the readyRead handler is connected, so nothing another user
        // sends is read.
        if (!PeerIsThisUser(client->socketDescriptor())) {
            client->disconnectFromServer();
            continue;
        }
        connect(client, &QLocalSocket::readyRead, client, [this, client] {
            // readyRead can fire with half a line; the handler then leaves the bytes buffered and
            // runs again when more come.
            if (!client->canReadLine()) return;
            const QByteArray line = client->readLine().trimmed();
            QString title;
            // MainDialog is null before the dialog runs and after it ends. The client then gets an
            // empty line, as it does for an unknown command, and does not have to sit out its
            // timeout.
            if (line == "activate" && MainDialog) {
                QWidget* window = MainDialog;
                if (window->isMinimized()) window->showNormal();
                else window->show();
                window->raise();
                window->activateWindow();
                title = window->windowTitle();
            }
            client->write(title.toUtf8() + "\n");
            client->flush();
            // Qt first writes out what is still pending and closes the socket after that, so the
            // title is not cut off.
            client->disconnectFromServer();
        });
    }
}

// Runs the whole application, not only its start: it returns after the main dialog has closed.
// Every path returns 0; a failure is reported through ExitCode, which main returns and which only
// an unusable instance lock sets to 1.
BOOL COrvelleApp::InitInstance() {
    // 1. The kit and the framework.
    UILib::CApplicationResources::get_Instance()->Initialize();
    UILib::COccManager::Install(std::make_unique<UILib::CStyledOccManager>());
    if (SmartPtr<Platform::CRegistryKey> key = Platform::CRegistry::CreateKey(u"HKCU\\Software\\Halvern Share", KEY_ALL_ACCESS))
        key->DeleteSubKey(u"UI Settings");

    // 2. Only the first argument counts, compared exactly.
    SmartPtr<Base::List<String>> args = Platform::CUtil::GetCommandLineArgs();
    // Item 0 is the program itself. The match is exact: "/update" is recognised, "/Update" leads
    // to a normal start.
    String arg = args && args->get_Count() > 1 ? args->get_Item(1) : String();
    auto is = [&](const char16_t* s) { return String::CompareOrdinal(arg, s) == 0; };

    // 3. "/update": no normal start may begin meanwhile.
    if (is(u"/update")) {
#ifdef HV_TEST_CONTROL
        m_testControl.reset(CTestControl::FromEnvironment().release());
#endif
        // Its messages name the product, as every later message box does.
        CUiState::InstallBranding(CUiState::ReadEdition());
        AppName = UILib::CApplicationBranding::get_Instance()->get_ProductName();
        // Taken before the check and kept during the update, so a normal start meanwhile finds the
        // mutex held.
        if (!m_mutex.Create(kInstanceMutexName)) {
            UILib::AfxMessageBox(IDS_CLOSE_BEFORE_UPDATE);
            return 0;
        }
        Platform::CUpdater updater(HVSyncLib::CCoreUiState::CreateUpdaterInfo());
        const int result = updater.CheckForUpdates();
        // Only result 7 goes on to the update, and the service is stopped before Update runs. Each
        // other result is just shown.
        if (result == 7) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            HVSyncLib::CCoreUiState::StopService();
            updater.Update();
            QApplication::restoreOverrideCursor();
        } else {
            ShowUpdateCheckResult(result);
        }
        return 0;
    }
    // 4. The installer's and uninstaller's events.
    if (is(u"/oninstall") || is(u"/onuninstall")) {
        const bool install = is(u"/oninstall");
        if (install) HVSyncLib::CCoreUiState::SetUpMachine();
        HVSyncLib::COrvelleMetrics::SubmitEvent(install ? 8 : 9, String());
        return 0;
    }
    // 5. The waiting starts.
    bool wait = false;
    if (is(u"/postupdate")) {
        HVSyncLib::COrvelleMetrics::SubmitEvent(14, String());
        HVSyncLib::ShowReleaseNotes();
        wait = true;
    } else if (is(u"/wait")) {
        wait = true;
    }
    // 6. One copy per user.
    if (!AcquireSingleInstanceMutex(m_mutex, wait)) {
        // Read at once, before another call can replace the last error.
        const DWORD error = Os::GetLastError();
        if (error != ERROR_ALREADY_EXISTS) {
            std::fprintf(stderr, "HVShare: the single-instance lock %s cannot be made: %s\n",
                         Os::NamedMutex::LockFilePath(kInstanceMutexName).c_str(),
                         Platform::CUtil::GetErrorMessage(error).ToUtf8String().c_str());
            ExitCode = 1;
            return 0;
        }
        ActivateRunningInstance();
        return 0;
    }
    StartActivationServer();
#ifdef HV_TEST_CONTROL
    m_testControl.reset(CTestControl::FromEnvironment().release());
#endif
    // 7. A locked session: the end, without a word.
    int locked = 0;
    // The call tells whether the query worked, the variable what it found. A failed query does not
    // stop the start.
    if (AdvancedPlatform::CSystemUtil::IsConsoleSessionLocked(locked) && locked) return 0;
    // 8. The system.
    {
        Platform::COSVersion version;
        if (!version.get_IsValid() || !version.IsOneOf(0x303FFFA0)) {
            UILib::AfxMessageBox(IDS_WRONG_WINDOWS);
            return 0;
        }
    }
    // 9. The rights.
    if (!Platform::CPlatformNT::IsAdministratorProcess()) {
        UILib::AfxMessageBox(IDS_NOT_ADMIN);
        return 0;
    }
    // 10. The process.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    Platform::CUtil::OpenLogFile();
    Base::g_Log.set_Flags(Base::g_Log.get_Flags() | Base::CLog::FlagFlush);
    Platform::g_MemoryCopier->Initialize();
    std::setlocale(LC_ALL, "");
    QApplication::setStyle(new UILib::CVisualManagerWindows10());
    // The dispatcher signals each time the event loop is about to wait, which gives the frames
    // their idle update.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            [this] { IdleUpdateFrames(); });
    // A crashed run's display settings come back before anything else.
    RemoteDisplay::CSystemSettingsAdjuster::RecoverAtStartup();

    // 11. The core and the first-run steps.
    SmartPtr<CUiState> ui = CUiState::get_Instance();
    HVSyncLib::CCoreUiState::SetInstance(ui.Get());
    bool goOn = true;
    if (ui->LoadSettings()) {
        SmartPtr<HVSyncLib::CGroupPolicySettings> policy = ui->get_GroupPolicy();
        if (policy && policy->DisableApp) {
            UILib::AfxMessageBox(IDS_APP_DISABLED);
            goOn = false;
        }
        SmartPtr<HVSyncLib::CApplicationSettings> settings = ui->get_ApplicationSettings();
        if (settings && settings->EulaAccepted == 0) {
            CEulaDialog eula;
            if (eula.DoModal() == IDC_AGREE) {
                SmartPtr<Platform::CRegistryKey> key =
                    Platform::CRegistry::CreateKey(HVSyncLib::CApplicationSettings::KeyName, KEY_ALL_ACCESS);
                // The setting in memory changes only when the registry took the value.
                if (key && key->SetValue(u"EulaAccepted", uint32_t(1))) settings->EulaAccepted = 1;
            } else {
                goOn = false;
            }
        }
        AppName = UILib::CApplicationBranding::get_Instance()->get_ProductName();
    }

    // 12. The run.
    if (goOn) {
        SmartPtr<AdvancedPlatform::CSleepPreventerTask> sleepPreventer(new AdvancedPlatform::CSleepPreventerTask());
        sleepPreventer->Start(nullptr);
        {
            // The application's clipboard: the sharing server reads it from its
        // dispatcher threads through the copy taken at every change.
        ui->set_Clipboard(SmartPtr<RemoteDisplay::IClipboard>(new RemoteDisplay::CQtClipboard()));
        auto dialog = std::make_unique<COrvelleDlg>();
            dialog->Icon = ApplicationIcon();
            // When Initialize fails the dialog is not shown, but the cleanup below still runs.
            if (ui->Initialize(1)) {
                ui->set_MainWindow(dialog->MessageWindow.GetWindowId());
                MainDialog = dialog.get();
                dialog->DoModal();
                MainDialog = nullptr;
                ui->set_MainWindow(0);
            }
            sleepPreventer->CancelAndWait();
            // The dialog object lives to the end of this block, so Shutdown runs and the Wizard
            // pointer is cleared before it is destroyed.
            ui->Shutdown();
            ui->Wizard = nullptr;
            ui->set_Clipboard(nullptr);
        }
    }

    // 13. The end.
    HVSyncLib::CCoreUiState::SetInstance(nullptr);
    m_testControl.reset();
    if (m_activation) m_activation->close();
    Base::g_Log.Close();
    // Released last: a start waiting for the mutex goes on only after the socket and the log are
    // closed.
    m_mutex.Release();
    return 0;
}

}  // namespace HVShare
