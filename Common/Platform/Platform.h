#pragma once
// CPlatform: the one process-wide description of the machine this program
// runs on: the machine environment (Environment.h), the user profiles with
// the profile of the user who runs the program (UserProfile.h), the Windows
// version this system counts as (OSVersion.h) and the standard icons by
// number (Icon.h). It is built by the first of a counted series of start-ups
// and torn down by the matching last tear-down:
//
//   if (!Platform::CPlatform::Initialize()) return 0;      // counted
//   Base::SmartPtr<Platform::CPlatform> platform = Platform::CPlatform::GetInstance();
//   Base::String docs = platform->get_CurrentUserProfile()->get_Environment()
//                           ->Expand(u"%CSIDL_PERSONAL%");
//   ...
//   Platform::CPlatform::Uninitialize();
//
// What the start-up reads on this system:
// - machine variables: the process environment, then WINDIR and SYSTEMROOT
//   (/usr, "C:\usr" with the default drive map), SYSTEMDRIVE, PROGRAMFILES
//   and PROGRAMFILES64 (/opt), PROFILESFOLDER (/home), all in Windows form
//   through the drive map, and COMPUTERNAME (the host name in upper case).
//   Names without a Linux counterpart (COMMONPROGRAMFILES, PROGRAMDATA,
//   PUBLIC, the CSIDL_COMMON_ folders, ...) stay unset.
// - users: the passwd accounts with UID_MIN <= uid <= UID_MAX and an existing
//   home folder, in passwd order, SID "S-1-22-1-<uid>"; the running user's
//   home is $HOME when that is an existing folder. Each profile's
//   environment holds USERPROFILE, HOMEDRIVE, HOMEPATH, USERNAME, USERDOMAIN,
//   TEMP and TMP, and the CSIDL_ folders of the user's XDG user dirs (see
//   CPlatformNT::AddShellFoldersToEnvironment).
// - multi-valued machine variables: FIXEDDRIVE (the fixed drives of the drive
//   map, "c:"), and the users' TEMP, APPDATA and folder variables.
// - the Windows version: a supported client release (COSVersion).
// - icons: freedesktop icon names by number (CPlatformNT::LoadSystemIcons).
//
// A start-up that fails leaves nothing behind: no instance, use count 0.
// GetInstance hands out a counted reference taken under the platform lock,
// so an instance stays whole for as long as a caller holds it, even across
// the last Uninitialize.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "Platform/Environment.h"
#include "Platform/Icon.h"
#include "Platform/OSVersion.h"
#include "Platform/UserProfile.h"

namespace Platform {

// Where the start-up reads the machine's description. The defaults are the
// running system's; tests point them at fixtures.
struct CPlatformSources {
    std::string passwdFile = kDefaultPasswdFile;
    std::string loginDefsFile = kDefaultLoginDefsFile;
    std::optional<uint32_t> currentUid;          // null: the process's effective uid
    std::optional<std::string> hostName;         // null: gethostname
    std::optional<OSVersionFacts> osVersion;     // null: the running system
};

class CPlatform : public virtual Base::Object {
public:
    ~CPlatform() override;
    CPlatform(const CPlatform&) = delete;
    CPlatform& operator=(const CPlatform&) = delete;

    // Counted start-up, under the platform lock. With the use count above 0:
    // count + 1 and TRUE_. Otherwise: FALSE_ when the version query failed or
    // the release is not in OSVersionMask::Supported; else a new CPlatformNT
    // is built and its Init run; only when that succeeds does it become the
    // instance (use count 1, TRUE_). A failed (or throwing) Init gives FALSE_
    // and leaves no instance.
    static int Initialize();
    // Counted tear-down, under the platform lock: with the use count above 0,
    // count - 1; at 0 the instance is released. Always TRUE_.
    static int Uninitialize();
    // A counted reference to the instance, taken under the platform lock;
    // null before the first successful start-up and after the last tear-down.
    static Base::SmartPtr<CPlatform> GetInstance();
    // The number of successful Initialize calls not yet matched.
    static int GetUseCount();

    // The sources the next building start-up reads (a running instance keeps
    // what it read). Under the platform lock.
    static void SetSources(const CPlatformSources& sources);
    static CPlatformSources GetSources();

    Base::SmartPtr<CEnvironment> get_Environment() const { return m_Environment; }
    Base::SmartPtr<Base::List<Base::SmartPtr<CUserProfile>>> get_UserProfiles() const { return m_UserProfiles; }
    Base::SmartPtr<CUserProfile> get_CurrentUserProfile() const { return m_CurrentUserProfile; }
    Base::SmartPtr<COSVersion> get_OSVersion() const { return m_OSVersion; }
    Base::SmartPtr<CIconCache> get_IconCache() const { return m_IconCache; }
    // The user the profiles are read for: the sources' currentUid, else the
    // process's effective uid. Root (0) is no ordinary user and has no
    // profile of its own.
    uint32_t get_CurrentUid() const;

    // Fills the object and reports success. Initialize calls it; tests may
    // call it on an instance of their own.
    virtual int Init();

protected:
    explicit CPlatform(const CPlatformSources& sources);

    CPlatformSources m_Sources;
    Base::SmartPtr<CEnvironment> m_Environment;
    Base::SmartPtr<Base::List<Base::SmartPtr<CUserProfile>>> m_UserProfiles;
    Base::SmartPtr<CUserProfile> m_CurrentUserProfile;
    Base::SmartPtr<COSVersion> m_OSVersion;
    Base::SmartPtr<CIconCache> m_IconCache;
};

class CPlatformNT : public virtual CPlatform {
public:
    // All fields null, not an administrator, until Init.
    explicit CPlatformNT(const CPlatformSources& sources);
    ~CPlatformNT() override;

    // CPlatform::Init, the administrator check, InitSystemEnvironment,
    // LoadUserProfiles, InitMultiVariables and LoadSystemIcons, in this
    // order; the first that fails makes Init return FALSE_.
    int Init() override;

    // TRUE_ when the process runs as root or as a member of the sudo, wheel
    // or admin group.
    int get_IsAdministrator() const { return m_IsAdministrator; }

    // ---- Machine environment ----------------------------------------------------
    // The machine variables listed at the top of this file. FALSE_ when the
    // system folder has no Windows form.
    int InitSystemEnvironment();

    // ---- Users ------------------------------------------------------------------
    // Fills the profile list and the current profile from the sources;
    // FALSE_ when the passwd source cannot be read.
    int LoadUserProfiles();
    // One account's profile (its environment filled), or null when its home
    // folder has no Windows form through the drive map.
    Base::SmartPtr<CUserProfile> GetUserProfile(const CUserAccount& account, bool isCurrentUser);
    // USERPROFILE (the profile path), HOMEDRIVE (its first two characters),
    // HOMEPATH (the rest), USERNAME and USERDOMAIN (when not null), the user
    // folder table over `userDirs` (null: the user has no user-dirs.dirs),
    // and TEMP and TMP (the user's private temporary base,
    // <cache>/halvern-share/Temp, <cache> being $XDG_CACHE_HOME for the
    // running user when absolute, else <home>/.cache). Null profile:
    // ArgumentNullException "Argument UserProfile is NULL".
    void InitUserEnvironment(CUserProfile* userProfile, const std::map<std::string, std::string>* userDirs,
                             const std::string& nativeHome, bool isCurrentUser);
    // For each row: with `userDirs`, the row's key ("XDG_DOCUMENTS_DIR")
    // gives the folder; a key that is missing, equal to the home folder, or
    // outside the drive map leaves the variable undefined. Without
    // `userDirs`, the row's default for `column` (0: Vista and later), expanded
    // in one pass with `environment` and then the machine environment. The
    // value is stored without further expansion. Null arguments:
    // ArgumentNullException "Argument defaults is NULL", "Argument
    // Environment is NULL".
    void AddShellFoldersToEnvironment(const CShellFolderDefaults* defaults, int count, int column,
                                      CEnvironment* environment,
                                      const std::map<std::string, std::string>* userDirs,
                                      const std::string& nativeHome);
    // The user folder table: the XDG user dirs and the variables they set.
    static const CShellFolderDefaults* UserShellFolders(int& count);

    // ---- Multi-valued variables ----------------------------------------------------
    // A new list of every profile environment's value of `name`, in profile
    // order, null values left out.
    Base::SmartPtr<Base::List<Base::String>> CollectUserVariable(const char16_t* name);
    // FIXEDDRIVE, TEMP, APPDATA and the users' folder variables on the
    // machine environment. Always TRUE_.
    int InitMultiVariables();

    // ---- Icons ---------------------------------------------------------------------
    // Expands the reference with the machine environment, builds the icon;
    // when that throws ArgumentException, uses `fallback`; stores the result
    // under `number` unless it is null. Null reference: ArgumentNullException
    // "Argument FileNameAndIndex is NULL".
    void SetSystemIcon(int number, const char16_t* fileNameAndIndex, Base::SmartPtr<CIcon> fallback);
    // Icons 1 to 4 without fallback; FALSE_ when 1, 3 or 4 is then missing;
    // then the others with their fallbacks. See SystemIconName.
    int LoadSystemIcons();
    // The icon name of a standard icon number, null for a number without one.
    static const char16_t* SystemIconName(int number);

    // ---- Accounts ----------------------------------------------------------------------
    // "S-1-22-1-<effective uid>".
    static Base::String GetCurrentUserSid();
    // TRUE_ for a non-null, non-empty SID other than "S-1-5-18", "S-1-5-19"
    // and "S-1-5-20" (exact comparison).
    static int IsUserSid(const char16_t* sid);
    // Root, or a member (effective or supplementary group) of sudo, wheel or admin.
    static int IsAdministratorProcess();
    // The computer name: the host name (or the given one) in upper case; the
    // null String when there is none.
    Base::String GetComputerName() const;

private:
    int m_IsAdministrator;
};

}  // namespace Platform
