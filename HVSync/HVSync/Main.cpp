// HVShare: the desktop application (OrvelleApp.h).
#include "HVSync/App/OrvelleApp.h"
#include "Platform/BuildNote.h"

// The build number in the program file, for the Updater (Platform/BuildNote.h).
HV_BUILD_NOTE();

int main(int argc, char** argv) {
    std::thread fonts = HVShare::COrvelleApp::LoadFontConfiguration();
    std::thread settings = HVShare::COrvelleApp::PrepareUserSettings();
    HVShare::COrvelleApp app(argc, argv);
    app.InitInstance();
    if (settings.joinable()) settings.join();
    fonts.join();
    return app.ExitCode;
}
