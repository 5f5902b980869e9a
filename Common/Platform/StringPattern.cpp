#include "Platform/StringPattern.h"

#include <string>
#include <string_view>

#include "OsLayer/Files/Names.h"

namespace Platform {

int CStringPattern::Match(const char16_t* pattern, const char16_t* text, int ignoreCase) {
    if (!text) return Win32::TRUE_;
    if (!pattern) return Win32::FALSE_;
    std::u16string_view p(pattern);
    if (p == u"*" || p == u"*.*") return Win32::TRUE_;
    std::u16string foldedPattern, foldedText;
    std::u16string_view t(text);
    if (ignoreCase) {
        foldedPattern = Os::Fs::FoldForCompare(p);
        foldedText = Os::Fs::FoldForCompare(t);
        p = foldedPattern;
        t = foldedText;
    }
    // Greedy matching with one backtrack point (the last "*"): linear in
    // practice, never exponential.
    size_t pi = 0, ti = 0;
    size_t starAt = std::u16string_view::npos, resumeAt = 0;
    while (ti < t.size()) {
        if (pi < p.size() && (p[pi] == u'?' || p[pi] == t[ti])) {
            ++pi;
            ++ti;
        } else if (pi < p.size() && p[pi] == u'*') {
            starAt = pi++;
            resumeAt = ti;
        } else if (starAt != std::u16string_view::npos) {
            pi = starAt + 1;
            ti = ++resumeAt;
        } else {
            return Win32::FALSE_;
        }
    }
    while (pi < p.size() && p[pi] == u'*') ++pi;
    return pi == p.size() ? Win32::TRUE_ : Win32::FALSE_;
}

}  // namespace Platform
