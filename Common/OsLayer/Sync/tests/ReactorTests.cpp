/*
 * Drives the reactor over real sockets and checks how reads, writes, connects and accepts finish.
 * A request returns Done, Pending or Failed, and its IoOperation record then holds the error, the
 * byte count and a completion event. Done and completed Pending requests signal that event, as
 * cancellation does, while a request that returns Failed does not, so the tests wait only after
 * ruling Failed out. Buffers and records have to stay alive while a request is pending. Waits are
 * bounded at ten seconds, so a lost completion shows up as a failed check and not as a hang.
 */
#include "OsLayer/Sync/Reactor.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "OsLayer/LastError.h"
#include "TempDir.h"

using namespace Win32;
using Os::IoOperation;
using Os::IoStatus;
using Os::Reactor;

namespace {

// A connected pair of non-blocking Unix stream sockets. The tests declare it before their
// IoOperation records, so the records are destroyed first and a pending request is withdrawn
// before its descriptor closes.
struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair() {
        EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fd));
    }
    ~SocketPair() { CloseAll(); }
    // Setting the slot to -1 lets a test close one end early without the destructor closing the
    // same number again, which might by then belong to another descriptor.
    void Close(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
    void CloseAll() {
        Close(0);
        Close(1);
    }
};

// Repeatable test data: the same size and seed give the same bytes, so a lost, doubled or
// reordered piece shows in a plain comparison. The arithmetic wraps modulo 2^32.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of such a generator repeat after short cycles.
        // With seed 0, x starts at 1, becomes 1015568748 and yields 60 as the first byte.
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

// Blocking read of exactly `size` bytes from a non-blocking descriptor.
std::vector<uint8_t> ReadAll(int fd, size_t size) {
    std::vector<uint8_t> got;
    Os::FdWaitable readable(fd);
    uint8_t chunk[65536];
    while (got.size() < size) {
        // A timeout ends the loop and returns what has arrived so far; the caller notices by
        // comparing the result.
        if (Os::WaitForSingle(&readable, 10000) != WAIT_OBJECT_0) break;
        // Caps the request at what is still missing, so bytes beyond `size` stay in the socket.
        // EAGAIN leads back to the wait, while end of file or another error ends the loop.
        ssize_t r = ::read(fd, chunk, std::min(sizeof chunk, size - got.size()));
        if (r > 0) got.insert(got.end(), chunk, chunk + r);
        else if (r == 0 || errno != EAGAIN) break;
    }
    return got;
}

// Gives WAIT_OBJECT_0 once the event is signalled, and something else when ten seconds pass. Call
// it after Done or Pending; after Failed there is no signal to wait for.
DWORD WaitDone(IoOperation& op) { return Os::WaitForSingle(&op.CompletionEvent(), 10000); }

// A loopback TCP port that nothing listens on.
uint16_t ClosedLoopbackPort() {
    // Binds with port 0 so that the kernel picks a free port, reads the number back and closes the
    // socket without ever listening on it.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a));
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    // The kernel stores the port in network byte order; callers get it in host order and convert
    // it again.
    return ntohs(a.sin_port);
}

}  // namespace

TEST(Reactor, ReadCompletingAtOnceSignalsItsEvent) {
    Reactor reactor;
    ASSERT_TRUE(reactor.IsValid());
    SocketPair sp;
    // Written before the read starts, so the data is already there and the request can finish
    // inside the call.
    ASSERT_EQ(5, ::write(sp.fd[1], "hello", 5));
    IoOperation op;
    char buf[16] = {};
    EXPECT_EQ(IoStatus::Done, reactor.Read(sp.fd[0], op, buf, sizeof buf));
    EXPECT_FALSE(op.IsPending());
    EXPECT_EQ(WAIT_OBJECT_0, Os::WaitForSingle(&op.CompletionEvent(), 0));  // already signalled
    uint32_t n = 0;
    EXPECT_EQ(ERROR_SUCCESS, op.GetResult(&n));
    EXPECT_EQ(5u, n);
    EXPECT_EQ("hello", std::string(buf, n));
    EXPECT_EQ(0u, reactor.PendingCount());
}

TEST(Reactor, PendingReadIsFinishedByTheReactor) {
    Reactor reactor;
    SocketPair sp;
    IoOperation op;
    char buf[16] = {};
    ASSERT_EQ(IoStatus::Pending, reactor.Read(sp.fd[0], op, buf, sizeof buf));
    EXPECT_TRUE(op.IsPending());
    EXPECT_EQ(1u, reactor.PendingCount());
    // Starts at a value that cannot be the answer, which proves that GetResult writes 0 even while
    // the request is incomplete.
    uint32_t n = 99;
    EXPECT_EQ(ERROR_IO_INCOMPLETE, op.GetResult(&n));
    EXPECT_EQ(0u, n);
    // A timeout of 0 only polls the event.
    EXPECT_EQ(WAIT_TIMEOUT, Os::WaitForSingle(&op.CompletionEvent(), 0));
    ASSERT_EQ(3, ::write(sp.fd[1], "abc", 3));
    ASSERT_EQ(WAIT_OBJECT_0, WaitDone(op));
    EXPECT_EQ(ERROR_SUCCESS, op.GetResult(&n));
    EXPECT_EQ(3u, n);
    EXPECT_EQ("abc", std::string(buf, n));
    EXPECT_EQ(0u, reactor.PendingCount());
    // The record is reused for the next read on the same descriptor.
    ASSERT_EQ(IoStatus::Pending, reactor.Read(sp.fd[0], op, buf, sizeof buf));
    ASSERT_EQ(2, ::write(sp.fd[1], "de", 2));
    ASSERT_EQ(WAIT_OBJECT_0, WaitDone(op));
    EXPECT_EQ("de", std::string(buf, op.Transferred()));
}

TEST(Reactor, PeerCloseCompletesAReadWithZeroBytes) {
    Reactor reactor;
    SocketPair sp;
    IoOperation op;
    char buf[8];
    ASSERT_EQ(IoStatus::Pending, reactor.Read(sp.fd[0], op, buf, sizeof buf));
    // Closing the other end turns the pending read into end of file, which counts as success with
    // 0 bytes and not as an error.
    sp.Close(1);
    ASSERT_EQ(WAIT_OBJECT_0, WaitDone(op));
    uint32_t n = 99;
    EXPECT_EQ(ERROR_SUCCESS, op.GetResult(&n));
    EXPECT_EQ(0u, n);
    // Once closed, a read completes at once with 0 bytes; a zero-length read too.
    EXPECT_EQ(IoStatus::Done, reactor.Read(sp.fd[0], op, buf, sizeof buf));
    EXPECT_EQ(0u, op.Transferred());
    EXPECT_EQ(IoStatus::Done, reactor.Read(sp.fd[0], op, buf, 0));
}

TEST(Reactor, WriteToAClosedPeerFails) {
    Reactor reactor;
    SocketPair sp;
    sp.Close(1);
    IoOperation op;
    // A plain write() to a closed stream peer raises SIGPIPE, which by default ends the process,
    // so reaching the checks below also shows that this did not happen. The error is kept both as
    // the last error and in the record.
    EXPECT_EQ(IoStatus::Failed, reactor.Write(sp.fd[0], op, "x", 1));
    EXPECT_EQ(ERROR_BROKEN_PIPE, Os::GetLastError());
    EXPECT_EQ(ERROR_BROKEN_PIPE, op.GetResult());
    EXPECT_EQ(WAIT_TIMEOUT, Os::WaitForSingle(&op.CompletionEvent(), 0));  // no signal on failure
}

TEST(Reactor, OneMebibyteWriteCompletesWhole) {
    Reactor reactor;
    SocketPair sp;
    const auto data = Pattern(1 << 20, 7);
    std::vector<uint8_t> received;
    // The reader has to run alongside the write: a mebibyte is usually more than the socket
    // buffers take, so the write can finish only while someone drains the other end.
    std::thread reader([&] { received = ReadAll(sp.fd[1], data.size()); });
    IoOperation op;
    // Whether this is Done or Pending depends on buffer space and timing; the event is signalled
    // either way, so one wait covers both.
    IoStatus s = reactor.Write(sp.fd[0], op, data.data(), static_cast<uint32_t>(data.size()));
    ASSERT_NE(IoStatus::Failed, s);
    ASSERT_EQ(WAIT_OBJECT_0, WaitDone(op));
    uint32_t n = 0;
    EXPECT_EQ(ERROR_SUCCESS, op.GetResult(&n));
    EXPECT_EQ(data.size(), n);
    // Joining first makes `received` complete and visible to this thread.
    reader.join();
    EXPECT_TRUE(received == data);
}

TEST(Reactor, WriteThatFailsMidwayReportsWhatWentOut) {
    Reactor reactor;
    SocketPair sp;
    // 4 MiB with no reader overfills the socket buffers, which is what forces Pending.
    const auto data = Pattern(4 << 20, 3);
    IoOperation op;
    ASSERT_EQ(IoStatus::Pending,
              reactor.Write(sp.fd[0], op, data.data(), static_cast<uint32_t>(data.size())));
    sp.Close(1);  // nobody reads: the peer goes away with the data half sent
    ASSERT_EQ(WAIT_OBJECT_0, WaitDone(op));
    uint32_t n = 0;
    DWORD error = op.GetResult(&n);
    // Either code is right: EPIPE becomes ERROR_BROKEN_PIPE, and ECONNRESET, which a Unix socket
    // can report when its peer closes with unread data, becomes ERROR_NETNAME_DELETED.
    EXPECT_TRUE(error == ERROR_BROKEN_PIPE || error == ERROR_NETNAME_DELETED) << error;
    // The count covers the bytes accepted before the failure, so it lies strictly between 0 and
    // 4194304.
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, data.size());
}

TEST(Reactor, ConnectToAClosedLoopbackPortIsRefused) {
    Reactor reactor;
    const uint16_t port = ClosedLoopbackPort();
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    IoOperation op;
    IoStatus st = reactor.Connect(s, op, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The refusal may arrive inside the call or later through the reactor. Only the Pending case
    // can be waited on; in both cases the record ends up with the same error.
    if (st == IoStatus::Pending) {
        ASSERT_EQ(WAIT_OBJECT_0, WaitDone(op));
    } else {
        EXPECT_EQ(IoStatus::Failed, st);
        EXPECT_EQ(ERROR_CONNECTION_REFUSED, Os::GetLastError());
    }
    EXPECT_EQ(ERROR_CONNECTION_REFUSED, op.GetResult());
    reactor.CloseFd(s);
}

TEST(Reactor, TcpAcceptAndConnectOnLoopback) {
    Reactor reactor;
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, ::listen(listener, 4));
    // Port 0 was bound, so `a` is filled in again with the port the kernel chose; the connect
    // below uses it.
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);

    IoOperation acceptOp, connectOp;
    // Started before a client exists, so it has to be finished by the reactor.
    ASSERT_EQ(IoStatus::Pending, reactor.Accept(listener, acceptOp));
    EXPECT_EQ(-1, acceptOp.TakeAcceptedFd());  // nothing while pending
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    IoStatus cs = reactor.Connect(client, connectOp, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ASSERT_NE(IoStatus::Failed, cs);
    ASSERT_EQ(WAIT_OBJECT_0, WaitDone(connectOp));
    EXPECT_EQ(ERROR_SUCCESS, connectOp.GetResult());
    ASSERT_EQ(WAIT_OBJECT_0, WaitDone(acceptOp));
    EXPECT_EQ(ERROR_SUCCESS, acceptOp.GetResult());
    // Hands the new descriptor to the caller, who must close it. It can be taken once: the second
    // call gives -1.
    int server = acceptOp.TakeAcceptedFd();
    ASSERT_GE(server, 0);
    EXPECT_EQ(-1, acceptOp.TakeAcceptedFd());

    // Connecting a connected socket again succeeds at once.
    EXPECT_EQ(IoStatus::Done,
              reactor.Connect(client, connectOp, reinterpret_cast<sockaddr*>(&a), sizeof a));

    IoOperation readOp, writeOp;
    char buf[8] = {};
    // The read is started before anything is sent, so "ping" must arrive through the pending path.
    ASSERT_EQ(IoStatus::Pending, reactor.Read(server, readOp, buf, sizeof buf));
    ASSERT_NE(IoStatus::Failed, reactor.Write(client, writeOp, "ping", 4));
    ASSERT_EQ(WAIT_OBJECT_0, WaitDone(readOp));
    EXPECT_EQ("ping", std::string(buf, readOp.Transferred()));
    reactor.CloseFd(server);
    reactor.CloseFd(client);
    reactor.CloseFd(listener);
}

TEST(Reactor, UnixSocketsWorkTheSameWay) {
    Reactor reactor;
    hvtest::TempDir dir;
    const std::string path = (dir / "pipe.sock").string();
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Strictly less leaves room for the terminating zero that the copy below includes; with the
    // 108-byte sun_path of Linux the longest path is 107 characters.
    ASSERT_LT(path.size(), sizeof a.sun_path);
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, ::listen(listener, 1));

    IoOperation acceptOp, connectOp;
    ASSERT_EQ(IoStatus::Pending, reactor.Accept(listener, acceptOp));
    int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    EXPECT_EQ(IoStatus::Done,  // a Unix connect completes at once
              reactor.Connect(client, connectOp, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(WAIT_OBJECT_0, WaitDone(acceptOp));
    int server = acceptOp.TakeAcceptedFd();
    ASSERT_GE(server, 0);

    const auto data = Pattern(300000, 11);
    IoOperation writeOp;
    ASSERT_NE(IoStatus::Failed,
              reactor.Write(server, writeOp, data.data(), static_cast<uint32_t>(data.size())));
    std::vector<uint8_t> got;
    IoOperation readOp;
    // Smaller than the 300000 bytes sent, so the stream takes at least five reads through the same
    // record and buffer.
    std::vector<uint8_t> buf(70000);
    while (got.size() < data.size()) {
        IoStatus s = reactor.Read(client, readOp, buf.data(), static_cast<uint32_t>(buf.size()));
        ASSERT_NE(IoStatus::Failed, s);
        ASSERT_EQ(WAIT_OBJECT_0, WaitDone(readOp));
        ASSERT_EQ(ERROR_SUCCESS, readOp.GetResult());
        // A read of 0 bytes means end of stream; without this check the loop would go round for
        // ever.
        ASSERT_GT(readOp.Transferred(), 0u);
        got.insert(got.end(), buf.begin(), buf.begin() + readOp.Transferred());
    }
    // Waited for after the reading loop, because a write larger than the socket buffers cannot
    // finish until the client has drained them.
    ASSERT_EQ(WAIT_OBJECT_0, WaitDone(writeOp));
    EXPECT_EQ(data.size(), writeOp.Transferred());
    EXPECT_TRUE(got == data);

    // A missing socket file is refused like a missing pipe.
    sockaddr_un missing = a;
    std::string missingPath = (dir / "none.sock").string();
    std::memcpy(missing.sun_path, missingPath.c_str(), missingPath.size() + 1);
    int other = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    IoOperation failOp;
    EXPECT_EQ(IoStatus::Failed,
              reactor.Connect(other, failOp, reinterpret_cast<sockaddr*>(&missing), sizeof missing));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, failOp.GetResult());
    ::close(other);
    reactor.CloseFd(server);
    reactor.CloseFd(client);
    reactor.CloseFd(listener);
}

TEST(Reactor, CancelledReadNeverTouchesItsBufferAgain) {
    Reactor reactor;
    SocketPair sp;
    IoOperation op;
    // The filler byte makes a late write into this buffer visible.
    std::vector<uint8_t> old(64, 0xEE);
    ASSERT_EQ(IoStatus::Pending, reactor.Read(sp.fd[0], op, old.data(), 64));
    // Cancel is complete when it returns true: the record is no longer pending, holds its error
    // and has left the reactor's count.
    EXPECT_TRUE(reactor.Cancel(op));
    EXPECT_FALSE(op.IsPending());
    EXPECT_EQ(ERROR_OPERATION_ABORTED, op.GetResult());
    EXPECT_EQ(0u, reactor.PendingCount());
    EXPECT_FALSE(reactor.Cancel(op));  // nothing left to cancel

    const auto data = Pattern(40, 5);
    ASSERT_EQ(40, ::write(sp.fd[1], data.data(), data.size()));
    // Give the reactor every chance to misbehave before the new read.
    Os::FdWaitable readable(sp.fd[0]);
    // Polls the socket apart from the reactor. If the cancelled read were still active and took
    // the 40 bytes, this would time out or the filler check below would fail.
    ASSERT_EQ(WAIT_OBJECT_0, Os::WaitForSingle(&readable, 10000));
    EXPECT_EQ(std::vector<uint8_t>(64, 0xEE), old);

    std::vector<uint8_t> fresh(64, 0);
    IoStatus s = reactor.Read(sp.fd[0], op, fresh.data(), 64);
    EXPECT_EQ(IoStatus::Done, s);
    ASSERT_EQ(WAIT_OBJECT_0, WaitDone(op));  // the stale cancel signal was cleared, this is the read's
    // A read finishes with what is there, 40 of the 64 bytes asked for, and does not wait for a
    // full buffer.
    EXPECT_EQ(40u, op.Transferred());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), fresh.begin()));
    EXPECT_EQ(std::vector<uint8_t>(64, 0xEE), old);
}

TEST(Reactor, CancelRacingWithArrivingDataLosesNothing) {
    // A writer streams data while the reader starts reads and cancels most of
    // them at once. A cancelled read must leave its buffer untouched, and the
    // bytes of the reads that did complete must form the stream exactly.
    Reactor reactor;
    SocketPair sp;
    const auto data = Pattern(256 * 1024, 9);
    std::thread writer([&] {
        Os::FdWaitable writable(sp.fd[1], Os::kPollOut);
        size_t sent = 0;
        while (sent < data.size()) {
            // Small pieces keep the reader running dry, so that many of its reads go pending:
            // 262144 bytes at up to 509 each take at least 516 writes.
            ssize_t r = ::write(sp.fd[1], data.data() + sent, std::min<size_t>(509, data.size() - sent));
            if (r > 0) sent += r;
            else if (errno == EAGAIN) Os::WaitForSingle(&writable, 10000);
            else break;
        }
    });
    std::vector<uint8_t> got;
    IoOperation op;
    std::vector<uint8_t> buf(4096);
    int cancelled = 0, round = 0;
    while (got.size() < data.size()) {
        // Refilled each round, so a byte written by a cancelled read stands out.
        std::fill(buf.begin(), buf.end(), 0xA5);
        IoStatus s = reactor.Read(sp.fd[0], op, buf.data(), static_cast<uint32_t>(buf.size()));
        ASSERT_NE(IoStatus::Failed, s);
        // The counter moves only for pending reads, since && skips the right side otherwise.
        // Rounds 1, 2 and 3 try to cancel, round 4 lets the read finish, and so on.
        if (s == IoStatus::Pending && (++round % 4) != 0) {
            // False means the read completed before the cancel got to it. Its bytes have already
            // left the socket, so the code falls through and collects them; skipping to the next
            // round here would lose part of the stream.
            if (reactor.Cancel(op)) {
                ++cancelled;
                ASSERT_EQ(ERROR_OPERATION_ABORTED, op.GetResult());
                ASSERT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0xA5; }));
                continue;
            }
        }
        ASSERT_EQ(WAIT_OBJECT_0, WaitDone(op));
        ASSERT_EQ(ERROR_SUCCESS, op.GetResult());
        ASSERT_GT(op.Transferred(), 0u);
        got.insert(got.end(), buf.begin(), buf.begin() + op.Transferred());
    }
    writer.join();
    EXPECT_TRUE(got == data);
    // Recorded but not checked, since the number of successful cancels depends on timing.
    RecordProperty("cancelled", cancelled);
}

TEST(Reactor, CancelAllStopsBothDirections) {
    Reactor reactor;
    SocketPair sp;
    // 8 MiB that nobody reads, so the write stays pending next to the read. One request in each
    // direction may be active on the same descriptor.
    const auto data = Pattern(8 << 20, 1);
    IoOperation readOp, writeOp;
    char buf[16];
    ASSERT_EQ(IoStatus::Pending, reactor.Read(sp.fd[0], readOp, buf, sizeof buf));
    ASSERT_EQ(IoStatus::Pending,
              reactor.Write(sp.fd[0], writeOp, data.data(), static_cast<uint32_t>(data.size())));
    EXPECT_EQ(2u, reactor.PendingCount());
    // Returns how many requests it stopped, which is why the repeated call below gives 0.
    EXPECT_EQ(2u, reactor.CancelAll(sp.fd[0]));
    EXPECT_EQ(0u, reactor.PendingCount());
    EXPECT_EQ(ERROR_OPERATION_ABORTED, readOp.GetResult());
    uint32_t sent = 0;
    EXPECT_EQ(ERROR_OPERATION_ABORTED, writeOp.GetResult(&sent));
    // Cancelling signals the events, so a thread waiting on one wakes up and finds
    // ERROR_OPERATION_ABORTED.
    EXPECT_EQ(WAIT_OBJECT_0, Os::WaitForSingle(&readOp.CompletionEvent(), 0));
    EXPECT_EQ(WAIT_OBJECT_0, Os::WaitForSingle(&writeOp.CompletionEvent(), 0));
    EXPECT_EQ(0u, reactor.CancelAll(sp.fd[0]));
}

TEST(Reactor, RefusesBadRequests) {
    Reactor reactor;
    SocketPair sp;
    IoOperation op, other;
    char buf[4];
    sockaddr_in a{};
    // The calls run while the list is being built, so their order matters: the first three need an
    // idle record, and the two "in use" cases need the pending read started between them.
    struct Case { const char* what; IoStatus status; DWORD error; };
    std::vector<Case> cases;
    cases.push_back({"bad fd", reactor.Read(-1, op, buf, 4), ERROR_INVALID_HANDLE});
    cases.push_back({"null buffer", reactor.Read(sp.fd[0], op, nullptr, 4), ERROR_INVALID_PARAMETER});
    cases.push_back({"null address", reactor.Connect(sp.fd[0], op, nullptr, sizeof a),
                     ERROR_INVALID_PARAMETER});
    ASSERT_EQ(IoStatus::Pending, reactor.Read(sp.fd[0], op, buf, 4));
    // The record is busy even though this is a different descriptor.
    cases.push_back({"record in use", reactor.Read(sp.fd[1], op, buf, 4), ERROR_BUSY});
    // The record is free this time, but the descriptor already has a read pending.
    cases.push_back({"direction in use", reactor.Read(sp.fd[0], other, buf, 4), ERROR_BUSY});
    cases.push_back({"accept on a stream socket", reactor.Accept(sp.fd[1], other),
                     ERROR_INVALID_PARAMETER});
    for (const auto& c : cases) EXPECT_EQ(IoStatus::Failed, c.status) << c.what;
    // Each failure stored its code; check through fresh calls for last error.
    Os::SetLastError(0);
    EXPECT_EQ(IoStatus::Failed, reactor.Read(-1, other, buf, 4));
    EXPECT_EQ(ERROR_INVALID_HANDLE, Os::GetLastError());
    EXPECT_EQ(IoStatus::Failed, reactor.Read(sp.fd[0], other, buf, 4));
    EXPECT_EQ(ERROR_BUSY, Os::GetLastError());
    // The pending read was not disturbed by the refusals.
    EXPECT_TRUE(op.IsPending());
    ASSERT_EQ(1, ::write(sp.fd[1], "z", 1));
    ASSERT_EQ(WAIT_OBJECT_0, WaitDone(op));
    // Proves that the first read kept its own buffer and descriptor through the refusals.
    EXPECT_EQ('z', buf[0]);
}

TEST(Reactor, DestroyingARecordOrTheReactorCancels) {
    SocketPair sp;
    char buf[4];
    {
        Reactor reactor;
        {
            // Goes out of scope while its read is pending; the count of 0 after the block shows
            // that the destructor withdrew it.
            IoOperation op;
            ASSERT_EQ(IoStatus::Pending, reactor.Read(sp.fd[0], op, buf, sizeof buf));
        }
        EXPECT_EQ(0u, reactor.PendingCount());
        IoOperation survivor;
        ASSERT_EQ(IoStatus::Pending, reactor.Read(sp.fd[0], survivor, buf, sizeof buf));
        // On the heap so that it can be destroyed while op2 is still alive.
        auto reactor2 = std::make_unique<Reactor>();
        IoOperation op2;
        ASSERT_EQ(IoStatus::Pending, reactor2->Read(sp.fd[1], op2, buf, sizeof buf));
        reactor2.reset();
        // The record outlives its reactor and can still be asked for its result.
        EXPECT_EQ(ERROR_OPERATION_ABORTED, op2.GetResult());
        // A reactor cancels just its own requests: this one belongs to the other reactor, although
        // it uses the same socket pair.
        EXPECT_TRUE(survivor.IsPending());
        reactor.CancelAll(sp.fd[0]);
    }
}

TEST(Reactor, ManyConcurrentOperations) {
    // 32 socket pairs with a large write pending on one end and a chain of
    // reads on the other, all served by one reactor thread at once.
    Reactor reactor;
    constexpr int kPairs = 32;
    constexpr size_t kBytes = 512 * 1024;
    // Held through unique_ptr so that its address stays fixed while the vector grows; the reactor
    // and the handle list point into it. The records come after the sockets and buffers, so they
    // are destroyed before them.
    struct Link {
        SocketPair sp;
        std::vector<uint8_t> data;
        std::vector<uint8_t> got;
        std::vector<uint8_t> buf = std::vector<uint8_t>(16384);
        IoOperation readOp, writeOp;
        bool writeDone = false;
    };
    std::vector<std::unique_ptr<Link>> links;
    for (int i = 0; i < kPairs; ++i) {
        auto l = std::make_unique<Link>();
        // A different seed for each link, so bytes delivered to the wrong link are noticed.
        l->data = Pattern(kBytes, 100 + i);
        ASSERT_NE(IoStatus::Failed, reactor.Write(l->sp.fd[1], l->writeOp, l->data.data(),
                                                  static_cast<uint32_t>(kBytes)));
        ASSERT_NE(IoStatus::Failed, reactor.Read(l->sp.fd[0], l->readOp, l->buf.data(),
                                                 static_cast<uint32_t>(l->buf.size())));
        links.push_back(std::move(l));
    }
    std::vector<Os::Waitable*> handles;
    for (auto& l : links) {
        // Order matters: link i has its read event at index 2*i and its write event at 2*i+1, and
        // the loop below decodes the index that way.
        handles.push_back(&l->readOp.CompletionEvent());
        handles.push_back(&l->writeOp.CompletionEvent());
    }
    ASSERT_EQ(64u, handles.size());
    size_t finished = 0;
    while (finished < links.size()) {
        // Waits for one of the events, and relies on a satisfied wait using up the signal: events
        // of finished links stay in the array and would otherwise be reported again.
        DWORD r = Os::WaitForMultiple(handles.data(), 64, false, 10000);
        ASSERT_LT(r, WAIT_OBJECT_0 + 64) << "wait " << r;
        // With index 7, 7 / 2 picks link 3 and 7 % 2 = 1 means its write has finished.
        Link& l = *links[(r - WAIT_OBJECT_0) / 2];
        if ((r - WAIT_OBJECT_0) % 2 == 1) {
            ASSERT_EQ(ERROR_SUCCESS, l.writeOp.GetResult());
            EXPECT_EQ(kBytes, l.writeOp.Transferred());
            l.writeDone = true;
        } else {
            ASSERT_EQ(ERROR_SUCCESS, l.readOp.GetResult());
            ASSERT_GT(l.readOp.Transferred(), 0u);
            l.got.insert(l.got.end(), l.buf.begin(), l.buf.begin() + l.readOp.Transferred());
            // 524288 bytes through a 16384-byte buffer take at least 32 reads. Once they are in,
            // no new read is started, so this event stays quiet.
            if (l.got.size() == kBytes) {
                ++finished;
                continue;
            }
            // Keep reading; a read that completes at once has signalled its event.
            ASSERT_NE(IoStatus::Failed, reactor.Read(l.sp.fd[0], l.readOp, l.buf.data(),
                                                     static_cast<uint32_t>(l.buf.size())));
        }
    }
    for (auto& l : links) {
        EXPECT_TRUE(l->got == l->data);
        // The loop stops with the last read, so a write completion may not have been collected
        // yet. The flag avoids waiting again for a signal that the loop has already used up.
        if (!l->writeDone) {
            ASSERT_EQ(WAIT_OBJECT_0, WaitDone(l->writeOp));
            EXPECT_EQ(kBytes, l->writeOp.Transferred());
        }
    }
    EXPECT_EQ(0u, reactor.PendingCount());
}

TEST(Reactor, OperationsFromManyThreads) {
    // Uses the shared instance, so the threads contend inside one reactor while each keeps its own
    // sockets and records.
    Reactor& reactor = Reactor::Instance();
    constexpr int kThreads = 8, kRounds = 100;
    std::vector<std::thread> threads;
    std::atomic<int> okRounds{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            SocketPair sp;
            IoOperation readOp, writeOp;
            for (int i = 0; i < kRounds; ++i) {
                // Thread number, round number and a fixed byte: thread 3 in round 7 sends 03 07
                // 5A, so bytes from another thread or an earlier round do not match.
                uint8_t out[3] = {static_cast<uint8_t>(t), static_cast<uint8_t>(i), 0x5A};
                uint8_t in[3] = {};
                if (reactor.Read(sp.fd[0], readOp, in, 3) == IoStatus::Failed) return;
                if (reactor.Write(sp.fd[1], writeOp, out, 3) == IoStatus::Failed) return;
                // Both requests must be over before the next round, because it reuses the records
                // and the buffers are local to the round.
                if (WaitDone(writeOp) != WAIT_OBJECT_0 || WaitDone(readOp) != WAIT_OBJECT_0) return;
                if (readOp.Transferred() == 3 && std::memcmp(in, out, 3) == 0) okRounds++;
            }
        });
    for (auto& th : threads) th.join();
    // A thread that gives up early simply adds fewer rounds, so a failure shows as a total below
    // 800.
    EXPECT_EQ(kThreads * kRounds, okRounds.load());
}

TEST(Reactor, SocketErrnoTable) {
    // The codes are written as plain numbers, so the table checks the values callers see and not
    // just the names of the constants.
    struct Case { int err; DWORD code; };
    const Case cases[] = {
        {ECONNREFUSED, 1225}, {ECONNRESET, 64},    {ECONNABORTED, 1236}, {EPIPE, 109},
        {ETIMEDOUT, 121},     {ENETUNREACH, 1231}, {ENETDOWN, 1231},     {EHOSTUNREACH, 1232},
        {EHOSTDOWN, 1232},    {EADDRINUSE, 1227},  {ENOTCONN, 1229},     {ECANCELED, 995},
        {EBADF, 6},           {EINVAL, 87},        {ENOMEM, 8},          {EPROTONOSUPPORT, 31},
    };
    for (const auto& c : cases) EXPECT_EQ(c.code, Os::Win32FromSocketErrno(c.err)) << c.err;
}

TEST(Reactor, NonBlockingSwitch) {
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    EXPECT_TRUE(Os::SetNonBlocking(fds[0], true));
    char c;
    // The write end is still open, so an empty pipe means EAGAIN; with it closed, read() would
    // return 0 for end of file.
    EXPECT_EQ(-1, ::read(fds[0], &c, 1));
    EXPECT_EQ(EAGAIN, errno);
    EXPECT_TRUE(Os::SetNonBlocking(fds[0], false));
    ::close(fds[0]);
    ::close(fds[1]);
    // The descriptor is closed by now, so the system reports EBADF, which the table above maps to
    // 6, ERROR_INVALID_HANDLE.
    EXPECT_FALSE(Os::SetNonBlocking(fds[0], true));
    EXPECT_EQ(ERROR_INVALID_HANDLE, Os::GetLastError());
}
