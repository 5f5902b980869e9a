#include "Platform/Util.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Base/Exception.h"
#include "Base/Log.h"
#include "Base/StringTable.h"
#include "OsLayer/Files/DriveMap.h"
#include "OsLayer/Files/Paths.h"
#include "OsLayer/LastError.h"
#include "OsLayer/Sync/Clock.h"
#include "OsLayer/Text/Utf.h"
#include "Platform/Canceled.h"
#include "Platform/Environment.h"

extern char** environ;

namespace Platform {

using Base::String;

namespace {

constexpr int kMaxCommandLine = 32768;
constexpr int kEnvironmentBuffer = 32768;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }


String AfterLast(const char16_t* s, char16_t c) { return String(s).SubstringAfterLast(c); }
String BeforeLast(const char16_t* s, char16_t c) { return String(s).SubstringBeforeLast(c); }

// ---- Native folders -------------------------------------------------------------

std::string EnvText(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Creates every missing folder of an absolute native path with `mode`.
bool MakeNativeFolders(const std::string& path, mode_t mode) {
    if (path.empty() || path[0] != '/') return false;
    size_t pos = 1;
    while (true) {
        size_t next = path.find('/', pos);
        std::string prefix = path.substr(0, next);
        if (!prefix.empty() && prefix != "/") {
            struct stat st;
            if (::stat(prefix.c_str(), &st) == 0) {
                if (!S_ISDIR(st.st_mode)) {
                    Os::SetLastError(Win32::ERROR_PATH_NOT_FOUND);
                    return false;
                }
            } else if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
                Os::SetLastErrorFromErrno(errno, false, Os::ExistsAs::AlreadyExists);
                return false;
            }
        }
        if (next == std::string::npos) break;
        pos = next + 1;
    }
    return true;
}

// The process's argument vector from /proc/self/cmdline.
bool ReadOwnArguments(std::vector<std::string>& out) {
    int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string data;
    char buf[4096];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\0', start);
        if (end == std::string::npos) end = data.size();
        out.push_back(data.substr(start, end - start));
        start = end + 1;
    }
    return !out.empty();
}

std::string OwnExecutable() {
    char buf[PATH_MAX + 1];
    ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return std::string();
    return std::string(buf, static_cast<size_t>(n));
}

// ---- Text resources ------------------------------------------------------------------

struct ResourceTable {
    std::mutex lock;
    std::map<std::pair<uint32_t, std::u16string>, std::string> entries;
};
ResourceTable& Resources() {
    static ResourceTable* table = new ResourceTable();  // lives to process exit
    return *table;
}

std::u16string UpperAscii(std::u16string_view s) {
    std::u16string out(s);
    for (char16_t& c : out) {
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    return out;
}

// ---- Windows error texts -----------------------------------------------------------

struct ErrorText {
    Win32::DWORD code;
    const char16_t* text;
};
// The system's message texts for the codes this system reports.
const ErrorText kErrorTexts[] = {
    {0, u"The operation completed successfully."},
    {1, u"Incorrect function."},
    {2, u"The system cannot find the file specified."},
    {3, u"The system cannot find the path specified."},
    {4, u"The system cannot open the file."},
    {5, u"Access is denied."},
    {6, u"The handle is invalid."},
    {8, u"Not enough memory resources are available to process this command."},
    {13, u"The data is invalid."},
    {14, u"Not enough memory resources are available to complete this operation."},
    {15, u"The system cannot find the drive specified."},
    {16, u"The directory cannot be removed."},
    {17, u"The system cannot move the file to a different disk drive."},
    {18, u"There are no more files."},
    {19, u"The media is write protected."},
    {21, u"The device is not ready."},
    {31, u"A device attached to the system is not functioning."},
    {32, u"The process cannot access the file because it is being used by another process."},
    {33, u"The process cannot access the file because another process has locked a portion of the file."},
    {38, u"Reached the end of the file."},
    {39, u"The disk is full."},
    {50, u"The request is not supported."},
    {53, u"The network path was not found."},
    {64, u"The specified network name is no longer available."},
    {80, u"The file exists."},
    {82, u"The directory or file cannot be created."},
    {87, u"The parameter is incorrect."},
    {109, u"The pipe has been ended."},
    {110, u"The system cannot open the device or file specified."},
    {112, u"There is not enough space on the disk."},
    {121, u"The semaphore timeout period has expired."},
    {122, u"The data area passed to a system call is too small."},
    {123, u"The filename, directory name, or volume label syntax is incorrect."},
    {127, u"The specified procedure could not be found."},
    {131, u"An attempt was made to move the file pointer before the beginning of the file."},
    {145, u"The directory is not empty."},
    {161, u"The specified path is invalid."},
    {170, u"The requested resource is in use."},
    {183, u"Cannot create a file when that file already exists."},
    {193, u"%1 is not a valid Win32 application."},
    {206, u"The filename or extension is too long."},
    {231, u"All pipe instances are busy."},
    {232, u"The pipe is being closed."},
    {233, u"No process is on the other end of the pipe."},
    {234, u"More data is available."},
    {259, u"No more data is available."},
    {267, u"The directory name is invalid."},
    {995, u"The I/O operation has been aborted because of either a thread exit or an application request."},
    {996, u"Overlapped I/O event is not in a signaled state."},
    {997, u"Overlapped I/O operation is in progress."},
    {998, u"Invalid access to memory location."},
    {1056, u"An instance of the service is already running."},
    {1060, u"The specified service does not exist as an installed service."},
    {1062, u"The service has not been started."},
    {1117, u"The request could not be performed because of an I/O device error."},
    {1168, u"Element not found."},
    {1223, u"The operation was canceled by the user."},
    {1225, u"The remote computer refused the network connection."},
    {1231, u"The network location cannot be reached. For information about network troubleshooting, see Windows Help."},
    {1232, u"The network location cannot be reached. For information about network troubleshooting, see Windows Help."},
    {1236, u"The network connection was aborted by the local system."},
    {1300, u"Not all privileges or groups referenced are assigned to the caller."},
    {1313, u"A specified privilege does not exist."},
    {1314, u"A required privilege is not held by the client."},
    {1400, u"Invalid window handle."},
    {1460, u"This operation returned because the timeout period expired."},
    {1921, u"The name of the file cannot be resolved by the system."},
};

// ---- Process start ---------------------------------------------------------------------

int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

Win32::DWORD ExitCodeOf(int status) {
    if (WIFEXITED(status)) return static_cast<Win32::DWORD>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return static_cast<Win32::DWORD>(128 + WTERMSIG(status));
    return 0xFFFFFFFFu;
}

// Whether any process of the group is left (zombies count until reaped).
bool GroupAlive(pid_t group) { return ::kill(-group, 0) == 0 || errno == EPERM; }

// Ends a whole group and reaps the leader when it is still ours to reap.
void EndGroup(pid_t group, bool leaderReaped) {
    ::kill(-group, SIGKILL);
    if (!leaderReaped) {
        int status = 0;
        while (::waitpid(group, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

// A child that is not waited for is reaped on a thread of its own, so it
// never stays a zombie.
void ReapInBackground(pid_t pid) {
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // No thread: the child stays a zombie until this process ends.
    }
}

// Milliseconds left of a limit started at `start` (INFINITE stays INFINITE).
Win32::DWORD Remaining(Win32::DWORD limit, uint64_t start) {
    if (limit == Win32::INFINITE) return Win32::INFINITE;
    uint64_t elapsed = Os::GetTickCount64() - start;
    return elapsed >= limit ? 0 : static_cast<Win32::DWORD>(limit - elapsed);
}

}  // namespace

// ---- Path and text operations -------------------------------------------------------------

String CUtil::GetStringAfterLastWack(const char16_t* s) {
    if (!s) HV_THROW(new Base::ArgumentNullException(u"Argument s is NULL"));
    return AfterLast(s, u'\\');
}

String CUtil::GetStringBeforeLastWack(const char16_t* s) {
    if (!s) HV_THROW(new Base::ArgumentNullException(u"Argument s is NULL"));
    return BeforeLast(s, u'\\');
}

String CUtil::GetStringAfterLastSeparator(const char16_t* s, const char16_t* separator) {
    if (!s) HV_THROW(new Base::ArgumentNullException(u"Argument s is NULL"));
    if (!separator || !*separator)
        HV_THROW(new Base::ArgumentNullException(u"Argument separator is NULL or empty"));
    return AfterLast(s, separator[0]);
}

String CUtil::GetStringBeforeLastSeparator(const char16_t* s, const char16_t* separator) {
    if (!s) HV_THROW(new Base::ArgumentNullException(u"Argument s is NULL"));
    if (!separator || !*separator)
        HV_THROW(new Base::ArgumentNullException(u"Argument separator is NULL or empty"));
    return BeforeLast(s, separator[0]);
}

String CUtil::AppendWack(const char16_t* s) {
    if (!s) HV_THROW(new Base::ArgumentNullException(u"Argument s is NULL"));
    std::u16string_view v(s);
    if (!v.empty() && v.back() == u'\\') return String(v);
    return String(std::u16string(v) + u'\\');
}

String CUtil::AddQuotes(const char16_t* str) {
    if (!str) HV_THROW(new Base::ArgumentNullException(u"Argument str is NULL"));
    return String(u"\"" + std::u16string(str) + u"\"");
}

String CUtil::ShortenForDisplay(const char16_t* s) {
    if (!s) return String(nullptr);
    std::u16string_view v(s);
    if (v.size() <= 25) return String(v);
    return String(std::u16string(v.substr(0, 22)) + u"...");
}

int CUtil::TryParseInt(const char16_t* text, int& value) {
    if (!text || !*text) return 0;
    // _wtoi: leading white space, an optional sign, digits; overflow gives
    // INT_MAX or INT_MIN.
    const char16_t* p = text;
    while (*p == u' ' || (*p >= u'\t' && *p <= u'\r')) ++p;
    bool negative = false;
    if (*p == u'+' || *p == u'-') {
        negative = *p == u'-';
        ++p;
    }
    int64_t acc = 0;
    bool overflow = false;
    while (*p >= u'0' && *p <= u'9') {
        if (!overflow) {
            acc = acc * 10 + (*p - u'0');
            if (acc > static_cast<int64_t>(INT_MAX) + 1) overflow = true;
        }
        ++p;
    }
    int result;
    if (overflow) {
        result = negative ? INT_MIN : INT_MAX;
    } else if (negative) {
        result = acc > static_cast<int64_t>(INT_MAX) + 0 ? INT_MIN : static_cast<int>(-acc);
    } else {
        result = acc > INT_MAX ? INT_MAX : static_cast<int>(acc);
    }
    value = result;
    if (result != 0) return (result != INT_MAX && result != INT_MIN) ? 1 : 0;
    for (const char16_t* q = text; *q; ++q) {
        if (*q != u'0') return 0;
    }
    return 1;
}

// ---- Command lines ---------------------------------------------------------------------

Base::SmartPtr<Base::List<String>> CUtil::SplitCommandLine(const char16_t* commandLine) {
    if (!commandLine) return nullptr;
    Base::SmartPtr<Base::List<String>> list = new Base::List<String>();
    std::u16string_view s(commandLine);
    size_t i = 0;
    if (s.empty()) return list;
    // The program name: no escapes.
    {
        std::u16string arg;
        if (s[0] == u'"') {
            ++i;
            while (i < s.size() && s[i] != u'"') arg += s[i++];
            if (i < s.size()) ++i;  // the closing quote
        } else {
            while (i < s.size() && !IsBlank(s[i])) arg += s[i++];
        }
        list->Add(String(arg));
    }
    while (true) {
        while (i < s.size() && IsBlank(s[i])) ++i;
        if (i >= s.size()) break;
        std::u16string arg;
        bool quoted = false;
        while (i < s.size()) {
            char16_t c = s[i];
            if (!quoted && IsBlank(c)) break;
            if (c == u'\\') {
                size_t n = 0;
                while (i < s.size() && s[i] == u'\\') {
                    ++n;
                    ++i;
                }
                if (i < s.size() && s[i] == u'"') {
                    arg.append(n / 2, u'\\');
                    if (n % 2 == 1) {
                        arg += u'"';
                        ++i;
                    }
                    // An even count leaves the quote to act below.
                } else {
                    arg.append(n, u'\\');
                }
                continue;
            }
            if (c == u'"') {
                if (quoted && i + 1 < s.size() && s[i + 1] == u'"') {
                    arg += u'"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += c;
            ++i;
        }
        list->Add(String(arg));
    }
    return list;
}

Base::String CUtil::QuoteArgument(const char16_t* argument) {
    std::u16string_view a = argument ? std::u16string_view(argument) : std::u16string_view();
    if (!a.empty() && a.find_first_of(u" \t\"") == std::u16string_view::npos) return String(a);
    std::u16string out = u"\"";
    size_t backslashes = 0;
    for (char16_t c : a) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        if (c == u'"') {
            out.append(backslashes * 2 + 1, u'\\');
        } else {
            out.append(backslashes, u'\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, u'\\');
    out += u'"';
    return String(out);
}

// ---- Programs ------------------------------------------------------------------------------

int CUtil::ExecuteProgram(const char16_t* AppPath, const char16_t* Parameters, int bWaitUntilFinished,
                          Win32::DWORD* pReturnCode, Win32::DWORD waitTime, int& timedOut,
                          const char16_t* currentDirectory, STARTUPINFOW* startupInfo) {
    return ExecuteProgram(AppPath, Parameters, bWaitUntilFinished, pReturnCode, waitTime, timedOut,
                          currentDirectory, startupInfo, nullptr, 0);
}

int CUtil::ExecuteProgram(const char16_t* AppPath, const char16_t* Parameters, int bWaitUntilFinished,
                          Win32::DWORD* pReturnCode, Win32::DWORD waitTime, int& timedOut,
                          const char16_t* currentDirectory, STARTUPINFOW* startupInfo, ICanceled* cancel,
                          int endOnTimeout) {
    if (!AppPath) HV_THROW(new Base::ArgumentNullException(u"Argument AppPath is NULL"));
    if (!Parameters) HV_THROW(new Base::ArgumentNullException(u"Argument Parameters is NULL"));
    if (!bWaitUntilFinished && pReturnCode)
        HV_THROW(new Base::InvalidOperationException(
            u"If bWaitUntilFinished is FALSE, pReturnCode is not outputted, and must be NULL"));
    timedOut = 0;
    if (pReturnCode) *pReturnCode = 0xFFFFFFFFu;

    std::u16string commandLine = u"\"" + std::u16string(AppPath) + u"\" " + std::u16string(Parameters);
    String command(commandLine);
    auto fail = [&](Win32::DWORD code) {
        Base::g_Log.Write(Base::CLog::LevelInformation, u"Failed to execute program (err: %d): %s",
                          static_cast<int>(code), command);
        Os::SetLastError(code);
        return 0;
    };
    if (commandLine.size() >= static_cast<size_t>(kMaxCommandLine)) return fail(0);

    Base::g_Log.Write(Base::CLog::LevelInformation, u"Executing Program (Wait: %d, WaitTime: %d): %s",
                      bWaitUntilFinished, static_cast<int>(waitTime), command);

    std::string program = ToNativePath(AppPath);
    if (program.empty()) return fail(Win32::ERROR_PATH_NOT_FOUND);
    std::string folder;
    if (currentDirectory) {
        folder = ToNativePath(currentDirectory);
        if (folder.empty()) return fail(Win32::ERROR_DIRECTORY);
    }
    Base::SmartPtr<Base::List<String>> args = SplitCommandLine(command);
    std::vector<std::string> argText;
    argText.push_back(program);
    for (int i = 1; args && i < args->get_Count(); ++i) argText.push_back(args->get_Item(i).ToUtf8String());
    std::vector<char*> argv;
    for (std::string& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    bool useHandles = startupInfo && (startupInfo->dwFlags & STARTF_USESTDHANDLES);
    if (useHandles) {
        posix_spawn_file_actions_adddup2(&actions, startupInfo->hStdInput, 0);
        posix_spawn_file_actions_adddup2(&actions, startupInfo->hStdOutput, 1);
        posix_spawn_file_actions_adddup2(&actions, startupInfo->hStdError, 2);
    }
    // Nothing but the standard streams is inherited.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return fail(Os::Win32FromErrnoAtPath(rc, program.c_str()));
    const Win32::DWORD remembered = 0;

    if (!bWaitUntilFinished) {
        ReapInBackground(pid);
        Base::g_Log.Write(Base::CLog::LevelInformation, u"Successfully executed program: %s", command);
        return 1;
    }

    const uint64_t start = Os::GetTickCount64();
    int pidfd = PidfdOpen(pid);
    bool exited = false;
    int status = 0;
    bool canceled = false;
    bool unknownStatus = false;
    // Waits for the program itself, in slices so that cancellation is seen.
    while (!exited) {
        if (cancel && cancel->IsCanceled()) {
            canceled = true;
            break;
        }
        Win32::DWORD left = Remaining(waitTime, start);
        if (left == 0) break;
        int slice = (cancel || left == Win32::INFINITE || left > 100) ? 100 : static_cast<int>(left);
        if (!cancel && left == Win32::INFINITE) slice = -1;
        if (pidfd >= 0) {
            struct pollfd p = {pidfd, POLLIN, 0};
            int n = ::poll(&p, 1, slice);
            if (n < 0 && errno != EINTR) break;
        } else {
            Os::Sleep(10);
        }
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            exited = true;
        } else if (r < 0 && errno == ECHILD) {
            // Reaped elsewhere (SIGCHLD ignored): ended, exit status unknown.
            exited = true;
            unknownStatus = true;
        } else if (r < 0 && errno != EINTR) {
            break;
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    if (!exited) {
        if (canceled || endOnTimeout) {
            EndGroup(pid, false);
        } else {
            ReapInBackground(pid);
        }
        if (canceled) return fail(Win32::ERROR_CANCELLED);
        Base::g_Log.Write(Base::CLog::LevelInformation, u"Program Timed Out: %s", command);
        timedOut = 1;
        return fail(endOnTimeout ? Win32::ERROR_TIMEOUT : remembered);
    }
    // The program has ended; what it started in its group may still run.
    while (GroupAlive(pid)) {
        if (cancel && cancel->IsCanceled()) {
            EndGroup(pid, true);
            return fail(Win32::ERROR_CANCELLED);
        }
        if (Remaining(waitTime, start) == 0) {
            if (endOnTimeout) EndGroup(pid, true);
            Base::g_Log.Write(Base::CLog::LevelInformation, u"Program Timed Out: %s", command);
            timedOut = 1;
            return fail(endOnTimeout ? Win32::ERROR_TIMEOUT : remembered);
        }
        Os::Sleep(100);
    }
    if (pReturnCode) *pReturnCode = unknownStatus ? 0xFFFFFFFFu : ExitCodeOf(status);
    Base::g_Log.Write(Base::CLog::LevelInformation, u"Successfully executed program: %s", command);
    return 1;
}

// ---- Resources -----------------------------------------------------------------------------

String CUtil::LoadStr(unsigned id) {
    String text;
    if (id >= 1 && id <= 0xFFFF) text = String(Base::MakeStringId(static_cast<uint16_t>(id)));
    if (text.get_Length() == 0) {
        Base::g_Log.Write(Base::CLog::LevelError, u"CUtil::LoadStr Failed to load resource '%d'",
                          static_cast<int>(id));
    }
    return text;
}

void CUtil::RegisterTextResources(const TextResourceEntry* entries, size_t count) {
    if (!entries) return;
    ResourceTable& table = Resources();
    std::lock_guard<std::mutex> guard(table.lock);
    for (size_t i = 0; i < count; ++i) {
        if (!entries[i].type || !entries[i].bytes) continue;
        table.entries[{entries[i].id, UpperAscii(entries[i].type)}] =
            std::string(entries[i].bytes, entries[i].size);
    }
}

String CUtil::LoadTextResource(unsigned id, const char16_t* type, HINSTANCE /*module*/) {
    std::string bytes;
    bool found = false;
    if (type) {
        ResourceTable& table = Resources();
        std::lock_guard<std::mutex> guard(table.lock);
        auto it = table.entries.find({id, UpperAscii(type)});
        if (it != table.entries.end()) {
            found = true;
            bytes = it->second;
        }
    }
    if (!found) {
        Base::g_Log.Write(Base::CLog::LevelError, u"CUtil::LoadTextResource Failed to load resource1 '%d'",
                          static_cast<int>(id));
        return String();
    }
    if (bytes.empty()) {
        Base::g_Log.Write(Base::CLog::LevelError, u"CUtil::LoadTextResource Failed to load resource2 '%d'",
                          static_cast<int>(id));
        return String();
    }
    bytes.append(4, '\0');
    return String::FromUtf8(bytes.c_str());
}

String CUtil::GetErrorMessage(Win32::DWORD error) {
    for (const ErrorText& e : kErrorTexts) {
        if (e.code == error) return String(e.text).Trim();
    }
    return String();
}

// ---- Display texts ----------------------------------------------------------------------------

String CUtil::FormatByteSize(uint64_t bytes) {
    if (bytes < 1024) return String::Format(u"%I64u bytes", bytes);
    static const char16_t* const units[] = {u"KB", u"MB", u"GB", u"TB", u"PB", u"EB"};
    int unit = 0;
    // value = bytes / 1024^(unit+1), kept in 1/1000 steps to cut (not round).
    long double value = static_cast<long double>(bytes) / 1024.0L;
    while (value >= 1000.0L && unit < 5) {
        value /= 1024.0L;
        ++unit;
    }
    uint64_t thousandths = static_cast<uint64_t>(value * 1000.0L);
    uint64_t whole = thousandths / 1000;
    if (whole >= 100) return String::Format(u"%I64u %s", whole, units[unit]);
    if (whole >= 10) {
        return String::Format(u"%I64u.%I64u %s", whole, (thousandths % 1000) / 100, units[unit]);
    }
    uint64_t hundredths = (thousandths % 1000) / 10;
    return String::Format(u"%I64u.%02d %s", whole, static_cast<int>(hundredths), units[unit]);
}

String CUtil::FormatBitRate(uint64_t bytesPerSecond) {
    int64_t bits = static_cast<int64_t>(bytesPerSecond * 8u);
    char buf[64];
    if (bits >= 1000000000000LL) {
        std::snprintf(buf, sizeof buf, "%.2f Tbps", static_cast<double>(bits) / 1e12);
    } else if (bits >= 1000000000LL) {
        std::snprintf(buf, sizeof buf, "%.2f Gbps", static_cast<double>(bits) / 1e9);
    } else if (bits >= 1000000LL) {
        std::snprintf(buf, sizeof buf, "%.2f Mbps", static_cast<double>(bits) / 1e6);
    } else if (bits >= 1000LL) {
        std::snprintf(buf, sizeof buf, "%.2f Kbps", static_cast<double>(bits) / 1e3);
    } else if (bits > 0) {
        std::snprintf(buf, sizeof buf, "%.2f Bps", static_cast<double>(bits));
    } else {
        return String(u"0 Bbps");
    }
    return String(buf);
}

String CUtil::FormatNumber(int64_t value) {
    // The user's grouping character (LC_NUMERIC of the environment); a
    // locale without one (C, POSIX) groups with ",".
    std::string separator = ",";
    locale_t loc = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (loc != static_cast<locale_t>(0)) {
        const char* sep = ::nl_langinfo_l(THOUSEP, loc);
        if (sep && *sep) separator = sep;
        ::freelocale(loc);
    }
    uint64_t magnitude = value < 0 ? static_cast<uint64_t>(-(value + 1)) + 1 : static_cast<uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    std::string out;
    int lead = static_cast<int>(digits.size() % 3);
    if (lead == 0) lead = 3;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (static_cast<int>(i) - lead) % 3 == 0) out += separator;
        out += digits[i];
    }
    if (value < 0) out = "-" + out;
    return String(out.c_str());
}

// ---- The running program -----------------------------------------------------------------------

String CUtil::GetModulePath() {
    std::string exe = OwnExecutable();
    if (exe.empty()) return String();
    return FromNativePath(exe);
}

String CUtil::GetModuleDirectory() {
    String path = GetModulePath();
    if (path.get_Length() == 0) return String();
    int last = path.LastIndexOf(u"\\");
    if (last < 0) return String();
    return path.Substring(0, last);
}

// ---- Environment ---------------------------------------------------------------------------------

String CUtil::ExpandEnvironmentVariables(const char16_t* text) {
    if (!text || !*text) return String();
    std::u16string_view s(text);
    std::u16string out;
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] == u'%') {
            size_t close = s.find(u'%', i + 1);
            if (close != std::u16string_view::npos && close > i + 1) {
                std::string name = Os::Utf16ToUtf8(s.substr(i + 1, close - i - 1));
                const char* value = std::getenv(name.c_str());
                if (value) {
                    out += Os::Utf8ToUtf16(value);
                    i = close + 1;
                    continue;
                }
                // Unknown: the text stays, the closing sign may open the next name.
                out += s.substr(i, close - i);
                i = close;
                continue;
            }
        }
        out += s[i++];
    }
    if (out.size() >= static_cast<size_t>(kEnvironmentBuffer)) return String(text);
    return String(out);
}

String CUtil::GetEnvironmentVariableValue(const char16_t* name) {
    if (!name) return String(nullptr);
    std::string n = Os::Utf16ToUtf8(std::u16string_view(name));
    const char* value = std::getenv(n.c_str());
    if (!value || !*value) return String(nullptr);
    std::u16string v = Os::Utf8ToUtf16(value);
    if (v.size() >= static_cast<size_t>(kEnvironmentBuffer)) return String(nullptr);
    return String(v);
}

// ---- Paths -----------------------------------------------------------------------------------------

std::string CUtil::ToNativePath(const char16_t* path) {
    if (!path || !*path) return std::string();
    if (path[0] == u'/') return Os::Utf16ToUtf8(std::u16string_view(path));
    std::shared_ptr<const Os::Fs::DriveMap> drives = Os::Fs::DriveMap::Current();
    if (!drives) return std::string();
    Os::Fs::ResolvedPath resolved;
    if (Os::Fs::ResolveWindowsPath(*drives, path, resolved) != 0) return std::string();
    return resolved.native;
}

String CUtil::FromNativePath(const std::string& nativePath) {
    std::shared_ptr<const Os::Fs::DriveMap> drives = Os::Fs::DriveMap::Current();
    if (!drives) return String(nullptr);
    return MachineFolderWindowsForm(*drives, nativePath);
}

// ---- Temporary folders ----------------------------------------------------------------------------

std::string CUtil::GetTempBaseNative() {
    std::string cache = EnvText("XDG_CACHE_HOME");
    if (cache.empty() || cache[0] != '/') {
        std::string home = EnvText("HOME");
        if (home.empty() || home[0] != '/') return std::string();
        cache = home + "/.cache";
    }
    std::string base = cache + "/halvern-share/Temp";
    if (!MakeNativeFolders(cache, 0700)) return std::string();
    std::string app = cache + "/halvern-share";
    for (const std::string& folder : {app, base}) {
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            Os::SetLastErrorFromErrno(errno);
            return std::string();
        }
        // The base must be this user's own real folder, closed to others.
        struct stat st;
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
            Os::SetLastError(Win32::ERROR_ACCESS_DENIED);
            return std::string();
        }
        if ((st.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
            Os::SetLastErrorFromErrno(errno);
            return std::string();
        }
    }
    return base;
}

std::string CUtil::CreateNativeTempDirectory(const char16_t* prefix, int maxAttempts) {
    std::string base = GetTempBaseNative();
    if (base.empty()) return std::string();
    std::string stem = (prefix && *prefix) ? Os::Utf16ToUtf8(std::u16string_view(prefix)) : std::string("tmp");
    if (stem.find('/') != std::string::npos || stem == "." || stem == "..") {
        Os::SetLastError(Win32::ERROR_INVALID_NAME);
        return std::string();
    }
    for (int i = 0; i < maxAttempts; ++i) {
        std::string path = base + "/" + stem + std::to_string(i);
        // mkdir never follows or reuses an existing entry: a name that is
        // taken (by anything, a symlink included) is skipped.
        if (::mkdir(path.c_str(), 0700) == 0) return path;
        if (errno != EEXIST) {
            Os::SetLastErrorFromErrno(errno, false, Os::ExistsAs::AlreadyExists);
            return std::string();
        }
    }
    Os::SetLastError(Win32::ERROR_ALREADY_EXISTS);
    return std::string();
}

String CUtil::CreateTempDirectory(const char16_t* prefix, int /*useWindowsTemp*/, int maxAttempts) {
    const std::string path = CreateNativeTempDirectory(prefix, maxAttempts);
    if (path.empty()) return String(nullptr);
    std::shared_ptr<const Os::Fs::DriveMap> drives = Os::Fs::DriveMap::Current();
    String windows = drives ? WindowsFormOfNativePath(*drives, path) : String(nullptr);
    if (windows.IsNull()) {
        ::rmdir(path.c_str());
        Os::SetLastError(Win32::ERROR_PATH_NOT_FOUND);
    }
    return windows;
}

// ---- The log -----------------------------------------------------------------------------------------

String CUtil::GetLogFilePath() {
    std::string data = EnvText("XDG_DATA_HOME");
    if (data.empty() || data[0] != '/') {
        std::string home = EnvText("HOME");
        if (home.empty() || home[0] != '/') return String(nullptr);
        data = home + "/.local/share";
    }
    if (!MakeNativeFolders(data, 0700)) return String(nullptr);
    std::string folder = data + "/Halvern Share/Logs";
    if (!MakeNativeFolders(folder, 0700)) return String(nullptr);
    std::string exe = OwnExecutable();
    if (exe.empty()) return String(nullptr);
    std::string name = exe.substr(exe.rfind('/') + 1);
    // Linux program files have no extension: the whole name is the stem then.
    size_t dot = name.find('.');
    if (dot != std::string::npos) name = name.substr(0, dot);
    if (name.empty()) return String(nullptr);
    return String((folder + "/" + name + ".log").c_str());
}

int CUtil::OpenLogFile() {
    String path = GetLogFilePath();
    if (path.IsNull()) return 0;
    return Base::g_Log.Open(path, Base::CLog::AppendModeFor(path));
}

// ---- Command line, times, GUIDs ---------------------------------------------------------------------

Base::SmartPtr<Base::List<String>> CUtil::GetCommandLineArgs() {
    std::vector<std::string> args;
    if (!ReadOwnArguments(args)) return nullptr;
    Base::SmartPtr<Base::List<String>> list = new Base::List<String>();
    for (const std::string& a : args) list->Add(String(a.c_str()));
    return list;
}

String CUtil::FormatUtcTime(int64_t t) {
    time_t value = static_cast<time_t>(t);
    struct tm parts;
    if (static_cast<int64_t>(value) != t || !::gmtime_r(&value, &parts) || parts.tm_year + 1900 > 9999 ||
        parts.tm_year + 1900 < 1970) {
        HV_THROW(new Base::SystemException(u"The time cannot be converted to UTC.",
                                           static_cast<unsigned int>(Win32::E_INVALIDARG)));
    }
    char buf[128];
    size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &parts);
    if (n == 0) return String();
    return String(buf);
}

String CUtil::GuidToString(const Win32::GUID& guid) {
    return String::Format(u"%s%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X%s", u"", guid.Data1,
                          static_cast<unsigned>(guid.Data2), static_cast<unsigned>(guid.Data3),
                          static_cast<unsigned>(guid.Data4[0]), static_cast<unsigned>(guid.Data4[1]),
                          static_cast<unsigned>(guid.Data4[2]), static_cast<unsigned>(guid.Data4[3]),
                          static_cast<unsigned>(guid.Data4[4]), static_cast<unsigned>(guid.Data4[5]),
                          static_cast<unsigned>(guid.Data4[6]), static_cast<unsigned>(guid.Data4[7]), u"");
}

}  // namespace Platform
