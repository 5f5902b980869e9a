/*
 * Joins two devices in one process through a stream socket pair and lets them reconnect after a
 * close. The two share one Link, where the side that makes a new pair leaves the other end for its
 * peer to pick up in Initialize. Reads and writes go through the shared socket templates under the
 * device's lock, and their failures come back through FailLocked, which closes this end. Where
 * both locks are needed, the device's own is taken first and the link's second; the reverse order
 * could deadlock.
 */
#include "TransportsEx/Engine/SocketPairDevice.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Base/Log.h"
#include "OsLayer/LastError.h"

namespace Transports {

namespace {
constexpr SocketDeviceLines kLines{
    u"SocketPair - bad write result (%d)",
    u"SocketPair - bad read result (%d)",
    u"SocketPair - read 0 bytes",
    u"SocketPair - bad async result (%d)", true};
}  // namespace

using Win32::DWORD;

// Owned jointly by both devices, so it outlives whichever is destroyed first; its lock guards the
// fields below.
struct CSocketPairDevice::Link {
    std::mutex lock;
    // The end of the newest pair that side i has not taken yet (-1: none).
    int spare[2] = {-1, -1};
    uint64_t pairs = 0;
    bool reconnectAllowed = true;

    // Closes only ends nobody took: Initialize sets a slot to -1 when it takes the end, so a
    // descriptor in use is not closed twice.
    ~Link() {
        for (int& fd : spare) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }
};

namespace {

constexpr int kPairBufferBytes = 4 * 1024 * 1024;

// On failure errno is still that of socketpair, which the callers turn into the last error. Both
// ends are non-blocking, so a direct read or write under the device's lock returns instead of
// waiting.
bool MakePair(int fds[2]) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return false;
    for (int i = 0; i < 2; ++i) {
        // Without them the link still works, with the system's default sizes.
        int size = kPairBufferBytes;
        (void)::setsockopt(fds[i], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        (void)::setsockopt(fds[i], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    return true;
}

}  // namespace

void CSocketPairDevice::CreatePair(Base::SmartPtr<CSocketPairDevice>* first,
                                   Base::SmartPtr<CSocketPairDevice>* second, Os::Reactor* reactor) {
    if (!reactor) reactor = &Os::Reactor::Instance();
    auto link = std::make_shared<Link>();
    int fds[2] = {-1, -1};
    if (MakePair(fds)) {
        link->pairs = 1;
    } else {
        Os::SetLastErrorFromErrno(errno);
        fds[0] = fds[1] = -1;
    }
    Base::SmartPtr<CSocketPairDevice> a = new CSocketPairDevice(link, 0, fds[0], reactor);
    Base::SmartPtr<CSocketPairDevice> b = new CSocketPairDevice(link, 1, fds[1], reactor);
    if (first) *first = a;
    if (second) *second = b;
}

CSocketPairDevice::CSocketPairDevice(std::shared_ptr<Link> link, int side, int fd, Os::Reactor* reactor)
    : m_Link(std::move(link)),
      m_Side(side),
      m_Reactor(reactor),
      m_Fd(fd),
      m_CloseCount(0) {}

// Closes the descriptor without CloseLocked, so neither the close count nor the close wake-up is
// touched.
CSocketPairDevice::~CSocketPairDevice() {
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_Fd >= 0) {
        m_Reactor->CloseFd(m_Fd);
        m_Fd = -1;
    }
}

int CSocketPairDevice::Initialize(DWORD timeoutMs) {
    (void)timeoutMs;  // nothing here has to wait
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_Fd >= 0) return 1;
    std::lock_guard<std::mutex> linkGuard(m_Link->lock);
    int& mine = m_Link->spare[m_Side];
    // An end already left here is taken even while reconnecting is switched off, and the pair
    // count stays as it is.
    if (mine >= 0) {
        m_Fd = mine;
        mine = -1;
        return 1;
    }
    if (!m_Link->reconnectAllowed) return 0;
    int fds[2];
    if (!MakePair(fds)) {
        Os::SetLastErrorFromErrno(errno);
        return 0;
    }
    // An end of an older pair the peer never took is of no use any more.
    int& theirs = m_Link->spare[1 - m_Side];
    // Example: side 0 closes and reconnects twice before side 1 looks. The first new end left for
    // side 1 is closed here, the second replaces it, and the count goes from 1 to 3. A plain close
    // is enough, as no device has used that end.
    if (theirs >= 0) ::close(theirs);
    theirs = fds[1];
    m_Fd = fds[0];
    ++m_Link->pairs;
    return 1;
}

int CSocketPairDevice::CheckConnection() {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Fd >= 0 ? 1 : 0;
}

void CSocketPairDevice::Close() {
    std::lock_guard<std::mutex> guard(m_Lock);
    CloseLocked();
}

// The caller holds m_Lock. Closing again does nothing, so the count rises once per open end.
void CSocketPairDevice::CloseLocked() {
    if (m_Fd < 0) return;
    // Pending operations are cancelled (their events signalled, so their
    // owners look and find the device failed), then the socket goes.
    m_Reactor->CloseFd(m_Fd);
    m_Fd = -1;
    ++m_CloseCount;
    // Comes after m_Fd is -1, so a thread woken by it finds the device closed.
    m_CloseWake.Notify();
}

// The caller holds m_Lock. The event is reset after the close because closing signals the events
// of pending operations, which would undo an earlier reset.
DeviceResult CSocketPairDevice::FailLocked(const char16_t* format, int32_t code, Os::IoOperation* op) {
    Base::g_Log.Write(Base::CLog::LevelTransport, format, code);
    CloseLocked();
    if (op) op->CompletionEvent().Reset();  // a failed operation does not signal
    return DeviceResult::Failed;
}

DeviceResult CSocketPairDevice::Write(const uint8_t* buffer, uint32_t length, DWORD* transferred,
                                  Os::IoOperation* overlapped) {
    std::lock_guard<std::mutex> guard(m_Lock);
    // The callback runs with m_Lock held, hence FailLocked: calling Close would lock the same
    // non-recursive mutex again.
    return ReactorSocketWrite(*m_Reactor, m_Fd, buffer, length, transferred, overlapped, kLines,
                              [this](const char16_t* format, int32_t code, Os::IoOperation* op) { return FailLocked(format, code, op); });
}

DeviceResult CSocketPairDevice::Read(uint8_t* buffer, uint32_t length, DWORD* transferred,
                                 Os::IoOperation* overlapped) {
    std::lock_guard<std::mutex> guard(m_Lock);
    return ReactorSocketRead(*m_Reactor, m_Fd, buffer, length, transferred, overlapped, m_Read, kLines,
                             [this](const char16_t* format, int32_t code, Os::IoOperation* op) { return FailLocked(format, code, op); });
}

DeviceResult CSocketPairDevice::GetAsyncResult(Os::IoOperation* overlapped, DWORD* transferred) {
    std::lock_guard<std::mutex> guard(m_Lock);
    // With these lines, an operation still in progress gives Pending and leaves the device open.
    return ReactorSocketAsyncResult(m_Fd, overlapped, transferred, m_Read, kLines,
                                    [this](const char16_t* format, int32_t code, Os::IoOperation* op) { return FailLocked(format, code, op); });
}

void CSocketPairDevice::CancelPendingOperations() {
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_Fd >= 0) m_Reactor->CancelAll(m_Fd);
}

bool CSocketPairDevice::CancelOperation(Os::IoOperation* overlapped) {
    std::lock_guard<std::mutex> guard(m_Lock);
    return overlapped != nullptr && m_Reactor->Cancel(*overlapped);
}

// Takes no lock, so the number is a snapshot that another thread's close can outdate.
int CSocketPairDevice::GetWaitDescriptor() { return m_Fd.load(); }

int CSocketPairDevice::DuplicateWaitDescriptor() {
    std::lock_guard<std::mutex> guard(m_Lock);
    // The caller owns the duplicate and must close it. The lock keeps the socket from being closed
    // between the check and the copy.
    return m_Fd >= 0 ? ::fcntl(m_Fd, F_DUPFD_CLOEXEC, 0) : -1;
}

DeviceResult CSocketPairDevice::ReadNow(uint8_t* buffer, uint32_t length, uint32_t* got) {
    std::lock_guard<std::mutex> guard(m_Lock);
    return SocketReadNow(m_Fd, buffer, length, got, kLines,
                         [this](const char16_t* format, int32_t code, Os::IoOperation* op) { return FailLocked(format, code, op); });
}

DeviceResult CSocketPairDevice::WriteNow(const Slice* slices, uint32_t count, uint32_t* written) {
    std::lock_guard<std::mutex> guard(m_Lock);
    // May write less than asked: one call takes at most 64 non-empty slices, so of 100 the last 36
    // need another call.
    return SocketWriteNow(m_Fd, slices, count, written, kLines,
                          [this](const char16_t* format, int32_t code, Os::IoOperation* op) { return FailLocked(format, code, op); });
}

void CSocketPairDevice::SetCloseWake(Os::Event* wake) {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_CloseWake.Set(wake);
}

void CSocketPairDevice::set_ReconnectAllowed(int allowed) {
    std::lock_guard<std::mutex> guard(m_Link->lock);
    m_Link->reconnectAllowed = allowed != 0;
}

int CSocketPairDevice::GetDescriptor() {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Fd;
}

uint64_t CSocketPairDevice::GetPairCount() {
    std::lock_guard<std::mutex> guard(m_Link->lock);
    return m_Link->pairs;
}

uint32_t CSocketPairDevice::GetCloseCount() {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_CloseCount;
}

}  // namespace Transports
