// CSocketPairDevice keeps the byte-stream device contract: reads and writes
// that complete at once or pend, the peer's close as a 0-byte read (result 3
// with its log line, the device closed), cancellation that leaves the stream
// intact, and reconnection.
#include <gtest/gtest.h>

#include <atomic>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "OsLayer/Sync/Event.h"
#include "OsLayer/Sync/Wait.h"
#include "TransportLog.h"
#include "TransportsEx/Engine/AsyncOperationData.h"
#include "TransportsEx/Engine/SocketPairDevice.h"
#include "WireBytes.h"

using namespace Transports;
using transporttest::Bytes;
using transporttest::TransportLog;
using Win32::DWORD;

namespace {

bool WaitDone(Os::Event* e, DWORD ms = 10000) { return Os::WaitForSingle(e, ms) == Win32::WAIT_OBJECT_0; }
bool Signalled(Os::Event* e) { return Os::WaitForSingle(e, 0) == Win32::WAIT_OBJECT_0; }

// Writes all bytes with the device and waits for the write to complete.
void WriteAll(CSocketPairDevice* d, const Bytes& b) {
    CAsyncOperationData op;
    DWORD n = 0;
    DeviceResult r = d->Write(b.data(), static_cast<uint32_t>(b.size()), &n, op.GetOverlapped());
    if (r == DeviceResult::Pending) {
        ASSERT_TRUE(WaitDone(op.GetEvent()));
        r = d->GetAsyncResult(op.GetOverlapped(), &n);
    } else {
        ASSERT_TRUE(Signalled(op.GetEvent()));
    }
    ASSERT_EQ(r, DeviceResult::Done);
    ASSERT_EQ(n, b.size());
}

// Reads exactly `size` bytes with the device.
Bytes ReadExactly(CSocketPairDevice* d, size_t size) {
    Bytes out(size);
    CAsyncOperationData op;
    size_t got = 0;
    while (got < size) {
        DWORD n = 0;
        DeviceResult r = d->Read(out.data() + got, static_cast<uint32_t>(size - got), &n, op.GetOverlapped());
        if (r == DeviceResult::Pending) {
            EXPECT_TRUE(WaitDone(op.GetEvent()));
            r = d->GetAsyncResult(op.GetOverlapped(), &n);
        }
        EXPECT_EQ(r, DeviceResult::Done);
        if (r != DeviceResult::Done) return Bytes();
        got += n;
    }
    return out;
}

}  // namespace

TEST(SocketPairDeviceTest, PairIsConnected) {
    Base::SmartPtr<CSocketPairDevice> a, b;
    CSocketPairDevice::CreatePair(&a, &b);
    EXPECT_EQ(a->CheckConnection(), 1);
    EXPECT_EQ(b->CheckConnection(), 1);
    EXPECT_EQ(a->Initialize(3000), 1);  // already open: nothing changes
    EXPECT_EQ(a->GetPairCount(), 1u);
    EXPECT_GE(a->GetDescriptor(), 0);
    EXPECT_NE(a->GetDescriptor(), b->GetDescriptor());
}

TEST(SocketPairDeviceTest, ReadCompletesAtOnceWhenBytesAreThereAndPendsOtherwise) {
    Base::SmartPtr<CSocketPairDevice> a, b;
    CSocketPairDevice::CreatePair(&a, &b);
    WriteAll(b, {1, 2, 3, 4, 5});

    CAsyncOperationData op;
    uint8_t buf[16] = {};
    DWORD n = 99;
    ASSERT_EQ(a->Read(buf, sizeof buf, &n, op.GetOverlapped()), DeviceResult::Done);
    EXPECT_EQ(n, 5u);  // fewer than asked
    EXPECT_EQ(Bytes(buf, buf + 5), Bytes({1, 2, 3, 4, 5}));
    EXPECT_TRUE(Signalled(op.GetEvent()));  // done at once also signals

    n = 99;
    ASSERT_EQ(a->Read(buf, sizeof buf, &n, op.GetOverlapped()), DeviceResult::Pending);
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(Signalled(op.GetEvent()));
    EXPECT_EQ(a->GetAsyncResult(op.GetOverlapped(), &n), DeviceResult::Pending);
    WriteAll(b, {9, 8});
    ASSERT_TRUE(WaitDone(op.GetEvent()));
    ASSERT_EQ(a->GetAsyncResult(op.GetOverlapped(), &n), DeviceResult::Done);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(buf[0], 9);
    EXPECT_EQ(buf[1], 8);
}

TEST(SocketPairDeviceTest, ReadOfNothingIsNotAClose) {
    Base::SmartPtr<CSocketPairDevice> a, b;
    CSocketPairDevice::CreatePair(&a, &b);
    CAsyncOperationData op;
    uint8_t buf[1];
    DWORD n = 5;
    EXPECT_EQ(a->Read(buf, 0, &n, op.GetOverlapped()), DeviceResult::Done);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(a->GetAsyncResult(op.GetOverlapped(), &n), DeviceResult::Done);
    EXPECT_EQ(a->CheckConnection(), 1);
}

TEST(SocketPairDeviceTest, LargeWritePendsUntilThePeerReadsAndTransfersEverything) {
    Base::SmartPtr<CSocketPairDevice> a, b;
    CSocketPairDevice::CreatePair(&a, &b);
    const Bytes big = transporttest::Pattern(8 << 20, 4);
    CAsyncOperationData wop;
    DWORD n = 0;
    ASSERT_EQ(a->Write(big.data(), static_cast<uint32_t>(big.size()), &n, wop.GetOverlapped()), DeviceResult::Pending);

    // A read on the same device may be outstanding beside the write.
    CAsyncOperationData rop;
    uint8_t one[4];
    ASSERT_EQ(a->Read(one, sizeof one, &n, rop.GetOverlapped()), DeviceResult::Pending);

    EXPECT_EQ(ReadExactly(b, big.size()), big);
    ASSERT_TRUE(WaitDone(wop.GetEvent()));
    ASSERT_EQ(a->GetAsyncResult(wop.GetOverlapped(), &n), DeviceResult::Done);
    EXPECT_EQ(n, big.size());

    WriteAll(b, {7, 7, 7, 7});
    ASSERT_TRUE(WaitDone(rop.GetEvent()));
    ASSERT_EQ(a->GetAsyncResult(rop.GetOverlapped(), &n), DeviceResult::Done);
    EXPECT_EQ(n, 4u);
}

TEST(SocketPairDeviceTest, PeerCloseIsAZeroByteReadThatFailsAndClosesTheDevice) {
    // Case 1: the read is already pending when the peer closes. Case 2: the
    // peer closed before the read started, so it completes at once with 0.
    for (bool pendingFirst : {true, false}) {
        SCOPED_TRACE(pendingFirst);
        TransportLog log;
        Base::SmartPtr<CSocketPairDevice> a, b;
        CSocketPairDevice::CreatePair(&a, &b);
        CAsyncOperationData op;
        uint8_t buf[8];
        DWORD n = 0;
        DeviceResult r;
        if (pendingFirst) {
            ASSERT_EQ(a->Read(buf, sizeof buf, &n, op.GetOverlapped()), DeviceResult::Pending);
            b->Close();
            ASSERT_TRUE(WaitDone(op.GetEvent()));
            r = a->GetAsyncResult(op.GetOverlapped(), &n);
        } else {
            b->Close();
            r = a->Read(buf, sizeof buf, &n, op.GetOverlapped());
            EXPECT_FALSE(Signalled(op.GetEvent()));  // a failed operation does not signal
        }
        EXPECT_EQ(r, DeviceResult::Failed);
        EXPECT_EQ(log.TransportMessages(), (std::vector<std::string>{"SocketPair - read 0 bytes"}));
        EXPECT_EQ(a->CheckConnection(), 0);
        EXPECT_EQ(a->GetCloseCount(), 1u);
        EXPECT_EQ(a->GetDescriptor(), -1);
        // Every later operation fails without a further line.
        EXPECT_EQ(a->Read(buf, sizeof buf, &n, op.GetOverlapped()), DeviceResult::Failed);
        EXPECT_EQ(a->Write(buf, sizeof buf, &n, op.GetOverlapped()), DeviceResult::Failed);
        EXPECT_EQ(a->GetAsyncResult(op.GetOverlapped(), &n), DeviceResult::Failed);
        EXPECT_EQ(log.TransportMessages().size(), 1u);
        a->Close();  // safe on a closed device
        EXPECT_EQ(a->GetCloseCount(), 1u);
    }
}

TEST(SocketPairDeviceTest, WriteToAClosedPeerFailsWithItsLine) {
    TransportLog log;
    Base::SmartPtr<CSocketPairDevice> a, b;
    CSocketPairDevice::CreatePair(&a, &b);
    b->Close();
    CAsyncOperationData op;
    const Bytes data = transporttest::Pattern(100);
    DWORD n = 0;
    EXPECT_EQ(a->Write(data.data(), 100, &n, op.GetOverlapped()), DeviceResult::Failed);
    EXPECT_EQ(log.TransportMessages(), (std::vector<std::string>{"SocketPair - bad write result (109)"}));
    EXPECT_EQ(a->CheckConnection(), 0);
}

TEST(SocketPairDeviceTest, CloseWithPendingOperationsSignalsThemAsFailed) {
    Base::SmartPtr<CSocketPairDevice> a, b;
    CSocketPairDevice::CreatePair(&a, &b);
    CAsyncOperationData op;
    uint8_t buf[8];
    DWORD n = 0;
    ASSERT_EQ(a->Read(buf, sizeof buf, &n, op.GetOverlapped()), DeviceResult::Pending);
    a->Close();  // e.g. a test closing the device that an IO thread drives
    ASSERT_TRUE(WaitDone(op.GetEvent()));
    EXPECT_EQ(a->GetAsyncResult(op.GetOverlapped(), &n), DeviceResult::Failed);
    EXPECT_EQ(Os::Reactor::Instance().Cancel(*op.GetOverlapped()), false);  // nothing left pending
}

TEST(SocketPairDeviceTest, CancelledReadTakesNoBytesAndTheStreamStaysIntact) {
    Base::SmartPtr<CSocketPairDevice> a, b;
    CSocketPairDevice::CreatePair(&a, &b);
    CAsyncOperationData op;
    uint8_t buf[8];
    DWORD n = 0;
    ASSERT_EQ(a->Read(buf, sizeof buf, &n, op.GetOverlapped()), DeviceResult::Pending);
    a->CancelPendingOperations();
    ASSERT_TRUE(Signalled(op.GetEvent()));
    EXPECT_EQ(a->GetAsyncResult(op.GetOverlapped(), &n), DeviceResult::TimedOut);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(a->CheckConnection(), 1);  // still open

    WriteAll(b, {1, 2, 3});
    EXPECT_EQ(ReadExactly(a, 3), Bytes({1, 2, 3}));  // no byte went to the cancelled read

    // CancelOperation: false when the record is not pending, true when it was.
    EXPECT_FALSE(a->CancelOperation(op.GetOverlapped()));
    ASSERT_EQ(a->Read(buf, sizeof buf, &n, op.GetOverlapped()), DeviceResult::Pending);
    EXPECT_TRUE(a->CancelOperation(op.GetOverlapped()));
    EXPECT_EQ(a->GetAsyncResult(op.GetOverlapped(), &n), DeviceResult::TimedOut);
    EXPECT_FALSE(a->CancelOperation(nullptr));
}

TEST(SocketPairDeviceTest, CancelledWriteReportsTheBytesThatWentOut) {
    Base::SmartPtr<CSocketPairDevice> a, b;
    CSocketPairDevice::CreatePair(&a, &b);
    const Bytes big = transporttest::Pattern(8 << 20, 5);
    CAsyncOperationData op;
    DWORD n = 0;
    ASSERT_EQ(a->Write(big.data(), static_cast<uint32_t>(big.size()), &n, op.GetOverlapped()), DeviceResult::Pending);
    a->CancelPendingOperations();
    ASSERT_TRUE(Signalled(op.GetEvent()));
    EXPECT_EQ(a->GetAsyncResult(op.GetOverlapped(), &n), DeviceResult::TimedOut);
    EXPECT_GT(n, 0u);  // the socket buffer took some
    EXPECT_LT(n, big.size());
    // The peer receives exactly those bytes, then the rest once written.
    EXPECT_EQ(ReadExactly(b, n), Bytes(big.begin(), big.begin() + n));
}

TEST(SocketPairDeviceTest, ClosedEndReconnectsThroughANewPair) {
    Base::SmartPtr<CSocketPairDevice> a, b;
    CSocketPairDevice::CreatePair(&a, &b);
    a->Close();
    EXPECT_EQ(a->CheckConnection(), 0);
    EXPECT_EQ(a->Initialize(3000), 1);
    EXPECT_EQ(a->CheckConnection(), 1);
    EXPECT_EQ(a->GetPairCount(), 2u);

    // b still holds the old stream: its next read sees the close.
    CAsyncOperationData op;
    uint8_t buf[4];
    DWORD n = 0;
    EXPECT_EQ(b->Read(buf, sizeof buf, &n, op.GetOverlapped()), DeviceResult::Failed);
    EXPECT_EQ(b->CheckConnection(), 0);
    EXPECT_EQ(b->Initialize(3000), 1);  // takes the end a left for it
    EXPECT_EQ(b->GetPairCount(), 2u);
    WriteAll(a, {4, 5, 6});
    EXPECT_EQ(ReadExactly(b, 3), Bytes({4, 5, 6}));
    WriteAll(b, {7});
    EXPECT_EQ(ReadExactly(a, 1), Bytes({7}));
}

TEST(SocketPairDeviceTest, NoNewPairWhileReconnectingIsOff) {
    Base::SmartPtr<CSocketPairDevice> a, b;
    CSocketPairDevice::CreatePair(&a, &b);
    a->set_ReconnectAllowed(0);
    a->Close();
    EXPECT_EQ(a->Initialize(0), 0);
    EXPECT_EQ(a->CheckConnection(), 0);
    EXPECT_EQ(a->GetPairCount(), 1u);
    b->set_ReconnectAllowed(1);  // shared by both ends
    EXPECT_EQ(a->Initialize(0), 1);
    EXPECT_EQ(a->GetPairCount(), 2u);
}

TEST(SocketPairDeviceTest, AnEndNobodyTookIsReplacedByTheNextPair) {
    Base::SmartPtr<CSocketPairDevice> a, b;
    CSocketPairDevice::CreatePair(&a, &b);
    a->Close();
    ASSERT_EQ(a->Initialize(0), 1);  // pair 2, b's end waits
    a->Close();
    ASSERT_EQ(a->Initialize(0), 1);  // pair 3 replaces it
    EXPECT_EQ(a->GetPairCount(), 3u);
    b->Close();
    ASSERT_EQ(b->Initialize(0), 1);
    WriteAll(b, {1});
    EXPECT_EQ(ReadExactly(a, 1), Bytes({1}));
}

TEST(SocketPairDeviceTest, ManyFramesBothWaysFromTwoThreads) {
    Base::SmartPtr<CSocketPairDevice> a, b;
    CSocketPairDevice::CreatePair(&a, &b);
    const Bytes ab = transporttest::Pattern(3 << 20, 11);
    const Bytes ba = transporttest::Pattern(3 << 20, 12);
    Bytes gotAtB, gotAtA;
    std::thread t1([&] { WriteAll(a, ab); });
    std::thread t2([&] { WriteAll(b, ba); });
    std::thread t3([&] { gotAtB = ReadExactly(b, ab.size()); });
    std::thread t4([&] { gotAtA = ReadExactly(a, ba.size()); });
    t1.join();
    t2.join();
    t3.join();
    t4.join();
    EXPECT_EQ(gotAtB, ab);
    EXPECT_EQ(gotAtA, ba);
}
