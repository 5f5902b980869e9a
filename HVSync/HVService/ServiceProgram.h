#pragma once
// The HVService program: its command line, texts and exit codes.
//
//   HVService /installservice | /uninstallservice | /start | /stop | /runservice | /version
//
// Exactly one argument, compared in lower case. Results are printed to
// standard output; the exit code is 0 for success, 1 for failure. Every
// command but "/runservice" needs an administrator (root, or a member of
// sudo, wheel or admin). "/runservice" runs the service itself (as systemd
// starts it, or in the foreground) until it is stopped (SIGTERM).
#include <cstdint>

#include "OsLayer/Win32Values.h"

enum class HVServiceCommand : int32_t {
    None = 0,
    InstallService = 1,
    UninstallService = 2,
    Start = 3,
    Stop = 4,
    RunService = 5,
    Version = 6,
};

class CProgramArgs {
public:
    virtual ~CProgramArgs() = default;
    // Stores the command; true when it is not None.
    bool Parse(int argc, const char* const* argv);
    HVServiceCommand get_Command() const { return m_Command; }

private:
    HVServiceCommand m_Command = HVServiceCommand::None;
};

inline constexpr const char* kHVServiceSyntax =
    "Syntax:\n\nHVService.exe <options>\n\n/installservice\n    Installs the system service using this "
    "application's current location\n\n/uninstallservice\n    Uninstalls the system service for this "
    "application\n\n/start\n    Starts the system service for this application\n\n/stop\n    Stops the system "
    "service for this application\n\n";
inline constexpr const char* kHVServiceVersion = "1.1.64.87";

// The program (argv as the process got it); its exit code.
int HVServiceMain(int argc, const char* const* argv);
// "/runservice": the service until it stops; false on a refusal.
bool RunService();
