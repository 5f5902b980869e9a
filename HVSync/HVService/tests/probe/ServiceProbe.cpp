// hvservice_probe: a small service run through the framework and the
// dispatcher in a fresh process (the check-point counter is process-wide),
// for the framework tests. It stops itself with SIGTERM once it reports
// RUNNING, then prints every status report and every call it received:
//
//   status <state> <check point> <controls accepted> <wait hint>
//   call <name>
//
// Options: --extra-start (OnStart reports START_PENDING once more, wait hint
// 1000), --fail-start (OnStart returns FALSE).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "HVService/ServiceDispatcher.h"
#include "HVService/SystemService.h"

namespace {

class ProbeService : public Platform::CSystemService {
public:
    bool extraStart = false;
    bool failStart = false;
    std::vector<std::string> calls;

    ProbeService() { m_ExtraControlsAccepted = Platform::SERVICE_ACCEPT_SESSIONCHANGE; }
    Base::String GetServiceName() override { return Base::String(u"ProbeService"); }
    Win32::BOOL OnStart(Win32::DWORD argc, char16_t**) override {
        calls.push_back("start " + std::to_string(argc));
        if (extraStart) SetStatus(Platform::SERVICE_START_PENDING, 0, 1000);
        return failStart ? Win32::FALSE_ : Win32::TRUE_;
    }
    Win32::BOOL OnStop() override {
        calls.push_back("stop");
        return Win32::TRUE_;
    }
};

}  // namespace

int main(int argc, char** argv) {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    Base::SmartPtr<ProbeService> service = new ProbeService();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--extra-start") == 0) service->extraStart = true;
        if (std::strcmp(argv[i], "--fail-start") == 0) service->failStart = true;
    }
    // Once RUNNING is reported, the process stops itself as systemd would.
    std::thread stopper([] {
        for (int i = 0; i < 120000; ++i) {
            for (const Platform::SERVICE_STATUS& s : Platform::GetServiceStatusHistory()) {
                if (s.dwCurrentState == Platform::SERVICE_RUNNING) {
                    ::kill(::getpid(), SIGTERM);
                    return;
                }
                if (s.dwCurrentState == Platform::SERVICE_STOPPED) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    Win32::BOOL result = Platform::CSystemService::RunService(service.Get());
    stopper.join();
    for (const Platform::SERVICE_STATUS& s : Platform::GetServiceStatusHistory())
        std::printf("status %u %u %u %u\n", s.dwCurrentState, s.dwCheckPoint, s.dwControlsAccepted, s.dwWaitHint);
    for (const std::string& c : service->calls) std::printf("call %s\n", c.c_str());
    std::printf("result %d\n", result);
    return 0;
}
