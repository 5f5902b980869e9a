#pragma once
// Network namespaces for tests that need two hosts on one machine: two
// namespaces joined by a veth pair named like the cable adapter, made with
// iproute2's `ip` (run through posix_spawn, never a shell) and removed again
// when the objects go away, also when the test fails.
//
// Only link-local (169.254.0.0/16) and loopback addresses may be given to
// these helpers; anything else is refused, so that no test ever uses a private
// or public address, not even inside a namespace.
//
// Names hold the process id and a counter, so tests running in parallel do
// not collide; namespaces left behind by a test process that died are removed
// by the next one.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hvtest {

// Runs a program (argv[0] looked up in PATH) with these arguments and waits
// for it; standard input is /dev/null. Returns its exit status, or -1 when it
// could not be started or was killed by a signal. `output` receives what it
// wrote to standard output and standard error.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

// Whether network namespaces and veth pairs can be made here (root, iproute2,
// kernel support). Tried once per process; `reason` tells why not.
bool CanMakeNetNamespaces(std::string* reason = nullptr);

// In a test body: skips the test with a clear message where namespaces
// cannot be made.
#define HV_REQUIRE_NET_NAMESPACES()                                                         \
    do {                                                                                    \
        std::string hv_netns_reason_;                                                       \
        if (!::hvtest::CanMakeNetNamespaces(&hv_netns_reason_))                             \
            GTEST_SKIP() << "network namespaces cannot be made here: " << hv_netns_reason_; \
    } while (0)

// True for "169.254.x.y" or "169.254.x.y/len" (len 16..32), and for loopback
// (127.0.0.0/8) texts of the same forms.
bool IsAllowedTestAddress(const std::string& text);

// One network namespace, removed with every interface in it when the object
// goes away. The loopback interface is set up.
class NetNamespace {
public:
    explicit NetNamespace(const std::string& tag = "ns");
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    bool ok() const { return m_ok; }
    const std::string& error() const { return m_error; }
    const std::string& name() const { return m_name; }

    // Runs `ip -n <name> args...`. Refuses (-1, and says why in `output`)
    // when an argument is an IPv4 address outside the allowed ones.
    int Ip(const std::vector<std::string>& args, std::string* output = nullptr) const;
    // `ip -n <name> address add <cidr> brd + dev <device>`; only allowed addresses.
    bool AddAddress(const std::string& device, const std::string& cidr, std::string* output = nullptr) const;
    // `ip -n <name> link add <a> type veth peer name <b>`, both ends here.
    bool AddVethPair(const std::string& a, const std::string& b, std::string* output = nullptr) const;
    // A veth pair whose end `a` arrives already carrying `alias` (as an
    // adapter that root's udev rule configured): made in a namespace of its
    // own, `a` given the alias, then both ends moved here, so a watcher here
    // sees each arrive once.
    bool AddAliasedVethPair(const std::string& a, const std::string& b, const std::string& alias,
                            std::string* output = nullptr) const;
    bool SetUp(const std::string& device, bool up = true, std::string* output = nullptr) const;
    // Waits (at most `timeoutMs`, checking every 10 ms) until the device's
    // operational state is up; the kernel reports carrier a little after a
    // link is set up. False when it did not come up in time.
    bool WaitRunning(const std::string& device, int timeoutMs = 5000) const;

    // Runs `fn` on a new thread of this process that has joined the namespace
    // (setns), and waits for it. Sockets and netlink requests made there, and
    // threads it starts, belong to the namespace; sysfs still shows the test
    // process's own namespace. GoogleTest assertions work inside `fn`. False
    // when the namespace could not be joined (`fn` did not run).
    bool Run(const std::function<void()>& fn) const;

    // Runs a program inside the namespace (`ip netns exec`) and waits.
    int Exec(const std::vector<std::string>& argv, std::string* output = nullptr) const;
    // Starts a program inside the namespace without waiting; its pid, or -1.
    // The caller ends it and waits for it (the namespace is only gone once
    // every process in it has ended).
    pid_t Spawn(const std::vector<std::string>& argv) const;

private:
    std::string m_name;
    std::string m_error;
    bool m_ok = false;
};

struct CableLinkOptions {
    std::string nameA = "p2p0";  // the end in namespace a
    std::string nameB = "p2p1";  // the end in namespace b
    // Interface alias of both ends; empty for none.
    std::string alias = "USB4(TM) P2P Network Adapter";
    // Addresses with prefix length (given with `brd +`); empty for none.
    std::string addressA = "169.254.10.1/16";
    std::string addressB = "169.254.10.2/16";
    // Set both ends up and wait until both are running.
    bool up = true;
};

// Two namespaces joined by a veth pair named like the cable adapter.
class CableNamespaces {
public:
    explicit CableNamespaces(const CableLinkOptions& options = {});
    CableNamespaces(const CableNamespaces&) = delete;
    CableNamespaces& operator=(const CableNamespaces&) = delete;

    bool ok() const { return m_ok; }
    const std::string& error() const { return m_error; }
    const CableLinkOptions& options() const { return m_options; }
    NetNamespace& a() { return m_a; }
    NetNamespace& b() { return m_b; }

private:
    bool Build(std::string& error);

    CableLinkOptions m_options;
    NetNamespace m_a;
    NetNamespace m_b;
    std::string m_error;
    bool m_ok = false;
};

}  // namespace hvtest
