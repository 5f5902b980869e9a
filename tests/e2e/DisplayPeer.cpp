// display_peer: serves the sharing side of remote control (CSimpleRemoteServer)
// over a plain TCP server channel, so that a viewer can be exercised from
// outside the process (test support, not a feature).
//
//   display_peer --address 127.0.0.1 --port N
//
// X comes from DISPLAY, sound from PULSE_SERVER. The application's values:
// input queue 1, audio queue 2, full-size records, 1 ms frame wait; started
// with the clipboard exchange over a clipboard in memory. Prints "listening N"
// once bound. Standard input takes lines: "clipboard-text T" puts the text T
// on the clipboard. Every clipboard state received from the viewer prints
// "clipboard-received <type> <text>". Ends with 0 when standard input closes
// or on SIGTERM (or SIGINT); bad arguments: usage and 2; no listening: 1.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "Base/Exception.h"
#include "Base/String.h"
#include "RemoteDisplay/Clipboard.h"
#include "RemoteDisplay/ClipboardState.h"
#include "RemoteDisplay/FrameCounter.h"
#include "RemoteDisplay/RemoteServer.h"
#include "TransportsEx/TcpChannel.h"
#include "TransportsEx/TcpDevice.h"

namespace {

struct Options {
    std::string address;
    int port = -1;
};

int Usage(const char* why) {
    std::fprintf(stderr, "display_peer: %s\nusage: display_peer --address A.B.C.D --port N\n", why);
    return 2;
}

int Parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (i + 1 >= argc) return Usage("an option lacks its value");
        std::string value = argv[++i];
        if (name == "--address") {
            in_addr a{};
            if (::inet_pton(AF_INET, value.c_str(), &a) != 1) return Usage("--address is not an IPv4 address");
            o.address = value;
        } else if (name == "--port") {
            char* end = nullptr;
            errno = 0;
            long p = std::strtol(value.c_str(), &end, 10);
            if (errno != 0 || end == value.c_str() || *end != '\0' || p < 0 || p > 65535)
                return Usage("--port is not a port number");
            o.port = static_cast<int>(p);
        } else {
            return Usage("unknown option");
        }
    }
    if (o.address.empty() || o.port < 0) return Usage("--address and --port are required");
    return 0;
}

int BoundPort(Transports::CTcpServerDevice* device) {
    int fd = device->GetListenSocket();
    if (fd < 0) return 0;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

std::mutex g_printMutex;

// A clipboard in memory that reports what the viewer puts on it.
class ReportingClipboard : public RemoteDisplay::CMemoryClipboard {
public:
    void Close() override {
        std::lock_guard<std::recursive_mutex> self(m_mutex);
        CMemoryClipboard::Close();
        if (m_reporting) return;
        const uint32_t now = GetSequenceNumber();
        if (now == m_expected) return;
        m_expected = now;
        m_reporting = true;
        Base::SmartPtr<RemoteDisplay::CClipboardState> state = RemoteDisplay::CClipboardState::FromSystemClipboard(this);
        m_reporting = false;
        if (!state) return;
        std::lock_guard<std::mutex> guard(g_printMutex);
        std::printf("clipboard-received %u %s\n", static_cast<unsigned>(state->get_Type()),
                    state->GetText().IsNull() ? "" : state->GetText().ToUtf8String().c_str());
        std::fflush(stdout);
    }
    // Puts text from this side: not reported.
    void PutLocalText(const std::string& text) {
        std::lock_guard<std::recursive_mutex> self(m_mutex);
        RemoteDisplay::CClipboardState state(Base::String::FromUtf8(text.c_str()));
        m_reporting = true;
        state.SetSystemClipboard(this, 0);
        m_reporting = false;
        m_expected = GetSequenceNumber();
    }

private:
    std::recursive_mutex m_mutex;
    bool m_reporting = false;
    uint32_t m_expected = 0;
};

int Run(const Options& o, int signalFd) {
    auto config = RemoteDisplay::CRemoteDisplayGlobalConfig::GetInstance();
    config->InputQueueIndex = 1;
    config->AudioQueueIndex = 2;
    config->DiffEnabled = 0;
    config->FrameWaitTimeoutMs = 1;

    Base::SmartPtr<Transports::CTcpChannel> channel = new Transports::CTcpChannel(
        Transports::DefaultStatusCallback, o.port, Base::String::FromUtf8(o.address.c_str()));
    Base::SmartPtr<ReportingClipboard> clipboard = new ReportingClipboard();
    Base::SmartPtr<RemoteDisplay::CSimpleRemoteServer> server = new RemoteDisplay::CSimpleRemoteServer();
    if (!server->Initialize(channel.Get(), nullptr, clipboard.Get())) {
        std::fprintf(stderr, "display_peer: the sharing server does not start\n");
        return 1;
    }
    server->Start(RemoteDisplay::CCommonDisplayWindow::ClipboardExchange);
    if (!channel->Start()) {
        std::fprintf(stderr, "display_peer: the channel does not start\n");
        return 1;
    }
    auto* device = dynamic_cast<Transports::CTcpServerDevice*>(channel->GetTcpDevice().Get());
    int port = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (device && (!device->IsInitialized() || (port = BoundPort(device)) == 0)) {
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (port == 0) {
        std::fprintf(stderr, "display_peer: cannot listen on %s:%d\n", o.address.c_str(), o.port);
        server->Shutdown();
        channel->Stop();
        return 1;
    }
    {
        std::lock_guard<std::mutex> guard(g_printMutex);
        std::printf("listening %d\n", port);
        std::fflush(stdout);
    }
    std::string pending;
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signalFd, POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents & POLLIN) break;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
            char buffer[4096];
            ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) break;
            if (got > 0) pending.append(buffer, static_cast<size_t>(got));
            for (size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
                std::string line = pending.substr(0, eol);
                pending.erase(0, eol + 1);
                const std::string command = "clipboard-text ";
                if (line.compare(0, command.size(), command) == 0) clipboard->PutLocalText(line.substr(command.size()));
            }
        }
    }
    server->Shutdown();
    channel->Stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (int code = Parse(argc, argv, options)) return code;
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    if (::pthread_sigmask(SIG_BLOCK, &stop, nullptr) != 0) return 1;
    int signalFd = ::signalfd(-1, &stop, SFD_CLOEXEC);
    if (signalFd < 0) return 1;
    std::signal(SIGPIPE, SIG_IGN);
    int code = 1;
    try {
        code = Run(options, signalFd);
    } catch (Base::Exception* e) {
        std::fprintf(stderr, "display_peer: %s\n", e->get_Message().ToUtf8String().c_str());
        delete e;
    }
    ::close(signalFd);
    return code;
}
