#pragma once
// Platform::CMappedRegistryKey: a key over a hive file loaded into the
// registry with CRegistry::LoadKey. Its name is the full name the hive was
// loaded under (for example "HKU\S-1-22-1-1001"); when the last reference
// goes, the key closes its handle and unloads the hive under that name, so
// the hive stays loaded exactly as long as the key object lives.
#include "Platform/RegistryKey.h"

namespace Platform {

class CMappedRegistryKey : public CRegistryKey {
public:
    // As CRegistryKey: takes over `handle`; throws for a null handle or name.
    CMappedRegistryKey(HKEY handle, const char16_t* keyName);
    // Closes the handle, clears it, then CRegistry::UnloadKey (name).
    ~CMappedRegistryKey() override;
};

}  // namespace Platform
