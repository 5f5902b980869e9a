#include "RemoteDisplay/Model/InputEvents.h"

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "DisplayTestUtil.h"

using namespace RemoteDisplay;
using namespace disptest;
using Base::MemoryStream;
using Base::SmartPtr;
using Base::String;

namespace {
std::vector<uint8_t> Send(CInputEvent* e) {
    SmartPtr<MemoryStream> s = new MemoryStream();
    EXPECT_EQ(WriteInputEvent(s.Get(), e), 1);
    return Bytes(s.Get());
}
}  // namespace

TEST(InputEventTest, GoldenRequests) {
    SmartPtr<CInputEvent> press = new CMouseInputEvent(MOUSEEVENTF_LEFTDOWN, 100, 200, 0);
    EXPECT_EQ(Send(press.Get()),
              (std::vector<uint8_t>{1, 0, 0, 0, 2, 0, 0, 0, 0x64, 0, 0, 0, 0xC8, 0, 0, 0, 0, 0, 0, 0}));
    SmartPtr<CInputEvent> wheel = new CMouseInputEvent(MOUSEEVENTF_WHEEL, 0, 0, static_cast<uint32_t>(-120));
    EXPECT_EQ(Send(wheel.Get()), ByteWriter().u32(1).u32(0x800).i32(0).i32(0).u32(0xFFFFFF88).b);
    SmartPtr<CInputEvent> key = new CKeyboardInputEvent(KeyboardEventType_KeyUp, 0x41);
    EXPECT_EQ(Send(key.Get()), (std::vector<uint8_t>{2, 0, 0, 0, 2, 0, 0, 0, 0x41, 0}));
    SmartPtr<CInputEvent> text = new CKeyboardTextEvent(String(u"hi"));
    EXPECT_EQ(Send(text.Get()), (std::vector<uint8_t>{3, 0, 0, 0, 6, 0, 0, 0, 0x68, 0, 0x69, 0, 0, 0}));
    SmartPtr<CInputEvent> empty = new CKeyboardTextEvent(String(u""));
    EXPECT_EQ(Send(empty.Get()), (std::vector<uint8_t>{3, 0, 0, 0, 2, 0, 0, 0, 0, 0}));
    SmartPtr<CInputEvent> null = new CKeyboardTextEvent(String(nullptr));
    EXPECT_EQ(Send(null.Get()), (std::vector<uint8_t>{3, 0, 0, 0, 0, 0, 0, 0}));
    SmartPtr<CInputEvent> base = new CMouseInputEvent();
    EXPECT_EQ(base->GetType(), InputEventType_Mouse);
}

TEST(InputEventTest, ReceivedEventsReadBack) {
    {
        auto e = ReadInputEvent(Reader(ByteWriter().u32(1).u32(0x100).i32(-4).i32(7).u32(2).b).Get());
        auto* m = dynamic_cast<CMouseInputEvent*>(e.Get());
        ASSERT_TRUE(m);
        EXPECT_EQ(m->get_MouseEventType(), MOUSEEVENTF_XUP);
        EXPECT_EQ(m->get_X(), -4);
        EXPECT_EQ(m->get_Y(), 7);
        EXPECT_EQ(m->get_MouseData(), 2u);
    }
    {
        auto e = ReadInputEvent(Reader(ByteWriter().u32(2).u32(1).u16(0x0D).b).Get());
        auto* k = dynamic_cast<CKeyboardInputEvent*>(e.Get());
        ASSERT_TRUE(k);
        EXPECT_EQ(k->get_KeyboardEventType(), KeyboardEventType_KeyDown);
        EXPECT_EQ(k->get_VirtualKey(), 0x0D);
    }
    {
        auto e = ReadInputEvent(Reader({3, 0, 0, 0, 6, 0, 0, 0, 0x68, 0, 0x69, 0, 0, 0}).Get());
        auto* t = dynamic_cast<CKeyboardTextEvent*>(e.Get());
        ASSERT_TRUE(t);
        EXPECT_EQ(t->get_Text(), String(u"hi"));
    }
}

TEST(InputEventTest, MouseFlagsAreChecked) {
    const uint32_t accepted[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x80, 0x100, 0x800, 0x1 | 0x2};
    const uint32_t refused[] = {0, 0x20, 0x40, 0x1000, MOUSEEVENTF_ABSOLUTE, 0x1 | MOUSEEVENTF_ABSOLUTE, 0xFFFFFFFF};
    for (uint32_t f : accepted)
        EXPECT_TRUE(ReadInputEvent(Reader(ByteWriter().u32(1).u32(f).i32(0).i32(0).u32(0).b).Get())) << f;
    for (uint32_t f : refused)
        EXPECT_FALSE(ReadInputEvent(Reader(ByteWriter().u32(1).u32(f).i32(0).i32(0).u32(0).b).Get())) << f;
    for (uint32_t k : {0u, 3u, 0x80000000u})
        EXPECT_FALSE(ReadInputEvent(Reader(ByteWriter().u32(2).u32(k).u16(0x41).b).Get())) << k;
}

TEST(InputEventTest, UnknownAndShortRequestsAreIgnored) {
    const std::vector<uint8_t> cases[] = {
        ByteWriter().u32(4).u32(1).i32(0).i32(0).u32(0).b,
        ByteWriter().u32(0).b,
        ByteWriter().u32(1).u32(1).i32(0).i32(0).b,  // 12 of the 16 bytes
        ByteWriter().u32(2).u32(1).b,
        ByteWriter().u32(3).u32(10).u16('a').b,
        {1, 0},
        {},
    };
    for (auto& bytes : cases) EXPECT_FALSE(ReadInputEvent(Reader(bytes).Get())) << bytes.size();
    SmartPtr<CMouseInputEvent> e = new CMouseInputEvent();
    EXPECT_EQ(ThrownMessage<Base::IOException>([&] { e->Deserialize(Reader({1, 0, 0, 0, 5}).Get()); }),
              "ReadPrimitive failed");
    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>([&] { e->Serialize(nullptr); }), "Argument s is NULL");
    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>([&] { e->Deserialize(nullptr); }), "Argument s is NULL");
    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>([&] { ReadInputEvent(nullptr); }), "Argument s is NULL");
}

TEST(InputEventTest, TextLengthLimit) {
    const String longest(std::u16string(3999, u'x'));
    const String tooLong(std::u16string(4000, u'x'));
    SmartPtr<CKeyboardTextEvent> ok = new CKeyboardTextEvent(longest);
    const auto bytes = Send(ok.Get());
    EXPECT_EQ(bytes.size(), 4u + 4u + 2u * 3999u + 2u);
    auto back = ReadInputEvent(Reader(bytes).Get());
    ASSERT_TRUE(back);
    EXPECT_EQ(dynamic_cast<CKeyboardTextEvent*>(back.Get())->get_Text().get_Length(), 3999);

    SmartPtr<CKeyboardTextEvent> big = new CKeyboardTextEvent(tooLong);
    SmartPtr<MemoryStream> s = new MemoryStream();
    EXPECT_EQ(WriteInputEvent(s.Get(), big.Get()), 0);
    EXPECT_EQ(s->get_Length(), 0);  // nothing sent
    // The same text arriving from a peer is refused.
    ByteWriter w;
    w.u32(3).u32(2 * 4001);
    for (int i = 0; i < 4000; ++i) w.u16('x');
    w.u16(0);
    EXPECT_FALSE(ReadInputEvent(Reader(w.b).Get()));
}
