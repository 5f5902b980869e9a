// Link events inside network namespaces made by the test. Waits are bounded
// and end as soon as the awaited event is seen.
#include "OsLayer/Net/LinkWatcher.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "NetNamespace.h"
#include "OsLayer/LastError.h"
#include "OsLayer/Net/Ipv4.h"

namespace {

using K = Os::LinkEventKind;
constexpr auto kBudget = std::chrono::seconds(10);

bool Has(const std::vector<Os::LinkEvent>& events, K kind, const std::string& name) {
    for (const auto& e : events)
        if (e.kind == kind && e.name == name) return true;
    return false;
}

// Reads events into `seen` until one of `kind` for `name` is among them or the
// budget is spent.
bool WaitFor(Os::LinkWatcher& w, std::vector<Os::LinkEvent>& seen, K kind, const std::string& name) {
    auto deadline = std::chrono::steady_clock::now() + kBudget;
    while (!Has(seen, kind, name)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (!w.Wait(seen, 200)) return false;
    }
    return true;
}

std::string Describe(const std::vector<Os::LinkEvent>& events) {
    std::string s;
    for (const auto& e : events) s += std::string(Os::LinkEventKindName(e.kind)) + " " + e.name + "; ";
    return s;
}

TEST(LinkEvents, AddUpAddressDownRemove) {
    HV_REQUIRE_NET_NAMESPACES();
    hvtest::NetNamespace ns("watch");
    ASSERT_TRUE(ns.ok()) << ns.error();
    ASSERT_TRUE(ns.Run([&] {
        Os::LinkWatcher w;
        ASSERT_TRUE(w.Open()) << Os::GetLastError();
        ASSERT_GE(w.Fd(), 0);
        ASSERT_EQ(w.Links().size(), 1u);
        EXPECT_EQ(w.Links().begin()->second.name, "lo");

        std::vector<Os::LinkEvent> seen;
        std::string out;
        ASSERT_TRUE(ns.AddVethPair("p2p0", "hvev1", &out)) << out;
        ASSERT_TRUE(WaitFor(w, seen, K::Added, "p2p0")) << Describe(seen);
        ASSERT_TRUE(WaitFor(w, seen, K::Added, "hvev1")) << Describe(seen);
        for (const auto& e : seen) {
            if (e.kind == K::Added) {
                EXPECT_EQ(e.driver, "veth") << e.name;
            }
        }
        EXPECT_FALSE(Has(seen, K::Up, "p2p0")) << "a new veth is down";

        seen.clear();
        ASSERT_TRUE(ns.SetUp("p2p0", true, &out)) << out;
        ASSERT_TRUE(ns.SetUp("hvev1", true, &out)) << out;
        ASSERT_TRUE(WaitFor(w, seen, K::Up, "p2p0")) << Describe(seen);
        ASSERT_TRUE(WaitFor(w, seen, K::Up, "hvev1")) << Describe(seen);

        seen.clear();
        ASSERT_TRUE(ns.AddAddress("p2p0", "169.254.40.1/16", &out)) << out;
        ASSERT_TRUE(WaitFor(w, seen, K::AddressAdded, "p2p0")) << Describe(seen);
        for (const auto& e : seen) {
            if (e.kind == K::AddressAdded) {
                EXPECT_EQ(Os::Ipv4ToText(e.address), "169.254.40.1");
                EXPECT_EQ(e.prefixLength, 16u);
            }
        }

        seen.clear();
        ASSERT_TRUE(ns.SetUp("hvev1", false, &out)) << out;
        // The peer going down takes the carrier of p2p0 with it.
        ASSERT_TRUE(WaitFor(w, seen, K::Down, "hvev1")) << Describe(seen);
        ASSERT_TRUE(WaitFor(w, seen, K::Down, "p2p0")) << Describe(seen);

        seen.clear();
        ASSERT_EQ(ns.Ip({"link", "set", "hvev1", "name", "hvev2"}, &out), 0) << out;
        ASSERT_TRUE(WaitFor(w, seen, K::Renamed, "hvev2")) << Describe(seen);

        seen.clear();
        ASSERT_EQ(ns.Ip({"link", "delete", "p2p0"}, &out), 0) << out;
        ASSERT_TRUE(WaitFor(w, seen, K::Removed, "p2p0")) << Describe(seen);
        ASSERT_TRUE(WaitFor(w, seen, K::Removed, "hvev2")) << Describe(seen);
        EXPECT_TRUE(Has(seen, K::AddressRemoved, "p2p0")) << Describe(seen);
        EXPECT_EQ(w.Links().size(), 1u);
    }));
}

TEST(LinkEvents, MessagesFromOtherProcessesAreIgnored) {
    HV_REQUIRE_NET_NAMESPACES();
    hvtest::NetNamespace ns("spoof");
    ASSERT_TRUE(ns.ok()) << ns.error();
    ASSERT_TRUE(ns.Run([&] {
        Os::LinkWatcher w;
        ASSERT_TRUE(w.Open());
        // A forged "new link" sent by a user process straight to the watcher.
        Os::Netlink::Socket forger;
        ASSERT_TRUE(forger.Open());
        ifinfomsg info{};
        info.ifi_index = 4242;
        info.ifi_flags = IFF_UP | IFF_RUNNING;
        Os::Netlink::Request fake(RTM_NEWLINK, 0);
        fake.AddHeader(info);
        fake.AddString(IFLA_IFNAME, "p2pspoof");
        const auto& bytes = fake.Finish(1);
        sockaddr_nl to{};
        to.nl_family = AF_NETLINK;
        socklen_t len = sizeof(to);
        ASSERT_EQ(::getsockname(w.Fd(), reinterpret_cast<sockaddr*>(&to), &len), 0);
        ASSERT_GT(::sendto(forger.Fd(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
                  0)
            << std::strerror(errno);

        // A real change after it: once it is seen, the forgery has been read.
        std::vector<Os::LinkEvent> seen;
        std::string out;
        ASSERT_TRUE(ns.AddVethPair("hvreal0", "hvreal1", &out)) << out;
        ASSERT_TRUE(WaitFor(w, seen, K::Added, "hvreal0")) << Describe(seen);
        for (const auto& e : seen) EXPECT_NE(e.name, "p2pspoof") << Describe(seen);
        EXPECT_EQ(w.Links().count(4242), 0u);
    }));
}

TEST(LinkEvents, ReopenReportsWhatChangedMeanwhile) {
    HV_REQUIRE_NET_NAMESPACES();
    hvtest::NetNamespace ns("reopen");
    ASSERT_TRUE(ns.ok()) << ns.error();
    std::string out;
    ASSERT_TRUE(ns.AddVethPair("hvold0", "hvold1", &out)) << out;
    ASSERT_TRUE(ns.Run([&] {
        Os::LinkWatcher w;
        ASSERT_TRUE(w.Open());
        // Changes the watcher does not read as they happen.
        ASSERT_EQ(ns.Ip({"link", "delete", "hvold0"}, &out), 0) << out;
        ASSERT_TRUE(ns.AddVethPair("hvnew0", "hvnew1", &out)) << out;
        ASSERT_TRUE(ns.SetUp("hvnew0", true, &out)) << out;
        ASSERT_TRUE(ns.SetUp("hvnew1", true, &out)) << out;
        ASSERT_TRUE(ns.WaitRunning("hvnew0"));
        ASSERT_TRUE(ns.WaitRunning("hvnew1"));
        ASSERT_TRUE(ns.AddAddress("hvnew0", "169.254.50.1/16", &out)) << out;

        std::vector<Os::LinkEvent> events;
        ASSERT_TRUE(w.Reopen(events));
        EXPECT_TRUE(Has(events, K::Removed, "hvold0")) << Describe(events);
        EXPECT_TRUE(Has(events, K::Removed, "hvold1")) << Describe(events);
        EXPECT_TRUE(Has(events, K::Added, "hvnew0")) << Describe(events);
        EXPECT_TRUE(Has(events, K::Up, "hvnew0")) << Describe(events);
        EXPECT_TRUE(Has(events, K::AddressAdded, "hvnew0")) << Describe(events);
        EXPECT_FALSE(Has(events, K::Added, "lo")) << Describe(events);

        // Nothing is reported twice: a second look finds no difference.
        std::vector<Os::LinkEvent> again;
        ASSERT_TRUE(w.Reopen(again));
        EXPECT_TRUE(again.empty()) << Describe(again);
        ASSERT_TRUE(w.Read(again));
        EXPECT_TRUE(again.empty()) << Describe(again);
    }));
}

TEST(LinkEvents, ThreadCallsBackForEachEvent) {
    HV_REQUIRE_NET_NAMESPACES();
    hvtest::NetNamespace ns("thread");
    ASSERT_TRUE(ns.ok()) << ns.error();
    ASSERT_TRUE(ns.Run([&] {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<Os::LinkEvent> seen;
        Os::LinkEventThread thread;
        ASSERT_TRUE(thread.Start([&](const Os::LinkEvent& e) {
            {
                std::lock_guard<std::mutex> g(lock);
                seen.push_back(e);
            }
            changed.notify_all();
            if (e.name == "hvthrow0") throw std::runtime_error("callback failure stays in the thread");
        }));
        EXPECT_TRUE(thread.IsRunning());
        Os::SetLastError(0);
        EXPECT_FALSE(thread.Start([](const Os::LinkEvent&) {}));
        EXPECT_EQ(Os::GetLastError(), Win32::ERROR_ALREADY_EXISTS);

        std::string out;
        auto waitFor = [&](K kind, const std::string& name) {
            std::unique_lock<std::mutex> g(lock);
            return changed.wait_for(g, kBudget, [&] { return Has(seen, kind, name); });
        };
        ASSERT_TRUE(ns.AddVethPair("hvthrow0", "hvthrow1", &out)) << out;
        ASSERT_TRUE(waitFor(K::Added, "hvthrow0"));
        // The thrown exception did not end the thread.
        ASSERT_TRUE(ns.AddVethPair("p2p5", "hvth1", &out)) << out;
        ASSERT_TRUE(waitFor(K::Added, "p2p5"));
        ASSERT_TRUE(ns.SetUp("p2p5", true, &out)) << out;
        ASSERT_TRUE(ns.SetUp("hvth1", true, &out)) << out;
        ASSERT_TRUE(waitFor(K::Up, "p2p5"));
        thread.Stop();
        EXPECT_FALSE(thread.IsRunning());
        thread.Stop();  // a second stop does nothing
    }));
}

TEST(LinkEvents, ClosedWatcherFails) {
    Os::LinkWatcher w;
    std::vector<Os::LinkEvent> events;
    EXPECT_FALSE(w.IsOpen());
    EXPECT_EQ(w.Fd(), -1);
    Os::SetLastError(0);
    EXPECT_FALSE(w.Read(events));
    EXPECT_EQ(Os::GetLastError(), Win32::ERROR_INVALID_HANDLE);
    EXPECT_FALSE(w.Wait(events, 0));
    EXPECT_TRUE(events.empty());

    Os::LinkEventThread thread;
    Os::SetLastError(0);
    EXPECT_FALSE(thread.Start(nullptr));
    EXPECT_EQ(Os::GetLastError(), Win32::ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(thread.IsRunning());
}

}  // namespace
