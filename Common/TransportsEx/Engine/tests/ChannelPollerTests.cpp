// The I/O thread's wait over a real event and a real socket pair: the wake
// event wakes it; the stream's readiness reaches it as the wishes for reads
// and writes ask; a peer that hangs up is seen; the poller owns the
// descriptor it watches and closes it when it lets go.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "EngineTestSupport.h"
#include "OsLayer/Sync/Event.h"
#include "TransportsEx/Engine/ChannelPoller.h"

namespace {

using Transports::CChannelPoller;

// A socket pair whose first end the poller is given.
struct Stream {
    Stream() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds), 0); }
    ~Stream() {
        if (!given && fds[0] >= 0) ::close(fds[0]);
        if (fds[1] >= 0) ::close(fds[1]);
    }
    // The first end, for the poller to own.
    int Give() {
        given = true;
        return fds[0];
    }
    // Whether the peer's end sees its partner gone (every descriptor of the
    // watched end closed).
    bool PeerSeesHangup() {
        pollfd p{fds[1], POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) return false;
        char c;
        return (p.revents & POLLHUP) != 0 || ::read(fds[1], &c, 1) == 0;
    }
    int fds[2] = {-1, -1};
    bool given = false;
};

CChannelPoller::Events WaitOnce(CChannelPoller& poller, int timeoutMs, int* count) {
    CChannelPoller::Events events;
    *count = poller.Wait(timeoutMs, &events);
    return events;
}

TEST(ChannelPollerTest, TheWakeEventWakesTheWaitUntilItIsReset) {
    Os::Event wake{Os::EventReset::Manual, false};
    CChannelPoller poller;
    ASSERT_TRUE(poller.Open(wake.WaitFd()));
    EXPECT_TRUE(poller.IsOpen());
    int n = -1;
    EXPECT_FALSE(WaitOnce(poller, 0, &n).wake);
    EXPECT_EQ(n, 0);
    wake.Set();
    EXPECT_TRUE(WaitOnce(poller, 30000, &n).wake);
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(WaitOnce(poller, 0, &n).wake);  // it stays set: its owner resets it
    wake.Reset();
    EXPECT_FALSE(WaitOnce(poller, 0, &n).wake);
    poller.Close();
    EXPECT_FALSE(poller.IsOpen());
}

TEST(ChannelPollerTest, TheStreamsReadinessReachesTheWaitAsTheWishesAsk) {
    Os::Event wake{Os::EventReset::Manual, false};
    CChannelPoller poller;
    ASSERT_TRUE(poller.Open(wake.WaitFd()));
    Stream stream;
    ASSERT_TRUE(poller.Watch(stream.Give()));
    EXPECT_EQ(poller.WatchedFd(), stream.fds[0]);
    EXPECT_EQ(poller.Interest(), static_cast<uint32_t>(EPOLLIN));
    int n = -1;
    CChannelPoller::Events events = WaitOnce(poller, 0, &n);
    EXPECT_FALSE(events.readable);
    EXPECT_FALSE(events.writable);  // writes are not asked for

    ASSERT_EQ(::write(stream.fds[1], "x", 1), 1);
    events = WaitOnce(poller, 30000, &n);
    EXPECT_TRUE(events.readable);
    EXPECT_FALSE(events.wake);
    EXPECT_FALSE(events.hangup);

    // While a caller reads, the wait does not report the bytes.
    poller.SetReadInterest(false);
    EXPECT_EQ(poller.Interest(), 0u);
    events = WaitOnce(poller, 0, &n);
    EXPECT_FALSE(events.readable);
    EXPECT_EQ(n, 0);

    // A blocked write asks for writability, which an empty socket has.
    poller.SetWriteInterest(true);
    EXPECT_EQ(poller.Interest(), static_cast<uint32_t>(EPOLLOUT));
    events = WaitOnce(poller, 30000, &n);
    EXPECT_TRUE(events.writable);
    EXPECT_FALSE(events.readable);
    poller.SetWriteInterest(false);
    poller.SetReadInterest(true);
    EXPECT_EQ(poller.Interest(), static_cast<uint32_t>(EPOLLIN));

    // The peer hangs up: readable and hung up, and writable for a write
    // that waits, so whoever waits finds out.
    ::close(stream.fds[1]);
    stream.fds[1] = -1;
    events = WaitOnce(poller, 30000, &n);
    EXPECT_TRUE(events.readable);
    EXPECT_TRUE(events.hangup);
    poller.Close();
}

TEST(ChannelPollerTest, ThePollerOwnsTheDescriptorItWatchesAndClosesItWhenItLetsGo) {
    enum class How { Unwatch, Close, Destroyed, RefusedWhileNotOpen, RefusedWhileOneIsWatched };
    for (How how : {How::Unwatch, How::Close, How::Destroyed, How::RefusedWhileNotOpen, How::RefusedWhileOneIsWatched}) {
        SCOPED_TRACE(static_cast<int>(how));
        Os::Event wake{Os::EventReset::Manual, false};
        Stream stream;
        Stream first;  // watched already in the last case
        {
            CChannelPoller poller;
            if (how != How::RefusedWhileNotOpen) {
                ASSERT_TRUE(poller.Open(wake.WaitFd()));
            }
            if (how == How::RefusedWhileOneIsWatched) {
                ASSERT_TRUE(poller.Watch(first.Give()));
            }
            const bool refused = how == How::RefusedWhileNotOpen || how == How::RefusedWhileOneIsWatched;
            EXPECT_EQ(poller.Watch(stream.Give()), !refused);
            if (!refused) {
                pollfd p{stream.fds[1], POLLIN, 0};
                EXPECT_EQ(::poll(&p, 1, 0), 0) << "the watched end was closed too early";
            }
            if (how == How::Unwatch) {
                poller.Unwatch();
                EXPECT_EQ(poller.WatchedFd(), -1);
                EXPECT_EQ(poller.Interest(), 0u);
                EXPECT_TRUE(poller.IsOpen());
            }
            if (how == How::Close) {
                poller.Close();
                EXPECT_EQ(poller.WatchedFd(), -1);
            }
            if (how != How::Destroyed) {
                EXPECT_TRUE(stream.PeerSeesHangup());
            }
            if (how == How::RefusedWhileOneIsWatched) {
                EXPECT_EQ(poller.WatchedFd(), first.fds[0]);
            }
        }
        EXPECT_TRUE(stream.PeerSeesHangup());
        if (how == How::RefusedWhileOneIsWatched) {
            EXPECT_TRUE(first.PeerSeesHangup());
        }
    }
}

}  // namespace
