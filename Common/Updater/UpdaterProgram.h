#pragma once
// The Updater program's run, without its dialog (the program supplies that).
//
//   Updater /c <version> <info address>                       check: exit 7 newer, 6 up to date, 2 no information
//   Updater /u <version> <info address> <install folder> [<application> [<arguments>]]
//
// Switches ignore case; the version is read as wtol reads it (0,
// 2147483647 and -2147483648 refuse the command line). Paths come in
// Windows form or native. One updater runs at a time per user (the mutex
// "Auto.Updater"); a second ends at once with 0 and starts nothing. At
// every start, check mode included, a run that died is first finished or
// rolled back (CCabFile::RecoverInterrupted) in the Updater's own folder
// and, in update mode, in the folder to update; then in update mode the
// dialog runs while the worker updates; check mode makes no dialog. After every run, whatever its result,
// the application named on the command line is started ("\"%s\" %s", at
// most 1024 characters), in a session of its own and not waited for; an
// updater running as root starts it in the console session as that
// session's user, never as root.
//
// Run elevated (RunsElevated: as root for a caller that may not be root,
// as pkexec runs it for the application of a user who is not root), the
// Updater takes nothing of its command line from its caller: the install
// folder must be its own program's folder, root's alone from "/" on (the
// service's check of the programs it starts, CUpdater::OpenTrustedProgram),
// the information address the one Platform::CUpdaterInfo::InfoAddress makes
// of the build's update address and the machine's "UpdateBranch", the
// version the one in the build note of that folder's "HVShare" (read from
// the file), and the application, when one is named, that folder's
// "HVShare", which is what starts (the very file checked, as the console
// user). A caller's other value refuses the command line as a bad one is
// (exit code 0, no recovery, nothing downloaded, nothing started) with a
// line on standard error.
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "Base/String.h"
#include "OsLayer/Sync/Event.h"
#include "Updater/Progress.h"
#include "Updater/Updater.h"
#include "Updater/UpdaterTypes.h"

namespace Updater {

class CUpdateThreadParams {
public:
    UpdaterMode Mode = UpdaterMode::None;
    int32_t CurrentVersion = 0;
    Base::String InfoAddress{u""};
    Base::String InstallFolder{u""};
    Base::String ApplicationPath{u""};
    Base::String ApplicationArguments{u""};
    IProgress* Sink = nullptr;           // null in check mode
    Os::Event* CancelEvent = nullptr;    // set in the params by the dialog's start
    int Result = NotRun;

    // Fills the params from argv (the program path first); true when a mode
    // was accepted.
    bool ParseCommandLine(int argc, const char* const* argv);
};

// What the program shows in update mode: dialog 129, run modally. Once it is
// up it calls `startWorker` with its progress sink (false: the worker could
// not start, and the dialog ends); it returns when the dialog has ended. The
// sink is shared: the worker may still use it after the dialog is gone.
using StartWorker = std::function<bool(std::shared_ptr<IProgress>)>;
class IUpdateDialogHost {
public:
    virtual ~IUpdateDialogHost() = default;
    virtual void RunUpdateDialog(CUpdateThreadParams& params, const StartWorker& startWorker) = 0;
};

// The worker: a check or an update run; the result in the params, then the
// sink's Done.
void UpdateThreadProc(CUpdateThreadParams* params, const CUpdaterSettings& settings);

// The whole run (the steps above); the exit code. `dialogs` may be null only
// when no update mode can come (it is then refused like a bad command line).
int UpdaterMain(int argc, const char* const* argv, const CUpdaterSettings& settings, IUpdateDialogHost* dialogs);

// Starts the application after the run; true when it was started. With
// `programFd` (an open descriptor of the program file), that very file is
// what starts as the console user.
bool StartApplication(const Base::String& applicationPath, const Base::String& arguments, int programFd = -1);

// Whether this run is elevated for a caller that may not be root: running
// as root with PKEXEC_UID in the environment (pkexec sets it to its caller's
// uid and passes on nothing else of the caller's environment), or with only
// the effective user root. A root caller that sets PKEXEC_UID itself only
// gets the stricter checks: it is root anyway.
bool RunsElevated();
// The check of an elevated run (see the top): true when every value of
// `params` is this installation's own; the install folder and application
// are then put in their native forms, and `application` is an open
// descriptor of the application to start (-1 when none is named). False,
// with the line on standard error, otherwise.
bool AcceptElevatedCommandLine(CUpdateThreadParams& params, const CUpdaterSettings& settings, int& application);

}  // namespace Updater
