// Runs the UILib tests inside one QApplication on Qt's offscreen platform,
// with an Xcursor search path of its own (a temporary folder the cursor tests
// fill with themes), so no desktop and no installed cursor theme is needed.
#include <cstdlib>

#include <QApplication>
#include <gtest/gtest.h>

#include "TempDir.h"
#include "UILibTestSupport.h"

namespace uitest {

static std::string g_cursorPath;

const std::string& CursorThemePath() { return g_cursorPath; }

}  // namespace uitest

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    hvtest::TempDir cursors;
    uitest::g_cursorPath = cursors.path().string();
    setenv("XCURSOR_PATH", uitest::g_cursorPath.c_str(), 1);
    unsetenv("XCURSOR_THEME");
    unsetenv("XCURSOR_SIZE");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
