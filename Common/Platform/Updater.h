#pragma once
// The update client: the application hands checking and installing to the
// separate program Updater, which lies in the folder of the application's
// own program file.
//
//   Platform::CUpdaterInfo  the update settings (registry key, current
//                           version, version-information address, program
//                           to restart, its post-update argument)
//   Platform::CUpdater      runs the Updater: "/c" to check (exit code 6:
//                           up to date, 7: a newer version exists), "/u" to
//                           install
//   Platform::CCheckForUpdatesTask
//                           the automatic check, at most once a day, on a
//                           task thread; posts message 1226 to its owner
//                           window when a newer version exists
//
// The Updater is run only when it is a regular file that, like every folder
// from "/" to it, belongs to root or to the user running this program and
// cannot be written by group or others (a sticky folder aside), with no
// symlink on the way (CTrustedPath). The address and every path go to it as
// one argument each.
//
// Installing needs root: run by root, Update starts the Updater directly;
// run by anyone else, it starts "pkexec <Updater> /u ..." when pkexec passes
// the same check and the installed polkit action
// "com.corvane.halvernshare.update" (the file
// "com.corvane.halvernshare.update.policy" in /usr/share/polkit-1/actions,
// or in $HALVERN_SHARE_POLKIT_DIR; scripts/install-service.sh installs it)
// names this Updater as its program. Otherwise nothing starts (0). A check is bounded in time (CheckTimeoutMs unless changed); when it
// takes longer, or when the task is cancelled, the Updater's whole process
// group is ended.
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OsLayer/Sync/Messages.h"
#include "OsLayer/Win32Values.h"
#include "Platform/AsyncTask.h"

namespace Platform {

class ICanceled;

// Posted to the owner window (wParam 0, lParam 0) when a newer version exists.
constexpr Win32::UINT WM_UPDATE_AVAILABLE = Win32::WM_USER + 202;  // 1226

// The Updater's exit codes in check mode.
constexpr int UpdaterExitUpToDate = 6;
constexpr int UpdaterExitNewerVersion = 7;

class CUpdaterInfo : public virtual Base::Object {
public:
    // Null updateInfoUrl: ArgumentNullException "Argument updateInfoUrl is NULL".
    CUpdaterInfo(const char16_t* registryKey, const char16_t* currentVersion, const char16_t* updateInfoUrl,
                 const char16_t* appExe, const char16_t* postUpdateArgs);

    // The product's machine key, which holds the update branch.
    static constexpr const char16_t* ProductKey = u"HKLM\\Software\\Halvern Share";
    // The version-information address under the update address `base`:
    // "<base>/v1/version.txt", or "<base>/v1/<branch>/version.txt" when the
    // machine value "UpdateBranch" of `productKey` holds 1 to 49 letters and
    // digits (others dropped, lower-cased). The application asks the Updater
    // for this address; the Updater run as root for another user takes
    // only this one.
    static Base::String InfoAddress(const Base::String& base, const char16_t* productKey = ProductKey);

    Base::String get_RegistryKey() const { return m_RegistryKey; }
    Base::String get_CurrentVersion() const { return m_CurrentVersion; }
    Base::String get_UpdateInfoUrl() const { return m_UpdateInfoUrl; }
    Base::String get_AppExe() const { return m_AppExe; }
    Base::String get_PostUpdateArgs() const { return m_PostUpdateArgs; }

private:
    Base::String m_RegistryKey;
    Base::String m_CurrentVersion;
    Base::String m_UpdateInfoUrl;
    Base::String m_AppExe;
    Base::String m_PostUpdateArgs;
};

class CUpdater : public virtual Base::Object {
public:
    // The file name of the Updater program (Linux programs have no extension).
    static constexpr const char16_t* UpdaterFileName = u"Updater";
    // The longest a check may take: 10 minutes.
    static constexpr Win32::DWORD CheckTimeoutMs = 600000;

    // Null info: ArgumentNullException "Argument UpdaterInfo is NULL". The
    // program folder is that of the running program unless `programFolder`
    // (Windows-form or native) names another one.
    explicit CUpdater(Base::SmartPtr<CUpdaterInfo> info, Base::String programFolder = Base::String(nullptr));

    // Runs "Updater /c <version> <address>", waits for it and returns its
    // exit code; 1 when the Updater is missing, not trusted (see the top),
    // cannot be started, was cancelled through `cancel` or took longer than
    // the check limit.
    int CheckForUpdates();
    int CheckForUpdates(ICanceled* cancel);
    // Starts "Updater /u <version> <address> <folder> <program path>
    // <post-update argument>" (through pkexec unless root, see the top) and
    // returns at once; TRUE when it was started.
    int Update();

    static constexpr const char* PolkitActionId = "com.corvane.halvernshare.update";
    static constexpr const char* PolicyFileName = "com.corvane.halvernshare.update.policy";
    static constexpr const char* PolicyFolder = "/usr/share/polkit-1/actions";
    static constexpr const char* DefaultPkexecPath = "/usr/bin/pkexec";

    void set_CheckTimeout(Win32::DWORD ms) { m_CheckTimeout = ms; }
    void set_PkexecPath(const std::string& path) { m_Pkexec = path; }
    // The program folder and the Updater's path (Windows form, or native as given).
    Base::String GetProgramFolder() const;
    Base::String GetUpdaterPath() const;
    // Whether the native file may be run as the Updater (see the top); the
    // reason in `error` (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED) otherwise.
    static bool IsTrustedProgram(const std::string& nativePath, Win32::DWORD& error);
    // The same check for a program of root or `owner`, keeping the file
    // open: an O_PATH descriptor (close-on-exec) to start with fexecve, so
    // a file swapped in after the check is never what starts; -1 otherwise.
    static int OpenTrustedProgram(const std::string& nativePath, uid_t owner, Win32::DWORD& error);

private:
    Base::SmartPtr<CUpdaterInfo> m_Info;
    Base::String m_ProgramFolder;
    Win32::DWORD m_CheckTimeout;
    std::string m_Pkexec;
};

class CCheckForUpdatesTask : public CAsyncTask {
public:
    // Null info: ArgumentNullException "Argument UpdaterInfo is NULL".
    explicit CCheckForUpdatesTask(Base::SmartPtr<CUpdaterInfo> info);

    // The window that receives message 1226; set before Start.
    void set_OwnerWindow(Os::HWND window) { m_OwnerWindow = window; }
    Os::HWND get_OwnerWindow() const { return m_OwnerWindow; }
    // Where the Updater is looked for (null: the running program's folder).
    void set_ProgramFolder(Base::String folder) { m_ProgramFolder = folder; }
    void set_CheckTimeout(Win32::DWORD ms) { m_CheckTimeout = ms; }

    // "LastUpdateCheck" bytes: the local wall-clock time as a FILETIME.
    static uint64_t LocalFileTimeFromUnix(int64_t unixTime);
    // The Unix time of such a value; false when it holds no valid time.
    static bool UnixFromLocalFileTime(uint64_t fileTime, int64_t& unixTime);

protected:
    // The automatic check: nothing unless "CheckForUpdates" is a non-zero
    // DWORD; nothing when "LastUpdateCheck" is less than a day old; else a
    // check, message 1226 for exit code 7, and the time stored for 6 or 7.
    // FALSE only when the key cannot be opened.
    int Run() override;

private:
    Base::SmartPtr<CUpdaterInfo> m_Info;
    Os::HWND m_OwnerWindow;
    Base::String m_ProgramFolder;
    Win32::DWORD m_CheckTimeout;
};

}  // namespace Platform
