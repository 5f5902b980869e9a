#pragma once
// The TCP byte-stream devices (BaseDevice.h): CTcpClientDevice connects to a
// host and port, CTcpServerDevice listens on a port and serves one accepted
// connection at a time. Both move data with the OsLayer reactor (overlapped
// reads and writes on a non-blocking socket) and offer blocking Send and
// Receive for code that drives the connection itself before a channel uses
// it (the TLS handshake).
//
//   Base::SmartPtr<CTcpClientDevice> d = new CTcpClientDevice(u"169.254.10.2", 6547);
//   d->Initialize(3000);               // resolve, create the socket, start connecting
//   while (!d->CheckConnection()) ...  // the channel engine polls every 25 ms
//
// Log lines (level 256): "CTcpClientDevice created.  Destination: '%s',
// Port: %u", "CTcpServerDevice created.  Host Address: '%s', Port: %u",
// "CTcpClientDevice connected", and on failures, after which the device has
// closed itself: "TcpDevice - read 0 bytes" (the peer closed the
// connection), "TcpDevice - bad write async result (%d)", "TcpDevice - bad
// read async result (%d)", "TcpDevice - bad async result (%d)" with the
// Win32 error code.
//
// Sockets: IPv4 stream sockets, non-blocking and close-on-exec, TCP_NODELAY
// on; no operation raises SIGPIPE (MSG_NOSIGNAL). m_Socket is -1 while there
// is no connected socket (descriptor 0 is a valid socket here).
//
// Thread-safety: every operation holds the device's re-entrant lock, never
// while it waits (Send and Receive wait without it), so another thread may
// Close a device that a channel's IO thread drives.
//
// For wrapping devices (TLS): every device operation is virtual, the socket
// is reachable with GetSocket, and the blocking Send and Receive honour a
// time-out (set_BlockingTimeout).
#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <vector>
#include <netinet/in.h>

#include "TransportsEx/Engine/ReactorSocketIo.h"
#include "Base/String.h"
#include "OsLayer/Sync/Reactor.h"
#include "TransportsEx/Engine/BaseDevice.h"

namespace Transports {

class CTcpBaseDevice : public virtual CBaseDevice {
public:
    ~CTcpBaseDevice() override;  // closes m_Socket
    CTcpBaseDevice(const CTcpBaseDevice&) = delete;
    CTcpBaseDevice& operator=(const CTcpBaseDevice&) = delete;

    // Whether the connected socket is writable now (a zero-time poll, and no
    // error or hang-up pending on it). Both subclasses replace it.
    int CheckConnection() override;
    // Closes the connected socket (pending operations are cancelled first).
    void Close() override;
    DeviceResult Write(const uint8_t* buffer, uint32_t length, Win32::DWORD* transferred,
                       Os::IoOperation* overlapped) override;
    DeviceResult Read(uint8_t* buffer, uint32_t length, Win32::DWORD* transferred,
                      Os::IoOperation* overlapped) override;
    DeviceResult GetAsyncResult(Os::IoOperation* overlapped, Win32::DWORD* transferred) override;
    void CancelPendingOperations() override;
    bool CancelOperation(Os::IoOperation* overlapped) override;
    // The readiness path (BaseDevice.h): the connected socket itself.
    int GetWaitDescriptor() override;
    int DuplicateWaitDescriptor() override;
    DeviceResult ReadNow(uint8_t* buffer, uint32_t length, uint32_t* got) override;
    DeviceResult WriteNow(const Slice* slices, uint32_t count, uint32_t* written) override;
    void SetCloseWake(Os::Event* wake) override;
    bool WritesBesideReads() override { return true; }

    // Blocking send of all `length` bytes: 0 done (*sent = length), 1 when
    // the blocking time-out passed first (*sent = the bytes that went out), 3
    // failed (no socket, or the socket failed; the device is not closed).
    virtual int Send(const char* data, int length, int* sent);
    // Blocking receive of at most `size` bytes: 0 done (*received = the
    // bytes, 0 when the peer closed the connection), 1 when the blocking
    // time-out passed with nothing received, 3 failed (not closed).
    virtual int Receive(char* buffer, int size, int* received);
    // 1 for a client device, 2 for a server device.
    virtual int GetDeviceType() = 0;

    // How long Send and Receive wait at most (INFINITE at start).
    void set_BlockingTimeout(Win32::DWORD timeoutMs);
    Win32::DWORD get_BlockingTimeout();

    // The connected socket, -1 when there is none. The device still owns it.
    int GetSocket();

protected:
    explicit CTcpBaseDevice(Os::Reactor* reactor = nullptr);

    // With m_Lock held: closes m_Socket, cancelling its operations first.
    void CloseSocketLocked();
    // Logs, closes the device (the most derived Close) and gives Failed.
    DeviceResult FailLocked(const char16_t* format, int32_t code, Os::IoOperation* op);
    // Socket options of a connected socket: TCP_NODELAY, and large buffers
    // where the system allows them (see TcpDevice.cpp).
    static void ApplyStreamOptions(int fd);
    // Whether `fd` is writable now and has no error or hang-up pending.
    static bool IsWritableNow(int fd);

    std::recursive_mutex m_Lock;
    Os::Reactor* m_Reactor;
    // The connected socket; -1 = none. Changed under m_Lock, read without
    // it by GetWaitDescriptor, ReadNow and WriteNow: the IO thread's read and
    // look on every pass do not wait for a write in progress, nor a write
    // for a read.
    std::atomic<int> m_Socket;
    // Held shared by ReadNow and WriteNow around their system call, alone
    // by the close: the socket is never closed under them.
    std::shared_mutex m_IoLock;
    // ReadNow and WriteNow: `io` on the socket under m_IoLock, a failure
    // then handled under m_Lock (when the socket is still the one used).
    template <class Io>
    DeviceResult NowOnSocket(Io&& io);
    Win32::DWORD m_BlockingTimeoutMs;

private:
    // The record of the last read started (compared, never dereferenced)
    // and its length, to tell a 0-byte completion of a non-empty read (the
    // peer's close) from a read of nothing.
    SocketReadState m_Read;  // the running read: 0 bytes for it is the peer's close
    SocketCloseWake m_CloseWake;
};

class CTcpClientDevice : public virtual CTcpBaseDevice {
public:
    // Logs "CTcpClientDevice created.  Destination: '%s', Port: %u". The
    // reactor is the process-wide one when null.
    CTcpClientDevice(Base::String destination, unsigned port, Os::Reactor* reactor = nullptr);
    ~CTcpClientDevice() override;

    // Resolves the destination (again on every call); 0 when it does not
    // resolve (also for a null or empty destination). Otherwise creates the
    // socket when there is none and starts (or repeats) the connect; 1. A
    // connect that the system refuses at once closes the socket, so the next
    // call starts with a fresh one.
    int Initialize(Win32::DWORD timeoutMs) override;
    // 1 once the connect has completed. A connect that failed (the socket's
    // SO_ERROR) closes the socket; the next Initialize creates a new one.
    // Logs "CTcpClientDevice connected" each time it reports 1.
    int CheckConnection() override;
    int GetDeviceType() override { return 1; }

    // When non-zero, Initialize connects blocking (used by the TLS client
    // device before its handshake). 0 at start.
    void set_BlockingConnect(int value);
    int get_BlockingConnect();
    // The local IPv4 address a new socket is bound to before it connects
    // (port 0), so that the peer sees this address as the source; null or
    // empty (the default): the system chooses. A bind that fails closes the
    // socket, and the next Initialize tries again.
    void set_LocalAddress(Base::String address);
    Base::String get_LocalAddress();

    Base::String get_Destination() const { return m_Destination; }
    uint32_t get_Port() const { return m_Port; }

protected:
    Base::String m_Destination;
    uint32_t m_Port;
    int m_BlockingConnect;
    Base::String m_LocalAddress;
};

class CTcpServerDevice : public virtual CTcpBaseDevice {
public:
    // hostAddress: the local address to listen on; null or empty for all.
    // Logs "CTcpServerDevice created.  Host Address: '%s', Port: %u". The
    // reactor is the process-wide one when null.
    CTcpServerDevice(Base::String hostAddress, unsigned port, Os::Reactor* reactor = nullptr);
    ~CTcpServerDevice() override;  // Close

    // Creates, binds (SO_REUSEADDR, so a restarted server listens again at
    // once) and listens once; 1 while listening (at once when it already
    // does), 0 when it fails (everything is closed again then, and the
    // Win32 error is the last error).
    int Initialize(Win32::DWORD timeoutMs) override;
    // 1 while the accepted connection is writable; otherwise accepts a
    // waiting connection (dropping the old one) and reports 1 for it; 0 when
    // none is waiting. A connection from an address other than the allowed
    // peers (set_AllowedPeer, set_AllowedPeers) is closed at once and gives 0.
    int CheckConnection() override;
    // Closes the connection and the listening socket; not listening
    // afterwards.
    void Close() override;
    int GetDeviceType() override { return 2; }
    // Closes the accepted connection and keeps listening: the next
    // CheckConnection accepts a waiting client. 1, also without a
    // connection; 0 when not listening.
    int DropPeer() override;

    // Only connections from this IPv4 address (network order) are served;
    // 0 (the start) serves every address.
    void set_AllowedPeer(uint32_t address);
    // The first allowed address; 0 when every address is served.
    uint32_t get_AllowedPeer();
    // Only connections from these addresses are served (zeros are left
    // out; none: every address). Takes effect at the next accept.
    void set_AllowedPeers(std::vector<uint32_t> addresses);
    std::vector<uint32_t> get_AllowedPeers();

    // 1 while the listening socket is bound and listening.
    int IsInitialized();
    // The listening socket, -1 when there is none.
    int GetListenSocket();
    // The address of the peer of the accepted connection (family 0 when
    // there is none).
    sockaddr_in GetPeerAddress();

    Base::String get_HostAddress() const { return m_HostAddress; }
    // The port given, or once a device given port 0 has listened, the port
    // it got (it listens there again after a lost client).
    uint32_t get_Port() const { return m_Port.load(std::memory_order_relaxed); }

protected:
    void CloseAllLocked();

    Base::String m_HostAddress;
    std::atomic<uint32_t> m_Port;
    int m_Initialized;
    int m_ListenSocket;  // -1 = none
    std::vector<uint32_t> m_AllowedPeers;  // empty: every address
    sockaddr_in m_PeerAddress;
};

}  // namespace Transports
