// sync_bench: folder synchronisation between two "computers" (two drive maps
// on one disk), the right one served over loopback TCP through the remote
// file system, beside rsync -a of the same data and raw loopback TCP.
//
//   sync_bench [MiB of the large file, default 1024] [number of small files, default 10000]
//              [copies in flight, default the synchronizer's own; 1 copies one file after the other]
//
// Measures, in one run (direction both ways, one folder pair; each first run
// and its rsync the best of two rounds taken in turn, on fresh destinations):
//   1. a first run over small 4 KiB files in 100 folders, half of them only
//      on the left and half only on the right, in files/s (with the time of
//      the estimation pass, the copy pass and the sync() after it);
//   2. one large file only on the left, beside the tree of 1 (already the
//      same on both sides), in MB/s;
//   3. a rerun with nothing to do, in seconds;
//   4. rsync -a of the same tree (first run and rerun), of the tree with
//      the large file into a copy of the tree (the run's own work, against
//      which 2 is compared) and of the large file alone;
//   5. raw loopback TCP: one thread writing 1 MiB blocks, one reading;
//   6. what the link carries: one small remote call, one 1 MiB write, and
//      small calls from as many threads as copies in flight (calls/s).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "OrvelleLib/Sync/FolderSynchronizer.h"
#include "OrvelleLib/FileSystems/RemoteFileSystem.h"

using namespace Bench;
using Base::SmartPtr;

namespace {

struct RunFigures {
    int result = 0;
    double seconds = 0;
    double copyBegins = 0;  // seconds from the start to the copy pass
    double flush = 0;       // seconds of the sync() after the run
    uint32_t sent = 0, received = 0;
    uint64_t frames = 0;  // frames the calling end sent (one a remote call)
    SwitchCount switchesFrom, switchesTo;  // the run's context switches
};

// Notes when the copy pass begins.
class PassSink : public Platform::IProgress {
public:
    Clock::time_point copyBegins{};
    void SetRange(unsigned) override {}
    void SetPosition(unsigned) override {}
    void SetText(const char16_t* t) override {
        if (t && Base::String(t) == Base::String(u"Synchronizing Files...")) copyBegins = Clock::now();
    }
    void SetSubText(const char16_t*) override {}
    void SetStatus(int) override {}
};

int g_CopiesInFlight = 0;  // set in main
Transports::CTcpChannel* g_Link = nullptr;  // the calling end, set in main

RunFigures Synchronize(OrvelleLib::IFileSystem* left, OrvelleLib::IFileSystem* right) {
    SmartPtr<OrvelleLib::CFolderSynchronizer> s = new OrvelleLib::CFolderSynchronizer();
    s->Direction = OrvelleLib::SyncBothWays;
    s->CopiesInFlight = g_CopiesInFlight;
    s->AddFolderPair(new OrvelleLib::CFolderPair(new OrvelleLib::CFolder(u"C:\\s", left),
                                                 new OrvelleLib::CFolder(u"C:\\s", right)));
    RunFigures f;
    SmartPtr<PassSink> sink = new PassSink();
    const uint64_t framesFrom = g_Link ? g_Link->GetStatistics().PacketsSent : 0;
    f.switchesFrom = ContextSwitches();
    auto t0 = Clock::now();
    f.result = s->SynchronizeFolders(sink, nullptr, left, right);
    const auto t1 = Clock::now();
    if (g_Link) f.frames = g_Link->GetStatistics().PacketsSent - framesFrom;
    ::sync();
    f.switchesTo = ContextSwitches();
    f.seconds = Seconds(t0, Clock::now());
    f.flush = Seconds(t1, Clock::now());
    if (sink->copyBegins != Clock::time_point{}) f.copyBegins = Seconds(t0, sink->copyBegins);
    SmartPtr<OrvelleLib::CSyncReport> report = s->SyncLog->CreateReport();
    f.sent = report->SendSuccesses;
    f.received = report->ReceiveSuccesses;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t largeMiB = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int smallFiles = argc > 2 ? std::atoi(argv[2]) : 10000;
    g_CopiesInFlight = argc > 3 ? std::atoi(argv[3]) : SmartPtr<OrvelleLib::CFolderSynchronizer>(
                                                           new OrvelleLib::CFolderSynchronizer())->CopiesInFlight;
    const uint64_t largeBytes = largeMiB << 20;

    char pattern[] = "/var/tmp/sync_bench.XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path root = pattern;
    for (const char* d : {"left/s", "right/s", "all/s", "rsync-tree", "large", "rsync-large"})
        fs::create_directories(root / d);

    std::printf("preparing %d files of 4 KiB (half on each side) and a %llu MiB file...\n", smallFiles,
                static_cast<unsigned long long>(largeMiB));
    std::vector<char> small(4096, 's');
    // The two halves, one on each side (again before each round).
    auto prepareHalves = [&] { WriteFirstRunTree(root / "left/s", root / "right/s", smallFiles); };
    prepareHalves();
    for (int i = 0; i < smallFiles; ++i) {
        const fs::path dir = root / "all/s" / ("d" + std::to_string(i % 100));
        if (i < 100) fs::create_directories(dir);
        std::ofstream(dir / ("f" + std::to_string(i)), std::ios::binary).write(small.data(), small.size());
    }
    ::sync();

    TwoComputers computers(root / "left", root / "right");
    if (!computers.Connect("sync_bench")) return 1;
    SmartPtr<OrvelleLib::CLocalFileSystem> left = computers.left;
    SmartPtr<OrvelleLib::CRemoteFileSystem> remote = computers.remote;
    LoopbackFileServer& link = computers.link;
    g_Link = link.client.Get();

    // Where the time of a remote file system goes: one small call, and one
    // 1 MiB write call, each a round trip over the channel.
    auto t0 = Clock::now();
    const int smallCalls = 2000;
    for (int i = 0; i < smallCalls; ++i) remote->GetFileAttributes_(u"C:\\s");
    const double smallCallMs = Seconds(t0, Clock::now()) * 1000.0 / smallCalls;
    // The same calls from as many threads as copies in flight: the calls per
    // second the link carries side by side.
    double parallelCallsPerSecond = 0;
    {
        const int threads = g_CopiesInFlight > 1 ? g_CopiesInFlight : 1, each = 20000 / threads;
        std::vector<std::thread> callers;
        t0 = Clock::now();
        for (int t = 0; t < threads; ++t)
            callers.emplace_back([&] {
                for (int i = 0; i < each; ++i) remote->GetFileAttributes_(u"C:\\s");
            });
        for (std::thread& c : callers) c.join();
        parallelCallsPerSecond = threads * each / Seconds(t0, Clock::now());
    }
    void* probe = remote->CreateFile_(u"C:\\probe.bin", Win32::GENERIC_WRITE, 0, Win32::CREATE_ALWAYS, 0);
    std::vector<char> mib(1 << 20, 'p');
    const int writeCalls = 100;
    t0 = Clock::now();
    for (int i = 0; i < writeCalls && probe != Win32::INVALID_HANDLE_VALUE; ++i) {
        Win32::DWORD written = 0;
        remote->WriteFile_(probe, mib.data(), static_cast<Win32::DWORD>(mib.size()), &written);
    }
    const double writeCallMs = Seconds(t0, Clock::now()) * 1000.0 / writeCalls;
    if (probe != Win32::INVALID_HANDLE_VALUE) remote->CloseFile(probe);
    remote->DeleteFile_(u"C:\\probe.bin");

    // Each first run is the best of two rounds taken in turn with rsync on
    // fresh destinations: the first copy into memory the machine has not
    // used for a while pays for it, and whichever ran first would pay alone.
    auto fresh = [](const fs::path& p) {
        std::error_code ignored;
        fs::remove_all(p, ignored);
        fs::create_directories(p);
        ::sync();
    };
    auto better = [](const RunFigures& a, const RunFigures& b) { return a.seconds > 0 && a.seconds < b.seconds ? a : b; };
    auto least = [](double a, double b) { return a > 0 && (b <= 0 || a < b) ? a : b; };
    RunFigures tree{};
    double rsyncTree = 0;
    for (int round = 0; round < 2; ++round) {
        if (round > 0) prepareHalves();
        const RunFigures run = Synchronize(left, remote);
        tree = round == 0 ? run : better(run, tree);
        fresh(root / "rsync-tree");
        rsyncTree = least(RunRsync(root / "all", root / "rsync-tree", true), rsyncTree);
    }
    const RunFigures rerun = Synchronize(left, remote);
    const double rsyncRerun = RunRsync(root / "all", root / "rsync-tree", true);

    WriteRandom(root / "large/large.bin", largeBytes, 1);
    // rsync gets the same work as the run: the tree, already copied, and
    // the new file beside it.
    fs::create_hard_link(root / "large/large.bin", root / "all/s/large.bin");
    ::sync();
    RunFigures large{};
    double rsyncLarge = 0, rsyncFileAlone = 0;
    for (int round = 0; round < 2; ++round) {
        std::error_code ignored;
        fs::remove(root / "right/s/large.bin", ignored);
        fs::remove(root / "left/s/large.bin", ignored);
        fs::copy_file(root / "large/large.bin", root / "left/s/large.bin");
        ::sync();
        const RunFigures run = Synchronize(left, remote);
        large = round == 0 ? run : better(run, large);
        fs::remove(root / "rsync-tree/s/large.bin", ignored);
        ::sync();
        rsyncLarge = least(RunRsync(root / "all", root / "rsync-tree", true), rsyncLarge);
        fresh(root / "rsync-large");
        rsyncFileAlone = least(RunRsync(root / "large", root / "rsync-large", true), rsyncFileAlone);
    }
    const double raw = RawTcpMBps(largeBytes);

    link.Stop();

    const double treeFps = smallFiles / tree.seconds, rsyncFps = smallFiles / rsyncTree;
    const double largeMBps = largeBytes / 1e6 / large.seconds, rsyncLargeMBps = largeBytes / 1e6 / rsyncLarge;
    std::printf("copies in flight: %d\n", g_CopiesInFlight);
    std::printf("first run, %d files (sent %u, received %u, result %d): %.2f s, %.0f files/s\n", smallFiles, tree.sent,
                tree.received, tree.result, tree.seconds, treeFps);
    std::printf("  of which estimation pass %.3f s, copy pass %.3f s, sync() %.3f s\n", tree.copyBegins,
                tree.seconds - tree.copyBegins - tree.flush, tree.flush);
    std::printf("rsync -a of the same tree:                              %.2f s, %.0f files/s\n", rsyncTree, rsyncFps);
    std::printf("no-change rerun (sent %u, received %u, result %d):      %.3f s\n", rerun.sent, rerun.received,
                rerun.result, rerun.seconds);
    std::printf("rsync -a rerun:                                         %.3f s\n", rsyncRerun);
    std::printf("large file, %llu MiB (sent %u, result %d):           %.1f MB/s\n",
                static_cast<unsigned long long>(largeMiB), large.sent, large.result, largeMBps);
    std::printf("  %.2f s, of which estimation pass %.3f s, copy pass %.3f s, sync() %.3f s\n", large.seconds,
                large.copyBegins, large.seconds - large.copyBegins - large.flush, large.flush);
    std::printf("rsync -a of the same tree with the file:                %.1f MB/s (%.2f s)\n", rsyncLargeMBps,
                rsyncLarge);
    std::printf("rsync -a of the file alone:                             %.1f MB/s (%.2f s)\n",
                largeBytes / 1e6 / rsyncFileAlone, rsyncFileAlone);
    std::printf("raw loopback TCP, 1 MiB blocks:                         %.1f MB/s\n", raw);
    std::printf("one small remote call: %.3f ms; one 1 MiB remote write: %.2f ms (%.1f MB/s)\n", smallCallMs,
                writeCallMs, 1.048576 / (writeCallMs / 1000.0));
    std::printf("small remote calls from %d threads: %.0f calls/s\n", g_CopiesInFlight, parallelCallsPerSecond);
    std::printf("ratios: files/s vs rsync %.2f, rerun %.3f s vs rsync rerun %.2f, "
                "large MB/s vs rsync %.2f, vs raw TCP %.2f\n",
                treeFps / rsyncFps, rerun.seconds, rerun.seconds / rsyncRerun, largeMBps / rsyncLargeMBps,
                largeMBps / raw);
    PrintSwitchesPer("first run, both ends", "file", tree.switchesFrom, tree.switchesTo, smallFiles);
    std::printf("remote calls per file (first run; frames the calling end sent): %.2f\n",
                static_cast<double>(tree.frames) / smallFiles);
    PrintGoalAtLeast("first run, files/s vs rsync -a", treeFps / rsyncFps, 0.8);
    PrintGoalAtLeast("large file, MB/s vs rsync -a", largeMBps / rsyncLargeMBps, 0.9);
    PrintGoalAtMost("no-change rerun", rerun.seconds, 1.0, " s");
    fs::remove_all(root);
    return 0;
}
