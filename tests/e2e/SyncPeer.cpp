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
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Base/Exception.h"
#include "Base/String.h"
#include "OrvelleLib/SyncEngine.h"
#include "OsLayer/Files/DriveMap.h"
#include "Platform/Progress.h"
#include "TransportsEx/ChannelCallback.h"
#include "TransportsEx/HalvernTcpChannel.h"

namespace {

struct Options {
    std::string root;
    int peerTimeout = 0;  // 0: the channel's own
    int holdAt = 0;       // 0: no hold
};

int Usage(const char* why) {
    std::fprintf(stderr, "sync_peer: %s\nusage: sync_peer --root DIR [--peer-timeout MS] [--hold-at N]\n", why);
    return 2;
}

bool ParseCount(const std::string& text, int& out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || v <= 0 || v > 10000000) return false;
    out = static_cast<int>(v);
    return true;
}

int Parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) return Usage("an option lacks its value");
        const std::string value = argv[++i];
        if (name == "--root") {
            std::error_code ec;
            const std::filesystem::path root = std::filesystem::canonical(value, ec);
            if (ec || !std::filesystem::is_directory(root, ec)) return Usage("--root is not a folder");
            o.root = root.string();
        } else if (name == "--peer-timeout") {
            if (!ParseCount(value, o.peerTimeout)) return Usage("--peer-timeout is not a positive number");
        } else if (name == "--hold-at") {
            if (!ParseCount(value, o.holdAt)) return Usage("--hold-at is not a positive number");
        } else {
            return Usage("unknown option");
        }
    }
    if (o.root.empty()) return Usage("--root is required");
    return 0;
}

void PrintLine(const std::string& line) {
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Standard input, a line at a time, watched together with the stop signals.
class Input {
public:
    explicit Input(int signalFd) : m_SignalFd(signalFd) {}
    // The next line; false at the end of the input or on a stop signal.
    // Waits at most timeoutMs (-1: without end); `line` is empty then.
    bool Next(std::string& line, int timeoutMs = -1) {
        line.clear();
        for (;;) {
            const size_t nl = m_Buffer.find('\n');
            if (nl != std::string::npos) {
                line = m_Buffer.substr(0, nl);
                m_Buffer.erase(0, nl + 1);
                return true;
            }
            if (m_Ended) return false;
            pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {m_SignalFd, POLLIN, 0}};
            const int n = ::poll(fds, 2, timeoutMs);
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) return true;
            if (n < 0 || (fds[1].revents & POLLIN)) {
                m_Ended = true;
                return false;
            }
            char chunk[256];
            const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) {
                m_Ended = true;
                return false;
            }
            m_Buffer.append(chunk, static_cast<size_t>(got));
        }
    }

private:
    int m_SignalFd;
    std::string m_Buffer;
    bool m_Ended = false;
};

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
        PrintLine("held " + std::to_string(m_Seen));
        m_Gate->Wait();
    }
    void SetSubText(const char16_t*) override {}
    void SetStatus(int) override {}

private:
    int m_HoldAt;
    Gate* m_Gate;
    int m_Seen = 0;
};

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < line.size()) {
        const size_t end = line.find(' ', at);
        const size_t stop = end == std::string::npos ? line.size() : end;
        if (stop > at) out.push_back(line.substr(at, stop - at));
        at = stop + 1;
    }
    return out;
}

int Run(const Options& o, int signalFd) {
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
    Input input(signalFd);
    Gate gate;
    std::thread runner;
    int code = 0;
    channel->Start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool stop = false;
    while (!channel->IsConnected()) {
        std::string ignored;
        if (std::chrono::steady_clock::now() > deadline || !input.Next(ignored, 10)) {
            stop = true;
            code = 1;
            std::fprintf(stderr, "sync_peer: no connection over the cable\n");
            break;
        }
    }
    if (!stop) {
        engine->UseTransport(channel.Get(), 1);
        PrintLine("serving");
    }
    Base::SmartPtr<HoldingProgress> progress = new HoldingProgress(o.holdAt, &gate);
    std::string line;
    while (!stop && input.Next(line)) {
        const std::vector<std::string> words = Words(line);
        if (words.empty()) continue;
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
                PrintLine("result " + std::to_string(static_cast<int>(task->Result)) + " sent " +
                          std::to_string(report ? report->SendSuccesses : 0) + " received " +
                          std::to_string(report ? report->ReceiveSuccesses : 0) + " failed " +
                          std::to_string(report ? report->SendFailures + report->ReceiveFailures : 0));
            });
        } else {
            std::fprintf(stderr, "sync_peer: unknown command '%s'\n", line.c_str());
        }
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

    // The stop signals are taken through a descriptor; blocked before any
    // thread starts, so that every thread inherits the mask.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    if (::pthread_sigmask(SIG_BLOCK, &stop, nullptr) != 0) return 1;
    const int signalFd = ::signalfd(-1, &stop, SFD_CLOEXEC);
    if (signalFd < 0) return 1;
    std::signal(SIGPIPE, SIG_IGN);

    int code = 1;
    try {
        code = Run(options, signalFd);
    } catch (Base::Exception* e) {
        std::fprintf(stderr, "sync_peer: %s\n", e->get_Message().ToUtf8String().c_str());
        delete e;
    }
    ::close(signalFd);
    return code;
}
