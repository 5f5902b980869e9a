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
// the application forward. The program then waits until the toast is
// closed, clicked, or 10 minutes have passed. It always exits with 0.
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
    // Share Zephra"); without one, "HVShare" beside the program started.
    virtual bool ActivateMainApp();

    // False when the text holds < > \ | & # , ' " or the sequences // or ..
    // (an empty text is safe).
    static bool IsSafeArgument(const Base::String& text);
    // The same, and no "/" (the folder separator here).
    static bool IsSafeImageName(const Base::String& name);
    // The path of `name` beside the program when an entry of that name is
    // there; empty for a missing, empty or unsafe name.
    static Base::String GetPathBesideExe(const Base::String& name);
    // Shows the toast and waits (see the top); false when it could not be shown.
    bool ShowToast(const Base::String& imageName, const Base::String& line0, const Base::String& line1);
};
