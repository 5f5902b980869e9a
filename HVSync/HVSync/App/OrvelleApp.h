#pragma once
// COrvelleApp: the desktop application HVShare. InitInstance is the whole
// run: the one-shot switches ("/update", "/oninstall", "/onuninstall"), one
// copy per user (the named mutex "Corvane.HalvernShare"; a second start hands
// over to the first through its activation socket and ends silently), the
// platform and rights checks, the program log, the core through CUiState, the
// agreement, and the main wizard run modally; then everything is torn down in
// order. It always returns FALSE (the process ends without a loop of its own).
//
// Activation: only the holder of the mutex listens, on the Unix socket
// "Corvane.HalvernShare.sock" beside the lock file (mode 0600, the peer's uid
// checked). A client sends "activate", or "activate TOKEN" with the
// XDG_ACTIVATION_TOKEN its own start was given (on Wayland the compositor
// lets a window take the focus only with such a token of a launch or a
// click); the owner brings its main window forward (restored when
// minimised), with the token on Wayland, and answers its title.
//
// On Wayland the application's windows carry the identity
// "Corvane.HalvernShare" (the desktop entry the notifier writes, with the
// name and icon the compositor shows: Wayland takes no window icon).
#include <QFont>
#include <QImage>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Base/List.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OsLayer/Sync/NamedMutex.h"
#include "HVSync/Shell/ShellApp.h"

class QSocketNotifier;

namespace HVShare {

using Win32::BOOL;
using Win32::UINT;

class CTestControl;

inline constexpr const char* kInstanceMutexName = "Corvane.HalvernShare";
inline constexpr const char* kActivationSocketName = "Corvane.HalvernShare.sock";
// The application's identity on Wayland: the notifier's desktop entry
// (HVNotify's CNotifyApp::Identity).
inline constexpr const char* kDesktopEntryName = "Corvane.HalvernShare";
// The longest activation token passed on, and the longest request line.
inline constexpr size_t kMaxActivationToken = 255;
inline constexpr size_t kMaxActivationLine = 320;

class COrvelleApp : public CShellApp {
public:
    COrvelleApp(int& argc, char** argv);
    ~COrvelleApp() override;

    static COrvelleApp* get_Instance();
    // Loads the font configuration on a thread of its own, so that it is
    // ready when the first text is measured; started before the application
    // object (which connects to the display meanwhile), joined after the run.
    static std::thread LoadFontConfiguration();
    // Opens the user's settings key (making the user's store on a first
    // run, with its syncs) and removes its old "UI Settings", once per
    // process: InitInstance's first step, started early on a thread of its
    // own by the same rule as the fonts. InitInstance waits for it (or does
    // it itself when no thread was started).
    static std::thread PrepareUserSettings();
    // Measures a text in `font` (the main dialog's) on a thread of its own,
    // while the core starts: the first window's first text then finds the
    // font matched and its files read.
    static std::jthread PrepareFirstWindow(const QFont& font);
    static void EnsureUserSettingsPrepared();

    // The run; always FALSE. ExitCode is the process's exit code afterwards.
    BOOL InitInstance() override;
    int ExitCode = 0;

private:
    void StartActivationServer();
    void StopActivationServer();
    void OnActivationRequest();

    // Ends the test control; a build without it never makes one.
    struct TestControlDeleter {
        void operator()(CTestControl* control) const;
    };

    Os::NamedMutex m_mutex;
    // The activation socket (a plain Unix socket: no network module to load
    // before the first window).
    int m_activationFd = -1;
    // The memory copier's threads start the first time the event loop waits
    // (the first window is out by then), not before it.
    bool m_memoryCopierPending = false;
    std::string m_activationPath;
    QSocketNotifier* m_activation = nullptr;
    std::unique_ptr<CTestControl, TestControlDeleter> m_testControl;
    // The window icon's pictures, rendered on a thread of their own while the
    // core starts (a start that ends before its window waits for them here).
    std::future<std::vector<QImage>> m_iconImages;
    std::jthread m_firstWindow;
    // Removes the clipboard copies an earlier run left (joined with the
    // application object).
    std::jthread m_leftoverCopies;
};

// Takes the single-instance mutex: 20 tries 500 ms apart when `wait`, else one.
// False when another copy holds it, or (with the reason in the last error)
// when the lock cannot be made at all.
bool AcquireSingleInstanceMutex(Os::NamedMutex& mutex, bool wait);
// Asks the running copy to bring its main window forward: TRUE when it
// answered with one of the two main window titles within 2 s.
BOOL ActivateRunningInstance();
// The path of the activation socket.
std::string ActivationSocketPath();
// The request line, "\n" included: with the token when it is one (printable
// ASCII without spaces, at most kMaxActivationToken characters).
std::string ActivationRequest(const char* token);
// A request line (without its "\n"): the token ("" when none or not one),
// nullopt when the line is no activation request.
std::optional<std::string> ParseActivationRequest(std::string_view line);

}  // namespace HVShare
