/*
 * Answers what type a file extension has and what the type's display name and icon names are, from
 * text files in a list of mime folders. The index files of all folders are parsed once, on the
 * first lookup that needs them, into maps that later lookups share. Display names come from one
 * XML file per type, read on demand and cached. One mutex guards the maps, and the helpers ending
 * in Locked expect their caller to hold it. Lookups report a missing or malformed entry as an
 * empty string or a name derived from the type, not as an error.
 */
#include "OrvelleLib/FileSystems/MimeDatabase.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "OsLayer/Text/Utf.h"

namespace OrvelleLib {

namespace {

// Limits in bytes: 8 << 20 is 8388608 (8 MiB) and 1 << 20 is 1048576 (1 MiB). A file of exactly
// the limit is still read.
constexpr off_t kMaxIndexFile = 8 << 20;  // globs2, icons, generic-icons
constexpr off_t kMaxTypeFile = 1 << 20;   // <media>/<subtype>.xml

// The whole file, when it is a regular file no larger than maxSize.
bool ReadSmallFile(const std::string& path, off_t maxSize, std::string& out) {
    // The type and size are checked before the file is opened, since opening a FIFO could block.
    // stat follows symlinks, so a link to a regular file is accepted.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxSize) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    // Checked again on what was really read, because the file can grow between stat and the read.
    // An empty file gives true with empty text.
    return out.size() <= static_cast<size_t>(maxSize);
}

// The views point into text, which must outlive them. Blank lines are kept and a final newline
// adds no extra line: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Gives at least one part, even for an empty line, and keeps empty parts: "50:text/plain:*.txt"
// gives three, "a:" gives "a" and "". The parts are views into the line.
std::vector<std::string_view> SplitColons(std::string_view line) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t at = line.find(':', start);
        if (at == std::string_view::npos) {
            parts.push_back(line.substr(start));
            return parts;
        }
        parts.push_back(line.substr(start, at - start));
        start = at + 1;
    }
}

std::string AsciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Accepts one to three digits, so the value stays within 0 to 999 and cannot overflow. On failure
// weight is left as it was.
bool ParseWeight(std::string_view s, int& weight) {
    if (s.empty() || s.size() > 3) return false;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    weight = v;
    return true;
}

// Compares whole comma-separated items, so "cs" is found in "x,cs" but not in "csx". The loop ends
// because start becomes flags.size() + 1 after the last item.
bool HasFlag(std::string_view flags, std::string_view flag) {
    size_t start = 0;
    while (start <= flags.size()) {
        size_t end = flags.find(',', start);
        if (end == std::string_view::npos) end = flags.size();
        if (flags.substr(start, end - start) == flag) return true;
        start = end + 1;
    }
    return false;
}

// "&amp;" and the other predefined entities and character references.
std::string DecodeXmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out.push_back(text[i]);
            continue;
        }
        size_t end = text.find(';', i);
        // The longest useful reference, "&#x10FFFF;", has its semicolon 9 characters after the
        // ampersand. With none within 10, the ampersand is ordinary text.
        if (end == std::string_view::npos || end - i > 10) {
            out.push_back('&');
            continue;
        }
        std::string_view entity = text.substr(i + 1, end - i - 1);
        uint32_t cp = 0;
        bool ok = true;
        if (entity == "amp") cp = '&';
        else if (entity == "lt") cp = '<';
        else if (entity == "gt") cp = '>';
        else if (entity == "quot") cp = '"';
        else if (entity == "apos") cp = '\'';
        else if (entity.size() > 1 && entity[0] == '#') {
            bool hex = entity[1] == 'x' || entity[1] == 'X';
            std::string_view digits = entity.substr(hex ? 2 : 1);
            ok = !digits.empty();
            for (char c : digits) {
                int d = (c >= '0' && c <= '9') ? c - '0'
                        : hex && (c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : hex && (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                         : -1;
                // Testing cp before the multiplication keeps it within 32 bits: at most 0x10FFFF *
                // 16 + 15 = 0x10FFFFF. For "&#x41;" cp goes 4, then 4 * 16 + 1 = 65, the letter A.
                if (d < 0 || cp > 0x10FFFF) {
                    ok = false;
                    break;
                }
                cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
            }
            // Zero, surrogates and values above the Unicode range have no valid UTF-8 form.
            if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ok = false;
        } else {
            ok = false;
        }
        // Only the ampersand is written here; the loop then copies the rest unchanged, so
        // "&bogus;" comes out as it went in.
        if (!ok) {
            out.push_back('&');
            continue;
        }
        Os::AppendUtf8CodePoint(out, cp);
        i = end;
    }
    return out;
}

// The <comment> elements of a type file: language ("" when none) -> text.
std::map<std::string, std::string> ParseComments(std::string_view xml) {
    std::map<std::string, std::string> comments;
    size_t pos = 0;
    for (;;) {
        size_t open = xml.find("<comment", pos);
        if (open == std::string_view::npos) break;
        size_t tagEnd = xml.find('>', open);
        if (tagEnd == std::string_view::npos) break;
        // 8 is the length of "<comment". For <comment xml:lang="de"> the tag is the text after it,
        // with its leading space: lang is then 1, the quote is at 10, and the language is the two
        // characters from 11.
        std::string_view tag = xml.substr(open + 8, tagEnd - open - 8);
        pos = tagEnd + 1;
        if (!tag.empty() && tag[0] != ' ' && tag[0] != '\t' && tag[0] != '\n') continue;  // <commentary>
        if (!tag.empty() && tag.back() == '/') continue;                                  // <comment/>
        size_t close = xml.find("</comment>", pos);
        if (close == std::string_view::npos) break;
        std::string language;
        size_t lang = tag.find("xml:lang=");
        if (lang != std::string_view::npos && lang + 9 < tag.size()) {
            char quote = tag[lang + 9];
            size_t end = tag.find(quote, lang + 10);
            // An element with an unreadable language is dropped; keeping it under "" would pass it
            // off as the untranslated name.
            if ((quote != '"' && quote != '\'') || end == std::string_view::npos) {
                pos = close + 10;
                continue;
            }
            language = std::string(tag.substr(lang + 10, end - lang - 10));
        }
        // emplace keeps the first text when a language occurs twice.
        comments.emplace(language, DecodeXmlText(xml.substr(pos, close - pos)));
        pos = close + 10;
    }
    return comments;
}

bool IsTypeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '+' ||
           c == '-' || c == '_';
}

}  // namespace

CMimeDatabase::CMimeDatabase()
    : CMimeDatabase(DefaultMimeFolders(), [] {
          // The first variable that is set and not empty decides, even when it yields no language:
          // LC_ALL=C gives "" and LANG is not consulted.
          for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
              const char* v = std::getenv(name);
              if (v && *v) return LanguageOfLocale(v);
          }
          return std::string();
      }()) {}

CMimeDatabase::CMimeDatabase(std::vector<std::string> mimeFolders, std::string language)
    : m_Folders(std::move(mimeFolders)), m_Language(std::move(language)) {}

CMimeDatabase::~CMimeDatabase() = default;

std::vector<std::string> CMimeDatabase::DefaultMimeFolders() {
    std::vector<std::string> folders;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // A relative path is ignored, so a relative XDG_DATA_HOME falls back to HOME. Without an
    // absolute HOME either, the list starts with the system folders.
    if (dataHome && dataHome[0] == '/') {
        folders.push_back(std::string(dataHome) + "/mime");
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        folders.push_back(std::string(home) + "/.local/share/mime");
    }
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string dirs = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        // Empty and relative entries are skipped, and trailing slashes go first, so "/usr/share/"
        // gives "/usr/share/mime".
        if (!dir.empty() && dir[0] == '/') {
            while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
            folders.push_back(dir + "/mime");
        }
        start = end + 1;
    }
    return folders;
}

std::string CMimeDatabase::LanguageOfLocale(std::string_view locale) {
    size_t end = locale.find_first_of(".@");
    // Without a dot or at sign, end is npos and substr takes the whole text. "C.UTF-8" is cut to
    // "C" and so gives no language.
    std::string_view lang = locale.substr(0, end);
    if (lang == "C" || lang == "POSIX") return std::string();
    for (char c : lang)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) return std::string();
    return std::string(lang);
}

bool CMimeDatabase::IsValidTypeName(std::string_view mimeType) {
    size_t slash = mimeType.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 >= mimeType.size() || mimeType.size() > 255)
        return false;
    std::string_view media = mimeType.substr(0, slash), sub = mimeType.substr(slash + 1);
    // Both parts are known to be non-empty here, so part[0] exists. A second slash ends up in sub
    // and fails IsTypeChar. ReadCommentLocked builds a file path from the name, so these checks
    // keep it from leaving the mime folder.
    for (std::string_view part : {media, sub}) {
        if (part[0] == '.' || part.find("..") != std::string_view::npos) return false;
        for (char c : part)
            if (!IsTypeChar(c)) return false;
    }
    return true;
}

void CMimeDatabase::LoadLocked() {
    if (m_Loaded) return;
    // Set before reading, so folders without readable files are not tried again; changes on disk
    // after the first load go unnoticed by this object.
    m_Loaded = true;
    size_t order = 0;
    for (const std::string& folder : m_Folders) {
        std::string text;
        if (ReadSmallFile(folder + "/globs2", kMaxIndexFile, text)) {
            for (std::string_view line : SplitLines(text)) {
                ++order;
                if (line.empty() || line[0] == '#') continue;
                std::vector<std::string_view> parts = SplitColons(line);
                int weight = 0;
                if (parts.size() < 3 || !ParseWeight(parts[0], weight)) continue;
                std::string_view type = parts[1], glob = parts[2];
                // At least one character must follow "*.". For "*.tar.gz" the key becomes
                // ".tar.gz".
                if (!IsValidTypeName(type) || glob.size() < 3 || glob.substr(0, 2) != "*.") continue;
                std::string_view rest = glob.substr(1);  // ".txt"
                if (rest.find_first_of("*?[") != std::string_view::npos) continue;
                // A "cs" glob keeps its case: "*.C" is stored under ".C", which a lookup of ".c"
                // does not find.
                bool caseSensitive = parts.size() >= 4 && HasFlag(parts[3], "cs");
                std::string key = caseSensitive ? std::string(rest) : AsciiLower(rest);
                auto it = m_Globs.find(key);
                // Strictly greater, so on equal weights the entry read first stays: the earlier
                // folder, then the earlier line.
                if (it == m_Globs.end() || weight > it->second.weight)
                    m_Globs[key] = Glob{weight, order, std::string(type)};
            }
        }
        for (auto [file, table] : {std::pair{"/icons", &m_Icons}, std::pair{"/generic-icons", &m_GenericIcons}}) {
            std::string icons;
            if (!ReadSmallFile(folder + file, kMaxIndexFile, icons)) continue;
            for (std::string_view line : SplitLines(icons)) {
                size_t colon = line.find(':');
                if (line.empty() || line[0] == '#' || colon == std::string_view::npos) continue;
                std::string_view type = line.substr(0, colon), icon = line.substr(colon + 1);
                if (!IsValidTypeName(type) || icon.empty()) continue;
                table->emplace(std::string(type), std::string(icon));  // the earlier folder's entry stays
            }
        }
    }
}

// The extension is not lowered here; ".TXT" would miss the key ".txt", so callers must pass lower
// case.
std::string CMimeDatabase::TypeOfExtension(std::string_view extension) {
    if (extension.size() < 2 || extension[0] != '.') return std::string();
    std::lock_guard<std::mutex> lock(m_Mutex);
    LoadLocked();
    auto it = m_Globs.find(std::string(extension));
    return it == m_Globs.end() ? std::string() : it->second.mimeType;
}

// Within one folder the order is full language, language without territory, then untranslated. A
// folder that offers any of these ends the search, so an untranslated name in an earlier folder
// beats a translation in a later one.
std::string CMimeDatabase::ReadCommentLocked(const std::string& mimeType) {
    for (const std::string& folder : m_Folders) {
        std::string xml;
        if (!ReadSmallFile(folder + "/" + mimeType + ".xml", kMaxTypeFile, xml)) continue;
        std::map<std::string, std::string> comments = ParseComments(xml);
        if (!m_Language.empty()) {
            auto it = comments.find(m_Language);
            if (it != comments.end()) return it->second;
            size_t underscore = m_Language.find('_');
            if (underscore != std::string::npos) {
                it = comments.find(m_Language.substr(0, underscore));
                if (it != comments.end()) return it->second;
            }
        }
        auto it = comments.find(std::string());
        if (it != comments.end()) return it->second;
    }
    return std::string();
}

std::string CMimeDatabase::CommentOf(const std::string& mimeType) {
    if (!IsValidTypeName(mimeType)) return std::string();
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_Comments.find(mimeType);
    if (it != m_Comments.end()) return it->second;
    std::string comment = ReadCommentLocked(mimeType);
    // An empty result is cached too, so a type without a name costs the file reads only once.
    m_Comments.emplace(mimeType, comment);
    return comment;
}

std::string CMimeDatabase::IconOf(const std::string& mimeType) {
    if (!IsValidTypeName(mimeType)) return std::string();
    std::lock_guard<std::mutex> lock(m_Mutex);
    LoadLocked();
    auto it = m_Icons.find(mimeType);
    if (it != m_Icons.end()) return it->second;
    std::string icon = mimeType;
    // The name was validated above, so find succeeds and there is just one slash to replace:
    // "text/plain" becomes "text-plain".
    icon[icon.find('/')] = '-';
    return icon;
}

std::string CMimeDatabase::GenericIconOf(const std::string& mimeType) {
    if (!IsValidTypeName(mimeType)) return std::string();
    std::lock_guard<std::mutex> lock(m_Mutex);
    LoadLocked();
    auto it = m_GenericIcons.find(mimeType);
    if (it != m_GenericIcons.end()) return it->second;
    return mimeType.substr(0, mimeType.find('/')) + "-x-generic";
}

}  // namespace OrvelleLib
