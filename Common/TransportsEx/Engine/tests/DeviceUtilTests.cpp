// CDeviceUtil: blocking reads over a real socket-pair device, with
// cancellation from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Base/Exception.h"
#include "OsLayer/Sync/Event.h"
#include "TransportsEx/Engine/AsyncOperationData.h"
#include "TransportsEx/Engine/DeviceUtil.h"
#include "TransportsEx/Engine/SocketPairDevice.h"
#include "WireBytes.h"

using namespace Transports;
using transporttest::Bytes;
using Win32::DWORD;

namespace {

// A socket-pair end that counts the reads it is asked for and can be made to
// deliver more than asked (to exercise the "more than remaining" rule).
class CountingDevice : public CBaseDevice {
public:
    explicit CountingDevice(Base::SmartPtr<CSocketPairDevice> inner) : m_Inner(inner) {}
    int Initialize(DWORD t) override { return m_Inner->Initialize(t); }
    int CheckConnection() override { return m_Inner->CheckConnection(); }
    void Close() override { m_Inner->Close(); }
    DeviceResult Write(const uint8_t* b, uint32_t l, DWORD* t, Os::IoOperation* o) override {
        return m_Inner->Write(b, l, t, o);
    }
    DeviceResult Read(uint8_t* b, uint32_t l, DWORD* t, Os::IoOperation* o) override {
        {
            std::lock_guard<std::mutex> g(m_ReadsLock);
            ++reads;
        }
        m_ReadsChanged.notify_all();
        DeviceResult r = m_Inner->Read(b, l, t, o);
        if (r == DeviceResult::Done && overDeliver && t) *t += 1;
        return r;
    }
    DeviceResult GetAsyncResult(Os::IoOperation* o, DWORD* t) override { return m_Inner->GetAsyncResult(o, t); }
    void CancelPendingOperations() override { m_Inner->CancelPendingOperations(); }
    bool CancelOperation(Os::IoOperation* o) override {
        ++cancels;
        return m_Inner->CancelOperation(o);
    }

    // Waits until the device was asked for at least n reads (hang guard 10 s).
    bool WaitForReads(int n) {
        std::unique_lock<std::mutex> g(m_ReadsLock);
        return m_ReadsChanged.wait_for(g, std::chrono::seconds(10), [&] { return reads.load() >= n; });
    }

    std::atomic<int> reads{0};
    std::atomic<int> cancels{0};
    bool overDeliver = false;

private:
    std::mutex m_ReadsLock;
    std::condition_variable m_ReadsChanged;
    Base::SmartPtr<CSocketPairDevice> m_Inner;
};

void RawWrite(CSocketPairDevice* d, const Bytes& b) {
    CAsyncOperationData op;
    DWORD n = 0;
    DeviceResult r = d->Write(b.data(), static_cast<uint32_t>(b.size()), &n, op.GetOverlapped());
    if (r == DeviceResult::Pending) {
        ASSERT_EQ(Os::WaitForSingle(op.GetEvent(), 10000), Win32::WAIT_OBJECT_0);
        r = d->GetAsyncResult(op.GetOverlapped(), &n);
    }
    ASSERT_EQ(r, DeviceResult::Done);
}

// Spins (yielding) until the data block's read is pending on the device.
void UntilPending(Base::OverlappedOperationData* data) {
    while (!data->get_Overlapped()->IsPending()) std::this_thread::yield();
}

struct Fixture {
    Fixture() {
        CSocketPairDevice::CreatePair(&a, &b);
        device = new CountingDevice(a);
        data = new Base::OverlappedOperationData(64);
    }
    Base::SmartPtr<CSocketPairDevice> a, b;
    Base::SmartPtr<CountingDevice> device;
    Base::SmartPtr<Base::OverlappedOperationData> data;
    Os::Event cancel{Os::EventReset::Manual, false};
};

std::string ThrowMessage(const std::function<void()>& f) {
    try {
        f();
    } catch (Base::ArgumentNullException* e) {
        std::string m = e->get_Message().ToUtf8String();
        delete e;
        return m;
    }
    return "<no throw>";
}

}  // namespace

TEST(DeviceUtilTest, ReadSynchronouslyCompletesAtOnceWithoutWaiting) {
    Fixture f;
    RawWrite(f.b, {1, 2, 3});
    uint8_t buf[10];
    uint32_t read = 0;
    // The cancel event is set: a read that completes at once never looks at it.
    f.cancel.Set();
    EXPECT_EQ(CDeviceUtil::ReadSynchronously(f.device, f.data, buf, sizeof buf, read, &f.cancel), 1);
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(Bytes(buf, buf + 3), Bytes({1, 2, 3}));
}

TEST(DeviceUtilTest, ReadSynchronouslyWaitsForAPendingRead) {
    Fixture f;
    std::thread writer([&] {
        UntilPending(f.data);
        RawWrite(f.b, {4, 5});
    });
    uint8_t buf[10];
    uint32_t read = 0;
    EXPECT_EQ(CDeviceUtil::ReadSynchronously(f.device, f.data, buf, sizeof buf, read, &f.cancel), 1);
    writer.join();
    EXPECT_GE(read, 1u);
    EXPECT_EQ(buf[0], 4);
}

TEST(DeviceUtilTest, CancelledReadSynchronouslyLeavesReadUntouchedAndNothingPending) {
    Fixture f;
    uint8_t buf[10];
    uint32_t read = 77;
    std::thread canceller([&] {
        UntilPending(f.data);
        f.cancel.Set();
    });
    EXPECT_EQ(CDeviceUtil::ReadSynchronously(f.device, f.data, buf, sizeof buf, read, &f.cancel), 0);
    canceller.join();
    EXPECT_EQ(read, 77u);
    EXPECT_EQ(f.device->cancels.load(), 1);
    EXPECT_FALSE(f.data->get_Overlapped()->IsPending());  // nothing will write into buf any more
    // The stream is intact: bytes written now go to the next read.
    RawWrite(f.b, {9});
    f.cancel.Reset();
    EXPECT_EQ(CDeviceUtil::ReadSynchronously(f.device, f.data, buf, sizeof buf, read, &f.cancel), 1);
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(buf[0], 9);
}

TEST(DeviceUtilTest, ReadSynchronouslyFailsWhenThePeerCloses) {
    Fixture f;
    uint8_t buf[10];
    uint32_t read = 5;
    std::thread closer([&] {
        UntilPending(f.data);
        f.b->Close();
    });
    EXPECT_EQ(CDeviceUtil::ReadSynchronously(f.device, f.data, buf, sizeof buf, read, &f.cancel), 0);
    closer.join();
    EXPECT_EQ(read, 5u);
    EXPECT_EQ(f.a->CheckConnection(), 0);
    EXPECT_EQ(CDeviceUtil::ReadSynchronously(f.device, f.data, buf, sizeof buf, read, &f.cancel), 0);
}

TEST(DeviceUtilTest, ReadSynchronouslyArgumentChecks) {
    Fixture f;
    uint8_t buf[4];
    uint32_t read = 0;
    EXPECT_EQ(ThrowMessage([&] { CDeviceUtil::ReadSynchronously(nullptr, f.data, buf, 4, read, &f.cancel); }),
              "Argument device is NULL");
    EXPECT_EQ(ThrowMessage([&] { CDeviceUtil::ReadSynchronously(f.device, nullptr, buf, 4, read, &f.cancel); }),
              "Argument data is NULL");
    EXPECT_EQ(ThrowMessage([&] { CDeviceUtil::ReadSynchronously(f.device, f.data, nullptr, 4, read, &f.cancel); }),
              "Argument buffer is NULL");
    EXPECT_EQ(ThrowMessage([&] { CDeviceUtil::ReadSynchronously(f.device, f.data, buf, 4, read, nullptr); }),
              "Argument hCanceled is NULL");
    EXPECT_EQ(f.device->reads.load(), 0);
}

TEST(DeviceUtilTest, ReadEntireBufferWithCancelAlreadySetReadsNothing) {
    Fixture f;
    f.cancel.Set();
    uint32_t read = 99;
    EXPECT_EQ(CDeviceUtil::ReadEntireBuffer(f.device, f.data, 10, read, &f.cancel), 0);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(f.device->reads.load(), 0);
}

TEST(DeviceUtilTest, ReadEntireBufferGathersPiecesAndGrowsTheBuffer) {
    Fixture f;
    const Bytes all = transporttest::Pattern(200000, 8);
    std::thread writer([&] {
        size_t at = 0;
        for (size_t piece : {size_t(1), size_t(999), size_t(50000), size_t(9000), size_t(140000)}) {
            RawWrite(f.b, Bytes(all.begin() + at, all.begin() + at + piece));
            at += piece;
            // Only the first byte is there until the reader asks again, so
            // it must gather pieces whatever the scheduling.
            if (at == 1) EXPECT_TRUE(f.device->WaitForReads(2));
        }
    });
    uint32_t read = 0;
    EXPECT_EQ(CDeviceUtil::ReadEntireBuffer(f.device, f.data, static_cast<uint32_t>(all.size()), read, &f.cancel), 1);
    writer.join();
    EXPECT_EQ(read, all.size());
    ASSERT_GE(f.data->get_Length(), all.size());  // 64 bytes were not enough: allocated
    EXPECT_EQ(Bytes(f.data->get_Data(), f.data->get_Data() + all.size()), all);
    EXPECT_GE(f.device->reads.load(), 2);
}

TEST(DeviceUtilTest, ReadEntireBufferStopsWhenThePeerClosesHalfWay) {
    Fixture f;
    RawWrite(f.b, transporttest::Pattern(30));
    std::thread closer([&] { f.b->Close(); });
    uint32_t read = 0;
    EXPECT_EQ(CDeviceUtil::ReadEntireBuffer(f.device, f.data, 100, read, &f.cancel), 0);
    closer.join();
    EXPECT_EQ(read, 30u);
}

TEST(DeviceUtilTest, ReadEntireBufferCancelledHalfWayReportsWhatArrived) {
    Fixture f;
    RawWrite(f.b, transporttest::Pattern(20));
    std::thread canceller([&] { f.cancel.Set(); });
    uint32_t read = 0;
    EXPECT_EQ(CDeviceUtil::ReadEntireBuffer(f.device, f.data, 100, read, &f.cancel), 0);
    canceller.join();
    EXPECT_LE(read, 20u);  // 0 when the cancel came before the first read
    EXPECT_FALSE(f.data->get_Overlapped()->IsPending());
}

TEST(DeviceUtilTest, ReadEntireBufferRefusesADeviceThatDeliversMoreThanAsked) {
    Fixture f;
    f.device->overDeliver = true;
    RawWrite(f.b, transporttest::Pattern(10));
    uint32_t read = 0;
    EXPECT_EQ(CDeviceUtil::ReadEntireBuffer(f.device, f.data, 10, read, &f.cancel), 0);
    EXPECT_EQ(read, 11u);
}

TEST(DeviceUtilTest, ReadEntireBufferOfNothingAndArgumentChecks) {
    Fixture f;
    uint32_t read = 5;
    EXPECT_EQ(CDeviceUtil::ReadEntireBuffer(f.device, f.data, 0, read, &f.cancel), 1);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(f.device->reads.load(), 0);
    EXPECT_EQ(ThrowMessage([&] { CDeviceUtil::ReadEntireBuffer(nullptr, f.data, 4, read, &f.cancel); }),
              "Argument device is NULL");
    EXPECT_EQ(ThrowMessage([&] { CDeviceUtil::ReadEntireBuffer(f.device, nullptr, 4, read, &f.cancel); }),
              "Argument data is NULL");
    EXPECT_EQ(ThrowMessage([&] { CDeviceUtil::ReadEntireBuffer(f.device, f.data, 4, read, nullptr); }),
              "Argument hCanceled is NULL");
}
