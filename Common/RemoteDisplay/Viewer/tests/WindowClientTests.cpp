// The window clients against a scripted far side over two channel engines on a
// socket pair: placing change sets in order, the store, falling back to full
// states, copies that keep their pixels, the hardware cache and the sends.
#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "OsLayer/Sync/Clock.h"
#include "OsLayer/Sync/Event.h"
#include "RemoteDisplay/Model/DisplayStateChange.h"
#include "RemoteDisplay/Model/InputEvents.h"
#include "RemoteDisplay/Viewer/WindowClient.h"
#include "ViewerTestSupport.h"

using namespace RemoteDisplay;
using namespace viewertest;

namespace {

const std::u16string kState = u"GetDisplayState";
const std::u16string kChanges = u"GetDisplayStateChanges";
const std::u16string kHardware = u"GetHardwareDetails";

class WindowClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Unscripted requests fail (empty reply), so nothing goes unnoticed.
        m_peer.Serve(kState, [](const Bytes&) { return Bytes{}; });
        m_peer.Serve(kChanges, [](const Bytes&) { return Bytes{}; });
        m_peer.Serve(kHardware, [](const Bytes&) {
            SmartPtr<CHardwareDetails> d = new CHardwareDetails();
            return PresentReply(d.Get());
        });
        m_peer.Serve(u"SendInputEvent", nullptr, false);
        m_peer.Serve(u"CloseApplication", nullptr, false);
        ASSERT_TRUE(m_link.StartAndConnect());
    }

    void ScriptState(SmartPtr<CDisplayState> s) { m_peer.ScriptBytes(kState, PresentReply(s.Get())); }
    void ScriptSet(SmartPtr<CDisplayStateChanges> c) { m_peer.ScriptBytes(kChanges, PresentReply(c.Get())); }

    struct Step {
        int result, fullRefresh, changed;
    };
    Step Update(CWindowClient* client) {
        Step s{-1, -1, -1};
        s.result = client->UpdateDisplayState(s.fullRefresh, s.changed);
        return s;
    }

    // A parallel client holding the state 7 / 4.
    SmartPtr<CWindowClientParallel> PrimedParallel(unsigned maxStored = 10) {
        SmartPtr<CWindowClientParallel> c = new CWindowClientParallel(m_link.client.Get(), maxStored, 24);
        ScriptState(MakeState(7, 4));
        Step s = Update(c.Get());
        EXPECT_EQ(s.result, 1);
        EXPECT_EQ(s.fullRefresh, 1);
        EXPECT_EQ(s.changed, 1);
        return c;
    }

    static uint64_t LastSequence(CWindowClient* c) { return c->GetDisplayState()->get_LastSequence(); }

    hvtest::LinkedChannels m_link;
    ScriptedPeer m_peer{m_link.server.Get()};
};

TEST_F(WindowClientTest, FirstUpdateFetchesAFullState) {
    for (bool arrives : {true, false}) {
        SCOPED_TRACE(arrives);
        SmartPtr<CWindowClientParallel> c = new CWindowClientParallel(m_link.client.Get(), 10, 24);
        if (arrives) ScriptState(MakeState(7, 4));
        else m_peer.ScriptBytes(kState, AbsentReply());
        Step s = Update(c.Get());
        EXPECT_EQ(s.result, arrives ? 1 : 0);
        EXPECT_EQ(s.fullRefresh, 1);
        EXPECT_EQ(s.changed, 1);
        EXPECT_EQ(m_peer.LastName(), kState);
        EXPECT_EQ(c->GetDisplayState() != nullptr, arrives);
    }
}

TEST_F(WindowClientTest, RequestsCarryDepthMaskAndRate) {
    SmartPtr<CWindowClientParallel> c = new CWindowClientParallel(m_link.client.Get(), 10, 24);
    c->SetMonitorMask(0xFFFFFFFFu);
    c->SetFpsLimit(30);
    ScriptState(MakeState(7, 4));
    ScriptSet(MakeSet(7, 5));
    Update(c.Get());
    Update(c.Get());
    const Bytes expected{0x18, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x1E, 0, 0, 0};
    auto requests = m_peer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].name, kState);
    EXPECT_EQ(requests[0].body, expected);
    EXPECT_EQ(requests[1].name, kChanges);
    EXPECT_EQ(requests[1].body, expected);
}

TEST_F(WindowClientTest, NextSetIsAppliedInPlace) {
    for (bool empty : {false, true}) {
        SCOPED_TRACE(empty);
        SmartPtr<CWindowClientParallel> c = PrimedParallel();
        ScriptSet(MakeSet(7, 5, empty ? -1 : 0x40));
        Step s = Update(c.Get());
        EXPECT_EQ(s.result, 1);
        EXPECT_EQ(s.fullRefresh, 0);
        EXPECT_EQ(s.changed, empty ? 0 : 1);
        SmartPtr<CDisplayState> state = c->GetDisplayState();
        EXPECT_EQ(state->get_LastSequence(), 5u);
        EXPECT_EQ(state->GetFirstMonitorImage()->get_Bits()->get_Data()[0], empty ? 0 : 0x40);
        const CWindowClientCounters k = c->GetCounters();
        EXPECT_EQ(k.StoredChanges, 0u);
        EXPECT_EQ(k.FramesDropped, 0u);
    }
}

TEST_F(WindowClientTest, EarlySetsAreStoredAndAppliedInTurn) {
    SmartPtr<CWindowClientParallel> c = PrimedParallel();
    // 7 arrives first: stored, nothing applied. CachedChanges is the count
    // before adding while the set is stored, then the count the pass over
    // the store leaves.
    ScriptSet(MakeSet(7, 7, 0x77));
    Step s = Update(c.Get());
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.changed, 0);
    EXPECT_EQ(c->GetCounters().StoredChanges, 1u);
    EXPECT_EQ(c->GetCounters().CachedChanges, 1u);
    EXPECT_EQ(LastSequence(c.Get()), 4u);
    // 6 stored too.
    ScriptSet(MakeSet(7, 6, 0x66));
    Update(c.Get());
    EXPECT_EQ(c->GetCounters().StoredChanges, 2u);
    EXPECT_EQ(c->GetCounters().CachedChanges, 2u);
    EXPECT_EQ(c->GetStoredCount(), 2);
    // 5 is next: applied; 6 and 7 wait for the next early set.
    ScriptSet(MakeSet(7, 5, 0x55));
    s = Update(c.Get());
    EXPECT_EQ(s.changed, 1);
    EXPECT_EQ(LastSequence(c.Get()), 5u);
    EXPECT_EQ(c->GetStoredCount(), 2);
    // 9 arrives early: stored, then 6 and 7 applied, 9 left.
    ScriptSet(MakeSet(7, 9, 0x99));
    s = Update(c.Get());
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.fullRefresh, 0);
    EXPECT_EQ(s.changed, 1);
    SmartPtr<CDisplayState> state = c->GetDisplayState();
    EXPECT_EQ(state->get_LastSequence(), 7u);
    EXPECT_EQ(state->GetFirstMonitorImage()->get_Bits()->get_Data()[0], 0x77);
    const CWindowClientCounters k = c->GetCounters();
    EXPECT_EQ(k.StoredChanges, 3u);
    EXPECT_EQ(k.CachedChanges, 1u);
    EXPECT_EQ(k.FramesDropped, 0u);
    EXPECT_EQ(c->GetStoredCount(), 1);
}

TEST_F(WindowClientTest, StoringRecordsTheCountBefore) {
    SmartPtr<CWindowClientParallel> c = new CWindowClientParallel(m_link.client.Get(), 1, 24);
    for (uint64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(c->StoreChanges(MakeSet(7, 10 + i)), i < 2 ? 1 : 0) << i;
        EXPECT_EQ(c->GetCounters().CachedChanges, i);
    }
    const CWindowClientCounters k = c->GetCounters();
    EXPECT_EQ(k.StoredChanges, 2u);
    EXPECT_EQ(k.FramesDropped, 1u);
    c->ResetStoredChanges();
    EXPECT_EQ(c->GetCounters().FramesDropped, 3u);
    EXPECT_EQ(c->GetStoredCount(), 0);
    int changed = 0;
    SmartPtr<DisplayStateChangesList> applied;
    EXPECT_EQ(disptest::ThrownMessage<Base::ArgumentNullException>(
                  [&] { c->ApplyStoredChanges(nullptr, changed, applied); }),
              "Argument newState is NULL");
}

TEST_F(WindowClientTest, SetOfAnotherStateOrOneAlreadyHeldIsThrownAway) {
    for (auto [base, seq] : {std::pair<uint64_t, uint64_t>{6, 5}, {7, 4}, {7, 2}}) {
        SCOPED_TRACE(seq);
        SmartPtr<CWindowClientParallel> c = PrimedParallel();
        ScriptSet(MakeSet(base, seq, 0x40));
        Step s = Update(c.Get());
        EXPECT_EQ(s.result, 1);
        EXPECT_EQ(s.fullRefresh, 0);
        EXPECT_EQ(s.changed, 0);
        const CWindowClientCounters k = c->GetCounters();
        EXPECT_EQ(k.FramesDropped, 0u);
        EXPECT_EQ(k.StoredChanges, 0u);
        EXPECT_EQ(k.CachedChanges, 0u);
        EXPECT_EQ(LastSequence(c.Get()), 4u);
        EXPECT_EQ(c->GetStoredCount(), 0);
        EXPECT_EQ(m_peer.LastName(), kChanges);
    }
}

TEST_F(WindowClientTest, FullStoreDropsAndFetchesAFullState) {
    SmartPtr<CWindowClientParallel> c = PrimedParallel(10);
    // 11 early sets fill the store (the maximum plus one).
    for (uint64_t seq = 7; seq < 18; ++seq) {
        ScriptSet(MakeSet(7, seq));
        EXPECT_EQ(Update(c.Get()).result, 1);
    }
    EXPECT_EQ(c->GetStoredCount(), 11);
    EXPECT_EQ(c->GetCounters().StoredChanges, 11u);
    EXPECT_EQ(c->GetCounters().FramesDropped, 0u);
    // One more: thrown away (+1), a full state replaces the store (+11).
    ScriptSet(MakeSet(7, 20));
    ScriptState(MakeState(8, 0));
    Step s = Update(c.Get());
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.fullRefresh, 1);
    EXPECT_EQ(s.changed, 1);
    EXPECT_EQ(m_peer.LastName(), kState);
    const CWindowClientCounters k = c->GetCounters();
    EXPECT_EQ(k.FramesDropped, 12u);
    EXPECT_EQ(k.CachedChanges, 11u);
    EXPECT_EQ(c->GetStoredCount(), 0);
    EXPECT_EQ(c->GetDisplayState()->get_StateId(), 8u);
}

TEST_F(WindowClientTest, MissingSetFetchesAFullState) {
    SmartPtr<CWindowClientParallel> c = PrimedParallel();
    ScriptSet(MakeSet(7, 7));
    Update(c.Get());
    // The changes call fails: the full state replaces the store.
    ScriptState(MakeState(9, 3));
    Step s = Update(c.Get());
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.fullRefresh, 1);
    EXPECT_EQ(c->GetCounters().FramesDropped, 1u);
    EXPECT_EQ(c->GetDisplayState()->get_StateId(), 9u);
}

// A set that fails to apply (a rectangle outside the image) never stays as the
// picture: the next request is a full state, which replaces it. The plain
// client likewise replaces its state for a set that does not follow it.
TEST_F(WindowClientTest, SetThatCannotBePlacedIsReplacedByAFullState) {
    struct Case {
        const char* name;
        bool parallel;
        uint64_t sequence;
        std::array<int32_t, 4> rect;
    } cases[] = {
        {"parallel, outside the image", true, 6, {10, 2, 40, 4}},
        {"plain, outside the image", false, 6, {10, 2, 40, 4}},
        {"plain, sequence 7 after 5", false, 7, {0, 0, 3, 3}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SmartPtr<CWindowClient> c;
        if (k.parallel) c = new CWindowClientParallel(m_link.client.Get(), 10, 24);
        else c = new CWindowClient(m_link.client.Get(), 24);
        ScriptState(MakeState(7, 4));
        Update(c.Get());
        ScriptSet(MakeSet(7, 5, 0x21));
        ASSERT_EQ(Update(c.Get()).result, 1);
        // Something stored first, to see the store counted as dropped.
        if (k.parallel) {
            ScriptSet(MakeSet(7, 9));
            Update(c.Get());
        }
        ScriptSet(MakeSet(7, k.sequence, 0x5A, 1, k.rect));
        ScriptState(MakeState(12, 0, 1, 0xEE));
        const int before = m_peer.Count(kState);
        Step s = Update(c.Get());
        EXPECT_EQ(s.result, 1);
        EXPECT_EQ(s.fullRefresh, 1);
        EXPECT_EQ(s.changed, 1);
        EXPECT_EQ(m_peer.Count(kState), before + 1);
        EXPECT_EQ(m_peer.LastName(), kState);
        SmartPtr<CDisplayState> state = c->GetDisplayState();
        ASSERT_TRUE(state);
        EXPECT_EQ(state->get_StateId(), 12u);
        EXPECT_EQ(ImageBytes(state->GetFirstMonitorImage().Get()), ImageBytes(FilledImage(0xEE).Get()));
        if (k.parallel) EXPECT_EQ(c->GetCounters().FramesDropped, 1u);
    }
}

TEST_F(WindowClientTest, PlainClientAppliesSetsInOrder) {
    SmartPtr<CWindowClient> c = new CWindowClient(m_link.client.Get(), 24);
    ScriptState(MakeState(7, 4));
    Update(c.Get());
    for (uint64_t seq = 5; seq < 9; ++seq) {
        ScriptSet(MakeSet(7, seq, static_cast<int>(seq)));
        Step s = Update(c.Get());
        EXPECT_EQ(s.result, 1);
        EXPECT_EQ(s.fullRefresh, 0);
        EXPECT_EQ(s.changed, 1);
    }
    EXPECT_EQ(LastSequence(c.Get()), 8u);
    EXPECT_EQ(c->GetDisplayState()->GetFirstMonitorImage()->get_Bits()->get_Data()[0], 8);
    const CWindowClientCounters k = c->GetCounters();
    EXPECT_EQ(k.FramesDropped + k.StoredChanges + k.CachedChanges, 0u);
}

// A client whose fallback waiter tells when it is about to wait.
class CObservedClient : public CWindowClientParallel {
public:
    CObservedClient(SmartPtr<Transports::CCommunicationChannel> ch)
        : CWindowClient(ch, 24), CWindowClientParallel(ch, 10, 24) {}
    Os::Event waiting{Os::EventReset::Manual};

protected:
    void OnWaitingForFallBack() override { waiting.Set(); }
};

TEST_F(WindowClientTest, TwoThreadsNeedingAFallbackMakeOneRequest) {
    SmartPtr<CObservedClient> c = new CObservedClient(m_link.client.Get());
    // No state yet: both threads need a full state. The first request is
    // held until the second thread waits for it.
    auto gate = std::make_shared<Gate>();
    m_peer.ScriptBytes(kState, PresentReply(MakeState(7, 4).Get()), gate);
    Step first{}, second{};
    std::thread t1([&] { first = Update(c.Get()); });
    ASSERT_TRUE(m_peer.WaitForCount(kState, 1));
    std::thread t2([&] { second = Update(c.Get()); });
    ASSERT_EQ(Os::WaitForSingle(&c->waiting, 20000), Win32::WAIT_OBJECT_0);
    gate->Open();
    t1.join();
    t2.join();
    EXPECT_EQ(m_peer.Count(kState), 1);
    EXPECT_EQ(first.result, 1);
    EXPECT_EQ(first.fullRefresh, 1);
    EXPECT_EQ(second.result, 1);
    EXPECT_EQ(second.fullRefresh, 0);
    EXPECT_EQ(second.changed, 0);
}

TEST_F(WindowClientTest, MalformedReplyThrowsReadError) {
    SmartPtr<CWindowClientParallel> c = new CWindowClientParallel(m_link.client.Get(), 10, 24);
    m_peer.ScriptBytes(kState, Bytes{1, 0});
    int full = 0, changed = 0;
    EXPECT_EQ(disptest::ThrownMessage<Base::IOException>([&] { c->UpdateDisplayState(full, changed); }), "ReadPrimitive failed");
}

// ---- Copies ----------------------------------------------------------------------------------

TEST_F(WindowClientTest, CopyKeepsItsPixelsWhileSetsAreApplied) {
    SmartPtr<CWindowClientParallel> c = PrimedParallel();
    SmartPtr<CDisplayState> copy = c->GetDisplayState();
    const Bytes before = ImageBytes(copy->GetFirstMonitorImage().Get());
    for (uint64_t seq = 5; seq < 105; ++seq) {
        ScriptSet(MakeSet(7, seq, static_cast<int>(seq & 0xFF), 1, {0, 0, 15, 7}));
        ASSERT_EQ(Update(c.Get()).changed, 1);
    }
    EXPECT_EQ(ImageBytes(copy->GetFirstMonitorImage().Get()), before);
    EXPECT_EQ(copy->get_LastSequence(), 4u);
    SmartPtr<CDisplayState> now = c->GetDisplayState();
    EXPECT_EQ(now->get_LastSequence(), 104u);
    EXPECT_EQ(now->GetFirstMonitorImage()->get_Bits()->get_Data()[0], 104);
}

TEST_F(WindowClientTest, CopiesShareImagesUntilASetTouchesThem) {
    SmartPtr<CWindowClientParallel> c = new CWindowClientParallel(m_link.client.Get(), 10, 24);
    ScriptState(MakeState(7, 4, 2));
    Update(c.Get());
    SmartPtr<CDisplayState> a = c->GetDisplayState();
    SmartPtr<CDisplayState> b = c->GetDisplayState();
    EXPECT_NE(a.Get(), b.Get());
    EXPECT_NE(a->GetMonitorState(1).Get(), b->GetMonitorState(1).Get());
    EXPECT_EQ(a->GetMonitorState(1)->get_Image().Get(), b->GetMonitorState(1)->get_Image().Get());
    EXPECT_EQ(a->GetMonitorState(2)->get_Image().Get(), b->GetMonitorState(2)->get_Image().Get());
    // A set for monitor 2: monitor 1's image stays shared.
    ScriptSet(MakeSet(7, 5, 0x33, 2));
    ASSERT_EQ(Update(c.Get()).changed, 1);
    SmartPtr<CDisplayState> after = c->GetDisplayState();
    EXPECT_EQ(after->GetMonitorState(1)->get_Image().Get(), a->GetMonitorState(1)->get_Image().Get());
    EXPECT_NE(after->GetMonitorState(2)->get_Image().Get(), a->GetMonitorState(2)->get_Image().Get());
    EXPECT_EQ(a->GetMonitorState(2)->get_Image()->get_Bits()->get_Data()[0], 0);
    EXPECT_EQ(after->GetMonitorState(2)->get_Image()->get_Bits()->get_Data()[0], 0x33);
}

TEST_F(WindowClientTest, ImageIsPatchedInPlaceOnceNoCopyHoldsIt) {
    SmartPtr<CWindowClientParallel> c = PrimedParallel();
    // A copy that is still held: the set patches a private image.
    SmartPtr<CDisplayState> held = c->GetDisplayState();
    CBitmapImage* shown = held->GetFirstMonitorImage().Get();
    ScriptSet(MakeSet(7, 5, 0x55));
    ASSERT_EQ(Update(c.Get()).changed, 1);
    SmartPtr<CDisplayState> second = c->GetDisplayState();
    CBitmapImage* current = second->GetFirstMonitorImage().Get();
    EXPECT_NE(current, shown);
    EXPECT_EQ(shown->get_Bits()->get_Data()[0], 0);
    // Every copy let go: the next set writes into the image itself.
    held = nullptr;
    second = nullptr;
    ScriptSet(MakeSet(7, 6, 0x66));
    ASSERT_EQ(Update(c.Get()).changed, 1);
    SmartPtr<CDisplayState> third = c->GetDisplayState();
    EXPECT_EQ(third->GetFirstMonitorImage().Get(), current);
    EXPECT_EQ(third->GetFirstMonitorImage()->get_Bits()->get_Data()[0], 0x66);
    EXPECT_EQ(third->get_LastSequence(), 6u);
}

TEST_F(WindowClientTest, CopiesTakenWhileSetsArriveAreNeverPatched) {
    // Each set fills the whole picture with one colour; a reader on another
    // thread takes copies as fast as it can and keeps each a moment: every
    // copy must show one colour only, the same before and after its wait.
    SmartPtr<CWindowClientParallel> c = PrimedParallel();
    constexpr uint64_t kSets = 300;
    for (uint64_t seq = 5; seq < 5 + kSets; ++seq)
        ScriptSet(MakeSet(7, seq, static_cast<int>((seq & 0xFF) * 0x010101), 1,
                          {0, 0, static_cast<int32_t>(kWidth) - 1, static_cast<int32_t>(kHeight) - 1}));
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0}, copies{0};
    std::thread reader([&] {
        while (!done.load()) {
            SmartPtr<CDisplayState> copy = c->GetDisplayState();
            const Bytes first = ImageBytes(copy->GetFirstMonitorImage().Get());
            std::this_thread::yield();
            const Bytes again = ImageBytes(copy->GetFirstMonitorImage().Get());
            bool uniform = first == again;
            for (uint8_t b : first) uniform = uniform && b == first[0];
            if (!uniform) mixed.fetch_add(1);
            copies.fetch_add(1);
        }
    });
    for (uint64_t i = 0; i < kSets; ++i) ASSERT_EQ(Update(c.Get()).result, 1);
    done = true;
    reader.join();
    EXPECT_EQ(mixed.load(), 0) << "of " << copies.load() << " copies";
    EXPECT_EQ(LastSequence(c.Get()), 4 + kSets);
    EXPECT_EQ(c->GetDisplayState()->GetFirstMonitorImage()->get_Bits()->get_Data()[0], (4 + kSets) & 0xFF);
}

TEST_F(WindowClientTest, ClipboardIsHandedOutOnceWithTheNextCopy) {
    SmartPtr<CWindowClientParallel> c = PrimedParallel();
    SmartPtr<CDisplayStateChanges> withClip = MakeSet(7, 5, -1);
    withClip->get_DisplayChanges()->Add(new CClipboardChange(new CClipboardState(Base::String(u"hi"))));
    ScriptSet(withClip);
    ScriptSet(MakeSet(7, 6, -1));  // clears the state's slot
    ASSERT_EQ(Update(c.Get()).changed, 1);
    ASSERT_EQ(Update(c.Get()).changed, 0);
    SmartPtr<CDisplayState> first = c->GetDisplayState();
    ASSERT_TRUE(first->get_Clipboard());
    EXPECT_EQ(first->get_Clipboard()->get_Text(), Base::String(u"hi"));
    EXPECT_EQ(first->get_LastSequence(), 6u);
    EXPECT_FALSE(c->GetDisplayState()->get_Clipboard());
}

// The sharing side offers a clipboard once, in one change set. A set that the
// viewer throws away (it belongs to a state another polling thread has
// replaced, the state holds it already, the store is full or is reset for a
// full state) still hands its clipboard on; an older clipboard that comes
// late does not replace a newer one.
TEST_F(WindowClientTest, AClipboardIsNotLostWithTheSetThatCarriesIt) {
    auto clip = [](uint64_t base, uint64_t seq, const char16_t* text) {
        SmartPtr<CDisplayStateChanges> set = MakeSet(base, seq, -1);
        set->get_DisplayChanges()->Add(new CClipboardChange(new CClipboardState(Base::String(text))));
        return set;
    };
    struct Case {
        const char* fate;
        std::function<void(CWindowClientParallel*)> steps;
    } cases[] = {
        {"the set of a state that was replaced",
         [&](CWindowClientParallel* c) {
             ScriptSet(clip(6, 9, u"hi"));
             Update(c);
         }},
        {"a set the state holds already",
         [&](CWindowClientParallel* c) {
             ScriptSet(clip(7, 3, u"hi"));
             Update(c);
         }},
        {"a stored set dropped for a full state",
         [&](CWindowClientParallel* c) {
             ScriptSet(clip(7, 7, u"hi"));
             Update(c);
             ASSERT_EQ(c->GetStoredCount(), 1);
             ScriptState(MakeState(8, 0));
             int fullRefresh = 0, changed = 0;
             EXPECT_EQ(c->FallBackToFullState(24, 0, 0, fullRefresh, changed), 1);
         }},
        {"a set thrown away by a full store",
         [&](CWindowClientParallel* c) {
             for (uint64_t seq = 7; seq < 18; ++seq) {
                 ScriptSet(MakeSet(7, seq));
                 Update(c);
             }
             ScriptSet(clip(7, 20, u"hi"));
             ScriptState(MakeState(8, 0));
             EXPECT_EQ(Update(c).fullRefresh, 1);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.fate);
        SmartPtr<CWindowClientParallel> c = PrimedParallel(10);
        k.steps(c.Get());
        SmartPtr<CDisplayState> first = c->GetDisplayState();
        ASSERT_TRUE(first);
        ASSERT_TRUE(first->get_Clipboard()) << "the clipboard was lost";
        EXPECT_EQ(first->get_Clipboard()->get_Text(), Base::String(u"hi"));
        EXPECT_FALSE(c->GetDisplayState()->get_Clipboard()) << "handed out once";
    }

    // Newer first, then an older one late: the newer stays.
    SmartPtr<CWindowClientParallel> c = PrimedParallel(10);
    ScriptSet(clip(7, 5, u"new"));
    ScriptSet(clip(6, 12, u"old"));
    Update(c.Get());
    Update(c.Get());
    SmartPtr<CDisplayState> shown = c->GetDisplayState();
    ASSERT_TRUE(shown->get_Clipboard());
    EXPECT_EQ(shown->get_Clipboard()->get_Text(), Base::String(u"new"));

    // The plain client replaces a state that a set does not follow; the
    // set's clipboard is kept.
    SmartPtr<CWindowClient> plain = new CWindowClient(m_link.client.Get(), 24);
    ScriptState(MakeState(7, 4));
    ASSERT_EQ(Update(plain.Get()).result, 1);
    ScriptSet(clip(7, 9, u"plain"));
    ScriptState(MakeState(8, 0));
    EXPECT_EQ(Update(plain.Get()).fullRefresh, 1);
    SmartPtr<CDisplayState> plainShown = plain->GetDisplayState();
    ASSERT_TRUE(plainShown->get_Clipboard()) << "the clipboard was lost";
    EXPECT_EQ(plainShown->get_Clipboard()->get_Text(), Base::String(u"plain"));
}

// ---- Hardware details and sends -----------------------------------------------------------------

TEST_F(WindowClientTest, HardwareCacheKeepsDetailsForTheirAge) {
    Os::ManualClock clock(1000);
    SmartPtr<CWindowClient> c = new CWindowClient(m_link.client.Get(), 24, &clock);
    EXPECT_EQ(c->RefreshHardwareDetails(5000), 1);
    clock.AdvanceMs(4999);
    EXPECT_EQ(c->RefreshHardwareDetails(5000), 1);
    EXPECT_EQ(m_peer.Count(kHardware), 1);
    EXPECT_TRUE(c->GetCachedHardwareDetails());
    EXPECT_EQ(m_peer.Count(kHardware), 1);
    clock.AdvanceMs(1);
    c->RefreshHardwareDetails(5000);
    EXPECT_EQ(m_peer.Count(kHardware), 2);
    c->RefreshHardwareDetails(0);
    c->RefreshHardwareDetails(0);
    EXPECT_EQ(m_peer.Count(kHardware), 4);
    const Bytes empty;
    for (auto& r : m_peer.Requests()) EXPECT_EQ(r.body, empty);
}

TEST_F(WindowClientTest, CachedDetailsAreFetchedWhenNoneAreHeld) {
    SmartPtr<CWindowClient> c = new CWindowClient(m_link.client.Get(), 24);
    m_peer.ScriptBytes(kHardware, AbsentReply());
    EXPECT_FALSE(c->GetCachedHardwareDetails());
    EXPECT_TRUE(c->GetCachedHardwareDetails());  // nothing held: asked again
    EXPECT_EQ(m_peer.Count(kHardware), 2);
}

TEST_F(WindowClientTest, SendsAreQueuedWithTheirRecords) {
    SmartPtr<CWindowClient> c = new CWindowClient(m_link.client.Get(), 24);
    EXPECT_EQ(c->SendInputEvent(new CMouseInputEvent(static_cast<MouseEventType>(1), 100, 50, 0)), 1);
    EXPECT_EQ(c->CloseApplication(), 1);
    ASSERT_TRUE(m_peer.WaitForCount(u"CloseApplication", 1));
    ASSERT_TRUE(m_peer.WaitForCount(u"SendInputEvent", 1));
    for (auto& r : m_peer.Requests()) {
        if (r.name == u"CloseApplication") EXPECT_TRUE(r.body.empty());
        if (r.name == u"SendInputEvent") {
            ASSERT_EQ(r.body.size(), 20u);  // type, then the 16-byte record
            EXPECT_EQ(r.body[0], 1);
            EXPECT_EQ(r.body[4], 1);
            EXPECT_EQ(r.body[8], 100);
            EXPECT_EQ(r.body[12], 50);
        }
    }
    EXPECT_EQ(disptest::ThrownMessage<Base::ArgumentNullException>([&] { c->SendInputEvent(nullptr); }), "Argument inputEvent is NULL");
    EXPECT_EQ(disptest::ThrownMessage<Base::ArgumentNullException>([&] { c->SendClipboardState(nullptr); }),
              "Argument clipboardState is NULL");
}

TEST(WindowClientUnreachable, SendsSucceedWithoutAPeer) {
    hvtest::LinkedChannels link;  // never started
    SmartPtr<CWindowClient> c = new CWindowClient(link.client.Get(), 24);
    EXPECT_EQ(c->SendInputEvent(new CKeyboardInputEvent(static_cast<KeyboardEventType>(1), 0x41)), 1);
    EXPECT_EQ(c->CloseApplication(), 1);
    int full = 0, changed = 0;
    EXPECT_EQ(c->UpdateDisplayState(full, changed), 0);
    EXPECT_EQ(full, 1);
    EXPECT_EQ(disptest::ThrownMessage<Base::ArgumentNullException>([&] { SmartPtr<CWindowClient> x = new CWindowClient(nullptr, 24); }),
              "Argument Channel is NULL");
}

}  // namespace
