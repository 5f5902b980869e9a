#pragma once
// Helpers for the TCP and local-socket tests: free loopback ports, a raw
// loopback client, and a device read or write that waits for completion.
#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "OsLayer/Sync/Wait.h"
#include "TransportsEx/AsyncOperationData.h"
#include "TransportsEx/BaseDevice.h"
#include "WireBytes.h"

namespace tcptest {

using transporttest::Bytes;

// A loopback TCP port nobody listens on right now (0 when none was found).
inline int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// Whether a loopback port can be bound now.
inline bool PortIsFree(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// The first of `count` consecutive free ports (0 when none was found).
inline int FreePortRun(int count) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int base = FreePort();
        if (base == 0 || base + count > 65535) continue;
        bool all = true;
        for (int i = 1; i < count && all; ++i) all = PortIsFree(base + i);
        if (all) return base;
    }
    return 0;
}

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
