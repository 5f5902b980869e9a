// The sharing side on a Wayland desktop without GNOME's services: the
// desktop portal (the tests' own, on a private session bus) hands out a
// stream of the tests' own video source, and a viewer follows it over a
// loopback channel in the same process.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakePortal.h"
#include "LoopbackShare.h"
#include "OsLayer/Registry/RegistryStore.h"
#include "Platform/Registry.h"
#include "PipeWireProducer.h"
#include "RemoteDisplay/Model/DisplayState.h"
#include "TempDir.h"
#include "WaylandSession.h"

using namespace RemoteDisplay;
using Base::SmartPtr;
using hvtest::FakePortal;

namespace {

constexpr uint32_t kBackground = 0x2050A0;

class WaylandPortalSharing : public ::testing::Test {
protected:
    void SetUp() override {
        HV_REQUIRE_WAYLAND();
        // The user's registry store of this test only: the portal's token goes there.
        Os::RegistryStoreLocations where;
        where.userFolder = m_registry.path() / "user";
        where.machineFolder = m_registry.path() / "machine";
        std::filesystem::create_directories(where.userFolder);
        std::filesystem::create_directories(where.machineFolder);
        Os::SetRegistryStoreOverride(where);
        hvtest::WaylandSession::Options options;
        options.compositor = false;
        m_desktop = std::make_unique<hvtest::WaylandSession>(options);
        ASSERT_TRUE(m_desktop->Start()) << m_desktop->error();
        m_desktop->ExportEnvironment();
        hvtest::PipeWireProducer::Options source;
        source.width = 640;
        source.height = 480;
        m_source = std::make_unique<hvtest::PipeWireProducer>(source);
        ASSERT_TRUE(m_source->Start()) << m_source->error();
        FakePortal::Options portal = PortalOptions();
        portal.streams = {{m_source->NodeId(), 0, 0, 640, 480}};
        m_portal = std::make_unique<FakePortal>(portal);
        ASSERT_TRUE(m_portal->Start()) << m_portal->error();
        ASSERT_TRUE(m_share.Start());
        ASSERT_EQ(m_share.remote->StartPollingForChanges(new CountingUpdates()), 1);
    }
    void TearDown() override {
        m_share.Stop();
        m_portal.reset();
        m_source.reset();
        m_desktop.reset();
        Os::SetRegistryStoreOverride(std::nullopt);
    }

    // The portal's kind (Debian 12's by default).
    virtual FakePortal::Options PortalOptions() const { return {}; }

    // The background is drawn once the session's stream has its consumer.
    bool Showing() {
        return m_source->WaitForConsumer() && m_source->Fill(kBackground) && m_share.ViewerShows(320, 240, kBackground);
    }
    std::string StoredToken() {
        const Base::String t = Platform::CRegistry::GetString(CWaylandDisplayWindow::kPortalTokenKey,
                                                              CWaylandDisplayWindow::kPortalTokenValue);
        return t.IsNull() ? std::string() : t.ToUtf8String();
    }

    hvtest::TempDir m_registry;
    std::unique_ptr<hvtest::WaylandSession> m_desktop;
    std::unique_ptr<hvtest::PipeWireProducer> m_source;
    std::unique_ptr<FakePortal> m_portal;
    LoopbackShare m_share;
};

TEST_F(WaylandPortalSharing, TheViewerShowsThePortalsStreamWithItsCursor) {
    ASSERT_TRUE(m_share.Window());
    EXPECT_EQ(m_share.Window()->get_Backend(), Os::DisplayBackend::Portal);
    ASSERT_TRUE(Showing()) << m_share.Log();
    EXPECT_EQ(m_portal->Dialogs(), 1);
    ASSERT_TRUE(m_source->Draw({100, 100, 30, 20}, 0xF0E000));
    EXPECT_TRUE(m_share.ViewerShows(110, 110, 0xF0E000));

    // A cursor shape of the stream's own, at its place on the desktop.
    std::vector<uint32_t> shape(16 * 16, 0xFF000000);
    for (uint32_t i = 0; i < 16; ++i) shape[i * 16 + i] = 0xFFFFFFFF;
    ASSERT_TRUE(m_source->SetCursor(200, 150, 16, 16, 2, 3, shape));
    SmartPtr<CCursorState> cursor;
    EXPECT_TRUE(WaitFor([&] {
        SmartPtr<CDisplayState> state = m_share.remote->GetDisplayState();
        cursor = state ? state->get_CursorState() : nullptr;
        return cursor && cursor->get_X() == 200 && cursor->get_Y() == 150 && cursor->get_CustomCursorState();
    }));
    ASSERT_TRUE(cursor);
    SmartPtr<CCustomCursorState> custom = cursor->get_CustomCursorState();
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->get_HotspotX(), 2u);
    EXPECT_EQ(custom->get_HotspotY(), 3u);

    ASSERT_TRUE(m_source->HideCursor());
    EXPECT_TRUE(WaitFor([&] {
        SmartPtr<CDisplayState> state = m_share.remote->GetDisplayState();
        cursor = state ? state->get_CursorState() : nullptr;
        return cursor && !(cursor->get_Flags() & CURSOR_SHOWING);
    }));
}

// A newer portal: RemoteDesktop version 2 (restore tokens), a clipboard.
class WaylandNewerPortalSharing : public WaylandPortalSharing {
protected:
    FakePortal::Options PortalOptions() const override { return FakePortal::Options::Newer(); }
};

TEST_F(WaylandNewerPortalSharing, TheStoredTokenSparesTheUserTheNextDialog) {
    ASSERT_TRUE(Showing()) << m_share.Log();
    EXPECT_EQ(m_portal->Dialogs(), 1);
    EXPECT_EQ(StoredToken(), "token-1");
    // The portal ends the session (as when the user stops sharing from the
    // desktop's menu); the next capture opens another with the token.
    ASSERT_TRUE(m_portal->CloseNewestSession());
    ASSERT_TRUE(WaitFor([&] { return m_portal->Sessions().size() == 2; })) << m_share.Log();
    ASSERT_TRUE(m_source->WaitForConsumer());
    ASSERT_TRUE(m_source->Fill(0x00FF00));
    EXPECT_TRUE(m_share.ViewerShows(320, 240, 0x00FF00));
    EXPECT_EQ(m_portal->OfferedTokens(), (std::vector<std::string>{"", "token-1"}));
    EXPECT_EQ(m_portal->Dialogs(), 1) << "the token was taken";
    EXPECT_EQ(StoredToken(), "token-2");
}

// Debian 12's portal hands out no restore token: the one a newer portal
// gave earlier stays stored for when it is back.
TEST_F(WaylandPortalSharing, AnEmptyTokenLeavesTheStoredOneInPlace) {
    ASSERT_TRUE(Showing()) << m_share.Log();
    SmartPtr<Platform::CRegistryKey> key =
        Platform::CRegistry::CreateKey(CWaylandDisplayWindow::kPortalTokenKey, Win32::KEY_WRITE);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->SetValue(CWaylandDisplayWindow::kPortalTokenValue, Base::String(u"token-of-before")));
    key = nullptr;
    // The portal ends the session; the next one starts without a token.
    ASSERT_TRUE(m_portal->CloseNewestSession());
    ASSERT_TRUE(WaitFor([&] { return m_portal->Sessions().size() == 2; })) << m_share.Log();
    ASSERT_TRUE(m_source->WaitForConsumer());
    ASSERT_TRUE(m_source->Fill(0x00FF00));
    ASSERT_TRUE(m_share.ViewerShows(320, 240, 0x00FF00)) << m_share.Log();
    EXPECT_EQ(m_portal->Dialogs(), 2) << "the first version of the portal asks every time";
    EXPECT_EQ(StoredToken(), "token-of-before");
}

// KDE's portal names the size of each monitor's stream but not its place:
// such streams lie side by side in the portal's order, and the pointer on
// the second goes to the second's stream.
TEST_F(WaylandPortalSharing, StreamsWithoutAPlaceLieSideBySideAndTakeTheirOwnInput) {
    ASSERT_TRUE(Showing()) << m_share.Log();
    hvtest::PipeWireProducer::Options options;
    options.width = 320;
    options.height = 200;
    hvtest::PipeWireProducer second(options);
    ASSERT_TRUE(second.Start()) << second.error();
    m_portal->SetStreams({{m_source->NodeId(), 0, 0, 640, 480, false}, {second.NodeId(), 0, 0, 320, 200, false}});
    m_share.remote->GetWindowClient()->SetMonitorMask(0xFFFFFFFF);
    ASSERT_TRUE(m_portal->CloseNewestSession());
    ASSERT_TRUE(WaitFor([&] { return m_portal->Sessions().size() == 2; })) << m_share.Log();
    ASSERT_TRUE(second.WaitForConsumer());
    ASSERT_TRUE(second.Fill(0xC03020));
    SmartPtr<CDisplayState> state;
    ASSERT_TRUE(WaitFor([&] {
        state = m_share.remote->GetDisplayState();
        SmartPtr<CMonitorState> m = state ? state->GetMonitorState(2) : nullptr;
        return m && PixelOf(m->get_Image().Get(), 100, 100) == 0xC03020;
    })) << m_share.Log();
    ASSERT_EQ(state->get_MonitorStates()->get_Count(), 2);
    const Win32::RECT a = state->GetMonitorState(1)->get_Rect(), b = state->GetMonitorState(2)->get_Rect();
    EXPECT_EQ(a.left, 0);
    EXPECT_EQ(a.top, 0);
    EXPECT_EQ(a.right - a.left, 640);
    EXPECT_EQ(b.left, a.right) << "the second lies right of the first";
    EXPECT_EQ(b.top, 0);
    EXPECT_EQ(b.right - b.left, 320);
    EXPECT_EQ(b.bottom - b.top, 200);

    // A click on the second monitor.
    CSimpleRemoteClient& viewer = *m_share.remote;
    viewer.SendInputEvent(new CMouseInputEvent(MOUSEEVENTF_MOVE, b.left + 60, b.top + 100, 0));
    viewer.SendInputEvent(new CMouseInputEvent(MOUSEEVENTF_LEFTDOWN, b.left + 60, b.top + 100, 0));
    viewer.SendInputEvent(new CMouseInputEvent(MOUSEEVENTF_LEFTUP, b.left + 60, b.top + 100, 0));
    ASSERT_TRUE(m_portal->WaitForCalls("NotifyPointerButton", 2));
    std::vector<std::string> input;
    for (const FakePortal::Call& c : m_portal->Calls())
        if (c.method.rfind("NotifyPointer", 0) == 0) input.push_back(c.method + c.args.substr(c.args.find("{},") + 3));
    EXPECT_EQ(input, (std::vector<std::string>{
                         "NotifyPointerMotionAbsolute " + std::to_string(second.NodeId()) + ", 60.0, 100.0)",
                         "NotifyPointerButton 272, 1)",
                         "NotifyPointerButton 272, 0)",
                     }));
}

// A compositor that hangs paints no more: its stream answers no request for
// its picture, and the viewer is told that the desktop is unavailable
// instead of keeping the last picture.
TEST_F(WaylandPortalSharing, AStreamThatAnswersNoRequestMakesTheDesktopUnavailable) {
    ASSERT_TRUE(Showing()) << m_share.Log();
    m_source->Freeze();
    EXPECT_TRUE(WaitFor([&] { return !m_share.remote->GetDisplayState(); })) << m_share.Log();
    EXPECT_TRUE(WaitFor([&] {
        return m_share.Log().find("Wayland desktop: the session of portal ended: the stream of monitor 1 broke: it "
                                  "answers no request for its picture") != std::string::npos;
    })) << m_share.Log();
}

TEST_F(WaylandPortalSharing, TheViewersInputReachesThePortalAtTheStreamsPixels) {
    ASSERT_TRUE(Showing()) << m_share.Log();
    CSimpleRemoteClient& viewer = *m_share.remote;
    viewer.SendInputEvent(new CMouseInputEvent(MOUSEEVENTF_MOVE, 50, 60, 0));
    viewer.SendInputEvent(new CMouseInputEvent(MOUSEEVENTF_MOVE, 5000, -20, 0));  // clamped to the monitor
    viewer.SendInputEvent(new CMouseInputEvent(static_cast<MouseEventType>(MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_LEFTUP), 0, 0, 0));
    viewer.SendInputEvent(new CMouseInputEvent(MOUSEEVENTF_WHEEL, 0, 0, static_cast<uint32_t>(-240)));
    viewer.SendInputEvent(new CKeyboardInputEvent(KeyboardEventType_KeyDown, 0x41));
    viewer.SendInputEvent(new CKeyboardInputEvent(KeyboardEventType_KeyUp, 0x41));
    viewer.SendInputEvent(new CKeyboardTextEvent(Base::String(u"Hé")));
    ASSERT_TRUE(m_portal->WaitForCalls("NotifyKeyboardKeysym", 6));
    std::vector<std::string> input;
    for (const FakePortal::Call& c : m_portal->Calls())
        if (c.method.rfind("Notify", 0) == 0) input.push_back(c.method + c.args.substr(c.args.find("{},") + 3));
    const std::string node = std::to_string(m_source->NodeId());
    EXPECT_EQ(input, (std::vector<std::string>{
                         "NotifyPointerMotionAbsolute " + node + ", 50.0, 60.0)",
                         "NotifyPointerMotionAbsolute " + node + ", 639.0, 0.0)",
                         "NotifyPointerButton 272, 1)",
                         "NotifyPointerButton 272, 0)",
                         "NotifyPointerAxisDiscrete 0, 2)",
                         "NotifyKeyboardKeysym 97, 1)",
                         "NotifyKeyboardKeysym 97, 0)",
                         "NotifyKeyboardKeysym 72, 1)",
                         "NotifyKeyboardKeysym 72, 0)",
                         "NotifyKeyboardKeysym 233, 1)",
                         "NotifyKeyboardKeysym 233, 0)",
                     }));
}

// The portal's compositor has a layout that cannot be known here: a key of
// a place's own code (a German ^ and sharp s, which no US character names)
// and the key beside the left Shift go by their place's key code, so that
// they type what the key there types, and are released by it too; every
// other key goes by its character, as before.
TEST_F(WaylandPortalSharing, KeysOfAPlaceGoByKeyCodeAndTheOthersByKeysym) {
    ASSERT_TRUE(Showing()) << m_share.Log();
    CSimpleRemoteClient& viewer = *m_share.remote;
    constexpr uint16_t kVkShift = 0x10, kOwnTlde = 0xDF, kOwnAe11 = 0xE1, kVkOem102 = 0xE2, kVkOem4 = 0xDB;
    const struct {
        uint16_t vk;
        bool down;
    } strokes[] = {{kOwnTlde, true},  {kOwnTlde, false}, {kVkShift, true},  {kOwnAe11, true},
                   {kOwnAe11, false}, {kVkShift, false}, {kVkOem102, true}, {kVkOem102, false},
                   {kVkOem4, true},   {kVkOem4, false},  {'Z', true},       {'Z', false}};
    for (const auto& s : strokes)
        viewer.SendInputEvent(new CKeyboardInputEvent(s.down ? KeyboardEventType_KeyDown : KeyboardEventType_KeyUp, s.vk));
    ASSERT_TRUE(m_portal->WaitForCalls("NotifyKeyboardKeysym", 6));
    std::vector<std::string> input;
    for (const FakePortal::Call& c : m_portal->Calls())
        if (c.method.rfind("NotifyKeyboard", 0) == 0) input.push_back(c.method + c.args.substr(c.args.find("{},") + 3));
    EXPECT_EQ(input, (std::vector<std::string>{
                         "NotifyKeyboardKeycode 41, 1)",  // TLDE
                         "NotifyKeyboardKeycode 41, 0)",
                         "NotifyKeyboardKeysym 65505, 1)",  // Shift_L
                         "NotifyKeyboardKeycode 12, 1)",  // AE11
                         "NotifyKeyboardKeycode 12, 0)",
                         "NotifyKeyboardKeysym 65505, 0)",
                         "NotifyKeyboardKeycode 86, 1)",  // LSGT
                         "NotifyKeyboardKeycode 86, 0)",
                         "NotifyKeyboardKeysym 91, 1)",  // [
                         "NotifyKeyboardKeysym 91, 0)",
                         "NotifyKeyboardKeysym 122, 1)",  // z
                         "NotifyKeyboardKeysym 122, 0)",
                     }));
}

TEST_F(WaylandNewerPortalSharing, ClipboardTextTravelsThroughThePortal) {
    ASSERT_TRUE(Showing()) << m_share.Log();
    ASSERT_TRUE(m_portal->WaitForCalls("RequestClipboard", 1));
    ASSERT_TRUE(m_portal->SetForeignSelection({"text/plain;charset=utf-8"}, "from the desktop"));
    std::string received;
    EXPECT_TRUE(WaitFor([&] {
        SmartPtr<CDisplayState> state = m_share.remote->GetDisplayState();
        SmartPtr<CClipboardState> clip = state ? state->get_Clipboard() : nullptr;
        if (clip && !clip->GetText().IsNull()) received = clip->GetText().ToUtf8String();
        return received == "from the desktop";
    })) << "the viewer got \"" << received << "\"";

    EXPECT_EQ(m_share.remote->SendClipboardState(new CClipboardState(Base::String(u"from the viewer"))), 1);
    ASSERT_TRUE(WaitFor([&] { return !m_portal->SessionSelectionTypes().empty(); }));
    std::string pasted;
    EXPECT_TRUE(m_portal->Paste("text/plain;charset=utf-8", pasted));
    EXPECT_EQ(pasted, "from the viewer");
}

}  // namespace

namespace {

// A desktop that cannot share, asked by a viewer that keeps polling: the
// display window, on a clock of the test's own, against the tests' portal.
class WaylandPortalRefusal : public ::testing::Test {
protected:
    void SetUp() override {
        HV_REQUIRE_WAYLAND();
        Os::RegistryStoreLocations where;
        where.userFolder = m_registry.path() / "user";
        where.machineFolder = m_registry.path() / "machine";
        std::filesystem::create_directories(where.userFolder);
        std::filesystem::create_directories(where.machineFolder);
        Os::SetRegistryStoreOverride(where);
        hvtest::WaylandSession::Options options;
        options.compositor = false;
        m_desktop = std::make_unique<hvtest::WaylandSession>(options);
        ASSERT_TRUE(m_desktop->Start()) << m_desktop->error();
        m_desktop->ExportEnvironment();
    }
    void TearDown() override {
        m_desktop.reset();
        Os::SetRegistryStoreOverride(std::nullopt);
    }

    SmartPtr<CWaylandDisplayWindow> Window() {
        DisplayWindowEnvironment environment;
        environment.clock = &m_clock;
        return new CWaylandDisplayWindow(environment, {Os::DisplayBackend::Portal, "the tests' portal"});
    }
    // The times the portal was asked whether it offers a remote desktop: once
    // an attempt.
    static size_t Attempts(const FakePortal& portal) {
        size_t n = 0;
        for (const FakePortal::Call& c : portal.CallsOf("Get"))
            n += c.args.find("'org.freedesktop.portal.RemoteDesktop', 'version'") != std::string::npos;
        return n;
    }

    hvtest::TempDir m_registry;
    std::unique_ptr<hvtest::WaylandSession> m_desktop;
    Os::ManualClock m_clock;
};

TEST_F(WaylandPortalRefusal, ARefusedShareIsAskedAgainAFewTimesAMinuteAndEachSessionEnds) {
    struct Case {
        const char* name;
        FakePortal::Options portal;
    };
    FakePortal::Options refusing;
    refusing.dialogAnswer = 1;
    FakePortal::Options screenCastOnly;  // as xdg-desktop-portal-wlr
    screenCastOnly.remoteDesktop = false;
    const Case cases[] = {{"the local user refuses", refusing}, {"the portal offers no remote desktop", screenCastOnly}};
    constexpr int kMinutes = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePortal portal(c.portal);
        ASSERT_TRUE(portal.Start()) << portal.error();
        SmartPtr<CWaylandDisplayWindow> window = Window();
        // A viewer polls about every 100 ms of the test's clock.
        std::vector<size_t> perMinute;
        for (int minute = 0; minute < kMinutes; ++minute) {
            const size_t before = Attempts(portal);
            for (int poll = 0; poll < 600; ++poll) {
                EXPECT_FALSE(window->GetDisplayState(24, 1, 0)) << "nothing is shared";
                m_clock.AdvanceMs(100);
            }
            perMinute.push_back(Attempts(portal) - before);
        }
        window = nullptr;
        for (int minute = 0; minute < kMinutes; ++minute) {
            EXPECT_GE(perMinute[minute], 1u) << "minute " << minute << ": asked again";
            EXPECT_LE(perMinute[minute], 4u) << "minute " << minute;
        }
        EXPECT_EQ(portal.ClosedSessions(), portal.Sessions()) << "every portal session made was closed";
    }
}

// KDE's portal without a GPU grants the share but its stream brings no
// picture: the attempt closes its portal session and its stream, and the
// next waits.
TEST_F(WaylandPortalRefusal, AStreamWithoutAPictureEndsItsSessionAndItsStream) {
    hvtest::PipeWireProducer::Options quiet;
    quiet.pictureAtOnce = false;  // nothing is ever drawn
    hvtest::PipeWireProducer source(quiet);
    ASSERT_TRUE(source.Start()) << source.error();
    FakePortal::Options options;
    options.streams = {{source.NodeId(), 0, 0, 320, 240}};
    FakePortal portal(options);
    ASSERT_TRUE(portal.Start()) << portal.error();
    SmartPtr<CWaylandDisplayWindow> window = Window();
    EXPECT_FALSE(window->GetDisplayState(24, 1, 0));
    ASSERT_EQ(portal.Sessions().size(), 1u);
    EXPECT_EQ(portal.ClosedSessions(), portal.Sessions());
    EXPECT_TRUE(source.WaitForConsumers(0)) << "the stream of the attempt ended";
    m_clock.AdvanceMs(1000);
    EXPECT_FALSE(window->GetDisplayState(24, 1, 0));
    EXPECT_EQ(portal.Sessions().size(), 1u) << "the next attempt waits";
}

}  // namespace
