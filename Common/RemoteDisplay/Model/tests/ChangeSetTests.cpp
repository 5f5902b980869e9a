#include "RemoteDisplay/Model/DisplayStateChanges.h"

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "DisplayTestUtil.h"

using namespace RemoteDisplay;
using namespace disptest;
using Base::MemoryStream;
using Base::SmartPtr;

namespace {

SmartPtr<CDisplayState> StateWith(std::vector<std::pair<uint32_t, SmartPtr<CBitmapImage>>> monitors) {
    SmartPtr<MonitorStateList> list = new MonitorStateList();
    int32_t x = 0;
    for (auto& [id, img] : monitors) {
        const int32_t w = static_cast<int32_t>(img->get_Width());
        list->Add(new CMonitorState(id, MONITOR_ROTATION_IDENTITY, {x, 0, x + w, static_cast<int32_t>(img->get_Height())},
                                    img));
        x += w;
    }
    return new CDisplayState(list, new CCursorState(0, 0, 1, IDC_ARROW));
}

std::vector<uint8_t> Write(CDisplayStateChanges* set) {
    SmartPtr<MemoryStream> s = new MemoryStream();
    EXPECT_EQ(set->Serialize(s.Get()), 1);
    return Bytes(s.Get());
}

SmartPtr<CDisplayStateChanges> Read(const std::vector<uint8_t>& bytes) {
    return CDisplayStateChanges::Deserialize(Reader(bytes).Get());
}

void AddEntry(CDisplayStateChanges* set, uint32_t id, std::vector<SmartPtr<CMonitorStateChange>> records) {
    SmartPtr<MonitorStateChangeList> list = new MonitorStateChangeList();
    for (auto& r : records) list->Add(r);
    set->get_MonitorChanges()->Add(new CMonitorStateChanges(id, list));
}

SmartPtr<CDisplayRect> R(int l, int t, int r, int b) { return new CDisplayRect(l, t, r, b); }

// Reads bytes as a change set; null and the short-read exception both count
// as a refusal. Returns whether the set was accepted.
bool Accepted(const std::vector<uint8_t>& bytes) {
    try {
        return static_cast<bool>(Read(bytes));
    } catch (Base::IOException* e) {
        delete e;
        return false;
    }
}

}  // namespace

TEST(ChangeSetTest, EmptySetIsThirtyTwoBytes) {
    SmartPtr<CDisplayStateChanges> set = new CDisplayStateChanges();
    set->set_BaseStateId(5);
    set->set_Sequence(2);
    set->set_TimestampNs(123456789);
    const auto bytes = Write(set.Get());
    EXPECT_EQ(bytes, ByteWriter().u64(5).u64(2).u64(123456789).u32(0).u32(0).b);
    SmartPtr<CDisplayStateChanges> back = Read(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->get_BaseStateId(), 5u);
    EXPECT_EQ(back->get_Sequence(), 2u);
    EXPECT_EQ(back->get_TimestampNs(), 123456789u);
    EXPECT_EQ(back->get_DisplayChanges()->get_Count(), 0);
    EXPECT_EQ(back->get_MonitorChanges()->get_Count(), 0);
    EXPECT_EQ(back->IsEmpty(), 1);

    auto state = StateWith({{1, PatternImage(4, 4, 32)}});
    state->set_StateId(77);
    state->set_LastSequence(1);
    state->set_Clipboard(new CClipboardState(Base::String(u"old")));
    ASSERT_EQ(back->Apply(state), 1);
    EXPECT_FALSE(state->get_Clipboard());
    EXPECT_EQ(state->get_LastSequence(), 2u);
    EXPECT_EQ(state->get_TimestampNs(), 123456789u);
    EXPECT_EQ(state->get_StateId(), 77u);  // never changed, though baseStateId differs
}

TEST(ChangeSetTest, Emptiness) {
    SmartPtr<CDisplayStateChanges> set = new CDisplayStateChanges();
    AddEntry(set.Get(), 1, {});
    EXPECT_EQ(set->IsEmpty(), 1);
    AddEntry(set.Get(), 2, {new CSolidRectChange(R(0, 0, 0, 0), 1)});
    EXPECT_EQ(set->IsEmpty(), 0);
    SmartPtr<CDisplayStateChanges> cursorOnly = new CDisplayStateChanges();
    cursorOnly->get_DisplayChanges()->Add(new CCursorChange(new CCursorState(0, 0, 0, IDC_ARROW)));
    EXPECT_EQ(cursorOnly->IsEmpty(), 0);
    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>([] { CMonitorStateChanges(1, nullptr); }),
              "Argument changeList is NULL");
}

TEST(ChangeSetTest, EntryForAMissingMonitorIsSkipped) {
    auto state = StateWith({{1, PatternImage(4, 4, 32)}, {2, PatternImage(4, 4, 32)}});
    SmartPtr<CDisplayStateChanges> set = new CDisplayStateChanges();
    set->set_Sequence(1);
    AddEntry(set.Get(), 7, {new CSolidRectChange(R(0, 0, 100, 100), 1)});
    AddEntry(set.Get(), 2, {new CSolidRectChange(R(0, 0, 0, 0), 0x11223344)});
    ASSERT_EQ(set->Apply(state), 1);
    EXPECT_EQ(Pixel32(state->GetMonitorState(2)->get_Image().Get(), 0, 0), 0x11223344u);
    EXPECT_EQ(state->get_LastSequence(), 1u);
}

TEST(ChangeSetTest, FailingRecordStopsTheSet) {
    auto img = PatternImage(8, 8, 32);
    auto state = StateWith({{1, img}});
    state->set_LastSequence(4);
    state->set_TimestampNs(40);
    SmartPtr<CCursorState> cursor = new CCursorState(1, 1, 1, IDC_HAND);
    SmartPtr<CDisplayStateChanges> set = new CDisplayStateChanges();
    set->set_Sequence(5);
    set->set_TimestampNs(50);
    set->get_DisplayChanges()->Add(new CCursorChange(cursor));
    AddEntry(set.Get(), 1,
             {new CSolidRectChange(R(0, 0, 0, 0), 0xFFFFFFFF), new CSolidRectChange(R(0, 0, 8, 8), 0),
              new CSolidRectChange(R(1, 1, 1, 1), 0xFFFFFFFF)});
    EXPECT_EQ(set->Apply(state), 0);
    EXPECT_EQ(state->get_CursorState().Get(), cursor.Get());
    EXPECT_FALSE(state->get_Clipboard());
    EXPECT_EQ(state->get_LastSequence(), 4u);
    EXPECT_EQ(state->get_TimestampNs(), 40u);
    EXPECT_EQ(Pixel32(img.Get(), 0, 0), 0xFFFFFFFFu);  // applied before the failure
    EXPECT_NE(Pixel32(img.Get(), 1, 1), 0xFFFFFFFFu);  // after it: not reached
    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>([&] { set->Apply(nullptr); }),
              "Argument displayState is NULL");
}

TEST(ChangeSetTest, UnknownRecordTypesRefuseTheWholeSet) {
    auto header = [] { return ByteWriter().u64(1).u64(1).u64(1); };
    const auto cursor = ByteWriter().i32(0).i32(0).u32(0).u32(32512).i32(0).b;
    const auto solid = ByteWriter().i16(0).i16(0).i16(0).i16(0).u32(0).b;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool accepted;
    } cases[] = {
        {"cursor record", header().u32(1).u32(1).raw(cursor).u32(0).b, true},
        {"clipboard record", header().u32(1).u32(2).u32(1).u32(6).u16('h').u16('i').u16(0).u32(0).b, true},
        {"clipboard record of an unknown kind", header().u32(1).u32(2).u32(3).u32(0).b, false},
        {"display record type 3", header().u32(1).u32(3).raw(cursor).u32(0).b, false},
        {"display record type 0", header().u32(1).u32(0).u32(0).b, false},
        {"solid record", header().u32(0).u32(1).u32(1).u32(1).u32(3).raw(solid).b, true},
        {"monitor record type 0", header().u32(0).u32(1).u32(1).u32(1).u32(0).raw(solid).b, false},
        {"monitor record type 5", header().u32(0).u32(1).u32(1).u32(1).u32(5).raw(solid).b, false},
        {"second record unknown", header().u32(0).u32(1).u32(1).u32(2).u32(3).raw(solid).u32(9).raw(solid).b, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(static_cast<bool>(Read(c.bytes)), c.accepted);
    }
}

TEST(ChangeSetTest, ClipboardStaysUntilTheNextSet) {
    auto state = StateWith({{1, PatternImage(4, 4, 32)}});
    SmartPtr<CDisplayStateChanges> withClip = new CDisplayStateChanges();
    withClip->set_Sequence(1);
    withClip->get_DisplayChanges()->Add(new CClipboardChange(new CClipboardState(Base::String(u"copied"))));
    const auto bytes = Write(withClip.Get());
    SmartPtr<CDisplayStateChanges> back = Read(bytes);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->Apply(state), 1);
    ASSERT_TRUE(state->get_Clipboard());
    EXPECT_EQ(state->get_Clipboard()->get_Text(), Base::String(u"copied"));
    // A clone shares the clipboard object.
    EXPECT_EQ(state->Clone()->get_Clipboard().Get(), state->get_Clipboard().Get());
    SmartPtr<CDisplayStateChanges> next = new CDisplayStateChanges();
    next->set_Sequence(2);
    ASSERT_EQ(next->Apply(state), 1);
    EXPECT_FALSE(state->get_Clipboard());
}

TEST(ChangeSetTest, CountsLargerThanWhatFollowsFailWithoutLargeAllocations) {
    auto header = [] { return ByteWriter().u64(1).u64(1).u64(1); };
    const std::vector<uint8_t> cases[] = {
        header().u32(0xFFFFFFFF).b,
        header().u32(0).u32(0xFFFFFFFF).b,
        header().u32(0).u32(1).u32(1).u32(0xFFFFFFFF).b,
        // A bitmap record claiming a 32767 x 32767 image.
        header().u32(0).u32(1).u32(1).u32(1).u32(4).i16(0).i16(0).i16(0).i16(0).u32(32767).u32(32767).u32(32).u32(
            0xFFFFFFFC).b,
    };
    for (auto& bytes : cases) EXPECT_FALSE(Accepted(bytes));
    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>([] { CDisplayStateChanges::Deserialize(nullptr); }),
              "Argument s is NULL");
}

TEST(ChangeSetTest, CloneIsUntouchedByASetAppliedToItsSource) {
    auto state = StateWith({{1, PatternImage(16, 16, 32)}});
    state->set_LastSequence(0);
    SmartPtr<CDisplayState> clone = state->Clone();
    const auto pixels = ImageBytes(clone->GetFirstMonitorImage().Get());
    SmartPtr<CDisplayStateChanges> set = new CDisplayStateChanges();
    set->set_Sequence(1);
    set->set_TimestampNs(10);
    set->get_DisplayChanges()->Add(new CCursorChange(new CCursorState(5, 6, 1, IDC_WAIT)));
    AddEntry(set.Get(), 1, {new CSolidRectChange(R(0, 0, 15, 15), 0), new CMoveRectChange({0, 0}, R(1, 1, 5, 5))});
    ASSERT_EQ(set->Apply(state), 1);
    EXPECT_NE(ImageBytes(state->GetFirstMonitorImage().Get()), pixels);
    EXPECT_EQ(ImageBytes(clone->GetFirstMonitorImage().Get()), pixels);
    EXPECT_EQ(clone->get_CursorState()->get_CursorId(), static_cast<uint32_t>(IDC_ARROW));
    EXPECT_EQ(clone->get_LastSequence(), 0u);
    EXPECT_EQ(clone->get_TimestampNs(), 0u);
}

// Frame A becomes frame B on the sharing side through a scroll and changed
// blocks; the records built from that travel through the wire form and, applied
// to a clone of A, must give B's pixels exactly.
TEST(ChangeSetTest, RandomisedFramesAreReproducedByTheirRecords) {
    std::mt19937 rng(20261215);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const uint32_t bpp = (round % 3 == 0) ? 16 : 32;
        const uint32_t w = 40 + rng() % 90, h = 30 + rng() % 70;
        auto a1 = RandomImage(w, h, bpp, rng);
        auto a2 = RandomImage(w / 2 + 1, h / 2 + 1, bpp, rng);
        auto stateA = StateWith({{1, a1}, {2, a2}});
        stateA->set_StateId(3);
        SmartPtr<CDisplayStateChanges> set = new CDisplayStateChanges();
        set->set_BaseStateId(3);
        set->set_Sequence(1);
        set->set_TimestampNs(1000 + round);
        set->get_DisplayChanges()->Add(new CCursorChange(new CCursorState(round, 2 * round, 1, IDC_IBEAM)));
        std::vector<SmartPtr<CBitmapImage>> targets;
        for (uint32_t id = 1; id <= 2; ++id) {
            SmartPtr<CBitmapImage> a = stateA->GetMonitorState(id)->get_Image();
            const uint32_t mw = a->get_Width(), mh = a->get_Height();
            // B: A scrolled (moved area), then blocks changed at random.
            SmartPtr<CBitmapImage> b = a->Clone();
            std::vector<SmartPtr<CMonitorStateChange>> records;
            const int32_t dy = static_cast<int32_t>(rng() % 5) + 1;
            const int32_t dx = static_cast<int32_t>(rng() % 3);
            SmartPtr<CDisplayRect> dest = R(dx, 0, static_cast<int32_t>(mw) - 1, static_cast<int32_t>(mh) - 1 - dy);
            SmartPtr<CMoveRectChange> move = new CMoveRectChange({0, dy}, dest);
            ASSERT_EQ(move->Apply(new CMonitorState(id, MONITOR_ROTATION_IDENTITY, {0, 0, 1, 1}, b)), 1);
            records.push_back(move);
            SmartPtr<CBitmapImage> moved = b->Clone();  // what the viewer has after the move
            const int changes = 1 + static_cast<int>(rng() % 6);
            for (int i = 0; i < changes; ++i) {
                const int32_t l = static_cast<int32_t>(rng() % mw), t = static_cast<int32_t>(rng() % mh);
                const int32_t r = l + static_cast<int32_t>(rng() % (mw - l)),
                              btm = t + static_cast<int32_t>(rng() % (mh - t));
                SmartPtr<CDisplayRect> rect = R(l, t, r, btm);
                auto fresh = RandomImage(static_cast<uint32_t>(r - l + 1), static_cast<uint32_t>(btm - t + 1), bpp, rng);
                ASSERT_EQ(b->PasteRect(rect, fresh), 1);
            }
            // Changed 16 x 16 blocks as XOR or bitmap records.
            for (uint32_t by = 0; by < mh; by += 16) {
                for (uint32_t bx = 0; bx < mw; bx += 16) {
                    SmartPtr<CDisplayRect> block = R(static_cast<int32_t>(bx), static_cast<int32_t>(by),
                                                     static_cast<int32_t>(std::min(bx + 15, mw - 1)),
                                                     static_cast<int32_t>(std::min(by + 15, mh - 1)));
                    SmartPtr<CBitmapImage> now = b->CopyRect(block);
                    SmartPtr<CBitmapImage> before = moved->CopyRect(block);
                    if (ImageBytes(now.Get()) == ImageBytes(before.Get())) continue;
                    if (rng() % 2) {
                        SmartPtr<CBitmapImage> x = before->Clone();
                        ASSERT_EQ(x->XORRect(now, R(0, 0, static_cast<int32_t>(x->get_Width()) - 1,
                                                    static_cast<int32_t>(x->get_Height()) - 1)),
                                  1);
                        records.push_back(new CDiffRectChange(block, x));
                    } else {
                        records.push_back(new CBitmapRectChange(block, now));
                    }
                }
            }
            AddEntry(set.Get(), id, records);
            targets.push_back(b);
        }
        const auto bytes = Write(set.Get());
        SmartPtr<CDisplayStateChanges> back = Read(bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(Write(back.Get()), bytes);
        SmartPtr<CDisplayState> viewer = stateA->Clone();
        const auto a1Before = ImageBytes(a1.Get());
        ASSERT_EQ(back->Apply(viewer), 1);
        EXPECT_EQ(ImageBytes(viewer->GetMonitorState(1)->get_Image().Get()), ImageBytes(targets[0].Get()));
        EXPECT_EQ(ImageBytes(viewer->GetMonitorState(2)->get_Image().Get()), ImageBytes(targets[1].Get()));
        EXPECT_EQ(viewer->get_CursorState()->get_CursorId(), static_cast<uint32_t>(IDC_IBEAM));
        EXPECT_EQ(viewer->get_LastSequence(), 1u);
        EXPECT_EQ(viewer->get_TimestampNs(), static_cast<uint64_t>(1000 + round));
        EXPECT_EQ(ImageBytes(a1.Get()), a1Before);  // the source frame is untouched
    }
}

// Every cut of a valid set, and damaged copies of it, are refused or read
// without touching memory outside their buffers (ASan watches).
TEST(ChangeSetTest, MalformedSetsAreRefusedSafely) {
    std::mt19937 rng(99);
    SmartPtr<CDisplayStateChanges> set = new CDisplayStateChanges();
    set->get_DisplayChanges()->Add(new CCursorChange(
        new CCursorState(1, 2, 1, new CCustomCursorState(5, 1, 1, RandomImage(4, 8, 32, rng), RandomImage(4, 4, 32, rng)))));
    AddEntry(set.Get(), 1,
             {new CMoveRectChange({0, 1}, R(0, 0, 9, 8)), new CDiffRectChange(R(1, 1, 4, 4), RandomImage(4, 4, 32, rng)),
              new CSolidRectChange(R(0, 0, 3, 3), 7), new CBitmapRectChange(R(2, 2, 6, 3), RandomImage(5, 2, 32, rng))});
    const auto bytes = Write(set.Get());
    ASSERT_TRUE(Accepted(bytes));
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(cut));
        EXPECT_FALSE(Accepted(part)) << cut;
    }
    auto target = StateWith({{1, PatternImage(10, 10, 32)}});
    for (int i = 0; i < 2000; ++i) {
        auto damaged = bytes;
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int f = 0; f < flips; ++f) damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        SmartPtr<CDisplayStateChanges> got;
        try {
            got = Read(damaged);
        } catch (Base::IOException* e) {
            delete e;
        }
        if (got) got->Apply(target);  // whatever it holds stays inside the images
    }
}
