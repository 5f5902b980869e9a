#pragma once
// CUserProfile: one user of this machine as the platform start-up found it
// (Platform.h): the user's SID, profile folder (Windows form), account name
// and domain, and an environment of the user's own that holds the user's
// folder variables (USERPROFILE, USERNAME, CSIDL_PERSONAL, ...).
//
// On this system the users are the accounts of the passwd database whose uid
// lies between UID_MIN and UID_MAX of /etc/login.defs (1000 and 60000 when
// the file does not say) and whose home folder exists; a user's SID is
// "S-1-22-1-<uid>", the domain is the computer name. The helpers below read
// those sources; the file paths are parameters so that tests use fixtures.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "Platform/Environment.h"
#include "Platform/RegistryKey.h"

namespace Platform {

class CUserProfile : public virtual Base::Object {
public:
    // User and domain names are the empty (non-null) String. Null arguments:
    // ArgumentNullException "sid is NULL" / "profilePath is NULL".
    CUserProfile(const char16_t* sid, const char16_t* profilePath);
    // Null arguments: "sid is NULL", "profilePath is NULL", "userName is
    // NULL", "domainName is NULL".
    CUserProfile(const char16_t* sid, const char16_t* profilePath, const char16_t* userName,
                 const char16_t* domainName);
    ~CUserProfile() override;
    CUserProfile(const CUserProfile&) = delete;
    CUserProfile& operator=(const CUserProfile&) = delete;

    Base::String get_Sid() const { return m_Sid; }
    Base::String get_ProfilePath() const { return m_ProfilePath; }
    Base::String get_UserName() const { return m_UserName; }
    Base::String get_DomainName() const { return m_DomainName; }
    // Never null; created empty by the constructor.
    Base::SmartPtr<CEnvironment> get_Environment() const { return m_Environment; }

    // The user's registry hive loaded as "HKU\<SID>" from the profile's
    // "NTUSER.DAT" (the registry store takes that as the user's own store),
    // through CRegistry::LoadKey: the hive stays loaded until the last
    // reference to the key goes. Null at once for an empty profile path, and
    // for every load failure (the running user's hive, which is in use as
    // HKEY_CURRENT_USER, included).
    Base::SmartPtr<CRegistryKey> LoadRegistryHive() const;

private:
    Base::String m_Sid;
    Base::String m_ProfilePath;
    Base::String m_UserName;
    Base::String m_DomainName;
    Base::SmartPtr<CEnvironment> m_Environment;
};

// ---- Where the users come from ----------------------------------------------------

inline constexpr const char* kDefaultPasswdFile = "/etc/passwd";
inline constexpr const char* kDefaultLoginDefsFile = "/etc/login.defs";

// The uids of ordinary users (both ends included).
struct CUidRange {
    uint32_t min = 1000;
    uint32_t max = 60000;
};

// UID_MIN and UID_MAX of a login.defs text ("UID_MIN   1000"; "#" starts a
// comment; decimal, 0x hexadecimal or 0 octal numbers). A value that is
// missing or cannot be read keeps its default; a range whose minimum lies
// above its maximum gives the defaults for both.
CUidRange ParseUidRange(std::string_view loginDefsText);
// The same for a file; a file that cannot be read gives the defaults.
CUidRange ReadUidRange(const std::string& loginDefsFile);

// One passwd entry, as much as the profiles use.
struct CUserAccount {
    std::string name;
    uint32_t uid = 0;
    std::string home;
};

// The entries of a passwd text (seven ":"-separated fields per line); lines
// with another number of fields, an empty name, a uid that is not a decimal
// number below 2^32, and NIS "+"/"-" lines are skipped.
std::vector<CUserAccount> ParsePasswd(std::string_view passwdText);
// The same for a file; null when the file cannot be read (not a regular file,
// unreadable, larger than 64 MiB).
std::optional<std::vector<CUserAccount>> ReadPasswd(const std::string& passwdFile);
// The accounts that are ordinary users: uid within the range, an absolute
// home folder that exists as a folder. Order kept.
std::vector<CUserAccount> SelectOrdinaryUsers(const std::vector<CUserAccount>& accounts, CUidRange range);

// The folders of a user-dirs.dirs text (XDG_DESKTOP_DIR="$HOME/Desktop"):
// key ("XDG_DESKTOP_DIR") -> absolute native folder without a trailing "/".
// A value is "$HOME" optionally followed by "/..." (relative to `home`) or an
// absolute path, in double quotes; "\" takes the next character literally.
// Lines of another form are skipped; a later line for a key replaces an
// earlier one.
std::map<std::string, std::string> ParseUserDirs(std::string_view text, std::string_view home);
// The same for a file; null when the file cannot be read (missing included).
std::optional<std::map<std::string, std::string>> ReadUserDirs(const std::string& file,
                                                               std::string_view home);
// A user's user-dirs.dirs: <home>/.config/user-dirs.dirs, or for the user
// who runs this process $XDG_CONFIG_HOME/user-dirs.dirs when that variable
// holds an absolute path.
std::string UserDirsFileOf(std::string_view home, bool isCurrentUser);

// "S-1-22-1-<uid>".
Base::String UserSidForUid(uint32_t uid);

// Reads a regular file of at most `limit` bytes without blocking on FIFOs or
// devices; null when that is not possible.
std::optional<std::string> ReadSmallTextFile(const std::string& path, size_t limit);

}  // namespace Platform
