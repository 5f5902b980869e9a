#include "OsLayer/Display/KeyboardLayout.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "DisplayTestSupport.h"
#include "KeyboardRows.h"
#include "OsLayer/Display/InputInjector.h"
#include "OsLayer/LastError.h"
#include "XInputTarget.h"

#include <X11/keysym.h>

namespace {

using Key = Os::KeyboardLayout::Key;

// Waits for a condition with a generous bound (a watchdog, not a timing check).
bool Eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(KeyboardLayout, CodesFollowWhatTheKeysTypeThenTheirPlace) {
    // Parts of a US and a German layout: place, first two levels.
    const std::vector<Key> us = {
        {49, "TLDE", XK_grave, XK_asciitilde}, {10, "AE01", XK_1, XK_exclam},   {20, "AE11", XK_minus, XK_underscore},
        {24, "AD01", XK_q, XK_Q},             {29, "AD06", XK_y, XK_Y},        {47, "AC10", XK_semicolon, XK_colon},
        {52, "AB01", XK_z, XK_Z},             {61, "AB10", XK_slash, XK_question}, {108, "RALT", XK_Alt_R, XK_Meta_R},
        {9, "ESC", XK_Escape, 0},
    };
    const std::vector<Key> de = {
        {49, "TLDE", XK_dead_circumflex, XK_degree}, {10, "AE01", XK_1, XK_exclam}, {20, "AE11", XK_ssharp, XK_question},
        {24, "AD01", XK_q, XK_Q},                   {29, "AD06", XK_z, XK_Z},      {47, "AC10", XK_odiaeresis, XK_Odiaeresis},
        {52, "AB01", XK_y, XK_Y},                   {61, "AB10", XK_minus, XK_underscore},
        {108, "RALT", XK_ISO_Level3_Shift, 0},
    };
    struct Case {
        const char* what;
        const std::vector<Key>& keys;
        uint32_t keycode;
        uint16_t vk;
    } cases[] = {
        {"US grave", us, 49, 0xC0},         {"US 1", us, 10, 0x31},          {"US minus", us, 20, 0xBD},
        {"US Q", us, 24, 'Q'},              {"US Y", us, 29, 'Y'},           {"US semicolon", us, 47, 0xBA},
        {"US Z", us, 52, 'Z'},              {"US slash", us, 61, 0xBF},      {"US right Alt is Alt", us, 108, 0},
        {"not a character key", us, 9, 0},  {"German Z (US Y)", de, 29, 'Z'}, {"German Y (US Z)", de, 52, 'Y'},
        {"German minus (US slash)", de, 61, 0xBD}, {"German o umlaut", de, 47, 0xBA},
        {"German circumflex: no US grave", de, 49, 0xDF}, {"German sharp s: minus is taken", de, 20, 0xE1},
        {"German AltGr", de, 108, 0xA5},
    };
    const Os::KeyboardLayout usLayout(us), deLayout(de);
    for (const Case& c : cases) {
        const Os::KeyboardLayout& layout = &c.keys == &us ? usLayout : deLayout;
        EXPECT_EQ(layout.VirtualKeyOf(c.keycode), c.vk) << c.what;
        if (c.vk) {
            EXPECT_EQ(layout.KeycodeOf(c.vk), c.keycode) << c.what;
        }
    }
    EXPECT_EQ(Os::KeyboardLayout::PlaceOfEvdevKeycode(47), "AC10");
    EXPECT_EQ(Os::KeyboardLayout::PlaceOfEvdevKeycode(108), "RALT");
    EXPECT_EQ(Os::KeyboardLayout::PlaceOfEvdevKeycode(9), "");
}

// A key that takes no other code has its place's own: the same whatever
// the rest of the layout, so that a layout without a key of that code
// presses the key at the place (a German ^ and ß on a US layout).
TEST(KeyboardLayout, APlacesOwnCodeNamesThePlaceInEveryLayout) {
    const Key io = {49, "TLDE", XK_Cyrillic_io, XK_Cyrillic_IO}, yu = {60, "AB09", XK_Cyrillic_yu, XK_Cyrillic_YU},
              period = {61, "AB10", XK_period, XK_comma};
    const Os::KeyboardLayout alone({yu, period}), withIo({io, yu, period});
    EXPECT_EQ(withIo.VirtualKeyOf(61), 0xBE) << "the period takes the US period's code";
    EXPECT_NE(alone.VirtualKeyOf(60), 0);
    EXPECT_EQ(alone.VirtualKeyOf(60), withIo.VirtualKeyOf(60)) << "another key without a code comes before it";
    EXPECT_NE(withIo.VirtualKeyOf(49), withIo.VirtualKeyOf(60));

    const Os::KeyboardLayout german({{49, "TLDE", XK_dead_circumflex, XK_degree}, {20, "AE11", XK_ssharp, XK_question},
                                     {61, "AB10", XK_minus, XK_underscore}});
    const Os::KeyboardLayout us({{49, "TLDE", XK_grave, XK_asciitilde}, {20, "AE11", XK_minus, XK_underscore},
                                 {61, "AB10", XK_slash, XK_question}});
    const Os::KeyboardLayout usWithPeriod({{60, "AB09", XK_period, XK_greater}});
    struct Case {
        const char* what;
        const Os::KeyboardLayout& layout;
        uint16_t vk;
        uint32_t pressed;
    } cases[] = {
        {"German ^ on US: the grave key", us, german.VirtualKeyOf(49), 49},
        {"German sharp s on US: the minus key", us, german.VirtualKeyOf(20), 20},
        {"German minus on US: the US minus", us, german.VirtualKeyOf(61), 20},
        {"German ^ on German", german, german.VirtualKeyOf(49), 49},
        {"Cyrillic yu on US: the period key", usWithPeriod, withIo.VirtualKeyOf(60), 60},
        {"no key at the place", us, withIo.VirtualKeyOf(60), 0},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.vk, 0) << c.what;
        EXPECT_EQ(c.layout.KeycodeOf(c.vk), c.pressed) << c.what;
    }
}

// Without a layout at hand (a compositor's that cannot be read), a code
// still names a key where it names one place in every layout: a place's own
// code, and VK_OEM_102 of the key beside the left Shift. The codes of
// letters, digits and US symbols do not: their keys differ between layouts.
TEST(KeyboardLayout, OwnCodesAndTheExtraKeysCodeNameTheirPlaceWithoutALayout) {
    struct Case {
        const char* what;
        uint16_t vk;
        uint32_t keycode;
    } cases[] = {
        {"TLDE's own code (a German ^)", 0xDF, 49}, {"AE11's own code (a German sharp s)", 0xE1, 20},
        {"AB09's own code", 0xD0, 60},            {"AB11's own code", 0xC1, 97},
        {"VK_OEM_102", 0xE2, 94},                 {"VK_OEM_4, the US [", 0xDB, 0},
        {"VK_OEM_MINUS", 0xBD, 0},                {"VK_OEM_3, the US `", 0xC0, 0},
        {"a letter", 'Z', 0},                     {"a digit", '1', 0},
        {"Shift", 0x10, 0},                       {"AltGr", 0xA5, 0},
        {"no code", 0, 0},                        {"beyond the codes", 0xFFFF, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Os::KeyboardLayout::EvdevKeycodeOfPlaceCode(c.vk), c.keycode) << c.what;
    // Each place's own code, as a layout gives it to a key of no other code.
    const Os::KeyboardLayout cyrillic({{49, "TLDE", XK_Cyrillic_io, XK_Cyrillic_IO}});
    const uint16_t io = cyrillic.VirtualKeyOf(49);
    ASSERT_NE(io, 0);
    EXPECT_EQ(Os::KeyboardLayout::EvdevKeycodeOfPlaceCode(io), 49u);
}

// AltGr is the key that types the third-level shift (ISO_Level3_Shift, or
// Mode_switch), at the right Alt key or wherever a layout option put it
// (lv3:caps_switch, lv3:menu_switch): VK_RMENU. The sharing side presses the
// right Alt key where it is one, else the first key of ISO_Level3_Shift,
// else that of Mode_switch. The server's own key of the third level (LVL3,
// MDSW), on no keyboard, is none of them.
TEST(KeyboardLayout, TheThirdLevelShiftIsAltGrWhereverItSits) {
    const Key q = {24, "AD01", XK_q, XK_Q};
    struct Case {
        const char* what;
        std::vector<Key> keys;
        std::vector<uint32_t> altGr;  // the key codes of VK_RMENU
        uint32_t pressed;              // KeycodeOf(VK_RMENU)
    };
    const Case cases[] = {
        {"right Alt",
         {q, {108, "RALT", XK_ISO_Level3_Shift, 0}, {92, "LVL3", XK_ISO_Level3_Shift, 0}, {66, "CAPS", XK_Caps_Lock, 0}},
         {108},
         108},
        {"Caps Lock (lv3:caps_switch)",
         {q, {66, "CAPS", XK_ISO_Level3_Shift, 0}, {108, "RALT", XK_Alt_R, XK_Meta_R}, {92, "LVL3", XK_ISO_Level3_Shift, 0}},
         {66},
         66},
        {"Menu and right Alt (lv3:menu_switch)",
         {q, {135, "MENU", XK_ISO_Level3_Shift, 0}, {108, "RALT", XK_ISO_Level3_Shift, 0}},
         {135, 108},
         108},
        {"Mode_switch and ISO_Level3_Shift",
         {q, {66, "CAPS", XK_Mode_switch, 0}, {135, "MENU", XK_ISO_Level3_Shift, 0}, {203, "MDSW", XK_Mode_switch, 0}},
         {66, 135},
         135},
        {"none", {q, {108, "RALT", XK_Alt_R, XK_Meta_R}, {92, "LVL3", XK_ISO_Level3_Shift, 0}}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Os::KeyboardLayout layout(c.keys);
        for (const Key& k : c.keys) {
            const bool altGr = std::find(c.altGr.begin(), c.altGr.end(), k.keycode) != c.altGr.end();
            EXPECT_EQ(layout.VirtualKeyOf(k.keycode), altGr ? 0xA5 : (k.keycode == 24 ? 'Q' : 0)) << k.place;
        }
        EXPECT_EQ(layout.KeycodeOf(0xA5), c.pressed);
        EXPECT_EQ(layout.KeycodeOf('Q'), 24u);
    }
}

class KeyboardLayoutOnXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        HV_REQUIRE_XVFB();
        m_server = hvtest::StartXvfb(640, 480, 24);
        ASSERT_TRUE(m_server);
        m_connection = Os::DisplayConnection::Open(m_server->DisplayName());
        ASSERT_TRUE(m_connection) << Os::GetLastDisplayErrorText();
    }
    std::unique_ptr<hvtest::XvfbServer> m_server;
    std::shared_ptr<Os::DisplayConnection> m_connection;
};

// Every character key of a layout has a code of its own, which leads back to
// it; the watcher follows the server's layout as it is changed.
TEST_F(KeyboardLayoutOnXvfb, EveryCharacterKeyHasItsOwnCodeAndTheWatcherFollowsChanges) {
    Os::KeyboardLayoutWatcher watcher;
    watcher.Attach(m_connection);
    for (const char* name : {"us", "de", "fr", "es", "ru"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(m_server->SetKeyboardLayout(name)) << m_server->error();
        Os::KeyboardLayout loaded;
        ASSERT_TRUE(loaded.Load(*m_connection)) << Os::GetLastDisplayErrorText();
        std::set<uint16_t> codes;
        int keys = 0;
        for (uint32_t kc = 8; kc < 256; ++kc) {
            const uint16_t vk = loaded.VirtualKeyOf(kc);
            if (!vk) continue;
            ++keys;
            EXPECT_TRUE(codes.insert(vk).second) << "code " << vk << " twice";
            EXPECT_EQ(loaded.KeycodeOf(vk), kc);
        }
        EXPECT_GE(keys, 47) << "the character keys of a pc105 keyboard";
        // The watcher has the same layout once the server's report arrived.
        EXPECT_TRUE(Eventually([&] {
            const Os::KeyboardLayout* current = watcher.Current();
            return current && current->VirtualKeyOf(29) == loaded.VirtualKeyOf(29) &&
                   current->VirtualKeyOf(47) == loaded.VirtualKeyOf(47) &&
                   current->VirtualKeyOf(20) == loaded.VirtualKeyOf(20);
        }));
    }
    ASSERT_TRUE(m_server->SetKeyboardLayout("de"));
    EXPECT_TRUE(Eventually([&] { return watcher.Current() && watcher.Current()->VirtualKeyOf(29) == 'Z'; }));
    ASSERT_TRUE(m_server->SetKeyboardLayout("us"));
    EXPECT_TRUE(Eventually([&] { return watcher.Current() && watcher.Current()->VirtualKeyOf(29) == 'Y'; }));
}

// The sharing side: a code is pressed as the key that has it in the active
// layout, so that each key of a German keyboard types what it types there.
TEST_F(KeyboardLayoutOnXvfb, TheInjectorPressesTheKeyOfTheCodeInTheActiveLayout) {
    ASSERT_TRUE(m_server->SetKeyboardLayout("de")) << m_server->error();
    hvtest::XInputTarget target(m_server->DisplayName(), 640, 480);
    ASSERT_TRUE(target.ok());
    Os::InputInjector injector;
    ASSERT_TRUE(injector.Initialize(m_server->DisplayName())) << Os::GetLastDisplayErrorText();
    Os::KeyboardLayout layout;
    ASSERT_TRUE(layout.Load(*m_connection));
    struct Case {
        uint16_t vk;
        uint32_t keycode;
        KeySym typed;
    } cases[] = {
        {'Z', 29, XK_z}, {'Y', 52, XK_y}, {layout.VirtualKeyOf(20), 20, XK_ssharp}, {layout.VirtualKeyOf(47), 47, XK_odiaeresis},
        {layout.VirtualKeyOf(49), 49, XK_dead_circumflex}, {0xBD, 61, XK_minus},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keycode);
        ASSERT_NE(c.vk, 0);
        ASSERT_TRUE(injector.VirtualKey(c.vk, true)) << Os::GetLastDisplayErrorText();
        ASSERT_TRUE(injector.VirtualKey(c.vk, false));
        ASSERT_TRUE(injector.Flush());
        XEvent ev;
        ASSERT_TRUE(target.NextPress(ev));
        EXPECT_EQ(ev.xkey.keycode, c.keycode);
        EXPECT_EQ(hvtest::XInputTarget::TypedKeysym(ev), c.typed);
    }
    // Keys outside the character keys go by their keysyms as before.
    ASSERT_TRUE(injector.VirtualKey(0x25, true));  // VK_LEFT
    ASSERT_TRUE(injector.VirtualKey(0x25, false));
    ASSERT_TRUE(injector.Flush());
    XEvent ev;
    ASSERT_TRUE(target.NextPress(ev));
    EXPECT_EQ(hvtest::XInputTarget::Sym(ev), static_cast<KeySym>(XK_Left));
}

// Caps Lock as the third-level shift (lv3:caps_switch), the right Alt key
// plain Alt: the viewing side reads Caps Lock as AltGr, and the sharing side
// presses Caps Lock for it, so that AltGr+Q types "@" on a German layout.
TEST_F(KeyboardLayoutOnXvfb, AltGrOnCapsLockTypesTheThirdLevel) {
    ASSERT_TRUE(m_server->SetKeyboardLayout("de", {"lv3:caps_switch", "lv3:ralt_alt"})) << m_server->error();
    Os::KeyboardLayout layout;
    ASSERT_TRUE(layout.Load(*m_connection)) << Os::GetLastDisplayErrorText();
    EXPECT_EQ(layout.VirtualKeyOf(66), 0xA5) << "Caps Lock types ISO_Level3_Shift";
    EXPECT_EQ(layout.VirtualKeyOf(108), 0) << "the right Alt key is Alt";
    EXPECT_EQ(layout.KeycodeOf(0xA5), 66u);

    hvtest::XInputTarget target(m_server->DisplayName(), 640, 480);
    ASSERT_TRUE(target.ok());
    Os::InputInjector injector;
    ASSERT_TRUE(injector.Initialize(m_server->DisplayName())) << Os::GetLastDisplayErrorText();
    for (const auto& [vk, down] : std::vector<std::pair<uint16_t, bool>>{{0xA5, true}, {'Q', true}, {'Q', false}, {0xA5, false}})
        ASSERT_TRUE(injector.VirtualKey(vk, down)) << Os::GetLastDisplayErrorText();
    ASSERT_TRUE(injector.Flush());
    XEvent ev;
    ASSERT_TRUE(target.NextPress(ev));
    EXPECT_EQ(ev.xkey.keycode, 66u);
    ASSERT_TRUE(target.NextPress(ev));
    EXPECT_EQ(ev.xkey.keycode, 24u);
    EXPECT_EQ(hvtest::XInputTarget::TypedKeysym(ev), static_cast<KeySym>(XK_at));
}

// A German keyboard on the viewing computer, its number row and letter rows
// typed (plain and with Shift) into a sharing computer on US, which is then
// switched to German and back with setxkbmap while the same injector types:
// every key arrives as something, and each as the key its code names there
// (the key of its character, else the key at its place: hvtest::GermanKeyRows).
// Each key is followed by Return, so that a key that typed nothing shows as
// Return where the key was due.
TEST(KeyboardLayoutBetweenTwoDisplays, GermanRowsArriveOnUsAndGermanAsTheLayoutIsSwitched) {
    HV_REQUIRE_XVFB();
    auto viewing = hvtest::StartXvfb(64, 48, 24);
    auto sharing = hvtest::StartXvfb(640, 480, 24);
    ASSERT_TRUE(viewing && sharing);
    ASSERT_TRUE(viewing->SetKeyboardLayout("de")) << viewing->error();
    ASSERT_TRUE(sharing->SetKeyboardLayout("us")) << sharing->error();
    // The viewer's codes, from its own display's layout.
    Os::KeyboardLayoutWatcher viewer;
    ASSERT_TRUE(viewer.Follow(viewing->DisplayName())) << Os::GetLastDisplayErrorText();
    const Os::KeyboardLayout* german = viewer.Current();
    ASSERT_TRUE(german) << Os::GetLastDisplayErrorText();

    hvtest::XInputTarget target(sharing->DisplayName(), 640, 480);
    ASSERT_TRUE(target.ok());
    Os::InputInjector injector;
    ASSERT_TRUE(injector.Initialize(sharing->DisplayName())) << Os::GetLastDisplayErrorText();
    // The next key typed there, modifiers left out.
    auto nextTyped = [&]() -> KeySym {
        XEvent ev;
        while (target.NextPress(ev)) {
            const KeySym typed = hvtest::XInputTarget::TypedKeysym(ev);
            if (!IsModifierKey(typed)) return typed;
        }
        return NoSymbol;
    };
    constexpr uint16_t kVkShift = 0x10, kVkReturn = 0x0D;
    bool first = true;
    for (const std::string layout : {"us", "de", "us"}) {
        SCOPED_TRACE("sharing on " + layout);
        if (!first) {
            ASSERT_TRUE(sharing->SetKeyboardLayout(layout)) << sharing->error();
        }
        first = false;
        for (const hvtest::RowKey& key : hvtest::GermanKeyRows())
            for (const bool shift : {false, true}) {
                SCOPED_TRACE(std::string(key.place) + (shift ? " with Shift" : ""));
                const uint16_t vk = german->VirtualKeyOf(key.keycode);
                ASSERT_NE(vk, 0) << "the viewer has no code for the key";
                std::vector<std::pair<uint16_t, bool>> strokes;
                if (shift) strokes.emplace_back(kVkShift, true);
                strokes.insert(strokes.end(), {{vk, true}, {vk, false}});
                if (shift) strokes.emplace_back(kVkShift, false);
                strokes.insert(strokes.end(), {{kVkReturn, true}, {kVkReturn, false}});
                for (const auto& [code, down] : strokes)
                    EXPECT_TRUE(injector.VirtualKey(code, down)) << code << ": " << Os::GetLastDisplayErrorText();
                ASSERT_TRUE(injector.Flush());
                const hvtest::RowKey::Typed& want = layout == "us" ? key.onUs : key.german;
                const KeySym typed = nextTyped();
                EXPECT_EQ(typed, shift ? want.shifted : want.plain) << std::hex << "typed 0x" << typed << " for code 0x" << vk;
                if (typed != XK_Return) {
                    EXPECT_EQ(nextTyped(), static_cast<KeySym>(XK_Return));
                }
            }
    }
}

}  // namespace
