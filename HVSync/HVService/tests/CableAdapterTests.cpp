// The cable's adapter in a namespace: found at logon whatever its state,
// and given TCP segmentation offload while other links are left alone.
#include <string>

#include <gtest/gtest.h>

#include "Base/tests/LogCapture.h"
#include "HVService/HalvernSyncService.h"
#include "NetNamespace.h"
#include "OsLayer/Net/Adapters.h"

namespace {

TEST(CableAdapter, SegmentationOffloadIsSwitchedOnForCableLinksOnly) {
    HV_REQUIRE_NET_NAMESPACES();
    hvtest::NetNamespace ns("tso");
    ASSERT_TRUE(ns.ok()) << ns.error();
    ASSERT_TRUE(ns.AddVethPair("p2p0", "peerA"));
    ASSERT_TRUE(ns.AddVethPair("eth9", "peerB"));
    ASSERT_TRUE(ns.Run([] {
        for (const char* name : {"p2p0", "eth9", "peerA"}) ASSERT_TRUE(Os::SetSegmentationOffload(name, false)) << name;
        basetest::LogCapture log;
        Base::SmartPtr<CHalvernSettingsAdjuster> adjuster = new CHalvernSettingsAdjuster();
        EXPECT_TRUE(adjuster->Adjust());
        bool on = false;
        ASSERT_TRUE(Os::GetSegmentationOffload("p2p0", on));
        EXPECT_TRUE(on);
        ASSERT_TRUE(Os::GetSegmentationOffload("eth9", on));
        EXPECT_FALSE(on);
        ASSERT_TRUE(Os::GetSegmentationOffload("peerA", on));
        EXPECT_FALSE(on);
        EXPECT_NE(log.Contents().find("Large send offload switched on for p2p0"), std::string::npos);
        // Already on: nothing to do, still a success.
        EXPECT_TRUE(adjuster->EnableLargeSendOffload());
    }));
    EXPECT_FALSE(Os::SetSegmentationOffload("no-such-link", true));
}

TEST(CableAdapter, TheDetectorFindsACableLinkEvenWhenItIsDown) {
    HV_REQUIRE_NET_NAMESPACES();
    hvtest::NetNamespace ns("detect");
    ASSERT_TRUE(ns.ok()) << ns.error();
    ASSERT_TRUE(ns.AddVethPair("eth9", "peer9"));
    ASSERT_TRUE(ns.Run([] {
        Base::SmartPtr<CHalvernP2PDetector> detector = new CHalvernP2PDetector();
        EXPECT_FALSE(detector->Detect());
    }));
    ASSERT_TRUE(ns.AddVethPair("prot_USB4NET0", "peer1"));  // down, the word in capitals
    ASSERT_TRUE(ns.Run([] {
        basetest::LogCapture log;
        Base::SmartPtr<CHalvernP2PDetector> detector = new CHalvernP2PDetector();
        EXPECT_TRUE(detector->Detect());
        EXPECT_NE(log.Contents().find("CHalvernP2PDetector found device: prot_USB4NET0"), std::string::npos);
    }));
}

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
