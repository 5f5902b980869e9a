// HVShare: the desktop application (OrvelleApp.h).
#include "HVSync/OrvelleApp.h"

int main(int argc, char** argv) {
    HVShare::COrvelleApp app(argc, argv);
    app.InitInstance();
    return app.ExitCode;
}
