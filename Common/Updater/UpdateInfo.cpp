/*
 * Splits the update text into lines, collects the latest version and the package addresses, and
 * accepts the text only when both were found.
 */
#include "Updater/UpdateInfo.h"

#include "Platform/Util.h"

namespace Updater {

namespace {

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

std::u16string Trimmed(const std::u16string& s) {
    size_t a = 0, b = s.size();
    while (a < b && IsSpace(s[a])) ++a;
    while (b > a && IsSpace(s[b - 1])) --b;
    return s.substr(a, b - a);
}

}  // namespace

bool CUpdateInfo::ReadVersion(const char16_t* text, int32_t& value) {
    int parsed = 0;
    // On failure `value` is left untouched, so an unreadable line keeps the version found before
    // it.
    if (!Platform::CUtil::TryParseInt(text, parsed) || parsed == 0) return false;
    value = parsed;
    return true;
}

void CUpdateInfo::ParseLine(const std::u16string& line) {
    static const std::u16string version = u"LatestVersion:";
    static const std::u16string path = u"UpdatePath:";
    // A line shorter than the prefix compares unequal here and does not throw.
    if (line.compare(0, version.size(), version) == 0) {
        int32_t v = 0;
        if (ReadVersion(line.c_str() + version.size(), v)) m_LatestVersion = v;
    } else if (line.compare(0, path.size(), path) == 0) {
        std::u16string address = Trimmed(line.substr(path.size()));
        if (!address.empty()) m_UpdatePaths.push_back(Base::String(address));
    }
}

bool CUpdateInfo::Parse(const std::u16string& text) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of(u"\r\n", at);
        if (end == std::u16string::npos) end = text.size();
        // Between CR and LF the piece is empty, so a CR LF pair ends one line, not two.
        if (end > at) ParseLine(text.substr(at, end - at));
        at = end + 1;
    }
    // Nothing is reset beforehand: a second Parse adds to the addresses already held.
    m_Valid = m_LatestVersion != 0 && !m_UpdatePaths.empty();
    return m_Valid;
}

}  // namespace Updater
