// The in-process tests of HVShare's folders run inside an application object
// (Qt's offscreen platform; its run is not started) with the shell's
// resources registered, then what the program's own set-ups prepare (the
// resources and pages of the concerns it tests, AppTestSetUp.h), and the
// kit's resources initialised, as the application's start-up does.
#include <QApplication>
#include <gtest/gtest.h>

#include "AppTestSetUp.h"
#include "HVSync/Shell/Resources.h"
#include "HVSync/Shell/ShellApp.h"
#include "UILib/Kit/ApplicationResources.h"

int main(int argc, char** argv) {
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    HVShare::CShellApp app(argc, argv);
    HVShare::RegisterResources();
    hvtest::AppTestSetUp::RunAll();
    UILib::CApplicationResources::get_Instance()->Initialize();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
