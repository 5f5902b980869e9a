// Folder synchronisation between two hosts: two sync_peer processes, each in
// its own network namespace with its own home folders and drive map, joined
// by a veth pair named like the cable and linked by the cable channel.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "NetNamespace.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;

void WriteRandomFile(const fs::path& p, size_t size, uint32_t seed) {
    fs::create_directories(p.parent_path());
    std::mt19937 gen(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(gen());
    std::ofstream(p, std::ios::binary) << bytes;
}

std::set<std::string> Entries(const fs::path& root) {
    std::set<std::string> out;
    if (!fs::exists(root)) return out;
    for (auto& e : fs::recursive_directory_iterator(root))
        out.insert(e.path().lexically_relative(root).string() + (e.is_directory() ? "/" : ""));
    return out;
}

int64_t WriteTime100ns(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 10000000 + st.st_mtim.tv_nsec / 100;
}

// Both trees hold the same entries, files with the same bytes and write times.
void ExpectSameTrees(const fs::path& a, const fs::path& b) {
    EXPECT_EQ(Entries(a), Entries(b));
    for (auto& e : fs::recursive_directory_iterator(a)) {
        if (!e.is_regular_file()) continue;
        const fs::path other = b / fs::relative(e.path(), a);
        EXPECT_EQ(hvtest::ReadFile(e.path()), hvtest::ReadFile(other)) << other;
        EXPECT_EQ(WriteTime100ns(e.path()), WriteTime100ns(other)) << other;
    }
}

// Names a run must never leave behind: temporaries and conflict copies.
std::vector<std::string> LeftoverNames(const fs::path& root) {
    std::vector<std::string> out;
    for (const std::string& e : Entries(root))
        if (e.find(".~hv") != std::string::npos || e.find(".part") != std::string::npos ||
            e.find(" - Copy ") != std::string::npos)
            out.push_back(e);
    return out;
}

// Files below `from` that `to` does not hold under the same relative name.
size_t MissingFiles(const fs::path& from, const fs::path& to) {
    size_t n = 0;
    for (auto& e : fs::recursive_directory_iterator(from))
        if (e.is_regular_file() && !fs::exists(to / fs::relative(e.path(), from))) ++n;
    return n;
}

// The numbers of a "result R sent S received V failed F" line.
struct RunResult {
    int result = -1;
    size_t sent = 0, received = 0, failed = 0;
};

bool ParseResult(const std::string& line, RunResult& out) {
    std::istringstream in(line);
    std::string result, sent, received, failed;
    in >> result >> out.result >> sent >> out.sent >> received >> out.received >> failed >> out.failed;
    return in && result == "result" && sent == "sent" && received == "received" && failed == "failed";
}

// One computer: a sync_peer inside a namespace, its own home folders beside
// its drive C:.
class Computer {
public:
    Computer(const hvtest::NetNamespace& ns, const fs::path& folder, const std::vector<std::string>& options) {
        for (const char* d : {"c", "home", "home/.config", "home/.cache", "home/.local/share"})
            fs::create_directories(folder / d);
        const std::string home = (folder / "home").string();
        std::vector<std::string> argv{"ip",
                                      "netns",
                                      "exec",
                                      ns.name(),
                                      "env",
                                      "HOME=" + home,
                                      "XDG_CONFIG_HOME=" + home + "/.config",
                                      "XDG_CACHE_HOME=" + home + "/.cache",
                                      "XDG_DATA_HOME=" + home + "/.local/share",
                                      HV_SYNC_PEER_PATH,
                                      "--root",
                                      (folder / "c").string()};
        argv.insert(argv.end(), options.begin(), options.end());
        m_process = std::make_unique<e2etest::ChildProcess>(argv);
    }
    e2etest::ChildProcess& process() { return *m_process; }

private:
    std::unique_ptr<e2etest::ChildProcess> m_process;
};

// The peers notice a link that carries nothing after this long.
constexpr const char* kPeerTimeoutMs = "4000";

TEST(SyncOverTheCable, LinkDownMidRunThenBothRestartedAndTheRerunCompletes) {
    HV_REQUIRE_NET_NAMESPACES();
    hvtest::CableNamespaces cable;
    ASSERT_TRUE(cable.ok()) << cable.error();
    hvtest::TempDir temp;
    const fs::path a = temp / "a", b = temp / "b";
    const fs::path aData = a / "c/data", bData = b / "c/data";
    // Many more files than copies in flight: when the link goes at the 50th
    // file shown, the walk cannot have started them all.
    constexpr int kOut = 300;
    for (int i = 0; i < kOut; ++i)
        WriteRandomFile(aData / ("out" + std::to_string(i % 6)) / ("f" + std::to_string(i) + ".bin"), 4096 + 37 * i,
                        100 + i);
    for (int i = 0; i < 20; ++i)
        WriteRandomFile(bData / ("in" + std::to_string(i % 2)) / ("g" + std::to_string(i) + ".bin"), 2048 + 11 * i,
                        300 + i);
    const std::string syncCommand = "sync C:\\data C:\\data ";

    {
        // The first run is held at its 50th file sent while the link goes down.
        Computer left(cable.a(), a, {"--peer-timeout", kPeerTimeoutMs, "--hold-at", "50"});
        Computer right(cable.b(), b, {"--peer-timeout", kPeerTimeoutMs});
        ASSERT_TRUE(left.process().Started() && right.process().Started());
        ASSERT_EQ(left.process().ReadLine(60000), "serving");
        ASSERT_EQ(right.process().ReadLine(60000), "serving");
        ASSERT_TRUE(left.process().WriteLine(syncCommand + (temp / "first.log").string()));
        ASSERT_EQ(left.process().ReadLine(60000), "held 50");
        std::string out;
        ASSERT_TRUE(cable.a().SetUp(cable.options().nameA, false, &out)) << out;
        ASSERT_TRUE(left.process().WriteLine("go"));
        RunResult first;
        const std::string line = left.process().ReadLine(120000);
        ASSERT_TRUE(ParseResult(line, first)) << line;
        EXPECT_EQ(first.result, 8);  // the link was lost
        // The application ends and starts again after a lost link.
        left.process().CloseInput();
        right.process().CloseInput();
        EXPECT_EQ(left.process().WaitForExit(60000), 0);
        EXPECT_EQ(right.process().WaitForExit(60000), 0);
    }
    const size_t toSend = MissingFiles(aData, bData);
    const size_t toReceive = MissingFiles(bData, aData);
    EXPECT_GT(toSend, 0u);
    EXPECT_LT(toSend, static_cast<size_t>(kOut));
    EXPECT_EQ(LeftoverNames(bData), std::vector<std::string>{});  // the file cut short is gone

    std::string out;
    ASSERT_TRUE(cable.a().SetUp(cable.options().nameA, true, &out)) << out;
    ASSERT_TRUE(cable.a().WaitRunning(cable.options().nameA));
    ASSERT_TRUE(cable.b().WaitRunning(cable.options().nameB));
    {
        Computer left(cable.a(), a, {"--peer-timeout", kPeerTimeoutMs});
        Computer right(cable.b(), b, {"--peer-timeout", kPeerTimeoutMs});
        ASSERT_EQ(left.process().ReadLine(60000), "serving");
        ASSERT_EQ(right.process().ReadLine(60000), "serving");
        const fs::path log = temp / "second.log";
        ASSERT_TRUE(left.process().WriteLine(syncCommand + log.string()));
        RunResult second;
        const std::string line = left.process().ReadLine(120000);
        ASSERT_TRUE(ParseResult(line, second)) << line;
        EXPECT_EQ(second.result, 9);
        EXPECT_EQ(second.sent, toSend);  // only what had not arrived
        EXPECT_EQ(second.received, toReceive);
        EXPECT_EQ(second.failed, 0u);
        EXPECT_TRUE(fs::exists(log));
        left.process().CloseInput();
        right.process().CloseInput();
        EXPECT_EQ(left.process().WaitForExit(60000), 0);
        EXPECT_EQ(right.process().WaitForExit(60000), 0);
    }
    ExpectSameTrees(aData, bData);
    EXPECT_EQ(Entries(aData).size(), static_cast<size_t>(kOut + 20 + 8));  // the files and their 8 folders
    EXPECT_EQ(LeftoverNames(aData), std::vector<std::string>{});
    EXPECT_EQ(LeftoverNames(bData), std::vector<std::string>{});
}

}  // namespace
