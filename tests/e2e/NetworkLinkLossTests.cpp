// A network link that is cut: two application cores (core_peer) in network
// mode, each in its own network namespace, joined by a plain veth pair (an
// ordinary network adapter, not the cable's) and paired with their codes.
// When the adapter that carries the link goes away, or the adapters lose the
// addresses the link uses, both computers report the lost peer at once (not
// after the network channel's peer time-out of 120 s), and the calls a tool
// click makes to the other computer answer at once instead of waiting on the
// dead link.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "CoreLines.h"
#include "NetNamespace.h"
#include "TempDir.h"

namespace {

using e2etest::CoreLines;
using e2etest::CoreMessage;

const std::string kConnectedNetwork = CoreMessage(1325, 0, 1);
const std::string kLost = CoreMessage(1326, 0, 0);
const std::string kCodeA = "00318407", kCodeB = "00950261";
// Pairing on a busy machine (a watchdog).
constexpr int kConnectLimitMs = 180000;
// Well below the network channel's peer time-out (120 s), and above the
// passes of a busy machine: a watchdog, not a measurement.
constexpr int kNoticeLimitMs = 20000;
// Below the wait of the application's calls (10 s): a call that waits on
// the dead link does not answer within it.
constexpr int kAnswerLimitMs = 6000;

enum class Cut { AdapterDeleted, AddressRemoved };

class NetworkLinkLoss : public ::testing::TestWithParam<Cut> {};

TEST_P(NetworkLinkLoss, BothComputersReportTheLostPeerAtOnceAndToolCallsAnswerAtOnce) {
    HV_REQUIRE_NET_NAMESPACES();
    hvtest::CableNamespaces lan(e2etest::LanLinkOptions("169.254.20.1/16", "169.254.20.2/16"));
    ASSERT_TRUE(lan.ok()) << lan.error();
    hvtest::TempDir temp;
    CoreLines a(temp / "a", lan.a(),
                {"--setup-machine", "1", "--network", kCodeA, "--expect", kCodeB, "--confirm", "yes"});
    CoreLines b(temp / "b", lan.b(),
                {"--setup-machine", "1", "--network", kCodeB, "--expect", kCodeA, "--confirm", "yes"});
    ASSERT_EQ(kConnectedNetwork, a.Take(kConnectedNetwork, kConnectLimitMs));
    ASSERT_EQ(kConnectedNetwork, b.Take(kConnectedNetwork, kConnectLimitMs));
    auto confirmed = [](const std::string& l) { return l.rfind("confirm ", 0) == 0; };
    ASSERT_EQ("confirm 1", a.Take(confirmed, kConnectLimitMs));
    ASSERT_EQ("confirm 1", b.Take(confirmed, kConnectLimitMs));
    ASSERT_EQ("version 1", a.Command("version"));
    ASSERT_EQ("version 1", b.Command("version"));

    std::string out;
    if (GetParam() == Cut::AdapterDeleted) {
        // Both ends of the pair go.
        ASSERT_EQ(0, lan.a().Ip({"link", "del", lan.options().nameA}, &out)) << out;
    } else {
        // The network goes for both (as when both leave it): each adapter
        // loses the address its link uses. (A computer whose address stays
        // cannot hear of the other's loss: no packet comes from an address
        // that is gone, so it notices only after its peer time-out.)
        ASSERT_EQ(0, lan.a().Ip({"address", "del", "169.254.20.1/16", "dev", lan.options().nameA}, &out)) << out;
        ASSERT_EQ(0, lan.b().Ip({"address", "del", "169.254.20.2/16", "dev", lan.options().nameB}, &out)) << out;
    }
    // A tool clicked now: what it asks the other computer first (is its
    // session locked, then: a tool starts here) answers at once, as no.
    EXPECT_EQ("locked 0", a.Command("locked", kAnswerLimitMs));
    EXPECT_EQ("busy 0", a.Command("busy 1", kAnswerLimitMs));
    EXPECT_EQ(kLost, a.Take(kLost, kNoticeLimitMs));
    EXPECT_EQ(kLost, b.Take(kLost, kNoticeLimitMs));
    EXPECT_EQ("busy 0", b.Command("busy 1", kAnswerLimitMs));
    EXPECT_EQ("connected 0", a.Command("connected"));
    EXPECT_EQ("connected 0", b.Command("connected"));
    EXPECT_EQ(1u, a.Count(kLost));
    EXPECT_EQ(1u, b.Count(kLost));
    EXPECT_EQ(0, a.End());
    EXPECT_EQ(0, b.End());
    // A's adapter went (deleting it takes its addresses too, in the order the
    // kernel tells them), or its address did.
    const std::string logA = a.Log();
    const size_t noticed =
        e2etest::Occurrences(logA, "The network adapter 'lan0' lost the link's address 169.254.20.1: the other "
                                   "computer is lost") +
        e2etest::Occurrences(logA, "The network adapter 'lan0' of the link's address 169.254.20.1 went away: the "
                                   "other computer is lost");
    EXPECT_GE(noticed, 1u) << logA;
    if (GetParam() == Cut::AddressRemoved) {
        EXPECT_EQ(1u, noticed) << logA;
        EXPECT_EQ(1u, e2etest::Occurrences(b.Log(), "The network adapter 'lan1' lost the link's address 169.254.20.2: "
                                                    "the other computer is lost"));
    }
    // Neither waited for the peer time-out.
    EXPECT_EQ(0u, e2etest::Occurrences(logA, "Lost Peer"));
    EXPECT_EQ(0u, e2etest::Occurrences(b.Log(), "Lost Peer"));
}

INSTANTIATE_TEST_SUITE_P(Cuts, NetworkLinkLoss, ::testing::Values(Cut::AdapterDeleted, Cut::AddressRemoved),
                         [](const ::testing::TestParamInfo<Cut>& info) {
                             return info.param == Cut::AdapterDeleted ? std::string("AdapterDeleted")
                                                                      : std::string("AddressRemoved");
                         });

}  // namespace
