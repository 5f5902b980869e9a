// A big copy over a slow cable: two application cores (core_peer), each in
// its own network namespace, joined by a veth pair named like the cable whose
// two ends `tc` limits to a rate, linked by the cable channel with the peer
// time-out the core gives it (45 s). The file goes through the explorer's
// file copy over the link's file systems (the clipboard's file copy makes the
// same calls). Each copy keeps more data waiting for the wire than the wire
// carries in the peer time-out, so a keep-alive that waits behind the data is
// lost; a peer that stops must still be noticed within the time-out.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CoreLines.h"
#include "NetNamespace.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;
using e2etest::CoreLines;
using e2etest::CoreMessage;

const std::string kConnected = CoreMessage(1325, 0, 0);
const std::string kLost = CoreMessage(1326, 0, 0);
// The cable channel's peer time-out, as the application core sets it.
constexpr int kPeerTimeoutMs = 45000;

// `mib` MiB of bytes that do not compress (splitmix64).
void WriteNoise(const fs::path& path, uint64_t mib, uint64_t seed) {
    std::ofstream out(path, std::ios::binary);
    std::vector<uint64_t> block(1024 * 1024 / sizeof(uint64_t));
    uint64_t x = seed;
    for (uint64_t m = 0; m < mib; ++m) {
        for (uint64_t& v : block) {
            uint64_t z = (x += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            v = z ^ (z >> 31);
        }
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
}

bool SameBytes(const fs::path& a, const fs::path& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    if (!x || !y || fs::file_size(a) != fs::file_size(b)) return false;
    std::vector<char> p(1 << 20), q(1 << 20);
    while (x && y) {
        x.read(p.data(), static_cast<std::streamsize>(p.size()));
        y.read(q.data(), static_cast<std::streamsize>(q.size()));
        if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) return false;
    }
    return x.eof() && y.eof();
}

// The bytes in the regular files below `folder`.
uint64_t BytesBelow(const fs::path& folder) {
    uint64_t n = 0;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file(ec)) n += e.file_size(ec);
    return n;
}

// Two cores over a cable limited to `rate` (tc's notation) in both directions.
class SlowCable {
public:
    explicit SlowCable(const std::string& rate) {
        if (!m_Cable.ok()) {
            m_Error = m_Cable.error();
            return;
        }
        const std::pair<hvtest::NetNamespace*, std::string> ends[] = {{&m_Cable.a(), m_Cable.options().nameA},
                                                                      {&m_Cable.b(), m_Cable.options().nameB}};
        for (const auto& [ns, device] : ends) {
            std::string out;
            if (ns->Exec({"tc", "qdisc", "add", "dev", device, "root", "tbf", "rate", rate, "burst", "64kb", "latency",
                          "100ms"},
                         &out) != 0) {
                m_Error = "tc: " + out;
                return;
            }
        }
        m_Ok = true;
    }
    bool ok() const { return m_Ok; }
    const std::string& error() const { return m_Error; }
    hvtest::CableNamespaces& cable() { return m_Cable; }

private:
    hvtest::CableNamespaces m_Cable;
    bool m_Ok = false;
    std::string m_Error;
};

struct CopyCase {
    const char* rate;
    uint64_t mib;      // more than the time-out's worth of the wire
    bool toTheOther;   // A's file to B (A sends calls), or B's to A (B sends replies)
    int watchdogSeconds;
};

class SlowCableCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(SlowCableCopy, EndsWithEqualBytesAndNoLostLink) {
    HV_REQUIRE_NET_NAMESPACES();
    const CopyCase c = GetParam();
    SlowCable link(c.rate);
    ASSERT_TRUE(link.ok()) << link.error();
    hvtest::TempDir temp;
    CoreLines a(temp / "a", link.cable().a(), {});
    CoreLines b(temp / "b", link.cable().b(), {});
    ASSERT_EQ("ready", a.Take("ready", 120000));
    ASSERT_EQ("ready", b.Take("ready", 120000));
    ASSERT_EQ(kConnected, a.Take(kConnected, 120000));
    ASSERT_EQ(kConnected, b.Take(kConnected, 120000));

    CoreLines& owner = c.toTheOther ? a : b;
    CoreLines& receiver = c.toTheOther ? b : a;
    const fs::path source = owner.DriveC() / "big.bin";
    WriteNoise(source, c.mib, c.mib);
    ASSERT_EQ("copy 1", a.Command(std::string("copy ") + (c.toTheOther ? "to" : "from") + " C:\\big.bin C:\\"));
    EXPECT_EQ("copied 0", a.Take([](const std::string& l) { return l.rfind("copied ", 0) == 0; },
                                 c.watchdogSeconds * 1000));
    EXPECT_TRUE(SameBytes(source, receiver.DriveC() / "big.bin"));
    EXPECT_EQ(0u, a.Count(kLost));
    EXPECT_EQ(0u, b.Count(kLost));
    EXPECT_EQ("connected 1", a.Command("connected"));
    EXPECT_EQ(0, a.End());
    EXPECT_EQ(0, b.End());
    for (CoreLines* side : {&a, &b}) EXPECT_EQ(0u, e2etest::Occurrences(side->Log(), "Lost Peer")) << side->folder();
}

// 100 Mbit/s carry 536 MiB in the time-out, 20 Mbit/s 107 MiB (and a file
// above 256 MiB is copied in twelve sections at once, as a big copy is).
INSTANTIATE_TEST_SUITE_P(Rates, SlowCableCopy,
                         ::testing::Values(CopyCase{"100mbit", 800, true, 280}, CopyCase{"20mbit", 300, false, 280}),
                         [](const ::testing::TestParamInfo<CopyCase>& info) {
                             return std::string(info.param.toTheOther ? "To" : "From") + "TheOtherAt" +
                                    (info.param.rate[0] == '1' ? "100" : "20") + "Mbit";
                         });

TEST(SlowCableCopy, APeerThatStopsDuringTheCopyIsLostWithinThePeerTimeOut) {
    HV_REQUIRE_NET_NAMESPACES();
    SlowCable link("100mbit");
    ASSERT_TRUE(link.ok()) << link.error();
    hvtest::TempDir temp;
    CoreLines a(temp / "a", link.cable().a(), {});
    CoreLines b(temp / "b", link.cable().b(), {});
    ASSERT_EQ(kConnected, a.Take(kConnected, 120000));
    ASSERT_EQ(kConnected, b.Take(kConnected, 120000));
    WriteNoise(a.DriveC() / "big.bin", 400, 7);
    ASSERT_EQ("copy 1", a.Command("copy to C:\\big.bin C:\\"));
    // Once the copy is well under way, B stops (its sockets stay open).
    ASSERT_TRUE(e2etest::WaitUntil([&] { return BytesBelow(b.DriveC()) > 64ull * 1024 * 1024; }, 120000));
    b.process().Signal(SIGSTOP);
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_EQ(kLost, a.Take(kLost, kPeerTimeoutMs + 60000));
    const auto noticed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - stopped);
    // A generous bound: the time-out, and the passes of a busy machine.
    EXPECT_LT(noticed.count(), kPeerTimeoutMs / 1000 + 30);
    EXPECT_NE("copied 0", a.Take([](const std::string& l) { return l.rfind("copied ", 0) == 0; }, 120000));
    EXPECT_EQ(1u, e2etest::Occurrences(a.Log(), "CBaseChannel - Lost Peer (lastAck: ")) << a.Log();
    b.process().Signal(SIGCONT);
    EXPECT_EQ(0, a.End());
    EXPECT_EQ(0, b.End());
}

}  // namespace
