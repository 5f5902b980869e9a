#include "HVService/ServiceProgram.h"

#include <signal.h>

#include <cstdio>
#include <string>

#include "Base/Log.h"
#include "HVService/HalvernSyncService.h"
#include "HVService/HalvernSyncServiceInstaller.h"
#include "OsLayer/Sync/NamedMutex.h"
#include "Platform/OSVersion.h"
#include "Platform/Platform.h"
#include "Platform/ServiceControlManager.h"
#include "Platform/Util.h"

using Base::SmartPtr;
using Base::String;

namespace {

constexpr const char* kServiceName = "HVService";

void Print(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

bool OperatingSystemSupported() {
    Platform::COSVersion version;
    return version.get_IsValid() && version.IsOneOf(Platform::OSVersionMask::Supported);
}

// Held from the service's start to the end of the process.
Os::NamedMutex& ServiceMutex() {
    static Os::NamedMutex* mutex = new Os::NamedMutex();
    return *mutex;
}

// "<action> Service 'HVService'...", then the outcome of `run`; the exit code.
template <class Run>
int Report(const char* action, Run run) {
    std::string line = std::string(action) + " Service '" + kServiceName + "'...";
    Print(line.c_str());
    bool ok = run();
    Print(ok ? "Completed\n" : "Failed\n");
    return ok ? 0 : 1;
}

}  // namespace

bool CProgramArgs::Parse(int argc, const char* const* argv) {
    m_Command = HVServiceCommand::None;
    if (argc == 2 && argv[1]) {
        std::string option = String::FromUtf8(argv[1]).ToLower().ToUtf8String();
        static const struct {
            const char* text;
            HVServiceCommand command;
        } order[] = {
            {"/installservice", HVServiceCommand::InstallService},
            {"/uninstallservice", HVServiceCommand::UninstallService},
            {"/stop", HVServiceCommand::Stop},
            {"/runservice", HVServiceCommand::RunService},
            {"/start", HVServiceCommand::Start},
            {"/version", HVServiceCommand::Version},
        };
        for (const auto& o : order) {
            if (option == o.text) {
                m_Command = o.command;
                break;
            }
        }
    }
    return m_Command != HVServiceCommand::None;
}

bool RunService() {
    Platform::CUtil::OpenLogFile();
    Base::g_Log.set_Flags(Base::g_Log.get_Flags() | Base::CLog::FlagFlush);

    if (!ServiceMutex().Create("Global\\Corvane.HVService")) {
        Print("Only one instance of this program can execute at a time.\n");
        return false;
    }
    if (!OperatingSystemSupported()) {
        Print("This operating system is not supported.\n");
        return false;
    }
    if (!Platform::CPlatformNT::IsAdministratorProcess()) {
        Print("This service must be run under an administrator account.\n");
        return false;
    }
    SmartPtr<CHalvernSyncService> service = new CHalvernSyncService();
    if (Platform::CSystemService::GetRunningService()) return false;
    return Platform::CSystemService::RunService(service.Get()) != 0;
}

int HVServiceMain(int argc, const char* const* argv) {
    CProgramArgs args;
    if (!args.Parse(argc, argv)) {
        Print(kHVServiceSyntax);
        return 0;
    }
    if (args.get_Command() == HVServiceCommand::RunService) {
        // A stop is SIGTERM, read by the dispatcher: blocked before any thread starts.
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGTERM);
        sigaddset(&stops, SIGINT);
        pthread_sigmask(SIG_BLOCK, &stops, nullptr);
        return RunService() ? 0 : 1;
    }
    if (!OperatingSystemSupported()) {
        Print("This operating system is not supported");
        return 1;
    }
    if (!Platform::CPlatformNT::IsAdministratorProcess()) {
        Print("This program must be run as an administrator.");
        return 1;
    }
    CHalvernSyncServiceInstaller installer;
    switch (args.get_Command()) {
        case HVServiceCommand::InstallService:
            return Report("Installing", [&] { return installer.Install(); });
        case HVServiceCommand::UninstallService:
            return Report("Uninstalling", [&] { return installer.Uninstall(); });
        case HVServiceCommand::Start:
            return Report("Starting", [&] { return installer.Start(new Base::List<String>()); });
        case HVServiceCommand::Stop:
            return Report("Stopping", [] {
                SmartPtr<Platform::CServiceControlManager> scm = new Platform::CServiceControlManager();
                return scm->IsOpen() && scm->StopService() != 0;
            });
        case HVServiceCommand::Version:
            Print(kHVServiceVersion);
            return 0;
        default:
            return 0;
    }
}
