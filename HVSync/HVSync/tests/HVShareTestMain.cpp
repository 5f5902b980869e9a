// The in-process tests of HVShare run inside the application object (Qt's
// offscreen platform; its run is not started) with the application's
// resources registered and the kit's resources initialised, as the
// application's start-up does.
#include <QApplication>
#include <gtest/gtest.h>

#include "HVSync/OrvelleApp.h"
#include "HVSync/Resources.h"
#include "UILib/ApplicationResources.h"

int main(int argc, char** argv) {
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    HVShare::COrvelleApp app(argc, argv);
    HVShare::RegisterResources();
    UILib::CApplicationResources::get_Instance()->Initialize();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
