#pragma once
// DesktopNotificationManagerCompat: the application's notification identity.
//
// The program has no packaged identity here (HasPackageIdentity is false), so
// every run registers it for the current user:
// - in the user's registry store, under HKCU\SOFTWARE\Classes:
//   "AppUserModelId\<identity>" with "DisplayName", "IconUri" (deleted when
//   there is no icon), "IconBackgroundColor" and "CustomActivator" ("{" +
//   the activator's CLSID text + "}"), and "CLSID\{<clsid>}\LocalServer32"
//   whose default value is the program in double quotes and
//   " -ToastActivated";
// - as the desktop entry "$XDG_DATA_HOME/applications/<identity>.desktop"
//   (~/.local/share by default), which notification servers find through the
//   toast's "desktop-entry" hint: Name, Icon, and Exec="<program>"
//   -ToastActivated. It is written to a temporary file and renamed, so a
//   reader never sees half of it.
//
// The registration's values are the same on every run, so two runs write
// the same bytes.
#include <functional>
#include <map>
#include <string>

#include "Base/String.h"

// What an activation hands to the handler.
struct DesktopNotificationActivatedEventArgsCompat {
    Base::String Argument;
    std::map<std::u16string, std::u16string> UserInput;
};

class DesktopNotificationManagerCompat {
public:
    using Handler = std::function<void(const DesktopNotificationActivatedEventArgsCompat&)>;

    // The registration above (nothing with a package identity). Failing
    // writes do not stop it.
    static void Register(const Base::String& identity, const Base::String& displayName, const Base::String& iconPath);
    // Writes the LocalServer32 value; the activator's CLSID text.
    static Base::String RegisterComServer();
    // The CLSID text of an identity: FNV-1a 64 over its UTF-16LE bytes, in
    // decimal, laid out as 8-4-4-4-12 and padded with "0".
    static Base::String ClsidFromAumid(const Base::String& identity);
    // Stores the handler; InvalidOperationException "Must call Register
    // first." when nothing is registered yet.
    static void OnActivated(Handler handler);
    // Hands an activation to the stored handler (none: nothing happens).
    static void Activate(const DesktopNotificationActivatedEventArgsCompat& args);
    static bool HasPackageIdentity();
    // One REG_SZ value under HKEY_CURRENT_USER (the empty name: the default
    // value); false when it could not be written.
    static bool SetRegistryKeyValue(const Base::String& subKey, const Base::String& valueName,
                                    const Base::String& value);
    // The program's own full path (native).
    static Base::String GetModulePath();
    // The registered identity (empty until Register).
    static Base::String GetIdentity();

    // The desktop entry's path and text for the identity; false when the
    // program path cannot be written into an Exec line (a control character).
    static std::string DesktopEntryPath(const Base::String& identity);
    static bool MakeDesktopEntry(const Base::String& displayName, const Base::String& iconPath,
                                 const std::string& programPath, std::string& text);

    // Forgets the registered identity and the handler (tests).
    static void ResetProcessState();
};
