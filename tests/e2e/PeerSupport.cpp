/*
 * Gives the test peers a command-line front end and a way to be stopped. A peer parses its options
 * first, then Main builds the StopInput and passes it to run, which can start a channel with
 * StartListening and then wait in StopRequested or WaitForLine. Those two share m_pending and
 * m_onLine, so input read by one call carries over to the next. Parsers report bad values through
 * Program::Usage, while PrintLine's output on standard output is what a controlling program reads.
 */
#include "PeerSupport.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "Base/Exception.h"
#include "TransportsEx/Tcp/TcpDevice.h"

namespace peer {

int Program::Usage(const char* why) const {
    std::fprintf(stderr, "%s: %s\n%s", name, why, usage);
    return 2;
}

int ParseNamedOptions(const Program& program, int argc, char** argv, const OptionHandler& handler) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        // Options come strictly in pairs, so a lone trailing name ends here with exit code 2
        // before handler sees it.
        if (i + 1 >= argc) return program.Usage("an option lacks its value");
        const std::string value = argv[++i];
        if (const char* why = handler(name, value)) return program.Usage(why);
    }
    return 0;
}

int ParseOptions(const Program& program, int argc, char** argv, Endpoint& endpoint, const OptionHandler& other) {
    return ParseNamedOptions(program, argc, argv, [&](const std::string& name, const std::string& value) -> const char* {
        if (name == "--address") {
            // inet_pton only checks the form; the text itself is kept. A host name such as
            // localhost is refused.
            in_addr a{};
            if (::inet_pton(AF_INET, value.c_str(), &a) != 1) return "--address is not an IPv4 address";
            endpoint.address = value;
        } else if (name == "--port") {
            char* end = nullptr;
            errno = 0;
            long p = std::strtol(value.c_str(), &end, 10);
            // strtol leaves errno alone on success, hence the reset above. An empty value stops at
            // end == start, "80x" at the leftover x; 0 passes and lets the system pick a port.
            if (errno != 0 || end == value.c_str() || *end != '\0' || p < 0 || p > 65535)
                return "--port is not a port number";
            endpoint.port = static_cast<int>(p);
        } else {
            return other ? other(name, value) : "unknown option";
        }
        return nullptr;
    });
}

bool ParseFolder(const std::string& value, std::string& folder) {
    // The error_code overloads report a missing path without throwing, and folder is left
    // untouched on failure.
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::canonical(value, ec);
    if (ec || !std::filesystem::is_directory(path, ec)) return false;
    folder = path.string();
    return true;
}

bool ParseCount(const std::string& value, int& count) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(value.c_str(), &end, 10);
    if (errno != 0 || end == value.c_str() || *end != '\0' || v <= 0 || v > 10000000) return false;
    count = static_cast<int>(v);
    return true;
}

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < line.size()) {
        // For "a  b" the second blank gives stop == at, so no empty word is stored and the result
        // is "a", "b".
        const size_t end = line.find(' ', at);
        const size_t stop = end == std::string::npos ? line.size() : end;
        if (stop > at) out.push_back(line.substr(at, stop - at));
        at = stop + 1;
    }
    return out;
}

namespace {
std::mutex g_printMutex;
}  // namespace

void PrintLine(const char* format, ...) {
    // Held over text, newline and flush together. Without the flush, a line written to a pipe
    // would sit in the buffer while the reader waits for it.
    std::lock_guard<std::mutex> guard(g_printMutex);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

StopInput::StopInput() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    // signalfd receives only signals that are blocked from normal delivery. Failure leaves
    // m_signalFd at -1, which IsValid reports.
    if (::pthread_sigmask(SIG_BLOCK, &stop, nullptr) != 0) return;
    m_signalFd = ::signalfd(-1, &stop, SFD_CLOEXEC);
    std::signal(SIGPIPE, SIG_IGN);
}

StopInput::~StopInput() {
    if (m_signalFd >= 0) ::close(m_signalFd);
}

bool StopInput::StopRequested(int timeoutMs) {
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {m_signalFd, POLLIN, 0}};
        int n = ::poll(fds, 2, timeoutMs);
        if (n < 0) {
            if (errno == EINTR) continue;
            return true;
        }
        if (n == 0) return false;
        // The signal is not read from the descriptor, so it stays pending and later calls return
        // true as well.
        if (fds[1].revents & POLLIN) return true;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
            char buffer[4096];
            ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            // End of input stops the peer; an unfinished last line in m_pending is never handed
            // out.
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return true;
            if (got > 0 && m_onLine) m_pending.append(buffer, static_cast<size_t>(got));
            for (size_t eol; (eol = m_pending.find('\n')) != std::string::npos;) {
                const std::string line = m_pending.substr(0, eol);
                // Erased before the handler runs, so the buffer already holds only what follows
                // this line.
                m_pending.erase(0, eol + 1);
                m_onLine(line);
            }
        }
        // A bounded call returns after one batch of input, even with time left; only a negative
        // timeout polls again.
        if (timeoutMs >= 0) return false;
    }
}

bool StopInput::WaitForLine(const std::string& wanted) {
    LineHandler others = std::move(m_onLine);
    bool seen = false;
    m_onLine = [&](const std::string& line) {
        // One read may bring several lines: those after the wanted one, even repeats of it, go to
        // the previous handler.
        if (seen || line != wanted) {
            if (others) others(line);
        } else {
            seen = true;
        }
    };
    // The wait must be bounded: with -1, StopRequested would keep polling after the wanted line
    // and seen would not be checked.
    bool stopped = false;
    while (!seen && !stopped) stopped = StopRequested(1000);
    m_onLine = std::move(others);
    return seen;
}

namespace {

// The port the listening socket is bound to, 0 when there is none.
int BoundPort(Transports::CTcpServerDevice* device) {
    int fd = device->GetListenSocket();
    if (fd < 0) return 0;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // Asks the socket itself, since a requested port of 0 is replaced by a real one at binding.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

}  // namespace

int WaitForListeningPort(Transports::CTcpChannel* channel) {
    // A channel whose device is not a TCP server device gives null here, and the result is 0
    // without waiting.
    auto* device = dynamic_cast<Transports::CTcpServerDevice*>(channel->GetTcpDevice().Get());
    int port = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (device && (!device->IsInitialized() || (port = BoundPort(device)) == 0)) {
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return port;
}

bool StartListening(const Program& program, Transports::CTcpChannel* channel, const Endpoint& endpoint) {
    if (!channel->Start()) {
        std::fprintf(stderr, "%s: the channel does not start\n", program.name);
        return false;
    }
    const int port = WaitForListeningPort(channel);
    if (port == 0) {
        std::fprintf(stderr, "%s: cannot listen on %s:%d\n", program.name, endpoint.address.c_str(), endpoint.port);
        return false;
    }
    PrintLine("listening %d", port);
    return true;
}

// The exit code stays 1 unless run returns. Exceptions are thrown as pointers, so the handler
// deletes what it caught.
int Main(const Program& program, const std::function<int(StopInput&)>& run) {
    StopInput input;
    if (!input.IsValid()) return 1;
    int code = 1;
    try {
        code = run(input);
    } catch (Base::Exception* e) {
        std::fprintf(stderr, "%s: %s\n", program.name, e->get_Message().ToUtf8String().c_str());
        delete e;
    }
    return code;
}

}  // namespace peer
