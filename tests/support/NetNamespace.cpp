/*
 * Creates short-lived network namespaces with iproute2's ip, wires them together with veth pairs,
 * and runs code or programs inside them. Commands that are waited for go through RunProgram;
 * NetNamespace::Ip adds the namespace name and the address check on top of it, and CableNamespaces
 * combines two NetNamespace objects into a linked pair. Failures are reported as false or -1 with
 * a text, and constructors keep theirs, so ok() has to be checked before an object is used. The
 * process id in each namespace name marks its owner, which lets a later process recognise
 * leftovers.
 */
#include "NetNamespace.h"

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; both spawn calls pass it on, so children get this
// process's environment.
extern char** environ;

namespace hvtest {

namespace {

// RemoveStaleNamespaces parses names of the form prefix, pid, dash, rest, so this prefix and the
// places that build names must change together.
constexpr const char* kPrefix = "hvt-";
constexpr const char* kNetnsDir = "/run/netns";

// Separates namespaces of one process: the first two of process 4242 might be hvt-4242-0-a and
// hvt-4242-1-b.
std::atomic<unsigned> g_counter{0};

// The result borrows the strings' buffers, so argv must outlive it unchanged. The closing null is
// how the spawn call finds the end.
std::vector<char*> MakeArgv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    out.reserve(argv.size() + 1);
    for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// Parses "a.b.c.d" with an optional "/len"; false for anything else.
bool ParseCidr(const std::string& text, unsigned char bytes[4], int& prefix) {
    // Stays -1 when there is no "/len", so callers can tell that from "/0".
    prefix = -1;
    std::string addr = text;
    auto slash = text.find('/');
    if (slash != std::string::npos) {
        addr = text.substr(0, slash);
        std::string len = text.substr(slash + 1);
        // At most two digits are accepted, so the number cannot exceed 99 before the range check.
        if (len.empty() || len.size() > 2) return false;
        prefix = 0;
        for (char c : len) {
            if (c < '0' || c > '9') return false;
            prefix = prefix * 10 + (c - '0');
        }
        if (prefix > 32) return false;
    }
    int part = 0;
    // -1 means no digit seen yet in this part, which is how "1..2.3" and a trailing dot are
    // refused.
    int value = -1;
    // Runs one step past the last character so that the end of the text closes the fourth part
    // just as a dot closes the others.
    for (size_t i = 0; i <= addr.size(); ++i) {
        if (i == addr.size() || addr[i] == '.') {
            // The part check comes before the write below and keeps a fifth part from going past
            // bytes[3].
            if (value < 0 || part > 3) return false;
            bytes[part++] = static_cast<unsigned char>(value);
            value = -1;
            continue;
        }
        if (addr[i] < '0' || addr[i] > '9') return false;
        // For "169" the value goes -1, 1, 16, 169; checking after each digit stops long runs of
        // digits early.
        value = (value < 0 ? 0 : value * 10) + (addr[i] - '0');
        if (value > 255) return false;
    }
    return part == 4;
}

// Whether a text looks like an IPv4 address at all (digits and dots, maybe a
// prefix), so that it must pass the address check.
bool LooksLikeIpv4(const std::string& text) {
    int dots = 0;
    bool digit = false;
    for (char c : text) {
        if (c == '.') ++dots;
        else if (c >= '0' && c <= '9') digit = true;
        else if (c != '/') return false;
    }
    // A plain number such as "5" has no dot and passes as an ordinary argument, while "10.1"
    // counts as an address and then fails the strict parse.
    return digit && dots >= 1;
}

void RemoveStaleNamespaces() {
    std::error_code ec;
    // With the error_code overloads a missing directory just ends the loop instead of throwing.
    for (auto it = std::filesystem::directory_iterator(kNetnsDir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.rfind(kPrefix, 0) != 0) continue;
        std::string rest = name.substr(std::strlen(kPrefix));
        // "hvt-4242-0-a" leaves "4242-0-a" here, so the dash is at 4 and the pid reads as 4242.
        auto dash = rest.find('-');
        if (dash == std::string::npos || dash == 0) continue;
        pid_t pid = 0;
        bool numeric = true;
        for (size_t i = 0; i < dash; ++i) {
            if (rest[i] < '0' || rest[i] > '9') numeric = false;
            else pid = pid * 10 + (rest[i] - '0');
        }
        if (!numeric || pid <= 0 || pid == ::getpid()) continue;
        // Signal 0 sends nothing and only tests for existence. Any error other than ESRCH, such as
        // EPERM for another user's process, means the owner may still live, so its namespace
        // stays.
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // its process is alive
        RunProgram({"ip", "netns", "delete", name});
    }
}

// Keeps ASCII letters and digits, turns every other byte into '_' and stops at 16 characters:
// "my-tag" becomes "my_tag".
std::string Sanitise(const std::string& tag) {
    std::string out;
    for (char c : tag) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        out += ok ? c : '_';
        if (out.size() >= 16) break;
    }
    return out.empty() ? std::string("ns") : out;
}

}  // namespace

int RunProgram(const std::vector<std::string>& argv, std::string* output) {
    if (output) output->clear();
    if (argv.empty()) return -1;
    int fds[2];
    // Close-on-exec keeps the original pipe ends out of children; the copies made by dup2 below
    // lose that flag, so the program keeps just its outputs.
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    auto args = MakeArgv(argv);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // posix_spawnp returns the error number itself, which is why strerror gets rc and not errno.
    if (rc != 0) {
        ::close(fds[0]);
        if (output) *output = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
        return -1;
    }
    char buf[4096];
    // Drained before waitpid, even when nobody wants the output: a child that fills the pipe would
    // block and never exit. End of file arrives only after every write end is closed, including
    // this process's own, closed above.
    for (;;) {
        ssize_t n = ::read(fds[0], buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (output) output->append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool IsAllowedTestAddress(const std::string& text) {
    unsigned char b[4];
    int prefix = -1;
    if (!ParseCidr(text, b, prefix)) return false;
    if (b[0] == 127) return prefix < 0 || prefix >= 8;
    return b[0] == 169 && b[1] == 254 && (prefix < 0 || prefix >= 16);
}

bool CanMakeNetNamespaces(std::string* reason) {
    static std::once_flag once;
    static bool can = false;
    static std::string why;
    // The probe runs once; later calls return the stored answer, and threads calling meanwhile
    // wait for it.
    std::call_once(once, [] {
        if (::geteuid() != 0) {
            why = "the tests do not run as root";
            return;
        }
        std::string out;
        if (RunProgram({"ip", "-V"}, &out) != 0) {
            why = "iproute2's ip cannot be run (" + out + ")";
            return;
        }
        // Carries the pid like the other names, so the stale sweep can remove the probe if this
        // process dies before deleting it.
        std::string name = std::string(kPrefix) + std::to_string(::getpid()) + "-probe";
        if (RunProgram({"ip", "netns", "add", name}, &out) != 0) {
            why = "ip netns add failed: " + out;
            return;
        }
        int veth = RunProgram({"ip", "-n", name, "link", "add", "hvprobe0", "type", "veth", "peer", "name",
                               "hvprobe1"},
                              &out);
        // The delete below reuses out and RunProgram clears it first, so the veth message is saved
        // here. Deleting before looking at the result removes the probe in both cases.
        std::string vethOut = out;
        RunProgram({"ip", "netns", "delete", name}, &out);
        if (veth != 0) {
            why = "veth pairs cannot be made: " + vethOut;
            return;
        }
        can = true;
    });
    if (reason) *reason = why;
    return can;
}

// ---- NetNamespace ----------------------------------------------------------------

NetNamespace::NetNamespace(const std::string& tag) {
    static std::once_flag cleaned;
    // The sweep runs before this process creates its first NetNamespace.
    std::call_once(cleaned, RemoveStaleNamespaces);
    m_name = std::string(kPrefix) + std::to_string(::getpid()) + "-" + std::to_string(g_counter++) + "-" +
             Sanitise(tag);
    std::string out;
    if (RunProgram({"ip", "netns", "add", m_name}, &out) != 0) {
        m_error = "ip netns add " + m_name + " failed: " + out;
        return;
    }
    m_ok = true;
    if (Ip({"link", "set", "lo", "up"}, &out) != 0) {
        m_error = "cannot set lo up in " + m_name + ": " + out;
        m_ok = false;
    }
}

NetNamespace::~NetNamespace() {
    // Created or half created: remove it either way (quietly when absent).
    if (!m_name.empty()) RunProgram({"ip", "netns", "delete", m_name});
}

int NetNamespace::Ip(const std::vector<std::string>& args, std::string* output) const {
    // Every argument is checked before anything starts, so a refused call changes nothing.
    for (const auto& a : args) {
        if (LooksLikeIpv4(a) && !IsAllowedTestAddress(a)) {
            if (output) *output = "refused: " + a + " is not a link-local or loopback address";
            return -1;
        }
    }
    std::vector<std::string> argv{"ip", "-n", m_name};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, output);
}

bool NetNamespace::AddAddress(const std::string& device, const std::string& cidr, std::string* output) const {
    // Stricter than the check in Ip, which lets through text that does not look like IPv4; here
    // anything that is not an allowed address is refused.
    if (!IsAllowedTestAddress(cidr)) {
        if (output) *output = "refused: " + cidr + " is not a link-local or loopback address";
        return false;
    }
    return Ip({"address", "add", cidr, "brd", "+", "dev", device}, output) == 0;
}

bool NetNamespace::AddVethPair(const std::string& a, const std::string& b, std::string* output) const {
    return Ip({"link", "add", a, "type", "veth", "peer", "name", b}, output) == 0;
}

bool NetNamespace::AddAliasedVethPair(const std::string& a, const std::string& b, const std::string& alias,
                                      std::string* output) const {
    // Made in a namespace of its own, then both ends moved here.
    NetNamespace stage("stage");
    if (!stage.ok()) {
        if (output) *output = stage.error();
        return false;
    }
    // The chain stops at the first failing step, leaving that step's text in output. Ends already
    // moved survive the stage's removal; those still in it go with it.
    return stage.Ip({"link", "add", a, "type", "veth", "peer", "name", b}, output) == 0 &&
           stage.Ip({"link", "set", a, "alias", alias}, output) == 0 &&
           stage.Ip({"link", "set", a, "netns", m_name}, output) == 0 &&
           stage.Ip({"link", "set", b, "netns", m_name}, output) == 0;
}

bool NetNamespace::SetUp(const std::string& device, bool up, std::string* output) const {
    return Ip({"link", "set", device, up ? "up" : "down"}, output) == 0;
}

bool NetNamespace::WaitRunning(const std::string& device, int timeoutMs) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::string out;
        // The match needs "state" and the spaces, because the flags in the same line can contain
        // UP without the link being operational. A failing ip counts as not yet up, and the test
        // precedes the deadline check, so even a timeout of 0 looks once.
        if (Ip({"-o", "link", "show", "dev", device}, &out) == 0 && out.find(" state UP ") != std::string::npos)
            return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool NetNamespace::Run(const std::function<void()>& fn) const {
    std::string path = std::string(kNetnsDir) + "/" + m_name;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool joined = false;
    // setns changes only the calling thread, so a thread of its own leaves the caller's namespace
    // untouched and needs no switching back.
    std::thread worker([&] {
        if (::setns(fd, CLONE_NEWNET) != 0) return;
        joined = true;
        // An exception leaving a thread function would terminate the process, so it becomes a test
        // failure instead. Run still returns true then, since the namespace was joined.
        try {
            fn();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "exception inside namespace " << m_name << ": " << e.what();
        } catch (...) {
            ADD_FAILURE() << "unknown exception inside namespace " << m_name;
        }
    });
    worker.join();
    ::close(fd);
    return joined;
}

int NetNamespace::Exec(const std::vector<std::string>& argv, std::string* output) const {
    std::vector<std::string> full{"ip", "netns", "exec", m_name};
    full.insert(full.end(), argv.begin(), argv.end());
    return RunProgram(full, output);
}

pid_t NetNamespace::Spawn(const std::vector<std::string>& argv) const {
    std::vector<std::string> full{"ip", "netns", "exec", m_name};
    full.insert(full.end(), argv.begin(), argv.end());
    auto args = MakeArgv(full);
    // Only standard input is redirected; the program shares the test's standard output and error.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// ---- CableNamespaces -----------------------------------------------------------

CableNamespaces::CableNamespaces(const CableLinkOptions& options)
    : m_options(options), m_a("a"), m_b("b") {
    // Both namespaces already exist here; if Build fails they stay until this object is destroyed.
    m_ok = Build(m_error);
}

bool CableNamespaces::Build(std::string& error) {
    const CableLinkOptions& o = m_options;
    auto fail = [&](const std::string& what, const std::string& out) {
        error = what + ": " + out;
        return false;
    };
    if (!m_a.ok()) return fail("namespace a", m_a.error());
    if (!m_b.ok()) return fail("namespace b", m_b.error());
    // Checked before the link is made, so a refused address leaves both namespaces without a veth
    // pair.
    for (const auto* addr : {&o.addressA, &o.addressB})
        if (!addr->empty() && !IsAllowedTestAddress(*addr))
            return fail("refused address", *addr + " is not a link-local address");
    std::string out;
    // The trailing netns applies to the peer, which is thus created directly in namespace b and
    // needs no move.
    if (m_a.Ip({"link", "add", o.nameA, "type", "veth", "peer", "name", o.nameB, "netns", m_b.name()}, &out) != 0)
        return fail("cannot make the veth pair", out);
    if (!o.alias.empty()) {
        if (m_a.Ip({"link", "set", o.nameA, "alias", o.alias}, &out) != 0) return fail("cannot set the alias", out);
        if (m_b.Ip({"link", "set", o.nameB, "alias", o.alias}, &out) != 0) return fail("cannot set the alias", out);
    }
    if (!o.addressA.empty() && !m_a.AddAddress(o.nameA, o.addressA, &out))
        return fail("cannot add " + o.addressA, out);
    if (!o.addressB.empty() && !m_b.AddAddress(o.nameB, o.addressB, &out))
        return fail("cannot add " + o.addressB, out);
    if (o.up) {
        // Both ends are set up before either wait, because a veth end has carrier only while its
        // peer is up too; waiting on the first end earlier would run into the timeout.
        if (!m_a.SetUp(o.nameA, true, &out)) return fail("cannot set " + o.nameA + " up", out);
        if (!m_b.SetUp(o.nameB, true, &out)) return fail("cannot set " + o.nameB + " up", out);
        if (!m_a.WaitRunning(o.nameA)) return fail(o.nameA + " did not come up", "no carrier");
        if (!m_b.WaitRunning(o.nameB)) return fail(o.nameB + " did not come up", "no carrier");
    }
    return true;
}

}  // namespace hvtest
