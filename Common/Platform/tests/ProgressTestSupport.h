#pragma once
// Helpers for the progress, ticker and copier tests: sinks that record every
// call as a short text ("R100" range, "P5" position, "T:abc" / "T:(null)"
// text, "U:abc" sub-text, "S1" status, "K7" tick), a window that replays
// progress records into a sink, and a check for exceptions thrown by pointer.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "Base/String.h"
#include "OsLayer/Sync/Messages.h"
#include "Platform/Progress.h"
#include "Platform/ProgressHandler.h"

namespace progresstest {

inline std::string TextOf(const char16_t* text) {
    return text ? Base::String(text).ToUtf8String() : std::string("(null)");
}

// Thread-safe call log shared by the recording sinks.
class CallLog {
public:
    void Add(std::string call) {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Calls.push_back(std::move(call));
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Calls;
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> guard(m_Lock);
        std::vector<std::string> calls;
        calls.swap(m_Calls);
        return calls;
    }

private:
    std::mutex m_Lock;
    std::vector<std::string> m_Calls;
};

class RecordingSink : public Platform::IProgress {
public:
    void SetRange(unsigned int max) override { Log.Add("R" + std::to_string(max)); }
    void SetPosition(unsigned int pos) override { Log.Add("P" + std::to_string(pos)); }
    void SetText(const char16_t* text) override { Log.Add("T:" + TextOf(text)); }
    void SetSubText(const char16_t* text) override { Log.Add("U:" + TextOf(text)); }
    void SetStatus(int result) override { Log.Add("S" + std::to_string(result)); }

    CallLog Log;
};

class RecordingSimple : public Platform::ISimpleProgress {
public:
    void Tick(uint64_t amount) override { Log.Add("K" + std::to_string(amount)); }
    void SetText(const char16_t* text) override { Log.Add("T:" + TextOf(text)); }

    CallLog Log;
};

// A window whose handler replays progress records into `sink`.
class ProgressWindow : public Os::MessageTarget {
public:
    explicit ProgressWindow(Platform::IProgress* sink) : m_Sink(sink) {}
    Win32::LRESULT HandleMessage(Os::Message& message) override {
        if (message.msg != Platform::WM_PROGRESS_INFO) return 0;
        return Platform::CProgressHandler::HandleProgressMessage(m_Sink, message);
    }

private:
    Platform::IProgress* m_Sink;
};

// A registered queued window with its own recording sink; unregistered when
// the object goes away.
class TestWindow {
public:
    explicit TestWindow(Os::DispatchMode mode = Os::DispatchMode::Queued)
        : m_Hwnd(Os::RegisterWindow(std::make_shared<ProgressWindow>(&Sink), mode)) {}
    ~TestWindow() { Close(); }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    Os::HWND Hwnd() const { return m_Hwnd; }
    // Runs every queued message and returns what the sink received since the
    // last call.
    std::vector<std::string> Pump() {
        Os::DispatchMessages(m_Hwnd);
        return Sink.Log.Take();
    }
    void Close() {
        if (m_Hwnd) Os::UnregisterWindow(m_Hwnd);
        m_Hwnd = 0;
    }

    RecordingSink Sink;

private:
    Os::HWND m_Hwnd;
};

// Runs `body`, expects it to throw a Base::Exception* of type E with this
// message, and deletes the exception.
template <class E>
void ExpectThrows(const std::function<void()>& body, const std::string& message) {
    try {
        body();
        ADD_FAILURE() << "nothing was thrown; expected \"" << message << "\"";
    } catch (Base::Exception* e) {
        std::unique_ptr<Base::Exception> owned(e);
        EXPECT_NE(dynamic_cast<E*>(e), nullptr) << "wrong exception type";
        EXPECT_EQ(e->get_Message().ToUtf8String(), message);
    }
}

}  // namespace progresstest
