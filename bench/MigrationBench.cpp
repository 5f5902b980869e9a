// migration_bench: the migration engine on the new computer (B) moving a
// fake profile from the old computer (A, served over loopback TCP), beside
// rsync -a of the same tree into a fresh folder on the same disk.
//
//   migration_bench [small files, default 19996] [large files, default 4] [MiB per large file, default 100]
//
// The profile: the small files (4 KiB each) in 200 folders and the large
// files, spread over Documents and Pictures. The source tree is read once
// before the runs (a warm cache); every run copies into a fresh destination;
// each figure is the best of two runs. Estimation and copy are timed apart
// from the engine's own progress texts.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "OrvelleLib/Migration/MigrationEngine.h"
#include "OrvelleLib/FileSystems/System.h"
#include "Platform/Environment.h"

using namespace Bench;
using Base::SmartPtr;

namespace {

// Notes when the copy stage begins and when the run has ended.
class TimingSink : public Platform::IProgress {
public:
    std::mutex lock;
    Clock::time_point copyBegins{}, ended{};
    void SetRange(unsigned) override {}
    void SetPosition(unsigned) override {}
    void SetText(const char16_t* t) override {
        if (t && Base::String(t) == Base::String(u"Copying Files...")) {
            std::lock_guard<std::mutex> g(lock);
            copyBegins = Clock::now();
        }
    }
    void SetSubText(const char16_t*) override {}
    void SetStatus(int) override {
        std::lock_guard<std::mutex> g(lock);
        ended = Clock::now();
    }
};

SmartPtr<Platform::CEnvironment> Environment(const std::vector<std::pair<const char16_t*, const char16_t*>>& vars) {
    SmartPtr<Platform::CEnvironment> env = new Platform::CEnvironment();
    for (auto& v : vars) env->SetLiteralVariable(v.first, v.second);
    return env;
}

}  // namespace

int main(int argc, char** argv) {
    const int smallFiles = argc > 1 ? std::atoi(argv[1]) : 19996;
    const int largeFiles = argc > 2 ? std::atoi(argv[2]) : 4;
    const uint64_t largeMiB = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 100;
    const char* tmp = std::getenv("TMPDIR");
    const fs::path root = fs::path(tmp && *tmp ? tmp : "/tmp") / ("migration_bench." + std::to_string(::getpid()));
    const fs::path aC = root / "A/c", bC = root / "B/c";
    const fs::path home = aC / "home/alice";
    fs::create_directories(bC / "home/bob");

    // The fake profile.
    uint64_t bytes = 0;
    for (int i = 0; i < smallFiles; ++i) {
        const char* top = (i % 2) ? "Pictures" : "Documents";
        WriteRandom(home / top / ("folder" + std::to_string(i % 100)) / ("file" + std::to_string(i) + ".bin"), 4096,
                    static_cast<uint32_t>(i + 1));
        bytes += 4096;
    }
    for (int i = 0; i < largeFiles; ++i) {
        WriteRandom(home / ((i % 2) ? "Pictures" : "Documents") / ("large" + std::to_string(i) + ".bin"),
                    largeMiB << 20, static_cast<uint32_t>(100000 + i));
        bytes += largeMiB << 20;
    }
    const int files = smallFiles + largeFiles;
    ReadAll(home);

    // The two computers and the link.
    // B, the new computer, is this side; A, the old one, is served.
    TwoComputers computers(bC, aC);
    SmartPtr<OrvelleLib::CLocalFileSystem> aFs = computers.right;
    SmartPtr<OrvelleLib::CLocalSystem> bSystem = computers.leftSystem;
    auto machine = Environment({{u"windir", u"C:\\usr"}, {u"PROGRAMFILES", u"C:\\opt"}, {u"PROFILESFOLDER", u"C:\\home"}});
    aFs->SetEnvironments(machine, Environment({{u"USERNAME", u"alice"},
                                               {u"CSIDL_MYDOCUMENTS", u"C:\\home\\alice\\Documents"},
                                               {u"CSIDL_MYPICTURES", u"C:\\home\\alice\\Pictures"}}));
    bSystem->get_LocalFileSystem()->SetEnvironments(
        machine, Environment({{u"USERNAME", u"bob"},
                              {u"CSIDL_MYDOCUMENTS", u"C:\\home\\bob\\Documents"},
                              {u"CSIDL_MYPICTURES", u"C:\\home\\bob\\Pictures"}}));
    if (!computers.Connect("migration_bench")) return 1;
    LoopbackFileServer& link = computers.link;
    SmartPtr<OrvelleLib::CMigrationEngine> engine = new OrvelleLib::CMigrationEngine();
    engine->Initialized = 1;
    engine->Direction = 2;
    engine->ScanTask->PauseCount = 0;
    SmartPtr<OrvelleLib::CRemoteSystemServer> bServer = new OrvelleLib::CRemoteSystemServer(link.client.Get());
    engine->UseTransport(link.client.Get(), bSystem, new OrvelleLib::CRemoteSystem(link.client.Get()), bServer);

    double bestEstimate = 1e30, bestCopy = 1e30, bestRsync = 1e30;
    SwitchCount bestFrom, bestTo;  // the context switches of the quickest run
    uint64_t bestFrames = 0;       // and the frames B (the calling end) sent in it
    for (int run = 0; run < 2; ++run) {
        // A new computer: bob's Documents and Pictures exist and are empty.
        fs::remove_all(bC / "home/bob");
        fs::create_directories(bC / "home/bob/Documents");
        fs::create_directories(bC / "home/bob/Pictures");
        if (!engine->DetectTasks()) {
            std::fprintf(stderr, "migration_bench: detection failed\n");
            return 1;
        }
        TimingSink sink;
        const uint64_t frames0 = link.client->GetStatistics().PacketsSent;
        const SwitchCount s0 = ContextSwitches();
        const auto t0 = Clock::now();
        engine->MigrationTask->Start(&sink);
        int result = 0;
        engine->MigrationTask->Wait(&result);
        if (engine->MigrationTask->Result != 9) {
            std::fprintf(stderr, "migration_bench: the migration ended with %d\n", engine->MigrationTask->Result);
            return 1;
        }
        const SwitchCount s1 = ContextSwitches();
        const uint64_t frames = link.client->GetStatistics().PacketsSent - frames0;
        if (Seconds(t0, sink.ended) < bestEstimate + bestCopy) bestFrom = s0, bestTo = s1, bestFrames = frames;
        bestEstimate = std::min(bestEstimate, Seconds(t0, sink.copyBegins));
        bestCopy = std::min(bestCopy, Seconds(sink.copyBegins, sink.ended));

        fs::remove_all(root / "rsync");
        const double r = RunRsync(home, root / "rsync", false);
        if (r < 0) {
            std::fprintf(stderr, "migration_bench: rsync failed\n");
            return 1;
        }
        bestRsync = std::min(bestRsync, r);
    }
    const double mb = static_cast<double>(bytes) / 1e6;
    const double engineTotal = bestEstimate + bestCopy;
    std::printf("migration_bench: %d files, %.1f MB (%d of 4 KiB, %d of %llu MiB)\n", files, mb, smallFiles,
                largeFiles, static_cast<unsigned long long>(largeMiB));
    std::printf("  engine estimation  %8.2f s  %10.0f files/s\n", bestEstimate, files / bestEstimate);
    std::printf("  engine copy        %8.2f s  %10.0f files/s  %8.1f MB/s\n", bestCopy, files / bestCopy,
                mb / bestCopy);
    std::printf("  engine total       %8.2f s  %10.0f files/s  %8.1f MB/s\n", engineTotal, files / engineTotal,
                mb / engineTotal);
    std::printf("  rsync -a           %8.2f s  %10.0f files/s  %8.1f MB/s\n", bestRsync, files / bestRsync,
                mb / bestRsync);
    std::printf("  ratio engine/rsync (throughput, total): %.2fx files/s, %.2fx MB/s; copy stage alone: %.2fx\n",
                bestRsync / engineTotal, bestRsync / engineTotal, bestRsync / bestCopy);
    PrintSwitchesPer("both ends", "file", bestFrom, bestTo, files);
    std::printf("remote calls per file (frames B, the calling end, sent): %.2f\n",
                static_cast<double>(bestFrames) / files);
    PrintGoalAtLeast("files/s vs rsync -a", bestRsync / engineTotal, 0.8);
    engine = nullptr;
    link.Stop();
    fs::remove_all(root);
    return 0;
}
