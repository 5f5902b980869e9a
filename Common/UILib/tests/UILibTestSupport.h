#pragma once
// Helpers of the UILib tests.
#include <string>

namespace uitest {

// The folder on XCURSOR_PATH (the only one) for test cursor themes.
const std::string& CursorThemePath();

}  // namespace uitest
