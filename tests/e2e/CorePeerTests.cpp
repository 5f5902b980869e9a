// Two application cores as two computers: core_peer processes, each in its
// own network namespace with its own home, registry stores, drive and
// certificate folders, linked by a veth pair named like the cable (or, in
// network mode, by a LAN pair and pairing codes); and one core_peer on
// loopback with this process as its far side.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Base/MemoryStream.h"
#include "Base/StreamUtil.h"
#include "ChildProcess.h"
#include "CorePeerProcess.h"
#include "DbusMock.h"
#include "FreePort.h"
#include "NetNamespace.h"
#include "OsLayer/Win32Values.h"
#include "PairChannel.h"
#include "ScriptedCallback.h"
#include "SilentReplayer.h"
#include "SslTestSupport.h"
#include "TempDir.h"
#include "TransportsEx/Engine/ChannelCallback.h"
#include "TransportsEx/Tcp/TcpChannel.h"

namespace {

namespace fs = std::filesystem;
using Base::SmartPtr;

// One computer: a core_peer (inside a namespace, or here), with folders of
// its own below `folder`. Keeps every line it printed.
class CoreComputer {
public:
    struct Setup {
        const hvtest::NetNamespace* ns = nullptr;  // null: this process's namespace
        std::vector<std::string> options;
        std::string systemBus;  // "": none
    };

    CoreComputer(const fs::path& folder, const Setup& setup)
        : m_Folder(folder),
          m_Process(std::make_unique<e2etest::ChildProcess>(e2etest::CorePeerCommand(
              HV_CORE_PEER_PATH, folder, setup.ns ? setup.ns->name() : std::string(), setup.options, setup.systemBus))) {}

    // A failed test shows the end of the computer's log.
    ~CoreComputer() {
        if (!::testing::Test::HasFailure()) return;
        m_Process->CloseInput();
        m_Process->WaitForExit(120000);
        const std::string log = Log();
        std::fprintf(stderr, "---- end of %s ----\n%s\n", e2etest::CorePeerLog(m_Folder).c_str(),
                     log.substr(log.size() > 20000 ? log.size() - 20000 : 0).c_str());
    }

    e2etest::ChildProcess& process() { return *m_Process; }
    std::string Log() const { return hvtest::ReadFile(e2etest::CorePeerLog(m_Folder)); }

    // The first line not taken yet for which `match` holds, taken; "" when
    // none came within timeoutMs.
    std::string Take(const std::function<bool(const std::string&)>& match, int timeoutMs = 120000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        size_t looked = 0;
        for (;;) {
            for (; looked < m_Lines.size(); ++looked) {
                if (!m_Taken[looked] && match(m_Lines[looked])) {
                    m_Taken[looked] = true;
                    return m_Lines[looked];
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::string();
            std::string line = m_Process->ReadLine(static_cast<int>(left.count()));
            if (line.empty()) continue;
            m_Lines.push_back(line);
            m_Taken.push_back(false);
        }
    }
    std::string Take(const std::string& exact, int timeoutMs = 120000) {
        return Take([&](const std::string& l) { return l == exact; }, timeoutMs);
    }
    // Runs one command and returns its reply line (the first untaken line
    // that starts with the command's word).
    std::string Command(const std::string& command, int timeoutMs = 120000) {
        if (!m_Process->WriteLine(command)) return std::string();
        const std::string word = command.substr(0, command.find(' '));
        return Take([&](const std::string& l) { return l == word || l.rfind(word + " ", 0) == 0; }, timeoutMs);
    }
    // Reads what has arrived until now, without waiting for more.
    void Drain() {
        for (std::string l; !(l = m_Process->ReadLine(50)).empty();) {
            m_Lines.push_back(l);
            m_Taken.push_back(false);
        }
    }
    size_t Count(const std::function<bool(const std::string&)>& match) {
        Drain();
        size_t n = 0;
        for (const std::string& l : m_Lines)
            if (match(l)) ++n;
        return n;
    }
    size_t CountStarting(const std::string& prefix) {
        return Count([&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }
    // Ends it through its standard input; its exit code.
    int End() {
        m_Process->CloseInput();
        return m_Process->WaitForExit(120000);
    }

private:
    fs::path m_Folder;
    std::unique_ptr<e2etest::ChildProcess> m_Process;
    std::vector<std::string> m_Lines;
    std::vector<bool> m_Taken;
};

std::string Message(Win32::UINT msg, Win32::WPARAM w, Win32::LPARAM l) {
    return std::to_string(msg) + " " + std::to_string(w) + " " + std::to_string(l);
}
const std::string kConnectedCable = Message(1325, 0, 0);
const std::string kConnectedNetwork = Message(1325, 0, 1);
const std::string kLost = Message(1326, 0, 0);
const std::string kMinimise = Message(Win32::WM_SYSCOMMAND, Win32::SC_MINIMIZE, 0);
const std::string kRestore = Message(Win32::WM_SYSCOMMAND, Win32::SC_RESTORE, 0);

// An echo is answered within 100 ms or counts as missed; as the page base
// does, a missed one is tried again.
bool EchoAnswered(CoreComputer& c) {
    for (int i = 0; i < 200; ++i)
        if (c.Command("echo") == "echo 1") return true;
    return false;
}

// The lines of an nft listing that carry the rule name.
size_t RuleCount(const std::string& listing, const std::string& name, std::string* line = nullptr) {
    size_t n = 0;
    std::istringstream in(listing);
    for (std::string l; std::getline(in, l);)
        if (l.find("comment \"" + name + "\"") != std::string::npos) {
            ++n;
            if (line) *line = l;
        }
    return n;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string f; in >> f;) out.push_back(f);
    return out;
}

TEST(CoreOverTheCable, TheApplicationsCallsBetweenTwoCores) {
    HV_REQUIRE_NET_NAMESPACES();
    HV_REQUIRE_DBUSMOCK();
    hvtest::CableNamespaces cable;
    ASSERT_TRUE(cable.ok()) << cable.error();
    hvtest::DbusMock logind;  // B's console session
    ASSERT_TRUE(logind.StartLogind(static_cast<uint32_t>(::getuid()), "root", "c3")) << logind.error();
    hvtest::TempDir temp;
    CoreComputer a(temp / "a", {&cable.a(), {"--firewall", "nft"}, ""});
    CoreComputer b(temp / "b", {&cable.b(), {"--firewall", "nft"}, logind.Address(hvtest::DbusMock::Bus::System)});
    ASSERT_EQ("ready", a.Take("ready"));
    ASSERT_EQ("ready", b.Take("ready"));
    ASSERT_EQ(kConnectedCable, a.Take(kConnectedCable));
    ASSERT_EQ(kConnectedCable, b.Take(kConnectedCable));

    EXPECT_TRUE(EchoAnswered(a));
    EXPECT_TRUE(EchoAnswered(b));
    EXPECT_EQ("version 1", a.Command("version"));
    EXPECT_EQ("version 1", b.Command("version"));

    // Both ask for the connection id: afterwards one GUID on both sides and
    // in both metrics reporters.
    const std::vector<std::string> fa = Fields(a.Command("connid"));
    const std::vector<std::string> fb = Fields(b.Command("connid"));
    ASSERT_EQ(4u, fa.size());
    ASSERT_EQ(4u, fb.size());
    EXPECT_EQ("1", fa[1]);
    EXPECT_EQ("1", fb[1]);
    EXPECT_EQ(fa[2], fa[3]);
    EXPECT_EQ(fb[2], fb[3]);
    const std::vector<std::string> again = Fields(a.Command("connid"));
    ASSERT_EQ(4u, again.size());
    EXPECT_EQ(fb[2], again[2]);
    EXPECT_EQ(36u, fb[2].size());

    // Busy and idle announcements: B hears each change once.
    EXPECT_EQ("busy 1", a.Command("busy 1"));
    EXPECT_EQ("busy 1", a.Command("busy 3"));
    EXPECT_EQ("idle 1", a.Command("idle"));
    EXPECT_EQ("idle 1", a.Command("idle"));
    EXPECT_EQ("busy 1", a.Command("busy 5"));  // a marker after the second idle
    EXPECT_EQ("transfer 0 0 1", b.Take([](const std::string& l) { return l.rfind("transfer", 0) == 0; }));
    EXPECT_EQ("transfer 0 1 3", b.Take([](const std::string& l) { return l.rfind("transfer", 0) == 0; }));
    EXPECT_EQ("transfer 1 3 0", b.Take([](const std::string& l) { return l.rfind("transfer", 0) == 0; }));
    EXPECT_EQ("transfer 0 0 5", b.Take([](const std::string& l) { return l.rfind("transfer", 0) == 0; }));
    EXPECT_EQ("idle 1", a.Command("idle"));

    // Remote control's settings: minimised and adjusted, then restored twice.
    EXPECT_EQ("adjust 1", a.Command("adjust 1"));
    EXPECT_EQ(kMinimise, b.Take(kMinimise));
    EXPECT_EQ("adjust 1", a.Command("adjust 0"));
    EXPECT_EQ(kRestore, b.Take(kRestore));
    EXPECT_EQ("adjust 0", a.Command("adjust 0"));
    EXPECT_EQ(kRestore, b.Take(kRestore));

    EXPECT_EQ("cancel", a.Command("cancel"));
    EXPECT_EQ("remote-cancel", b.Take("remote-cancel"));
    EXPECT_EQ("echo-bytes 1", a.Command("echo-bytes 1048576"));

    // B's console session, as its logind tells.
    EXPECT_EQ("locked 0", a.Command("locked"));
    ASSERT_TRUE(logind.Call(hvtest::DbusMock::Bus::System, "org.freedesktop.login1", "/org/freedesktop/login1/session/c3",
                            "org.freedesktop.login1.Session", "SetLockedHint", {hvtest::BusValue::Bool(true)}));
    EXPECT_EQ("locked 1", a.Command("locked"));
    EXPECT_EQ("locked 0", b.Command("locked"));  // A has no logind

    // A disconnects: B loses the link once.
    EXPECT_EQ("connected 1", a.Command("connected"));
    EXPECT_EQ("disconnect 1", a.Command("disconnect"));
    EXPECT_EQ(kLost, b.Take(kLost));
    EXPECT_EQ("connected 0", b.Command("connected"));
    EXPECT_EQ("connected 0", a.Command("connected"));
    EXPECT_EQ(1u, b.Count([](const std::string& l) { return l == kLost; }));
    EXPECT_EQ(0u, a.Count([](const std::string& l) { return l == kLost; }));  // a stop is not a loss
    for (CoreComputer* c : {&a, &b}) EXPECT_EQ(1u, c->Count([](const std::string& l) { return l == kConnectedCable; }));
    EXPECT_EQ(0, a.End());
    EXPECT_EQ(0, b.End());
}

TEST(CoreOverTheCable, AKilledPeerFailsEveryCallAtOnceAndTheRulesStayOne) {
    HV_REQUIRE_NET_NAMESPACES();
    hvtest::CableNamespaces cable;
    ASSERT_TRUE(cable.ok()) << cable.error();
    hvtest::TempDir temp;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        CoreComputer a(temp / "a", {&cable.a(), {"--firewall", "nft"}, ""});
        CoreComputer b(temp / "b", {&cable.b(), {"--firewall", "nft"}, ""});
        ASSERT_EQ(kConnectedCable, a.Take(kConnectedCable));
        ASSERT_EQ(kConnectedCable, b.Take(kConnectedCable));
        if (run == 0) {
            EXPECT_EQ(0, a.End());
            EXPECT_EQ(0, b.End());
            continue;
        }
        b.process().Signal(SIGKILL);
        EXPECT_EQ(-1, b.process().WaitForExit(120000));
        EXPECT_EQ(kLost, a.Take(kLost));
        EXPECT_EQ("connected 0", a.Command("connected"));
        // Every client call fails at once (each within the watchdog, none waits for good).
        for (const std::string c : {"echo", "version", "locked", "busy 1", "idle", "adjust 1", "echo-bytes 16"})
            EXPECT_EQ(c.substr(0, c.find(' ')) + " 0", a.Command(c));
        EXPECT_EQ("0", Fields(a.Command("connid"))[1]);
        EXPECT_EQ("disconnect 1", a.Command("disconnect"));  // the channel still ran, looking for its peer
        EXPECT_EQ("connected 0", a.Command("connected"));
        EXPECT_EQ(1u, a.Count([](const std::string& l) { return l == kLost; }));
        EXPECT_EQ(0, a.End());
    }
    // After two runs each side holds one cable rule, on its cable veth.
    for (hvtest::NetNamespace* ns : {&cable.a(), &cable.b()}) {
        std::string listing, line;
        ASSERT_EQ(0, ns->Exec({"nft", "list", "chain", "inet", "halvern_share", "input"}, &listing)) << listing;
        EXPECT_EQ(1u, RuleCount(listing, "Halvern Share", &line)) << listing;
        const std::string device = ns == &cable.a() ? cable.options().nameA : cable.options().nameB;
        EXPECT_NE(std::string::npos, line.find("iifname \"" + device + "\"")) << line;
        EXPECT_NE(std::string::npos, line.find("ip saddr 169.254.0.0/16")) << line;
        EXPECT_NE(std::string::npos, line.find("dport 6547-6562")) << line;
    }
}

uint64_t StatsField(const std::string& line, size_t i) {
    std::vector<std::string> f = Fields(line);
    return f.size() == 3 ? std::strtoull(f[i].c_str(), nullptr, 10) : 0;
}

TEST(CoreOverTheCable, AStressRunLoadsTheLinkUntilStopped) {
    HV_REQUIRE_NET_NAMESPACES();
    hvtest::CableNamespaces cable;
    ASSERT_TRUE(cable.ok()) << cable.error();
    hvtest::TempDir temp;
    CoreComputer a(temp / "a", {&cable.a(), {}, ""});
    CoreComputer b(temp / "b", {&cable.b(), {}, ""});
    ASSERT_EQ(kConnectedCable, a.Take(kConnectedCable));
    ASSERT_EQ(kConnectedCable, b.Take(kConnectedCable));
    const uint64_t sent0 = StatsField(a.Command("stats"), 1);
    const uint64_t received0 = StatsField(b.Command("stats"), 2);
    EXPECT_EQ("stress-start 1", a.Command("stress-start 2 1024000"));
    EXPECT_EQ("stress-start 1", a.Command("stress-start 4 10"));  // running: nothing changes
    const uint64_t enough = 8ull * 1024000;
    EXPECT_TRUE(e2etest::WaitUntil([&] { return StatsField(a.Command("stats"), 1) > sent0 + enough; }, 120000));
    EXPECT_TRUE(e2etest::WaitUntil([&] { return StatsField(b.Command("stats"), 2) > received0 + enough; }, 120000));
    EXPECT_EQ("stress-stop", a.Command("stress-stop"));
    // The burst after a connection check: 1 once it has ended, having sent.
    const uint64_t beforeBurst = StatsField(b.Command("stats"), 1);
    EXPECT_EQ("burst 1", b.Command("burst"));
    EXPECT_GT(StatsField(b.Command("stats"), 1), beforeBurst + 1024000);
    // Stopped: the counters move only by the pings from now on.
    const uint64_t sent1 = StatsField(a.Command("stats"), 1);
    EXPECT_EQ("version 1", a.Command("version"));
    EXPECT_LT(StatsField(a.Command("stats"), 1), sent1 + 1024000);
    EXPECT_EQ(0, a.End());
    EXPECT_EQ(0, b.End());
}

// ---- Network mode ----------------------------------------------------------------------------

struct NetworkRig {
    NetworkRig() : lan(e2etest::LanLinkOptions("169.254.20.1/16", "169.254.20.2/16")) {
        if (!lan.ok()) {
            error = lan.error();
            return;
        }
        std::string out;
        hvtest::NetNamespace& a = lan.a();
        if (!a.AddAddress("lan0", "169.254.21.1/16", &out)) {
            error = out;
            return;
        }
        struct Pair {
            const char *x, *y, *alias;
        };
        for (const Pair& p : {Pair{"hv0", "hv1", "Hyper-V Virtual Ethernet Adapter"},
                              Pair{"us0", "us1", "usb4(tm) p2p network adapter"}}) {
            if (!a.AddVethPair(p.x, p.y, &out)) {
                error = out;
                return;
            }
            for (const char* end : {p.x, p.y}) {
                if (a.Ip({"link", "set", end, "alias", p.alias}, &out) != 0 || !a.SetUp(end, true, &out)) {
                    error = out;
                    return;
                }
            }
            for (const char* end : {p.x, p.y}) {
                if (!a.WaitRunning(end, 120000)) {
                    error = std::string(end) + " does not come up";
                    return;
                }
            }
        }
        ok = true;
    }
    hvtest::CableNamespaces lan;
    bool ok = false;
    std::string error;
};

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// How long a connection may take on a busy machine (a watchdog, for both
// sides together, so that a link that never comes up fails the test inside
// its run time with the logs shown), and how long a pair that must not
// connect is watched.
constexpr int kConnectLimitMs = 180000;
constexpr int kNoConnectionWaitMs = 20000;

// Both computers post the network connection within one watchdog: 1325
// with lParam 1 and, as wParam, the status callback's arming (one more
// after every refused link).
bool BothConnectOverTheNetwork(CoreComputer& a, CoreComputer& b, Win32::WPARAM armingA = 0,
                               Win32::WPARAM armingB = 0) {
    const auto start = std::chrono::steady_clock::now();
    const std::string connectedA = Message(1325, armingA, 1), connectedB = Message(1325, armingB, 1);
    if (a.Take(connectedA, kConnectLimitMs) != connectedA) return false;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const int left = std::max(1, kConnectLimitMs - static_cast<int>(spent.count()));
    return b.Take(connectedB, left) == connectedB;
}

const std::string kCodeA = "00318407", kCodeB = "00950261", kWrongCode = "00111111";

// The link's confirmation number a computer shows once it has checked the
// other one ("confirm-number <digits> <peer address>"): its fields, none when
// it did not come.
std::vector<std::string> TakeConfirmationNumber(CoreComputer& c) {
    return Fields(c.Take([](const std::string& l) { return l.rfind("confirm-number ", 0) == 0; }, kConnectLimitMs));
}

bool IsSixDigits(const std::string& s) {
    return s.size() == 6 && s.find_first_not_of("0123456789") == std::string::npos;
}

// Both computers connect, show the same six digits, and are confirmed by
// their users; false (with the reason in the test's output) otherwise.
bool PairAndConfirm(CoreComputer& a, CoreComputer& b, Win32::WPARAM armingA = 0, Win32::WPARAM armingB = 0) {
    if (!BothConnectOverTheNetwork(a, b, armingA, armingB)) return false;
    const std::vector<std::string> na = TakeConfirmationNumber(a), nb = TakeConfirmationNumber(b);
    EXPECT_EQ(3u, na.size());
    EXPECT_EQ(3u, nb.size());
    if (na.size() != 3 || nb.size() != 3 || na[1] != nb[1] || !IsSixDigits(na[1])) return false;
    return a.Command("confirm") == "confirm 1" && b.Command("confirm") == "confirm 1";
}

TEST(CoreOverTheNetwork, TheRightCodesConnectOverTlsOnceBothUsersConfirmTheSameNumber) {
    HV_REQUIRE_NET_NAMESPACES();
    NetworkRig rig;
    ASSERT_TRUE(rig.ok) << rig.error;
    hvtest::TempDir temp;
    {
        CoreComputer a(temp / "a", {&rig.lan.a(),
                                    {"--setup-machine", "1", "--firewall", "nft", "--network", kCodeA, "--expect", kCodeB},
                                    ""});
        CoreComputer b(temp / "b", {&rig.lan.b(),
                                    {"--setup-machine", "1", "--firewall", "nft", "--network", kCodeB, "--expect", kCodeA},
                                    ""});
        ASSERT_TRUE(BothConnectOverTheNetwork(a, b));
        const std::vector<std::string> na = TakeConfirmationNumber(a), nb = TakeConfirmationNumber(b);
        ASSERT_EQ(3u, na.size());
        ASSERT_EQ(3u, nb.size());
        EXPECT_TRUE(IsSixDigits(na[1])) << na[1];
        EXPECT_EQ(na[1], nb[1]);
        EXPECT_EQ("169.254.20.2", na[2]);
        // Before its user confirms, a computer serves nothing of its own:
        // no file system, no application procedure.
        EXPECT_EQ("raw-call 0 0", a.Command("raw-call GetDrives 3000"));
        EXPECT_EQ("raw-call 0 0", b.Command("raw-call UI_VersionCheck 3000"));
        EXPECT_EQ("echo 0", a.Command("echo"));
        // A's user confirms: A serves B, B does not serve A yet.
        EXPECT_EQ("confirm 1", a.Command("confirm"));
        EXPECT_EQ("raw-call 1", b.Command("raw-call GetDrives 10000").substr(0, 10));
        EXPECT_EQ("raw-call 0 0", a.Command("raw-call GetDrives 3000"));
        EXPECT_EQ("confirm 1", b.Command("confirm"));
        EXPECT_TRUE(EchoAnswered(a));
        EXPECT_TRUE(EchoAnswered(b));
        EXPECT_EQ("version 1", a.Command("version"));
        EXPECT_EQ(0u, a.CountStarting("auth-failed") + b.CountStarting("auth-failed"));
        EXPECT_EQ(0, a.End());
        EXPECT_EQ(0, b.End());
        const std::string logA = a.Log(), logB = b.Log();
        EXPECT_EQ(2u, Occurrences(logA, "Adding network channel.  IP Address: ")) << logA;
        EXPECT_EQ(1u, Occurrences(logA, "IP Address: 169.254.20.1, Mask: 255.255.0.0, Brocast: 169.254.255.255"));
        EXPECT_EQ(1u, Occurrences(logA, "IP Address: 169.254.21.1, Mask: 255.255.0.0, Brocast: 169.254.255.255"));
        EXPECT_EQ(2u, Occurrences(logA, "Skipping well known network adapter 'Hyper-V Virtual Ethernet Adapter'"));
        EXPECT_EQ(2u, Occurrences(logA, "Skipping well known network adapter 'usb4(tm) p2p network adapter'"));
        EXPECT_EQ(1u, Occurrences(logB, "Adding network channel.  IP Address: 169.254.20.2"));
        EXPECT_EQ(1u, Occurrences(logA, "the user confirmed the link to 169.254.20.2")) << logA;
        // The number came from the commitment exchange, once on each side.
        EXPECT_EQ(1u, Occurrences(logA, "CLinkConfirmation - the link's confirmation number is ready")) << logA;
        EXPECT_EQ(1u, Occurrences(logB, "CLinkConfirmation - the link's confirmation number is ready")) << logB;
        EXPECT_EQ(0u, Occurrences(logA + logB, "CLinkConfirmation - the link is ended"));
        for (const std::string& secret : {kCodeA, kCodeB}) {
            EXPECT_EQ(std::string::npos, logA.find(secret));
            EXPECT_EQ(std::string::npos, logB.find(secret));
        }
    }
    // The local network's rule on each side: from the subnet, to port 6550.
    for (hvtest::NetNamespace* ns : {&rig.lan.a(), &rig.lan.b()}) {
        std::string listing, line;
        ASSERT_EQ(0, ns->Exec({"nft", "list", "chain", "inet", "halvern_share", "input"}, &listing)) << listing;
        EXPECT_EQ(1u, RuleCount(listing, "Halvern Share Wifi/Lan", &line)) << listing;
        EXPECT_NE(std::string::npos, line.find("ip saddr 169.254.0.0/16")) << line;
        EXPECT_NE(std::string::npos, line.find("dport 6550")) << line;
        EXPECT_EQ(std::string::npos, line.find("iifname")) << line;
    }
}

// B knows A's code (as anyone who heard one of A's datagrams can), but
// A's user typed nothing, then a code that is not B's: A accepts nobody.
TEST(CoreOverTheNetwork, ACodeKnowingPeerIsRefusedUntilItsOwnCodeIsTyped) {
    HV_REQUIRE_NET_NAMESPACES();
    NetworkRig rig;
    ASSERT_TRUE(rig.ok) << rig.error;
    hvtest::TempDir temp;
    CoreComputer a(temp / "a", {&rig.lan.a(), {"--setup-machine", "1", "--network", kCodeA}, ""});
    CoreComputer b(temp / "b", {&rig.lan.b(), {"--setup-machine", "1", "--network", kCodeB, "--expect", kCodeA}, ""});
    EXPECT_EQ("", a.Take(kConnectedNetwork, kNoConnectionWaitMs));
    EXPECT_EQ("expect 1", a.Command("expect " + kWrongCode));
    EXPECT_EQ("", a.Take(kConnectedNetwork, kNoConnectionWaitMs));
    EXPECT_EQ("", b.Take(kConnectedNetwork, 1));
    const std::string refusedLog = a.Log();
    EXPECT_NE(std::string::npos,
              refusedLog.find("refused the computer at 169.254.20.2: no code has been typed here for the other computer"))
        << refusedLog;
    EXPECT_NE(std::string::npos, refusedLog.find("refused the computer at 169.254.20.2: its code is not the one typed here"));
    // B's own code typed on A: both connect once both confirm.
    EXPECT_EQ("expect 1", a.Command("expect " + kCodeB));
    ASSERT_TRUE(PairAndConfirm(a, b));
    EXPECT_TRUE(EchoAnswered(b));
    EXPECT_EQ(0, a.End());
    EXPECT_EQ(0, b.End());
    for (const std::string& secret : {kCodeA, kCodeB, kWrongCode}) EXPECT_EQ(std::string::npos, a.Log().find(secret));
}

// A's user sees another number (or cancels): the link ends on both sides,
// and a new pairing with new codes is reported and checked again.
TEST(CoreOverTheNetwork, ARefusedNumberEndsTheLinkAndANewPairingConnects) {
    HV_REQUIRE_NET_NAMESPACES();
    NetworkRig rig;
    ASSERT_TRUE(rig.ok) << rig.error;
    hvtest::TempDir temp;
    CoreComputer a(temp / "a", {&rig.lan.a(), {"--setup-machine", "1", "--network", kCodeA, "--expect", kCodeB}, ""});
    CoreComputer b(temp / "b", {&rig.lan.b(), {"--setup-machine", "1", "--network", kCodeB, "--expect", kCodeA}, ""});
    ASSERT_TRUE(BothConnectOverTheNetwork(a, b));
    ASSERT_EQ(3u, TakeConfirmationNumber(a).size());
    ASSERT_EQ(3u, TakeConfirmationNumber(b).size());
    EXPECT_EQ("refuse 1", a.Command("refuse"));
    EXPECT_EQ(kLost, b.Take(kLost, kConnectLimitMs));
    EXPECT_EQ("echo 0", b.Command("echo"));
    EXPECT_NE(std::string::npos, a.Log().find("was not confirmed by this computer's user; it is closed"));
    // B's page does the same with the lost link; then both pair afresh.
    EXPECT_EQ("refuse 1", b.Command("refuse"));
    const std::string codeA2 = "00420137", codeB2 = "00736052";
    EXPECT_EQ("connect 1", a.Command("connect " + codeA2));
    EXPECT_EQ("connect 1", b.Command("connect " + codeB2));
    EXPECT_EQ("expect 1", a.Command("expect " + codeB2));
    EXPECT_EQ("expect 1", b.Command("expect " + codeA2));
    // The new link's messages carry the next arming, by which the old link's are told apart.
    ASSERT_TRUE(PairAndConfirm(a, b, 1, 1));
    EXPECT_TRUE(EchoAnswered(a));
    EXPECT_EQ(0, a.End());
    EXPECT_EQ(0, b.End());
}

// A computer on the same LAN (with every power of one: it floods copies of
// the datagrams it hears from an address of its own, accepts and opens TLS
// connections on the discovery port and holds each without a word) stands
// beside B. It knows no code, but B's datagram, which shows the codes, is
// the same from any address. The two real computers still show their
// numbers and pair.
TEST(CoreOverTheNetwork, AReplayedDatagramAndASilentTlsPeerDoNotKeepTheTwoComputersApart) {
    HV_REQUIRE_NET_NAMESPACES();
    NetworkRig rig;
    ASSERT_TRUE(rig.ok) << rig.error;
    hvtest::TempDir temp;
    ssltest::TestStore store;
    ASSERT_TRUE(store.Made()) << store.Why();
    // A's user has typed nothing yet: A accepts nobody.
    CoreComputer a(temp / "a", {&rig.lan.a(), {"--setup-machine", "1", "--network", kCodeA}, ""});
    CoreComputer b(temp / "b", {&rig.lan.b(), {"--setup-machine", "1", "--network", kCodeB, "--expect", kCodeA}, ""});
    ASSERT_EQ("connect 1", a.Take("connect 1"));
    ASSERT_EQ("connect 1", b.Take("connect 1"));
    // The replayer's address on B's side, added once both computers made
    // their channels (so B has none on it).
    std::string out;
    ASSERT_TRUE(rig.lan.b().AddAddress("lan1", "169.254.20.3/16", &out)) << out;
    hvtest::SilentReplayer replayer("169.254.20.3", "169.254.255.255", 6550, store.Folder());
    bool started = false;
    ASSERT_TRUE(rig.lan.b().Run([&] { started = replayer.Start({"169.254.20.1", "169.254.20.2"}); }));
    ASSERT_TRUE(started);
    // It has B's datagram (which shows A's code typed on B) and floods it.
    ASSERT_TRUE(hvtest::WaitUntil([&] { return replayer.ReplayedFrom("169.254.20.2") >= 50; }, 60000));
    // A's user types B's code: A takes B's datagram now, from either address.
    EXPECT_EQ("expect 1", a.Command("expect " + kCodeB));
    ASSERT_TRUE(BothConnectOverTheNetwork(a, b));
    const std::vector<std::string> na = TakeConfirmationNumber(a), nb = TakeConfirmationNumber(b);
    ASSERT_EQ(3u, na.size());
    ASSERT_EQ(3u, nb.size());
    EXPECT_TRUE(IsSixDigits(na[1])) << na[1];
    EXPECT_EQ(na[1], nb[1]);
    // Each shows an address of the other's own (A has two).
    EXPECT_EQ("169.254.20.2", na[2]);
    EXPECT_TRUE(nb[2] == "169.254.20.1" || nb[2] == "169.254.21.1") << nb[2];
    EXPECT_EQ("confirm 1", a.Command("confirm"));
    EXPECT_EQ("confirm 1", b.Command("confirm"));
    EXPECT_TRUE(EchoAnswered(a));
    EXPECT_TRUE(EchoAnswered(b));
    EXPECT_EQ(0u, a.CountStarting("auth-failed") + b.CountStarting("auth-failed"));
    replayer.Stop();
    EXPECT_EQ(0, a.End());
    EXPECT_EQ(0, b.End());
    // Each heard the datagram it took from a second address too.
    const std::string logA = a.Log(), logB = b.Log();
    EXPECT_LE(1u, Occurrences(logA, "CSecureBroadcastTcpChannel heard the same datagram from ")) << logA;
    EXPECT_LE(1u, Occurrences(logB, "CSecureBroadcastTcpChannel heard the same datagram from ")) << logB;
}

TEST(CoreOverTheNetwork, WithoutTheMachinesCertificatesNoLinkComesUp) {
    HV_REQUIRE_NET_NAMESPACES();
    NetworkRig rig;
    ASSERT_TRUE(rig.ok) << rig.error;
    hvtest::TempDir temp;
    CoreComputer a(temp / "a", {&rig.lan.a(), {"--network", kCodeA, "--expect", kCodeB}, ""});
    CoreComputer b(temp / "b", {&rig.lan.b(), {"--network", kCodeB, "--expect", kCodeA}, ""});
    EXPECT_EQ("", a.Take(kConnectedNetwork, kNoConnectionWaitMs));
    EXPECT_EQ("", b.Take(kConnectedNetwork, 1));
    EXPECT_TRUE(std::filesystem::is_empty(temp / "a/certificates"));
    EXPECT_EQ(0, a.End());
    EXPECT_EQ(0, b.End());
}

// ---- On loopback, with this process as the other computer -----------------------------------

TEST(CorePeer, ServesALoopbackRigAndEndsOnSigterm) {
    hvtest::TempDir temp;
    CoreComputer core(temp / "c", {nullptr, {"--listen", "127.0.0.1:0"}, ""});
    std::string listening = core.Take([](const std::string& l) { return l.rfind("listening ", 0) == 0; });
    ASSERT_FALSE(listening.empty());
    const int port = std::atoi(listening.c_str() + 10);
    ASSERT_GT(port, 0);
    SmartPtr<Transports::CTcpChannel> far =
        new Transports::CTcpChannel(Transports::DefaultStatusCallback, u"127.0.0.1", port);
    far->RegisterRPC(u"UI_VersionCheck", new hvtest::CScriptedCallback([](Transports::CCallbackParams& p) {
                         SmartPtr<Base::MemoryStream> out = new Base::MemoryStream();
                         Base::WritePrimitive(out.Get(), static_cast<uint32_t>(63));
                         p.m_Output = out->ToArray();
                     }));
    ASSERT_EQ(1, far->Start());
    ASSERT_EQ(kConnectedCable, core.Take(kConnectedCable));
    // The core's procedures are served once it reported the connection.
    SmartPtr<Base::ByteArray> reply;
    ASSERT_TRUE(far->MakeRemoteCall(u"UI_VersionCheck", new Base::ByteArray(static_cast<uint64_t>(0)), reply, 120000));
    ASSERT_EQ(4u, reply->get_Length());
    EXPECT_EQ(64, reply->get_Data()[0]);
    // A far side of another version: the check fails.
    EXPECT_EQ("version 0", core.Command("version"));
    ASSERT_TRUE(core.process().WriteLine("nonsense"));
    EXPECT_EQ("error unknown command 'nonsense'", core.Take("error unknown command 'nonsense'"));
    core.process().Signal(SIGTERM);
    EXPECT_EQ(0, core.process().WaitForExit(120000));
    far->Stop();
}

TEST(CorePeer, RefusesBadArguments) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--listen"}, {"--listen", "127.0.0.1"}, {"--firewall", "open"},
          {"--machine-dword", "NoValue"}, {"--unknown", "1"}}) {
        std::vector<std::string> argv = {HV_CORE_PEER_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        e2etest::ChildProcess p(argv);
        ASSERT_TRUE(p.Started());
        EXPECT_EQ(2, p.WaitForExit(120000)) << args[0];
    }
}

}  // namespace
