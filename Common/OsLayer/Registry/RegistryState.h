#pragma once
// Internal to the registry store: the process-wide state shared by the
// registry functions and the store configuration.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "OsLayer/Registry/RegistryFixed.h"
#include "OsLayer/Registry/RegistryHive.h"

namespace Os::RegistryInternal {

FixedValues& MachineFixedValues();
FixedValues& UserFixedValues();

// The hive behind HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE at the locations in
// force now. Opened databases are kept for later calls.
Win32::DWORD DefaultHive(HiveKind kind, std::shared_ptr<Hive>& result);
void DropDefaultHives();

// Splits "a\b\c" into its names. Null or empty gives no names; one trailing
// backslash is accepted. Empty names elsewhere give ERROR_BAD_PATHNAME, a name
// longer than 255 characters or more than 512 levels ERROR_INVALID_PARAMETER.
Win32::DWORD SplitKeyPath(std::u16string_view path, std::vector<std::u16string>& names);

// The names of the key SOFTWARE\Classes that HKEY_CLASSES_ROOT stands for.
const std::vector<std::u16string>& ClassesRootPath();

}  // namespace Os::RegistryInternal
