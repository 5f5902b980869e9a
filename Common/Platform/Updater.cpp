#include "Platform/Updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Base/Exception.h"
#include "Base/Log.h"
#include "OsLayer/Files/FileTime.h"
#include "OsLayer/LastError.h"
#include "Platform/Canceled.h"
#include "Platform/FileSystem.h"
#include "Platform/Registry.h"
#include "Platform/TrustedPath.h"
#include "Platform/Util.h"

namespace Platform {

using Base::SmartPtr;
using Base::String;

namespace {

constexpr uint64_t kTicksPerSecond = 10000000ULL;

// A folder and a name joined: CombinePath for a Windows-form folder, "/" for a native one.
String JoinPath(const String& folder, const char16_t* name) {
    std::u16string f(folder.View());
    if (f.empty() || f[0] != u'/') return CFileSystem::CombinePath(folder, name ? name : u"");
    if (f.back() != u'/') f += u'/';
    return String(f + std::u16string(name ? name : u""));
}

// The installed polkit actions, unless the environment names another folder.
std::string PolicyFolder() {
    const char* folder = std::getenv("HALVERN_SHARE_POLKIT_DIR");
    return folder && folder[0] == '/' ? std::string(folder) : std::string(CUpdater::PolicyFolder);
}

// An XML text with the five predefined entities replaced; false for any
// other entity.
bool UnescapeXml(const std::string& text, std::string& out) {
    static const struct {
        const char* entity;
        char value;
    } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    out.clear();
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '&') {
            out.push_back(text[i++]);
            continue;
        }
        bool known = false;
        for (const auto& e : kEntities) {
            size_t n = std::strlen(e.entity);
            if (text.compare(i, n, e.entity) == 0) {
                out.push_back(e.value);
                i += n;
                known = true;
                break;
            }
        }
        if (!known) return false;
    }
    return true;
}

// The program our polkit action lets pkexec run (its exec.path), read from
// the installed policy file; empty when the file or the action is missing.
std::string ActionProgram() {
    std::string path = PolicyFolder() + "/" + CUpdater::PolicyFileName;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::string();
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || text.size() > 65536) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    std::string open = std::string("<action id=\"") + CUpdater::PolkitActionId + "\"";
    size_t start = text.find(open);
    if (start == std::string::npos) return std::string();
    size_t end = text.find("</action>", start);
    if (end == std::string::npos) return std::string();
    std::string action = text.substr(start, end - start);
    const std::string key = "<annotate key=\"org.freedesktop.policykit.exec.path\">";
    size_t at = action.find(key);
    if (at == std::string::npos) return std::string();
    at += key.size();
    size_t close = action.find("</annotate>", at);
    if (close == std::string::npos) return std::string();
    std::string program;
    if (!UnescapeXml(action.substr(at, close - at), program)) return std::string();
    return program;
}

}  // namespace

// ---- CUpdaterInfo ----------------------------------------------------------------

CUpdaterInfo::CUpdaterInfo(const char16_t* registryKey, const char16_t* currentVersion,
                           const char16_t* updateInfoUrl, const char16_t* appExe, const char16_t* postUpdateArgs)
    : m_RegistryKey(registryKey),
      m_CurrentVersion(currentVersion),
      m_UpdateInfoUrl(updateInfoUrl),
      m_AppExe(appExe),
      m_PostUpdateArgs(postUpdateArgs) {
    if (!updateInfoUrl) HV_THROW(new Base::ArgumentNullException(u"Argument updateInfoUrl is NULL"));
}

String CUpdaterInfo::InfoAddress(const String& base, const char16_t* productKey) {
    String address = String::Format(u"%s/v1/version.txt", base);
    String branch = CRegistry::GetString(productKey, u"UpdateBranch");
    if (!branch.IsNull() && branch.get_Length() > 0) {
        String kept = String::KeepAlphanumeric(branch).ToLower();
        if (kept.get_Length() >= 1 && kept.get_Length() <= 49)
            address = String::Format(u"%s/v1/%s/version.txt", base, kept);
    }
    return address;
}

// ---- CUpdater ----------------------------------------------------------------------

CUpdater::CUpdater(SmartPtr<CUpdaterInfo> info, String programFolder)
    : m_Info(info), m_ProgramFolder(programFolder), m_CheckTimeout(CheckTimeoutMs) {
    if (!info) HV_THROW(new Base::ArgumentNullException(u"Argument UpdaterInfo is NULL"));
}

String CUpdater::GetProgramFolder() const {
    if (!m_ProgramFolder.IsNull()) return m_ProgramFolder;
    return CUtil::GetModuleDirectory();
}

String CUpdater::GetUpdaterPath() const { return JoinPath(GetProgramFolder(), UpdaterFileName); }

bool CUpdater::IsTrustedProgram(const std::string& nativePath, Win32::DWORD& error) {
    int fd = OpenTrustedProgram(nativePath, ::geteuid(), error);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

int CUpdater::OpenTrustedProgram(const std::string& nativePath, uid_t owner, Win32::DWORD& error) {
    if (nativePath.empty() || nativePath[0] != '/') {
        error = Win32::ERROR_FILE_NOT_FOUND;
        return -1;
    }
    int fd = CTrustedPath::OpenFile(nativePath, owner, error);
    if (fd < 0 && error != Win32::ERROR_ACCESS_DENIED) error = Win32::ERROR_FILE_NOT_FOUND;
    return fd;
}

int CUpdater::CheckForUpdates() { return CheckForUpdates(nullptr); }

int CUpdater::CheckForUpdates(ICanceled* cancel) {
    String path = GetUpdaterPath();
    Win32::DWORD why = 0;
    if (!IsTrustedProgram(CUtil::ToNativePath(path), why)) {
        Base::g_Log.Write(Base::CLog::LevelWarning, u"Updater not run (err: %d): %s", static_cast<int>(why), path);
        return 1;
    }
    String parameters = String::Format(u"/c %s %s", CUtil::QuoteArgument(m_Info->get_CurrentVersion()),
                                       CUtil::QuoteArgument(m_Info->get_UpdateInfoUrl()));
    Win32::DWORD code = 0;
    int timedOut = 0;
    if (!CUtil::ExecuteProgram(path, parameters, 1, &code, m_CheckTimeout, timedOut, nullptr, nullptr, cancel, 1)) {
        return 1;
    }
    return static_cast<int>(code);
}

int CUpdater::Update() {
    String path = GetUpdaterPath();
    std::string native = CUtil::ToNativePath(path);
    Win32::DWORD why = 0;
    if (!IsTrustedProgram(native, why)) {
        Base::g_Log.Write(Base::CLog::LevelWarning, u"Updater not run (err: %d): %s", static_cast<int>(why), path);
        Os::SetLastError(why);
        return 0;
    }
    String folder = GetProgramFolder();
    String app = JoinPath(folder, m_Info->get_AppExe());
    String parameters = String::Format(
        u"/u %s %s %s %s %s", CUtil::QuoteArgument(m_Info->get_CurrentVersion()),
        CUtil::QuoteArgument(m_Info->get_UpdateInfoUrl()), CUtil::QuoteArgument(folder), CUtil::QuoteArgument(app),
        CUtil::QuoteArgument(m_Info->get_PostUpdateArgs()));
    int timedOut = 0;
    if (::geteuid() == 0)
        return CUtil::ExecuteProgram(path, parameters, 0, nullptr, Win32::INFINITE, timedOut, nullptr, nullptr);

    // Not root: the install goes through pkexec, and only with our own
    // action naming this very Updater (else pkexec would ask for a password
    // to run something else, or refuse).
    std::string pkexec = m_Pkexec.empty() ? std::string(DefaultPkexecPath) : m_Pkexec;
    String pkexecPath = String::FromUtf8(pkexec.c_str());
    if (!IsTrustedProgram(pkexec, why)) {
        Base::g_Log.Write(Base::CLog::LevelWarning, u"Updater not run, pkexec missing or not trusted (err: %d): %s",
                          static_cast<int>(why), pkexecPath);
        Os::SetLastError(why);
        return 0;
    }
    std::string allowed = ActionProgram();
    if (allowed != native) {
        Base::g_Log.Write(Base::CLog::LevelWarning, u"Updater not run, no polkit action %s for it: %s",
                          String::FromUtf8(PolkitActionId), path);
        Os::SetLastError(Win32::ERROR_ACCESS_DENIED);
        return 0;
    }
    String elevated = String::Format(u"%s %s", CUtil::QuoteArgument(String::FromUtf8(native.c_str())), parameters);
    return CUtil::ExecuteProgram(pkexecPath, elevated, 0, nullptr, Win32::INFINITE, timedOut, nullptr, nullptr);
}

// ---- CCheckForUpdatesTask ---------------------------------------------------------------

CCheckForUpdatesTask::CCheckForUpdatesTask(SmartPtr<CUpdaterInfo> info)
    : m_Info(info), m_OwnerWindow(0), m_ProgramFolder(nullptr), m_CheckTimeout(CUpdater::CheckTimeoutMs) {
    if (!info) HV_THROW(new Base::ArgumentNullException(u"Argument UpdaterInfo is NULL"));
}

uint64_t CCheckForUpdatesTask::LocalFileTimeFromUnix(int64_t unixTime) {
    time_t t = static_cast<time_t>(unixTime);
    struct tm local;
    if (!::localtime_r(&t, &local)) return 0;
    // The local wall-clock fields counted as if they were UTC, whole seconds.
    int64_t wall = static_cast<int64_t>(::timegm(&local));
    if (wall < -Os::Fs::kUnixEpochAsFileTimeSeconds) return 0;
    return static_cast<uint64_t>(wall + Os::Fs::kUnixEpochAsFileTimeSeconds) * kTicksPerSecond;
}

bool CCheckForUpdatesTask::UnixFromLocalFileTime(uint64_t fileTime, int64_t& unixTime) {
    // FILETIME values up to 0x7FFFFFFFFFFFFFFF are valid (about year 30828).
    if (fileTime > 0x7FFFFFFFFFFFFFFFULL) return false;
    int64_t wall = static_cast<int64_t>(fileTime / kTicksPerSecond) - Os::Fs::kUnixEpochAsFileTimeSeconds;
    time_t w = static_cast<time_t>(wall);
    struct tm fields;
    if (!::gmtime_r(&w, &fields)) return false;
    if (fields.tm_year + 1900 < 1900) {
        unixTime = 0;
        return true;
    }
    fields.tm_isdst = -1;  // daylight saving decided by the runtime
    errno = 0;
    time_t t = ::mktime(&fields);
    if (t == static_cast<time_t>(-1) && errno != 0) return false;
    unixTime = static_cast<int64_t>(t);
    return true;
}

int CCheckForUpdatesTask::Run() {
    String keyName = m_Info->get_RegistryKey();
    if (keyName.IsNull()) return 0;
    uint32_t enabled = 0;
    if (!CRegistry::GetDWORD(keyName, u"CheckForUpdates", enabled) || enabled == 0) return 1;
    SmartPtr<CRegistryKey> key = CRegistry::CreateKey(keyName, Win32::KEY_ALL_ACCESS);
    if (!key) return 0;

    // A stored time that cannot be read counts as no valid last check.
    SmartPtr<CRegistryValue> last = key->GetValue(u"LastUpdateCheck");
    if (last && last->get_Type() == Win32::REG_BINARY && last->get_Size() == 8 && last->get_Data()) {
        uint64_t stored = 0;
        std::memcpy(&stored, last->get_Data(), 8);
        int64_t then = 0;
        int64_t now = static_cast<int64_t>(::time(nullptr));
        // Stored with whole seconds: a check in this very second counts as
        // recent too (a future time does not).
        if (UnixFromLocalFileTime(stored, then) && then <= now && now - then < 86400) return 1;
    }

    SmartPtr<CUpdater> updater = new CUpdater(m_Info, m_ProgramFolder);
    updater->set_CheckTimeout(m_CheckTimeout);
    int code = updater->CheckForUpdates(this);
    if (code == UpdaterExitNewerVersion) Os::PostMessage(m_OwnerWindow, WM_UPDATE_AVAILABLE, 0, 0);
    if (code == UpdaterExitUpToDate || code == UpdaterExitNewerVersion) {
        uint64_t now = LocalFileTimeFromUnix(static_cast<int64_t>(::time(nullptr)));
        uint8_t bytes[8];
        std::memcpy(bytes, &now, 8);
        SmartPtr<CRegistryValue> value = new CRegistryValue(u"LastUpdateCheck", Win32::REG_BINARY, bytes, 8u);
        key->SetValue(value.Get());  // a failed write is ignored
    }
    return 1;
}

}  // namespace Platform
