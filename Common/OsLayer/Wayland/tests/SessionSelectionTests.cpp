// The clipboard of a remote-desktop session against calls of the test's own:
// pipes stand where the compositor's file descriptors would.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "FakeSelectionCalls.h"
#include "OsLayer/Wayland/RemoteDesktopSession.h"
#include "PairChannel.h"

namespace {

constexpr int kBound = 10000;  // a watchdog, not a timing check

using hvtest::FakeSelectionCalls;

TEST(SessionSelection, AnotherProgramsClipboardIsCountedWithItsTypes) {
    FakeSelectionCalls compositor;
    Os::SessionSelection selection(compositor.Calls());
    EXPECT_EQ(selection.ForeignChanges(), 0u);
    EXPECT_TRUE(selection.MimeTypes().empty());
    selection.OnOwnerChanged({"text/plain;charset=utf-8", "text/html"}, false);
    EXPECT_EQ(selection.ForeignChanges(), 1u);
    EXPECT_EQ(selection.MimeTypes(), (std::vector<std::string>{"text/plain;charset=utf-8", "text/html"}));
    EXPECT_FALSE(selection.OwnedBySession());
    selection.OnOwnerChanged({"image/png"}, false);
    EXPECT_EQ(selection.ForeignChanges(), 2u);
    // The session's own taking is no foreign change, and shows no types.
    selection.OnOwnerChanged({"text/plain"}, true);
    EXPECT_EQ(selection.ForeignChanges(), 2u);
    EXPECT_TRUE(selection.OwnedBySession());
    EXPECT_TRUE(selection.MimeTypes().empty());
}

TEST(SessionSelection, AnOfferTakesTheClipboardWithItsTypes) {
    FakeSelectionCalls compositor;
    Os::SessionSelection selection(compositor.Calls());
    EXPECT_FALSE(selection.Offer({})) << "nothing to offer";
    ASSERT_TRUE(selection.Offer({{"text/plain", "a"}, {"text/html", "<b>a</b>"}}));
    EXPECT_TRUE(selection.OwnedBySession());
    std::lock_guard<std::mutex> guard(compositor.mutex);
    ASSERT_EQ(compositor.selections.size(), 1u);
    EXPECT_EQ(compositor.selections[0], (std::vector<std::string>{"text/html", "text/plain"}));
}

TEST(SessionSelection, TransfersWriteTheOfferedBytesInTheOrderAsked) {
    FakeSelectionCalls compositor;
    Os::SessionSelection selection(compositor.Calls());
    const std::string big(300000, 'x');  // more than a pipe holds
    ASSERT_TRUE(selection.Offer({{"text/plain", big}, {"text/html", "<i>b</i>"}}));
    selection.OnTransfer("text/html", 7);
    selection.OnTransfer("text/plain", 8);
    selection.OnTransfer("image/png", 9);  // not offered
    // The pastes read what they asked for.
    EXPECT_EQ(FakeSelectionCalls::ReadAll(compositor.ReadEnd(7)), "<i>b</i>");
    EXPECT_EQ(FakeSelectionCalls::ReadAll(compositor.ReadEnd(8)), big);
    ASSERT_TRUE(hvtest::WaitUntil([&] { return compositor.Done() == 3; }, kBound));
    std::lock_guard<std::mutex> guard(compositor.mutex);
    EXPECT_EQ(compositor.done, (std::vector<std::pair<uint32_t, bool>>{{7, true}, {8, true}, {9, false}}));
    EXPECT_EQ(compositor.writes, (std::vector<uint32_t>{7, 8})) << "no descriptor asked for a type not offered";
}

TEST(SessionSelection, APasteThatGoesAwayFailsItsTransferOnly) {
    FakeSelectionCalls compositor;
    compositor.closeReaderFirst = true;
    Os::SessionSelection selection(compositor.Calls());
    ASSERT_TRUE(selection.Offer({{"text/plain", std::string(200000, 'y')}}));
    selection.OnTransfer("text/plain", 1);
    ASSERT_TRUE(hvtest::WaitUntil([&] { return compositor.Done() == 1; }, kBound));
    {
        std::lock_guard<std::mutex> guard(compositor.mutex);
        EXPECT_EQ(compositor.done[0], (std::pair<uint32_t, bool>{1, false}));
        compositor.closeReaderFirst = false;
    }
    // The next transfer goes on as usual.
    selection.OnTransfer("text/plain", 2);
    EXPECT_EQ(FakeSelectionCalls::ReadAll(compositor.ReadEnd(2)).size(), 200000u);
    ASSERT_TRUE(hvtest::WaitUntil([&] { return compositor.Done() == 2; }, kBound));
    std::lock_guard<std::mutex> guard(compositor.mutex);
    EXPECT_EQ(compositor.done[1], (std::pair<uint32_t, bool>{2, true}));
}

TEST(SessionSelection, AForeignOwnerEndsTheOfferedContents) {
    FakeSelectionCalls compositor;
    Os::SessionSelection selection(compositor.Calls());
    ASSERT_TRUE(selection.Offer({{"text/plain", "mine"}}));
    selection.OnOwnerChanged({"text/plain"}, false);
    selection.OnTransfer("text/plain", 3);
    ASSERT_TRUE(hvtest::WaitUntil([&] { return compositor.Done() == 1; }, kBound));
    std::lock_guard<std::mutex> guard(compositor.mutex);
    EXPECT_EQ(compositor.done[0], (std::pair<uint32_t, bool>{3, false}));
}

TEST(SessionSelection, AReadGetsTheContentWithinItsLimit) {
    struct Case {
        const char* name;
        std::string content;
        bool ends;
        size_t limit;
        bool ok;
    } cases[] = {
        {"short", "hello", true, 100, true},
        {"empty", "", true, 100, true},
        {"exactly the limit", std::string(100, 'z'), true, 100, true},
        {"over the limit", std::string(101, 'z'), true, 100, false},
        {"larger than a pipe", std::string(500000, 'q'), true, 1000000, true},
        {"never ends", "part", false, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSelectionCalls compositor;
        compositor.content = c.content;
        compositor.contentEnds = c.ends;
        Os::SessionSelection selection(compositor.Calls());
        std::string data = "left over";
        EXPECT_EQ(selection.Read("text/plain", data, c.limit, 300), c.ok);
        EXPECT_EQ(data, c.ok ? c.content : std::string());
    }
}

TEST(SessionSelection, AReadWithoutADescriptorFails) {
    Os::SessionSelection::Calls calls;
    calls.read = [](const std::string&) { return -1; };
    Os::SessionSelection selection(calls);
    std::string data;
    EXPECT_FALSE(selection.Read("text/plain", data, 100, 100));
}

}  // namespace
