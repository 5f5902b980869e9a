#include "HVNotify/NotifyApp.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <libnotify/notify.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <vector>

#include "Base/Exception.h"
#include "HVNotify/DesktopNotificationManagerCompat.h"
#include "HVNotify/WindowActivation.h"

using Base::String;

extern char** environ;

namespace {

constexpr const char* kWindowTitles[] = {"Halvern™ Share", "Halvern™ Share Zephra"};

struct ToastWait {
    GMainLoop* loop = nullptr;
    CNotifyApp* app = nullptr;
};

void OnClosed(NotifyNotification*, gpointer data) { g_main_loop_quit(static_cast<ToastWait*>(data)->loop); }

// The click's activation token, when the server gave one ("" else).
std::string ActivationTokenOf(NotifyNotification* toast) {
    const char* token = toast ? notify_notification_get_activation_token(toast) : nullptr;
    return token ? std::string(token) : std::string();
}

void OnDefaultAction(NotifyNotification* toast, char*, gpointer data) {
    auto* wait = static_cast<ToastWait*>(data);
    wait->app->ActivateMainApp(ActivationTokenOf(toast));
    g_main_loop_quit(wait->loop);
}

gboolean OnTimeout(gpointer data) {
    g_main_loop_quit(static_cast<ToastWait*>(data)->loop);
    return G_SOURCE_REMOVE;
}

bool ServerOffers(const char* capability) {
    GList* caps = notify_get_server_caps();
    bool found = false;
    for (GList* c = caps; c; c = c->next)
        if (c->data && std::strcmp(static_cast<const char*>(c->data), capability) == 0) found = true;
    g_list_free_full(caps, g_free);
    return found;
}

}  // namespace

bool CNotifyApp::IsSafeArgument(const String& text) {
    for (char16_t c : text.View()) {
        if (c == u'<' || c == u'>' || c == u'\\' || c == u'|' || c == u'&' || c == u'#' || c == u'\'' || c == u'"')
            return false;
    }
    return text.IndexOf(u"//") < 0 && text.IndexOf(u"..") < 0;
}

bool CNotifyApp::IsSafeImageName(const String& name) { return IsSafeArgument(name) && name.IndexOf(u'/') < 0; }

String CNotifyApp::GetPathBesideExe(const String& name) {
    if (name.get_Length() == 0 || !IsSafeImageName(name)) return String(u"");
    std::string program = DesktopNotificationManagerCompat::GetModulePath().ToUtf8String();
    size_t slash = program.rfind('/');
    if (program.empty() || slash == std::string::npos) return String(u"");
    std::string path = program.substr(0, slash + 1) + name.ToUtf8String();
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) return String::FromUtf8(path.c_str());
    if (errno == ENOENT || errno == ENOTDIR) return String(u"");
    std::exit(0);  // any other failure ends the program
}

namespace {

// The notification of a toast (see the top), not shown yet; null when
// libnotify cannot be initialised. `onDefault` gets the click when the
// server offers actions.
NotifyNotification* MakeToast(const String& imageName, const String& line0, const String& line1,
                              NotifyActionCallback onDefault, gpointer data) {
    String imagePath = CNotifyApp::GetPathBesideExe(imageName);
    String iconPath = CNotifyApp::GetPathBesideExe(u"hvnotify.ico");
    if (!notify_is_initted() && !notify_init(String(CNotifyApp::DisplayName).ToUtf8String().c_str())) return nullptr;
    std::string summary = line0.ToUtf8String(), body = line1.ToUtf8String(), icon = iconPath.ToUtf8String();
    NotifyNotification* toast =
        notify_notification_new(summary.c_str(), body.c_str(), icon.empty() ? nullptr : icon.c_str());
    if (imagePath.get_Length() > 0)
        notify_notification_set_hint(toast, "image-path", g_variant_new_string(imagePath.ToUtf8String().c_str()));
    notify_notification_set_hint(toast, "desktop-entry",
                                 g_variant_new_string(String(CNotifyApp::Identity).ToUtf8String().c_str()));
    if (ServerOffers("actions")) notify_notification_add_action(toast, "default", "Open", onDefault, data, nullptr);
    return toast;
}

bool ShowNow(NotifyNotification* toast) {
    GError* error = nullptr;
    bool shown = notify_notification_show(toast, &error) != FALSE;
    if (error) g_error_free(error);
    return shown;
}

}  // namespace

bool CNotifyApp::ShowToast(const String& imageName, const String& line0, const String& line1) {
    ToastWait wait;
    NotifyNotification* toast = MakeToast(imageName, line0, line1, &OnDefaultAction, &wait);
    if (!toast) return false;
    wait.loop = g_main_loop_new(nullptr, FALSE);
    wait.app = this;
    g_signal_connect(toast, "closed", G_CALLBACK(&OnClosed), &wait);
    bool shown = ShowNow(toast);
    if (shown) {
        g_timeout_add_seconds(ToastWaitSeconds, &OnTimeout, &wait);
        g_main_loop_run(wait.loop);
        g_source_remove_by_user_data(&wait);  // the time-out, when it has not fired
    }
    g_object_unref(toast);
    g_main_loop_unref(wait.loop);
    return shown;
}

// ---- The toast helper ------------------------------------------------------------------------

namespace {

constexpr uint32_t kMaxFieldBytes = 65536;
constexpr int kHandoverTimeoutSeconds = 120;

bool WriteAll(int fd, const void* data, size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::send(fd, at, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, void* data, size_t size) {
    char* at = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::recv(fd, at, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteField(int fd, const std::string& text) {
    uint8_t length[4];
    uint32_t n = static_cast<uint32_t>(text.size());
    for (int i = 0; i < 4; ++i) length[i] = static_cast<uint8_t>(n >> (8 * i));
    return WriteAll(fd, length, 4) && WriteAll(fd, text.data(), text.size());
}

bool ReadField(int fd, std::string& text) {
    uint8_t length[4];
    if (!ReadAll(fd, length, 4)) return false;
    uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = (n << 8) | length[i];
    if (n > kMaxFieldBytes) return false;
    text.assign(n, '\0');
    return n == 0 || ReadAll(fd, text.data(), n);
}

void SetTimeouts(int fd, int seconds) {
    struct timeval tv {seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool SocketAddress(const std::string& path, sockaddr_un& address) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int ConnectTo(const std::string& path) {
    sockaddr_un address;
    if (!SocketAddress(path, address)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void Flock(int fd, int operation) {
    while (::flock(fd, operation) != 0 && errno == EINTR) {
    }
}

// One toast the helper keeps.
struct HelperToast;

struct HelperState {
    CNotifyApp* app = nullptr;
    GMainLoop* loop = nullptr;
    int listenFd = -1;
    std::string socketPath;
    std::string lockPath;
    ino_t socketInode = 0;
    dev_t socketDevice = 0;
    std::list<HelperToast*> toasts;
    bool closing = false;     // the session bus is gone: no toast can be shown
    guint exitSource = 0;
};

struct HelperToast {
    HelperState* state = nullptr;
    NotifyNotification* notification = nullptr;
    guint timer = 0;
    bool done = false;
};

gboolean TryExit(gpointer data);

void ScheduleExit(HelperState* state) {
    if (state->exitSource == 0 && (state->toasts.empty() || state->closing))
        state->exitSource = g_idle_add(&TryExit, state);
}

// A toast is done: closed, clicked or old. Dropped from an idle call, out of
// libnotify's own signal emission.
gboolean DropToast(gpointer data) {
    auto* toast = static_cast<HelperToast*>(data);
    HelperState* state = toast->state;
    state->toasts.remove(toast);
    if (toast->timer) g_source_remove(toast->timer);
    g_signal_handlers_disconnect_by_data(toast->notification, toast);
    g_object_unref(toast->notification);
    delete toast;
    ScheduleExit(state);
    return G_SOURCE_REMOVE;
}

void FinishToast(HelperToast* toast) {
    if (toast->done) return;
    toast->done = true;
    g_idle_add(&DropToast, toast);
}

void OnHelperClosed(NotifyNotification*, gpointer data) { FinishToast(static_cast<HelperToast*>(data)); }

void OnHelperDefault(NotifyNotification* notification, char*, gpointer data) {
    auto* toast = static_cast<HelperToast*>(data);
    toast->state->app->ActivateMainApp(ActivationTokenOf(notification));
    FinishToast(toast);
}

gboolean OnHelperTimeout(gpointer data) {
    auto* toast = static_cast<HelperToast*>(data);
    toast->timer = 0;
    FinishToast(toast);
    return G_SOURCE_REMOVE;
}

// Shows one toast for the helper; false when it could not be shown.
bool HelperShow(HelperState* state, const std::string& image, const std::string& title, const std::string& body) {
    String imageName = String::FromUtf8(image.c_str()), line0 = String::FromUtf8(title.c_str()),
           line1 = String::FromUtf8(body.c_str());
    if (state->closing || !CNotifyApp::IsSafeArgument(line0) || !CNotifyApp::IsSafeArgument(line1) ||
        !CNotifyApp::IsSafeImageName(imageName))
        return false;
    auto* toast = new HelperToast();
    toast->state = state;
    toast->notification = MakeToast(imageName, line0, line1, &OnHelperDefault, toast);
    if (!toast->notification) {
        delete toast;
        return false;
    }
    g_signal_connect(toast->notification, "closed", G_CALLBACK(&OnHelperClosed), toast);
    if (!ShowNow(toast->notification)) {
        g_signal_handlers_disconnect_by_data(toast->notification, toast);
        g_object_unref(toast->notification);
        delete toast;
        return false;
    }
    toast->timer = g_timeout_add_seconds(CNotifyApp::ToastWaitSeconds, &OnHelperTimeout, toast);
    state->toasts.push_back(toast);
    return true;
}

gboolean OnConnection(gint fd, GIOCondition, gpointer data) {
    auto* state = static_cast<HelperState*>(data);
    int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return G_SOURCE_CONTINUE;
    struct ucred peer {};
    socklen_t size = sizeof peer;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
        ::close(client);  // another user's run: not ours to show
        return G_SOURCE_CONTINUE;
    }
    SetTimeouts(client, 10);
    std::string image, title, body;
    if (ReadField(client, image) && ReadField(client, title) && ReadField(client, body)) {
        uint8_t answer = HelperShow(state, image, title, body) ? 1 : 0;
        WriteAll(client, &answer, 1);
    }
    ::close(client);
    ScheduleExit(state);
    return G_SOURCE_CONTINUE;
}

// Ends the helper once it keeps no toast (or can show none), unless a run is
// handing one over right now (it holds the lock: tried again shortly). The
// socket goes under the lock, so a run either reaches this helper or starts
// the next one.
gboolean TryExit(gpointer data) {
    auto* state = static_cast<HelperState*>(data);
    state->exitSource = 0;
    if (!state->toasts.empty() && !state->closing) return G_SOURCE_REMOVE;
    int lock = ::open(state->lockPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        state->exitSource = g_timeout_add(50, &TryExit, state);
        return G_SOURCE_REMOVE;
    }
    struct pollfd pending {state->listenFd, POLLIN, 0};
    if (::poll(&pending, 1, 0) > 0) {  // a run that gave up its lock before the answer
        if (lock >= 0) ::close(lock);
        return G_SOURCE_REMOVE;
    }
    struct stat st {};
    if (::lstat(state->socketPath.c_str(), &st) == 0 && st.st_ino == state->socketInode &&
        st.st_dev == state->socketDevice)
        ::unlink(state->socketPath.c_str());
    ::close(state->listenFd);
    state->listenFd = -1;
    if (lock >= 0) ::close(lock);
    g_main_loop_quit(state->loop);
    return G_SOURCE_REMOVE;
}

void OnBusClosed(GDBusConnection*, gboolean, GError*, gpointer data) {
    auto* state = static_cast<HelperState*>(data);
    state->closing = true;
    ScheduleExit(state);
}

// The helper process: serves the listening socket until it keeps no toast.
int RunHelper(CNotifyApp* app, int listenFd, const std::string& socketPath, const std::string& lockPath) {
    HelperState state;
    state.app = app;
    state.listenFd = listenFd;
    state.socketPath = socketPath;
    state.lockPath = lockPath;
    struct stat st {};
    if (::lstat(socketPath.c_str(), &st) == 0) {
        state.socketInode = st.st_ino;
        state.socketDevice = st.st_dev;
    }
    state.loop = g_main_loop_new(nullptr, FALSE);
    notify_init(String(CNotifyApp::DisplayName).ToUtf8String().c_str());
    // libnotify's connection is the shared session bus: its end ends the helper.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus) {
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_signal_connect(bus, "closed", G_CALLBACK(&OnBusClosed), &state);
        if (g_dbus_connection_is_closed(bus)) state.closing = true;
    } else {
        state.closing = true;
    }
    guint watch = g_unix_fd_add(listenFd, G_IO_IN, &OnConnection, &state);
    g_main_loop_run(state.loop);
    g_source_remove(watch);
    if (bus) {
        g_signal_handlers_disconnect_by_data(bus, &state);
        g_object_unref(bus);
    }
    g_main_loop_unref(state.loop);
    return 0;
}

// This user's folder for the helper: "halvern-share" in the runtime folder
// (which must be the user's own, closed to others); empty when there is none.
std::string HelperFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return std::string();
    struct stat st {};
    if (::stat(runtime, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
        return std::string();
    std::string folder = std::string(runtime) + "/halvern-share";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return std::string();
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return std::string();
    return folder;
}

// Makes the listening socket and forks the helper that serves it; the
// connection to it, or -1.
int StartHelper(CNotifyApp* app, const std::string& socketPath, const std::string& lockPath, int heldLock) {
    sockaddr_un address;
    if (!SocketAddress(socketPath, address)) return -1;
    ::unlink(socketPath.c_str());  // a helper that died left it (we hold the lock)
    int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0) return -1;
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd, 16) != 0) {
        ::close(listenFd);
        return -1;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        // The helper: no GLib has run in this process yet.
        ::close(heldLock);  // the lock stays the run's
        ::setsid();
        int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            ::dup2(devNull, 0);
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
            if (devNull > 2) ::close(devNull);
        }
        ::_exit(RunHelper(app, listenFd, socketPath, lockPath));
    }
    ::close(listenFd);
    if (pid < 0) {
        ::unlink(socketPath.c_str());
        return -1;
    }
    return ConnectTo(socketPath);
}

}  // namespace

CNotifyApp::Handover CNotifyApp::HandToHelper(const std::string& image, const std::string& title,
                                              const std::string& body) {
    std::string folder = HelperFolder();
    if (folder.empty()) return Handover::NoHelper;
    std::string socketPath = folder + "/HVNotify.sock", lockPath = folder + "/HVNotify.lock";
    int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) return Handover::NoHelper;
    Flock(lock, LOCK_EX);
    Handover result = Handover::NoHelper;
    for (int attempt = 0; attempt < 2 && result == Handover::NoHelper; ++attempt) {
        int connection = ConnectTo(socketPath);
        if (connection < 0) connection = StartHelper(this, socketPath, lockPath, lock);
        if (connection < 0) break;
        SetTimeouts(connection, kHandoverTimeoutSeconds);
        uint8_t answer = 0;
        if (WriteField(connection, image) && WriteField(connection, title) && WriteField(connection, body) &&
            ReadAll(connection, &answer, 1))
            result = answer == 1 ? Handover::Shown : Handover::NotShown;
        ::close(connection);
        // No answer: that helper was ending or has died; the next attempt starts one.
        if (result == Handover::NoHelper) ::unlink(socketPath.c_str());
    }
    Flock(lock, LOCK_UN);
    ::close(lock);
    return result;
}

bool CNotifyApp::ActivateMainApp(const std::string& activationToken) {
    for (const char* title : kWindowTitles)
        if (FindAndActivateWindow(title)) return true;
    String path = GetPathBesideExe(u"HVShare");
    if (path.get_Length() == 0) return true;
    // Started as this user ("runas" has no counterpart), in a session of its
    // own, not waited for. A native Wayland window is not on the X display:
    // the start hands the click's token on to a running copy.
    std::string program = path.ToUtf8String();
    char* argv[] = {program.data(), nullptr};
    std::string tokenEntry = "XDG_ACTIVATION_TOKEN=" + activationToken;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (activationToken.empty() || std::strncmp(*e, "XDG_ACTIVATION_TOKEN=", 21) != 0) env.push_back(*e);
    if (!activationToken.empty()) env.push_back(tokenEntry.data());
    env.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    int r = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv, env.data());
    posix_spawnattr_destroy(&attr);
    return r == 0;
}

int CNotifyApp::Run(char** argv, int argc) {
    String iconPath = GetPathBesideExe(u"hvnotify.ico");
    DesktopNotificationManagerCompat::Register(Identity, DisplayName, iconPath);
    DesktopNotificationManagerCompat::OnActivated([](const DesktopNotificationActivatedEventArgsCompat&) {});
    if (argc >= 2 && std::strcmp(argv[1], "-ToastActivated") == 0) {
        // A launcher's token is in the environment already.
        ActivateMainApp(std::string());
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "-ToastNotify") == 0) {
        String body = String::FromUtf8(argv[2]), title = String::FromUtf8(argv[3]), image = String::FromUtf8(argv[4]);
        if (IsSafeArgument(body) && IsSafeArgument(title) && IsSafeImageName(image) &&
            HandToHelper(argv[4], argv[3], argv[2]) == Handover::NoHelper)
            ShowToast(image, title, body);
    }
    return 0;
}
