#include "RemoteDisplay/Model/HardwareDetails.h"

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "DisplayTestUtil.h"

using namespace RemoteDisplay;
using namespace disptest;
using Base::MemoryStream;
using Base::SmartPtr;
using Base::String;

namespace {
std::vector<uint8_t> Write(CHardwareDetails* d) {
    SmartPtr<MemoryStream> s = new MemoryStream();
    EXPECT_EQ(d->Serialize(s.Get()), 1);
    return Bytes(s.Get());
}
}  // namespace

TEST(HardwareDetailsTest, NoMonitorsIsFourZeroBytes) {
    SmartPtr<CHardwareDetails> d = new CHardwareDetails();
    const auto bytes = Write(d.Get());
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 0, 0}));
    SmartPtr<CHardwareDetails> back = CHardwareDetails::Deserialize(Reader(bytes).Get());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->get_Monitors()->get_Count(), 0);
}

TEST(HardwareDetailsTest, MonitorsRoundTripWithGoldenBytes) {
    SmartPtr<CHardwareDetails> d = new CHardwareDetails();
    d->get_Monitors()->Add(new CMonitorDetails(1, String(nullptr), 3, u"Hi"));
    const auto bytes = Write(d.Get());
    EXPECT_EQ(bytes, ByteWriter()
                         .u32(1)
                         .u32(1)
                         .u32(2).u16(0)
                         .u32(3)
                         .u32(6).u16('H').u16('i').u16(0)
                         .b);
    SmartPtr<CHardwareDetails> back = CHardwareDetails::Deserialize(Reader(bytes).Get());
    ASSERT_TRUE(back);
    ASSERT_EQ(back->get_Monitors()->get_Count(), 1);
    SmartPtr<CMonitorDetails> m = back->get_Monitors()->get_Item(0);
    EXPECT_EQ(m->get_AdapterIndex(), 1u);
    EXPECT_FALSE(m->get_AdapterName().IsNull());
    EXPECT_EQ(m->get_AdapterName().get_Length(), 0);
    EXPECT_EQ(m->get_MonitorIndex(), 3u);
    EXPECT_EQ(m->get_MonitorName(), String(u"Hi"));
    EXPECT_EQ(m->SelectionMaskBit(), 4u);
}

TEST(HardwareDetailsTest, NullNamesAreStoredEmpty) {
    SmartPtr<CMonitorDetails> m = new CMonitorDetails(2, String(nullptr), 1, String(nullptr));
    EXPECT_FALSE(m->get_AdapterName().IsNull());
    EXPECT_FALSE(m->get_MonitorName().IsNull());
    EXPECT_EQ(m->SelectionMaskBit(), 1u);
}

TEST(HardwareDetailsTest, ShortStreamsThrow) {
    SmartPtr<CHardwareDetails> d = new CHardwareDetails();
    d->get_Monitors()->Add(new CMonitorDetails(1, u"GPU", 1, u"Screen"));
    d->get_Monitors()->Add(new CMonitorDetails(1, u"GPU", 2, u""));
    const auto bytes = Write(d.Get());
    for (size_t cut = 0; cut < bytes.size(); cut += 3) {
        std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(cut));
        EXPECT_EQ(ThrownMessage<Base::IOException>([&] { CHardwareDetails::Deserialize(Reader(part).Get()); }),
                  "ReadPrimitive failed")
            << cut;
    }
    // A count far beyond what follows.
    EXPECT_EQ(ThrownMessage<Base::IOException>(
                  [&] { CHardwareDetails::Deserialize(Reader(ByteWriter().u32(0xFFFFFFFF).b).Get()); }),
              "ReadPrimitive failed");
    EXPECT_EQ(ThrownMessage<Base::ArgumentNullException>([&] { d->Serialize(nullptr); }), "Argument s is NULL");
}

TEST(HardwareDetailsTest, FromTheMonitorsOfThisSystem) {
    std::vector<Os::MonitorInfo> monitors(2);
    monitors[0].primary = true;
    monitors[0].monitorName = "  DELL U2720Q ";
    monitors[1].monitorName = "";
    SmartPtr<CHardwareDetails> d = CHardwareDetails::FromMonitors(monitors);
    ASSERT_EQ(d->get_Monitors()->get_Count(), 2);
    EXPECT_EQ(d->get_Monitors()->get_Item(0)->get_MonitorIndex(), 1u);
    EXPECT_EQ(d->get_Monitors()->get_Item(0)->get_AdapterIndex(), 1u);
    EXPECT_EQ(d->get_Monitors()->get_Item(0)->get_MonitorName(), String(u"DELL U2720Q"));
    EXPECT_EQ(d->get_Monitors()->get_Item(1)->get_MonitorIndex(), 2u);
    EXPECT_EQ(d->get_Monitors()->get_Item(1)->get_MonitorName().get_Length(), 0);
    EXPECT_EQ(d->get_Monitors()->get_Item(1)->get_AdapterName().get_Length(), 0);
}
