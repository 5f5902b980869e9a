/*
 * Builds, counts and tears down the single object that describes this Linux machine in Windows
 * terms: environment variables, user profiles, system version and icons. The first Initialize
 * checks the version, builds a CPlatformNT and runs its Init, which fills the machine environment,
 * then the profiles, the multi-valued variables and the icons, later steps drawing on what earlier
 * ones stored. The instance, its use count and the sources are shared state behind one lock.
 * Native paths go through the current drive map before they are stored as variables. Callers match
 * a successful Initialize with one Uninitialize and reach the object through GetInstance in
 * between.
 */
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 reports -Wstringop-overflow on the inlined SmartPtr release of
// objects with virtual bases when AddressSanitizer is on: a false positive.
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
#include "Platform/Platform.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <vector>

#include "Base/Exception.h"
#include "Base/Lock.h"
#include "OsLayer/Files/DriveMap.h"
#include "OsLayer/Text/Utf.h"
#include "OsLayer/Win32Values.h"
#include "Platform/StaticOrder.h"

namespace Platform {

using Base::List;
using Base::SmartPtr;
using Base::String;

// ---- Process-wide state ------------------------------------------------------------------
// Built before, and destroyed after, every ordinary static object; within this
// file in order of definition, so the instance goes before the lock.

namespace {
// Read and written only under g_PlatformLock. While the lock is free, `instance` is non-null
// exactly when `useCount` is above 0. `sources` stands apart from that pair: it may be set before
// the first start-up and outlives a tear-down.
struct PlatformState {
    SmartPtr<CPlatform> instance;
    int32_t useCount = 0;
    CPlatformSources sources;
};
}  // namespace

static SmartPtr<Base::Lock> g_PlatformLock HV_STATIC_ORDER(HV_STATIC_ORDER_PLATFORM_LOCK) = new Base::Lock();
static PlatformState g_PlatformState HV_STATIC_ORDER(HV_STATIC_ORDER_PLATFORM_LOCK);

// ---- CPlatform -----------------------------------------------------------------------------

CPlatform::CPlatform(const CPlatformSources& sources) : m_Sources(sources) {}

// Follows the currentUid override, whereas GetCurrentUserSid and IsAdministratorProcess ask the
// process itself. With an override in place the answers can differ.
uint32_t CPlatform::get_CurrentUid() const {
    return m_Sources.currentUid ? *m_Sources.currentUid : static_cast<uint32_t>(::geteuid());
}

CPlatform::~CPlatform() = default;

// The lock is held for the whole build, so a second thread waits and then merely raises the count
// instead of building a second instance. Two successful calls leave the count at 2 and need two
// Uninitialize calls; a failed call is not counted and needs none.
int CPlatform::Initialize() {
    Base::ScopeLock lock(g_PlatformLock.Get());
    PlatformState& state = g_PlatformState;
    if (state.useCount > 0) {
        ++state.useCount;
        return Win32::TRUE_;
    }
    state.instance = nullptr;  // nothing of an earlier start-up survives
    try {
        // This version object only decides whether to go on. The platform's own Init creates
        // another one from the same sources and keeps that.
        SmartPtr<COSVersion> version =
            state.sources.osVersion ? new COSVersion(*state.sources.osVersion) : new COSVersion();
        if (!version->get_IsValid() || !version->IsOneOf(OSVersionMask::Supported)) return Win32::FALSE_;

        SmartPtr<CPlatformNT> platform = new CPlatformNT(state.sources);
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        if (!platform->Init()) return Win32::FALSE_;  // the half-built object goes with `platform`
        // Published only after Init has succeeded, so GetInstance can never hand out a partly
        // filled object.
        state.instance = platform;
        state.useCount = 1;
        return Win32::TRUE_;
    } catch (Base::Exception* e) {
        // These exceptions are thrown as pointers to heap objects, so the handler owns the object
        // and has to delete it. The caller sees a plain FALSE_ and the count stays 0.
        delete e;
    } catch (const std::exception&) {
    }
    return Win32::FALSE_;
}

// A call with the count already at 0 changes nothing and still returns TRUE_. The count therefore
// never goes negative, and a later Initialize starts a fresh build.
int CPlatform::Uninitialize() {
    SmartPtr<CPlatform> released;  // let go of after the lock is left
    {
        Base::ScopeLock lock(g_PlatformLock.Get());
        PlatformState& state = g_PlatformState;
        if (state.useCount > 0) {
            --state.useCount;
            if (state.useCount == 0) {
                // The second reference taken here keeps the object alive when the shared one is
                // cleared. If it is the last reference, the destructor runs on return, when other
                // threads can already take the lock again.
                released = state.instance;
                state.instance = nullptr;
            }
        }
    }
    return Win32::TRUE_;
}

// The returned reference is copied before the ScopeLock is destroyed. Without the lock, a last
// Uninitialize could release the object between reading the pointer and counting the new
// reference.
SmartPtr<CPlatform> CPlatform::GetInstance() {
    Base::ScopeLock lock(g_PlatformLock.Get());
    return g_PlatformState.instance;
}

int CPlatform::GetUseCount() {
    Base::ScopeLock lock(g_PlatformLock.Get());
    return g_PlatformState.useCount;
}

void CPlatform::SetSources(const CPlatformSources& sources) {
    Base::ScopeLock lock(g_PlatformLock.Get());
    g_PlatformState.sources = sources;
}

CPlatformSources CPlatform::GetSources() {
    Base::ScopeLock lock(g_PlatformLock.Get());
    return g_PlatformState.sources;
}

// Creates the empty containers that the derived steps fill, so it has to run before them:
// InitSystemEnvironment, LoadUserProfiles and LoadSystemIcons each return FALSE_ when theirs is
// null.
int CPlatform::Init() {
    m_Environment = new CEnvironment();
    m_UserProfiles = new List<SmartPtr<CUserProfile>>();
    m_OSVersion = m_Sources.osVersion ? new COSVersion(*m_Sources.osVersion) : new COSVersion();
    if (!m_OSVersion->get_IsValid()) return Win32::FALSE_;
    m_IconCache = new CIconCache();
    return Win32::TRUE_;
}

// ---- CPlatformNT: start-up -------------------------------------------------------------------

CPlatformNT::CPlatformNT(const CPlatformSources& sources) : CPlatform(sources), m_IsAdministrator(0) {}

CPlatformNT::~CPlatformNT() = default;

// The order carries dependencies. Profile folders may expand against the machine environment and
// depend on the version, the multi-valued variables collect from the loaded profiles, and icon
// references are expanded with the finished environment.
int CPlatformNT::Init() {
    if (!CPlatform::Init()) return Win32::FALSE_;
    m_IsAdministrator = IsAdministratorProcess();
    // Loading another user's settings needs no extra privilege here: the
    // backup and restore privileges have no counterpart to enable.
    if (!InitSystemEnvironment()) return Win32::FALSE_;
    if (!LoadUserProfiles()) return Win32::FALSE_;
    InitMultiVariables();
    return LoadSystemIcons();
}

// ---- Accounts ----------------------------------------------------------------------------------

String CPlatformNT::GetCurrentUserSid() { return UserSidForUid(static_cast<uint32_t>(::geteuid())); }

// The three rejected values are the well-known Windows SIDs of LocalSystem, LocalService and
// NetworkService, which are service accounts rather than people.
int CPlatformNT::IsUserSid(const char16_t* sid) {
    if (!sid || !sid[0]) return Win32::FALSE_;
    String s(sid);
    if (s == u"S-1-5-18" || s == u"S-1-5-19" || s == u"S-1-5-20") return Win32::FALSE_;
    return Win32::TRUE_;
}

int CPlatformNT::IsAdministratorProcess() {
    if (::geteuid() == 0) return Win32::TRUE_;
    std::vector<gid_t> groups;
    // With size 0 getgroups only reports how many supplementary groups there are. If the second
    // call fails, the list is emptied, so no zero-filled entries are mistaken for group 0.
    int n = ::getgroups(0, nullptr);
    if (n > 0) {
        groups.resize(static_cast<size_t>(n));
        n = ::getgroups(n, groups.data());
        groups.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    // POSIX leaves open whether getgroups includes the effective group, so it is added by hand. A
    // duplicate does no harm to the search below.
    groups.push_back(::getegid());
    for (const char* name : {"sudo", "wheel", "admin"}) {
        long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
        std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
        struct group gr;
        struct group* found = nullptr;
        // ERANGE means the group's entry did not fit, so the buffer doubles and the call is
        // repeated. From 16384 bytes it takes eight doublings to reach 4194304 (1 << 22), where
        // the retries end and the group counts as not found.
        while (::getgrnam_r(name, &gr, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 22))
            buffer.resize(buffer.size() * 2);
        if (!found) continue;
        for (gid_t g : groups)
            if (g == found->gr_gid) return Win32::TRUE_;
    }
    return Win32::FALSE_;
}

// An empty name, given or queried, becomes the null String, which lets InitSystemEnvironment leave
// COMPUTERNAME alone instead of storing an empty value.
String CPlatformNT::GetComputerName() const {
    std::string host;
    if (m_Sources.hostName) {
        host = *m_Sources.hostName;
    } else {
        // Zero-filled and passed with one byte less than its size, so the text is terminated even
        // if gethostname cuts a long name short.
        char buffer[256] = {};
        if (::gethostname(buffer, sizeof buffer - 1) == 0) host = buffer;
    }
    if (host.empty()) return String(nullptr);
    return String(host.c_str()).ToUpper();
}

// ---- Machine environment -----------------------------------------------------------------------

int CPlatformNT::InitSystemEnvironment() {
    CEnvironment* env = m_Environment.Get();
    if (!env) return Win32::FALSE_;
    // Loaded first so that the values set below come after, and take precedence over, whatever the
    // process environment holds under the same names.
    env->LoadFromProcess();

    // The shared pointer must stay in scope as long as `map` is used, since `map` only refers to
    // the object it owns. With no current map an empty one stands in.
    std::shared_ptr<const Os::Fs::DriveMap> drives = Os::Fs::DriveMap::Current();
    Os::Fs::DriveMap empty;
    const Os::Fs::DriveMap& map = drives ? *drives : empty;

    String systemRoot = MachineFolderWindowsForm(map, "/usr");
    if (systemRoot.get_Length() < 2) return Win32::FALSE_;
    env->SetLiteralVariable(u"WINDIR", systemRoot);
    env->SetLiteralVariable(u"SYSTEMROOT", systemRoot);
    env->SetLiteralVariable(u"SYSTEMDRIVE", systemRoot.Substring(0, 2));

    String programFiles = MachineFolderWindowsForm(map, "/opt");
    if (programFiles.get_Length() == 0) return Win32::FALSE_;
    env->SetLiteralVariable(u"PROGRAMFILES", programFiles);
    env->SetLiteralVariable(u"PROGRAMFILES64", programFiles);

    String profiles = MachineFolderWindowsForm(map, "/home");
    if (profiles.IsNull()) return Win32::FALSE_;
    env->SetLiteralVariable(u"PROFILESFOLDER", profiles);

    String computer = GetComputerName();
    if (!computer.IsNull()) env->SetLiteralVariable(u"COMPUTERNAME", computer);
    return Win32::TRUE_;
}

// ---- Users ---------------------------------------------------------------------------------------

namespace {

// The user folders that have a Linux counterpart: the XDG user dirs. The
// defaults are those of xdg-user-dirs, which are also the Windows ones.
const CShellFolderDefaults kUserShellFolders[] = {
    {u"XDG_DESKTOP_DIR", u"CSIDL_DESKTOP", u"%USERPROFILE%\\Desktop", u"%USERPROFILE%\\Desktop"},
    {u"XDG_DOCUMENTS_DIR", u"CSIDL_PERSONAL", u"%USERPROFILE%\\Documents", u"%USERPROFILE%\\My Documents"},
    {u"XDG_TEMPLATES_DIR", u"CSIDL_TEMPLATES", u"%USERPROFILE%\\Templates", u"%USERPROFILE%\\Templates"},
    {u"XDG_DOCUMENTS_DIR", u"CSIDL_MYDOCUMENTS", u"%CSIDL_PERSONAL%", u"%CSIDL_PERSONAL%"},
    {u"XDG_PICTURES_DIR", u"CSIDL_MYPICTURES", u"%USERPROFILE%\\Pictures", u"%CSIDL_PERSONAL%\\My Pictures"},
    {u"XDG_MUSIC_DIR", u"CSIDL_MYMUSIC", u"%USERPROFILE%\\Music", u"%CSIDL_PERSONAL%\\My Music"},
    {u"XDG_VIDEOS_DIR", u"CSIDL_MYVIDEO", u"%USERPROFILE%\\Videos", u"%CSIDL_PERSONAL%\\My Videos"},
    {u"XDG_DOWNLOAD_DIR", u"CSIDL_DOWNLOADS", u"%USERPROFILE%\\Downloads", u"%CSIDL_PERSONAL%\\Downloads"},
};

// The size test keeps the root folder: "/home/ann//" becomes "/home/ann", but "/" stays "/".
// Having one spelling per folder lets home paths be compared as plain strings.
std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Relative paths are refused because their meaning would change with the working directory. stat
// follows symbolic links, so a link to a folder counts as a folder.
bool IsFolder(const std::string& path) {
    struct stat st;
    return !path.empty() && path[0] == '/' && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The caller's `keep` owns the map, and the returned reference is valid only while `keep` is left
// unchanged. The static empty map serves when there is no current one, so callers need no null
// check.
const Os::Fs::DriveMap& CurrentDrives(std::shared_ptr<const Os::Fs::DriveMap>& keep) {
    static const Os::Fs::DriveMap kEmpty;
    keep = Os::Fs::DriveMap::Current();
    return keep ? *keep : kEmpty;
}

}  // namespace

const CShellFolderDefaults* CPlatformNT::UserShellFolders(int& count) {
    count = static_cast<int>(sizeof kUserShellFolders / sizeof kUserShellFolders[0]);
    return kUserShellFolders;
}

// Success does not promise a current profile: when no loaded profile has the current uid's SID, as
// for root, m_CurrentUserProfile stays null and the result is still TRUE_. Accounts without a
// usable profile are skipped rather than failing the start-up.
int CPlatformNT::LoadUserProfiles() {
    if (!m_UserProfiles) return Win32::FALSE_;
    std::optional<std::vector<CUserAccount>> accounts = ReadPasswd(m_Sources.passwdFile);
    if (!accounts) return Win32::FALSE_;
    CUidRange range = ReadUidRange(m_Sources.loginDefsFile);
    uint32_t current = get_CurrentUid();
    String currentSid = UserSidForUid(current);

    // The running user's home is where this process keeps its files: $HOME
    // when that is a folder (two instances on one machine each have their own).
    const char* envHome = std::getenv("HOME");
    std::string runningHome = envHome ? WithoutTrailingSlash(envHome) : std::string();
    // The home is replaced before SelectOrdinaryUsers runs, so the selection and the profile both
    // work from the running home. If $HOME is unset, relative or no folder, the passwd entry
    // stands.
    for (CUserAccount& a : *accounts)
        if (a.uid == current && IsFolder(runningHome)) a.home = runningHome;

    for (const CUserAccount& account : SelectOrdinaryUsers(*accounts, range)) {
        bool isCurrent = account.uid == current;
        SmartPtr<CUserProfile> profile = GetUserProfile(account, isCurrent);
        if (!profile) continue;
        if (!IsUserSid(profile->get_Sid())) continue;
        m_UserProfiles->Add(profile);
        // Should several profiles carry this SID, the last one in the list becomes the current
        // profile.
        if (profile->get_Sid() == currentSid) m_CurrentUserProfile = profile;
    }
    return Win32::TRUE_;
}

SmartPtr<CUserProfile> CPlatformNT::GetUserProfile(const CUserAccount& account, bool isCurrentUser) {
    std::shared_ptr<const Os::Fs::DriveMap> keep;
    const Os::Fs::DriveMap& drives = CurrentDrives(keep);
    std::string home = WithoutTrailingSlash(account.home);
    String profilePath = WindowsFormOfNativePath(drives, home);
    // InitUserEnvironment splits this path after two characters, so a shorter one, including the
    // result for a home outside the drive map, yields no profile.
    if (profilePath.get_Length() < 2) return nullptr;

    String computer = GetComputerName();
    SmartPtr<CUserProfile> profile =
        new CUserProfile(UserSidForUid(account.uid), profilePath, String(account.name.c_str()),
                         computer.IsNull() ? String(u"") : computer);
    std::optional<std::map<std::string, std::string>> dirs =
        ReadUserDirs(UserDirsFileOf(home, isCurrentUser), home);
    InitUserEnvironment(profile, dirs ? &*dirs : nullptr, home, isCurrentUser);
    return profile;
}

// USERPROFILE has to be set before the folder table is processed, because the table's defaults
// refer to it.
void CPlatformNT::InitUserEnvironment(CUserProfile* userProfile, const std::map<std::string, std::string>* userDirs,
                                      const std::string& nativeHome, bool isCurrentUser) {
    if (!userProfile) HV_THROW(new Base::ArgumentNullException(u"Argument UserProfile is NULL"));
    SmartPtr<CEnvironment> env = userProfile->get_Environment();
    String path = userProfile->get_ProfilePath();
    env->SetLiteralVariable(u"USERPROFILE", path);
    // A profile path of "C:\home\ann" gives HOMEDRIVE "C:" and HOMEPATH "\home\ann"; joined, the
    // two give the path again.
    env->SetLiteralVariable(u"HOMEDRIVE", path.Substring(0, 2));
    env->SetLiteralVariable(u"HOMEPATH", path.Substring(2));
    String user = userProfile->get_UserName();
    if (!user.IsNull()) env->SetLiteralVariable(u"USERNAME", user);
    String domain = userProfile->get_DomainName();
    if (!domain.IsNull()) env->SetLiteralVariable(u"USERDOMAIN", domain);

    // Without version information the older column is chosen, so documents go to "My Documents"
    // with pictures, music and videos beneath it.
    int column = (m_OSVersion && m_OSVersion->IsOneOf(OSVersionMask::VistaAndLater)) ? 0 : 1;
    int count = 0;
    const CShellFolderDefaults* rows = UserShellFolders(count);
    AddShellFoldersToEnvironment(rows, count, column, env, userDirs, nativeHome);

    // The private temporary base of the user.
    std::string cache;
    // XDG_CACHE_HOME belongs to this process's user, so applying it to other accounts would send
    // all their temporary files to one place.
    const char* cacheHome = isCurrentUser ? std::getenv("XDG_CACHE_HOME") : nullptr;
    if (cacheHome && cacheHome[0] == '/')
        cache = WithoutTrailingSlash(cacheHome);
    else
        cache = (nativeHome == "/" ? std::string() : nativeHome) + "/.cache";
    std::shared_ptr<const Os::Fs::DriveMap> keep;
    String temp = WindowsFormOfNativePath(CurrentDrives(keep), cache + "/halvern-share/Temp");
    if (!temp.IsNull()) {
        env->SetLiteralVariable(u"TEMP", temp);
        env->SetLiteralVariable(u"TMP", temp);
    }
}

void CPlatformNT::AddShellFoldersToEnvironment(const CShellFolderDefaults* defaults, int count, int column,
                                               CEnvironment* environment,
                                               const std::map<std::string, std::string>* userDirs,
                                               const std::string& nativeHome) {
    if (!defaults) HV_THROW(new Base::ArgumentNullException(u"Argument defaults is NULL"));
    if (!environment) HV_THROW(new Base::ArgumentNullException(u"Argument Environment is NULL"));
    std::shared_ptr<const Os::Fs::DriveMap> keep;
    const Os::Fs::DriveMap& drives = CurrentDrives(keep);
    std::string home = WithoutTrailingSlash(nativeHome);
    // Rows are handled in table order, and a default may use a variable set by an earlier row. In
    // column 1 with USERPROFILE "C:\home\ann", CSIDL_PERSONAL becomes "C:\home\ann\My Documents"
    // and CSIDL_MYPICTURES then becomes "C:\home\ann\My Documents\My Pictures". Moving
    // CSIDL_PERSONAL down the table would break this.
    for (int i = 0; i < count; ++i) {
        const CShellFolderDefaults& row = defaults[i];
        String value(nullptr);
        if (userDirs) {
            auto it = userDirs->find(Os::Utf16ToUtf8(std::u16string_view(row.valueName)));
            // xdg-user-dirs marks a folder as disabled by pointing it at the home folder, hence
            // the comparison. The row is skipped and its default is not used either, since
            // defaults apply only to users without a dirs file.
            if (it == userDirs->end() || WithoutTrailingSlash(it->second) == home) continue;  // undefined
            value = WindowsFormOfNativePath(drives, it->second);
            if (value.IsNull()) continue;
        } else {
            const char16_t* candidate = column == 0 ? row.defaultVista : row.defaultEarlier;
            if (!candidate) continue;
            value = CEnvironment::ExpandWith(candidate, environment, m_Environment.Get());
        }
        environment->SetLiteralVariable(row.variable, value);
    }
}

// ---- Multi-valued variables ----------------------------------------------------------------------

SmartPtr<List<String>> CPlatformNT::CollectUserVariable(const char16_t* name) {
    SmartPtr<List<String>> values = new List<String>();
    if (!m_UserProfiles) return values;
    int count = m_UserProfiles->get_Count();
    for (int i = 0; i < count; ++i) {
        SmartPtr<CUserProfile> profile = m_UserProfiles->get_Item(i);
        if (!profile) continue;
        String value = profile->get_Environment()->GetVariable(name);
        if (!value.IsNull()) values->Add(value);
    }
    return values;
}

// Runs after the profiles are loaded, since an empty profile list would leave only the machine's
// own entries. It replaces nothing in the profiles; the lists go to the machine environment.
int CPlatformNT::InitMultiVariables() {
    CEnvironment* env = m_Environment.Get();
    if (!env) return Win32::TRUE_;

    SmartPtr<List<String>> fixed = new List<String>();
    std::shared_ptr<const Os::Fs::DriveMap> keep;
    for (const Os::Fs::Drive& d : CurrentDrives(keep).Drives()) {
        if (d.type != Win32::DRIVE_FIXED) continue;
        // Lowers ASCII letters by arithmetic, independent of the locale: 'C' is 2 past 'A' and
        // becomes 'c', giving "c:". Other characters pass through unchanged.
        char16_t letter = d.letter >= u'A' && d.letter <= u'Z' ? static_cast<char16_t>(d.letter - u'A' + u'a') : d.letter;
        char16_t text[3] = {letter, u':', 0};
        fixed->Add(String(text));
    }
    env->SetMultiVariable(u"FIXEDDRIVE", fixed);

    SmartPtr<List<String>> temp = CollectUserVariable(u"TEMP");
    // The machine's temporary folder comes after those of the users, in the same list.
    temp->Add(env->Expand(u"%windir%\\temp"));
    env->SetMultiVariable(u"TEMP", temp);

    SmartPtr<List<String>> appData = CollectUserVariable(u"APPDATA");
    // The machine's part only when the machine has such a folder.
    if (!env->GetVariable(u"ALLUSERSAPPDATA").IsNull()) appData->Add(env->Expand(u"%ALLUSERSAPPDATA%"));
    env->SetMultiVariable(u"APPDATA", appData);

    static const char16_t* const kCollected[] = {
        u"LOCALAPPDATA",      u"CSIDL_CDBURN_AREA", u"CSIDL_COOKIES",    u"CSIDL_DESKTOP",
        u"CSIDL_FAVORITES",   u"CSIDL_HISTORY",     u"CSIDL_INTERNET_CACHE", u"CSIDL_NETHOOD",
        u"CSIDL_PERSONAL",    u"CSIDL_PRINTHOOD",   u"CSIDL_QUICKLAUNCH", u"CSIDL_RECENT",
        u"CSIDL_SENDTO",      u"CSIDL_STARTMENU",   u"CSIDL_TEMPLATES",  u"CSIDL_PROGRAMS",
        u"CSIDL_STARTUP",     u"CSIDL_MYDOCUMENTS", u"CSIDL_MYPICTURES", u"CSIDL_MYMUSIC",
        u"CSIDL_MYVIDEO",
    };
    // A name that no profile defines is still set, with an empty list.
    for (const char16_t* name : kCollected) env->SetMultiVariable(name, CollectUserVariable(name));
    return Win32::TRUE_;
}

// ---- Icons ---------------------------------------------------------------------------------------

namespace {

struct SystemIconRow {
    int number;
    const char16_t* name;
};

// The standard icons as freedesktop names. 1 folders, 2 files without an
// icon of their own, 3 programs, 17-21 drives by type (fixed, network,
// optical, removable, RAM), 22-30 the user folders, 37 settings.
const SystemIconRow kSystemIcons[] = {
    {1, u"folder"},
    {2, u"text-x-generic"},
    {3, u"application-x-executable"},
    {4, u"folder-documents"},
    {5, u"folder-documents"},
    {6, u"computer"},
    {7, u"application-x-executable"},
    {8, u"drive-optical"},
    {9, u"system-search"},
    {10, u"network-workgroup"},
    {11, u"folder"},
    {12, u"user-trash"},
    {13, u"preferences-desktop-remote-desktop"},
    {14, u"document-revert"},
    {15, u"application-x-executable"},
    {16, u"folder-documents"},
    {17, u"drive-harddisk"},
    {18, u"folder-remote"},
    {19, u"drive-optical"},
    {20, u"drive-removable-media"},
    {21, u"drive-harddisk"},
    {22, u"folder-documents"},
    {23, u"folder-pictures"},
    {24, u"folder-music"},
    {25, u"folder-videos"},
    {26, u"user-bookmarks"},
    {27, u"folder"},
    {28, u"user-desktop"},
    {29, u"folder-remote"},
    {30, u"folder-download"},
    {31, u"folder"},
    {32, u"folder"},
    {33, u"computer"},
    {34, u"folder"},
    {35, u"folder-remote"},
    {36, u"folder-documents"},
    {37, u"preferences-system"},  // settings: the Tools page's Settings button
};

}  // namespace

// A number missing from the table gives null, which SetSystemIcon rejects with an exception. Each
// number that LoadSystemIcons asks for therefore needs a row in kSystemIcons.
const char16_t* CPlatformNT::SystemIconName(int number) {
    for (const SystemIconRow& row : kSystemIcons)
        if (row.number == number) return row.name;
    return nullptr;
}

// When no icon results, the cache is not touched and the number stays without an entry.
// LoadSystemIcons relies on this to detect missing basic icons.
void CPlatformNT::SetSystemIcon(int number, const char16_t* fileNameAndIndex, SmartPtr<CIcon> fallback) {
    if (!fileNameAndIndex) HV_THROW(new Base::ArgumentNullException(u"Argument FileNameAndIndex is NULL"));
    String reference = m_Environment ? m_Environment->Expand(fileNameAndIndex) : String(fileNameAndIndex);
    SmartPtr<CIcon> icon = CIcon::FromFile(reference, fallback);
    if (icon && m_IconCache) m_IconCache->set_Item(number, icon);
}

int CPlatformNT::LoadSystemIcons() {
    if (!m_IconCache) return Win32::FALSE_;
    // These come first and without a fallback because 1, 3 and 4 are themselves the fallbacks for
    // the rest. Icon 2 may be missing without failing the start-up, as no other icon depends on
    // it.
    for (int n = 1; n <= 4; ++n) SetSystemIcon(n, SystemIconName(n), nullptr);
    SmartPtr<CIcon> icon1, icon3, icon4;
    if (!m_IconCache->TryGetValue(1, icon1) || !m_IconCache->TryGetValue(3, icon3) ||
        !m_IconCache->TryGetValue(4, icon4))
        return Win32::FALSE_;

    struct Later {
        int number;
        int fallback;
    };
    // Covers 5 to 37, each number once, paired with the basic icon to use instead. For example, 30
    // falls back to the folder icon 1, and 7 to the program icon 3.
    static const Later kWithFallback[] = {
        {5, 1},  {6, 1},  {7, 3},  {8, 4},  {9, 4},  {10, 4}, {11, 4}, {12, 4},  {13, 4},  {14, 4},
        {15, 3}, {16, 4}, {17, 1}, {18, 1}, {19, 1}, {20, 1}, {21, 1}, {27, 1},  {35, 1},  {36, 4},
        {37, 4}, {22, 1}, {23, 1}, {24, 1}, {25, 1}, {26, 1}, {28, 1}, {29, 1},  {30, 1},  {31, 1},
        {32, 1}, {33, 1}, {34, 1},
    };
    for (const Later& l : kWithFallback) {
        // Any fallback value other than 1 or 3 selects icon 4, so a row naming another number
        // would need a branch of its own here.
        SmartPtr<CIcon> fallback = l.fallback == 1 ? icon1 : l.fallback == 3 ? icon3 : icon4;
        SetSystemIcon(l.number, SystemIconName(l.number), fallback);
    }
    return Win32::TRUE_;
}

}  // namespace Platform
