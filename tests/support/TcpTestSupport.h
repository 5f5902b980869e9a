#pragma once
// Helpers for the TCP and local-socket tests: free loopback ports, a raw
// loopback client, and a device read or write that waits for completion.
#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "FreePort.h"
#include "OsLayer/Sync/Wait.h"
#include "TransportsEx/Engine/AsyncOperationData.h"
#include "TransportsEx/Engine/BaseDevice.h"
#include "WireBytes.h"

namespace tcptest {

using transporttest::Bytes;

using hvtest::FreePort;
using hvtest::FreePortRun;
using hvtest::PortIsFree;

// A blocking loopback client socket connected to port; -1 on failure.
inline int ConnectRaw(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Polls `check` (a device's CheckConnection, perhaps after Initialize) every
// millisecond until it gives 1, at most timeoutMs.
template <class F>
bool PollUntil(F check, int timeoutMs = 10000) {
    for (int i = 0; i < timeoutMs; ++i) {
        if (check()) return true;
        ::usleep(1000);
    }
    return check();
}

// One device read that waits for completion: the result and the bytes.
inline Transports::DeviceResult ReadOnce(Transports::CBaseDevice* d, uint8_t* buffer, uint32_t size,
                                         Win32::DWORD* n, Transports::CAsyncOperationData& op) {
    Transports::DeviceResult r = d->Read(buffer, size, n, op.GetOverlapped());
    if (r == Transports::DeviceResult::Pending) {
        if (Os::WaitForSingle(op.GetEvent(), 10000) != Win32::WAIT_OBJECT_0) return r;
        r = d->GetAsyncResult(op.GetOverlapped(), n);
    }
    return r;
}

inline Transports::DeviceResult WriteOnce(Transports::CBaseDevice* d, const Bytes& bytes, Win32::DWORD* n,
                                          Transports::CAsyncOperationData& op) {
    Transports::DeviceResult r =
        d->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), n, op.GetOverlapped());
    if (r == Transports::DeviceResult::Pending) {
        if (Os::WaitForSingle(op.GetEvent(), 10000) != Win32::WAIT_OBJECT_0) return r;
        r = d->GetAsyncResult(op.GetOverlapped(), n);
    }
    return r;
}

}  // namespace tcptest
