#include "Platform/MappedRegistryKey.h"

#include "Platform/Registry.h"

namespace Platform {

CMappedRegistryKey::CMappedRegistryKey(HKEY handle, const char16_t* keyName) : CRegistryKey(handle, keyName) {}

CMappedRegistryKey::~CMappedRegistryKey() {
    // The hive can be unloaded only once no handle into it is open here.
    if (m_Handle) Os::RegCloseKey(m_Handle);
    m_Handle = nullptr;
    CRegistry::UnloadKey(m_Name);
}

}  // namespace Platform
