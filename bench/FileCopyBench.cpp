// filecopy_bench: the file operations between two "computers" (two drive
// maps rooted in one temporary folder) through the remote file system over
// loopback TCP, beside cp -r of the same data and raw loopback TCP.
//
//   filecopy_bench [MiB of the large file, default 1024] [number of small files, default 10000] [rounds, default 2]
//
// Measures, in one run (each copy the best of `rounds`, taken in turn with cp):
//   1. one large file (above the parallel threshold: 12 sections) copied
//      from this computer to the other one, in MB/s;
//   2. a tree of small 4 KiB files in 100 folders, in files/s;
//   3. cp -r of the same file and the same tree on the same disk;
//   4. raw loopback TCP: one thread writing 1 MiB blocks, one reading.
//
// With HV_BENCH_PERF_CONTROL naming the control FIFO of a perf started with
// events disabled, perf records each large copy alone (not the preparation,
// the sync after it, cp or the raw TCP):
//   mkfifo /tmp/ctl
//   HV_BENCH_PERF_CONTROL=/tmp/ctl perf record -g -D -1 --control=fifo:/tmp/ctl filecopy_bench 1024 0 3
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "OrvelleLib/FileOperations/FileOperations.h"
#include "OrvelleLib/FileOperations/ParallelFileCopy.h"
#include "OrvelleLib/FileSystems/RemoteFileSystem.h"

using namespace Bench;
using Base::SmartPtr;

int main(int argc, char** argv) {
    const uint64_t largeMiB = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int smallFiles = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int rounds = argc > 3 && std::atoi(argv[3]) > 0 ? std::atoi(argv[3]) : 2;
    const uint64_t largeBytes = largeMiB << 20;
    const char* perfControl = std::getenv("HV_BENCH_PERF_CONTROL");
    // Writes one command to perf's control FIFO (opened for each, so that
    // perf sees every command at once).
    auto perf = [perfControl](const char* command) {
        if (!perfControl) return;
        if (FILE* f = std::fopen(perfControl, "w")) {
            std::fputs(command, f);
            std::fclose(f);
        }
    };

    char pattern[] = "/var/tmp/filecopy_bench.XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path root = pattern;
    for (const char* d : {"left/src", "right", "cp"}) fs::create_directories(root / d);

    std::printf("preparing %llu MiB file and %d files of 4 KiB...\n", static_cast<unsigned long long>(largeMiB), smallFiles);
    WriteRandom(root / "left/src/large.bin", largeBytes, 1);
    fs::create_directories(root / "left/src/tree");
    std::vector<char> small(4096, 's');
    for (int i = 0; i < smallFiles; ++i) {
        fs::path dir = root / "left/src/tree" / ("d" + std::to_string(i % 100));
        if (i < 100) fs::create_directories(dir);
        std::ofstream(dir / ("f" + std::to_string(i)), std::ios::binary).write(small.data(), small.size());
    }
    ::sync();

    TwoComputers computers(root / "left", root / "right");
    if (!computers.Connect("filecopy_bench")) return 1;
    SmartPtr<OrvelleLib::CLocalFileSystem> left = computers.left;
    SmartPtr<OrvelleLib::CRemoteFileSystem> remote = computers.remote;
    LoopbackFileServer& link = computers.link;

    SmartPtr<OrvelleLib::CFolder> src = new OrvelleLib::CFolder(u"C:\\src", left);
    SmartPtr<OrvelleLib::CFolder> dst = new OrvelleLib::CFolder(u"C:\\", remote);

    // Each copy runs `rounds` times, taken in turn with cp on fresh
    // destinations, and the best time of each counts: the first copy into
    // memory the machine has not used for a while pays for it, and whichever
    // ran first would pay alone.
    double largeSeconds = 0, treeSeconds = 0, cpLarge = 0, cpTree = 0;
    // The context switches of the best tree copy and of the best large copy.
    SwitchCount treeFrom, treeTo, largeFrom, largeTo;
    int largeResult = 0, treeResult = 0;
    // The part of the best large copy (and of the best cp of it) that the
    // sync() after it took: the disk's share, the same work for both.
    double largeSync = 0, cpLargeSync = 0;
    auto best = [](double& kept, double seconds) {
        if (seconds > 0 && (kept <= 0 || seconds < kept)) kept = seconds;
    };
    auto fresh = [](const fs::path& p) {
        std::error_code ignored;
        fs::remove_all(p, ignored);
        ::sync();
    };
    for (int round = 0; round < rounds; ++round) {
        fresh(root / "right/large.bin");
        SwitchCount s0 = ContextSwitches();
        auto t0 = Clock::now();
        SmartPtr<OrvelleLib::CCopyFileParallelOperation> large =
            new OrvelleLib::CCopyFileParallelOperation(src, left->GetFileInfo(u"C:\\src\\large.bin"), dst);
        perf("enable\n");
        const int r = static_cast<int>(large->Execute(nullptr, nullptr, nullptr));
        const auto t1 = Clock::now();
        perf("disable\n");
        ::sync();
        if (largeSeconds <= 0 || Seconds(t0, Clock::now()) < largeSeconds)
            largeFrom = s0, largeTo = ContextSwitches(), largeSync = Seconds(t1, Clock::now());
        best(largeSeconds, Seconds(t0, Clock::now()));
        if (r != 0) largeResult = r;
        fresh(root / "cp/large.bin");
        double cpSync = 0;
        const double cpSeconds = RunCp(root / "left/src/large.bin", root / "cp/large.bin", &cpSync);
        if (cpSeconds > 0 && (cpLarge <= 0 || cpSeconds < cpLarge)) cpLargeSync = cpSync;
        best(cpLarge, cpSeconds);

        fresh(root / "right/tree");
        s0 = ContextSwitches();
        t0 = Clock::now();
        SmartPtr<OrvelleLib::CCopyDirectoryOperation> tree = new OrvelleLib::CCopyDirectoryOperation(src, u"tree", dst);
        const int t = static_cast<int>(tree->Execute(nullptr, nullptr, nullptr));
        ::sync();
        if (treeSeconds <= 0 || Seconds(t0, Clock::now()) < treeSeconds) treeFrom = s0, treeTo = ContextSwitches();
        best(treeSeconds, Seconds(t0, Clock::now()));
        if (t != 0) treeResult = t;
        fresh(root / "cp/tree");
        best(cpTree, RunCp(root / "left/src/tree", root / "cp/tree"));
    }
    const double raw = RawTcpMBps(largeBytes);

    link.Stop();

    const double largeMBps = largeBytes / 1e6 / largeSeconds, cpLargeMBps = largeBytes / 1e6 / cpLarge;
    const double treeFps = smallFiles / treeSeconds, cpTreeFps = smallFiles / cpTree;
    std::printf("best of %d rounds, each copy taken in turn with cp\n", rounds);
    std::printf("large file (%llu MiB, 12 sections) over the remote file system: %.1f MB/s (result %d)\n",
                static_cast<unsigned long long>(largeMiB), largeMBps, largeResult);
    std::printf("cp -r of the same file:                                        %.1f MB/s\n", cpLargeMBps);
    std::printf("  of the best times: copy %.3f s + sync %.3f s, cp %.3f s + sync %.3f s\n", largeSeconds - largeSync,
                largeSync, cpLarge - cpLargeSync, cpLargeSync);
    std::printf("raw loopback TCP, 1 MiB blocks:                                %.1f MB/s\n", raw);
    std::printf("tree (%d files of 4 KiB) over the remote file system:        %.0f files/s (result %d)\n", smallFiles,
                treeFps, treeResult);
    std::printf("cp -r of the same tree:                                        %.0f files/s\n", cpTreeFps);
    std::printf("ratios: large/cp %.2f, large/raw TCP %.2f, tree/cp %.3f\n", largeMBps / cpLargeMBps, largeMBps / raw,
                treeFps / cpTreeFps);
    PrintSwitchesPer("tree, both ends", "file", treeFrom, treeTo, smallFiles);
    PrintSwitchesPer("large file, both ends", "MiB", largeFrom, largeTo, static_cast<double>(largeMiB));
    PrintGoalAtLeast("large file, MB/s vs cp", largeMBps / cpLargeMBps, 0.9);
    PrintGoalAtLeast("tree, files/s vs cp -r", treeFps / cpTreeFps, 0.4);
    fs::remove_all(root);
    return largeResult == 0 && treeResult == 0 ? 0 : 2;
}
