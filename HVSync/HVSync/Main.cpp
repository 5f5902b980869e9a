// HVShare: the desktop application (OrvelleApp.h).
#include "HVSync/App/OrvelleApp.h"

int main(int argc, char** argv) {
    std::thread fonts = HVShare::COrvelleApp::LoadFontConfiguration();
    std::thread settings = HVShare::COrvelleApp::PrepareUserSettings();
    HVShare::COrvelleApp app(argc, argv);
    app.InitInstance();
    if (settings.joinable()) settings.join();
    fonts.join();
    return app.ExitCode;
}
