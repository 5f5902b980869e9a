// The rtnetlink parsers and the link watcher's bookkeeping, fed with messages
// built here, well formed and malformed.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "OsLayer/Net/Ipv4.h"
#include "OsLayer/Net/LinkWatcher.h"
#include "OsLayer/Net/Netlink.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Os::Netlink::Message;

struct Attr {
    uint16_t type;
    Bytes value;
};

Bytes Str(const std::string& s, bool nul = true) {
    Bytes b(s.begin(), s.end());
    if (nul) b.push_back(0);
    return b;
}
Bytes U32(uint32_t v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}
Bytes Ip(const char* text) {
    uint32_t a = 0;
    EXPECT_TRUE(Os::Ipv4FromText(text, a));
    return U32(a);
}
Bytes Nest(const std::vector<Attr>& attrs) {
    Bytes out;
    for (const auto& a : attrs) {
        rtattr h{};
        h.rta_len = static_cast<unsigned short>(sizeof(rtattr) + a.value.size());
        h.rta_type = a.type;
        size_t at = out.size();
        out.resize(at + ((h.rta_len + 3u) & ~3u), 0);
        std::memcpy(out.data() + at, &h, sizeof(h));
        std::memcpy(out.data() + at + sizeof(h), a.value.data(), a.value.size());
    }
    return out;
}

template <class Header>
Bytes Build(uint16_t type, const Header& header, const std::vector<Attr>& attrs, uint32_t seq = 1) {
    Os::Netlink::Request r(type, 0);
    r.AddHeader(header);
    for (const auto& a : attrs) r.AddAttribute(a.type, a.value.data(), a.value.size());
    return r.Finish(seq);
}

Bytes Link(uint16_t type, int index, uint32_t flags, const std::vector<Attr>& attrs) {
    ifinfomsg info{};
    info.ifi_family = AF_UNSPEC;
    info.ifi_type = 1;
    info.ifi_index = index;
    info.ifi_flags = flags;
    return Build(type, info, attrs);
}

Bytes Addr(uint16_t type, int index, uint8_t prefix, const char* address) {
    ifaddrmsg info{};
    info.ifa_family = AF_INET;
    info.ifa_prefixlen = prefix;
    info.ifa_index = static_cast<uint32_t>(index);
    return Build(type, info, {{IFA_LOCAL, Ip(address)}, {IFA_ADDRESS, Ip(address)}});
}

// Calls `fn` with the first message of the datagram.
template <class Fn>
bool WithMessage(const Bytes& datagram, Fn fn) {
    bool called = false;
    bool ok = Os::Netlink::ForEachMessage(datagram.data(), datagram.size(), [&](const Message& m) {
        fn(m);
        called = true;
        return false;
    });
    return ok && called;
}

bool ParseLinkBytes(const Bytes& b, Os::Netlink::LinkRecord& link) {
    bool parsed = false;
    if (!WithMessage(b, [&](const Message& m) { parsed = Os::Netlink::ParseLink(m, link); })) return false;
    return parsed;
}

// Sets the length field of the message's first attribute after its header.
void PatchFirstAttrLength(Bytes& b, size_t headerSize, uint16_t len) {
    size_t at = sizeof(nlmsghdr) + headerSize;
    std::memcpy(b.data() + at, &len, sizeof(len));
}

TEST(NetlinkParse, WellFormedLinkMessage) {
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0x0a, 0x01};
    Bytes b = Link(RTM_NEWLINK, 7, IFF_UP | IFF_RUNNING | IFF_BROADCAST,
                   {{IFLA_IFNAME, Str("p2p0")},
                    {IFLA_MTU, U32(1500)},
                    {IFLA_ADDRESS, Bytes(mac, mac + 6)},
                    {IFLA_IFALIAS, Str("USB4(TM) P2P Network Adapter")},
                    {IFLA_OPERSTATE, Bytes{6}},
                    {IFLA_LINKINFO, Nest({{IFLA_INFO_KIND, Str("veth")}})}});
    Os::Netlink::LinkRecord link;
    ASSERT_TRUE(ParseLinkBytes(b, link));
    EXPECT_EQ(link.index, 7u);
    EXPECT_EQ(link.name, "p2p0");
    EXPECT_EQ(link.alias, "USB4(TM) P2P Network Adapter");
    EXPECT_EQ(link.kind, "veth");
    EXPECT_EQ(link.mtu, 1500u);
    EXPECT_EQ(link.flags, static_cast<uint32_t>(IFF_UP | IFF_RUNNING | IFF_BROADCAST));
    EXPECT_EQ(link.hardwareAddress, Bytes(mac, mac + 6));
    EXPECT_TRUE(link.hasOperState);
    EXPECT_EQ(link.operState, 6);

    // A name without its NUL is taken whole; an alias longer than the kernel
    // allows is cut to 255 bytes.
    Bytes c = Link(RTM_NEWLINK, 3, 0, {{IFLA_IFNAME, Str("eth9", false)}, {IFLA_IFALIAS, Str(std::string(300, 'x'))}});
    ASSERT_TRUE(ParseLinkBytes(c, link));
    EXPECT_EQ(link.name, "eth9");
    EXPECT_EQ(link.alias.size(), 255u);
}

TEST(NetlinkParse, MalformedLinkMessagesAreRefused) {
    struct Case {
        const char* what;
        Bytes bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"no name", Link(RTM_NEWLINK, 3, 0, {{IFLA_MTU, U32(1500)}})});
    cases.push_back({"empty name", Link(RTM_NEWLINK, 3, 0, {{IFLA_IFNAME, Str("")}})});
    cases.push_back({"index 0", Link(RTM_NEWLINK, 0, 0, {{IFLA_IFNAME, Str("eth0")}})});
    cases.push_back({"name of 16 bytes", Link(RTM_NEWLINK, 3, 0, {{IFLA_IFNAME, Str("abcdefghijklmnop")}})});
    cases.push_back({"hardware address of 40 bytes",
                     Link(RTM_NEWLINK, 3, 0, {{IFLA_IFNAME, Str("eth0")}, {IFLA_ADDRESS, Bytes(40, 1)}})});
    cases.push_back({"MTU of 2 bytes", Link(RTM_NEWLINK, 3, 0, {{IFLA_IFNAME, Str("eth0")}, {IFLA_MTU, Bytes{1, 2}}})});
    cases.push_back({"empty operstate", Link(RTM_NEWLINK, 3, 0, {{IFLA_IFNAME, Str("eth0")}, {IFLA_OPERSTATE, Bytes{}}})});
    {
        Bytes bad = Nest({{IFLA_INFO_KIND, Str("veth")}});
        uint16_t huge = 200;
        std::memcpy(bad.data(), &huge, 2);
        cases.push_back({"nested length past the end",
                         Link(RTM_NEWLINK, 3, 0, {{IFLA_IFNAME, Str("eth0")}, {IFLA_LINKINFO, bad}})});
    }
    {
        Bytes b = Link(RTM_NEWLINK, 3, 0, {{IFLA_IFNAME, Str("eth0")}});
        PatchFirstAttrLength(b, sizeof(ifinfomsg), 2);
        cases.push_back({"attribute length below its header", b});
    }
    {
        Bytes b = Link(RTM_NEWLINK, 3, 0, {{IFLA_IFNAME, Str("eth0")}});
        PatchFirstAttrLength(b, sizeof(ifinfomsg), 0);
        cases.push_back({"attribute length 0", b});
    }
    {
        Bytes b = Link(RTM_NEWLINK, 3, 0, {{IFLA_IFNAME, Str("eth0")}});
        PatchFirstAttrLength(b, sizeof(ifinfomsg), 64);
        cases.push_back({"attribute length past the message", b});
    }
    {
        // A message of another type is no link message.
        cases.push_back({"address message", Addr(RTM_NEWADDR, 3, 16, "169.254.1.1")});
    }
    {
        Os::Netlink::Request r(RTM_NEWLINK, 0);
        uint8_t shortHeader[8] = {};
        r.AddBytes(shortHeader, sizeof(shortHeader));
        cases.push_back({"payload shorter than ifinfomsg", r.Finish(1)});
    }
    for (auto& c : cases) {
        Os::Netlink::LinkRecord link;
        link.name = "before";
        EXPECT_FALSE(ParseLinkBytes(c.bytes, link)) << c.what;
        EXPECT_EQ(link.name, "before") << c.what << ": a refused message must leave the record alone";
    }
}

TEST(NetlinkParse, MessageFraming) {
    Bytes one = Link(RTM_NEWLINK, 3, 0, {{IFLA_IFNAME, Str("eth0")}});
    Bytes two = one;
    two.insert(two.end(), one.begin(), one.end());
    int count = 0;
    auto counter = [&](const Message&) {
        ++count;
        return true;
    };
    ASSERT_TRUE(Os::Netlink::ForEachMessage(two.data(), two.size(), counter));
    EXPECT_EQ(count, 2);

    // Every cut of a datagram through its message is refused, never read past.
    for (size_t cut = sizeof(nlmsghdr); cut < one.size(); ++cut) {
        Bytes part(one.begin(), one.begin() + static_cast<long>(cut));
        EXPECT_FALSE(Os::Netlink::ForEachMessage(part.data(), part.size(), counter)) << "cut at " << cut;
    }
    struct Case {
        const char* what;
        uint32_t length;
    };
    for (const Case& c : {Case{"length 0", 0}, Case{"length below the header", 15},
                          Case{"length past the datagram", static_cast<uint32_t>(one.size() + 4)}}) {
        Bytes b = one;
        std::memcpy(b.data(), &c.length, 4);
        EXPECT_FALSE(Os::Netlink::ForEachMessage(b.data(), b.size(), counter)) << c.what;
    }
    // Trailing bytes that cannot hold a header are refused unless they are padding.
    Bytes tail = one;
    tail.resize(tail.size() + 10, 0);
    EXPECT_FALSE(Os::Netlink::ForEachMessage(tail.data(), tail.size(), counter));
    Bytes pad = one;
    pad.resize(pad.size() + 3, 0);
    EXPECT_TRUE(Os::Netlink::ForEachMessage(pad.data(), pad.size(), counter));
    EXPECT_TRUE(Os::Netlink::ForEachMessage(nullptr, 0, counter));
}

TEST(NetlinkParse, ErrorMessages) {
    struct Case {
        int32_t raw;
        bool ok;
        int error;
    };
    for (const Case& c : {Case{0, true, 0}, Case{-ENODEV, true, ENODEV}, Case{-ENETUNREACH, true, ENETUNREACH},
                          Case{INT32_MIN, false, 0}, Case{INT32_MAX, true, INT32_MAX}}) {
        nlmsgerr err{};
        err.error = c.raw;
        Bytes b = Build(NLMSG_ERROR, err, {});
        bool ok = false;
        int error = -1;
        ASSERT_TRUE(WithMessage(b, [&](const Message& m) { ok = Os::Netlink::ReadErrorCode(m, error); }));
        EXPECT_EQ(ok, c.ok) << c.raw;
        if (c.ok) {
            EXPECT_EQ(error, c.error) << c.raw;
        }
    }
    Os::Netlink::Request shortError(NLMSG_ERROR, 0);
    uint8_t two[2] = {1, 2};
    shortError.AddBytes(two, 2);
    Bytes b = shortError.Finish(1);
    // The 2 bytes are padded to 4 by the builder; cut the length back to 18.
    uint32_t len = sizeof(nlmsghdr) + 2;
    std::memcpy(b.data(), &len, 4);
    b.resize(len);
    bool ok = true;
    int error = 0;
    ASSERT_TRUE(WithMessage(b, [&](const Message& m) { ok = Os::Netlink::ReadErrorCode(m, error); }));
    EXPECT_FALSE(ok);
}

TEST(NetlinkParse, AddressMessages) {
    ifaddrmsg info{};
    info.ifa_family = AF_INET;
    info.ifa_prefixlen = 16;
    info.ifa_index = 5;
    Bytes b = Build(RTM_NEWADDR, info,
                    {{IFA_ADDRESS, Ip("169.254.10.1")},
                     {IFA_LOCAL, Ip("169.254.10.1")},
                     {IFA_BROADCAST, Ip("169.254.255.255")},
                     {IFA_LABEL, Str("p2p0")},
                     {IFA_FLAGS, U32(IFA_F_PERMANENT)}});
    Os::Netlink::AddressRecord a;
    bool parsed = false;
    ASSERT_TRUE(WithMessage(b, [&](const Message& m) { parsed = Os::Netlink::ParseAddress(m, a); }));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(a.index, 5u);
    EXPECT_EQ(a.prefixLength, 16);
    EXPECT_EQ(Os::Ipv4ToText(a.Address()), "169.254.10.1");
    EXPECT_TRUE(a.hasBroadcast);
    EXPECT_EQ(Os::Ipv4ToText(a.broadcast), "169.254.255.255");
    EXPECT_EQ(a.label, "p2p0");
    EXPECT_EQ(a.flags, static_cast<uint32_t>(IFA_F_PERMANENT));

    // On a point-to-point link IFA_ADDRESS is the peer; this host's address is IFA_LOCAL.
    Bytes p = Build(RTM_NEWADDR, info, {{IFA_ADDRESS, Ip("169.254.9.9")}, {IFA_LOCAL, Ip("169.254.1.1")}});
    ASSERT_TRUE(WithMessage(p, [&](const Message& m) { parsed = Os::Netlink::ParseAddress(m, a); }));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(Os::Ipv4ToText(a.Address()), "169.254.1.1");

    struct Case {
        const char* what;
        Bytes bytes;
    };
    ifaddrmsg big = info;
    big.ifa_prefixlen = 33;
    ifaddrmsg zero = info;
    zero.ifa_index = 0;
    std::vector<Case> bad = {
        {"16-byte IPv4 address", Build(RTM_NEWADDR, info, {{IFA_LOCAL, Bytes(16, 1)}})},
        {"2-byte broadcast", Build(RTM_NEWADDR, info, {{IFA_BROADCAST, Bytes(2, 1)}})},
        {"prefix length 33", Build(RTM_NEWADDR, big, {{IFA_LOCAL, Ip("169.254.1.1")}})},
        {"index 0", Build(RTM_NEWADDR, zero, {{IFA_LOCAL, Ip("169.254.1.1")}})},
        {"label of 20 bytes", Build(RTM_NEWADDR, info, {{IFA_LABEL, Str(std::string(20, 'l'))}})},
        {"link message", Link(RTM_NEWLINK, 3, 0, {{IFLA_IFNAME, Str("eth0")}})},
    };
    for (auto& c : bad) {
        bool ok = true;
        ASSERT_TRUE(WithMessage(c.bytes, [&](const Message& m) {
            Os::Netlink::AddressRecord r;
            ok = Os::Netlink::ParseAddress(m, r);
        })) << c.what;
        EXPECT_FALSE(ok) << c.what;
    }

    // An IPv6 address message parses, but yields no IPv4 address.
    ifaddrmsg six = info;
    six.ifa_family = AF_INET6;
    Bytes s = Build(RTM_NEWADDR, six, {{IFA_ADDRESS, Bytes(16, 0xfe)}});
    ASSERT_TRUE(WithMessage(s, [&](const Message& m) { parsed = Os::Netlink::ParseAddress(m, a); }));
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(a.HasAddress());
}

TEST(NetlinkParse, RouteMessages) {
    rtmsg info{};
    info.rtm_family = AF_INET;
    info.rtm_dst_len = 32;
    info.rtm_type = RTN_UNICAST;
    info.rtm_table = RT_TABLE_MAIN;
    Bytes b = Build(RTM_NEWROUTE, info,
                    {{RTA_DST, Ip("169.254.10.2")},
                     {RTA_OIF, U32(4)},
                     {RTA_PREFSRC, Ip("169.254.10.1")},
                     {RTA_TABLE, U32(254)}});
    Os::Netlink::RouteRecord r;
    bool parsed = false;
    ASSERT_TRUE(WithMessage(b, [&](const Message& m) { parsed = Os::Netlink::ParseRoute(m, r); }));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(r.outputInterface, 4u);
    EXPECT_TRUE(r.hasPreferredSource);
    EXPECT_EQ(Os::Ipv4ToText(r.preferredSource), "169.254.10.1");
    EXPECT_EQ(Os::Ipv4ToText(r.destination), "169.254.10.2");
    EXPECT_FALSE(r.hasGateway);
    EXPECT_EQ(r.table, 254u);

    rtmsg six = info;
    six.rtm_family = AF_INET6;
    rtmsg wide = info;
    wide.rtm_dst_len = 40;
    struct Case {
        const char* what;
        Bytes bytes;
    };
    std::vector<Case> bad = {
        {"IPv6 route", Build(RTM_NEWROUTE, six, {{RTA_OIF, U32(4)}})},
        {"destination length 40", Build(RTM_NEWROUTE, wide, {{RTA_OIF, U32(4)}})},
        {"3-byte output interface", Build(RTM_NEWROUTE, info, {{RTA_OIF, Bytes(3, 0)}})},
        {"16-byte source", Build(RTM_NEWROUTE, info, {{RTA_PREFSRC, Bytes(16, 0)}})},
    };
    for (auto& c : bad) {
        bool ok = true;
        ASSERT_TRUE(WithMessage(c.bytes, [&](const Message& m) { ok = Os::Netlink::ParseRoute(m, r); })) << c.what;
        EXPECT_FALSE(ok) << c.what;
    }
}

// The watcher's bookkeeping: each step is one datagram and the events it must cause.
TEST(LinkWatcherState, ReportsChangesAgainstItsState) {
    using K = Os::LinkEventKind;
    const uint32_t up = IFF_UP | IFF_RUNNING | IFF_BROADCAST;
    const int idx = 7000;  // an index no real interface of this test process has
    struct Step {
        const char* what;
        Bytes datagram;
        std::vector<K> expected;
    };
    std::vector<Step> steps = {
        {"new link, down", Link(RTM_NEWLINK, idx, IFF_BROADCAST, {{IFLA_IFNAME, Str("p2pfake")}}), {K::Added}},
        {"same state again", Link(RTM_NEWLINK, idx, IFF_BROADCAST, {{IFLA_IFNAME, Str("p2pfake")}}), {}},
        {"administratively up, no carrier", Link(RTM_NEWLINK, idx, IFF_UP, {{IFLA_IFNAME, Str("p2pfake")}}), {}},
        {"carrier", Link(RTM_NEWLINK, idx, up, {{IFLA_IFNAME, Str("p2pfake")}}), {K::Up}},
        {"renamed", Link(RTM_NEWLINK, idx, up, {{IFLA_IFNAME, Str("p2pfake2")}}), {K::Renamed}},
        {"address added", Addr(RTM_NEWADDR, idx, 16, "169.254.3.4"), {K::AddressAdded}},
        {"same address again", Addr(RTM_NEWADDR, idx, 16, "169.254.3.4"), {}},
        {"address removed", Addr(RTM_DELADDR, idx, 16, "169.254.3.4"), {K::AddressRemoved}},
        {"unknown address removed", Addr(RTM_DELADDR, idx, 16, "169.254.3.5"), {}},
        {"carrier lost", Link(RTM_NEWLINK, idx, IFF_UP, {{IFLA_IFNAME, Str("p2pfake2")}}), {K::Down}},
        {"malformed link message", [] {
             Bytes b = Link(RTM_NEWLINK, idx, up, {{IFLA_IFNAME, Str("p2pfake2")}});
             PatchFirstAttrLength(b, sizeof(ifinfomsg), 1);
             return b;
         }(), {}},
        {"removed", Link(RTM_DELLINK, idx, 0, {{IFLA_IFNAME, Str("p2pfake2")}}), {K::Removed}},
        {"new link already up", Link(RTM_NEWLINK, idx + 1, up, {{IFLA_IFNAME, Str("p2pnew")}}), {K::Added, K::Up}},
    };
    Os::LinkWatcher watcher;  // not opened: only its bookkeeping is used
    for (const auto& s : steps) {
        std::vector<Os::LinkEvent> events;
        watcher.ProcessDatagram(s.datagram.data(), s.datagram.size(), events);
        std::vector<K> kinds;
        for (const auto& e : events) kinds.push_back(e.kind);
        EXPECT_EQ(kinds, s.expected) << s.what;
        for (const auto& e : events) {
            EXPECT_TRUE(e.index == static_cast<uint32_t>(idx) || e.index == static_cast<uint32_t>(idx + 1)) << s.what;
            if (e.kind == K::Renamed) {
                EXPECT_EQ(e.name, "p2pfake2");
                EXPECT_EQ(e.previousName, "p2pfake");
            }
            if (e.kind == K::AddressAdded || e.kind == K::AddressRemoved) {
                EXPECT_EQ(e.name, "p2pfake2");
                EXPECT_EQ(Os::Ipv4ToText(e.address), "169.254.3.4");
                EXPECT_EQ(e.prefixLength, 16u);
            }
            if (e.kind == K::Removed) {
                EXPECT_EQ(e.name, "p2pfake2");
            }
        }
    }
    EXPECT_EQ(watcher.Links().count(idx), 0u);
    ASSERT_EQ(watcher.Links().count(idx + 1), 1u);
    EXPECT_EQ(watcher.Links().at(idx + 1).name, "p2pnew");

    // Several messages in one datagram are all handled, in order.
    Bytes both = Link(RTM_NEWLINK, idx + 2, up, {{IFLA_IFNAME, Str("p2pa")}});
    Bytes del = Link(RTM_DELLINK, idx + 2, 0, {{IFLA_IFNAME, Str("p2pa")}});
    both.insert(both.end(), del.begin(), del.end());
    std::vector<Os::LinkEvent> events;
    EXPECT_TRUE(watcher.ProcessDatagram(both.data(), both.size(), events));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, K::Added);
    EXPECT_EQ(events[1].kind, K::Up);
    EXPECT_EQ(events[2].kind, K::Removed);
}

TEST(LinkWatcherState, EventKindNames) {
    using K = Os::LinkEventKind;
    const std::pair<K, const char*> cases[] = {
        {K::Added, "added"},     {K::Removed, "removed"}, {K::Up, "up"},
        {K::Down, "down"},       {K::Renamed, "renamed"}, {K::AddressAdded, "address added"},
        {K::AddressRemoved, "address removed"},
    };
    for (const auto& [kind, name] : cases) EXPECT_STREQ(Os::LinkEventKindName(kind), name);
    EXPECT_STREQ(Os::LinkEventKindName(static_cast<K>(99)), "unknown");
}

}  // namespace
