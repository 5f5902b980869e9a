#include "OsLayer/Files/Paths.h"

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

#include "OsLayer/Files/Names.h"
#include "OsLayer/Files/PseudoFileSystems.h"

namespace Os::Fs {

namespace {

bool IsSep(char16_t c) { return c == u'\\' || c == u'/'; }
bool IsLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

Win32::DWORD CheckComponent(std::u16string_view name) {
    for (char16_t c : name) {
        if (c == u'*' || c == u'?' || c == u':' || c == u'"' || c == u'<' || c == u'>' || c == u'|' ||
            (c >= 1 && c <= 31) || c == 0)
            return Win32::ERROR_INVALID_NAME;
    }
    return Win32::ERROR_SUCCESS;
}

std::string JoinNative(const std::string& folder, const std::string& name) {
    if (folder == "/") return "/" + name;
    return folder + "/" + name;
}

}  // namespace

std::u16string WindowsPath::ToString() const {
    std::u16string out;
    out.push_back(drive);
    out += u":\\";
    for (size_t i = 0; i < components.size(); ++i) {
        if (i) out.push_back(u'\\');
        out += components[i];
    }
    return out;
}

Win32::DWORD ParseWindowsPath(const char16_t* path, WindowsPath& out) {
    if (!path) {
        out = WindowsPath{};
        return Win32::ERROR_PATH_NOT_FOUND;
    }
    return ParseWindowsPath(std::u16string_view(path), out);
}

Win32::DWORD ParseWindowsPath(std::u16string_view p, WindowsPath& out) {
    out = WindowsPath{};
    if (p.empty()) return Win32::ERROR_PATH_NOT_FOUND;
    for (char16_t c : p)
        if (c == 0) return Win32::ERROR_INVALID_NAME;
    size_t pos = 0;
    if (p.size() >= 2 && IsSep(p[0]) && IsSep(p[1])) {
        // "\\?\x:\..." is a drive path; "\\.\..." is a device; anything else is UNC.
        if (p.size() >= 4 && p[2] == u'?' && IsSep(p[3])) {
            std::u16string_view rest = p.substr(4);
            if (rest.size() >= 2 && IsLetter(rest[0]) && rest[1] == u':') {
                pos = 4;
            } else if (rest.size() >= 3 && (rest[0] == u'U' || rest[0] == u'u') &&
                       (rest[1] == u'N' || rest[1] == u'n') && (rest[2] == u'C' || rest[2] == u'c') &&
                       (rest.size() == 3 || IsSep(rest[3]))) {
                return Win32::ERROR_PATH_NOT_FOUND;
            } else {
                return Win32::ERROR_INVALID_NAME;
            }
        } else if (p.size() >= 3 && (p[2] == u'.' || p[2] == u'?') && (p.size() == 3 || IsSep(p[3]))) {
            return Win32::ERROR_INVALID_NAME;
        } else {
            return Win32::ERROR_PATH_NOT_FOUND;
        }
    }
    std::u16string_view rest = p.substr(pos);
    if (rest.size() < 2 || !IsLetter(rest[0]) || rest[1] != u':') return Win32::ERROR_PATH_NOT_FOUND;
    char16_t drive = rest[0];
    if (drive >= u'a' && drive <= u'z') drive = static_cast<char16_t>(drive - 32);
    rest = rest.substr(2);
    if (!rest.empty() && !IsSep(rest[0])) {
        // "C:a" is relative to the drive's current folder, "C::" is not a path.
        return CheckComponent(rest) ? Win32::ERROR_INVALID_NAME : Win32::ERROR_PATH_NOT_FOUND;
    }
    std::vector<std::u16string> parts;
    size_t i = 0;
    bool endedWithSep = !rest.empty() && IsSep(rest.back());
    while (i < rest.size()) {
        while (i < rest.size() && IsSep(rest[i])) ++i;
        size_t j = i;
        while (j < rest.size() && !IsSep(rest[j])) ++j;
        std::u16string_view part = rest.substr(i, j - i);
        i = j;
        if (part.empty() || part == u".") continue;
        if (part == u"..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        if (Win32::DWORD e = CheckComponent(part)) return e;
        parts.emplace_back(part);
    }
    out.drive = drive;
    out.components = std::move(parts);
    out.trailingSeparator = endedWithSep && !out.components.empty();
    return Win32::ERROR_SUCCESS;
}

bool FindNameNoCase(const std::string& nativeFolder, std::u16string_view name, std::string& nativeName) {
    DIR* dir = ::opendir(nativeFolder.c_str());
    if (!dir) return false;
    std::u16string want = FoldForCompare(name);
    int matches = 0;
    std::string found;
    while (struct dirent* e = ::readdir(dir)) {
        std::string_view n(e->d_name);
        if (n == "." || n == "..") continue;
        std::u16string w = NativeNameToWindows(n);
        if (w.size() != want.size()) continue;
        if (FoldForCompare(w) == want) {
            if (++matches > 1) break;
            found = std::string(n);
        }
    }
    ::closedir(dir);
    if (matches != 1) return false;
    nativeName = std::move(found);
    return true;
}

Win32::DWORD ResolveWindowsPath(const DriveMap& drives, const char16_t* path, ResolvedPath& out) {
    if (!path) {
        out = ResolvedPath{};
        return Win32::ERROR_PATH_NOT_FOUND;
    }
    return ResolveWindowsPath(drives, std::u16string_view(path), out);
}

Win32::DWORD ResolveWindowsPath(const DriveMap& drives, std::u16string_view path, ResolvedPath& out) {
    out = ResolvedPath{};
    if (Win32::DWORD e = ParseWindowsPath(path, out.windows)) return e;
    const Drive* drive = drives.Find(out.windows.drive);
    if (!drive) return Win32::ERROR_PATH_NOT_FOUND;
    out.drive = *drive;
    std::string current = drive->root;
    std::string parent = current;
    std::string lastName;
    bool lookUp = true;  // false once a component does not exist
    for (const auto& comp : out.windows.components) {
        std::string exact;
        if (Win32::DWORD e = WindowsNameToNative(comp, exact)) return e;
        std::string chosen = exact;
        if (lookUp) {
            struct stat st {};
            std::string candidate = JoinNative(current, exact);
            if (::lstat(candidate.c_str(), &st) != 0) {
                int err = errno;
                std::string other;
                if (err == ENOENT && FindNameNoCase(current, comp, other))
                    chosen = other;
                else
                    lookUp = false;
            }
        }
        parent = current;
        current = JoinNative(current, chosen);
        lastName = chosen;
    }
    out.native = current;
    out.nativeParent = parent;
    out.nativeName = lastName;
    if (out.windows.trailingSeparator) out.native.push_back('/');
    // Pseudo file systems are never entered. A symlink as the last component
    // lives where its folder is (the link itself may be listed and removed);
    // what opens through it checks the descriptor it gets.
    struct stat last {};
    const bool lastIsLink = !out.IsRoot() && ::lstat(current.c_str(), &last) == 0 && S_ISLNK(last.st_mode);
    if (IsPathOnPseudoFileSystem(lastIsLink ? parent : current)) {
        out = ResolvedPath{};
        return Win32::ERROR_ACCESS_DENIED;
    }
    return Win32::ERROR_SUCCESS;
}

Win32::DWORD NativeToWindowsPath(const DriveMap& drives, std::string_view native, std::u16string& out) {
    out.clear();
    if (native.empty() || native[0] != '/') return Win32::ERROR_PATH_NOT_FOUND;
    // Lexical normalisation first.
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < native.size()) {
        while (i < native.size() && native[i] == '/') ++i;
        size_t j = i;
        while (j < native.size() && native[j] != '/') ++j;
        std::string_view part = native.substr(i, j - i);
        i = j;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string norm;
    for (auto p : parts) {
        norm.push_back('/');
        norm.append(p);
    }
    if (norm.empty()) norm.push_back('/');
    const Drive* drive = drives.DriveOfNativePath(norm);
    if (!drive) return Win32::ERROR_PATH_NOT_FOUND;
    std::string_view rest = std::string_view(norm).substr(drive->root == "/" ? 0 : drive->root.size());
    out.push_back(drive->letter);
    out += u":\\";
    bool first = true;
    size_t k = 0;
    while (k < rest.size()) {
        while (k < rest.size() && rest[k] == '/') ++k;
        size_t j = k;
        while (j < rest.size() && rest[j] != '/') ++j;
        if (j > k) {
            if (!first) out.push_back(u'\\');
            out += NativeNameToWindows(rest.substr(k, j - k));
            first = false;
        }
        k = j;
    }
    return Win32::ERROR_SUCCESS;
}

}  // namespace Os::Fs
