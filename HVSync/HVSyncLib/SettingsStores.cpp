#include "HVSyncLib/SettingsStores.h"

#include "Base/SmartPtr.h"
#include "OsLayer/Win32Values.h"
#include "Platform/Registry.h"
#include "Platform/RegistryKey.h"
#include "Platform/RegistryValue.h"

using Base::SmartPtr;
using Base::String;

namespace HVSyncLib {

namespace {

// The DWORD of an existing REG_DWORD value.
bool ReadDword(Platform::CRegistryKey* key, const char16_t* name, uint32_t& value) {
    SmartPtr<Platform::CRegistryValue> v = key->GetValue(name);
    if (!v || v->get_Type() != Win32::REG_DWORD) return false;
    value = v->get_DwordData();
    return true;
}

bool ReadInt(Platform::CRegistryKey* key, const char16_t* name, int32_t& value) {
    uint32_t raw = 0;
    if (!ReadDword(key, name, raw)) return false;
    value = static_cast<int32_t>(raw);
    return true;
}

}  // namespace

// ---- CGeneralSettingsStore ---------------------------------------------------------------------

CGeneralSettingsStore::CGeneralSettingsStore()
    : WarnDragDrop(1),
      WarnShowHiddenFiles(1),
      WarnShowSystemFiles(1),
      ShowIntroPage(1),
      ClipboardIntegration(0),
      Theme(0),
      UiSounds(1),
      SpatialAudio(1) {}

int CGeneralSettingsStore::Load() {
    SmartPtr<Platform::CRegistryKey> key = Platform::CRegistry::OpenKey(KeyName, Win32::KEY_READ);
    if (!key) return 0;
    ReadInt(key.Get(), u"WarnDragDrop", WarnDragDrop);
    ReadInt(key.Get(), u"WarnShowHiddenFiles", WarnShowHiddenFiles);
    ReadInt(key.Get(), u"WarnShowSystemFiles", WarnShowSystemFiles);
    ReadInt(key.Get(), u"ShowIntroPage", ShowIntroPage);
    ReadInt(key.Get(), u"ClipboardIntegration", ClipboardIntegration);
    int32_t v = 0;
    if (ReadInt(key.Get(), u"Theme", v)) Theme = v < 3 ? v : 0;
    if (ReadInt(key.Get(), u"UiSounds", v)) UiSounds = v < 3 ? v : 1;
    if (ReadInt(key.Get(), u"SpatialAudio", v)) SpatialAudio = v < 3 ? v : 1;
    return 1;
}

int CGeneralSettingsStore::Save() {
    SmartPtr<Platform::CRegistryKey> key = Platform::CRegistry::CreateKey(KeyName, Win32::KEY_ALL_ACCESS);
    if (!key) return 0;
    const struct {
        const char16_t* name;
        int32_t value;
    } values[] = {
        {u"WarnDragDrop", WarnDragDrop},   {u"WarnShowHiddenFiles", WarnShowHiddenFiles},
        {u"WarnShowSystemFiles", WarnShowSystemFiles}, {u"ShowIntroPage", ShowIntroPage},
        {u"ClipboardIntegration", ClipboardIntegration}, {u"Theme", Theme},
        {u"UiSounds", UiSounds},           {u"SpatialAudio", SpatialAudio},
    };
    for (const auto& v : values) {
        if (!key->SetValue(v.name, static_cast<uint32_t>(v.value))) return 0;
    }
    return 1;
}

// ---- CApplicationSettings ----------------------------------------------------------------------

CApplicationSettings::CApplicationSettings()
    : NetworkMode(0), NetworkConnections(1), EulaAccepted(0), Edition(0), HalvernCertificateName(u"") {}

int CApplicationSettings::Load() {
    SmartPtr<Platform::CRegistryKey> key = Platform::CRegistry::OpenKey(KeyName, Win32::KEY_READ);
    if (!key) return 1;
    uint32_t v = 0;
    if (ReadDword(key.Get(), u"NetworkMode", v) && v < 2) NetworkMode = v;
    if (NetworkMode == 1) NetworkConnections = 4;
    if (ReadDword(key.Get(), u"NetworkConnections", v) && v <= 16) NetworkConnections = v;
    if (ReadDword(key.Get(), u"EulaAccepted", v)) EulaAccepted = v != 0 ? 1 : 0;
    SmartPtr<Platform::CRegistryValue> name = key->GetValue(u"HalvernCertificateName");
    if (name && (name->get_Type() == Win32::REG_SZ || name->get_Type() == Win32::REG_EXPAND_SZ)) {
        String text = name->get_StringData();
        HalvernCertificateName = text.IsNull() ? String(u"") : text;
    }
    return 1;
}

// ---- CRemoteConnectSettings --------------------------------------------------------------------

CRemoteConnectSettings::CRemoteConnectSettings() : ColorDepth(24), ScalingMode(1), SaveFilePaths(1) {}

int CRemoteConnectSettings::Load() {
    SmartPtr<Platform::CRegistryKey> key = Platform::CRegistry::OpenKey(KeyName, Win32::KEY_READ);
    if (!key) return 0;
    int all = 1;
    int32_t v = 0;
    if (ReadInt(key.Get(), u"ColorDepth", v)) ColorDepth = v;
    else all = 0;
    if (ReadInt(key.Get(), u"ScalingMode", v)) ScalingMode = v <= 2 ? v : 1;
    else all = 0;
    if (ReadInt(key.Get(), u"SaveFilePaths", v)) SaveFilePaths = v != 0 ? 1 : 0;
    else all = 0;
    return all;
}

// ---- CGroupPolicySettings ----------------------------------------------------------------------

CGroupPolicySettings::CGroupPolicySettings()
    : DisableApp(0),
      DisableCableDetection(0),
      DisableRemoteConnect(0),
      DisableDragAndDrop(0),
      DisableSync(0),
      DisableMigration(0) {}

int CGroupPolicySettings::Load() {
    int32_t* switches[] = {&DisableApp,         &DisableCableDetection, &DisableRemoteConnect,
                           &DisableDragAndDrop, &DisableSync,           &DisableMigration};
    const char16_t* names[] = {u"DisableApp",         u"DisableCableDetection", u"DisableRemoteConnect",
                               u"DisableDragAndDrop", u"DisableSync",           u"DisableMigration"};
    for (int32_t* s : switches) *s = 0;
    SmartPtr<Platform::CRegistryKey> key = Platform::CRegistry::OpenKey(KeyName);
    if (!key) return 1;
    for (size_t i = 0; i < std::size(names); ++i) {
        uint32_t v = 0;
        if (ReadDword(key.Get(), names[i], v)) *switches[i] = v != 0 ? 1 : 0;
    }
    return 1;
}

}  // namespace HVSyncLib
