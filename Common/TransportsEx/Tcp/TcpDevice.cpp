/*
 * Carries a byte stream over one non-blocking TCP socket, reached by connecting out or by
 * accepting from a listener. Initialize makes the socket or the listener, and CheckConnection,
 * called afterwards, tells when a peer is there. Data then moves in three ways: Write and Read
 * through the reactor, completed by GetAsyncResult; ReadNow and WriteNow at once; Send and Receive
 * with waiting. m_Lock guards the state and m_IoLock holds off a close during the immediate calls;
 * where both are held, m_Lock is taken first. Failures of the first two ways go through
 * FailLocked, which closes the device, so Initialize has to run again.
 */
#include "TransportsEx/Tcp/TcpDevice.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Base/Log.h"
#include "OsLayer/LastError.h"
#include "OsLayer/Net/Ipv4.h"
#include "TransportsEx/Tcp/TcpUtil.h"

namespace Transports {

namespace {
constexpr SocketDeviceLines kLines{
    u"TcpDevice - bad write async result (%d)",
    u"TcpDevice - bad read async result (%d)",
    u"TcpDevice - read 0 bytes",
    u"TcpDevice - bad async result (%d)", true};
}  // namespace

using Win32::DWORD;

namespace {

constexpr int kStreamBufferBytes = 134217728;  // 128 MiB

// The line is passed as an argument, not as the format, so a percent sign in it is printed as it
// stands.
void Log(const char16_t* line) { Base::g_Log.Write(Base::CLog::LevelTransport, u"%s", line); }

// The system's cap of socket buffer sizes (net.core.rmem_max / wmem_max);
// 0 when it cannot be read.
long ReadSysctl(const char* path) {
    FILE* f = std::fopen(path, "re");
    if (!f) return 0;
    long value = 0;
    if (std::fscanf(f, "%ld", &value) != 1) value = 0;
    std::fclose(f);
    return value;
}

// Worked out on the first call and kept for the life of the process, so a later change of the
// limits is not seen. A limit that cannot be read is 0 and counts as too small. With rmem_max at
// 212992, for example, the answer is false and the buffers are left to the kernel.
bool BuffersMayBeSet() {
    // Asking for a size caps the buffer at the system's limit and turns the
    // kernel's own buffer growth off; below a 128 MiB limit that would make
    // the buffers smaller than the kernel grows them by itself.
    static const bool allowed = ReadSysctl("/proc/sys/net/core/rmem_max") >= kStreamBufferBytes &&
                                ReadSysctl("/proc/sys/net/core/wmem_max") >= kStreamBufferBytes;
    return allowed;
}

int NewStreamSocket() {
    return ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
}

// Waits until fd is ready for `events` or the time is up: 1 ready, 0 time
// up, -1 poll failed.
int WaitFor(int fd, short events, DWORD timeoutMs) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        int wait = -1;
        if (timeoutMs != Win32::INFINITE) {
            // The time left is computed afresh on each round, so signals do not stretch the wait:
            // with 500 ms allowed and an interruption after 120 ms, the next poll waits 380 ms. A
            // timeout of 0 polls once without waiting.
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count();
            if (spent >= static_cast<long long>(timeoutMs)) wait = 0;
            else wait = static_cast<int>(static_cast<long long>(timeoutMs) - spent);
        }
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, wait);
        // Poll also returns here for POLLERR and POLLHUP, which are reported unasked. "Ready"
        // therefore means that the next send or recv will not block, not that it will succeed.
        if (r > 0) return 1;
        if (r == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

}  // namespace

// ---- CTcpBaseDevice ---------------------------------------------------------------

CTcpBaseDevice::CTcpBaseDevice(Os::Reactor* reactor)
    : m_Reactor(reactor ? reactor : &Os::Reactor::Instance()),
      m_Socket(-1),
      m_BlockingTimeoutMs(Win32::INFINITE) {}

// The base destructor closes the stream socket only. A virtual Close called from here would no
// longer reach a derived class, so the server device closes its listener in its own destructor.
CTcpBaseDevice::~CTcpBaseDevice() {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    CloseSocketLocked();
}

// The caller holds m_Lock. Taking m_IoLock exclusively waits until a running ReadNow or WriteNow
// has left the descriptor; without that, the number could be closed and given to another socket
// while they still use it. The wake is notified after m_IoLock is released, and only when a socket
// was really closed.
void CTcpBaseDevice::CloseSocketLocked() {
    if (m_Socket < 0) return;
    {
        std::unique_lock<std::shared_mutex> io(m_IoLock);
        m_Reactor->CloseFd(m_Socket);
        m_Socket = -1;
    }
    m_CloseWake.Notify();
}

void CTcpBaseDevice::ApplyStreamOptions(int fd) {
    // Failures are of no consequence: the connection works without them.
    if (BuffersMayBeSet()) {
        int size = kStreamBufferBytes;
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    // Turns Nagle's algorithm off, so that a small write is not held back until earlier data is
    // acknowledged.
    int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Looks without waiting. POLLOUT can be set together with an error or a hangup, so writability
// counts only when none of those flags came with it.
bool CTcpBaseDevice::IsWritableNow(int fd) {
    if (fd < 0) return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 0) != 1) return false;
    return (p.revents & POLLOUT) != 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

int CTcpBaseDevice::CheckConnection() {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return IsWritableNow(m_Socket) ? 1 : 0;
}

void CTcpBaseDevice::Close() {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    CloseSocketLocked();
}

// The common end of a failed operation, called with m_Lock held. Close takes m_Lock again, which
// works because the mutex is recursive. For a server device Close also shuts the listener and
// clears m_Initialized, so the next Initialize listens anew. op is null when the failure comes
// from ReadNow or WriteNow.
DeviceResult CTcpBaseDevice::FailLocked(const char16_t* format, int32_t code, Os::IoOperation* op) {
    Base::g_Log.Write(Base::CLog::LevelTransport, format, code);
    Close();  // the most derived one
    if (op) op->CompletionEvent().Reset();  // a failed operation does not signal
    return DeviceResult::Failed;
}

DeviceResult CTcpBaseDevice::Write(const uint8_t* buffer, uint32_t length, DWORD* transferred,
                                  Os::IoOperation* overlapped) {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return ReactorSocketWrite(*m_Reactor, m_Socket, buffer, length, transferred, overlapped, kLines,
                              [this](const char16_t* format, int32_t code, Os::IoOperation* op) { return FailLocked(format, code, op); });
}

DeviceResult CTcpBaseDevice::Read(uint8_t* buffer, uint32_t length, DWORD* transferred,
                                 Os::IoOperation* overlapped) {
    // m_Read is shared with GetAsyncResult, which finishes what was started here; m_Lock keeps the
    // two from changing it at the same time.
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return ReactorSocketRead(*m_Reactor, m_Socket, buffer, length, transferred, overlapped, m_Read, kLines,
                             [this](const char16_t* format, int32_t code, Os::IoOperation* op) { return FailLocked(format, code, op); });
}

DeviceResult CTcpBaseDevice::GetAsyncResult(Os::IoOperation* overlapped, DWORD* transferred) {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return ReactorSocketAsyncResult(m_Socket, overlapped, transferred, m_Read, kLines,
                                    [this](const char16_t* format, int32_t code, Os::IoOperation* op) { return FailLocked(format, code, op); });
}

void CTcpBaseDevice::CancelPendingOperations() {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (m_Socket >= 0) m_Reactor->CancelAll(m_Socket);
}

bool CTcpBaseDevice::CancelOperation(Os::IoOperation* overlapped) {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return overlapped != nullptr && m_Reactor->Cancel(*overlapped);
}

// Reads the number without m_Lock, so a close on another thread can outdate it at once. A caller
// that needs a descriptor lasting beyond that takes DuplicateWaitDescriptor.
int CTcpBaseDevice::GetWaitDescriptor() { return m_Socket.load(); }

// The copy is a descriptor of its own: it stays open when the device closes m_Socket, and the
// caller has to close it. The result is -1 when there is no socket or the copy fails.
int CTcpBaseDevice::DuplicateWaitDescriptor() {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    const int fd = m_Socket.load();
    return fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
}

// Runs io under the shared side of m_IoLock and without m_Lock, so a ReadNow and a WriteNow can
// run side by side. The fail callback only notes the failure. Closing from inside it would ask for
// m_IoLock exclusively while this thread holds it shared, which would deadlock, so FailLocked is
// called after the shared lock is gone.
template <class Io>
DeviceResult CTcpBaseDevice::NowOnSocket(Io&& io) {
    const char16_t* failure = nullptr;
    int32_t code = 0;
    auto fail = [&](const char16_t* format, int32_t c, Os::IoOperation*) {
        failure = format;
        code = c;
        return DeviceResult::Failed;
    };
    int fd;
    DeviceResult r;
    {
        std::shared_lock<std::shared_mutex> shared(m_IoLock);
        fd = m_Socket.load();
        r = io(fd, fail);
    }
    if (!failure) return r;
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    // If io failed on descriptor 7 and another thread has closed the socket since, m_Socket is -1.
    // The failure then belongs to a finished connection and must not close the device a second
    // time.
    if (m_Socket != fd) return DeviceResult::Failed;  // closed (or replaced) meanwhile
    return FailLocked(failure, code, nullptr);
}

DeviceResult CTcpBaseDevice::ReadNow(uint8_t* buffer, uint32_t length, uint32_t* got) {
    return NowOnSocket([&](int fd, auto& fail) { return SocketReadNow(fd, buffer, length, got, kLines, fail); });
}

DeviceResult CTcpBaseDevice::WriteNow(const Slice* slices, uint32_t count, uint32_t* written) {
    return NowOnSocket([&](int fd, auto& fail) { return SocketWriteNow(fd, slices, count, written, kLines, fail); });
}

// CloseSocketLocked notifies under the same m_Lock, so the event cannot be exchanged in the middle
// of a notification.
void CTcpBaseDevice::SetCloseWake(Os::Event* wake) {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    m_CloseWake.Set(wake);
}

// Returns 0 when all bytes were sent, 1 when a wait timed out and 3 on an error. sent is updated
// after each partial send: if 600 of 1000 bytes went out before the timeout, the result is 1 with
// *sent at 600. m_Lock is held only to copy the descriptor and the timeout, so other calls are not
// held up during the wait. The timeout applies to each wait, not to the whole call.
int CTcpBaseDevice::Send(const char* data, int length, int* sent) {
    if (sent) *sent = 0;
    int fd;
    DWORD timeoutMs;
    {
        std::lock_guard<std::recursive_mutex> guard(m_Lock);
        fd = m_Socket;
        timeoutMs = m_BlockingTimeoutMs;
    }
    if (fd < 0 || length < 0 || (!data && length > 0)) {
        Os::SetLastError(fd < 0 ? Win32::ERROR_INVALID_HANDLE : Win32::ERROR_INVALID_PARAMETER);
        return 3;
    }
    int done = 0;
    while (done < length) {
        // Without MSG_NOSIGNAL, sending to a connection the peer has closed would raise SIGPIPE,
        // which ends the process by default; with it the call fails with EPIPE.
        const ssize_t r = ::send(fd, data + done, static_cast<size_t>(length - done), MSG_NOSIGNAL);
        if (r > 0) {
            done += static_cast<int>(r);
            if (sent) *sent = done;
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A failed poll (-1) falls through to the error return below, with errno still the one
            // set by poll.
            const int w = WaitFor(fd, POLLOUT, timeoutMs);
            if (w == 1) continue;
            if (w == 0) {
                Os::SetLastError(Win32::ERROR_SEM_TIMEOUT);
                return 1;
            }
        }
        Os::SetLastError(Os::Win32FromSocketErrno(errno));
        return 3;
    }
    return 0;
}

// Returns after the first successful recv, so *received may be less than size. A result of 0 with
// *received at 0 means the peer has ended its stream, if size was not 0. Codes 1 and 3 mean the
// same as in Send.
int CTcpBaseDevice::Receive(char* buffer, int size, int* received) {
    if (received) *received = 0;
    int fd;
    DWORD timeoutMs;
    {
        std::lock_guard<std::recursive_mutex> guard(m_Lock);
        fd = m_Socket;
        timeoutMs = m_BlockingTimeoutMs;
    }
    if (fd < 0 || size < 0 || (!buffer && size > 0)) {
        Os::SetLastError(fd < 0 ? Win32::ERROR_INVALID_HANDLE : Win32::ERROR_INVALID_PARAMETER);
        return 3;
    }
    for (;;) {
        const ssize_t r = ::recv(fd, buffer, static_cast<size_t>(size), 0);
        if (r >= 0) {
            if (received) *received = static_cast<int>(r);
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            const int w = WaitFor(fd, POLLIN, timeoutMs);
            if (w == 1) continue;
            if (w == 0) {
                Os::SetLastError(Win32::ERROR_SEM_TIMEOUT);
                return 1;
            }
        }
        Os::SetLastError(Os::Win32FromSocketErrno(errno));
        return 3;
    }
}

// Send and Receive copy the value when they start, so a change applies from the next call on and
// not to a wait under way.
void CTcpBaseDevice::set_BlockingTimeout(DWORD timeoutMs) {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    m_BlockingTimeoutMs = timeoutMs;
}

DWORD CTcpBaseDevice::get_BlockingTimeout() {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return m_BlockingTimeoutMs;
}

int CTcpBaseDevice::GetSocket() {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return m_Socket;
}

// ---- CTcpClientDevice -------------------------------------------------------------

CTcpClientDevice::CTcpClientDevice(Base::String destination, unsigned port, Os::Reactor* reactor)
    : CTcpBaseDevice(reactor), m_Destination(destination), m_Port(port), m_BlockingConnect(0) {
    Base::g_Log.Write(Base::CLog::LevelTransport, u"CTcpClientDevice created.  Destination: '%s', Port: %u",
                      m_Destination, m_Port);
}

CTcpClientDevice::~CTcpClientDevice() = default;

// Returns 0 only when the destination is empty or cannot be resolved. 1 does not mean connected:
// it is also returned when making the socket, binding or connecting failed, with the cause in the
// last error. CheckConnection tells whether a peer was reached.
int CTcpClientDevice::Initialize(DWORD timeoutMs) {
    (void)timeoutMs;  // connecting never waits here
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (m_Destination.IsNull() || m_Destination.get_Length() == 0) return 0;
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    if (!CTcpUtil::LookupHost(m_Destination, m_Port, address)) return 0;

    // A socket left from an earlier call is kept, so calling again while a connect is under way
    // does not start over.
    if (m_Socket < 0) {
        const int fd = NewStreamSocket();
        if (fd < 0) {
            Os::SetLastError(Os::Win32FromSocketErrno(errno));
            return 1;  // resolved; the next call tries again
        }
        ApplyStreamOptions(fd);
        if (!m_LocalAddress.IsNull() && m_LocalAddress.get_Length() > 0) {
            sockaddr_in local;
            std::memset(&local, 0, sizeof local);
            local.sin_family = AF_INET;
            uint32_t bound = 0;
            const bool parsed = Os::Ipv4FromText(m_LocalAddress.ToUtf8String(), bound);
            local.sin_addr.s_addr = bound;
            if (!parsed || ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
                // A text that does not parse leaves no errno of its own, so EINVAL stands in for
                // it. The error is stored before close, which could change errno.
                Os::SetLastError(Os::Win32FromSocketErrno(parsed ? errno : EINVAL));
                ::close(fd);
                return 1;  // the next call tries again
            }
        }
        // Stored only when the options and the local address are in place, so the early returns
        // above leave m_Socket at -1.
        m_Socket = fd;
    }

    int r;
    if (m_BlockingConnect) {
        Os::SetNonBlocking(m_Socket, false);
        do {
            r = ::connect(m_Socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        } while (r != 0 && errno == EINTR);
        // errno is saved first, because switching the socket back to non-blocking could overwrite
        // it.
        const int err = r == 0 ? 0 : errno;
        Os::SetNonBlocking(m_Socket, true);  // the reactor needs it
        // An interrupted connect goes on in the kernel, so the repeated call can find it finished.
        // EISCONN is therefore success.
        if (err != 0 && err != EISCONN) {
            Os::SetLastError(Os::Win32FromSocketErrno(err));
            CloseSocketLocked();
        }
        return 1;
    }
    r = ::connect(m_Socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (r != 0) {
        const int err = errno;
        // EINPROGRESS means the connect has just begun, EALREADY that one from an earlier call
        // still runs, and EISCONN that it is done. With these the socket is kept for
        // CheckConnection to judge.
        if (err != EINPROGRESS && err != EALREADY && err != EISCONN && err != EINTR) {
            // Refused (or failed) at once: this socket is spent; the next
            // call starts with a new one.
            Os::SetLastError(Os::Win32FromSocketErrno(err));
            CloseSocketLocked();
        }
    }
    return 1;
}

int CTcpClientDevice::CheckConnection() {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (m_Socket < 0) return 0;
    pollfd p{m_Socket, POLLOUT, 0};
    if (::poll(&p, 1, 0) != 1) return 0;
    int err = 0;
    socklen_t len = sizeof err;
    // Reading SO_ERROR also clears it, so the code has to be passed on to the last error now; a
    // second look would find 0.
    if (::getsockopt(m_Socket, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) {
        // The connect failed (refused, unreachable, timed out): a failed
        // socket also polls writable here, so SO_ERROR tells. A new socket
        // is made by the next Initialize.
        Os::SetLastError(Os::Win32FromSocketErrno(err));
        CloseSocketLocked();
        return 0;
    }
    if ((p.revents & POLLOUT) == 0) return 0;
    sockaddr_in peer, self;
    socklen_t peerLen = sizeof peer, selfLen = sizeof self;
    // Polling writable is no proof of a connection, since a socket that was never connected can do
    // so too. getpeername fails until there is a peer.
    if (::getpeername(m_Socket, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) return 0;  // not connected yet
    if (::getsockname(m_Socket, reinterpret_cast<sockaddr*>(&self), &selfLen) == 0 &&
        peer.sin_addr.s_addr == self.sin_addr.s_addr && peer.sin_port == self.sin_port) {
        // A connect to a local port nobody listens on can meet itself (TCP
        // simultaneous open); that is no peer.
        CloseSocketLocked();
        return 0;
    }
    Log(u"CTcpClientDevice connected");
    return 1;
}

// Used when Initialize makes a new socket; one that already exists keeps the address it has.
void CTcpClientDevice::set_LocalAddress(Base::String address) {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    m_LocalAddress = address;
}

Base::String CTcpClientDevice::get_LocalAddress() {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return m_LocalAddress;
}

void CTcpClientDevice::set_BlockingConnect(int value) {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    m_BlockingConnect = value;
}

int CTcpClientDevice::get_BlockingConnect() {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return m_BlockingConnect;
}

// ---- CTcpServerDevice -------------------------------------------------------------

CTcpServerDevice::CTcpServerDevice(Base::String hostAddress, unsigned port, Os::Reactor* reactor)
    : CTcpBaseDevice(reactor),
      m_HostAddress(hostAddress),
      m_Port(port),
      m_Initialized(0),
      m_ListenSocket(-1),
      m_AllowedPeers() {
    std::memset(&m_PeerAddress, 0, sizeof m_PeerAddress);
    Base::g_Log.Write(Base::CLog::LevelTransport, u"CTcpServerDevice created.  Host Address: '%s', Port: %u",
                      m_HostAddress, m_Port.load());
}

// Has to close the listener here, because the base destructor knows only m_Socket.
CTcpServerDevice::~CTcpServerDevice() {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    CloseAllLocked();
}

// Clearing m_Initialized makes the next Initialize open a new listener instead of returning at
// once.
void CTcpServerDevice::CloseAllLocked() {
    CloseSocketLocked();
    if (m_ListenSocket >= 0) {
        m_Reactor->CloseFd(m_ListenSocket);
        m_ListenSocket = -1;
    }
    m_Initialized = 0;
}

void CTcpServerDevice::Close() {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    CloseAllLocked();
}

// Returns 1 when listening, at once if it already was, and 0 on failure, which leaves no listener
// behind. Accepting a client is left to CheckConnection.
int CTcpServerDevice::Initialize(DWORD timeoutMs) {
    (void)timeoutMs;
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (m_Initialized) return 1;
    const int fd = NewStreamSocket();
    if (fd < 0) {
        Os::SetLastError(Os::Win32FromSocketErrno(errno));
        return 0;
    }
    // Lets the port be bound again while connections of an earlier listen are still in TIME_WAIT;
    // otherwise listening again after a lost client could fail with "address in use".
    int one = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local;
    std::memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!m_HostAddress.IsNull() && m_HostAddress.get_Length() > 0) local = CTcpUtil::StringToAddress(m_HostAddress);
    // Set after the host address, because that assignment replaces the whole structure, port
    // included.
    local.sin_port = htons(static_cast<uint16_t>(m_Port.load()));
    if (local.sin_family != AF_INET) {
        // The host address did not parse. (Linux would bind a family-0
        // address as "any"; it must not listen on every address instead.)
        ::close(fd);
        CloseAllLocked();
        Os::SetLastError(Win32::ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        // The error is read before close and stored after CloseAllLocked, so neither step can
        // replace the cause the caller sees.
        const DWORD error = Os::Win32FromSocketErrno(errno);
        ::close(fd);
        CloseAllLocked();
        Os::SetLastError(error);
        return 0;
    }
    if (m_Port.load() == 0) {
        // Port 0 picks a free port once: later listens (after a lost client)
        // use the same one, so the port the caller learnt stays valid.
        sockaddr_in bound;
        socklen_t boundLen = sizeof bound;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLen) == 0 && bound.sin_family == AF_INET)
            m_Port.store(ntohs(bound.sin_port));
    }
    m_ListenSocket = fd;
    m_Initialized = 1;
    return 1;
}

// While the present peer polls writable, no other is accepted and further clients stay in the
// listen queue. Otherwise at most one waiting client is taken per call.
int CTcpServerDevice::CheckConnection() {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (IsWritableNow(m_Socket)) return 1;
    if (m_ListenSocket < 0) return 0;
    pollfd p{m_ListenSocket, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1 || (p.revents & POLLIN) == 0) return 0;
    // The old connection goes before the accept, and its address with it, so a failed accept or a
    // refused client leaves the device without a peer but still listening.
    CloseSocketLocked();
    std::memset(&m_PeerAddress, 0, sizeof m_PeerAddress);
    sockaddr_in peer;
    socklen_t peerLen = sizeof peer;
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so the flags
    // are given again.
    const int fd = ::accept4(m_ListenSocket, reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        Os::SetLastError(Os::Win32FromSocketErrno(errno));
        return 0;
    }
    if (!m_AllowedPeers.empty() &&
        (peer.sin_family != AF_INET ||
         std::find(m_AllowedPeers.begin(), m_AllowedPeers.end(), peer.sin_addr.s_addr) == m_AllowedPeers.end())) {
        Base::g_Log.Write(Base::CLog::LevelTransport, u"CTcpServerDevice - connection from %s refused",
                          CTcpUtil::AddressToString(peer));
        ::close(fd);
        return 0;
    }
    ApplyStreamOptions(fd);
    m_Socket = fd;
    m_PeerAddress = peer;
    return 1;
}

// Unlike Close, keeps the listener, so the next client can be accepted without another Initialize.
// Returns 1 if the device is still listening, even when there was no peer to drop.
int CTcpServerDevice::DropPeer() {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    CloseSocketLocked();
    std::memset(&m_PeerAddress, 0, sizeof m_PeerAddress);
    return m_ListenSocket >= 0 ? 1 : 0;
}

// Replaces the whole list with one address; 0 empties it and so lifts the restriction. A peer
// already connected is not checked again.
void CTcpServerDevice::set_AllowedPeer(uint32_t address) {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    m_AllowedPeers.clear();
    if (address != 0) m_AllowedPeers.push_back(address);
}

// Gives the first entry only, when several were set through set_AllowedPeers.
uint32_t CTcpServerDevice::get_AllowedPeer() {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return m_AllowedPeers.empty() ? 0 : m_AllowedPeers.front();
}

void CTcpServerDevice::set_AllowedPeers(std::vector<uint32_t> addresses) {
    // Zeros are dropped, as 0 means "no address" in set_AllowedPeer: {0, a, 0} becomes {a}, and a
    // list of zeros alone becomes empty, which admits every peer. The argument is a copy, so this
    // needs no lock.
    addresses.erase(std::remove(addresses.begin(), addresses.end(), 0u), addresses.end());
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    m_AllowedPeers = std::move(addresses);
}

std::vector<uint32_t> CTcpServerDevice::get_AllowedPeers() {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return m_AllowedPeers;
}

int CTcpServerDevice::IsInitialized() {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return m_Initialized;
}

int CTcpServerDevice::GetListenSocket() {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return m_ListenSocket;
}

sockaddr_in CTcpServerDevice::GetPeerAddress() {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    // m_Socket decides, because CloseSocketLocked leaves m_PeerAddress as it was; without the test
    // the address of a lost peer could be returned. With no peer the result is all zeros.
    return m_Socket >= 0 ? m_PeerAddress : sockaddr_in{};
}

}  // namespace Transports
