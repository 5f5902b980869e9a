/*
 * Checks the translation between virtual key codes, X keysyms and code points with plain tables,
 * then checks injected input end to end on an Xvfb server. For the second part a fixture starts
 * the server, opens a window that receives events and connects an injector to the same display. A
 * test injects input and reads back from the window the events that arrived, in order. The events
 * form one queue, so a test has to consume what it causes, or a later expectation reads a
 * leftover.
 */
#include "OsLayer/Display/InputInjector.h"

#include <chrono>
#include <poll.h>
#include <vector>

#include <gtest/gtest.h>

#include "DisplayTestSupport.h"
#include "XInputTarget.h"
#include "OsLayer/LastError.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

using namespace Win32;

namespace {

// Letters give the lower-case keysym, because a code names a key and Shift is a key of its own.
// The table takes both ends of several ranges, such as 0x30 and 0x39 for digits, and the code just
// past them: 0x3A, and 0x88 after F24 at 0x87, must give 0.
TEST(VirtualKeys, MapToTheKeysymsOfTheSameKeys) {
    struct Case {
        uint16_t vk;
        uint32_t keysym;
    };
    const Case cases[] = {
        {0x08, XK_BackSpace}, {0x09, XK_Tab},       {0x0D, XK_Return},     {0x10, XK_Shift_L},
        {0x11, XK_Control_L}, {0x12, XK_Alt_L},     {0x1B, XK_Escape},     {0x20, XK_space},
        {0x21, XK_Prior},     {0x22, XK_Next},      {0x23, XK_End},        {0x24, XK_Home},
        {0x25, XK_Left},      {0x26, XK_Up},        {0x27, XK_Right},      {0x28, XK_Down},
        {0x2C, XK_Print},     {0x2D, XK_Insert},    {0x2E, XK_Delete},     {0x30, XK_0},
        {0x39, XK_9},         {0x41, XK_a},         {0x5A, XK_z},          {0x5B, XK_Super_L},
        {0x60, XK_KP_0},      {0x69, XK_KP_9},      {0x6B, XK_KP_Add},     {0x70, XK_F1},
        {0x7B, XK_F12},       {0x87, XK_F24},       {0xA1, XK_Shift_R},    {0xA3, XK_Control_R},
        {0xA5, XK_Alt_R},     {0xAD, XF86XK_AudioMute}, {0xBA, XK_semicolon}, {0xBD, XK_minus},
        {0xC0, XK_grave},     {0xDE, XK_apostrophe}, {0xE2, XK_less},
        // Codes without a key.
        {0x00, 0},            {0x07, 0},            {0x3A, 0},             {0x88, 0},
        {0xFF, 0},            {0xFFFF, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Os::KeysymFromVirtualKey(c.vk), c.keysym) << std::hex << c.vk;
}

// Many keysyms lead to one key. A shifted symbol gives the key that types it on a US layout, so
// XK_exclam and XK_1 both belong to 0x31. Left and right Shift, Control and Alt fold into the
// generic codes, while the two Super keys keep 0x5B and 0x5C.
TEST(VirtualKeys, KeysymsMapBackToTheirKeys) {
    struct Case {
        uint32_t keysym;
        uint16_t vk;
    };
    const Case cases[] = {
        {XK_a, 0x41},          {XK_A, 0x41},          {XK_Z, 0x5A},           {XK_0, 0x30},
        {XK_exclam, 0x31},     {XK_at, 0x32},         {XK_parenright, 0x30},  {XK_asciitilde, 0xC0},
        {XK_grave, 0xC0},      {XK_colon, 0xBA},      {XK_plus, 0xBB},        {XK_underscore, 0xBD},
        {XK_question, 0xBF},   {XK_braceleft, 0xDB},  {XK_bar, 0xDC},         {XK_quotedbl, 0xDE},
        {XK_less, 0xBC},       {XK_greater, 0xBE},    {XK_Shift_L, 0x10},     {XK_Shift_R, 0x10},
        {XK_Control_L, 0x11},  {XK_Control_R, 0x11},  {XK_Alt_L, 0x12},       {XK_Alt_R, 0x12},
        {XK_Print, 0x2C},      {XK_ISO_Left_Tab, 0x09}, {XK_Tab, 0x09},       {XK_Escape, 0x1B},
        {XK_KP_Enter, 0x0D},   {XK_KP_Home, 0x24},    {XK_KP_5, 0x65},        {XK_F4, 0x73},
        {XK_F24, 0x87},        {XK_Super_L, 0x5B},    {XK_Super_R, 0x5C},     {XK_Menu, 0x5D},
        {XF86XK_Sleep, 0x5F},  {XF86XK_AudioMute, 0xAD}, {XK_Delete, 0x2E},   {XK_Left, 0x25},
        // The third-level shift is AltGr, the right Alt of a Windows layout
        // that has one, wherever it sits here.
        {XK_ISO_Level3_Shift, 0xA5}, {XK_Mode_switch, 0xA5},
        // Keysyms of no key.
        {0, 0},                {XK_eacute, 0},        {0x010020AC, 0},        {0xFFFFFFFF, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Os::VirtualKeyFromKeysym(c.keysym), c.vk) << std::hex << c.keysym;
    // Every code the table maps to a keysym comes back as itself or as the
    // generic code of the same key.
    for (uint32_t vk = 1; vk < 0x100; ++vk) {
        const uint32_t keysym = Os::KeysymFromVirtualKey(static_cast<uint16_t>(vk));
        // The extra key of ISO keyboards gives '<', which a US layout has on
        // the comma key.
        if (keysym == 0 || vk == 0xE2) continue;
        const uint16_t back = Os::VirtualKeyFromKeysym(keysym);
        if (back == vk) continue;
        // The pairs lie side by side, so halving the offset finds the generic code: 0xA3 (right
        // Control) gives 0x10 + 3 / 2 = 0x11.
        if (vk >= 0xA0 && vk <= 0xA5) {  // left and right Shift, Control, Alt
            EXPECT_EQ(back, 0x10 + (vk - 0xA0) / 2) << std::hex << vk;
            continue;
        }
        // Where several codes share a keysym the way back can name just one of them, so it is
        // enough that this one yields the same keysym.
        EXPECT_EQ(Os::KeysymFromVirtualKey(back), keysym) << std::hex << vk;
    }
}

// Printable Latin-1 characters are their own keysyms; above 0xFF the keysym is 0x01000000 plus the
// code point, so 0x20AC becomes 0x010020AC. Control characters count where a key produces them.
// Surrogates and values above 0x10FFFF give 0.
TEST(VirtualKeys, CodePointsToKeysyms) {
    struct Case {
        char32_t cp;
        uint32_t keysym;
    };
    const Case cases[] = {
        {U'a', XK_a},          {U'A', XK_A},           {U' ', XK_space},       {U'~', XK_asciitilde},
        {U'\n', XK_Return},    {U'\r', XK_Return},     {U'\t', XK_Tab},        {U'\b', XK_BackSpace},
        {0x1B, XK_Escape},     {0xE9, XK_eacute},      {0xA0, XK_nobreakspace}, {0xFF, XK_ydiaeresis},
        {0x20AC, 0x010020AC},  {0x4E2D, 0x01004E2D},   {0x1F600, 0x0101F600},  {0x10FFFF, 0x0110FFFF},
        {0x00, 0},             {0x07, 0},              {0x7F, 0},              {0x85, 0},
        {0xD800, 0},           {0xDFFF, 0},            {0x110000, 0},          {0xFFFFFFFF, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Os::KeysymFromCodePoint(c.cp), c.keysym) << std::hex << static_cast<uint32_t>(c.cp);
}

// A window over the top-left part of the screen that receives the pointer
// and the keyboard focus.
class InputTarget : public hvtest::XInputTarget {
public:
    // The positions the tests move to, (50, 60) and (123, 87), lie within 300 by 200; a position
    // outside would send the motion elsewhere.
    explicit InputTarget(const std::string& display) : XInputTarget(display, 300, 200) {}
};

class InputInjectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        HV_REQUIRE_XVFB();
        m_server = hvtest::StartXvfb(640, 480, 24);
        ASSERT_TRUE(m_server);
        m_target = std::make_unique<InputTarget>(m_server->DisplayName());
        ASSERT_TRUE(m_target->ok());
        ASSERT_TRUE(m_injector.Initialize(m_server->DisplayName())) << Os::GetLastDisplayErrorText();
        // Brings the pointer over the window, so that later button events go there. The motion
        // event is consumed below, which leaves the queue empty for the test body.
        ASSERT_TRUE(m_injector.MoveMouse(50, 60));
        XEvent ev;
        ASSERT_TRUE(m_target->Next(ev));
        ASSERT_EQ(ev.type, MotionNotify);
    }
    // Expects the next event to be a key event of this type and keysym.
    void ExpectKey(int type, KeySym sym) {
        XEvent ev;
        // A failed ASSERT returns from this helper alone; the calling test carries on with its
        // next step.
        ASSERT_TRUE(m_target->Next(ev)) << "no event";
        EXPECT_EQ(ev.type, type);
        EXPECT_EQ(InputTarget::Sym(ev), sym) << std::hex << InputTarget::Sym(ev) << " for " << sym;
        // Shift_L to Hyper_R is the block of modifier keysyms. Any other key must arrive with
        // Shift, Control and Alt up, so a capital typed by holding Shift would fail here.
        if (type == KeyPress && (sym < XK_Shift_L || sym > XK_Hyper_R)) {
            EXPECT_EQ(ev.xkey.state & (ShiftMask | ControlMask | Mod1Mask), 0u) << "a modifier is held";
        }
    }
    // Serves the wheel too: X reports each notch as a press and release of one of the buttons 4 to
    // 7.
    void ExpectButton(int type, unsigned int button) {
        XEvent ev;
        ASSERT_TRUE(m_target->Next(ev)) << "no event";
        EXPECT_EQ(ev.type, type);
        EXPECT_EQ(ev.xbutton.button, button);
    }

    // Members are destroyed in reverse order, so the injector and the window go before the server
    // they are connected to. Keep the server first.
    std::unique_ptr<hvtest::XvfbServer> m_server;
    std::unique_ptr<InputTarget> m_target;
    Os::InputInjector m_injector;
};

TEST_F(InputInjectorTest, MovesThePointerAndPressesButtons) {
    ASSERT_TRUE(m_injector.MoveMouse(123, 87));
    XEvent ev;
    ASSERT_TRUE(m_target->Next(ev));
    ASSERT_EQ(ev.type, MotionNotify);
    // Root coordinates match what MoveMouse was given, wherever the window sits.
    EXPECT_EQ(ev.xmotion.x_root, 123);
    EXPECT_EQ(ev.xmotion.y_root, 87);

    // X counts the middle button as 2 and the right one as 3. The extra buttons start at 8 because
    // 4 to 7 belong to the wheel.
    const struct {
        Os::MouseButton button;
        unsigned int x;
    } buttons[] = {{Os::MouseButton::Left, 1}, {Os::MouseButton::Right, 3}, {Os::MouseButton::Middle, 2},
                   {Os::MouseButton::X1, 8},   {Os::MouseButton::X2, 9}};
    for (const auto& b : buttons) {
        ASSERT_TRUE(m_injector.Button(b.button, true));
        ASSERT_TRUE(m_injector.Button(b.button, false));
        ExpectButton(ButtonPress, b.x);
        ExpectButton(ButtonRelease, b.x);
    }
    EXPECT_FALSE(m_injector.Button(static_cast<Os::MouseButton>(0), true));
    EXPECT_EQ(Os::GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(InputInjectorTest, WheelTurnsInNotchesAndKeepsTheRest) {
    struct Step {
        int32_t delta;
        bool horizontal;
        std::vector<unsigned int> clicks;  // button of each click
    };
    // The steps share the injector's remainder, so their order matters. After 90, the -30 discards
    // the 90 and leaves -30; the following -90 completes -120 and clicks button 5. Had the 90 been
    // kept, the sum would be -30 and nothing would click.
    const Step steps[] = {
        {240, false, {4, 4}},
        {-120, false, {5}},
        {60, false, {}},
        {60, false, {4}},          // the two halves make a notch
        {90, false, {}},
        {-30, false, {}},          // the other way: the rest is dropped
        {-90, false, {5}},
        {120, true, {7}},
        {-360, true, {6, 6, 6}},
        {0, false, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "delta " << s.delta << (s.horizontal ? " horizontal" : ""));
        ASSERT_TRUE(m_injector.Wheel(s.delta, s.horizontal));
        // With an empty list nothing is read here; a stray click would show up in a later step's
        // read.
        for (unsigned int b : s.clicks) {
            ExpectButton(ButtonPress, b);
            ExpectButton(ButtonRelease, b);
        }
    }
    // A wild delta is bounded to 50 clicks; the next event after them is ours.
    ASSERT_TRUE(m_injector.Wheel(INT32_MAX, false));
    // Without the bound, INT32_MAX / 120 would come to 17,895,697 notches.
    for (int i = 0; i < 50; ++i) {
        ExpectButton(ButtonPress, 4);
        ExpectButton(ButtonRelease, 4);
    }
    ASSERT_TRUE(m_injector.Button(Os::MouseButton::Left, true));
    ExpectButton(ButtonPress, 1);
    ASSERT_TRUE(m_injector.Button(Os::MouseButton::Left, false));
    ExpectButton(ButtonRelease, 1);
}

TEST_F(InputInjectorTest, PressesKeysByVirtualKeyCode) {
    const struct {
        uint16_t vk;
        KeySym sym;
    } keys[] = {{0x41, XK_a}, {0x5A, XK_z}, {0x31, XK_1}, {0x25, XK_Left}, {0x0D, XK_Return},
                {0x70, XK_F1}, {0x10, XK_Shift_L}, {0x20, XK_space}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.vk);
        ASSERT_TRUE(m_injector.VirtualKey(k.vk, true)) << Os::GetLastDisplayErrorText();
        ASSERT_TRUE(m_injector.VirtualKey(k.vk, false));
        ExpectKey(KeyPress, k.sym);
        ExpectKey(KeyRelease, k.sym);
    }
    // 0x07 has no keysym, so there is no key to press and the call is refused.
    EXPECT_FALSE(m_injector.VirtualKey(0x07, true));
    EXPECT_EQ(Os::GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(InputInjectorTest, TypesUnicodeCharactersThroughSpareKeyCodes) {
    // Lower-case letters come from their own keys; the others need a spare
    // code mapped to exactly that keysym.
    const std::u32string text = U"aA\u00e9\u4e2d\U0001F600b\u20ac!";
    // The whole text is typed before the first event is read, so the six characters other than a
    // and b hold their spare codes at the same time.
    ASSERT_TRUE(m_injector.TypeText(text)) << Os::GetLastDisplayErrorText();
    for (char32_t cp : text) {
        SCOPED_TRACE(static_cast<uint32_t>(cp));
        const KeySym sym = Os::KeysymFromCodePoint(cp);
        ExpectKey(KeyPress, sym);
        ExpectKey(KeyRelease, sym);
    }
    EXPECT_GT(m_injector.SpareCodesInUse(), 0u);

    // More different characters than there are spare codes, each read by the
    // client before the next is typed: the spare codes are reused in turn.
    std::u32string many;
    for (char32_t cp = 0x0410; cp < 0x0410 + 48; ++cp) many.push_back(cp);  // Cyrillic letters
    for (char32_t cp : many) {
        SCOPED_TRACE(static_cast<uint32_t>(cp));
        ASSERT_TRUE(m_injector.TypeText(std::u32string(1, cp))) << Os::GetLastDisplayErrorText();
        ExpectKey(KeyPress, Os::KeysymFromCodePoint(cp));
        ExpectKey(KeyRelease, Os::KeysymFromCodePoint(cp));
    }
    // More than one code shows that the characters rotate through several; the upper bound shows
    // that 48 of them do not claim a code each.
    EXPECT_GT(m_injector.SpareCodesInUse(), 1u);
    EXPECT_LE(m_injector.SpareCodesInUse(), Os::InputInjector::kMaxSpareCodes);

    // Press and release separately, as the viewer sends them.
    ASSERT_TRUE(m_injector.UnicodeKey(0x00F6, true));
    ASSERT_TRUE(m_injector.UnicodeKey(0x00F6, false));
    ExpectKey(KeyPress, XK_odiaeresis);
    ExpectKey(KeyRelease, XK_odiaeresis);
    // A surrogate has no keysym, so it is refused like an unknown virtual key.
    EXPECT_FALSE(m_injector.UnicodeKey(0xD800, true));
    EXPECT_EQ(Os::GetLastError(), ERROR_INVALID_PARAMETER);

    // Released: the spare codes produce nothing again.
    m_injector.Release();
    EXPECT_FALSE(m_injector.IsInitialized());
    // A fresh client sees none of the characters typed above on any key.
    Display* dpy = XOpenDisplay(m_server->DisplayName().c_str());
    ASSERT_TRUE(dpy);
    // XKeysymToKeycode answers from the keyboard map its connection loaded and returns 0 if no key
    // has the keysym. This connection was opened after Release, so it cannot answer from an older
    // map.
    for (char32_t cp : many)
        EXPECT_EQ(XKeysymToKeycode(dpy, Os::KeysymFromCodePoint(cp)), 0) << std::hex << static_cast<uint32_t>(cp);
    EXPECT_EQ(XKeysymToKeycode(dpy, 0x01004E2D), 0);
    XCloseDisplay(dpy);
}

// Does without the fixture, whose SetUp requires that the injector initialises.
TEST(InputInjectorFailures, WithoutXTestAndWhenNotInitialised) {
    HV_REQUIRE_XVFB();
    Os::InputInjector injector;
    EXPECT_FALSE(injector.MoveMouse(1, 1));
    EXPECT_EQ(Os::GetLastError(), ERROR_NOT_READY);
    // The server runs and accepts connections but lacks the XTEST extension, so Initialize fails
    // for that reason and not for want of a display. The injector must stay uninitialised
    // afterwards.
    auto server = hvtest::StartXvfb(64, 48, 24, {"-extension", "XTEST"});
    ASSERT_TRUE(server);
    EXPECT_FALSE(injector.Initialize(server->DisplayName()));
    EXPECT_EQ(Os::GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(injector.IsInitialized());
}

}  // namespace
