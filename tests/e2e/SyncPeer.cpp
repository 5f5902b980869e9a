// sync_peer: one computer of a folder synchronisation, as its own process:
// a sync engine whose C: is a folder, attached to the cable channel once the
// cable has found the other computer, serving its file system there (test
// support, not a feature).
//
//   sync_peer --root DIR [--peer-timeout MS] [--hold-at N]
//
// Prints "serving" once the cable channel is connected and the engine serves
// on it. Then reads commands, one a line, from standard input:
//   sync LOCAL REMOTE LOG  synchronises LOCAL (a path on this computer) with
//                          REMOTE (one on the other) both ways, writing the
//                          run's log to LOG (a native path); prints
//                          "result R sent S received V failed F" when the run
//                          ends (R the run's result, the counts from its
//                          report, all 0 without one).
//   go                     lets a run held at the N-th "Sending: " text (see
//                          --hold-at) go on.
// With --hold-at N, the run prints "held N" when its progress shows the N-th
// "Sending: " text and waits there for "go" (or the end of the input).
// Ends when standard input closes or it gets SIGTERM (or SIGINT): stops the
// channel, shuts the engine down and exits 0. No connection within 60 s, or an
// engine that does not start: exit code 1. Bad arguments: a usage line on
// standard error and exit code 2.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/Exception.h"
#include "Base/String.h"
#include "OrvelleLib/Sync/SyncEngine.h"
#include "OsLayer/Files/DriveMap.h"
#include "PeerSupport.h"
#include "Platform/Progress.h"
#include "TransportsEx/Engine/ChannelCallback.h"
#include "TransportsEx/Discovery/HalvernTcpChannel.h"

namespace {

const peer::Program kProgram{"sync_peer", "usage: sync_peer --root DIR [--peer-timeout MS] [--hold-at N]\n"};

struct Options {
    std::string root;
    int peerTimeout = 0;  // 0: the channel's own
    int holdAt = 0;       // 0: no hold
};

int Parse(int argc, char** argv, Options& o) {
    const int code = peer::ParseNamedOptions(kProgram, argc, argv, [&](const std::string& name, const std::string& value) -> const char* {
        if (name == "--root") {
            if (!peer::ParseFolder(value, o.root)) return "--root is not a folder";
        } else if (name == "--peer-timeout") {
            if (!peer::ParseCount(value, o.peerTimeout)) return "--peer-timeout is not a positive number";
        } else if (name == "--hold-at") {
            if (!peer::ParseCount(value, o.holdAt)) return "--hold-at is not a positive number";
        } else {
            return "unknown option";
        }
        return nullptr;
    });
    if (code) return code;
    if (o.root.empty()) return kProgram.Usage("--root is required");
    return 0;
}

// A gate the run's progress waits at, opened by "go" or the end.
class Gate {
public:
    void Open() {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Open = true;
        m_Changed.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> guard(m_Lock);
        m_Changed.wait(guard, [&] { return m_Open; });
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_Open = false;
};

// Holds the run at the N-th "Sending: " text until the gate opens.
class HoldingProgress : public Platform::IProgress {
public:
    HoldingProgress(int holdAt, Gate* gate) : m_HoldAt(holdAt), m_Gate(gate) {}
    void SetRange(unsigned) override {}
    void SetPosition(unsigned) override {}
    void SetText(const char16_t* text) override {
        if (!text || m_HoldAt <= 0 || std::u16string_view(text).substr(0, 9) != u"Sending: ") return;
        if (++m_Seen != m_HoldAt) return;
        peer::PrintLine("held %d", m_Seen);
        m_Gate->Wait();
    }
    void SetSubText(const char16_t*) override {}
    void SetStatus(int) override {}

private:
    int m_HoldAt;
    Gate* m_Gate;
    int m_Seen = 0;
};

int Run(const Options& o, peer::StopInput& input) {
    auto drives = std::make_shared<const Os::Fs::DriveMap>(
        std::vector<Os::Fs::Drive>{{u'C', o.root, Win32::DRIVE_FIXED}});
    Base::SmartPtr<OrvelleLib::CSyncEngine> engine = new OrvelleLib::CSyncEngine(drives);
    int started = 0;
    if (engine->InitTask->Start(nullptr) != 1 || (engine->InitTask->Wait(&started), started != 1)) {
        std::fprintf(stderr, "sync_peer: the engine does not start\n");
        return 1;
    }
    Base::SmartPtr<Transports::CHalvernTcpChannel> channel =
        new Transports::CHalvernTcpChannel(Transports::DefaultStatusCallback, u"");
    channel->set_ConnectionCount(1);
    if (o.peerTimeout > 0) channel->set_PeerTimeout(o.peerTimeout);
    Gate gate;
    std::thread runner;
    int code = 0;
    channel->Start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool stop = false;
    while (!channel->IsConnected()) {
        if (std::chrono::steady_clock::now() > deadline || input.StopRequested(10)) {
            stop = true;
            code = 1;
            std::fprintf(stderr, "sync_peer: no connection over the cable\n");
            break;
        }
    }
    Base::SmartPtr<HoldingProgress> progress = new HoldingProgress(o.holdAt, &gate);
    if (!stop) {
        engine->UseTransport(channel.Get(), 1);
        peer::PrintLine("serving");
        input.OnLine([&](const std::string& line) {
            const std::vector<std::string> words = peer::Words(line);
            if (words.empty()) return;
            if (words[0] == "go") {
                gate.Open();
            } else if (words[0] == "sync" && words.size() == 4 && !runner.joinable()) {
                engine->AddSyncItem(new OrvelleLib::CSyncItem(u"Data", Base::String::FromUtf8(words[1].c_str()).c_str(),
                                                              Base::String::FromUtf8(words[2].c_str()).c_str(), 0));
                engine->LogFilePath = Base::String::FromUtf8(words[3].c_str());
                runner = std::thread([&engine, progress] {
                    Base::SmartPtr<OrvelleLib::CSyncEngine::CSynchronizeAsyncTask> task = engine->SynchronizeTask;
                    int r = 0;
                    if (task->Start(progress.Get()) == 1) task->Wait(&r);
                    Base::SmartPtr<OrvelleLib::CSyncReport> report = task->Report;
                    peer::PrintLine("result %d sent %u received %u failed %u", static_cast<int>(task->Result),
                                    report ? report->SendSuccesses : 0u, report ? report->ReceiveSuccesses : 0u,
                                    report ? report->SendFailures + report->ReceiveFailures : 0u);
                });
            } else {
                std::fprintf(stderr, "sync_peer: unknown command '%s'\n", line.c_str());
            }
        });
        input.StopRequested(-1);
        input.OnLine(nullptr);
    }
    gate.Open();
    if (runner.joinable()) {
        engine->SynchronizeTask->Cancel();
        runner.join();
    }
    channel->Stop();
    engine->Shutdown();
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (int code = Parse(argc, argv, options)) return code;
    return peer::Main(kProgram, [&](peer::StopInput& input) { return Run(options, input); });
}
