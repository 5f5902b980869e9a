#include "Platform/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Base/Exception.h"
#include "OsLayer/LastError.h"
#include "OsLayer/Text/CaseMap.h"

namespace Platform {

namespace {

bool ReadSmallFile(const std::string& path, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[4096];
    out.clear();
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > 65536) break;
    }
    ::close(fd);
    return true;
}

bool ParseUnsigned(const std::string& text, uint32_t& value) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFu) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

struct PrivilegeMap {
    const char16_t* name;
    int caps[3];  // -1 ends the list
};

// The Windows privileges this system enables, as capabilities.
const PrivilegeMap kPrivileges[] = {
    {u"SeBackupPrivilege", {CAP_DAC_READ_SEARCH, -1, -1}},
    {u"SeRestorePrivilege", {CAP_DAC_OVERRIDE, CAP_FOWNER, CAP_CHOWN}},
    {u"SeTakeOwnershipPrivilege", {CAP_FOWNER, CAP_CHOWN, -1}},
    {u"SeSecurityPrivilege", {CAP_FOWNER, -1, -1}},
    {u"SeShutdownPrivilege", {CAP_SYS_BOOT, -1, -1}},
    {u"SeDebugPrivilege", {CAP_SYS_PTRACE, -1, -1}},
    {u"SeSystemtimePrivilege", {CAP_SYS_TIME, -1, -1}},
    {u"SeIncreaseQuotaPrivilege", {CAP_SYS_RESOURCE, -1, -1}},
    {u"SeTcbPrivilege", {CAP_SYS_ADMIN, -1, -1}},
    {u"SeChangeNotifyPrivilege", {-1, -1, -1}},  // every process has it
};

}  // namespace

bool CProcess::ParseStatLine(const std::string& text, CProcessEntry& entry) {
    size_t open = text.find('(');
    size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    uint32_t pid = 0;
    size_t pidEnd = text.find_last_not_of(' ', open == 0 ? 0 : open - 1);
    if (open == 0 || pidEnd == std::string::npos) return false;
    if (!ParseUnsigned(text.substr(0, pidEnd + 1), pid)) return false;
    // After ")": " <state> <ppid> ...".
    size_t p = close + 1;
    while (p < text.size() && text[p] == ' ') ++p;
    if (p >= text.size()) return false;
    ++p;  // the state letter
    while (p < text.size() && text[p] == ' ') ++p;
    size_t end = text.find(' ', p);
    uint32_t ppid = 0;
    if (!ParseUnsigned(text.substr(p, end == std::string::npos ? std::string::npos : end - p), ppid)) return false;
    std::string name = text.substr(open + 1, close - open - 1);
    entry.Name = name.empty() ? Base::String(u"Idle") : Base::String(name.c_str());
    entry.ProcessId = pid;
    entry.ParentProcessId = ppid;
    return true;
}

int CProcess::EnumerateProcesses(CEnumerateProcessCallback* callback) {
    if (!callback) HV_THROW(new Base::ArgumentNullException(u"Argument Callback is NULL"));
    DIR* dir = ::opendir("/proc");
    if (!dir) {
        Os::SetLastErrorFromErrno(errno);
        return 0;
    }
    // The ids first, so that the callback runs without the folder open.
    std::vector<uint32_t> ids;
    while (struct dirent* e = ::readdir(dir)) {
        uint32_t id = 0;
        if (ParseUnsigned(e->d_name, id)) ids.push_back(id);
    }
    ::closedir(dir);
    for (uint32_t id : ids) {
        std::string text;
        if (!ReadSmallFile("/proc/" + std::to_string(id) + "/stat", text)) continue;  // ended meanwhile
        CProcessEntry entry;
        if (!ParseStatLine(text, entry)) continue;
        if (!callback->OnProcess(entry)) break;
    }
    return 1;
}

int CProcess::EnablePrivilege(const char16_t* privilegeName) {
    if (!privilegeName) {
        Os::SetLastError(Win32::ERROR_INVALID_PARAMETER);
        return 0;
    }
    const PrivilegeMap* found = nullptr;
    for (const PrivilegeMap& p : kPrivileges) {
        if (Os::CompareNoCaseAscii(p.name, privilegeName) == 0) found = &p;
    }
    if (!found) {
        Os::SetLastError(ERROR_NO_SUCH_PRIVILEGE);
        return 0;
    }
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) {
        Os::SetLastErrorFromErrno(errno);
        return 0;
    }
    bool missing = false;
    for (int cap : found->caps) {
        if (cap < 0) continue;
        uint32_t bit = 1u << (cap % 32);
        int word = cap / 32;
        if (data[word].permitted & bit) data[word].effective |= bit;
        else missing = true;
    }
    if (::syscall(SYS_capset, &header, data) != 0) {
        Os::SetLastErrorFromErrno(errno);
        return 0;
    }
    if (missing) {
        Os::SetLastError(ERROR_NOT_ALL_ASSIGNED);
        return 0;
    }
    Os::SetLastError(Win32::ERROR_SUCCESS);
    return 1;
}

}  // namespace Platform
