// The in-process tests of HVShare run inside one QApplication (Qt's offscreen
// platform) with the application's resources registered and the kit's
// resources initialised, as the application's start-up does.
#include <QApplication>
#include <gtest/gtest.h>

#include "HVSync/Resources.h"
#include "UILib/ApplicationResources.h"

int main(int argc, char** argv) {
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    HVShare::RegisterResources();
    UILib::CApplicationResources::get_Instance()->Initialize();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
