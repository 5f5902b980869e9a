// HVShare's connection check against core_peer as the other computer: both
// in two namespaces joined by a veth pair named like the cable adapter.
// core_peer's switches make the other side answer another protocol version,
// drop echoes or refuse the connection id; HVShare must then say which
// failure it met and end (or restart itself with "/wait").
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppInstance.h"
#include "AppTestSupport.h"
#include "ChildProcess.h"
#include "CorePeerProcess.h"
#include "NetNamespace.h"
#include "TempDir.h"

#ifdef HV_CORE_PEER_PATH

namespace {

using hvtest::AppInstance;
using apptest::Count;

constexpr int kWatchdogMs = 120000;
const char16_t* const kAppKey = u"Software\\Halvern Share";

// A piece of each box the check may show.
constexpr const char* kVersionUpdateText = "The connected computer is using a different version of Halvern";
constexpr const char* kVersionRestartText = "The application will now restart.";
constexpr const char* kVersionExitText = "The application will now exit.";
constexpr const char* kNotRespondingText = "The connected computer is not responding, please leave the cable";

// HVShare on one side of the cable, core_peer with `peerOptions` on the other.
struct HVShareAndPeer {
    hvtest::CableNamespaces cable;
    AppInstance app{HV_HVSHARE_PATH};
    hvtest::TempDir peerFolder;
    std::unique_ptr<e2etest::ChildProcess> peer;

    bool Start(const std::vector<std::string>& peerOptions) {
        if (!cable.ok()) return false;
        app.set_Namespace(cable.a().name());
        if (!app.SeedEulaAccepted() || !app.Start()) return false;
        peer = std::make_unique<e2etest::ChildProcess>(
            e2etest::CorePeerCommand(HV_CORE_PEER_PATH, peerFolder.path(), cable.b().name(), peerOptions));
        if (!peer->Started()) return false;
        for (;;) {
            const std::string line = peer->ReadLine(kWatchdogMs);
            if (line == "ready") return true;
            if (line.empty()) return false;
        }
    }
    std::string LockOwnerText() {
        std::ifstream lock(app.LockFile());
        std::string owner;
        lock >> owner;
        return owner;
    }
};

// Waits for the next message box and checks it shows `text`; answers `id`.
void AnswerBox(AppInstance& app, const std::string& text, int id, int nth) {
    ASSERT_TRUE(app.WaitForLog("Showing Message Box: ", kWatchdogMs, nth));
    ASSERT_EQ(app.Control("wait-modal CMessageBox 120000"), "ok CMessageBox");
    const std::string modal = app.Control("modal");
    EXPECT_NE(modal.find(text), std::string::npos) << modal;
    EXPECT_EQ(app.Control("answer " + std::to_string(id)), "ok");
}

TEST(HVShareConnectionCheck, APeerOfTheSameVersionLeadsToTools) {
    HV_REQUIRE_NET_NAMESPACES();
    HVShareAndPeer pcs;
    ASSERT_TRUE(pcs.Start({})) << pcs.cable.error();
    EXPECT_EQ(pcs.app.Control("wait-page Tools 120000"), "ok Tools");
    EXPECT_NE(pcs.app.Log().find("Remote side responded 1 times correctly"), std::string::npos);
    EXPECT_EQ(Count(pcs.app.Log(), "Showing Message Box: "), 0);
}

// A check that fails shows one box and ends the run without reaching Tools.
TEST(HVShareConnectionCheck, EachFailedCheckShowsItsMessageAndEnds) {
    HV_REQUIRE_NET_NAMESPACES();
    struct Case {
        const char* what;
        std::vector<std::string> peerOptions;
        uint32_t networkConnections;  // 0: not stored
        const char* text;
    };
    const Case cases[] = {
        {"no echo answered", {"--drop-echo", "1"}, 0, kNotRespondingText},
        {"the connection id refused", {"--refuse", "UI_GetConnectionID"}, 0, kVersionExitText},
        // Four connections need six echoes in a row: every fifth one lost never gives them.
        {"every fifth echo lost with four connections", {"--drop-echo", "5"}, 4, kNotRespondingText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HVShareAndPeer pcs;
        if (c.networkConnections) {
            ASSERT_TRUE(pcs.app.SeedMachineDword(kAppKey, u"NetworkConnections", c.networkConnections));
        }
        ASSERT_TRUE(pcs.Start(c.peerOptions)) << pcs.cable.error();
        AnswerBox(pcs.app, c.text, 1, 1);
        EXPECT_EQ(pcs.app.Wait(kWatchdogMs), 0);
        const std::string log = pcs.app.Log();
        EXPECT_EQ(log.find("Entering Page: Tools"), std::string::npos);
        EXPECT_EQ(Count(log, "Showing Message Box: "), 1);
        EXPECT_EQ(Count(log, "Log Started at:"), 1) << "no restarted copy";
        EXPECT_NE(log.rfind("Log Finished at:"), std::string::npos);
    }
}

// The other computer takes the connection id request and never answers it
// (its pings keep the link up): HVShare's window answers all the while, and
// after the call's 10 s the check fails as a refused id does.
TEST(HVShareConnectionCheck, AConnectionIdNeverAnsweredFailsAfterTenSecondsWithTheWindowAnswering) {
    HV_REQUIRE_NET_NAMESPACES();
    HVShareAndPeer pcs;
    ASSERT_TRUE(pcs.Start({"--swallow", "UI_GetConnectionID"})) << pcs.cable.error();
    std::string line;
    while ((line = pcs.peer->ReadLine(kWatchdogMs)) != "swallowed UI_GetConnectionID")
        ASSERT_FALSE(line.empty()) << "the request never came";
    const auto asked = std::chrono::steady_clock::now();
    // The test control is served by the user-interface thread: every answer
    // comes at once while the call waits.
    for (int i = 0; i < 10; ++i) {
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(pcs.app.Control("page").rfind("ok ", 0), 0u);
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2)) << "answer " << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    AnswerBox(pcs.app, kVersionExitText, 1, 1);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::seconds(9));
    EXPECT_EQ(pcs.app.Wait(kWatchdogMs), 0);
    EXPECT_EQ(pcs.app.Log().find("Entering Page: Tools"), std::string::npos);
}

// Another protocol version: the update question (136); No gives 210 and a
// copy that waits for this one ("/wait") and then owns the lock.
TEST(HVShareConnectionCheck, AnotherVersionAsksToUpdateAndNoRestartsAWaitingCopy) {
    HV_REQUIRE_NET_NAMESPACES();
    HVShareAndPeer pcs;
    ASSERT_TRUE(pcs.Start({"--version", "63"})) << pcs.cable.error();
    AnswerBox(pcs.app, kVersionUpdateText, 7, 1);  // No
    AnswerBox(pcs.app, kVersionRestartText, 1, 2);
    EXPECT_EQ(pcs.app.Wait(kWatchdogMs), 0);
    ASSERT_TRUE(pcs.app.WaitForLog("Log Started at:", kWatchdogMs, 2));
    EXPECT_TRUE(pcs.app.WaitForControl(kWatchdogMs));
    EXPECT_NE(pcs.LockOwnerText(), std::to_string(pcs.app.Pid()));
    EXPECT_EQ(pcs.app.Log().find("Entering Page: Tools"), std::string::npos);
}

}  // namespace

#endif  // HV_CORE_PEER_PATH
