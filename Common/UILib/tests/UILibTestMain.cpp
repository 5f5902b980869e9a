// Runs the UILib tests inside one QApplication on Qt's offscreen platform,
// with an Xcursor search path of its own (a temporary folder the cursor tests
// fill with themes), so no desktop and no installed cursor theme is needed.
//
// The offscreen platform gets two screens: the default 800 x 600 one at
// device pixel ratio 1 (the primary screen) and, to its right, one at ratio
// 1.5 (144 DPI) for the kit's high-DPI cases. The kit's resources are
// initialised once, as the application's start-up does.
#include <cstdlib>
#include <fstream>

#include <QApplication>
#include <gtest/gtest.h>

#include "TempDir.h"
#include "UILib/Kit/ApplicationResources.h"
#include "KitTestSupport.h"
#include "UILibTestSupport.h"

namespace uitest {

static std::string g_cursorPath;

const std::string& CursorThemePath() { return g_cursorPath; }

static Base::SmartPtr<UILib::CFontStyle> MakeFontlessStyle() {
    Base::SmartPtr<UILib::CFontStyle> style(new UILib::CFontStyle(u"MS Shell Dlg", 9, 0, 0, 0, 400));
    style->get_Font();  // no QApplication yet
    return style;
}
static Base::SmartPtr<UILib::CFontStyle> g_fontless = MakeFontlessStyle();

UILib::CFontStyle* FontlessStyle() { return g_fontless.Get(); }

}  // namespace uitest

int main(int argc, char** argv) {
    hvtest::TempDir platformFolder;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen") {
        const std::string config = (platformFolder.path() / "screens.json").string();
        // Both at the platform's default of 96 logical DPI; the platform takes
        // the screens in the order of their names, the first as the primary.
        std::ofstream(config) << R"({"screens": [
            {"name": "a-primary", "x": 0, "y": 0, "width": 800, "height": 600, "dpr": 1},
            {"name": "b-high-dpi", "x": 800, "y": 0, "width": 1200, "height": 900, "dpr": 1.5}]})";
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.c_str());
    }
    hvtest::TempDir cursors;
    uitest::g_cursorPath = cursors.path().string();
    setenv("XCURSOR_PATH", uitest::g_cursorPath.c_str(), 1);
    unsetenv("XCURSOR_THEME");
    unsetenv("XCURSOR_SIZE");
    QApplication app(argc, argv);
    UILib::CApplicationResources::get_Instance()->Initialize();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
