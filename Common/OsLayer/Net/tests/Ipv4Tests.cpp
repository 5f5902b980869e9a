#include "OsLayer/Net/Ipv4.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

namespace {

TEST(Ipv4Text, ParsesAndRefusesTexts) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t hostOrder;  // when ok
    };
    const Case cases[] = {
        {"169.254.10.1", true, 0xA9FE0A01u},
        {"0.0.0.0", true, 0u},
        {"255.255.255.255", true, 0xFFFFFFFFu},
        {"127.0.0.1", true, 0x7F000001u},
        {"169.254.255.255", true, 0xA9FEFFFFu},
        {"1.2.3.4", true, 0x01020304u},
        {"", false, 0},
        {"169.254.10", false, 0},
        {"169.254.10.1.5", false, 0},
        {"169.254.10.256", false, 0},
        {"169.254.010.1", false, 0},
        {"169.254.10.1 ", false, 0},
        {" 169.254.10.1", false, 0},
        {"169.254.10.1:6547", false, 0},
        {"169..10.1", false, 0},
        {"169.254.10.", false, 0},
        {".169.254.10", false, 0},
        {"0x7f.0.0.1", false, 0},
        {"1234.1.1.1", false, 0},
        {"a.b.c.d", false, 0},
        {"-1.0.0.0", false, 0},
        {"169.254.1000.1", false, 0},
    };
    for (const auto& c : cases) {
        uint32_t value = 0xDEADBEEFu;
        bool ok = Os::Ipv4FromText(c.text, value);
        EXPECT_EQ(ok, c.ok) << '"' << c.text << '"';
        if (ok && c.ok) {
            EXPECT_EQ(value, htonl(c.hostOrder)) << c.text;
            EXPECT_EQ(Os::Ipv4ToText(value), c.text);
            EXPECT_EQ(Os::ParseIpv4(c.text), value);
        } else if (!ok) {
            EXPECT_EQ(value, 0xDEADBEEFu) << "a refused text must leave the output alone: " << c.text;
            EXPECT_FALSE(Os::ParseIpv4(c.text).has_value());
        }
    }
}

TEST(Ipv4Text, ValuesAreInNetworkOrder) {
    uint32_t value = 0;
    ASSERT_TRUE(Os::Ipv4FromText("169.254.1.2", value));
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    EXPECT_EQ(bytes[0], 169);
    EXPECT_EQ(bytes[1], 254);
    EXPECT_EQ(bytes[2], 1);
    EXPECT_EQ(bytes[3], 2);
    in_addr libc{};
    ASSERT_EQ(inet_pton(AF_INET, "169.254.1.2", &libc), 1);
    EXPECT_EQ(value, libc.s_addr);
    EXPECT_EQ(Os::Ipv4ToHostOrder(value), 0xA9FE0102u);
    EXPECT_EQ(Os::Ipv4FromHostOrder(0xA9FE0102u), value);
}

TEST(Ipv4Mask, PrefixLengthsAndMasks) {
    struct Case {
        uint32_t prefix;
        const char* mask;
    };
    const Case cases[] = {
        {0, "0.0.0.0"},       {1, "128.0.0.0"},       {8, "255.0.0.0"},
        {16, "255.255.0.0"},  {20, "255.255.240.0"},  {24, "255.255.255.0"},
        {31, "255.255.255.254"}, {32, "255.255.255.255"},
    };
    for (const auto& c : cases) {
        uint32_t mask = 0;
        ASSERT_TRUE(Os::PrefixToMask(c.prefix, mask)) << c.prefix;
        EXPECT_EQ(Os::Ipv4ToText(mask), c.mask) << c.prefix;
        EXPECT_EQ(Os::PrefixToMaskOrAllOnes(c.prefix), mask);
        uint32_t back = 99;
        ASSERT_TRUE(Os::MaskToPrefix(mask, back));
        EXPECT_EQ(back, c.prefix);
    }
    uint32_t untouched = 0x12345678u;
    EXPECT_FALSE(Os::PrefixToMask(33, untouched));
    EXPECT_EQ(untouched, 0x12345678u);
    EXPECT_EQ(Os::PrefixToMaskOrAllOnes(33), 0xFFFFFFFFu);
    EXPECT_EQ(Os::PrefixToMaskOrAllOnes(255), 0xFFFFFFFFu);

    for (const char* holey : {"255.0.255.0", "0.255.255.255", "255.255.255.253", "1.0.0.0"}) {
        uint32_t mask = 0, prefix = 0;
        ASSERT_TRUE(Os::Ipv4FromText(holey, mask));
        EXPECT_FALSE(Os::MaskToPrefix(mask, prefix)) << holey;
    }
}

TEST(Ipv4Mask, BroadcastAddresses) {
    struct Case {
        const char* address;
        uint32_t prefix;
        const char* broadcast;
    };
    const Case cases[] = {
        {"169.254.10.1", 16, "169.254.255.255"},
        {"169.254.10.1", 24, "169.254.10.255"},
        {"169.254.10.1", 32, "169.254.10.1"},
        {"169.254.10.1", 0, "255.255.255.255"},
        {"169.254.10.1", 31, "169.254.10.1"},
        {"169.254.10.0", 31, "169.254.10.1"},
    };
    for (const auto& c : cases) {
        uint32_t a = 0;
        ASSERT_TRUE(Os::Ipv4FromText(c.address, a));
        uint32_t b = Os::BroadcastAddress(a, Os::PrefixToMaskOrAllOnes(c.prefix));
        EXPECT_EQ(Os::Ipv4ToText(b), c.broadcast) << c.address << "/" << c.prefix;
    }
}

TEST(Ipv4Ranges, LinkLocalAndLoopback) {
    struct Case {
        const char* address;
        bool linkLocal;
        bool loopback;
    };
    const Case cases[] = {
        {"169.254.0.0", true, false},     {"169.254.255.255", true, false},
        {"169.253.255.255", false, false}, {"169.255.0.0", false, false},
        {"127.0.0.1", false, true},       {"127.255.0.9", false, true},
        {"128.0.0.1", false, false},      {"0.0.0.0", false, false},
    };
    for (const auto& c : cases) {
        uint32_t a = 0;
        ASSERT_TRUE(Os::Ipv4FromText(c.address, a));
        EXPECT_EQ(Os::IsLinkLocal(a), c.linkLocal) << c.address;
        EXPECT_EQ(Os::IsLoopback(a), c.loopback) << c.address;
    }
}

}  // namespace
