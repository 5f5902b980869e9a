// The view's keys on keyboards of other layouts (an X display of this side,
// Xvfb with setxkbmap), sent to an injector standing for the other side.
#include <QKeyEvent>

#include "OsLayer/Display/InputInjector.h"
#include "RemoteViewTestSupport.h"
#include "ScopedEnv.h"
#include "UILib/BaseRemoteView.h"
#include "XvfbServer.h"

// Qt's event types by names of their own: Xlib's headers below define
// KeyPress and KeyRelease as macros.
namespace {
constexpr QEvent::Type kQtKeyPress = QEvent::KeyPress;
constexpr QEvent::Type kQtKeyRelease = QEvent::KeyRelease;
}  // namespace

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include "XInputTarget.h"

using namespace uitest;

namespace {

using KeyList = std::vector<std::pair<uint32_t, uint16_t>>;
constexpr uint32_t kDown = KeyboardEventType_KeyDown;

class KeyLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        client = new FakeRemoteClient();
        view = std::make_unique<TestView>(SmartPtr<CRemoteClientBase>(client.Get()), &clock);
        ASSERT_EQ(view->Create(), 1);
    }
    void TearDown() override { view.reset(); }
    void Show(SmartPtr<CDisplayState> s, int cw, int ch) {
        SetClientSize(view.get(), cw, ch);
        client->SetState(s);
        view->RefreshFromRemoteState();
    }

    Os::ManualClock clock{1000};
    SmartPtr<FakeRemoteClient> client;
    std::unique_ptr<TestView> view;
};

// Keys of other layouts, on a German, a French and a Spanish keyboard of an X
// display of this side: each key is sent by its code in the layout, and the
// other side, with the same layout, presses the same key with it and types
// what the key types here (the other side is an injector on the same server).
TEST_F(KeyLayoutTest, KeysOfOtherLayoutsReachTheOtherSideAsTheSameKeys) {
    HV_REQUIRE_XVFB();
    hvtest::XvfbServer server;
    ASSERT_TRUE(server.Start()) << server.error();
    hvtest::ScopedEnv display("DISPLAY", server.DisplayName());
    hvtest::XInputTarget target(server.DisplayName(), 640, 480);
    ASSERT_TRUE(target.ok());
    Os::InputInjector otherSide;
    ASSERT_TRUE(otherSide.Initialize(server.DisplayName()));
    Show(OneMonitor(640, 480), 640, 480);
    client->TakeKeys();

    constexpr uint32_t kShift = 50, kAltGr = 108;  // the X key codes of the left Shift and the right Alt
    struct Case {
        const char* layout;
        uint32_t keycode;
        uint32_t modifier;  // 0, kShift or kAltGr
        KeySym typed;
    } cases[] = {
        {"de", 20, 0, XK_ssharp},         {"de", 34, 0, XK_udiaeresis},      {"de", 47, 0, XK_odiaeresis},
        {"de", 48, 0, XK_adiaeresis},     {"de", 12, kShift, XK_section},    {"de", 49, kShift, XK_degree},
        {"de", 49, 0, XK_dead_circumflex}, {"de", 21, 0, XK_dead_acute},     {"de", 29, 0, XK_z},
        {"de", 52, 0, XK_y},              {"de", 24, kAltGr, XK_at},         {"de", 35, 0, XK_plus},
        {"fr", 11, 0, XK_eacute},         {"fr", 16, 0, XK_egrave},          {"fr", 19, 0, XK_agrave},
        {"fr", 18, 0, XK_ccedilla},       {"fr", 48, 0, XK_ugrave},          {"fr", 34, 0, XK_dead_circumflex},
        {"fr", 24, 0, XK_a},              {"fr", 58, 0, XK_comma},           {"fr", 10, kShift, XK_1},
        {"fr", 20, kShift, XK_degree},    {"fr", 47, 0, XK_m},               {"fr", 61, 0, XK_exclam},
        {"es", 47, 0, XK_ntilde},         {"es", 34, 0, XK_dead_grave},      {"es", 12, kAltGr, XK_numbersign},
    };
    std::string layout;
    Display* here = nullptr;  // this side's view of the keyboard, read fresh for each layout
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " key " + std::to_string(c.keycode));
        if (layout != c.layout) {
            layout = c.layout;
            ASSERT_TRUE(server.SetKeyboardLayout(layout)) << server.error();
            if (here) XCloseDisplay(here);
            here = XOpenDisplay(server.DisplayName().c_str());
            ASSERT_TRUE(here);
        }
        // The events this side's X display gives the view: native key code,
        // keysym of the level, modifiers.
        auto send = [&](QEvent::Type type, uint32_t keycode, int level, Qt::KeyboardModifiers mods) {
            const KeySym sym = XkbKeycodeToKeysym(here, static_cast<KeyCode>(keycode), 0, level);
            QKeyEvent e(type, 0, mods, keycode, static_cast<quint32>(sym), 0);
            QCoreApplication::sendEvent(view.get(), &e);
        };
        const Qt::KeyboardModifiers mods = c.modifier == kShift   ? Qt::ShiftModifier
                                           : c.modifier == kAltGr ? Qt::GroupSwitchModifier
                                                                  : Qt::NoModifier;
        const int level = c.modifier == kShift ? 1 : c.modifier == kAltGr ? 2 : 0;
        if (c.modifier) send(kQtKeyPress, c.modifier, 0, mods);
        send(kQtKeyPress, c.keycode, level, mods);
        send(kQtKeyRelease, c.keycode, level, mods);
        if (c.modifier) send(kQtKeyRelease, c.modifier, 0, Qt::NoModifier);
        const KeyList sent = client->TakeKeys();
        ASSERT_EQ(sent.size(), c.modifier ? 4u : 2u) << "a key was not sent";

        for (const auto& [type, vk] : sent) ASSERT_TRUE(otherSide.VirtualKey(vk, type == kDown)) << vk;
        ASSERT_TRUE(otherSide.Flush());
        XEvent ev;
        bool found = false;
        while (!found && target.NextPress(ev)) found = ev.xkey.keycode == c.keycode;
        ASSERT_TRUE(found) << "the other side did not press the same key";
        EXPECT_EQ(hvtest::XInputTarget::TypedKeysym(ev), c.typed) << std::hex << hvtest::XInputTarget::TypedKeysym(ev);
        while (XPending(target.dpy())) target.Next(ev);  // the releases
    }
    if (here) XCloseDisplay(here);
}

}  // namespace
