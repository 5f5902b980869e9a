// Remote-desktop sessions through the desktop portal: a portal of the test's
// own on a private session bus, whose stream is a video source of the
// test's own on a private PipeWire daemon.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakePortal.h"
#include "OsLayer/Wayland/RemoteDesktopSession.h"
#include "PairChannel.h"
#include "PipeWireProducer.h"
#include "WaylandSession.h"

namespace {

using hvtest::FakePortal;

constexpr int kBound = 30000;  // a watchdog, not a timing check
// The limit Open gives OpenPortalSession for the portal's answers. It is as generous as kBound, so
// a busy computer does not fail a test.
constexpr uint32_t kAnswerMs = 30000;

// SetUp brings up the bus and the video source. The portal is left to each test, because its
// options are what the tests vary and one test needs a bus without any portal. Sessions are locals
// of the test bodies, so they are gone before the fixture's members are destroyed.
class PortalSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        HV_REQUIRE_WAYLAND();
        hvtest::WaylandSession::Options options;
        // The screen comes from the PipeWire source below, so the bus and PipeWire are enough and
        // no compositor has to run.
        options.compositor = false;
        m_desktop = std::make_unique<hvtest::WaylandSession>(options);
        ASSERT_TRUE(m_desktop->Start()) << m_desktop->error();
        // Must come before the source starts and before Open: neither is passed anything of
        // m_desktop, so they depend on the environment of this process.
        m_desktop->ExportEnvironment();
        m_source = std::make_unique<hvtest::PipeWireProducer>();
        ASSERT_TRUE(m_source->Start()) << m_source->error();
    }

    // Starts the portal with these options and the source as its one stream.
    void StartPortal(FakePortal::Options options = {}) {
        // Replaces whatever streams the caller's options had. The node's id is known only once the
        // source has started, so a test cannot put it in its options beforehand. The rest is the
        // place 0, 0 and the size 320 x 240 that the tests expect back as the monitor's rectangle.
        options.streams = {{m_source->NodeId(), 0, 0, 320, 240}};
        m_portal = std::make_unique<FakePortal>(options);
        ASSERT_TRUE(m_portal->Start()) << m_portal->error();
    }

    // The token goes both ways: the one passed in is offered to the portal, and after a successful
    // start it holds the new one, or nothing if the portal gave none. A failed start leaves it
    // alone and puts the reason in `why`.
    std::unique_ptr<Os::RemoteDesktopSession> Open(std::string& token, std::string& why) {
        return Os::OpenPortalSession(Os::SessionBus::Open(), token, kAnswerMs, why);
    }

    // Members are destroyed in reverse order: the portal, then the source, and last the desktop
    // whose bus and PipeWire daemon both of them use.
    std::unique_ptr<hvtest::WaylandSession> m_desktop;
    std::unique_ptr<hvtest::PipeWireProducer> m_source;
    std::unique_ptr<FakePortal> m_portal;
};

TEST_F(PortalSessionTest, ASessionRecordsThePortalsStreamAfterOneDialog) {
    StartPortal(FakePortal::Options::Newer());
    std::string token, why;
    auto session = Open(token, why);
    ASSERT_TRUE(session) << why;
    EXPECT_STREQ(session->Kind(), "portal");
    ASSERT_EQ(session->Monitors().size(), 1u);
    const Win32::RECT r = session->Monitors()[0].info.rect;
    EXPECT_EQ(r.right - r.left, 320);
    EXPECT_EQ(r.bottom - r.top, 240);
    EXPECT_TRUE(session->Monitors()[0].info.primary);
    EXPECT_EQ(session->Monitors()[0].nodeId, m_source->NodeId());
    // The session's stream has to be connected before the source draws, so that the picture has a
    // consumer to go to.
    ASSERT_TRUE(m_source->WaitForConsumer());
    ASSERT_TRUE(m_source->Fill(0x204060));
    std::vector<Win32::RECT> changed;
    uint32_t pixel = 0;
    // A take may come before the picture does; the pixel then lacks the expected colour and the
    // next round tries again. Bytes lie blue, green, red: 0x60, 0x40, 0x20 in memory are put
    // together as 0x204060.
    EXPECT_TRUE(hvtest::WaitUntil([&] {
        session->Stream(0).Take(changed, true, [&](const uint8_t* p, size_t, uint32_t, uint32_t) {
            pixel = uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
            return true;
        });
        return pixel == 0x204060;
    }, kBound));
    EXPECT_EQ(m_portal->Dialogs(), 1);
    EXPECT_EQ(token, "token-1");
    EXPECT_EQ(m_portal->OfferedTokens(), std::vector<std::string>{""});
    // Devices and screens persist until revoked.
    const std::vector<FakePortal::Call> select = m_portal->CallsOf("SelectDevices");
    ASSERT_EQ(select.size(), 1u);
    // The fake keeps a call's arguments as printed GVariant text, so an option is looked for in
    // the form it is printed in, type included.
    EXPECT_NE(select[0].args.find("'persist_mode': <uint32 2>"), std::string::npos) << select[0].args;
    const std::vector<FakePortal::Call> sources = m_portal->CallsOf("SelectSources");
    ASSERT_EQ(sources.size(), 1u);
    // Cursor mode 4 is the portal's metadata mode: the cursor comes beside the picture instead of
    // painted into it.
    EXPECT_NE(sources[0].args.find("'cursor_mode': <uint32 4>"), std::string::npos) << sources[0].args;
}

TEST_F(PortalSessionTest, TheRestoreTokenLetsTheNextSessionStartWithoutADialog) {
    StartPortal(FakePortal::Options::Newer());
    struct Case {
        const char* name;
        bool useGiven;
        const char* token;
        // A running total that includes the dialog of the first Open, so the order of the rows
        // matters: 1 after the first start, still 1 after two known tokens, 2 after the unknown
        // one, 3 after none.
        int dialogsAfter;
    } cases[] = {
        {"the token handed out", true, "", 1},
        {"the newest token again", true, "", 1},
        {"a token the portal does not know", false, "token-from-elsewhere", 2},
        {"no token", false, "", 3},
    };
    std::string token, why;
    // This session is dropped at once; only its token is carried into the cases.
    ASSERT_TRUE(Open(token, why)) << why;
    ASSERT_EQ(m_portal->Dialogs(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string offered = c.useGiven ? token : c.token;
        // Open overwrites `offered`, so what was really offered is kept for the comparisons below.
        const std::string before = offered;
        auto session = Open(offered, why);
        ASSERT_TRUE(session) << why;
        EXPECT_EQ(m_portal->Dialogs(), c.dialogsAfter);
        EXPECT_EQ(m_portal->OfferedTokens().back(), before);
        EXPECT_NE(offered, before) << "each start hands out a new token";
        EXPECT_EQ(offered, m_portal->GivenTokens().back());
        // Moves on to the newest token, which is what makes the second row offer the one the first
        // row received.
        if (c.useGiven) token = offered;
    }
}

TEST_F(PortalSessionTest, ARefusalOrAnOldPortalIsReported) {
    {
        FakePortal::Options options;
        // 1 is the portal's response code for a request the user cancelled.
        options.dialogAnswer = 1;
        StartPortal(options);
        std::string token = "kept", why;
        EXPECT_FALSE(Open(token, why));
        EXPECT_NE(why.find("refused"), std::string::npos) << why;
        EXPECT_EQ(token, "kept") << "a failed start changes nothing";
        // Ends the refusing portal before the next is built; assigning over m_portal alone would
        // construct the new one while the old still lives.
        m_portal.reset();
    }
    {
        // The first version of the interface knows no restoring.
        FakePortal::Options options;
        options.remoteDesktopVersion = 1;
        StartPortal(options);
        std::string token = "stale", why;
        auto session = Open(token, why);
        ASSERT_TRUE(session) << why;
        // Unlike after a refusal, the old token is not kept: the start succeeded and brought no
        // token to replace it.
        EXPECT_TRUE(token.empty());
        const std::vector<FakePortal::Call> select = m_portal->CallsOf("SelectDevices");
        ASSERT_EQ(select.size(), 1u);
        EXPECT_EQ(select[0].args.find("persist_mode"), std::string::npos) << select[0].args;
        EXPECT_EQ(select[0].args.find("restore_token"), std::string::npos) << select[0].args;
    }
}

// KDE's portal names each monitor's stream with its size but not its place.
TEST_F(PortalSessionTest, StreamsWithoutAPlaceLieSideBySideInThePortalsOrder) {
    hvtest::PipeWireProducer::Options small;
    small.width = 200;
    small.height = 100;
    hvtest::PipeWireProducer second(small);
    ASSERT_TRUE(second.Start()) << second.error();
    FakePortal::Options options;
    // Built by hand, because StartPortal would put its single stream in place of these two. The
    // `false` ending each entry marks a stream reported without its place.
    m_portal = std::make_unique<FakePortal>(options);
    m_portal->SetStreams({{m_source->NodeId(), 0, 0, 320, 240, false}, {second.NodeId(), 0, 0, 200, 100, false}});
    ASSERT_TRUE(m_portal->Start()) << m_portal->error();
    std::string token, why;
    auto session = Open(token, why);
    ASSERT_TRUE(session) << why;
    ASSERT_EQ(session->Monitors().size(), 2u);
    const Os::CastMonitor& a = session->Monitors()[0];
    const Os::CastMonitor& b = session->Monitors()[1];
    EXPECT_EQ(a.nodeId, m_source->NodeId());
    EXPECT_EQ(b.nodeId, second.NodeId());
    EXPECT_TRUE(a.info.primary);
    EXPECT_FALSE(b.info.primary);
    EXPECT_EQ(a.info.rect.left, 0);
    EXPECT_EQ(a.info.rect.top, 0);
    EXPECT_EQ(a.info.rect.right, 320);
    EXPECT_EQ(a.info.rect.bottom, 240);
    // The second begins where the first ends: left 0 + 320 = 320, right 320 + 200 = 520. It keeps
    // its own height of 100 and is not stretched to the first's 240.
    EXPECT_EQ(b.info.rect.left, 320) << "beside the first";
    EXPECT_EQ(b.info.rect.top, 0);
    EXPECT_EQ(b.info.rect.right, 520);
    EXPECT_EQ(b.info.rect.bottom, 100);
    EXPECT_NE(a.info.handle, b.info.handle);
    // The pointer on the second goes to the second's stream.
    session->MovePointer(1, 15, 25);
    ASSERT_TRUE(m_portal->WaitForCalls("NotifyPointerMotionAbsolute", 1));
    const std::vector<FakePortal::Call> moves = m_portal->CallsOf("NotifyPointerMotionAbsolute");
    // Coordinates count from the stream's own corner, not the desktop's: x stays 15 and does not
    // become 320 + 15 = 335.
    EXPECT_NE(moves[0].args.find(", " + std::to_string(second.NodeId()) + ", 15.0, 25.0)"), std::string::npos)
        << moves[0].args;
}

// The bus runs but StartPortal is not called, so nothing on it answers as a portal. The reason has
// to say so.
TEST_F(PortalSessionTest, WithoutAPortalNoSessionOpens) {
    std::string token, why;
    EXPECT_FALSE(Open(token, why));
    EXPECT_NE(why.find("portal"), std::string::npos) << why;
}

TEST_F(PortalSessionTest, InputBecomesThePortalsNotifyCallsInOrder) {
    StartPortal();
    std::string token, why;
    auto session = Open(token, why);
    ASSERT_TRUE(session) << why;
    session->MovePointer(0, 10.5, 20);
    session->Button(Os::kButtonLeft, true);
    session->Button(Os::kButtonLeft, false);
    session->Scroll(-2, false);
    session->Scroll(1, true);
    session->Key(0x61, true);
    session->Key(0x61, false);
    session->MovePointer(5, 1, 1);  // no such monitor: nothing
    // The key calls are sent last and D-Bus keeps one sender's messages in order, so once the
    // second is in, the pointer calls before it are in as well.
    ASSERT_TRUE(m_portal->WaitForCalls("NotifyKeyboardKeysym", 2));
    std::vector<std::string> input;
    // Leaves out the calls that set the session up, and cuts each argument text behind the empty
    // options, dropping the session's handle, which the test does not predict. What stays of a
    // button press is " 272, 1)".
    for (const FakePortal::Call& c : m_portal->Calls())
        if (c.method.rfind("Notify", 0) == 0) input.push_back(c.method + c.args.substr(c.args.find("{},") + 3));
    const std::string node = std::to_string(m_source->NodeId());
    // 272 is evdev's code of the left button and 97 is 0x61, the keysym of "a". Axis 0 is vertical
    // scrolling, axis 1 horizontal.
    EXPECT_EQ(input, (std::vector<std::string>{
                         "NotifyPointerMotionAbsolute " + node + ", 10.5, 20.0)",
                         "NotifyPointerButton 272, 1)",
                         "NotifyPointerButton 272, 0)",
                         "NotifyPointerAxisDiscrete 0, -2)",
                         "NotifyPointerAxisDiscrete 1, 1)",
                         "NotifyKeyboardKeysym 97, 1)",
                         "NotifyKeyboardKeysym 97, 0)",
                     }));
}

TEST_F(PortalSessionTest, TheSessionFollowsThePortalsClosingAndClosesItsOwn) {
    StartPortal();
    std::string token, why;
    auto first = Open(token, why);
    ASSERT_TRUE(first) << why;
    EXPECT_FALSE(first->IsClosed());
    ASSERT_TRUE(m_portal->CloseNewestSession());
    // The portal's closing reaches the session as a message of its own, so it is waited for.
    EXPECT_TRUE(hvtest::WaitUntil([&] { return first->IsClosed(); }, kBound));
    first.reset();
    EXPECT_TRUE(m_portal->ClosedSessions().empty()) << "a session the portal closed is not closed again";

    auto second = Open(token, why);
    ASSERT_TRUE(second) << why;
    second.reset();
    ASSERT_EQ(m_portal->Sessions().size(), 2u);
    // Only the second session is listed, the one that ended on this side. The list is read without
    // a wait, so reset() must not return before the portal has the close.
    EXPECT_EQ(m_portal->ClosedSessions(), std::vector<std::string>{m_portal->Sessions()[1]});
}

TEST_F(PortalSessionTest, TheClipboardTravelsBothWays) {
    StartPortal(FakePortal::Options::Newer());
    std::string token, why;
    auto session = Open(token, why);
    ASSERT_TRUE(session) << why;
    Os::SessionSelection* selection = session->Selection();
    ASSERT_TRUE(selection);
    // The portal must have the session's request for the clipboard before the test changes the
    // selection.
    ASSERT_TRUE(m_portal->WaitForCalls("RequestClipboard", 1));

    ASSERT_TRUE(m_portal->SetForeignSelection({"text/plain;charset=utf-8", "text/html"}, "from the desktop"));
    ASSERT_TRUE(hvtest::WaitUntil([&] { return selection->ForeignChanges() == 1; }, kBound));
    EXPECT_EQ(selection->MimeTypes(), (std::vector<std::string>{"text/plain;charset=utf-8", "text/html"}));
    std::string read;
    EXPECT_TRUE(selection->Read("text/plain;charset=utf-8", read, 1000));
    EXPECT_EQ(read, "from the desktop");

    ASSERT_TRUE(selection->Offer({{"text/plain;charset=utf-8", "from the viewer"}}));
    EXPECT_EQ(m_portal->SessionSelectionTypes(), std::vector<std::string>{"text/plain;charset=utf-8"});
    std::string pasted;
    // Plays a desktop program that pastes: the portal asks the session for the text offered above.
    EXPECT_TRUE(m_portal->Paste("text/plain;charset=utf-8", pasted));
    EXPECT_EQ(pasted, "from the viewer");
    EXPECT_FALSE(m_portal->Paste("image/png", pasted)) << "a type not offered";
}

TEST_F(PortalSessionTest, APortalWithoutAClipboardStillShares) {
    FakePortal::Options options;
    options.clipboard = false;
    StartPortal(options);
    std::string token, why;
    auto session = Open(token, why);
    ASSERT_TRUE(session) << why;
    // Selection() is null here, so callers have to check it before use; the monitors are there
    // regardless.
    EXPECT_FALSE(session->Selection());
    EXPECT_EQ(session->Monitors().size(), 1u);
}

}  // namespace
