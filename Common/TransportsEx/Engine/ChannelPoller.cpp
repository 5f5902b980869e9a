/*
 * Keeps one epoll set with a wake descriptor and at most one stream descriptor, and turns what
 * epoll reports into wake, readable, hangup and writable flags. Watch works once Open has
 * succeeded, and the stream descriptor it takes over lives until Unwatch or Close. The read and
 * write wishes are stored under the lock and reach the kernel when their combined mask changes.
 */
#include "TransportsEx/Engine/ChannelPoller.h"

#include <sys/epoll.h>
#include <unistd.h>

namespace Transports {

CChannelPoller::~CChannelPoller() { Close(); }

bool CChannelPoller::Open(int wakeFd) {
    Os::MutexLock hold(m_Lock);
    if (m_Epoll >= 0) return true;
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wakeFd;
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, wakeFd, &ev) != 0) {
        ::close(epoll);
        return false;
    }
    m_Epoll = epoll;
    m_WakeFd = wakeFd;
    return true;
}

void CChannelPoller::Close() {
    Unwatch();
    Os::MutexLock hold(m_Lock);
    if (m_Epoll >= 0) ::close(m_Epoll);
    m_Epoll = -1;
    m_WakeFd = -1;
}

bool CChannelPoller::IsOpen() {
    Os::MutexLock hold(m_Lock);
    return m_Epoll >= 0;
}

bool CChannelPoller::Watch(int fd) {
    Os::MutexLock hold(m_Lock);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    // Ownership of fd passes in on failure too: a closed epoll, a stream already watched and a
    // refused add all close it here, so the caller must not close it again.
    if (m_Epoll < 0 || m_Fd >= 0 || ::epoll_ctl(m_Epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
        ::close(fd);
        return false;
    }
    m_Fd = fd;
    m_ReadWanted = true;
    m_WriteWanted = false;
    m_Interest = EPOLLIN;
    return true;
}

void CChannelPoller::Unwatch() {
    Os::MutexLock hold(m_Lock);
    if (m_Fd >= 0) {
        // Removal comes before close because epoll follows the open file description, which a
        // duplicate shares; closing this number alone could leave the entry reporting.
        if (m_Epoll >= 0) (void)::epoll_ctl(m_Epoll, EPOLL_CTL_DEL, m_Fd, nullptr);
        ::close(m_Fd);
    }
    m_Fd = -1;
    m_ReadWanted = true;
    m_WriteWanted = false;
    m_Interest = 0;
}

int CChannelPoller::WatchedFd() {
    Os::MutexLock hold(m_Lock);
    return m_Fd;
}

void CChannelPoller::SetReadInterest(bool wanted) {
    Os::MutexLock hold(m_Lock);
    m_ReadWanted = wanted;
    ApplyInterestLocked();
}

void CChannelPoller::SetWriteInterest(bool wanted) {
    Os::MutexLock hold(m_Lock);
    m_WriteWanted = wanted;
    ApplyInterestLocked();
}

uint32_t CChannelPoller::Interest() {
    Os::MutexLock hold(m_Lock);
    return m_Interest;
}

void CChannelPoller::ApplyInterestLocked() {
    // A wish set while no stream is watched is stored but does not outlast Watch, which starts
    // again with reads on and writes off.
    if (m_Fd < 0 || m_Epoll < 0) return;
    const uint32_t events =
        (m_ReadWanted ? static_cast<uint32_t>(EPOLLIN) : 0u) | (m_WriteWanted ? static_cast<uint32_t>(EPOLLOUT) : 0u);
    if (events == m_Interest) return;
    m_Interest = events;
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = m_Fd;
    (void)::epoll_ctl(m_Epoll, EPOLL_CTL_MOD, m_Fd, &ev);
}

int CChannelPoller::Wait(int timeoutMs, Events* events) {
    *events = Events();
    int epoll = -1;
    int wakeFd = -1;
    int fd = -1;
    {
        Os::MutexLock hold(m_Lock);
        epoll = m_Epoll;
        wakeFd = m_WakeFd;
        fd = m_Fd;
    }
    epoll_event ready[4];
    const int n = ::epoll_wait(epoll, ready, 4, timeoutMs);
    for (int i = 0; i < n; ++i) {
        const uint32_t e = ready[i].events;
        if (ready[i].data.fd == wakeFd) {
            events->wake = true;
            continue;
        }
        if (ready[i].data.fd != fd) continue;
        // EPOLLHUP or EPOLLERR alone sets readable, hangup and writable together, so a side
        // interested in just one direction still notices the failure.
        if (e & (EPOLLIN | EPOLLERR | EPOLLHUP)) events->readable = true;
        if (e & (EPOLLERR | EPOLLHUP)) events->hangup = true;
        if (e & (EPOLLOUT | EPOLLERR | EPOLLHUP)) events->writable = true;
    }
    return n;
}

}  // namespace Transports
