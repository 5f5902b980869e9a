// channel_peer: serves the remote file system over a plain TCP server
// channel, so that the system's own protocol can be exercised from outside
// the process (test support, not a feature).
//
//   channel_peer --address 127.0.0.1 --port N --root DIR
//   channel_peer --address 127.0.0.1 --port N --write C:\NAME
//
// Server form: C: of the drive map is DIR (the only drive). Prints
// "listening N" (the port actually bound, which is the chosen one when N is
// 0; later clients are served on the same port) once the server accepts
// connections, then "peer connected" when a client is connected and "peer
// lost" once a client is gone and what it left open is closed (its
// unfinished CREATE_ALWAYS files deleted), and runs until its standard input
// closes or it gets SIGTERM (or SIGINT); exits 0 then. A server that cannot listen: exit code 1.
//
// Writer form: a client of the server at address:port. Prints "connected"
// once its channel is connected and waits for a line "go" on its standard
// input (the caller lets it go once the server has seen it connect); then
// creates the file (CREATE_ALWAYS) and writes 64 KiB blocks to it without
// end, printing "writing" once the first block is written, until its input
// closes or it gets a stop signal (then it closes the file and exits 0) or is
// killed. Input closed or a stop signal before "go": exit 0 without writing.
// A writer that cannot connect or write: exit code 1.
//
// Bad arguments: a usage line on standard error and exit code 2.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <thread>
#include <vector>
#include <unistd.h>

#include "Base/Exception.h"
#include "Base/String.h"
#include "OrvelleLib/RemoteFileSystem.h"
#include "OrvelleLib/RemoteFileSystemServer.h"
#include "OsLayer/Files/DriveMap.h"
#include "TransportsEx/ChannelCallback.h"
#include "TransportsEx/TcpChannel.h"
#include "TransportsEx/TcpDevice.h"

namespace {

struct Options {
    std::string address;
    int port = -1;
    std::string root;
    std::string write;  // the writer form's file (a path on the server)
};

int Usage(const char* why) {
    std::fprintf(stderr,
                 "channel_peer: %s\nusage: channel_peer --address A.B.C.D --port N --root DIR\n"
                 "       channel_peer --address A.B.C.D --port N --write C:\\NAME\n",
                 why);
    return 2;
}

// Parses the arguments; 0 when they are usable, else the exit code.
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
        } else if (name == "--root") {
            std::error_code ec;
            std::filesystem::path root = std::filesystem::canonical(value, ec);
            if (ec || !std::filesystem::is_directory(root, ec)) return Usage("--root is not a folder");
            o.root = root.string();
        } else if (name == "--write") {
            if (value.empty()) return Usage("--write needs a path");
            o.write = value;
        } else {
            return Usage("unknown option");
        }
    }
    if (!o.write.empty()) {
        if (!o.root.empty()) return Usage("--write and --root exclude each other");
        if (o.address.empty() || o.port <= 0) return Usage("--write needs --address and a --port other than 0");
        return 0;
    }
    if (o.address.empty() || o.port < 0 || o.root.empty()) return Usage("--address, --port and --root are required");
    return 0;
}

// True once standard input has ended or a stop signal arrived; waits at most
// timeoutMs (-1: without end).
bool StopRequested(int signalFd, int timeoutMs) {
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signalFd, POLLIN, 0}};
        int n = ::poll(fds, 2, timeoutMs);
        if (n < 0) {
            if (errno == EINTR) continue;
            return true;
        }
        if (n == 0) return false;
        if (fds[1].revents & POLLIN) return true;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
            char buffer[256];
            ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return true;
        }
        if (timeoutMs >= 0) return false;
    }
}

// Waits for a line "go" on standard input; false when the input ends or a
// stop signal arrives first.
bool GoReceived(int signalFd) {
    std::string line;
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signalFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (fds[1].revents & POLLIN) return false;
        char c;
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return false;
        if (c != '\n') {
            line.push_back(c);
        } else if (line == "go") {
            return true;
        } else {
            line.clear();
        }
    }
}

int RunWriter(const Options& o, int signalFd) {
    Base::SmartPtr<Transports::CTcpChannel> channel = new Transports::CTcpChannel(
        Transports::DefaultStatusCallback, Base::String::FromUtf8(o.address.c_str()), o.port);
    if (!channel->Start()) {
        std::fprintf(stderr, "channel_peer: the channel does not start\n");
        return 1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!channel->IsConnected()) {
        if (std::chrono::steady_clock::now() > deadline || StopRequested(signalFd, 5)) {
            std::fprintf(stderr, "channel_peer: no connection to %s:%d\n", o.address.c_str(), o.port);
            channel->Stop();
            return 1;
        }
    }
    std::printf("connected\n");
    std::fflush(stdout);
    if (!GoReceived(signalFd)) {
        channel->Stop();
        return 0;
    }
    int code = 0;
    {
        Base::SmartPtr<OrvelleLib::CRemoteFileSystem> remote = new OrvelleLib::CRemoteFileSystem(channel.Get());
        const Base::String path = Base::String::FromUtf8(o.write.c_str());
        void* h = remote->CreateFile_(path.c_str(), Win32::GENERIC_WRITE, 0, Win32::CREATE_ALWAYS, 0);
        if (h == Win32::INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "channel_peer: cannot create %s\n", o.write.c_str());
            code = 1;
        } else {
            std::vector<char> block(64 * 1024, 'w');
            bool announced = false;
            while (!StopRequested(signalFd, 0)) {
                Win32::DWORD written = 0;
                if (!remote->WriteFile_(h, block.data(), static_cast<Win32::DWORD>(block.size()), &written) ||
                    written != block.size()) {
                    std::fprintf(stderr, "channel_peer: a write failed\n");
                    code = 1;
                    break;
                }
                if (!announced) {
                    std::printf("writing\n");
                    std::fflush(stdout);
                    announced = true;
                }
            }
            remote->CloseFile(h);
        }
    }
    channel->Stop();
    return code;
}

// The port the listening socket is bound to, 0 when there is none.
int BoundPort(Transports::CTcpServerDevice* device) {
    int fd = device->GetListenSocket();
    if (fd < 0) return 0;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

// Prints the server's status lines.
class StatusLines : public Transports::CChannelStatusCallback {
public:
    void Invoke(Transports::ChannelStatus status, Transports::CCommunicationChannel*) override {
        std::printf(status == Transports::ChannelStatusPeerConnected ? "peer connected\n" : "peer lost\n");
        std::fflush(stdout);
    }
};

int Run(const Options& o, int signalFd) {
    Os::Fs::ScopedDriveMapOverride drives(
        std::make_shared<const Os::Fs::DriveMap>(std::vector<Os::Fs::Drive>{{u'C', o.root, Win32::DRIVE_FIXED}}));

    Base::SmartPtr<Transports::CTcpChannel> channel = new Transports::CTcpChannel(
        new StatusLines(), o.port, Base::String::FromUtf8(o.address.c_str()));
    Base::SmartPtr<OrvelleLib::CRemoteFileSystemServer> server = new OrvelleLib::CRemoteFileSystemServer(channel.Get());
    server->RegisterCallbacks();
    if (!channel->Start()) {
        std::fprintf(stderr, "channel_peer: the channel does not start\n");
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
        std::fprintf(stderr, "channel_peer: cannot listen on %s:%d\n", o.address.c_str(), o.port);
        server->UnregisterCallbacks();
        channel->Stop();
        return 1;
    }
    std::printf("listening %d\n", port);
    std::fflush(stdout);

    // Until standard input ends or a stop signal arrives.
    StopRequested(signalFd, -1);
    server->UnregisterCallbacks();
    channel->Stop();
    return 0;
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
    int signalFd = ::signalfd(-1, &stop, SFD_CLOEXEC);
    if (signalFd < 0) return 1;
    std::signal(SIGPIPE, SIG_IGN);

    int code = 1;
    try {
        code = options.write.empty() ? Run(options, signalFd) : RunWriter(options, signalFd);
    } catch (Base::Exception* e) {
        std::fprintf(stderr, "channel_peer: %s\n", e->get_Message().ToUtf8String().c_str());
        delete e;
    }
    ::close(signalFd);
    return code;
}
