#include "HVSync/App/OrvelleApp.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <fontconfig/fontconfig.h>

#include <QAbstractEventDispatcher>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QSocketNotifier>

#include "AdvancedPlatform/SleepPreventer.h"
#include "AdvancedPlatform/SystemUtil.h"
#include "Base/Log.h"
#include "HVSync/App/Application.h"
#include "HVSync/Shell/AppMessages.h"
#include "HVSync/Shell/Dialogs.h"
#include "HVSync/Shell/OrvelleDlg.h"
#include "HVSync/Shell/OrvellePage.h"
#include "HVSync/Shell/Resources.h"
#include "HVSync/Shell/UiState.h"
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
#include "Platform/TempDirectoryPool.h"
#include "Platform/Updater.h"
#include "Platform/Util.h"
#include "RemoteDisplay/Model/ClipboardFileTransfer.h"
#include "RemoteDisplay/Sharing/SystemSettingsAdjuster.h"
#include "UILib/Kit/ApplicationBranding.h"
#include "UILib/Kit/ApplicationResources.h"
#include "UILib/Kit/DialogTemplate.h"
#include "UILib/Kit/MessageBox.h"
#include "UILib/RemoteView/QtClipboard.h"
#include "UILib/Kit/UiUtil.h"
#include "UILib/Kit/VisualManagerWindows10.h"
#ifdef HV_TEST_CONTROL
#include "HVSync/TestControl/TestControl.h"
#endif

namespace HVShare {

using Base::SmartPtr;
using Base::String;
using namespace Win32;

namespace {

bool OnWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

// Brings the window forward. On Wayland a token makes the compositor give it
// the focus: Qt's Wayland platform hands XDG_ACTIVATION_TOKEN to the
// compositor at the activation and clears it, as it does with the one this
// process was started with; this one does not outlive the call either.
void ActivateWithToken(QWidget* window, const std::string& token) {
    const bool withToken = !token.empty() && OnWayland();
    if (withToken) qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(token));
    window->activateWindow();
    if (withToken && qgetenv("XDG_ACTIVATION_TOKEN") == QByteArray::fromStdString(token))
        qunsetenv("XDG_ACTIVATION_TOKEN");
}

bool PeerIsThisUser(int fd) {
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::geteuid();
}

// A token as the activation protocol passes it: printable ASCII without
// spaces, at most kMaxActivationToken characters.
bool IsActivationToken(std::string_view token) {
    if (token.empty() || token.size() > kMaxActivationToken) return false;
    for (const char c : token)
        if (c <= ' ' || c > '~') return false;
    return true;
}

}  // namespace

std::string ActivationRequest(const char* token) {
    if (token && IsActivationToken(token)) return std::string("activate ") + token + "\n";
    return "activate\n";
}

std::optional<std::string> ParseActivationRequest(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    constexpr std::string_view kWord = "activate";
    if (line.substr(0, kWord.size()) != kWord) return std::nullopt;
    std::string_view rest = line.substr(kWord.size());
    if (rest.empty()) return std::string();
    if (rest.front() != ' ') return std::nullopt;
    rest.remove_prefix(1);
    // A token that is not one is dropped: the window is still brought forward.
    return IsActivationToken(rest) ? std::string(rest) : std::string();
}

std::string ActivationSocketPath() {
    const std::string folder = Os::RuntimeFolderPath();
    return folder.empty() ? std::string() : folder + "/" + kActivationSocketName;
}

bool AcquireSingleInstanceMutex(Os::NamedMutex& mutex, bool wait) {
    int attempts = wait ? 20 : 1;
    for (;;) {
        --attempts;
        if (mutex.Create(kInstanceMutexName)) return true;
        if (Os::GetLastError() != ERROR_ALREADY_EXISTS) return false;
        if (attempts <= 0) {
            Os::SetLastError(ERROR_ALREADY_EXISTS);
            return false;
        }
        Os::Sleep(500);
    }
}

BOOL ActivateRunningInstance() {
    const std::string path = ActivationSocketPath();
    if (path.empty()) return 0;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return 0;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close{fd};
    // A local connect waits only while the owner's queue is full, for at
    // most the send time-out.
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return 0;
    const std::string request = ActivationRequest(std::getenv("XDG_ACTIVATION_TOKEN"));
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return 0;
    std::string answer;
    while (answer.find('\n') == std::string::npos && answer.size() < 4096) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) break;
        char buffer[512];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    const QString title = QString::fromUtf8(answer.data(), static_cast<qsizetype>(answer.size())).trimmed();
    for (UINT id : {IDS_PRODUCT_NAME, IDS_PRODUCT_NAME_ZEPHRA}) {
        if (title == UILib::ToQString(Platform::CUtil::LoadStr(id))) return 1;
    }
    return 0;
}

COrvelleApp::COrvelleApp(int& argc, char** argv)
    : CShellApp(argc, argv) {
    RegisterApplication();
    // The compositor finds the name and icon by this identity; X11 keeps its
    // window properties as they were.
    if (OnWayland()) QGuiApplication::setDesktopFileName(QLatin1String(kDesktopEntryName));
}

COrvelleApp::~COrvelleApp() { StopActivationServer(); }

void COrvelleApp::TestControlDeleter::operator()(CTestControl* control) const {
#ifdef HV_TEST_CONTROL
    delete control;
#else
    (void)control;
#endif
}

std::thread COrvelleApp::LoadFontConfiguration() {
    // Fontconfig builds its configuration once per process and is safe to
    // call from any thread; Qt's font database then finds it made.
    return std::thread([] { FcInit(); });
}

void COrvelleApp::EnsureUserSettingsPrepared() {
    static std::once_flag once;
    std::call_once(once, [] {
        try {
            if (SmartPtr<Platform::CRegistryKey> key =
                    Platform::CRegistry::CreateKey(u"HKCU\\Software\\Halvern Share", KEY_ALL_ACCESS))
                key->DeleteSubKey(u"UI Settings");
        } catch (Base::Exception* e) {
            delete e;  // as a key that cannot be made: the settings are read without it
        }
    });
}

std::jthread COrvelleApp::PrepareFirstWindow(const QFont& font) {
    try {
        return std::jthread([font] {
            (void)UILib::DialogBaseUnits(font);  // the measurement the dialog's template makes first
        });
    } catch (const std::system_error&) {
        return std::jthread();  // no thread to be had: the window measures it itself
    }
}

std::thread COrvelleApp::PrepareUserSettings() {
    try {
        return std::thread([] { EnsureUserSettingsPrepared(); });
    } catch (const std::system_error&) {
        return std::thread();  // no thread to be had: InitInstance does it
    }
}

COrvelleApp* COrvelleApp::get_Instance() { return dynamic_cast<COrvelleApp*>(QCoreApplication::instance()); }

void COrvelleApp::StartActivationServer() {
    const std::string path = ActivationSocketPath();
    if (path.empty()) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const int fd = path.size() < sizeof(address.sun_path)
                       ? ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)
                       : -1;
    if (fd >= 0) {
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        // Only the mutex's holder gets here: a socket file left by a dead owner goes.
        ::unlink(path.c_str());
        // 0600 from the start: the name takes the socket's own mode (the
        // process's umask, which other threads use meanwhile, stays as it is).
        const int bound =
            ::fchmod(fd, 0600) == 0 ? ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) : -1;
        if (bound == 0 && ::listen(fd, 8) == 0) {
            m_activationFd = fd;
            m_activationPath = path;
            m_activation = new QSocketNotifier(fd, QSocketNotifier::Read, this);
            connect(m_activation, &QSocketNotifier::activated, this, [this] { OnActivationRequest(); });
            return;
        }
        ::close(fd);
    }
    Base::g_Log.Write(16, u"COrvelleApp - the activation socket could not be opened");
}

void COrvelleApp::StopActivationServer() {
    delete m_activation;
    m_activation = nullptr;
    if (m_activationFd >= 0) {
        ::close(m_activationFd);
        ::unlink(m_activationPath.c_str());
    }
    m_activationFd = -1;
}

void COrvelleApp::OnActivationRequest() {
    for (;;) {
        const int fd = ::accept4(m_activationFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        if (!PeerIsThisUser(fd)) {
            ::close(fd);
            continue;
        }
        // One short line each; a client that sends nothing usable is dropped
        // when it closes or after kMaxActivationLine bytes without a line.
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        auto line = std::make_shared<std::string>();
        connect(notifier, &QSocketNotifier::activated, this, [this, notifier, fd, line] {
            char buffer[128];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
            if (n > 0) line->append(buffer, static_cast<size_t>(n));
            const size_t end = line->find('\n');
            if (end == std::string::npos && n > 0 && line->size() < kMaxActivationLine) return;
            QString title;
            const std::optional<std::string> token = end != std::string::npos && end <= kMaxActivationLine
                                                         ? ParseActivationRequest(std::string_view(*line).substr(0, end))
                                                         : std::nullopt;
            if (token && MainDialog) {
                QWidget* window = MainDialog;
                if (window->isMinimized()) window->showNormal();
                else window->show();
                window->raise();
                ActivateWithToken(window, *token);
                title = window->windowTitle();
            }
            if (end != std::string::npos) {
                const QByteArray answer = title.toUtf8() + "\n";
                (void)::send(fd, answer.constData(), static_cast<size_t>(answer.size()), MSG_NOSIGNAL);
            }
            notifier->setEnabled(false);
            notifier->deleteLater();
            ::close(fd);
        });
    }
}

BOOL COrvelleApp::InitInstance() {
    // 1. The kit and the framework.
    UILib::CApplicationResources::get_Instance()->Initialize();
    UILib::COccManager::Install(std::make_unique<UILib::CStyledOccManager>());
    EnsureUserSettingsPrepared();

    // 2. Only the first argument counts, compared exactly.
    SmartPtr<Base::List<String>> args = Platform::CUtil::GetCommandLineArgs();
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
        if (!m_mutex.Create(kInstanceMutexName)) {
            UILib::AfxMessageBox(IDS_CLOSE_BEFORE_UPDATE);
            return 0;
        }
        Platform::CUpdater updater(HVSyncLib::CCoreUiState::CreateUpdaterInfo());
        const int result = updater.CheckForUpdates();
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
    // Temporary copies of clipboard files: a termination signal removes this
    // run's before it ends the program, and those a killed run left go now
    // (on a thread: they may be large).
    Platform::g_TempDirectoryPool->RemoveAllOnTerminationSignals();
    m_leftoverCopies = std::jthread([] {
        Platform::g_TempDirectoryPool->RemoveLeftovers(RemoteDisplay::CSyncClipboardFileTransfer::kFolderPrefix);
    });
#ifdef HV_TEST_CONTROL
    m_testControl.reset(CTestControl::FromEnvironment().release());
#endif
    // 7. A locked session: the end, without a word.
    int locked = 0;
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
    if (std::optional<UILib::CDialogTemplate> main = UILib::CDialogTemplate::Load(IDD_MAIN))
        m_firstWindow = PrepareFirstWindow(main->GetFont());
    // The session bus, while that thread measures: Qt makes its shared
    // connection at the first call and holds back the bus's messages until
    // the event loop runs only when that call comes from this thread; the
    // accessibility bridge then finds the connection made.
    (void)QDBusConnection::sessionBus().isConnected();
    try {
        m_iconImages = std::async(std::launch::async, RenderApplicationIcon);
    } catch (const std::system_error&) {
        // no thread to be had: the icon is rendered where it is needed
    }
    // 10. The process.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    Platform::CUtil::OpenLogFile();
    Base::g_Log.set_Flags(Base::g_Log.get_Flags() | Base::CLog::FlagFlush);
    m_memoryCopierPending = true;
    std::setlocale(LC_ALL, "");
    QApplication::setStyle(new UILib::CVisualManagerWindows10());
    // Qt sends what it has for the display before this runs (its own handler
    // was connected first), so the copier's threads start after the window.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this, [this] {
        if (m_memoryCopierPending) {
            m_memoryCopierPending = false;
            Platform::g_MemoryCopier->Initialize();
        }
        IdleUpdateFrames();
    });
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
            // The core has no windows: it starts on a thread of its own while
            // this one makes the dialog's controls, and the dialog runs only
            // once it has started.
            CUiState* core = ui.Get();
            std::future<int> started;
            try {
                started = std::async(std::launch::async, [core] { return core->Initialize(1); });
            } catch (const std::system_error&) {
                // no thread to be had: the core starts below
            }
            auto dialog = std::make_unique<COrvelleDlg>();
            dialog->Icon = m_iconImages.valid() ? IconFromImages(m_iconImages.get()) : ApplicationIcon();
            // Modal as a dialog without an owner: it blocks no other window,
            // so the tool frames it opens take the pointer and the keys.
            dialog->setWindowModality(Qt::WindowModal);
            dialog->MakeControls();
            if (started.valid() ? started.get() : ui->Initialize(1)) {
                ui->set_MainWindow(dialog->MessageWindow.GetWindowId());
                MainDialog = dialog.get();
                dialog->DoModal();
                MainDialog = nullptr;
                ui->set_MainWindow(0);
            }
            sleepPreventer->CancelAndWait();
            ui->Shutdown();
            ui->Wizard = nullptr;
            ui->set_Clipboard(nullptr);
        }
    }

    // 13. The end.
    HVSyncLib::CCoreUiState::SetInstance(nullptr);
    m_testControl.reset();
    StopActivationServer();
    Base::g_Log.Close();
    m_mutex.Release();
    return 0;
}

}  // namespace HVShare
