// The in-process tests of HVShare's folders run inside an application object
// (Qt's offscreen platform; its run is not started) with the shell's
// resources registered, then what the program's own set-ups prepare (the
// resources and pages of the concerns it tests, AppTestSetUp.h), and the
// kit's resources initialised, as the application's start-up does.
#include <fstream>

#include <QApplication>
#include <gtest/gtest.h>

#include "AppTestSetUp.h"
#include "TempDir.h"
#include "HVSync/Shell/Resources.h"
#include "HVSync/Shell/ShellApp.h"
#include "UILib/Kit/ApplicationResources.h"

int main(int argc, char** argv) {
    hvtest::TempDir platformFolder;
    // A bare "offscreen" from the environment still gets the second screen.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen") {
        if (hvtest::AppTestSetUp::HighDpiScreenWanted()) {
            // The platform's default screen first (the primary), then one at 1.5.
            const std::string config = (platformFolder.path() / "screens.json").string();
            std::ofstream(config) << R"({"screens": [
                {"name": "a-primary", "x": 0, "y": 0, "width": 800, "height": 600, "dpr": 1},
                {"name": "b-high-dpi", "x": 800, "y": 0, "width": 1200, "height": 900, "dpr": 1.5}]})";
            qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.c_str());
        } else {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
    }
    HVShare::CShellApp app(argc, argv);
    HVShare::RegisterResources();
    hvtest::AppTestSetUp::RunAll();
    UILib::CApplicationResources::get_Instance()->Initialize();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
