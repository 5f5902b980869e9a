#include "OsLayer/Registry/RegistryStore.h"

#include <grp.h>
#include <pwd.h>
#include <systemd/sd-id128.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "OsLayer/Registry/RegistryState.h"
#include "OsLayer/Text/Utf.h"

namespace Os {

using Win32::DWORD;

namespace {

struct OverrideState {
    std::mutex mutex;
    std::optional<RegistryStoreLocations> locations;
};

OverrideState& Override() {
    static OverrideState state;
    return state;
}

std::filesystem::path OverriddenFolder(bool user) {
    OverrideState& state = Override();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.locations) return {};
    return user ? state.locations->userFolder : state.locations->machineFolder;
}

std::filesystem::path EnvironmentFolder(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return {};
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(value, ec);
    return ec ? std::filesystem::path(value) : p;
}

std::optional<std::filesystem::path> HomeOf(uid_t uid) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    while (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (!found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

bool MachineFolderChosen() {
    return !OverriddenFolder(false).empty() || !EnvironmentFolder(kMachineStoreEnvironmentVariable).empty();
}

struct DefaultHives {
    std::mutex mutex;
    std::shared_ptr<RegistryInternal::Hive> user;
    std::shared_ptr<RegistryInternal::Hive> machine;
};

DefaultHives& Defaults() {
    static DefaultHives hives;
    return hives;
}

// Chosen once for this system; changing it changes every machine's GUID.
constexpr sd_id128_t kMachineGuidApplicationId = SD_ID128_MAKE(
    c3, da, 4f, ae, 55, 41, 41, 90, 97, 49, 06, e8, ce, 80, 99, 3a);

std::optional<RegistryBytes> MachineGuidBytes() {
    std::optional<std::u16string> guid = RegistryMachineGuid();
    if (!guid) return std::nullopt;
    return RegistryStringBytes(*guid);
}

DWORD FixedTarget(HKEY root, std::u16string_view keyPath, RegistryInternal::FixedValues*& target,
                  std::vector<std::u16string>& path) {
    path.clear();
    if (root == HKEY_LOCAL_MACHINE) {
        target = &RegistryInternal::MachineFixedValues();
    } else if (root == HKEY_CLASSES_ROOT) {
        target = &RegistryInternal::MachineFixedValues();
        path = RegistryInternal::ClassesRootPath();
    } else if (root == HKEY_CURRENT_USER) {
        target = &RegistryInternal::UserFixedValues();
    } else {
        return Win32::ERROR_INVALID_PARAMETER;
    }
    std::vector<std::u16string> names;
    DWORD error = RegistryInternal::SplitKeyPath(keyPath, names);
    if (error != Win32::ERROR_SUCCESS) return Win32::ERROR_INVALID_PARAMETER;
    path.insert(path.end(), names.begin(), names.end());
    return Win32::ERROR_SUCCESS;
}

}  // namespace

namespace RegistryInternal {

FixedValues& MachineFixedValues() {
    static FixedValues* values = [] {
        auto* v = new FixedValues();  // lives as long as the process; never destroyed
        v->AddKey(ClassesRootPath(), true);
        v->AddValue({u"SOFTWARE", u"Microsoft", u"Cryptography"}, u"MachineGuid", Win32::REG_SZ,
                    &MachineGuidBytes, true);
        return v;
    }();
    return *values;
}

FixedValues& UserFixedValues() {
    static FixedValues* values = new FixedValues();
    return *values;
}

const std::vector<std::u16string>& ClassesRootPath() {
    static const std::vector<std::u16string> path{u"SOFTWARE", u"Classes"};
    return path;
}

DWORD DefaultHive(HiveKind kind, std::shared_ptr<Hive>& result) {
    bool user = kind == HiveKind::User;
    std::filesystem::path file = user ? RegistryUserStoreFile() : RegistryMachineStoreFile();
    DefaultHives& hives = Defaults();
    std::lock_guard<std::mutex> lock(hives.mutex);
    std::shared_ptr<Hive>& slot = user ? hives.user : hives.machine;
    if (slot && slot->file() == file) {
        result = slot;
        return Win32::ERROR_SUCCESS;
    }
    Hive::OpenOptions options;
    options.kind = kind;
    options.createFile = true;
    // The default machine folder is set up only by the first run as root.
    options.createFolder = user || ::geteuid() == 0 || MachineFolderChosen();
    options.fixed = user ? &UserFixedValues() : &MachineFixedValues();
    std::shared_ptr<Hive> hive;
    DWORD error = Hive::Open(file, options, hive);
    if (error != Win32::ERROR_SUCCESS) return error;  // tried again on the next call
    if (hive->hasDatabase()) slot = hive;  // an absent store is looked for again next time
    result = std::move(hive);
    return Win32::ERROR_SUCCESS;
}

void DropDefaultHives() {
    DefaultHives& hives = Defaults();
    std::lock_guard<std::mutex> lock(hives.mutex);
    hives.user.reset();
    hives.machine.reset();
}

DWORD SplitKeyPath(std::u16string_view path, std::vector<std::u16string>& names) {
    names.clear();
    if (path.empty()) return Win32::ERROR_SUCCESS;
    if (path.back() == u'\\') path.remove_suffix(1);
    size_t start = 0;
    while (true) {
        size_t end = path.find(u'\\', start);
        std::u16string_view part = path.substr(start, end == std::u16string_view::npos ? path.npos : end - start);
        if (part.empty()) return Win32::ERROR_BAD_PATHNAME;
        if (part.size() > kRegistryMaxKeyNameLength) return Win32::ERROR_INVALID_PARAMETER;
        if (names.size() >= kRegistryMaxKeyDepth) return Win32::ERROR_INVALID_PARAMETER;
        names.emplace_back(part);
        if (end == std::u16string_view::npos) break;
        start = end + 1;
    }
    return Win32::ERROR_SUCCESS;
}

}  // namespace RegistryInternal

void SetRegistryStoreOverride(std::optional<RegistryStoreLocations> locations) {
    {
        OverrideState& state = Override();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.locations = std::move(locations);
    }
    RegistryInternal::DropDefaultHives();
}

std::filesystem::path RegistryUserStoreFolder() {
    std::filesystem::path p = OverriddenFolder(true);
    if (!p.empty()) return p;
    p = EnvironmentFolder(kUserStoreEnvironmentVariable);
    if (!p.empty()) return p;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / "halvern-share";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::filesystem::path(home) / ".config" / "halvern-share";
    if (std::optional<std::filesystem::path> h = HomeOf(::geteuid()))
        return *h / ".config" / "halvern-share";
    return std::filesystem::path("/tmp") / ("halvern-share-" + std::to_string(::geteuid()));
}

std::filesystem::path RegistryMachineStoreFolder() {
    std::filesystem::path p = OverriddenFolder(false);
    if (!p.empty()) return p;
    p = EnvironmentFolder(kMachineStoreEnvironmentVariable);
    if (!p.empty()) return p;
    return kDefaultMachineStoreFolder;
}

std::filesystem::path RegistryUserStoreFile() { return RegistryUserStoreFolder() / kUserStoreFileName; }
std::filesystem::path RegistryMachineStoreFile() {
    return RegistryMachineStoreFolder() / kMachineStoreFileName;
}

void ReleaseRegistryStores() { RegistryInternal::DropDefaultHives(); }

std::u16string RegistrySidForUid(uint32_t uid) {
    return Utf8ToUtf16("S-1-22-1-" + std::to_string(uid));
}

std::optional<uint32_t> RegistryUidFromSid(std::u16string_view sid) {
    static constexpr std::u16string_view kPrefix = u"S-1-22-1-";
    if (sid.size() <= kPrefix.size() || !RegistryNamesEqual(sid.substr(0, kPrefix.size()), kPrefix))
        return std::nullopt;
    std::u16string_view digits = sid.substr(kPrefix.size());
    if (digits.size() > 10 || (digits.size() > 1 && digits[0] == u'0')) return std::nullopt;
    uint64_t value = 0;
    for (char16_t c : digits) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - u'0');
    }
    if (value >= 0xFFFFFFFFull) return std::nullopt;  // (uid_t)-1 is no user
    return static_cast<uint32_t>(value);
}

std::u16string RegistryCurrentUserSid() { return RegistrySidForUid(::geteuid()); }

std::optional<std::filesystem::path> RegistryUserStoreFileForSid(std::u16string_view sid) {
    std::optional<uint32_t> uid = RegistryUidFromSid(sid);
    if (!uid) return std::nullopt;
    if (*uid == ::geteuid()) return RegistryUserStoreFile();
    std::optional<std::filesystem::path> home = HomeOf(*uid);
    if (!home) return std::nullopt;
    return *home / ".config" / "halvern-share" / kUserStoreFileName;
}

std::optional<gid_t> RegistryAdministratorsGroup() {
    for (const char* name : {"sudo", "wheel", "admin"}) {
        long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
        std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
        struct group gr;
        struct group* found = nullptr;
        while (::getgrnam_r(name, &gr, buffer.data(), buffer.size(), &found) == ERANGE &&
               buffer.size() < (1u << 22))
            buffer.resize(buffer.size() * 2);
        if (found) return found->gr_gid;
    }
    return std::nullopt;
}

DWORD PrepareMachineStoreFolder(const std::filesystem::path& folder) {
    return RegistryInternal::MakeMachineFolder(folder);
}

std::optional<std::u16string> RegistryMachineGuid() {
    static const std::optional<std::u16string> guid = []() -> std::optional<std::u16string> {
        sd_id128_t id;
        if (sd_id128_get_machine_app_specific(kMachineGuidApplicationId, &id) < 0) return std::nullopt;
        static const char kHex[] = "0123456789abcdef";
        std::u16string text;
        for (int i = 0; i < 16; ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back(u'-');
            text.push_back(static_cast<char16_t>(kHex[id.bytes[i] >> 4]));
            text.push_back(static_cast<char16_t>(kHex[id.bytes[i] & 0xF]));
        }
        return text;
    }();
    return guid;
}

DWORD RegistryAddFixedValue(HKEY root, std::u16string_view keyPath, std::u16string_view valueName,
                            DWORD type, RegistryBytes data) {
    RegistryInternal::FixedValues* target = nullptr;
    std::vector<std::u16string> path;
    DWORD error = FixedTarget(root, keyPath, target, path);
    if (error != Win32::ERROR_SUCCESS) return error;
    if (valueName.size() > kRegistryMaxValueNameLength || data.size() > kRegistryMaxValueSize)
        return Win32::ERROR_INVALID_PARAMETER;
    target->AddValue(path, std::u16string(valueName), type,
                     [bytes = std::move(data)]() -> std::optional<RegistryBytes> { return bytes; },
                     false);
    return Win32::ERROR_SUCCESS;
}

DWORD RegistryAddFixedKey(HKEY root, std::u16string_view keyPath) {
    RegistryInternal::FixedValues* target = nullptr;
    std::vector<std::u16string> path;
    DWORD error = FixedTarget(root, keyPath, target, path);
    if (error != Win32::ERROR_SUCCESS) return error;
    if (path.empty()) return Win32::ERROR_INVALID_PARAMETER;
    target->AddKey(path, false);
    return Win32::ERROR_SUCCESS;
}

void RegistryClearFixedValues() {
    RegistryInternal::MachineFixedValues().ClearAdded();
    RegistryInternal::UserFixedValues().ClearAdded();
}

}  // namespace Os
