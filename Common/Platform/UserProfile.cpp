#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 reports -Wstringop-overflow on the inlined SmartPtr release of
// objects with virtual bases when AddressSanitizer is on: a false positive.
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
#include "Platform/UserProfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Base/Exception.h"
#include "Platform/MappedRegistryKey.h"
#include "Platform/Registry.h"
#include "Platform/RegistryKey.h"

namespace Platform {

using Base::SmartPtr;
using Base::String;

// ---- CUserProfile ------------------------------------------------------------------

namespace {

String Required(const char16_t* value, const char16_t* message) {
    if (!value) HV_THROW(new Base::ArgumentNullException(message));
    return String(value);
}

}  // namespace

CUserProfile::CUserProfile(const char16_t* sid, const char16_t* profilePath)
    : m_Sid(Required(sid, u"sid is NULL")),
      m_ProfilePath(Required(profilePath, u"profilePath is NULL")),
      m_UserName(),
      m_DomainName(),
      m_Environment(new CEnvironment()) {}

CUserProfile::CUserProfile(const char16_t* sid, const char16_t* profilePath, const char16_t* userName,
                           const char16_t* domainName)
    : m_Sid(Required(sid, u"sid is NULL")),
      m_ProfilePath(Required(profilePath, u"profilePath is NULL")),
      m_UserName(Required(userName, u"userName is NULL")),
      m_DomainName(Required(domainName, u"domainName is NULL")),
      m_Environment(new CEnvironment()) {}

CUserProfile::~CUserProfile() = default;

SmartPtr<CRegistryKey> CUserProfile::LoadRegistryHive() const {
    if (m_ProfilePath.get_Length() == 0 || m_Sid.get_Length() == 0) return nullptr;
    try {
        String keyName = String::Concat(2, u"HKU\\", m_Sid);
        String file = String::Concat(2, m_ProfilePath, u"\\NTUSER.DAT");
        SmartPtr<CMappedRegistryKey> hive = CRegistry::LoadKey(keyName, file);
        return SmartPtr<CRegistryKey>(hive.Get());
    } catch (Base::Exception* e) {
        delete e;
        return nullptr;
    }
}

// ---- Reading the sources -------------------------------------------------------------

std::optional<std::string> ReadSmallTextFile(const std::string& path, size_t limit) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        if (text.size() + static_cast<size_t>(n) > limit) {  // grew while being read
            ::close(fd);
            return std::nullopt;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

namespace {

constexpr size_t kMaxSourceFileSize = 64u * 1024u * 1024u;

// Calls `line` for every line of the text (without its LF or CR LF).
template <class F>
void ForEachLine(std::string_view text, F&& line) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view l = text.substr(start, end - start);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        line(l);
        start = end + 1;
    }
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// A login.defs number: decimal, 0x hexadecimal or 0 octal, below 2^32.
std::optional<uint32_t> ParseDefsNumber(std::string_view text) {
    if (text.empty() || text.size() > 32) return std::nullopt;
    std::string s(text);
    if (s[0] == '-' || s[0] == '+') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    if (errno != 0 || end == s.c_str() || *end != '\0' || v > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<uint32_t>(v);
}

// A passwd uid: decimal digits only, below 2^32.
std::optional<uint32_t> ParseDecimal(std::string_view text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<uint32_t>(v);
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

CUidRange ParseUidRange(std::string_view loginDefsText) {
    CUidRange defaults;
    CUidRange range;
    ForEachLine(loginDefsText, [&](std::string_view line) {
        line = TrimBlanks(line);
        if (line.empty() || line.front() == '#') return;
        size_t gap = 0;
        while (gap < line.size() && !IsBlank(line[gap])) ++gap;
        std::string_view key = line.substr(0, gap);
        std::string_view value = TrimBlanks(line.substr(gap));
        if (key == "UID_MIN") {
            if (std::optional<uint32_t> v = ParseDefsNumber(value)) range.min = *v;
        } else if (key == "UID_MAX") {
            if (std::optional<uint32_t> v = ParseDefsNumber(value)) range.max = *v;
        }
    });
    if (range.min > range.max) return defaults;
    return range;
}

CUidRange ReadUidRange(const std::string& loginDefsFile) {
    std::optional<std::string> text = ReadSmallTextFile(loginDefsFile, kMaxSourceFileSize);
    if (!text) return CUidRange();
    return ParseUidRange(*text);
}

std::vector<CUserAccount> ParsePasswd(std::string_view passwdText) {
    std::vector<CUserAccount> accounts;
    ForEachLine(passwdText, [&](std::string_view line) {
        if (line.empty() || line.front() == '+' || line.front() == '-' || line.front() == '#') return;
        std::string_view fields[7];
        size_t count = 0;
        size_t start = 0;
        for (;;) {
            size_t colon = line.find(':', start);
            std::string_view field =
                line.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
            if (count == 7) return;  // too many fields
            fields[count++] = field;
            if (colon == std::string_view::npos) break;
            start = colon + 1;
        }
        if (count != 7 || fields[0].empty()) return;
        std::optional<uint32_t> uid = ParseDecimal(fields[2]);
        if (!uid) return;
        CUserAccount account;
        account.name = std::string(fields[0]);
        account.uid = *uid;
        account.home = std::string(fields[5]);
        accounts.push_back(std::move(account));
    });
    return accounts;
}

std::optional<std::vector<CUserAccount>> ReadPasswd(const std::string& passwdFile) {
    std::optional<std::string> text = ReadSmallTextFile(passwdFile, kMaxSourceFileSize);
    if (!text) return std::nullopt;
    return ParsePasswd(*text);
}

std::vector<CUserAccount> SelectOrdinaryUsers(const std::vector<CUserAccount>& accounts, CUidRange range) {
    std::vector<CUserAccount> users;
    for (const CUserAccount& a : accounts) {
        if (a.uid < range.min || a.uid > range.max) continue;
        if (a.home.empty() || a.home.front() != '/') continue;
        struct stat st;
        if (::stat(a.home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        users.push_back(a);
    }
    return users;
}

std::map<std::string, std::string> ParseUserDirs(std::string_view text, std::string_view home) {
    std::map<std::string, std::string> dirs;
    std::string homeFolder = WithoutTrailingSlashes(std::string(home));
    ForEachLine(text, [&](std::string_view line) {
        while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
        if (line.substr(0, 4) != "XDG_") return;
        size_t keyEnd = 0;
        while (keyEnd < line.size() && line[keyEnd] != '=' && !IsBlank(line[keyEnd])) ++keyEnd;
        std::string_view key = line.substr(0, keyEnd);
        if (key.size() <= 8 || key.substr(key.size() - 4) != "_DIR") return;
        std::string_view rest = line.substr(keyEnd);
        while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
        if (rest.empty() || rest.front() != '=') return;
        rest.remove_prefix(1);
        while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
        if (rest.empty() || rest.front() != '"') return;
        rest.remove_prefix(1);

        bool relative = false;
        if (rest.substr(0, 5) == "$HOME") {
            rest.remove_prefix(5);
            if (rest.empty() || (rest.front() != '/' && rest.front() != '"')) return;  // "$HOMEX"
            relative = true;
        } else if (rest.empty() || rest.front() != '/') {
            return;
        }
        std::string value;
        bool closed = false;
        for (size_t i = 0; i < rest.size(); ++i) {
            char c = rest[i];
            if (c == '\\' && i + 1 < rest.size()) {
                value.push_back(rest[++i]);
            } else if (c == '"') {
                closed = true;
                break;
            } else {
                value.push_back(c);
            }
        }
        if (!closed) return;
        std::string path;
        if (!relative)
            path = value;
        else if (value.empty())
            path = homeFolder;
        else
            path = (homeFolder == "/" ? std::string() : homeFolder) + value;
        if (path.empty() || path.front() != '/') return;  // a relative home
        dirs[std::string(key)] = WithoutTrailingSlashes(std::move(path));
    });
    return dirs;
}

std::optional<std::map<std::string, std::string>> ReadUserDirs(const std::string& file,
                                                               std::string_view home) {
    std::optional<std::string> text = ReadSmallTextFile(file, 1024u * 1024u);
    if (!text) return std::nullopt;
    return ParseUserDirs(*text, home);
}

std::string UserDirsFileOf(std::string_view home, bool isCurrentUser) {
    if (isCurrentUser) {
        const char* config = std::getenv("XDG_CONFIG_HOME");
        if (config && config[0] == '/') return WithoutTrailingSlashes(config) + "/user-dirs.dirs";
    }
    return WithoutTrailingSlashes(std::string(home)) + "/.config/user-dirs.dirs";
}

String UserSidForUid(uint32_t uid) { return String::Format(u"S-1-22-1-%u", uid); }

}  // namespace Platform
