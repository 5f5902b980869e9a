/*
 * Drives one updater run from the command line to the exit code. UpdaterMain takes the lock,
 * parses argv into a CUpdateThreadParams, has an elevated run's values checked against the
 * installation, recovers an interrupted installation and lets a worker thread do the check or
 * update. That params object is the state shared by main thread, dialog and worker: the worker
 * writes Result into it, and UpdaterMain reads it after the join. The order matters: the elevated
 * check comes before recovery and download, and the lock is released before the application
 * starts.
 */
#include "Updater/UpdaterProgram.h"

#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "AdvancedPlatform/HttpProtocol.h"
#include "AdvancedPlatform/SystemUtil.h"
#include "OsLayer/LastError.h"
#include "OsLayer/Sync/NamedMutex.h"
#include "Platform/Updater.h"
#include "Platform/Util.h"
#include "Updater/BuildNoteReader.h"
#include "Updater/CabFile.h"

extern char** environ;

namespace Updater {

using Base::String;

namespace {

// Counted on the composed line: the two quotes and the space take 3 characters, which leaves 1021
// for path and arguments together.
constexpr size_t kMaxApplicationCommandLine = 1024;
constexpr const char* kApplicationName = "HVShare";

bool SwitchIs(const char* argument, const char* expected) {
    return argument && String::FromUtf8(argument).ToLower().ToUtf8String() == expected;
}

// A path as given (Windows form or native) in native form; as given when it
// does not translate.
String Native(const String& path) {
    if (path.get_Length() == 0) return path;
    std::string native = Platform::CUtil::ToNativePath(path.c_str());
    return native.empty() ? path : String::FromUtf8(native.c_str());
}

// The native form of a folder as the installation reads it; empty when it
// does not translate.
std::string NativeFolder(const String& folder) {
    if (folder.get_Length() == 0) return std::string();
    return Platform::CUtil::ToNativePath(folder.c_str());
}

// This program's own file.
std::string OwnProgram() {
    char path[4096];
    // readlink writes no terminating zero, so the returned count gives the string its length; 0 or
    // -1 becomes an empty path, which the callers treat as unknown.
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    return std::string(path, static_cast<size_t>(n));
}

// The folder of this program's own file.
std::string OwnFolder() {
    std::string self = OwnProgram();
    size_t slash = self.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : self.substr(0, slash);
}

// Makes a folder comparable with OwnFolder's result, which has no trailing slash: "/opt/app//"
// becomes "/opt/app", while "/" stays as it is.
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

void RefuseElevated(const std::string& why) {
    std::fprintf(stderr, "Updater: as root for another user, the command line is refused: %s\n", why.c_str());
}

void RefuseValue(const char* what, const std::string& given, const std::string& own) {
    RefuseElevated(std::string(what) + " '" + given + "' is not this installation's '" + own + "'");
}

}  // namespace

// An effective user of root is needed first: PKEXEC_UID with effective uid 1000 gives false.
// Effective 0 with real uid 1000 gives true; 0 and 0 without the variable gives false.
bool RunsElevated() { return ::geteuid() == 0 && (std::getenv("PKEXEC_UID") != nullptr || ::getuid() != 0); }

// Compares the values one after the other and reports the first that differs. The application file
// is opened once, and that descriptor serves the ownership check, the version read and, when
// handed out, the start, so all three concern the same file even if the path is replaced
// meanwhile. The caller must close application when it is not -1; on the other paths the
// descriptor is closed here.
bool AcceptElevatedCommandLine(CUpdateThreadParams& params, const CUpdaterSettings& settings, int& application) {
    application = -1;
    // The installation is this Updater's own folder, root's alone from "/"
    // on, as the service checks the programs it starts.
    const std::string self = OwnProgram();
    const std::string own = OwnFolder();
    Win32::DWORD why = 0;
    int selfFd = own.empty() ? -1 : Platform::CUpdater::OpenTrustedProgram(self, 0, why);
    if (selfFd < 0) {
        RefuseElevated("the Updater '" + self + "' or a folder above it is not root's alone (error " +
                       std::to_string(why) + ")");
        return false;
    }
    ::close(selfFd);
    const std::string program = (own == "/" ? std::string() : own) + "/" + kApplicationName;
    int app = Platform::CUpdater::OpenTrustedProgram(program, 0, why);
    if (app < 0) {
        RefuseElevated("the application '" + program + "' is missing or not root's alone (error " +
                       std::to_string(why) + ")");
        return false;
    }
    bool ok = false;
    int32_t installed = 0;
    const String address = Platform::CUpdaterInfo::InfoAddress(settings.updateBaseUrl);
    if (!ReadBuildNote(app, installed)) {
        RefuseElevated("the version of the application '" + program + "' cannot be read");
    } else if (params.CurrentVersion != installed) {
        // Equality is required, not just a plausible number: the version decides what counts as
        // newer, so a lower one would make the installed release look like an update.
        RefuseValue("the version", std::to_string(params.CurrentVersion), std::to_string(installed));
    } else if (params.InfoAddress != address) {
        RefuseValue("the information address", params.InfoAddress.ToUtf8String(), address.ToUtf8String());
    } else if (params.Mode != UpdaterMode::Update) {
        ok = true;
    } else if (WithoutTrailingSlashes(NativeFolder(params.InstallFolder)) != own) {
        RefuseValue("the install folder", params.InstallFolder.ToUtf8String(), own);
    } else if (params.ApplicationPath.get_Length() > 0 && Native(params.ApplicationPath).ToUtf8String() != program) {
        RefuseValue("the application", params.ApplicationPath.ToUtf8String(), program);
    } else {
        ok = true;
    }
    if (!ok) {
        ::close(app);
        return false;
    }
    // From here the installation's own spelling replaces the caller's. Check mode and an update
    // naming no application fall through to the close, and application stays -1.
    if (params.Mode == UpdaterMode::Update) {
        params.InstallFolder = String::FromUtf8(own.c_str());
        if (params.ApplicationPath.get_Length() > 0) {
            params.ApplicationPath = String::FromUtf8(program.c_str());
            application = app;
            return true;
        }
    }
    ::close(app);
    return true;
}

bool CUpdateThreadParams::ParseCommandLine(int argc, const char* const* argv) {
    if (argc < 2) return false;
    // argc counts the program path: 5 is the folder only, 6 adds the application, 7 its arguments.
    // Any other count with "/u" leaves Mode as it was.
    if (SwitchIs(argv[1], "/u") && argc >= 5 && argc <= 7) {
        Mode = UpdaterMode::Update;
        InfoAddress = String::FromUtf8(argv[3]);
        InstallFolder = Native(String::FromUtf8(argv[4]));
        if (argc >= 6) ApplicationPath = Native(String::FromUtf8(argv[5]));
        if (argc == 7) ApplicationArguments = String::FromUtf8(argv[6]);
    } else if (argc == 4 && SwitchIs(argv[1], "/c")) {
        Mode = UpdaterMode::CheckOnly;
        InfoAddress = String::FromUtf8(argv[3]);
    }
    if (Mode == UpdaterMode::None) return false;
    // The copy is needed because c_str points into a temporary String that is gone after this
    // statement.
    std::u16string version = String::FromUtf8(argv[2]).c_str();
    if (!CUpdateInfo::ReadVersion(version.c_str(), CurrentVersion)) {
        Mode = UpdaterMode::None;
        return false;
    }
    return true;
}

void UpdateThreadProc(CUpdateThreadParams* params, const CUpdaterSettings& settings) {
    CCancelable cancelable(params->CancelEvent);
    CUpdater updater(params->CurrentVersion, params->InfoAddress, params->InstallFolder, settings);
    int result = NotRun;
    if (params->Mode == UpdaterMode::Update) {
        result = updater.Run(params->Sink, &cancelable);
    } else if (params->Mode == UpdaterMode::CheckOnly) {
        CProgressTicker ticker(nullptr);
        ticker.AddStage("DownloadInfo", 1000);
        ticker.Start();
        updater.set_Ticker(&ticker);
        // Without a session the result stays NotRun, which differs from InfoFailed, where a
        // session existed but gave no usable information.
        Base::SmartPtr<Internet::CHttpProtocol> session = updater.OpenSession();
        if (session) {
            CUpdateInfo info;
            // Versions compare as unsigned, so a negative one ranks above all positive ones:
            // current 5 and latest -1, which is 4294967295, gives UpdateAvailable.
            if (!updater.DownloadInfo(session, info)) result = InfoFailed;
            else if (static_cast<uint32_t>(params->CurrentVersion) < static_cast<uint32_t>(info.get_LatestVersion()))
                result = UpdateAvailable;
            else result = UpToDate;
        }
        // The ticker dies with this block while updater lives on to the end of the function, so
        // the pointer is cleared first.
        updater.set_Ticker(nullptr);
    }
    // Written before Done, so a sink that reacts to Done finds the final result.
    params->Result = result;
    if (params->Sink) params->Sink->Done();
}

bool StartApplication(const String& applicationPath, const String& arguments, int programFd) {
    if (applicationPath.get_Length() == 0) return false;
    String commandLine = String::Format(u"\"%s\" %s", applicationPath, arguments);
    if (static_cast<size_t>(commandLine.get_Length()) > kMaxApplicationCommandLine) return false;
    Base::SmartPtr<Base::List<String>> parts = Platform::CUtil::SplitCommandLine(commandLine.c_str());
    if (!parts || parts->get_Count() == 0) return false;
    std::vector<std::string> argv;
    for (int i = 0; i < parts->get_Count(); ++i) argv.push_back(parts->get_Item(i).ToUtf8String());
    argv[0] = applicationPath.ToUtf8String();

    if (::geteuid() == 0) {
        // Never as root: as the console session's user.
        AdvancedPlatform::CDesktopSession session;
        // A console session that belongs to root is refused as well, so this branch starts nothing
        // as root.
        if (!AdvancedPlatform::CSystemUtil::FindConsoleSession(session) || session.uid == 0) return false;
        return AdvancedPlatform::CSystemUtil::LaunchInSession(session, argv, commandLine.ToUtf8String(), nullptr,
                                                             programFd) != nullptr;
    }
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    int r = ::posix_spawn(&pid, args[0], nullptr, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    return r == 0;
}

int UpdaterMain(int argc, const char* const* argv, const CUpdaterSettings& settings, IUpdateDialogHost* dialogs) {
    RegisterUpdaterStrings();
    // 1. One updater at a time.
    Os::NamedMutex* mutex = new Os::NamedMutex();
    if (!mutex->Create("Auto.Updater")) {
        if (Os::GetLastError() != Win32::ERROR_ALREADY_EXISTS)
            std::fprintf(stderr, "Updater: the lock \"Auto.Updater\" cannot be taken (error %u)\n",
                         static_cast<unsigned>(Os::GetLastError()));
        delete mutex;
        return NotRun;
    }
    // 2. The cancel event.
    Os::Event cancel(Os::EventReset::Manual);
    CUpdateThreadParams params;
    // 3. A run that died is finished or rolled back first, whatever this
    // run is: in the Updater's own folder and in the folder to update.
    bool parsed = params.ParseCommandLine(argc, argv);
    // Run as root for another user, nothing of the command line is the
    // caller's to choose: each value must be this installation's own, or
    // nothing runs (not even the recovery in another folder) and nothing starts.
    int application = -1;
    const bool elevated = RunsElevated();
    if (parsed && elevated && !AcceptElevatedCommandLine(params, settings, application)) {
        parsed = false;
        // The fresh params have an empty ApplicationPath and Result NotRun, so the steps below
        // recover, run and start nothing and the exit code is 0.
        params = CUpdateThreadParams();
    }
    std::string self = OwnFolder();
    // Elevated, only an installation found root's alone is recovered.
    if (!self.empty() && (!elevated || parsed)) CCabFile::RecoverInterrupted(self, settings.fileOps);
    if (parsed && params.Mode == UpdaterMode::Update) {
        std::string target = NativeFolder(params.InstallFolder);
        if (!target.empty() && target != self) CCabFile::RecoverInterrupted(target, settings.fileOps);
    }
    // 4. The command line and the run.
    if (parsed) {
        if (params.Mode == UpdaterMode::Update && dialogs) {
            std::thread worker;
            std::shared_ptr<IProgress> sink;  // kept until the worker has ended
            params.CancelEvent = &cancel;
            dialogs->RunUpdateDialog(params, [&](std::shared_ptr<IProgress> dialogSink) {
                sink = dialogSink;
                // The plain pointer in params depends on the shared sink above, which keeps it
                // valid after the dialog has dropped its own.
                params.Sink = sink.get();
                try {
                    worker = std::thread(&UpdateThreadProc, &params, std::cref(settings));
                } catch (...) {
                    // Thread creation can throw; false tells the dialog that no worker will come
                    // to call Done.
                    return false;
                }
                return true;
            });
            // Tells a worker still at work to stop once the dialog has ended; the join then keeps
            // params, cancel and sink alive until it has. joinable is false when no worker was
            // started.
            cancel.Set();
            if (worker.joinable()) worker.join();
        } else if (params.Mode == UpdaterMode::CheckOnly) {
            params.CancelEvent = &cancel;
            std::thread worker(&UpdateThreadProc, &params, std::cref(settings));
            worker.join();
        }
    }
    // 5. The handles.
    delete mutex;
    // 6. The application, whatever the result.
    if (params.ApplicationPath.get_Length() > 0)
        StartApplication(params.ApplicationPath, params.ApplicationArguments, application);
    if (application >= 0) ::close(application);
    return params.Result;
}

}  // namespace Updater
