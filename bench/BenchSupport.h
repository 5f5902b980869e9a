#pragma once
// What the file benchmarks share: timing, test data, the two "computers"
// (drive maps rooted in one temporary folder), a file server over loopback
// TCP, and the baselines they are measured against (cp, rsync, raw TCP).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Base/SmartPtr.h"
#include "OrvelleLib/FileSystems/LocalFileSystem.h"
#include "OrvelleLib/FileSystems/RemoteFileSystem.h"
#include "OrvelleLib/FileSystems/RemoteFileSystemServer.h"
#include "OrvelleLib/FileSystems/System.h"
#include "OsLayer/Files/DriveMap.h"
#include "TransportsEx/Tcp/TcpChannel.h"

namespace Bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Seconds from a to b.
double Seconds(Clock::time_point a, Clock::time_point b);

// Prints "goal: <what> <value> (goal >= <goal>: met)" (or "missed"), and
// the same with "<=" for PrintGoalAtMost; unit follows both numbers.
void PrintGoalAtLeast(const char* what, double value, double goal, const char* unit = "");
void PrintGoalAtMost(const char* what, double value, double goal, const char* unit = "");

// The context switches of this process so far, of every thread (also of
// threads that have ended): voluntary ones (a thread slept; each is followed
// by a wake-up) and involuntary ones (a thread was preempted), and the
// processor time used. Both ends of a link in one process count, so a
// difference per file is a budget that the load does not change much (the
// involuntary switches grow with the load).
struct SwitchCount {
    uint64_t voluntary = 0, involuntary = 0;
    double cpuSeconds = 0;  // user and system
};
SwitchCount ContextSwitches();
// Prints "context switches per <unit> (<what>): V voluntary, I involuntary;
// processor time C us".
void PrintSwitchesPer(const char* what, const char* unit, SwitchCount from, SwitchCount to, double units);
// A loopback TCP port that was free a moment ago.
int FreePort();

// A file of size pseudo-random bytes (the same for the same seed); creates
// the folders above it.
void WriteRandom(const fs::path& p, uint64_t size, uint32_t seed);

// sync_bench's first-run tree: files of 4 KiB in 100 folders d0..d99,
// the even-numbered ones (f0, f2, ...) below left and the odd ones below
// right; both folders are emptied first, and sync() follows.
void WriteFirstRunTree(const fs::path& left, const fs::path& right, int files);

// Reads every file below root once (a warm cache); the bytes read.
uint64_t ReadAll(const fs::path& root);

// Runs a program found on PATH with these arguments (argv[0] is the program)
// and waits for it; with syncAfter, sync() is part of the time. The seconds
// taken, or -1 when it cannot be started or does not exit with 0; the part
// of them sync() took in *syncSeconds when given.
double RunTimed(const std::vector<std::string>& argv, bool syncAfter, double* syncSeconds = nullptr);

// cp -r from to, then sync().
double RunCp(const fs::path& from, const fs::path& to, double* syncSeconds = nullptr);

// rsync -a from/ to/ (the contents of from into to); with syncAfter,
// sync() is part of the time.
double RunRsync(const fs::path& from, const fs::path& to, bool syncAfter);

// Raw loopback TCP: one thread writing total bytes in 1 MiB blocks, one
// reading; MB/s, -1 when the connection cannot be made.
double RawTcpMBps(uint64_t total);

// One drive C: rooted at folder.
std::shared_ptr<const Os::Fs::DriveMap> DriveC(const fs::path& folder);

// A remote file system server for fs on one end of a loopback TCP channel,
// and the other end (client) for the remote side's objects.
class LoopbackFileServer {
public:
    explicit LoopbackFileServer(Base::SmartPtr<OrvelleLib::CLocalFileSystem> fs);
    ~LoopbackFileServer();
    LoopbackFileServer(const LoopbackFileServer&) = delete;
    LoopbackFileServer& operator=(const LoopbackFileServer&) = delete;

    // Starts both ends and waits up to timeoutSeconds until both are
    // connected; false (after a message on stderr naming program) when they
    // are not.
    bool Connect(const char* program, double timeoutSeconds = 30);
    // Unregisters the server and stops both ends (once; the destructor
    // does it too).
    void Stop();

    Base::SmartPtr<Transports::CTcpChannel> client;

private:
    Base::SmartPtr<Transports::CTcpChannel> serverChannel_;
    Base::SmartPtr<OrvelleLib::CRemoteFileSystemServer> server_;
    bool stopped_ = false;
};

// Two "computers" in one process, each with its own C: (a folder): the right
// one's file system is served over loopback TCP, and `remote` is the left
// side's view of it once connected.
struct TwoComputers {
    TwoComputers(const fs::path& leftC, const fs::path& rightC);
    // Connects the link (see LoopbackFileServer::Connect) and makes `remote`.
    bool Connect(const char* program);

    Base::SmartPtr<OrvelleLib::CLocalSystem> leftSystem;
    Base::SmartPtr<OrvelleLib::CLocalFileSystem> left;  // leftSystem's file system
    Base::SmartPtr<OrvelleLib::CLocalFileSystem> right;
    LoopbackFileServer link;
    Base::SmartPtr<OrvelleLib::CRemoteFileSystem> remote;
};

}  // namespace Bench
