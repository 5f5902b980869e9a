#pragma once
// The local-socket devices: the named-pipe devices of this system, over a
// Unix stream socket that only the current user can reach.
//
// A pipe name such as "\\.\pipe\HalvernShareObsServer" becomes the socket
// file "HalvernShareObsServer.sock" in this user's runtime folder
// (OsLayer/Sync/RuntimeFolder.h: "$XDG_RUNTIME_DIR/halvern-share") (the
// "\\.\pipe\" prefix is dropped; characters other than letters, digits, '.',
// '_' and '-' are written as %XX of their UTF-8 bytes). The folder is made
// with mode 0700 and must belong to this user; the socket file gets mode
// 0600; every accepted client's user id is checked with SO_PEERCRED and a
// client of another user is closed at once.
//
//   Base::SmartPtr<CPipeServerDevice> d = new CPipeServerDevice(u"\\\\.\\pipe\\HalvernShareObsServer");
//   d->Listen(nullptr, TRUE);              // one client at a time
//   while (!d->CheckConnection()) ...      // poll until a client is there
//   CDeviceUtil::ReadEntireBuffer(d, data, size, read, cancel);
//
// Results of Write, Read and GetAsyncResult are those of every device
// (BaseDevice.h); failures log at level 256 "Pipe - bad write async result
// (%d)", "Pipe - read 0 bytes" (the client closed its end), "Pipe - bad read
// async result (%d)" or "Pipe - bad async result (%d)" and close the device.
// Without a connected client they return 3 and log nothing.
//
// Thread-safety: every operation holds the device's re-entrant lock (never
// while waiting).
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/types.h>

#include "TransportsEx/Engine/ReactorSocketIo.h"
#include "Base/String.h"
#include "OsLayer/Sync/Reactor.h"
#include "TransportsEx/Engine/BaseDevice.h"

namespace Transports {

class CPipeBaseDevice : public virtual CBaseDevice {
public:
    ~CPipeBaseDevice() override;  // closes the connection
    CPipeBaseDevice(const CPipeBaseDevice&) = delete;
    CPipeBaseDevice& operator=(const CPipeBaseDevice&) = delete;

    // Does nothing: 0.
    int Initialize(Win32::DWORD timeoutMs) override;
    // 1 while the device holds a connected socket.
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

    Base::String get_PipeName() const { return m_PipeName; }
    // The connected socket, -1 when there is none.
    int GetSocket();

    // The socket file of a pipe name (see the top); empty when the name
    // gives no usable path (too long for a socket address).
    static std::string PipePath(const Base::String& pipeName);
    // The folder of the socket files, made (mode 0700) when missing; empty,
    // with the last error set, when it cannot be made or is not this user's
    // alone.
    static std::string PipeFolder();

protected:
    CPipeBaseDevice(Base::String pipeName, Os::Reactor* reactor);

    void CloseSocketLocked();
    DeviceResult FailLocked(const char16_t* format, int32_t code, Os::IoOperation* op);

    std::recursive_mutex m_Lock;
    Os::Reactor* m_Reactor;
    Base::String m_PipeName;
    int m_Pipe;  // the connected socket; -1 = none

private:
    SocketReadState m_Read;  // the running read: 0 bytes for it is the peer's close
    SocketCloseWake m_CloseWake;
};

class CPipeServerDevice : public virtual CPipeBaseDevice {
public:
    // A null or empty name throws ArgumentNullException "Argument pipeName is
    // NULL or empty". Logs "CPipeServerDevice created: %s". Nothing is made
    // in the system yet. The reactor is the process-wide one when null.
    explicit CPipeServerDevice(Base::String pipeName, Os::Reactor* reactor = nullptr);
    ~CPipeServerDevice() override;  // Close

    // Makes the socket and listens (TRUE); TRUE at once when it already
    // listens or has a client. With singleInstance one client is served and
    // every other one is refused: a client waiting before the first is taken
    // cannot connect, and once a client was taken the socket stops listening
    // until the device is closed and listens again. FALSE, with the last
    // error, when the folder or the socket cannot be made, when another
    // server listens on the name (ERROR_PIPE_BUSY) or when the name is taken
    // by a file that is not a socket of this user (ERROR_ACCESS_DENIED; a
    // socket of this user that nobody listens on is left over from an
    // earlier run and is replaced). securityAttributes is not used: the
    // socket always admits only this user.
    virtual int Listen(const void* securityAttributes, int singleInstance);

    // Listen(nullptr, FALSE): 1 when listening, else 0.
    int Initialize(Win32::DWORD timeoutMs) override;
    // 1 once a client is connected (a waiting one is taken here); 0 before.
    int CheckConnection() override;
    // Closes the client's connection and the listening socket and removes
    // the socket file this device made.
    void Close() override;

    // The listening socket, -1 when there is none.
    int GetListenSocket();

private:
    void CloseAllLocked();

    int m_Listen;  // -1 = none
    int m_SingleInstance;
    std::string m_Path;  // the socket file this device made; empty when none
    dev_t m_PathDevice;
    ino_t m_PathInode;
};

}  // namespace Transports
