/*
 * Presents the clipboard of a desktop session through open, empty, set and close calls. Writes
 * gather in m_pending and reach the session in a single offer when Close runs; a copy stays in
 * m_published, so reads of this object's own content never go back to the session. Once another
 * program takes the clipboard, m_ours is cleared and reads go to the session instead.
 * FollowForeignChanges notices this by comparing the session's change counter with the last one
 * seen, and it keeps the sequence number moving. The private helpers rely on the caller holding
 * m_mutex.
 */
#include "RemoteDisplay/Sharing/SessionClipboard.h"

#include <algorithm>

#include "OsLayer/Text/Utf.h"
#include "OsLayer/Win32Values.h"
#include "RemoteDisplay/Model/ClipboardFormats.h"
#include "RemoteDisplay/Sharing/DisplayWindow.h"

namespace RemoteDisplay {

using Base::SmartPtr;

namespace {

constexpr const char* kText = "text/plain;charset=utf-8";
// In order of preference: GetData takes the first of these that is offered and can be read, so the
// type with a stated charset wins over the older names.
constexpr const char* kTextTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "STRING", "TEXT"};
constexpr const char* kUriList = "text/uri-list";
constexpr const char* kGnomeFiles = "x-special/gnome-copied-files";

SmartPtr<Base::ByteArray> BlockOf(const std::string& bytes) {
    return new Base::ByteArray(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint64_t>(bytes.size()));
}

// A block may have no data pointer, and a std::string must not be built from a null one, so that
// case gives an empty string.
std::string BytesOf(const Base::ByteArray& block) {
    return block.get_Data() ? std::string(reinterpret_cast<const char*>(block.get_Data()), block.get_Length())
                            : std::string();
}

bool Has(const std::vector<std::string>& types, const std::string& type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

// "file://" and the path, percent-encoded but for letters, digits and "/-_.~".
std::string FileUrl(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    // The byte must be unsigned: a UTF-8 byte above 127 would otherwise be negative and c >> 4
    // would index before the hex table. A space, 0x20, gives digits 2 and 0, so "%20".
    for (unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The value 0 to 15 of a hex digit in either case, or -1 for another character.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

CSessionClipboard::CSessionClipboard(SessionSource source) : m_source(std::move(source)) {}
CSessionClipboard::~CSessionClipboard() = default;

// The raw pointer belongs to the session, so the caller's keep must live as long as the pointer is
// used. Null when there is no source, no session or no selection.
Os::SessionSelection* CSessionClipboard::Selection(std::shared_ptr<Os::RemoteDesktopSession>& keep) {
    keep = m_source ? m_source() : nullptr;
    return keep ? keep->Selection() : nullptr;
}

// Brings m_sequence, m_ours and m_published up to date with the session. Without a session nothing
// changes, so content this object published stays readable.
void CSessionClipboard::FollowForeignChanges() {
    std::shared_ptr<Os::RemoteDesktopSession> keep;
    Os::SessionSelection* selection = Selection(keep);
    if (!selection) return;
    const uint32_t foreign = selection->ForeignChanges();
    // A counter lower than the one seen also means a new session, even if its selection sits at
    // the same address as the old one.
    if (selection != m_followed || foreign < m_foreignSeen) {
        // A new session: what it shows may differ from what was known, and a
        // program may have taken the clipboard since it opened, before this
        // first look at it.
        const bool changedSinceOpened = foreign > 0;
        // The very first look at a session with no foreign change leaves the number alone, since
        // nothing has happened yet that a reader could have missed.
        if (m_followed || changedSinceOpened) ++m_sequence;
        if (changedSinceOpened) {
            m_ours = false;
            m_published.clear();
        }
        m_followed = selection;
        m_foreignSeen = foreign;
        return;
    }
    if (foreign == m_foreignSeen) return;
    // Several changes between two looks all count: going from 3 to 5 seen changes adds 2 to the
    // number.
    m_sequence += foreign - m_foreignSeen;
    m_foreignSeen = foreign;
    m_ours = false;
    m_published.clear();
}

uint32_t CSessionClipboard::GetSequenceNumber() {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    FollowForeignChanges();
    return m_sequence;
}

// Only one opening at a time, even for the same owner; the second gets 0 until Close is called.
int CSessionClipboard::Open(Os::HWND owner) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (m_open) return 0;
    FollowForeignChanges();
    m_open = true;
    m_owner = owner;
    return 1;
}

void CSessionClipboard::Close() {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (!m_open) return;
    m_open = false;
    // Without an Empty or a file write since Open there is nothing to offer, so a pure read leaves
    // the clipboard and its sequence number as they were.
    if (!m_pending) return;
    std::map<std::string, std::string> contents = std::move(*m_pending);
    // Moving the map out leaves the optional engaged, so it has to be reset; otherwise the next
    // Close would publish again.
    m_pending.reset();
    ++m_sequence;
    // Files are offered in both forms the file managers read.
    auto files = contents.find(kUriList);
    if (files != contents.end()) {
        std::string copied = "copy";
        for (const std::string& path : PathsOfUriList(files->second)) copied += "\n" + FileUrl(path);
        contents[kGnomeFiles] = copied;
    }
    auto text = contents.find(kText);
    if (text != contents.end()) contents["text/plain"] = text->second;
    // Copied before the map is moved into Offer. This also happens without a session, so the
    // object can still read back what it wrote.
    m_published = contents;
    m_ours = true;
    m_lastOwner = m_emptiedBy;
    std::shared_ptr<Os::RemoteDesktopSession> keep;
    if (Os::SessionSelection* selection = Selection(keep)) {
        selection->Offer(std::move(contents));
        // The desktop's report of this change is this object's own.
        m_followed = selection;
        m_foreignSeen = selection->ForeignChanges();
    }
}

// Starts an empty collection and discards writes made earlier in this opening. What was published
// stays in place until Close; Empty followed directly by Close offers an empty set.
int CSessionClipboard::Empty() {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (!m_open) return 0;
    m_pending.emplace();
    m_emptiedBy = m_owner;
    return 1;
}

// The owner given to Open when the published content was begun, or 0 when another program holds
// the clipboard or nothing was published.
Os::HWND CSessionClipboard::GetOwner() {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    FollowForeignChanges();
    return m_ours ? m_lastOwner : 0;
}

uint32_t CSessionClipboard::RegisterFormat(const char16_t* name) { return m_formatNames.Register(name); }

std::string CSessionClipboard::MimeOf(uint32_t format) {
    if (format == Win32::CF_UNICODETEXT) return kText;
    if (format == Win32::CF_HDROP) return kUriList;
    return m_formatNames.MimeOf(format);
}

std::vector<std::string> CSessionClipboard::OfferedTypes(Os::SessionSelection* selection) {
    // m_published is empty whenever m_ours is false, so having neither ownership nor a session
    // gives an empty list.
    if (m_ours || !selection) {
        std::vector<std::string> types;
        for (const auto& [type, bytes] : m_published) types.push_back(type);
        return types;
    }
    return selection->MimeTypes();
}

// Own content comes from memory and has no size limit here; the limit applies to what is read from
// another program through the session.
bool CSessionClipboard::ReadType(const std::string& type, std::string& bytes) {
    if (m_ours) {
        auto it = m_published.find(type);
        if (it == m_published.end()) return false;
        bytes = it->second;
        return true;
    }
    std::shared_ptr<Os::RemoteDesktopSession> keep;
    Os::SessionSelection* selection = Selection(keep);
    return selection && selection->Read(type, bytes, CCommonDisplayWindow::kMaxClipboardBytes);
}

int CSessionClipboard::IsFormatAvailable(uint32_t format) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (!m_open) return 0;
    std::shared_ptr<Os::RemoteDesktopSession> keep;
    const std::vector<std::string> types = OfferedTypes(Selection(keep));
    if (format == Win32::CF_UNICODETEXT) {
        for (const char* t : kTextTypes)
            if (Has(types, t)) return 1;
        return 0;
    }
    if (format == Win32::CF_HDROP) {
        std::vector<std::string> files;
        // The list is read and parsed, not just looked up: one that names no local file counts as
        // not available. GetDroppedFiles locks m_mutex again, which is why the mutex is recursive.
        return GetDroppedFiles(files) ? 1 : 0;
    }
    return Has(types, MimeOf(format)) ? 1 : 0;
}

// Null when closed, for format 0 and for file lists, which go through GetDroppedFiles.
SmartPtr<Base::ByteArray> CSessionClipboard::GetData(uint32_t format) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (!m_open || format == 0 || format == Win32::CF_HDROP) return nullptr;
    std::shared_ptr<Os::RemoteDesktopSession> keep;
    const std::vector<std::string> types = OfferedTypes(Selection(keep));
    std::string bytes;
    if (format == Win32::CF_UNICODETEXT) {
        // A type that is offered but cannot be read does not end the search; the next one is
        // tried.
        for (const char* t : kTextTypes)
            if (Has(types, t) && ReadType(t, bytes)) {
                const std::u16string text = Os::Utf8ToUtf16(bytes);
                return MakeUnicodeTextBlock(Base::String(text.c_str()));
            }
        return nullptr;
    }
    const std::string type = MimeOf(format);
    if (!Has(types, type) || !ReadType(type, bytes)) return nullptr;
    if (type == "text/html") return MakeHtmlFormat(bytes);
    return BlockOf(bytes);
}

// Unlike SetDroppedFiles, this needs Empty to have been called in the same opening, because it
// does not start a collection itself. Setting a format twice keeps the later block.
int CSessionClipboard::SetData(uint32_t format, SmartPtr<Base::ByteArray> block) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (!m_open || !m_pending || format == 0 || format == Win32::CF_HDROP || !block) return 0;
    if (format == Win32::CF_UNICODETEXT) {
        const Base::String text = ReadUnicodeTextBlock(block.Get());
        (*m_pending)[kText] = text.IsNull() ? std::string() : Os::Utf16ToUtf8(text.c_str());
        return 1;
    }
    const std::string type = MimeOf(format);
    if (type == "text/html") {
        HtmlClipboardParts parts;
        // Only the fragment is stored, as other programs expect plain HTML under this type;
        // GetData puts the clipboard form around it again. A block that cannot be parsed gives 0
        // and leaves the collection untouched.
        if (!block->get_Data() || !ParseHtmlFormat(block->get_Data(), block->get_Length(), parts)) return 0;
        (*m_pending)[type] = parts.fragment;
        return 1;
    }
    (*m_pending)[type] = BytesOf(*block);
    return 1;
}

bool CSessionClipboard::GetDroppedFiles(std::vector<std::string>& nativePaths) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    nativePaths.clear();
    if (!m_open) return false;
    std::shared_ptr<Os::RemoteDesktopSession> keep;
    const std::vector<std::string> types = OfferedTypes(Selection(keep));
    std::string list;
    if (!Has(types, kUriList) || !ReadType(kUriList, list)) return false;
    nativePaths = PathsOfUriList(list);
    return !nativePaths.empty();
}

int CSessionClipboard::SetDroppedFiles(const std::vector<std::string>& nativePaths) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (!m_open || nativePaths.empty()) return 0;
    // Files may be set without Empty. The opener is then recorded here as the one who emptied the
    // clipboard, so GetOwner is right after Close.
    if (!m_pending) {
        m_pending.emplace();
        m_emptiedBy = m_owner;
    }
    (*m_pending)[kUriList] = UriListOf(nativePaths);
    return 1;
}

std::string CSessionClipboard::UriListOf(const std::vector<std::string>& nativePaths) {
    std::string out;
    for (const std::string& path : nativePaths) out += FileUrl(path) + "\r\n";
    return out;
}

// Takes lines ending in LF or CR LF, and a last line with no ending. A line that cannot be used is
// skipped without affecting the others.
std::vector<std::string> CSessionClipboard::PathsOfUriList(const std::string& list) {
    std::vector<std::string> paths;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find('\n', start);
        if (end == std::string::npos) end = list.size();
        std::string line = list.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // file:///path, or file://localhost/path.
        std::string rest;
        if (line.compare(0, 8, "file:///") == 0) rest = line.substr(7);
        else if (line.compare(0, 17, "file://localhost/") == 0) rest = line.substr(16);
        else continue;
        std::string path;
        bool bad = false;
        for (size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] != '%') {
                path += rest[i];
                continue;
            }
            // Both digits must lie inside the string; an escape cut short, such as "%4" at the
            // end, gives -1 and drops the whole line.
            const int hi = i + 2 < rest.size() ? HexValue(rest[i + 1]) : -1;
            const int lo = i + 2 < rest.size() ? HexValue(rest[i + 2]) : -1;
            if (hi < 0 || lo < 0) {
                bad = true;
                break;
            }
            // "%2F" gives 2 * 16 + 15 = 47, the slash. The loop's own step then passes the percent
            // sign and i += 2 the two digits.
            path += static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        // A NUL in a path cannot name a file.
        if (!bad && !path.empty() && path.find('\0') == std::string::npos) paths.push_back(path);
    }
    return paths;
}

}  // namespace RemoteDisplay
