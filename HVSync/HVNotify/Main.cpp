// HVNotify: the application's toast notifier (NotifyApp.h). Always exits 0.
#include "HVNotify/NotifyApp.h"

int main(int argc, char** argv) {
    CNotifyApp app;
    app.Run(argv, argc);
    return 0;
}
