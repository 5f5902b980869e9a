// Feeds arbitrary text to the readers of the Windows-form paths and names
// that come from the other computer: path parsing, path resolution under a
// drive map of temporary folders (a small tree with case twins, names that
// are not UTF-8, names holding characters Windows forbids, symlinks), the
// name mapping both ways and the peer-name check. Besides never crashing:
// - a parsed path never goes above its drive root, holds only plain names
//   and parses again from its text to itself;
// - a resolved path stays inside its drive's root, one native name for each
//   name of the path, each the name's own mapping or a match without case;
// - a name the peer-name check passes holds no separator or NUL, is not
//   "." or "..", and never maps to a native "." or "..";
// - the name mapping is one to one: a Windows name that maps to Linux maps
//   back to itself, and every Linux name maps to a Windows name that maps
//   back to it and that a path can hold.
//
// The first byte picks how the rest is read as text (bit 0: UTF-16LE as is,
// else one character a byte below 0x80 and a byte of 0x80 or more taking the
// next two as one unit) and which drive the text is also resolved under as
// a path of its own ("X:\" + text).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "OsLayer/Files/DriveMap.h"
#include "OsLayer/Files/Names.h"
#include "OsLayer/Files/Paths.h"

namespace fs = std::filesystem;
using namespace Os::Fs;

#define CHECK(x)                                                                  \
    do {                                                                          \
        if (!(x)) {                                                               \
            std::fprintf(stderr, "WindowsPathFuzz: %s (line %d)\n", #x, __LINE__); \
            std::abort();                                                         \
        }                                                                         \
    } while (0)

namespace {

bool IsSep(char16_t c) { return c == u'\\' || c == u'/'; }
bool IsLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// A name a parsed path may hold: non-empty, not "." or "..", and none of the
// characters a path refuses or separates at.
bool IsPlainComponent(std::u16string_view name) {
    if (name.empty() || name == u"." || name == u"..") return false;
    for (char16_t c : name)
        if (c < 32 || IsSep(c) || c == u'*' || c == u'?' || c == u':' || c == u'"' || c == u'<' || c == u'>' ||
            c == u'|')
            return false;
    return true;
}

bool SafeModel(std::u16string_view name) {
    if (name.empty() || name == u"." || name == u"..") return false;
    for (char16_t c : name)
        if (c == 0 || IsSep(c)) return false;
    return true;
}

// "." and ".." resolved in order, never above the root; empty parts dropped.
std::vector<std::u16string> LexicalModel(std::u16string_view rest) {
    std::vector<std::u16string> parts;
    size_t i = 0;
    while (i < rest.size()) {
        size_t j = i;
        while (j < rest.size() && !IsSep(rest[j])) ++j;
        std::u16string_view part = rest.substr(i, j - i);
        if (part == u"..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != u".") {
            parts.emplace_back(part);
        }
        i = j + 1;
    }
    return parts;
}

// The drives: C and D over a small tree in a temporary folder, E over a
// folder that does not exist.
struct Tree {
    std::string base;
    DriveMap drives;

    Tree() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/hv-pathfuzz-XXXXXX";
        CHECK(::mkdtemp(pattern.data()) != nullptr);
        base = fs::canonical(pattern).string();
        const fs::path c = base + "/c", d = base + "/d";
        for (const char* folder : {"Docs/Sub", "data", "Data", "\xc3\x9cn\xc3\xaf" "code", "bad\xff name", "a:b",
                                   "\xef\x80\xba", "trailing. ", "deep/a/b/c/d"})
            fs::create_directories(c / folder);
        for (const char* file : {"Docs/Report.txt", "Docs/report.TXT", "Docs/Sub/deep.bin", "data/x", "Data/y",
                                 "file.txt", "\xc3\x9cn\xc3\xaf" "code/\xc3\x86" "ble", "a:b/c*d?"})
            std::ofstream(c / file) << "x";
        fs::create_directory_symlink("Docs", c / "link");
        fs::create_symlink("nowhere", c / "dangling");
        fs::create_directories(d / "Photos/2024");
        drives = DriveMap({{u'C', c.string(), 3}, {u'D', d.string(), 2}, {u'E', base + "/missing", 4}});
    }
    // Made once, removed when the fuzzer ends normally.
    static Tree& Get() {
        static Tree* tree = [] {
            Tree* made = new Tree();
            std::atexit([] {
                std::error_code ignored;
                fs::remove_all(Get().base, ignored);
            });
            return made;
        }();
        return *tree;
    }
};

std::u16string Decode(const uint8_t* data, size_t size, bool raw) {
    std::u16string text;
    if (raw) {
        for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
        return text;
    }
    for (size_t i = 0; i < size; ++i) {
        if (data[i] < 0x80) {
            text.push_back(data[i]);
        } else if (i + 2 < size) {
            text.push_back(static_cast<char16_t>(data[i + 1] | (data[i + 2] << 8)));
            i += 2;
        }
    }
    return text;
}

void CheckName(std::u16string_view name) {
    const bool safe = IsSafePeerName(name);
    CHECK(safe == SafeModel(name));
    // The pointer form stops at the first NUL.
    const std::u16string terminated(name);
    CHECK(IsSafePeerName(terminated.c_str()) == SafeModel(std::u16string_view(terminated.c_str())));

    std::string native = "left over";
    const Win32::DWORD e = WindowsNameToNative(name, native);
    if (e != 0) {
        CHECK(e == Win32::ERROR_INVALID_NAME);
        CHECK(native.empty());
        return;
    }
    CHECK(!native.empty());
    CHECK(native.find('/') == std::string::npos && native.find('\0') == std::string::npos);
    CHECK(NativeNameToWindows(native) == name);
    if (safe) CHECK(native != "." && native != "..");
    CHECK(EqualsNoCase(name, name));
}

// A Linux name (no "/", no NUL) in Windows form.
void CheckNativeName(std::string_view native) {
    const std::u16string windows = NativeNameToWindows(native);
    std::string back;
    CHECK(WindowsNameToNative(windows, back) == 0);
    CHECK(back == native);
    CHECK(IsSafePeerName(windows) == (native != "." && native != ".."));
    if (native == "." || native == "..") return;
    // A path can name it.
    WindowsPath parsed;
    CHECK(ParseWindowsPath(u"C:\\" + windows, parsed) == 0);
    CHECK(parsed.components.size() == 1 && parsed.components[0] == windows);
}

void CheckParse(std::u16string_view text) {
    WindowsPath path;
    const Win32::DWORD e = ParseWindowsPath(text, path);
    // "x:\..." with no NUL: parsed exactly when every name is plain.
    const bool simple = text.size() >= 3 && IsLetter(text[0]) && text[1] == u':' && IsSep(text[2]) &&
                        text.find(u'\0') == std::u16string_view::npos;
    if (e != 0) {
        CHECK(e == Win32::ERROR_PATH_NOT_FOUND || e == Win32::ERROR_INVALID_NAME);
        CHECK(path.drive == 0 && path.components.empty());
        if (simple) {
            bool allPlain = true;
            std::u16string_view rest = text.substr(2);
            size_t i = 0;
            while (i < rest.size()) {
                size_t j = i;
                while (j < rest.size() && !IsSep(rest[j])) ++j;
                std::u16string_view part = rest.substr(i, j - i);
                if (!part.empty() && part != u"." && part != u".." && !IsPlainComponent(part)) allPlain = false;
                i = j + 1;
            }
            CHECK(!allPlain);
        }
        return;
    }
    CHECK(path.drive >= u'A' && path.drive <= u'Z');
    for (const std::u16string& c : path.components) CHECK(IsPlainComponent(c));
    if (simple) CHECK(path.components == LexicalModel(text.substr(2)));
    if (path.IsRoot()) CHECK(!path.trailingSeparator);
    // Its text parses to itself.
    WindowsPath again;
    CHECK(ParseWindowsPath(path.ToString(), again) == 0);
    CHECK(again.drive == path.drive && again.components == path.components && !again.trailingSeparator);
    // More ".." than names ends at the drive root, never above it.
    std::u16string up = path.ToString();
    for (size_t i = 0; i <= path.components.size() + 1; ++i) up += u"\\..";
    WindowsPath top;
    CHECK(ParseWindowsPath(up + u"\\z", top) == 0);
    CHECK(top.drive == path.drive && top.components == std::vector<std::u16string>{u"z"});
}

void CheckResolve(std::u16string_view text) {
    const Tree& tree = Tree::Get();
    ResolvedPath resolved;
    const Win32::DWORD e = ResolveWindowsPath(tree.drives, text, resolved);
    WindowsPath parsed;
    const Win32::DWORD parseError = ParseWindowsPath(text, parsed);
    if (e != 0) {
        CHECK(e == Win32::ERROR_PATH_NOT_FOUND || e == Win32::ERROR_INVALID_NAME || e == Win32::ERROR_ACCESS_DENIED);
        CHECK(resolved.native.empty());
        // A parsed path on a mapped drive fails only on a name with no
        // Linux form (the tree holds no pseudo file system).
        if (parseError == 0 && tree.drives.Find(parsed.drive)) CHECK(e == Win32::ERROR_INVALID_NAME);
        return;
    }
    CHECK(parseError == 0);
    CHECK(resolved.windows.drive == parsed.drive && resolved.windows.components == parsed.components);
    const Drive* drive = tree.drives.Find(parsed.drive);
    CHECK(drive != nullptr && resolved.drive.root == drive->root);
    const std::string& root = drive->root;
    // Inside the root: the root itself, or the root, "/" and one native
    // name for each name of the path.
    std::string native = resolved.native;
    if (resolved.windows.trailingSeparator) {
        CHECK(!native.empty() && native.back() == '/');
        native.pop_back();
    }
    if (resolved.IsRoot()) {
        CHECK(native == root);
        return;
    }
    CHECK(native.size() > root.size() + 1 && native.compare(0, root.size(), root) == 0 && native[root.size()] == '/');
    std::vector<std::string> names;
    size_t i = root.size() + 1;
    while (i <= native.size()) {
        size_t j = native.find('/', i);
        if (j == std::string::npos) j = native.size();
        names.push_back(native.substr(i, j - i));
        i = j + 1;
    }
    CHECK(names.size() == parsed.components.size());
    for (size_t k = 0; k < names.size(); ++k) {
        CHECK(!names[k].empty() && names[k] != "." && names[k] != "..");
        std::string exact;
        CHECK(WindowsNameToNative(parsed.components[k], exact) == 0);
        CHECK(names[k] == exact || EqualsNoCase(NativeNameToWindows(names[k]), parsed.components[k]));
    }
    CHECK(resolved.nativeName == names.back());
    CHECK(resolved.nativeParent == (names.size() == 1 ? root : native.substr(0, native.size() - names.back().size() - 1)));
    // Back to Windows form: the same path, up to case.
    std::u16string windows;
    CHECK(NativeToWindowsPath(tree.drives, resolved.native, windows) == 0);
    CHECK(EqualsNoCase(windows, parsed.ToString()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    const std::u16string text = Decode(data, size, (mode & 1) != 0);

    CheckName(text);
    CheckParse(text);
    CheckResolve(text);
    // The text as a path of its own on one of the drives (C, D, E, or Z
    // that the map does not hold).
    static const char16_t letters[] = {u'C', u'D', u'E', u'Z'};
    const std::u16string onDrive = std::u16string(1, letters[(mode >> 1) % 4]) + u":\\" + text;
    CheckParse(onDrive);
    CheckResolve(onDrive);
    // Each separated part of the text as a name, as a peer's listing gives it.
    size_t i = 0;
    while (i <= text.size()) {
        size_t j = i;
        while (j < text.size() && !IsSep(text[j])) ++j;
        CheckName(std::u16string_view(text).substr(i, j - i));
        i = j + 1;
    }
    // The raw bytes as Linux names, between "/" and NUL.
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    i = 0;
    while (i < bytes.size()) {
        size_t j = i;
        while (j < bytes.size() && bytes[j] != '/' && bytes[j] != '\0') ++j;
        if (j > i) CheckNativeName(bytes.substr(i, j - i));
        i = j + 1;
    }
    // And as a native path under drive C, back through its Windows form.
    std::string nativePath = Tree::Get().drives.Find(u'C')->root + "/";
    for (char b : bytes) nativePath.push_back(b == '\0' ? '/' : b);
    std::u16string windows;
    if (NativeToWindowsPath(Tree::Get().drives, nativePath, windows) == 0) {
        CheckParse(windows);
        CheckResolve(windows);
    }
    return 0;
}
