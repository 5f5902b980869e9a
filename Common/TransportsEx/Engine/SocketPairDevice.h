#pragma once
// CSocketPairDevice: a byte-stream device over one end of an AF_UNIX stream
// socket pair, served by the OsLayer reactor. Two of them, made together by
// CreatePair, are the two ends of one link, so two channel engines can run
// against each other in one process (tests and benchmarks).
//
//   Base::SmartPtr<CSocketPairDevice> a, b;
//   CSocketPairDevice::CreatePair(&a, &b);   // both connected
//
// Each socket asks for 4 MiB send and receive buffers (the system's cap
// permitting), so a large frame crosses in few pieces.
//
// The pair can reconnect like a network link: when one end has been closed
// (by itself on a failure, or by a test calling Close), its next Initialize
// makes a new socket pair, keeps one end and leaves the other for the peer
// device, which takes it at its own next Initialize (after it has noticed
// that its old stream ended and closed itself). While reconnecting is
// switched off (set_ReconnectAllowed(0)) Initialize makes no new pair, as if
// the peer could not be reached.
//
// Log lines (level 256) on failures, after which the device has closed
// itself: "SocketPair - read 0 bytes" (the peer closed its end),
// "SocketPair - bad read result (%d)", "SocketPair - bad write result (%d)",
// "SocketPair - bad async result (%d)" with the Win32 error code.
//
// Thread-safe: every operation holds the device's own lock (never held while
// waiting), so a test thread may Close a device that an IO thread drives.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "TransportsEx/Engine/ReactorSocketIo.h"
#include "Base/SmartPtr.h"
#include "OsLayer/Sync/Reactor.h"
#include "TransportsEx/Engine/BaseDevice.h"

namespace Transports {

class CSocketPairDevice : public CBaseDevice {
public:
    // Two connected devices, the ends of one new link, on `reactor` (the
    // process-wide reactor when null). When the socket pair cannot be made,
    // both devices are closed; their Initialize tries again.
    static void CreatePair(Base::SmartPtr<CSocketPairDevice>* first, Base::SmartPtr<CSocketPairDevice>* second,
                           Os::Reactor* reactor = nullptr);
    ~CSocketPairDevice() override;  // Close

    // Takes the end the peer left for this device, or makes a new pair when
    // this end is closed and reconnecting is allowed. 1 when open afterwards.
    int Initialize(Win32::DWORD timeoutMs) override;
    int CheckConnection() override;
    void Close() override;
    DeviceResult Write(const uint8_t* buffer, uint32_t length, Win32::DWORD* transferred,
                       Os::IoOperation* overlapped) override;
    DeviceResult Read(uint8_t* buffer, uint32_t length, Win32::DWORD* transferred,
                      Os::IoOperation* overlapped) override;
    DeviceResult GetAsyncResult(Os::IoOperation* overlapped, Win32::DWORD* transferred) override;
    void CancelPendingOperations() override;
    bool CancelOperation(Os::IoOperation* overlapped) override;
    // The readiness path (BaseDevice.h): the socket itself.
    int GetWaitDescriptor() override;
    int DuplicateWaitDescriptor() override;
    DeviceResult ReadNow(uint8_t* buffer, uint32_t length, uint32_t* got) override;
    DeviceResult WriteNow(const Slice* slices, uint32_t count, uint32_t* written) override;
    void SetCloseWake(Os::Event* wake) override;
    bool WritesBesideReads() override { return true; }

    // For tests: whether new pairs may be made (shared by both ends; 1 at
    // start).
    void set_ReconnectAllowed(int allowed);
    // For tests: the socket of this end (-1 while closed), for raw writes.
    int GetDescriptor();
    // For tests: how many socket pairs this link has made (1 after
    // CreatePair).
    uint64_t GetPairCount();
    // For tests: how many times this end was closed while open.
    uint32_t GetCloseCount();

private:
    struct Link;
    CSocketPairDevice(std::shared_ptr<Link> link, int side, int fd, Os::Reactor* reactor);

    DeviceResult FailLocked(const char16_t* format, int32_t code, Os::IoOperation* op);
    void CloseLocked();

    std::shared_ptr<Link> m_Link;
    int m_Side;
    Os::Reactor* m_Reactor;
    std::mutex m_Lock;
    // Changed under m_Lock; read without it by GetWaitDescriptor.
    std::atomic<int> m_Fd;
    // The record of the last read started (compared, never dereferenced)
    // and its length, to tell a 0-byte completion of a non-empty read (the
    // peer's close) from a read of nothing.
    SocketReadState m_Read;  // the running read: 0 bytes for it is the peer's close
    uint32_t m_CloseCount;
    SocketCloseWake m_CloseWake;
};

}  // namespace Transports
