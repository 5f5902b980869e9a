// Route lookups inside network namespaces made by the test.
#include "OsLayer/Net/Routes.h"

#include <linux/rtnetlink.h>

#include <gtest/gtest.h>

#include "NetNamespace.h"
#include "OsLayer/LastError.h"
#include "OsLayer/Net/Adapters.h"
#include "OsLayer/Net/Ipv4.h"

namespace {

uint32_t Addr(const char* text) {
    uint32_t a = 0;
    EXPECT_TRUE(Os::Ipv4FromText(text, a)) << text;
    return a;
}

TEST(RouteLookup, PeerIsReachedThroughTheCableAdapter) {
    HV_REQUIRE_NET_NAMESPACES();
    hvtest::CableNamespaces cable;
    ASSERT_TRUE(cable.ok()) << cable.error();
    struct Side {
        hvtest::NetNamespace* ns;
        const char* device;
        const char* peer;
        const char* source;
    };
    for (const Side& s : {Side{&cable.a(), "p2p0", "169.254.10.2", "169.254.10.1"},
                          Side{&cable.b(), "p2p1", "169.254.10.1", "169.254.10.2"}}) {
        ASSERT_TRUE(s.ns->Run([&] {
            Os::AdapterInfo adapter;
            ASSERT_TRUE(Os::GetAdapterByName(s.device, adapter));
            Os::RouteInfo route;
            ASSERT_TRUE(Os::LookupRoute(Addr(s.peer), route)) << Os::GetLastError();
            EXPECT_EQ(route.interfaceIndex, adapter.index);
            EXPECT_EQ(route.interfaceName, s.device);
            EXPECT_EQ(Os::Ipv4ToText(route.preferredSource), s.source);
            EXPECT_EQ(route.gateway, 0u);
            EXPECT_EQ(route.type, RTN_UNICAST);
            EXPECT_EQ(route.table, static_cast<uint32_t>(RT_TABLE_MAIN));

            // The link-local broadcast address leaves through the same adapter.
            Os::RouteInfo broadcast;
            ASSERT_TRUE(Os::LookupRoute(Addr("169.254.255.255"), broadcast));
            EXPECT_EQ(broadcast.interfaceName, s.device);
            EXPECT_EQ(broadcast.type, RTN_BROADCAST);

            Os::RouteInfo loop;
            ASSERT_TRUE(Os::LookupRoute(Addr("127.0.0.1"), loop));
            EXPECT_EQ(loop.interfaceName, "lo");
            EXPECT_EQ(loop.type, RTN_LOCAL);
        })) << s.device;
    }
}

TEST(RouteLookup, NoRouteIsAnError) {
    HV_REQUIRE_NET_NAMESPACES();
    hvtest::CableNamespaces cable;
    ASSERT_TRUE(cable.ok()) << cable.error();
    hvtest::NetNamespace lonely("lonely");  // only lo
    ASSERT_TRUE(lonely.ok()) << lonely.error();
    std::string out;
    auto& a = cable.a();
    ASSERT_EQ(a.Ip({"route", "add", "blackhole", "169.254.99.0/24"}, &out), 0) << out;
    ASSERT_EQ(a.Ip({"route", "add", "unreachable", "169.254.98.0/24"}, &out), 0) << out;
    ASSERT_EQ(a.Ip({"route", "add", "prohibit", "169.254.97.0/24"}, &out), 0) << out;

    struct Case {
        hvtest::NetNamespace* ns;
        const char* destination;
        Win32::DWORD error;
    };
    for (const Case& c : {Case{&lonely, "169.254.10.2", Win32::ERROR_NETWORK_UNREACHABLE},
                          Case{&a, "169.254.99.1", Win32::ERROR_NETWORK_UNREACHABLE},
                          Case{&a, "169.254.98.1", Win32::ERROR_HOST_UNREACHABLE},
                          Case{&a, "169.254.97.1", Win32::ERROR_NETWORK_UNREACHABLE},
                          Case{&a, "0.0.0.0", Win32::ERROR_INVALID_PARAMETER}}) {
        ASSERT_TRUE(c.ns->Run([&] {
            Os::RouteInfo route;
            route.interfaceName = "untouched";
            Os::SetLastError(0);
            EXPECT_FALSE(Os::LookupRoute(Addr(c.destination), route)) << c.destination;
            EXPECT_EQ(Os::GetLastError(), c.error) << c.destination;
            EXPECT_EQ(route.interfaceName, "untouched");
        }));
    }
}

}  // namespace
