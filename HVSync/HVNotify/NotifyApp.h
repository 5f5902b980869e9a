#pragma once
// CNotifyApp: the run of HVNotify.
//
//   HVNotify -ToastNotify <body> <title> <image file name>   one toast
//   HVNotify -ToastActivated                                   the application forward
//   HVNotify (anything else)                                   registration only
//
// Every run registers the notification identity first
// (DesktopNotificationManagerCompat). A toast is a freedesktop notification
// (libnotify): summary the title, body the body text, the icon beside the
// program as its application icon, the image beside the program as the
// "image-path" hint (none when it is missing) and the "desktop-entry" hint.
// When the notification server offers actions, a click ("default") brings
// the application forward. It always exits with 0.
//
// A toast run is short: it hands the toast to this user's toast helper and
// returns once the helper has shown it. The helper is one HVNotify process
// per user (started by the run that finds none, before any GLib runs in
// it) that keeps the toasts it showed and answers their clicks; a toast is
// done once it is closed, clicked, or 10 minutes old, and the helper ends
// when it keeps none (or the session bus has gone). Runs reach it on the
// socket "$XDG_RUNTIME_DIR/halvern-share/HVNotify.sock" (this user's only,
// checked with SO_PEERCRED) under the lock "HVNotify.lock" beside it, so a
// run reaches either the running helper or starts the next one. A run
// sends the image name, the title and the body (each a 32-bit
// little-endian length and that many UTF-8 bytes) and gets one byte back:
// 1 shown, 0 not shown. Without a runtime folder of the user's own (mode
// 0700), or when no helper answers, the run shows the toast itself and waits
// until it is closed, clicked, or 10 minutes have passed.
#include <string>

#include "Base/String.h"

class CNotifyApp {
public:
    static constexpr const char16_t* Identity = u"Corvane.HalvernShare";
    static constexpr const char16_t* DisplayName = u"Corvane® Halvern™ Share";
    static constexpr unsigned ToastWaitSeconds = 600;

    virtual ~CNotifyApp() = default;
    // argv as the process got it (UTF-8).
    virtual int Run(char** argv, int argc);
    // The application's window forward ("Halvern™ Share", then "Halvern™
    // Share Zephra", on the X display); without one, "HVShare" beside the
    // program started. A click's activation token (what a Wayland compositor
    // wants before it gives a window the focus) goes to it as
    // XDG_ACTIVATION_TOKEN, which a running copy receives from that start.
    virtual bool ActivateMainApp(const std::string& activationToken);

    // False when the text holds < > \ | & # , ' " or the sequences // or ..
    // (an empty text is safe).
    static bool IsSafeArgument(const Base::String& text);
    // The same, and no "/" (the folder separator here).
    static bool IsSafeImageName(const Base::String& name);
    // The path of `name` beside the program when an entry of that name is
    // there; empty for a missing, empty or unsafe name.
    static Base::String GetPathBesideExe(const Base::String& name);
    // Shows the toast in this process and waits (see the top); false when it
    // could not be shown.
    bool ShowToast(const Base::String& imageName, const Base::String& line0, const Base::String& line1);

    // Hands a toast to this user's helper, starting one when none runs (see
    // the top). NoHelper when no helper could be reached.
    enum class Handover { Shown, NotShown, NoHelper };
    Handover HandToHelper(const std::string& image, const std::string& title, const std::string& body);
};
