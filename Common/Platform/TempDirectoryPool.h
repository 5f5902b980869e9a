#pragma once
// CTempDirectoryPool: hands out new, uniquely named folders for temporary
// files and remembers each one, so that all of them can be removed together
// (before each new use and, at the latest, at process exit, also one ended
// by a termination signal when RemoveAllOnTerminationSignals was asked for;
// RemoveLeftovers takes what a killed run left).
//
//   Platform::g_TempDirectoryPool->RemoveAll();
//   Base::String folder = Platform::g_TempDirectoryPool->CreateTempDirectory(u"clip", 0, 10000);
//   // "C:\home\ann\.cache\halvern-share\Temp\clip10" (or clip11, ... when taken)
//
// The folders are made by CUtil::CreateTempDirectory in the user's private
// temporary base (<cache>/halvern-share/Temp, the platform's "%TEMP%"): a
// real folder owned by the caller with mode 0700, each new folder made with
// mode 0700, and a name that exists in any form (folder, file, a planted
// symlink) never reused or followed: the next number is tried. Removal walks with openat/unlinkat and never follows a
// symlink; a registered path where a symlink or a file now stands is left
// alone and counts as removed.
#include <string>
#include <vector>

#include "Base/List.h"
#include "Base/Lock.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OsLayer/Files/DriveMap.h"

namespace Platform {

class CTempDirectoryPool : public virtual Base::Object {
public:
    CTempDirectoryPool();
    // RemoveAll.
    ~CTempDirectoryPool() override;
    CTempDirectoryPool(const CTempDirectoryPool&) = delete;
    CTempDirectoryPool& operator=(const CTempDirectoryPool&) = delete;

    // Counts the call; the name is prefix (null or empty: "tmp") followed by
    // the new count and then by the first i = 0 .. maxAttempts - 1 that is
    // free (the first call with "P" gives P10, or P11 ... when taken). The
    // Windows-form path of the new folder, registered; the null String when
    // the base cannot be found, made or trusted, creation fails, or every
    // name is taken (nothing registered then).
    virtual Base::String CreateTempDirectory(const char16_t* prefix, int useWindowsTemp, int maxAttempts);
    // The same, with the Windows form taken through `drives` (the map of the
    // file system that writes in the folder) in place of the map in force;
    // the null String when no drive of it holds the base (nothing is left
    // made or registered then).
    Base::String CreateTempDirectory(const char16_t* prefix, int useWindowsTemp, int maxAttempts,
                                     const Os::Fs::DriveMap& drives);
    // A null or empty path gives 0; otherwise the path is appended and 1.
    virtual int AddDirectory(Base::String path);
    // Removes every registered folder with its contents, in registration
    // order, and forgets them all (also those that could not be removed).
    // 1 when no registered folder exists any more afterwards.
    virtual int RemoveAll();
    // The same for every registered folder but `keep` (null: none kept),
    // which stays registered.
    int RemoveAllExcept(const Base::String& keep);
    // Removes one registered folder with its contents; 0 when it is still
    // there afterwards, else 1 (a path that is not registered is left alone
    // and gives 1). It is forgotten when `forget`; otherwise it stays
    // registered, so that what may be made there again goes with it later.
    int RemoveDirectory(const Base::String& folder, bool forget);

    // The registered paths, in order (a copy).
    Base::SmartPtr<Base::List<Base::String>> GetDirectories();

    // Removes, with their contents, the folders of the base named `prefix`
    // and a decimal number that this pool did not make: what a run that was
    // killed left (another run's folders are its own: one run per user).
    // A link or a file of such a name is left alone. The count removed (0
    // for a null or empty prefix).
    int RemoveLeftovers(const char16_t* prefix);
    // From now on SIGTERM, SIGINT and SIGHUP (where not ignored) first
    // remove every registered folder (on a thread of the pool's, not in the
    // handler) and then end the process by that signal as before. Once per
    // process; the pool's destruction ends it.
    void RemoveAllOnTerminationSignals();

private:
    Base::Lock m_Lock;
    int32_t m_Counter;
    Base::SmartPtr<Base::List<Base::String>> m_Folders;
    // The native path of each registered folder, found when it was
    // registered (empty when it had none then), so that removal at process
    // exit needs no drive map.
    std::vector<std::string> m_NativeFolders;
};

// The process-wide pool, made by static initialisation, released at exit.
extern Base::SmartPtr<CTempDirectoryPool> g_TempDirectoryPool;

}  // namespace Platform
