#pragma once
// CUpdateInfo: the update-information file.
//
//   LatestVersion:65
//   UpdatePath:https://updates.example/halvern/v65.cab
//
// The text is split into lines at every run of CR and LF; empty lines are
// skipped. "LatestVersion:" at the very start of a line (case-sensitive) sets
// the latest version from the number after it (as wtol reads it: leading
// blanks, a sign, digits); 0, 2147483647 and -2147483648 are ignored, a later
// line replaces an earlier one. "UpdatePath:" adds the text after it,
// trimmed of white space, when that is not empty. Other lines are ignored.
// The content is valid with a latest version and at least one address.
#include <cstdint>
#include <string>
#include <vector>

#include "Base/String.h"

namespace Updater {

class CUpdateInfo {
public:
    virtual ~CUpdateInfo() = default;

    // `text` holds one character per byte of the file (0..255).
    bool Parse(const std::u16string& text);
    void ParseLine(const std::u16string& line);

    int32_t get_LatestVersion() const { return m_LatestVersion; }
    const std::vector<Base::String>& get_UpdatePaths() const { return m_UpdatePaths; }
    bool get_IsValid() const { return m_Valid; }

    // A version as the command line and the file give it: true with the
    // value unless it reads as 0, 2147483647 or -2147483648.
    static bool ReadVersion(const char16_t* text, int32_t& value);

private:
    int32_t m_LatestVersion = 0;
    std::vector<Base::String> m_UpdatePaths;
    bool m_Valid = false;
};

}  // namespace Updater
