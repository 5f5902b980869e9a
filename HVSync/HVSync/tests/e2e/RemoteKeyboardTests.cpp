// Keys typed into the remote-screen frame as a person types them: A's
// keyboard is German (setxkbmap), B's US when its HVShare starts, then German
// and US again, switched with setxkbmap while the frame stays open. The
// number row and the letter rows are pressed on A's X server (XTest at the
// keys' own key codes, plain and with Shift); a window on B's screen records
// what arrives there. Every key arrives as something, and each as the key its
// code names on B (hvtest::GermanKeyRows: on German the key itself, on US the
// key of its character, else the key at its place).
#include <memory>
#include <string>

#include <QColor>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "KeyboardRows.h"
#include "RemoteFrameTestSupport.h"
#include "TwoHostsTestSupport.h"
// Last: they bring Xlib, which defines names such as None and Bool.
#include "PersonTestSupport.h"
#include "XInputTarget.h"

#include <X11/extensions/XTest.h>

namespace {

using apptest::Eventually;
using apptest::Seat;
using apptest::Tail;
using apptest::TwoHosts;
using hvtest::AppInstance;

constexpr const char* kView = "CRemoteFrameWnd/59648";
// The X key codes of the left Shift and Return on an evdev keyboard.
constexpr unsigned kShiftKey = 50, kReturnKey = 36;

TEST(HVShareRemoteKeyboardOnTwoHosts, GermanKeysArriveOnAUsScreenAndOnAGermanOneAsItIsSwitched) {
    HV_REQUIRE_TWO_HOSTS();
    TwoHosts hosts;
    std::string error;
    ASSERT_TRUE(hosts.Prepare(error, false, false)) << error;
    ASSERT_TRUE(hosts.xa.SetKeyboardLayout("de")) << hosts.xa.error();
    ASSERT_TRUE(hosts.xb.SetKeyboardLayout("us")) << hosts.xb.error();
    ASSERT_TRUE(hosts.a.Start());
    ASSERT_TRUE(hosts.b.Start());
    for (AppInstance* app : {&hosts.a, &hosts.b})
        ASSERT_EQ(app->Control("wait-page Tools 120000"), "ok Tools") << app->HostName() << "\n" << Tail(app->Log());

    // B's screen magenta, so that A's frame shows when the picture (and with
    // it the input) goes through.
    apptest::ColourCover cover;
    ASSERT_TRUE(cover.Show(hosts.xb.DisplayName(), 0xff00ffUL));
    Seat a(hosts.a, hosts.xa.DisplayName());
    ASSERT_TRUE(a.ok()) << "no X connection or no XTEST";
    ASSERT_TRUE(a.Click("Tools", "1011"));
    // The frame is modeless: its view can be grabbed once it is shown.
    const std::string frame = apptest::WaitForRemoteFrame(hosts.a);
    ASSERT_EQ(frame.rfind("ok visible=1", 0), 0u) << frame;
    ASSERT_EQ(hosts.b.Control("wait-page Now Connected 120000"), "ok Now Connected");
    QColor seen;
    ASSERT_TRUE(apptest::FrameShows(hosts.a, kView, QColor(0xff, 0x00, 0xff), seen))
        << "the frame shows " << seen.name().toStdString() << "\nA:\n" << Tail(hosts.a.Log()) << "\nB:\n"
        << Tail(hosts.b.Log());
    // A's keyboard goes to the frame's view: a click there makes the frame
    // the active window (no window manager runs). The click goes on to B,
    // where the window below counts only keys.
    ASSERT_TRUE(a.ClickWhere("rect " + std::string(kView), 1, nullptr, "CRemoteFrameWnd"));
    ASSERT_TRUE(Eventually([&] { return hosts.a.Control("has-focus " + std::string(kView)) == "ok 1"; }))
        << hosts.a.Control("focus");
    // The window on B that takes B's keyboard (its background is the cover's).
    hvtest::XInputTarget target(hosts.xb.DisplayName(), 640, 480);
    ASSERT_TRUE(target.ok());

    // A's real keyboard: keys pressed at their key codes.
    std::unique_ptr<Display, int (*)(Display*)> keyboard(XOpenDisplay(hosts.xa.DisplayName().c_str()), XCloseDisplay);
    ASSERT_TRUE(keyboard);
    auto press = [&](unsigned keycode, bool down) {
        XTestFakeKeyEvent(keyboard.get(), keycode, down ? True : False, CurrentTime);
    };
    // The next key typed on B, modifiers left out.
    auto nextTyped = [&]() -> KeySym {
        XEvent ev;
        while (target.NextPress(ev)) {
            const KeySym typed = hvtest::XInputTarget::TypedKeysym(ev);
            if (!IsModifierKey(typed)) return typed;
        }
        return NoSymbol;
    };

    bool first = true;
    for (const std::string layout : {"us", "de", "us"}) {
        SCOPED_TRACE("B on " + layout);
        if (!first) {
            ASSERT_TRUE(hosts.xb.SetKeyboardLayout(layout)) << hosts.xb.error();
        }
        first = false;
        for (const hvtest::RowKey& key : hvtest::GermanKeyRows())
            for (const bool shift : {false, true}) {
                SCOPED_TRACE(std::string(key.place) + (shift ? " with Shift" : ""));
                // The key, then Return: a key that typed nothing shows as
                // Return where the key was due.
                if (shift) press(kShiftKey, true);
                press(key.keycode, true);
                press(key.keycode, false);
                if (shift) press(kShiftKey, false);
                press(kReturnKey, true);
                press(kReturnKey, false);
                XSync(keyboard.get(), False);
                const hvtest::RowKey::Typed& want = layout == "us" ? key.onUs : key.german;
                const KeySym typed = nextTyped();
                EXPECT_EQ(typed, shift ? want.shifted : want.plain) << std::hex << "typed 0x" << typed;
                if (typed != XK_Return) {
                    ASSERT_EQ(nextTyped(), static_cast<KeySym>(XK_Return)) << "more than one key arrived";
                }
            }
    }
    keyboard.reset();

    // File > Exit: both back on "Tools".
    ASSERT_TRUE(a.ClickWhere("item-rect CRemoteFrameWnd/1933 &File", 1, nullptr));
    ASSERT_TRUE(a.ClickWhere("item-rect QMenu E&xit", 1, nullptr));
    for (AppInstance* app : {&hosts.a, &hosts.b})
        EXPECT_EQ(app->Control("wait-page Tools 120000"), "ok Tools") << app->HostName();
}

}  // namespace
