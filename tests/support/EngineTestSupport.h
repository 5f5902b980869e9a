#pragma once
// Helpers for the channel engine tests: a channel over a socket-pair device,
// a status recorder, procedures with known behaviour, a clock that counts
// how often it is read, and a bounded wait for a condition.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Base/ByteArray.h"
#include "Base/Exception.h"
#include "OsLayer/Sync/Clock.h"
#include "OsLayer/Sync/Event.h"
#include "OsLayer/Sync/Wait.h"
#include "TransportsEx/Engine/BaseChannel.h"
#include "TransportsEx/Engine/SocketPairDevice.h"
#include "PairChannel.h"
#include "WireBytes.h"

namespace enginetest {

using Base::SmartPtr;
using transporttest::Bytes;

using hvtest::WaitUntil;

inline SmartPtr<Base::ByteArray> ArrayOf(const Bytes& bytes) {
    return new Base::ByteArray(bytes.data(), bytes.size());
}

inline Bytes BytesOf(const SmartPtr<Base::ByteArray>& array) {
    if (!array || array->get_Length() == 0) return {};
    return Bytes(array->get_Data(), array->get_Data() + array->get_Length());
}

// A channel engine over one end of a socket pair.
class CPairChannel : public virtual Transports::CBaseChannel {
public:
    CPairChannel(SmartPtr<Transports::CChannelStatusCallback> callback, SmartPtr<Transports::CBaseDevice> device,
                 Os::IClock* clock = nullptr, SmartPtr<Transports::CCallDispatcher> dispatcher = nullptr)
        : CBaseChannel(callback, dispatcher, clock) {
        m_Device = device;
    }
    Base::String GetName() override { return Base::String(u"Pair Channel"); }
};

// Records every status report.
class CStatusRecorder : public Transports::CChannelStatusCallback {
public:
    void Invoke(Transports::ChannelStatus status, Transports::CCommunicationChannel* channel) override {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Statuses.push_back(static_cast<int>(status));
        m_Channels.push_back(channel);
    }
    std::vector<int> Statuses() {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Statuses;
    }
    size_t CountOf(int status) {
        std::lock_guard<std::mutex> guard(m_Lock);
        size_t n = 0;
        for (int s : m_Statuses) n += s == status ? 1 : 0;
        return n;
    }
    std::vector<Transports::CCommunicationChannel*> Channels() {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Channels;
    }

private:
    std::mutex m_Lock;
    std::vector<int> m_Statuses;
    std::vector<Transports::CCommunicationChannel*> m_Channels;
};

// Replies with its input (the same array: no copy).
class CEcho : public Transports::CChannelCallback {
public:
    void Invoke(Transports::CCallbackParams& params) override {
        ++m_Calls;
        params.m_Output = params.m_Input;
    }
    std::atomic<int> m_Calls{0};
};

// Replies with a fixed text after waiting for its gate; counts how many run
// at once.
class CGate : public Transports::CChannelCallback {
public:
    explicit CGate(int queueIndex = 0) : m_QueueIndex(queueIndex) {}
    void Invoke(Transports::CCallbackParams& params) override {
        const int now = ++m_Running;
        int seen = m_MaxRunning.load();
        while (now > seen && !m_MaxRunning.compare_exchange_weak(seen, now)) {}
        ++m_Entered;
        Os::WaitForSingle(&m_Gate, 30000);
        --m_Running;
        const char reply[] = "done";
        params.m_Output->CopyFrom(reply, 4);
    }
    int GetQueueIndex() override { return m_QueueIndex; }
    void Open() { m_Gate.Set(); }

    Os::Event m_Gate{Os::EventReset::Manual, false};
    std::atomic<int> m_Running{0};
    std::atomic<int> m_MaxRunning{0};
    std::atomic<int> m_Entered{0};
    int m_QueueIndex;
};

// Throws a Base::Exception.
class CThrower : public Transports::CChannelCallback {
public:
    void Invoke(Transports::CCallbackParams& params) override {
        params.m_Output->CopyFrom("partial", 7);
        ++m_Calls;
        HV_THROW(new Base::InvalidOperationException(u"procedure failed"));
    }
    std::atomic<int> m_Calls{0};
};

// A one-way procedure: writes a reply but sends none.
class CNoReply : public Transports::CChannelCallback {
public:
    void Invoke(Transports::CCallbackParams& params) override {
        params.m_Output->CopyFrom("unsent", 6);
        ++m_Calls;
        m_Ran.Set();
    }
    int SendsReply() override { return 0; }
    std::atomic<int> m_Calls{0};
    Os::Event m_Ran{Os::EventReset::Manual, false};
};

// A manual clock that counts its reads, so a test can tell that the IO
// thread has looked at the time again.
class CCountingClock : public Os::IClock {
public:
    explicit CCountingClock(Win32::ULONGLONG startMs = 1000000) : m_Inner(startMs) {}
    Win32::DWORD GetTickCount() override {
        ++m_Reads;
        return m_Inner.GetTickCount();
    }
    Win32::ULONGLONG GetTickCount64() override {
        ++m_Reads;
        return m_Inner.GetTickCount64();
    }
    Win32::LONGLONG QueryPerformanceCounter() override { return m_Inner.QueryPerformanceCounter(); }
    Win32::ULONGLONG Now() override { return m_Inner.Now(); }
    void Sleep(Win32::DWORD ms) override { m_Inner.Sleep(ms); }
    void AdvanceMs(Win32::ULONGLONG ms) { m_Inner.AdvanceMs(ms); }
    uint64_t Reads() const { return m_Reads.load(); }

private:
    Os::ManualClock m_Inner;
    std::atomic<uint64_t> m_Reads{0};
};

// Two engines over the two ends of one socket pair, each with its own
// status recorder and clock.
struct EnginePair {
    explicit EnginePair(bool manualClocks = true) {
        Transports::CSocketPairDevice::CreatePair(&deviceA, &deviceB);
        statusA = new CStatusRecorder();
        statusB = new CStatusRecorder();
        a = new CPairChannel(statusA.Get(), deviceA.Get(), manualClocks ? &clockA : nullptr);
        b = new CPairChannel(statusB.Get(), deviceB.Get(), manualClocks ? &clockB : nullptr);
        a->set_CompressionEnabled(0);
        b->set_CompressionEnabled(0);
    }
    ~EnginePair() {
        if (a) a->Stop();
        if (b) b->Stop();
    }
    bool StartAndConnect() {
        if (!a->Start() || !b->Start()) return false;
        return WaitUntil([&] { return a->GetStatus() == 1 && b->GetStatus() == 1; });
    }

    CCountingClock clockA;
    CCountingClock clockB;
    SmartPtr<Transports::CSocketPairDevice> deviceA, deviceB;
    SmartPtr<CStatusRecorder> statusA, statusB;
    SmartPtr<CPairChannel> a, b;
};

// Waits until `fd` is ready for `events` or the deadline passed.
inline bool WaitForFd(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, static_cast<int>(left.count())) > 0;
}

// Reads exactly `n` bytes from a non-blocking descriptor, waiting up to
// timeoutMs in all.
inline bool ReadExact(int fd, uint8_t* out, size_t n, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, out + got, n - got, 0);
        if (r > 0) {
            got += static_cast<size_t>(r);
            continue;
        }
        if (r == 0) return false;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        if (!WaitForFd(fd, POLLIN, deadline)) return false;
    }
    return true;
}

// Writes all bytes to a non-blocking descriptor, waiting as needed.
inline bool WriteAll(int fd, const uint8_t* data, size_t n, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t sent = 0;
    while (sent < n) {
        const ssize_t r = ::send(fd, data + sent, n - sent, MSG_NOSIGNAL);
        if (r > 0) {
            sent += static_cast<size_t>(r);
            continue;
        }
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        if (!WaitForFd(fd, POLLOUT, deadline)) return false;
    }
    return true;
}

}  // namespace enginetest
