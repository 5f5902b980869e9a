/*
 * Runs a byte-stream device over a Unix socket: the base class does I/O on one connected
 * descriptor, and the server class makes the socket file, listens and accepts. Listen must succeed
 * before CheckConnection can take a client, which fills m_Pipe; the I/O methods then pass that
 * descriptor to the shared socket helpers. A failure the helpers report goes to FailLocked, which
 * calls the virtual Close, so a server also loses its listener and file and must Listen again. One
 * recursive lock guards the state of both classes.
 */
#include "TransportsEx/Pipe/PipeDevice.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "Base/Exception.h"
#include "Base/Log.h"
#include "OsLayer/LastError.h"
#include "OsLayer/Sync/RuntimeFolder.h"

namespace Transports {

namespace {
constexpr SocketDeviceLines kLines{
    u"Pipe - bad write async result (%d)",
    u"Pipe - bad read async result (%d)",
    u"Pipe - read 0 bytes",
    u"Pipe - bad async result (%d)", false};
}  // namespace

using Win32::DWORD;

namespace {

constexpr const char* kPipePrefix = "\\\\.\\pipe\\";

// Folds ASCII letters only, whatever the locale; other bytes must match exactly. "\\.\PIPE\x"
// therefore matches the prefix.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char a = text[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// Whether a socket bound to `path` is listening, from /proc/net/unix (the
// flag __SO_ACCEPTCON, 0x10000). 1 listening, 0 not, -1 unknown.
int IsListening(const std::string& path) {
    std::ifstream in("/proc/net/unix");
    if (!in) return -1;
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        // Num RefCount Protocol Flags Type St Inode Path
        char num[32], ref[16], proto[16], flags[16], type[16], st[16], inode[32];
        int consumed = 0;
        if (std::sscanf(line.c_str(), "%31s %15s %15s %15s %15s %15s %31s %n", num, ref, proto, flags, type, st, inode,
                        &consumed) < 7)
            continue;
        // %n stored the offset where the path column begins. Sockets without a name have no such
        // column, so there is nothing to compare.
        if (consumed <= 0 || static_cast<size_t>(consumed) >= line.size()) continue;
        if (line.compare(static_cast<size_t>(consumed), std::string::npos, path) != 0) continue;
        const unsigned long f = std::strtoul(flags, nullptr, 16);
        // A match without the flag does not end the search: connections accepted from a listener
        // show the same path without it, and the listener itself may come on a later line.
        if (f & 0x10000) return 1;
    }
    return 0;
}

bool MakeAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // One byte must stay free for the terminating zero, which the memset above supplies. With the
    // 108-byte sun_path of Linux the longest path is 107 bytes.
    if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return true;
}

}  // namespace

// ---- names ---------------------------------------------------------------------------

std::string CPipeBaseDevice::PipeFolder() { return Os::EnsureRuntimeFolder(); }

// Only computes the path and creates nothing. A null name, a name that is just the prefix and a
// path too long for a socket address all give an empty string, which MakeAddress then rejects.
std::string CPipeBaseDevice::PipePath(const Base::String& pipeName) {
    std::string name = pipeName.IsNull() ? std::string() : pipeName.ToUtf8String();
    if (StartsWithNoCase(name, kPipePrefix)) name = name.substr(std::strlen(kPipePrefix));
    if (name.empty()) return std::string();
    std::string file;
    // '/' is escaped, so a name cannot lead out of the folder, and so is '%', so two different
    // names never share a file: "a/b" gives "a%2Fb" while "a%2Fb" gives "a%252Fb".
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
            c == '-') {
            file.push_back(static_cast<char>(c));
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            file += hex;
        }
    }
    const std::string path = Os::RuntimeFolderPath() + "/" + file + ".sock";
    if (path.size() >= sizeof(sockaddr_un::sun_path)) return std::string();
    return path;
}

// ---- CPipeBaseDevice ---------------------------------------------------------------

CPipeBaseDevice::CPipeBaseDevice(Base::String pipeName, Os::Reactor* reactor)
    : m_Reactor(reactor ? reactor : &Os::Reactor::Instance()),
      m_PipeName(pipeName),
      m_Pipe(-1) {}

// Calls the non-virtual helper because any derived part is already destroyed here. After a
// CPipeServerDevice there is normally nothing left to close.
CPipeBaseDevice::~CPipeBaseDevice() {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    CloseSocketLocked();
}

// The caller holds m_Lock. Repeated calls are harmless, and the wake is notified only when a
// socket was really closed. The descriptor goes through the reactor, which may still have
// operations pending on it.
void CPipeBaseDevice::CloseSocketLocked() {
    if (m_Pipe < 0) return;
    m_Reactor->CloseFd(m_Pipe);
    m_Pipe = -1;
    m_CloseWake.Notify();
}

int CPipeBaseDevice::Initialize(DWORD timeoutMs) {
    (void)timeoutMs;
    return 0;
}

int CPipeBaseDevice::CheckConnection() {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return m_Pipe >= 0 ? 1 : 0;
}

void CPipeBaseDevice::Close() {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    CloseSocketLocked();
}

int CPipeBaseDevice::GetSocket() {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return m_Pipe;
}

// Runs with m_Lock held, and Close takes it again, which is why the mutex must be recursive.
DeviceResult CPipeBaseDevice::FailLocked(const char16_t* format, int32_t code, Os::IoOperation* op) {
    Base::g_Log.Write(Base::CLog::LevelTransport, format, code);
    Close();  // the most derived one
    // The failure is told by the return value, so the event must not stay signalled for an
    // operation that has ended.
    if (op) op->CompletionEvent().Reset();
    return DeviceResult::Failed;
}

DeviceResult CPipeBaseDevice::Write(const uint8_t* buffer, uint32_t length, DWORD* transferred,
                                  Os::IoOperation* overlapped) {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return ReactorSocketWrite(*m_Reactor, m_Pipe, buffer, length, transferred, overlapped, kLines,
                              [this](const char16_t* format, int32_t code, Os::IoOperation* op) { return FailLocked(format, code, op); });
}

DeviceResult CPipeBaseDevice::Read(uint8_t* buffer, uint32_t length, DWORD* transferred,
                                 Os::IoOperation* overlapped) {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return ReactorSocketRead(*m_Reactor, m_Pipe, buffer, length, transferred, overlapped, m_Read, kLines,
                             [this](const char16_t* format, int32_t code, Os::IoOperation* op) { return FailLocked(format, code, op); });
}

DeviceResult CPipeBaseDevice::GetAsyncResult(Os::IoOperation* overlapped, DWORD* transferred) {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    // Takes the same m_Read that Read was given, so that a finished read of 0 bytes can be
    // recognised as the peer's close. The two calls must keep sharing it.
    return ReactorSocketAsyncResult(m_Pipe, overlapped, transferred, m_Read, kLines,
                                    [this](const char16_t* format, int32_t code, Os::IoOperation* op) { return FailLocked(format, code, op); });
}

void CPipeBaseDevice::CancelPendingOperations() {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (m_Pipe >= 0) m_Reactor->CancelAll(m_Pipe);
}

bool CPipeBaseDevice::CancelOperation(Os::IoOperation* overlapped) {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return overlapped != nullptr && m_Reactor->Cancel(*overlapped);
}

int CPipeBaseDevice::GetWaitDescriptor() {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return m_Pipe;
}

int CPipeBaseDevice::DuplicateWaitDescriptor() {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    // The caller owns this copy and must close it. Unlike the number from GetWaitDescriptor, it
    // stays valid after the device closes m_Pipe.
    return m_Pipe >= 0 ? ::fcntl(m_Pipe, F_DUPFD_CLOEXEC, 0) : -1;
}

DeviceResult CPipeBaseDevice::ReadNow(uint8_t* buffer, uint32_t length, uint32_t* got) {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return SocketReadNow(m_Pipe, buffer, length, got, kLines,
                         [this](const char16_t* format, int32_t code, Os::IoOperation* op) { return FailLocked(format, code, op); });
}

DeviceResult CPipeBaseDevice::WriteNow(const Slice* slices, uint32_t count, uint32_t* written) {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return SocketWriteNow(m_Pipe, slices, count, written, kLines,
                          [this](const char16_t* format, int32_t code, Os::IoOperation* op) { return FailLocked(format, code, op); });
}

void CPipeBaseDevice::SetCloseWake(Os::Event* wake) {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    m_CloseWake.Set(wake);
}

// ---- CPipeServerDevice -------------------------------------------------------------

CPipeServerDevice::CPipeServerDevice(Base::String pipeName, Os::Reactor* reactor)
    : CPipeBaseDevice(pipeName, reactor), m_Listen(-1), m_SingleInstance(0), m_PathDevice(0), m_PathInode(0) {
    if (pipeName.IsNull() || pipeName.get_Length() == 0)
        HV_THROW(new Base::ArgumentNullException(u"Argument pipeName is NULL or empty"));
    Base::g_Log.Write(Base::CLog::LevelTransport, u"CPipeServerDevice created: %s", m_PipeName);
}

CPipeServerDevice::~CPipeServerDevice() {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    CloseAllLocked();
}

// The caller holds m_Lock. Also works on a device that is partly open or already closed, since
// each part is tested first.
void CPipeServerDevice::CloseAllLocked() {
    CloseSocketLocked();
    if (m_Listen >= 0) {
        m_Reactor->CloseFd(m_Listen);
        m_Listen = -1;
    }
    if (!m_Path.empty()) {
        // Only the file this device made (another server may have replaced
        // a file of the same name since).
        struct stat st;
        if (::lstat(m_Path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == m_PathDevice &&
            st.st_ino == m_PathInode)
            ::unlink(m_Path.c_str());
        // Cleared even if the file was not removed, because Listen takes a non-empty m_Path to
        // mean that the device is still in use.
        m_Path.clear();
    }
}

void CPipeServerDevice::Close() {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    CloseAllLocked();
}

int CPipeServerDevice::GetListenSocket() {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return m_Listen;
}

int CPipeServerDevice::Initialize(DWORD timeoutMs) {
    (void)timeoutMs;
    return Listen(nullptr, 0) ? 1 : 0;
}

int CPipeServerDevice::Listen(const void* securityAttributes, int singleInstance) {
    (void)securityAttributes;  // the socket admits only this user in any case
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (m_Listen >= 0 || m_Pipe >= 0 || !m_Path.empty()) return 1;

    // Must come before PipePath, which does not create the folder.
    if (PipeFolder().empty()) return 0;
    const std::string path = PipePath(m_PipeName);
    sockaddr_un address;
    if (!MakeAddress(path, address)) {
        Os::SetLastError(Win32::ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }

    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        // lstat does not follow links, so a symbolic link under this name is refused as well, even
        // if it points to a socket.
        if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
            Os::SetLastError(Win32::ERROR_ACCESS_DENIED);
            return 0;
        }
        // Unknown (-1) counts as live: without proof that the server is gone, its file must not be
        // removed.
        if (IsListening(path) != 0) {
            // Another server has this name (or nobody can tell).
            Os::SetLastError(Win32::ERROR_PIPE_BUSY);
            return 0;
        }
        ::unlink(path.c_str());  // left over from a server that is gone
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Os::SetLastErrorFromErrno(errno);
        return 0;
    }
    // The name is made with the socket's own mode (less the umask), so it is
    // this user's alone from the start, not only once the chmod below ran.
    if (::fchmod(fd, 0600) != 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Saved first, since close may change errno.
        const int err = errno;
        ::close(fd);
        // bind never replaces an existing file, so this means that someone else created the name
        // after the lstat above.
        if (err == EADDRINUSE) Os::SetLastError(Win32::ERROR_PIPE_BUSY);
        else Os::SetLastErrorFromErrno(err);
        return 0;
    }
    // Nobody can connect before listen, and the folder is this user's alone.
    if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0 ||
        ::listen(fd, singleInstance ? 0 : SOMAXCONN) != 0) {
        // From here on the file exists, so a failure has to remove it as well as close the socket.
        const int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        Os::SetLastErrorFromErrno(err);
        return 0;
    }
    // Members are set only after every step succeeded, so a failed Listen leaves the device as it
    // was and can be repeated. `st` now describes the new file, and CloseAllLocked compares its
    // device and inode before unlinking.
    m_Listen = fd;
    m_SingleInstance = singleInstance ? 1 : 0;
    m_Path = path;
    m_PathDevice = st.st_dev;
    m_PathInode = st.st_ino;
    return 1;
}

// Never waits, and takes at most one client per call. An existing connection counts as 1 even if
// the peer has left; that shows only when a later read or write fails.
int CPipeServerDevice::CheckConnection() {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (m_Pipe >= 0) return 1;
    if (m_Listen < 0) return 0;
    pollfd p{m_Listen, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1 || (p.revents & POLLIN) == 0) return 0;
    // Accepted sockets do not inherit these flags from the listener on Linux, so they are asked
    // for again.
    const int fd = ::accept4(m_Listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        Os::SetLastErrorFromErrno(errno);
        return 0;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    // A refused client leaves m_Pipe at -1 and the listener open, so it does not use up the place
    // of a single instance; the next call can take another client.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
        Base::g_Log.Write(Base::CLog::LevelTransport, u"Pipe - client of another user refused (uid %u)",
                          static_cast<uint32_t>(cred.uid));
        ::close(fd);
        return 0;
    }
    m_Pipe = fd;
    if (m_SingleInstance) {
        // One instance: every other client is refused from now on.
        m_Reactor->CloseFd(m_Listen);
        // m_Path is kept: the socket file stays on disk, where connecting to it now fails, until
        // CloseAllLocked removes it.
        m_Listen = -1;
    }
    return 1;
}

}  // namespace Transports
