#pragma once
// The application's settings, kept in the registry only. Four small stores,
// each made with its defaults and loaded once by the application core:
//
//   CGeneralSettingsStore   the user's own settings (HKCU), also written back
//   CApplicationSettings    machine settings of the installation (HKLM)
//   CRemoteConnectSettings  the user's remote-control options (HKCU)
//   CGroupPolicySettings    the administrator's switches (HKLM policies),
//                           read only
//
// A value is taken only when it exists with the expected registry type
// (REG_DWORD for every number, REG_SZ or REG_EXPAND_SZ for the certificate
// name); a missing value, or one of another type, leaves the field as it was.
// The acceptance rules below compare signed or unsigned 32-bit numbers as
// noted, so a stored 0xFFFFFFFF is -1 where the test is signed.
//
// The stores are read and changed on the user-interface thread only; they
// take no lock and log nothing. A registry that cannot be read (a damaged
// store included) is no error: the defaults stand.
#include <cstdint>

#include "Base/Object.h"
#include "Base/String.h"

namespace HVSyncLib {

// "HKCU\Software\Halvern Share\General Settings".
class CGeneralSettingsStore : public virtual Base::Object {
public:
    static constexpr const char16_t* KeyName = u"HKCU\\Software\\Halvern Share\\General Settings";

    // Defaults 1, 1, 1, 1, 0, 0, 1, 1 in field order.
    CGeneralSettingsStore();

    // FALSE when the key cannot be opened (the fields keep their values),
    // else TRUE, also when values are missing.
    int Load();
    // Creates or opens the key and writes the eight fields as REG_DWORD in
    // field order; the first write that fails ends it with FALSE (the values
    // written before it stay). TRUE when all eight were written.
    int Save();

    int32_t WarnDragDrop;         // any value
    int32_t WarnShowHiddenFiles;  // any value
    int32_t WarnShowSystemFiles;  // any value
    int32_t ShowIntroPage;        // any value; 0: do not show
    int32_t ClipboardIntegration; // any value; non-zero: on
    int32_t Theme;                // signed: 3 or more becomes 0
    int32_t UiSounds;             // signed: 3 or more becomes 1
    int32_t SpatialAudio;         // signed: 3 or more becomes 1
};

// "HKLM\Software\Halvern Share".
class CApplicationSettings : public virtual Base::Object {
public:
    static constexpr const char16_t* KeyName = u"HKLM\\Software\\Halvern Share";

    // NetworkMode 0, NetworkConnections 1, EulaAccepted 0, Edition 0, no
    // certificate name (the empty text).
    CApplicationSettings();

    // Always TRUE; a missing key leaves the defaults. After NetworkMode is
    // read as 1 the connection count becomes 4 before NetworkConnections is
    // read, so a stored count outside 0..16 leaves 4.
    int Load();

    uint32_t NetworkMode;         // unsigned: only 0 and 1 are taken
    uint32_t NetworkConnections;  // unsigned: only 0..16 are taken
    int32_t EulaAccepted;         // any non-zero value becomes 1
    int32_t Edition;              // not stored: 1 the reduced edition
    Base::String HalvernCertificateName;  // taken as stored, not expanded
};

// "HKCU\SOFTWARE\Rurivi Ruzudod".
class CRemoteConnectSettings : public virtual Base::Object {
public:
    static constexpr const char16_t* KeyName = u"HKCU\\SOFTWARE\\Rurivi Ruzudod";

    // ColorDepth 24, ScalingMode 1, SaveFilePaths 1.
    CRemoteConnectSettings();

    // TRUE only when all three values were present as REG_DWORD.
    int Load();

    int32_t ColorDepth;     // any value
    int32_t ScalingMode;    // signed: above 2 becomes 1
    int32_t SaveFilePaths;  // any non-zero value becomes 1
};

// "HKLM\Software\Policies\Halvern Share": each switch 1 when its value is a
// non-zero REG_DWORD, else 0.
class CGroupPolicySettings : public virtual Base::Object {
public:
    static constexpr const char16_t* KeyName = u"HKLM\\Software\\Policies\\Halvern Share";

    CGroupPolicySettings();

    // Sets every switch to 0, then reads the key (KEY_READ, then once more
    // with KEY_READ | KEY_WOW64_64KEY). Always TRUE.
    int Load();

    int32_t DisableApp;
    int32_t DisableCableDetection;
    int32_t DisableRemoteConnect;
    int32_t DisableDragAndDrop;
    int32_t DisableSync;
    int32_t DisableMigration;
};

}  // namespace HVSyncLib
