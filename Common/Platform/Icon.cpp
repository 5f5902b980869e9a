#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 reports -Wstringop-overflow on the inlined SmartPtr release of
// objects with virtual bases when AddressSanitizer is on: a false positive.
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
#include "Platform/Icon.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "Base/Exception.h"
#include "OsLayer/Files/DriveMap.h"
#include "OsLayer/Files/Paths.h"
#include "OsLayer/Text/Utf.h"
#include "Platform/UserProfile.h"

namespace Platform {

using Base::SmartPtr;
using Base::String;

namespace {

constexpr size_t kMaxMimeFileSize = 16u * 1024u * 1024u;

bool IsIconNameChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
           c == u'_' || c == u'+' || c == u'-';
}

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool LooksLikeWindowsPath(std::u16string_view text) {
    if (text.size() >= 4 && text.substr(0, 4) == u"\\\\?\\") return true;
    return text.size() >= 2 && ((text[0] >= u'A' && text[0] <= u'Z') || (text[0] >= u'a' && text[0] <= u'z')) &&
           text[1] == u':';
}

[[noreturn]] void ThrowCannotExtract(int line) {
    // Made without the logging flag: a missing icon is an everyday answer.
    auto* e = new Base::ArgumentException(u"Couldn't extract icon");
    e->SetLocation(u"Platform::CIcon::CIcon(const char16_t*)", String(__FILE__), String::Format(u"%d", line), 0);
    throw e;
}

}  // namespace

// ---- CIcon ---------------------------------------------------------------------------

CIcon::CIcon(const char16_t* fileNameAndIndex) : m_Name(), m_FallbackName(nullptr) { Build(fileNameAndIndex); }

CIcon::CIcon(const char16_t* fileNameAndIndex, const char16_t* fallbackName)
    : m_Name(), m_FallbackName(nullptr) {
    Build(fileNameAndIndex);
    if (fallbackName && IsValidIconName(fallbackName)) m_FallbackName = fallbackName;
}

CIcon::~CIcon() = default;

void CIcon::Build(const char16_t* fileNameAndIndex) {
    if (!fileNameAndIndex) HV_THROW(new Base::ArgumentNullException(u"Argument FileNameAndIndex is NULL"));
    std::u16string_view text(fileNameAndIndex);
    size_t comma = text.find(u',');
    if (comma != std::u16string_view::npos) text = text.substr(0, comma);
    if (text.empty()) ThrowCannotExtract(__LINE__);

    if (text.front() == u'/') {
        std::string native = Os::Utf16ToUtf8(text);
        if (!IsRegularFile(native)) ThrowCannotExtract(__LINE__);
        m_Name = String(std::u16string_view(text));
        m_IsFile = 1;
        return;
    }
    if (LooksLikeWindowsPath(text)) {
        std::shared_ptr<const Os::Fs::DriveMap> drives = Os::Fs::DriveMap::Current();
        Os::Fs::ResolvedPath resolved;
        if (!drives || Os::Fs::ResolveWindowsPath(*drives, text, resolved) != 0 || !IsRegularFile(resolved.native))
            ThrowCannotExtract(__LINE__);
        m_Name = String(resolved.native.c_str());
        m_IsFile = 1;
        return;
    }
    String name{std::u16string_view(text)};
    if (!IsValidIconName(name)) ThrowCannotExtract(__LINE__);
    m_Name = name;
    m_IsFile = 0;
}

String CIcon::get_IconName() const { return m_Name; }

String CIcon::get_FallbackIconName() const { return m_FallbackName; }

SmartPtr<CIcon> CIcon::FromFile(const char16_t* fileNameAndIndex, SmartPtr<CIcon> fallback) {
    try {
        return SmartPtr<CIcon>(new CIcon(fileNameAndIndex));
    } catch (Base::ArgumentException* e) {
        delete e;
        return fallback;
    }
}

String CIcon::GetIconName(SmartPtr<CIcon> icon) {
    if (!icon) return String(nullptr);
    return icon->get_IconName();
}

bool CIcon::IsValidIconName(const char16_t* name) {
    if (!name) return false;
    std::u16string_view text(name);
    if (text.empty() || text.size() > 255 || text.front() == u'.') return false;
    for (char16_t c : text)
        if (!IsIconNameChar(c)) return false;
    return true;
}

// ---- CFileTypeIconCache ------------------------------------------------------------------

CFileTypeIconCache::CFileTypeIconCache() : CFileTypeIconCache(DefaultMimeFolders()) {}

CFileTypeIconCache::CFileTypeIconCache(std::vector<std::string> mimeFolders)
    : m_ExtensionIcons(new Base::Dictionary<String, SmartPtr<CIcon>>()), m_MimeFolders(std::move(mimeFolders)) {}

CFileTypeIconCache::~CFileTypeIconCache() = default;

std::vector<std::string> CFileTypeIconCache::DefaultMimeFolders() {
    std::vector<std::string> folders;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && dataHome[0] == '/') {
        folders.push_back(std::string(dataHome) + "/mime");
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        folders.push_back(std::string(home) + "/.local/share/mime");
    }
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string dirs = (dataDirs && dataDirs[0]) ? dataDirs : "/usr/local/share:/usr/share";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t colon = dirs.find(':', start);
        std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!dir.empty() && dir[0] == '/') folders.push_back(dir + "/mime");
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return folders;
}

SmartPtr<CIcon> CFileTypeIconCache::GetIcon(const char16_t* fileName) {
    if (!fileName || !fileName[0]) return nullptr;
    String name(fileName);
    int dot = name.LastIndexOf(u".");
    String extension = dot < 0 ? String(u"") : name.Substring(dot).ToLower();
    SmartPtr<CIcon> icon;
    if (m_ExtensionIcons->TryGetValue(extension, icon)) return icon;
    icon = LoadTypeIcon(extension);
    m_ExtensionIcons->set_Item(extension, icon);
    return icon;
}

namespace {

template <class F>
void ForEachMimeLine(const std::string& text, F&& line) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view l(text.data() + start, end - start);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        if (!l.empty() && l.front() != '#') line(l);
        start = end + 1;
    }
}

// Splits at ":" into at most `max` fields.
std::vector<std::string_view> SplitColons(std::string_view line, size_t max) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (fields.size() + 1 < max) {
        size_t colon = line.find(':', start);
        if (colon == std::string_view::npos) break;
        fields.push_back(line.substr(start, colon - start));
        start = colon + 1;
    }
    fields.push_back(line.substr(start));
    return fields;
}

// ".ext" for a "*.ext" glob without other wildcards; empty otherwise.
std::string ExtensionOfGlob(std::string_view glob) {
    if (glob.size() < 3 || glob[0] != '*' || glob[1] != '.') return std::string();
    std::string_view ext = glob.substr(1);
    if (ext.find_first_of("*?[]\\") != std::string_view::npos) return std::string();
    std::string lower(ext);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

}  // namespace

void CFileTypeIconCache::LoadDatabase() {
    m_Loaded = true;
    for (const std::string& folder : m_MimeFolders) {
        std::optional<std::string> globs2 = ReadSmallTextFile(folder + "/globs2", kMaxMimeFileSize);
        if (globs2) {
            ForEachMimeLine(*globs2, [&](std::string_view line) {
                std::vector<std::string_view> f = SplitColons(line, 4);
                if (f.size() < 3) return;
                int weight = 0;
                for (char c : f[0]) {
                    if (c < '0' || c > '9' || weight > 100000) return;
                    weight = weight * 10 + (c - '0');
                }
                if (f[0].empty() || f[1].empty()) return;
                std::string_view glob = f[2];
                bool caseSensitive = f.size() == 4 && f[3].find("cs") != std::string_view::npos;
                if (caseSensitive && glob.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string_view::npos)
                    return;  // never matches a lower-cased extension
                std::string ext = ExtensionOfGlob(glob);
                if (ext.empty()) return;
                auto it = m_Globs.find(ext);
                if (it == m_Globs.end() || weight > it->second.weight)
                    m_Globs[ext] = Glob{weight, std::string(f[1])};
            });
        } else if (std::optional<std::string> globs = ReadSmallTextFile(folder + "/globs", kMaxMimeFileSize)) {
            ForEachMimeLine(*globs, [&](std::string_view line) {
                std::vector<std::string_view> f = SplitColons(line, 2);
                if (f.size() < 2 || f[0].empty()) return;
                std::string ext = ExtensionOfGlob(f[1]);
                if (ext.empty()) return;
                auto it = m_Globs.find(ext);
                if (it == m_Globs.end() || 50 > it->second.weight) m_Globs[ext] = Glob{50, std::string(f[0])};
            });
        }
        for (auto entry : {std::pair{"/icons", &m_Icons}, std::pair{"/generic-icons", &m_GenericIcons}}) {
            const char* file = entry.first;
            auto* table = entry.second;
            std::optional<std::string> text = ReadSmallTextFile(folder + file, kMaxMimeFileSize);
            if (!text) continue;
            ForEachMimeLine(*text, [&](std::string_view line) {
                std::vector<std::string_view> f = SplitColons(line, 2);
                if (f.size() < 2 || f[0].empty() || f[1].empty()) return;
                table->emplace(std::string(f[0]), std::string(f[1]));  // an earlier folder wins
            });
        }
    }
}

SmartPtr<CIcon> CFileTypeIconCache::LoadTypeIcon(const char16_t* extension) {
    if (!extension || !extension[0]) return nullptr;
    if (!m_Loaded) LoadDatabase();
    std::string ext = Os::Utf16ToUtf8(std::u16string_view(extension));
    auto glob = m_Globs.find(ext);
    if (glob == m_Globs.end()) return nullptr;
    const std::string& type = glob->second.mimeType;

    std::string iconName;
    if (auto it = m_Icons.find(type); it != m_Icons.end()) {
        iconName = it->second;
    } else {
        iconName = type;
        for (char& c : iconName)
            if (c == '/') c = '-';
    }
    std::string fallback;
    if (auto it = m_GenericIcons.find(type); it != m_GenericIcons.end()) {
        fallback = it->second;
    } else {
        size_t slash = type.find('/');
        if (slash != std::string::npos && slash > 0) fallback = type.substr(0, slash) + "-x-generic";
    }
    String name(iconName.c_str());
    if (!CIcon::IsValidIconName(name)) return nullptr;
    String fallbackName = fallback.empty() ? String(nullptr) : String(fallback.c_str());
    return SmartPtr<CIcon>(new CIcon(name, fallbackName));
}

}  // namespace Platform
