#include "HVNotify/NotifyApp.h"

#include <libnotify/notify.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

void OnDefaultAction(NotifyNotification*, char*, gpointer data) {
    auto* wait = static_cast<ToastWait*>(data);
    wait->app->ActivateMainApp();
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

bool CNotifyApp::ShowToast(const String& imageName, const String& line0, const String& line1) {
    String imagePath = GetPathBesideExe(imageName);
    String iconPath = GetPathBesideExe(u"hvnotify.ico");
    if (!notify_is_initted() && !notify_init(String(DisplayName).ToUtf8String().c_str())) return false;
    std::string summary = line0.ToUtf8String(), body = line1.ToUtf8String(), icon = iconPath.ToUtf8String();
    NotifyNotification* toast =
        notify_notification_new(summary.c_str(), body.c_str(), icon.empty() ? nullptr : icon.c_str());
    if (imagePath.get_Length() > 0)
        notify_notification_set_hint(toast, "image-path", g_variant_new_string(imagePath.ToUtf8String().c_str()));
    notify_notification_set_hint(toast, "desktop-entry", g_variant_new_string(String(Identity).ToUtf8String().c_str()));

    ToastWait wait;
    wait.loop = g_main_loop_new(nullptr, FALSE);
    wait.app = this;
    if (ServerOffers("actions"))
        notify_notification_add_action(toast, "default", "Open", &OnDefaultAction, &wait, nullptr);
    g_signal_connect(toast, "closed", G_CALLBACK(&OnClosed), &wait);
    GError* error = nullptr;
    bool shown = notify_notification_show(toast, &error) != FALSE;
    if (error) g_error_free(error);
    if (shown) {
        g_timeout_add_seconds(ToastWaitSeconds, &OnTimeout, &wait);
        g_main_loop_run(wait.loop);
        g_source_remove_by_user_data(&wait);  // the time-out, when it has not fired
    }
    g_object_unref(toast);
    g_main_loop_unref(wait.loop);
    return shown;
}

bool CNotifyApp::ActivateMainApp() {
    for (const char* title : kWindowTitles)
        if (FindAndActivateWindow(title)) return true;
    String path = GetPathBesideExe(u"HVShare");
    if (path.get_Length() == 0) return true;
    // Started as this user ("runas" has no counterpart), in a session of its
    // own, not waited for.
    std::string program = path.ToUtf8String();
    char* argv[] = {program.data(), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    int r = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    return r == 0;
}

int CNotifyApp::Run(char** argv, int argc) {
    String iconPath = GetPathBesideExe(u"hvnotify.ico");
    DesktopNotificationManagerCompat::Register(Identity, DisplayName, iconPath);
    DesktopNotificationManagerCompat::OnActivated([](const DesktopNotificationActivatedEventArgsCompat&) {});
    if (argc >= 2 && std::strcmp(argv[1], "-ToastActivated") == 0) {
        ActivateMainApp();
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "-ToastNotify") == 0) {
        String body = String::FromUtf8(argv[2]), title = String::FromUtf8(argv[3]), image = String::FromUtf8(argv[4]);
        if (IsSafeArgument(body) && IsSafeArgument(title) && IsSafeImageName(image)) ShowToast(image, title, body);
    }
    return 0;
}
