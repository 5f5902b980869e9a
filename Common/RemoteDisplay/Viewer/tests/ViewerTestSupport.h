#pragma once
// Helpers of the viewer tests: a far side that answers named procedures from a
// script over a pair of channel engines on a socket pair, and small display
// states and change sets.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Base/ByteArray.h"
#include "Base/MemoryStream.h"
#include "Base/StreamUtil.h"
#include "DisplayTestUtil.h"
#include "PairChannel.h"
#include "RemoteDisplay/Model/DisplayState.h"
#include "RemoteDisplay/Model/DisplayStateChanges.h"
#include "RemoteDisplay/Model/MonitorStateChange.h"
#include "TransportsEx/Engine/ChannelCallback.h"

namespace viewertest {

using Base::SmartPtr;
using Bytes = std::vector<uint8_t>;

inline Bytes BytesOf(Base::ByteArray* a) {
    if (!a || a->get_Length() == 0) return {};
    return Bytes(a->get_Data(), a->get_Data() + a->get_Length());
}

// A gate that a scripted answer waits on until the test opens it.
class Gate {
public:
    void Open() {
        std::lock_guard<std::mutex> l(m_m);
        m_open = true;
        m_cv.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> l(m_m);
        m_cv.wait(l, [&] { return m_open; });
    }

private:
    std::mutex m_m;
    std::condition_variable m_cv;
    bool m_open = false;
};

// The other computer: every procedure registered through Answer records each
// request it gets and replies with the next scripted answer for its name, or
// with the default answer of the name when the script has run out.
class ScriptedPeer {
public:
    struct Request {
        std::u16string name;
        Bytes body;
    };
    // Produces a reply body (empty: the call fails on the caller's side).
    using Answer = std::function<Bytes(const Bytes& request)>;

    explicit ScriptedPeer(hvtest::CPairChannel* server) : m_server(server) {}
    // The serving engine stops first: no call reaches a peer that is gone.
    ~ScriptedPeer() { m_server->Stop(); }

    // Registers `name`; `defaultAnswer` serves when the script is empty.
    void Serve(const std::u16string& name, Answer defaultAnswer, bool sendsReply = true) {
        {
            std::lock_guard<std::mutex> l(m_m);
            m_default[name] = std::move(defaultAnswer);
        }
        m_server->RegisterRPC(name.c_str(), new CProcedure(this, name, sendsReply));
    }
    // The next request for `name` is answered with `answer`; when `gate` is
    // given, the answer waits until it opens.
    void Script(const std::u16string& name, Answer answer, std::shared_ptr<Gate> gate = nullptr) {
        std::lock_guard<std::mutex> l(m_m);
        m_script[name].push_back({std::move(answer), std::move(gate)});
    }
    void ScriptBytes(const std::u16string& name, Bytes reply, std::shared_ptr<Gate> gate = nullptr) {
        Script(name, [reply](const Bytes&) { return reply; }, std::move(gate));
    }

    std::vector<Request> Requests() {
        std::lock_guard<std::mutex> l(m_m);
        return m_requests;
    }
    int Count(const std::u16string& name) {
        std::lock_guard<std::mutex> l(m_m);
        int n = 0;
        for (auto& r : m_requests)
            if (r.name == name) ++n;
        return n;
    }
    // Waits until `name` has been asked for at least `n` times.
    bool WaitForCount(const std::u16string& name, int n, int timeoutMs = 20000) {
        std::unique_lock<std::mutex> l(m_m);
        return m_cv.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] {
            int c = 0;
            for (auto& r : m_requests)
                if (r.name == name) ++c;
            return c >= n;
        });
    }
    // The name of the latest request.
    std::u16string LastName() {
        std::lock_guard<std::mutex> l(m_m);
        return m_requests.empty() ? std::u16string() : m_requests.back().name;
    }

private:
    struct Scripted {
        Answer answer;
        std::shared_ptr<Gate> gate;
    };

    class CProcedure : public Transports::CChannelCallback {
    public:
        CProcedure(ScriptedPeer* peer, std::u16string name, bool sendsReply)
            : m_peer(peer), m_name(std::move(name)), m_sendsReply(sendsReply) {}
        void Invoke(Transports::CCallbackParams& params) override {
            Bytes reply = m_peer->Serve(m_name, BytesOf(params.m_Input.Get()));
            params.m_Output = new Base::ByteArray(reply.data(), reply.size());
        }
        int SendsReply() override { return m_sendsReply ? 1 : 0; }

    private:
        ScriptedPeer* m_peer;
        std::u16string m_name;
        bool m_sendsReply;
    };

    Bytes Serve(const std::u16string& name, const Bytes& body) {
        Scripted next;
        {
            std::lock_guard<std::mutex> l(m_m);
            m_requests.push_back({name, body});
            m_cv.notify_all();
            auto& q = m_script[name];
            if (!q.empty()) {
                next = q.front();
                q.pop_front();
            } else {
                next.answer = m_default[name];
            }
        }
        if (next.gate) next.gate->Wait();
        return next.answer ? next.answer(body) : Bytes{};
    }

    hvtest::CPairChannel* m_server;
    std::mutex m_m;
    std::condition_variable m_cv;
    std::map<std::u16string, Answer> m_default;
    std::map<std::u16string, std::deque<Scripted>> m_script;
    std::vector<Request> m_requests;
};

// ---- Records -------------------------------------------------------------------------------

constexpr uint32_t kWidth = 16, kHeight = 8, kDepth = 24;

inline SmartPtr<RemoteDisplay::CBitmapImage> FilledImage(uint8_t fill) {
    using RemoteDisplay::CBitmapImage;
    SmartPtr<Base::ByteArray> bits = CBitmapImage::NewZeroedBuffer(CBitmapImage::ImageSize(kWidth, kHeight, kDepth));
    for (uint64_t i = 0; i < bits->get_Length(); ++i) bits->get_Data()[i] = fill;
    return new CBitmapImage(kWidth, kHeight, kDepth, bits);
}

// A state with `monitors` monitors (ids 1, 2, ...), each image filled with
// `fill`.
inline SmartPtr<RemoteDisplay::CDisplayState> MakeState(uint64_t stateId, uint64_t lastSequence, int monitors = 1,
                                                        uint8_t fill = 0) {
    using namespace RemoteDisplay;
    SmartPtr<MonitorStateList> list = new MonitorStateList();
    for (int i = 0; i < monitors; ++i) {
        Win32::RECT r{static_cast<int32_t>(i * kWidth), 0, static_cast<int32_t>((i + 1) * kWidth),
                      static_cast<int32_t>(kHeight)};
        list->Add(new CMonitorState(static_cast<uint32_t>(i + 1), MONITOR_ROTATION_IDENTITY, r, FilledImage(fill)));
    }
    SmartPtr<CDisplayState> s = new CDisplayState(list, new CCursorState(0, 0, 1, 32512));
    s->set_StateId(stateId);
    s->set_LastSequence(lastSequence);
    return s;
}

// A change set; with `colour` >= 0 it fills `rect` of monitor `monitorId`.
inline SmartPtr<RemoteDisplay::CDisplayStateChanges> MakeSet(uint64_t base, uint64_t sequence, int colour = 0x11,
                                                             uint32_t monitorId = 1,
                                                             std::array<int32_t, 4> rect = {0, 0, 3, 3}) {
    using namespace RemoteDisplay;
    SmartPtr<CDisplayStateChanges> set = new CDisplayStateChanges();
    set->set_BaseStateId(base);
    set->set_Sequence(sequence);
    if (colour >= 0) {
        SmartPtr<MonitorStateChangeList> records = new MonitorStateChangeList();
        records->Add(new CSolidRectChange(new CDisplayRect(rect[0], rect[1], rect[2], rect[3]), static_cast<uint32_t>(colour)));
        set->get_MonitorChanges()->Add(new CMonitorStateChanges(monitorId, records));
    }
    return set;
}

template <class R>
Bytes PresentReply(R* record) {
    SmartPtr<Base::MemoryStream> s = new Base::MemoryStream();
    const int32_t present = record ? 1 : 0;
    Base::WritePrimitive(s.Get(), present);
    if (record) EXPECT_EQ(record->Serialize(s.Get()), 1);
    return BytesOf(s->ToArray().Get());
}

inline Bytes AbsentReply() { return Bytes{0, 0, 0, 0}; }

inline Bytes ImageBytes(RemoteDisplay::CBitmapImage* img) { return BytesOf(img->get_Bits().Get()); }

}  // namespace viewertest
