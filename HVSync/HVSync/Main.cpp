// HVShare: the desktop application (OrvelleApp.h).
#include "HVSync/OrvelleApp.h"

int main(int argc, char** argv) {
    std::thread fonts = HVShare::COrvelleApp::LoadFontConfiguration();
    HVShare::COrvelleApp app(argc, argv);
    app.InitInstance();
    fonts.join();
    return app.ExitCode;
}
