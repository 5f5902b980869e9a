#include "RemoteDisplay/Model/DisplayState.h"

#include <algorithm>
#include <climits>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "DisplayTestUtil.h"
#include "RemoteDisplay/Model/DisplayStateChanges.h"
#include "RemoteDisplay/Model/MonitorStateChange.h"

using namespace RemoteDisplay;
using namespace disptest;
using Base::MemoryStream;
using Base::SmartPtr;

namespace {

SmartPtr<CMonitorState> Monitor(uint32_t id, Win32::RECT r, SmartPtr<CBitmapImage> img) {
    return new CMonitorState(id, MONITOR_ROTATION_IDENTITY, r, img);
}

SmartPtr<CDisplayState> State(std::initializer_list<SmartPtr<CMonitorState>> monitors) {
    SmartPtr<MonitorStateList> list = new MonitorStateList();
    for (auto& m : monitors) list->Add(m);
    return new CDisplayState(list, new CCursorState(0, 0, 1, IDC_ARROW));
}

bool RectEq(const Win32::RECT& a, const Win32::RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

TEST(DisplayStateTest, TwoMonitorStateRoundTripsWithGoldenBytes) {
    // Monitor 1: 2 x 1 at 32 bits per pixel; monitor 2: 1 x 1 at 16 bits.
    SmartPtr<Base::ByteArray> b1 = new Base::ByteArray(8);
    for (int i = 0; i < 8; ++i) b1->get_Data()[i] = static_cast<uint8_t>(0x10 + i);
    SmartPtr<Base::ByteArray> b2 = new Base::ByteArray(4);
    const uint8_t px2[4] = {0xAA, 0xBB, 0, 0};
    std::memcpy(b2->get_Data(), px2, 4);
    SmartPtr<MonitorStateList> list = new MonitorStateList();
    list->Add(new CMonitorState(1, MONITOR_ROTATION_IDENTITY, {0, 0, 1920, 1080}, new CBitmapImage(2, 1, 32, b1)));
    list->Add(new CMonitorState(2, MONITOR_ROTATION_ROTATE90, {1920, -200, 3200, 824}, new CBitmapImage(1, 1, 16, b2)));
    SmartPtr<CDisplayState> state = new CDisplayState(list, new CCursorState(100, 50, 1, IDC_HAND));
    state->set_StateId(7);
    state->set_LastSequence(3);
    state->set_TimestampNs(0x0102030405060708ull);

    SmartPtr<MemoryStream> s = new MemoryStream();
    ASSERT_EQ(state->Serialize(s.Get()), 1);
    const auto expected = ByteWriter()
                              .u64(7)
                              .u64(3)
                              .u64(0x0102030405060708ull)
                              .i32(2)
                              // monitor 1
                              .u32(1).u32(1).i32(0).i32(0).i32(1920).i32(1080)
                              .u32(2).u32(1).u32(32).u32(8)
                              .raw({0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17})
                              // monitor 2
                              .u32(2).u32(2).i32(1920).i32(-200).i32(3200).i32(824)
                              .u32(1).u32(1).u32(16).u32(4)
                              .raw({0xAA, 0xBB, 0, 0})
                              // cursor
                              .i32(100).i32(50).u32(1).u32(32649).i32(0)
                              .b;
    EXPECT_EQ(Bytes(s.Get()), expected);

    SmartPtr<CDisplayState> back = CDisplayState::Deserialize(Reader(expected).Get());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->get_StateId(), 7u);
    EXPECT_EQ(back->get_LastSequence(), 3u);
    EXPECT_EQ(back->get_TimestampNs(), 0x0102030405060708ull);
    ASSERT_EQ(back->get_MonitorStates()->get_Count(), 2);
    SmartPtr<CMonitorState> m2 = back->GetMonitorState(2);
    ASSERT_TRUE(m2);
    EXPECT_EQ(m2->get_Rotation(), MONITOR_ROTATION_ROTATE90);
    EXPECT_TRUE(RectEq(m2->get_Rect(), {1920, -200, 3200, 824}));
    EXPECT_EQ(ImageBytes(m2->get_Image().Get()), (std::vector<uint8_t>{0xAA, 0xBB, 0, 0}));
    EXPECT_EQ(back->get_CursorState()->get_CursorId(), 32649u);
    EXPECT_FALSE(back->get_Clipboard());
    EXPECT_TRUE(RectEq(back->GetBoundingRect(), {0, -200, 3200, 1080}));
    SmartPtr<MemoryStream> again = new MemoryStream();
    ASSERT_EQ(back->Serialize(again.Get()), 1);
    EXPECT_EQ(Bytes(again.Get()), expected);
}

TEST(DisplayStateTest, StateWithoutMonitors) {
    SmartPtr<CDisplayState> state = State({});
    SmartPtr<MemoryStream> s = new MemoryStream();
    ASSERT_EQ(state->Serialize(s.Get()), 1);
    EXPECT_EQ(s->get_Length(), 28 + 20);
    SmartPtr<CDisplayState> back = CDisplayState::Deserialize(Reader(Bytes(s.Get())).Get());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->get_MonitorStates()->get_Count(), 0);
    EXPECT_FALSE(back->GetFirstMonitorImage());
    EXPECT_TRUE(RectEq(back->GetBoundingRect(), {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN}));
}

TEST(DisplayStateTest, NegativeMonitorCountReadsAsNoMonitors) {
    const auto bytes = ByteWriter().u64(1).u64(0).u64(0).i32(-3).i32(4).i32(5).u32(1).u32(32514).i32(0).b;
    SmartPtr<CDisplayState> back = CDisplayState::Deserialize(Reader(bytes).Get());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->get_MonitorStates()->get_Count(), 0);
    EXPECT_EQ(back->get_CursorState()->get_X(), 4);
    EXPECT_EQ(back->get_CursorState()->get_CursorId(), 32514u);
}

TEST(DisplayStateTest, BoundingRectangles) {
    auto img = PatternImage(1, 1, 32);
    struct Case {
        const char* what;
        std::vector<Win32::RECT> rects;
        Win32::RECT expected;
    } cases[] = {
        {"one monitor left of the primary", {{-1920, 0, 0, 1080}}, {-1920, 0, 0, 1080}},
        {"two monitors", {{0, 0, 1920, 1080}, {1920, -200, 3200, 824}}, {0, -200, 3200, 1080}},
        {"three monitors", {{0, 0, 10, 10}, {-5, 2, 3, 4}, {1, -7, 2, 30}}, {-5, -7, 10, 30}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        SmartPtr<MonitorStateList> list = new MonitorStateList();
        uint32_t id = 1;
        for (auto& r : c.rects) list->Add(Monitor(id++, r, img));
        SmartPtr<CDisplayState> state = new CDisplayState(list, new CCursorState(0, 0, 0, IDC_ARROW));
        EXPECT_TRUE(RectEq(state->GetBoundingRect(), c.expected));
    }
}

TEST(DisplayStateTest, LookupsTakeTheFirstMatch) {
    auto a = Monitor(5, {0, 0, 1, 1}, PatternImage(1, 1, 32, 1));
    auto b = Monitor(5, {1, 0, 2, 1}, PatternImage(1, 1, 32, 2));
    auto c = Monitor(6, {2, 0, 3, 1}, PatternImage(1, 1, 32, 3));
    SmartPtr<CDisplayState> state = State({a, b, c});
    EXPECT_EQ(state->GetMonitorState(5).Get(), a.Get());
    EXPECT_EQ(state->GetMonitorState(6).Get(), c.Get());
    EXPECT_FALSE(state->GetMonitorState(7));
    EXPECT_EQ(state->GetFirstMonitorImage().Get(), a->get_Image().Get());
}

TEST(DisplayStateTest, CloneOwnsItsPixelsAndCursor) {
    auto m = Monitor(1, {0, 0, 4, 4}, PatternImage(4, 4, 32));
    SmartPtr<CDisplayState> state = State({m});
    state->set_StateId(9);
    state->set_LastSequence(4);
    state->set_TimestampNs(99);
    SmartPtr<CDisplayState> clone = state->Clone();
    ASSERT_TRUE(clone);
    const auto pixels = ImageBytes(m->get_Image().Get());
    EXPECT_EQ(clone->get_StateId(), 9u);
    EXPECT_EQ(clone->get_LastSequence(), 4u);
    EXPECT_EQ(clone->get_TimestampNs(), 99u);
    EXPECT_NE(clone->get_CursorState().Get(), state->get_CursorState().Get());
    SmartPtr<CMonitorState> cm = clone->GetMonitorState(1);
    ASSERT_TRUE(cm);
    EXPECT_NE(cm.Get(), m.Get());
    EXPECT_NE(cm->get_Image()->get_Bits().Get(), m->get_Image()->get_Bits().Get());
    EXPECT_EQ(ImageBytes(cm->get_Image().Get()), pixels);
    // Changes to the source do not show in the clone.
    std::memset(m->get_Image()->get_Bits()->get_Data(), 0, m->get_Image()->get_Bits()->get_Length());
    state->set_CursorState(new CCursorState(5, 5, 0, IDC_WAIT));
    state->set_LastSequence(5);
    EXPECT_EQ(ImageBytes(cm->get_Image().Get()), pixels);
    EXPECT_EQ(clone->get_CursorState()->get_CursorId(), static_cast<uint32_t>(IDC_ARROW));
    EXPECT_EQ(clone->get_LastSequence(), 4u);
}

TEST(DisplayStateTest, RefusedArguments) {
    SmartPtr<CCursorState> cursor = new CCursorState(0, 0, 0, IDC_ARROW);
    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>([&] { CDisplayState(nullptr, cursor); }),
              "Argument monitorStates is NULL");
    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>([&] { CDisplayState(nullptr, nullptr); }),
              "Argument monitorStates is NULL");
    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>([&] { CDisplayState(new MonitorStateList(), nullptr); }),
              "Argument cursorState is NULL");
    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>(
                  [&] { CMonitorState(1, MONITOR_ROTATION_IDENTITY, {0, 0, 1, 1}, nullptr); }),
              "Argument bitmapImage is NULL");
    SmartPtr<CDisplayState> state = State({});
    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>([&] { state->set_CursorState(nullptr); }),
              "Argument val is NULL");
    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>([&] { state->Serialize(nullptr); }), "Argument s is NULL");
    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>([&] { CDisplayState::Deserialize(nullptr); }),
              "Argument s is NULL");
}

TEST(DisplayStateTest, ShortAndBadStreams) {
    SmartPtr<CDisplayState> state = State({Monitor(1, {0, 0, 2, 2}, PatternImage(2, 2, 32))});
    SmartPtr<MemoryStream> s = new MemoryStream();
    ASSERT_EQ(state->Serialize(s.Get()), 1);
    const auto full = Bytes(s.Get());
    // Inside the header, the id, the rotation and the rectangle.
    for (size_t cut : {0u, 10u, 27u, 28u, 30u, 35u, 50u}) {
        auto bytes = full;
        bytes.resize(cut);
        EXPECT_EQ(ThrownMessage<Base::IOException>([&] { CDisplayState::Deserialize(Reader(bytes).Get()); }),
                  "ReadPrimitive failed")
            << cut;
    }
    // An image the reader refuses (depth 5), and one whose pixels are missing.
    auto bad = full;
    bad[28 + 24 + 8] = 5;
    EXPECT_FALSE(CDisplayState::Deserialize(Reader(bad).Get()));
    auto shortPixels = full;
    shortPixels.resize(28 + 24 + 16 + 4);
    EXPECT_FALSE(CDisplayState::Deserialize(Reader(shortPixels).Get()));
}

TEST(DisplayStateTest, SerializeFailsForAnImageThatCannotBeWritten) {
    // A 4-byte buffer under a 2 x 2 image header cannot be made through the
    // constructor, so use the empty image, whose depth 0 the writer refuses.
    SmartPtr<CDisplayState> state = State({Monitor(1, {0, 0, 1, 1}, new CBitmapImage())});
    SmartPtr<MemoryStream> s = new MemoryStream();
    EXPECT_EQ(state->Serialize(s.Get()), 0);
}

TEST(DisplayStateTest, SharedMonitorRectsPutThePrimaryAtTheOrigin) {
    std::vector<Os::MonitorInfo> monitors(3);
    monitors[0].rect = {1920, 0, 3840, 1080};
    monitors[0].primary = true;
    monitors[1].rect = {0, 100, 1920, 1180};
    monitors[2].rect = {3840, -500, 4864, 268};
    auto rects = SharedMonitorRects(monitors);
    ASSERT_EQ(rects.size(), 3u);
    EXPECT_TRUE(RectEq(rects[0], {0, 0, 1920, 1080}));
    EXPECT_TRUE(RectEq(rects[1], {-1920, 100, 0, 1180}));
    EXPECT_TRUE(RectEq(rects[2], {1920, -500, 2944, 268}));
    // Without a primary mark the first monitor is the primary.
    monitors[0].primary = false;
    std::swap(monitors[0], monitors[1]);
    rects = SharedMonitorRects(monitors);
    EXPECT_TRUE(RectEq(rects[0], {0, 0, 1920, 1080}));
    EXPECT_TRUE(RectEq(rects[1], {1920, -100, 3840, 980}));
    EXPECT_TRUE(SharedMonitorRects({}).empty());
}

TEST(DisplayStateTest, ClipboardIsNotPartOfTheWireForm) {
    SmartPtr<CDisplayState> plain = State({Monitor(1, {0, 0, 1, 1}, PatternImage(1, 1, 32))});
    SmartPtr<CDisplayState> withClip = State({Monitor(1, {0, 0, 1, 1}, PatternImage(1, 1, 32))});
    withClip->set_Clipboard(new CClipboardState(Base::String(u"text")));
    SmartPtr<MemoryStream> a = new MemoryStream(), b = new MemoryStream();
    ASSERT_EQ(plain->Serialize(a.Get()), 1);
    ASSERT_EQ(withClip->Serialize(b.Get()), 1);
    EXPECT_EQ(Bytes(a.Get()), Bytes(b.Get()));
    SmartPtr<CDisplayState> back = CDisplayState::Deserialize(Reader(Bytes(b.Get())).Get());
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->get_Clipboard());
}

// A copy that shares the images: records of its own, the same pixels, and a
// change set that touches a shared image patches a private copy of it; an
// image nobody else holds is patched in place.
TEST(DisplayStateTest, CopiesShareImagesAndChangeSetsCopyOnWrite) {
    SmartPtr<CDisplayState> s = State({Monitor(1, {0, 0, 4, 4}, PatternImage(4, 4, 32)),
                                       Monitor(2, {4, 0, 8, 4}, PatternImage(4, 4, 32))});
    s->set_StateId(3);
    s->set_LastSequence(9);
    auto fill = [](uint32_t monitor, uint64_t seq) {
        SmartPtr<CDisplayStateChanges> set = new CDisplayStateChanges();
        set->set_BaseStateId(3);
        set->set_Sequence(seq);
        SmartPtr<MonitorStateChangeList> records = new MonitorStateChangeList();
        records->Add(new CSolidRectChange(new CDisplayRect(0, 0, 3, 3), 0x00ABCDEFu));
        set->get_MonitorChanges()->Add(new CMonitorStateChanges(monitor, records));
        return set;
    };
    // Nobody else holds the images: patched in place.
    CBitmapImage* own = s->GetMonitorState(1)->get_Image().Get();
    ASSERT_EQ(fill(1, 10)->Apply(s), 1);
    EXPECT_EQ(s->GetMonitorState(1)->get_Image().Get(), own);

    SmartPtr<CDisplayState> copy = s->CloneSharingImages();
    EXPECT_EQ(copy->get_StateId(), 3u);
    EXPECT_EQ(copy->get_LastSequence(), 10u);
    EXPECT_NE(copy->GetMonitorState(1).Get(), s->GetMonitorState(1).Get());
    EXPECT_EQ(copy->GetMonitorState(1)->get_Image().Get(), own);
    EXPECT_TRUE(s->GetMonitorState(1)->IsImageShared());
    const std::vector<uint8_t> before(own->get_Bits()->get_Data(),
                                      own->get_Bits()->get_Data() + own->get_Bits()->get_Length());

    SmartPtr<CDisplayStateChanges> second = new CDisplayStateChanges();
    second->set_BaseStateId(3);
    second->set_Sequence(11);
    SmartPtr<MonitorStateChangeList> records = new MonitorStateChangeList();
    records->Add(new CSolidRectChange(new CDisplayRect(0, 0, 1, 1), 0x00123456u));
    second->get_MonitorChanges()->Add(new CMonitorStateChanges(1, records));
    ASSERT_EQ(second->Apply(s), 1);
    // The copy's pixels did not move; the state patched a private image.
    EXPECT_EQ(std::vector<uint8_t>(own->get_Bits()->get_Data(),
                                   own->get_Bits()->get_Data() + own->get_Bits()->get_Length()),
              before);
    EXPECT_NE(s->GetMonitorState(1)->get_Image().Get(), own);
    EXPECT_FALSE(s->GetMonitorState(1)->IsImageShared());
    // Monitor 2 was not touched: still shared with the copy.
    EXPECT_EQ(s->GetMonitorState(2)->get_Image().Get(), copy->GetMonitorState(2)->get_Image().Get());
    // The deep copy owns its images.
    SmartPtr<CDisplayState> deep = s->Clone();
    EXPECT_NE(deep->GetMonitorState(2)->get_Image().Get(), s->GetMonitorState(2)->get_Image().Get());
    // The copy let go: monitor 2's image is this state's alone again and is
    // patched in place.
    CBitmapImage* second2 = s->GetMonitorState(2)->get_Image().Get();
    EXPECT_TRUE(s->GetMonitorState(2)->IsImageShared());
    copy = nullptr;
    EXPECT_FALSE(s->GetMonitorState(2)->IsImageShared());
    ASSERT_EQ(fill(2, 12)->Apply(s), 1);
    EXPECT_EQ(s->GetMonitorState(2)->get_Image().Get(), second2);
    EXPECT_EQ(s->GetMonitorState(2)->get_Image()->get_Bits()->get_Data()[0], 0xEF);
}

namespace {

// A readable stream of given first bytes, then zeros, then given last bytes:
// a record with huge images, without holding their bytes.
class ZeroFilledStream : public Base::Stream {
public:
    ZeroFilledStream(std::vector<uint8_t> head, uint64_t zeros, std::vector<uint8_t> tail)
        : m_head(std::move(head)), m_zeros(zeros), m_tail(std::move(tail)) {}
    int get_CanRead() const override { return 1; }
    int get_CanSeek() const override { return 1; }
    int get_CanWrite() const override { return 0; }
    int64_t get_Length() const override { return static_cast<int64_t>(Length()); }
    int64_t get_Position() const override { return static_cast<int64_t>(m_position); }
    int64_t Read(unsigned char* buffer, uint64_t offset, uint64_t count) override {
        const uint64_t n = std::min<uint64_t>(count, Length() - m_position);
        for (uint64_t i = 0; i < n; ++i, ++m_position) buffer[offset + i] = At(m_position);
        return static_cast<int64_t>(n);
    }
    void Write(const unsigned char*, uint64_t, uint64_t) override { ADD_FAILURE() << "written"; }
    int64_t Seek(int64_t offset, Base::SeekOrigin origin) override {
        const int64_t base = origin == Base::SeekOrigin::Begin     ? 0
                             : origin == Base::SeekOrigin::Current ? static_cast<int64_t>(m_position)
                                                                   : static_cast<int64_t>(Length());
        m_position = static_cast<uint64_t>(std::clamp<int64_t>(base + offset, 0, static_cast<int64_t>(Length())));
        return static_cast<int64_t>(m_position);
    }
    void Close() override {}
    void Flush() override {}

private:
    uint64_t Length() const { return m_head.size() + m_zeros + m_tail.size(); }
    uint8_t At(uint64_t p) const {
        if (p < m_head.size()) return m_head[p];
        if (p < m_head.size() + m_zeros) return 0;
        return m_tail[p - m_head.size() - m_zeros];
    }
    std::vector<uint8_t> m_head;
    uint64_t m_zeros;
    std::vector<uint8_t> m_tail;
    uint64_t m_position = 0;
};

std::vector<uint8_t> WireOf(CDisplayState* state) {
    SmartPtr<MemoryStream> s = new MemoryStream();
    EXPECT_EQ(state->Serialize(s.Get()), 1);
    return Bytes(s.Get());
}

SmartPtr<CDisplayState> StateOfIds(const std::vector<uint32_t>& ids, uint32_t side = 1) {
    SmartPtr<MonitorStateList> list = new MonitorStateList();
    for (uint32_t id : ids)
        list->Add(new CMonitorState(id, MONITOR_ROTATION_IDENTITY, Win32::RECT{0, 0, 1, 1},
                                    new CBitmapImage(side, side, 32, CBitmapImage::NewZeroedBuffer(side * side * 4))));
    return new CDisplayState(list, new CCursorState(0, 0, 1, IDC_ARROW));
}

}  // namespace

// A state from the wire names no more monitors than a computer can have, each
// id once, and its images stay within a bound of pixels: the viewer never
// spends its time or memory on a crafted one.
TEST(DisplayStateTest, StatesFromTheWireAreBoundedInMonitorsIdsAndPixels) {
    std::vector<uint32_t> most, tooMany;
    for (uint32_t id = 1; id <= CDisplayState::kMaxMonitors + 1; ++id) {
        if (id <= CDisplayState::kMaxMonitors) most.push_back(id);
        tooMany.push_back(id);
    }
    struct Case {
        const char* what;
        std::vector<uint32_t> ids;
        bool accepted;
    } cases[] = {
        {"the most monitors", most, true},
        {"one monitor more", tooMany, false},
        {"an id twice", {1, 2, 1}, false},
        {"ids in any order", {7, 3, 12}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SmartPtr<CDisplayState> back = CDisplayState::Deserialize(Reader(WireOf(StateOfIds(c.ids).Get())).Get());
        EXPECT_EQ(static_cast<bool>(back), c.accepted);
        if (back) EXPECT_EQ(back->get_MonitorStates()->get_Count(), static_cast<int>(c.ids.size()));
    }

    // One 2-bit monitor of 32767 x 32767 (268 MB on the wire, a billion
    // pixels): refused after its header, before anything is allocated.
    ByteWriter head;
    head.u64(1).u64(0).u64(0).i32(1);                         // stateId, lastSequence, timestampNs, one monitor
    head.u32(1).u32(1).i32(0).i32(0).i32(32767).i32(32767);  // id, rotation, rectangle
    head.u32(32767).u32(32767).u32(2);                        // the image header
    SmartPtr<MemoryStream> cursor = new MemoryStream();
    ASSERT_EQ(CCursorState(0, 0, 1, IDC_ARROW).Serialize(cursor.Get()), 1);
    const uint64_t packed = (32767 / 4 + 32767 % 4) * uint64_t{32767};  // four pixels a byte, the last three whole
    SmartPtr<ZeroFilledStream> huge = new ZeroFilledStream(head.b, packed, Bytes(cursor.Get()));
    EXPECT_FALSE(CDisplayState::Deserialize(huge.Get()));
    EXPECT_LT(huge->get_Position(), 1024) << "the pixels were read";

    // The bound holds for the images together.
    const std::vector<uint8_t> two = WireOf(StateOfIds({1, 2}, 30).Get());
    EXPECT_FALSE(CDisplayState::Deserialize(Reader(two).Get(), 1799));
    EXPECT_TRUE(CDisplayState::Deserialize(Reader(two).Get(), 1800));
}

// A change set's record images are bounded the same way.
TEST(DisplayStateTest, ChangeSetsFromTheWireAreBoundedInPixels) {
    ByteWriter head;
    head.u64(1).u64(2).u64(0);                        // baseStateId, sequence, timestampNs
    head.u32(0);                                      // no display changes
    head.u32(1).u32(1).u32(1);                        // one entry: monitor 1, one record
    head.u32(MonitorChangeType_BitmapRect).i16(0).i16(0).i16(9).i16(9);
    head.u32(32767).u32(32767).u32(2);
    const uint64_t packed = (32767 / 4 + 32767 % 4) * uint64_t{32767};  // four pixels a byte, the last three whole
    SmartPtr<ZeroFilledStream> huge = new ZeroFilledStream(head.b, packed, {});
    EXPECT_FALSE(CDisplayStateChanges::Deserialize(huge.Get()));
    EXPECT_LT(huge->get_Position(), 1024) << "the pixels were read";
}
