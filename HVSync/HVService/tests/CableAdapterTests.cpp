// The cable's adapter in a namespace: found at logon whatever its state,
// and given TCP segmentation offload while other links are left alone.
#include <string>

#include <gtest/gtest.h>

#include "Base/tests/LogCapture.h"
#include "HVService/HalvernSyncService.h"
#include "NetNamespace.h"
#include "OsLayer/Net/Adapters.h"

namespace {

// All four links start with the offload off, so an "on" later can come only from Adjust. Of these,
// p2p0 carries the adapter's alias, peerA is the far end of the same pair without being the cable,
// and eth9 and enP2p33s0 have no alias.
TEST(CableAdapter, SegmentationOffloadIsSwitchedOnForCableLinksOnly) {
    HV_REQUIRE_NET_NAMESPACES();
    hvtest::NetNamespace ns("tso");
    ASSERT_TRUE(ns.ok()) << ns.error();
    ASSERT_TRUE(ns.AddAliasedVethPair("p2p0", "peerA", "USB4(TM) P2P Network Adapter"));
    ASSERT_TRUE(ns.AddVethPair("eth9", "peerB"));
    ASSERT_TRUE(ns.AddVethPair("enP2p33s0", "peerC"));  // only named like the cable
    // The body runs inside the namespace, where the links exist. A failed ASSERT in it returns
    // from the lambda, not from the test.
    ASSERT_TRUE(ns.Run([] {
        for (const char* name : {"p2p0", "eth9", "peerA", "enP2p33s0"})
            ASSERT_TRUE(Os::SetSegmentationOffload(name, false)) << name;
        // The capture has to exist before Adjust runs, as the log line checked below is written
        // during that call.
        basetest::LogCapture log;
        Base::SmartPtr<CHalvernSettingsAdjuster> adjuster = new CHalvernSettingsAdjuster();
        EXPECT_TRUE(adjuster->Adjust());
        bool on = false;
        ASSERT_TRUE(Os::GetSegmentationOffload("p2p0", on));
        EXPECT_TRUE(on);
        // The p2p0 query left `on` true, so this check passes only if the call really writes false
        // into it.
        ASSERT_TRUE(Os::GetSegmentationOffload("eth9", on));
        EXPECT_FALSE(on);
        ASSERT_TRUE(Os::GetSegmentationOffload("peerA", on));
        EXPECT_FALSE(on);
        ASSERT_TRUE(Os::GetSegmentationOffload("enP2p33s0", on));
        EXPECT_FALSE(on);
        EXPECT_NE(log.Contents().find("Large send offload switched on for p2p0"), std::string::npos);
        // Already on: nothing to do, still a success.
        EXPECT_TRUE(adjuster->EnableLargeSendOffload());
    }));
    // A link that does not exist is reported as a failure, not ignored.
    EXPECT_FALSE(Os::SetSegmentationOffload("no-such-link", true));
}

// Detection runs twice in one namespace: first with three lookalikes, where nothing may be found,
// then with the cable's link added beside them.
TEST(CableAdapter, TheDetectorFindsACableLinkEvenWhenItIsDown) {
    HV_REQUIRE_NET_NAMESPACES();
    hvtest::NetNamespace ns("detect");
    ASSERT_TRUE(ns.ok()) << ns.error();
    // Links only named like the cable (a LAN card in PCI domain 2, the
    // words in capitals) are none.
    ASSERT_TRUE(ns.AddVethPair("eth9", "peer9"));
    ASSERT_TRUE(ns.AddVethPair("enP2p33s0", "peer2"));
    ASSERT_TRUE(ns.AddVethPair("prot_USB4NET0", "peer3"));
    ASSERT_TRUE(ns.Run([] {
        basetest::LogCapture log;
        Base::SmartPtr<CHalvernP2PDetector> detector = new CHalvernP2PDetector();
        EXPECT_FALSE(detector->Detect());
        EXPECT_EQ(log.Contents().find("CHalvernP2PDetector found device"), std::string::npos) << log.Contents();
    }));
    // The name hvcable0 holds neither "p2p" nor "USB4NET", so the alias is what sets this link
    // apart from the three above.
    ASSERT_TRUE(ns.AddAliasedVethPair("hvcable0", "peer1", "USB4(TM) P2P Network Adapter"));  // down
    ASSERT_TRUE(ns.Run([] {
        basetest::LogCapture log;
        Base::SmartPtr<CHalvernP2PDetector> detector = new CHalvernP2PDetector();
        EXPECT_TRUE(detector->Detect());
        EXPECT_NE(log.Contents().find("CHalvernP2PDetector found device: hvcable0"), std::string::npos);
    }));
}

// The marks count anywhere in the id and for "P2P" in either case: "HVP2P0" has it after a prefix,
// "x_PROT_USB4NET_y" has its mark in the middle. "p2" is one letter short, and an empty id matches
// nothing.
TEST(CableAdapter, DeviceIds) {
    struct Case {
        const char16_t* id;
        bool cable;
    } cases[] = {{u"p2p0", true},  {u"HVP2P0", true}, {u"x_PROT_USB4NET_y", true}, {u"eth0", false},
                 {u"p2", false},   {u"", false}};
    Base::SmartPtr<CHalvernP2PDetector> detector = new CHalvernP2PDetector();
    for (const Case& c : cases)
        EXPECT_EQ(detector->IsP2PDeviceId(Base::String(c.id)), c.cable) << Base::String(c.id).ToUtf8String();
}

}  // namespace
