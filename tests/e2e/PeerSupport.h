#pragma once
// What the test peers (channel_peer, display_peer, sync_peer) share: option
// parsing (--address and --port, folders, counts), the stop signals and
// standard input, a listening TCP server channel, status lines on standard
// output, and main's frame.
#include <functional>
#include <string>
#include <vector>

#include "TransportsEx/Tcp/TcpChannel.h"

namespace peer {

// The options every peer takes.
struct Endpoint {
    std::string address;  // an IPv4 address
    int port = -1;        // 0 to 65535; -1 when not given
};

// A peer's name and usage text (whole lines, each ending in a newline).
struct Program {
    const char* name;
    const char* usage;
    // "<name>: <why>", then the usage text, on standard error; returns 2 (the
    // exit code for bad arguments).
    int Usage(const char* why) const;
};

// Another option of one peer: nullptr when value is taken, else why it is
// not (for an unknown name: "unknown option").
using OptionHandler = std::function<const char*(const std::string& name, const std::string& value)>;

// Parses "--name value" pairs, each through handler. 0 when they parse, else
// the exit code (after the usage).
int ParseNamedOptions(const Program& program, int argc, char** argv, const OptionHandler& handler);

// Parses "--name value" pairs: --address and --port into endpoint, the rest
// through other. 0 when they parse, else the exit code (after the usage).
int ParseOptions(const Program& program, int argc, char** argv, Endpoint& endpoint, const OptionHandler& other);

// An existing folder, made canonical; false when value names none.
bool ParseFolder(const std::string& value, std::string& folder);

// A whole number from 1 to 10,000,000; false for anything else.
bool ParseCount(const std::string& value, int& count);

// The blank-separated words of a command line.
std::vector<std::string> Words(const std::string& line);

// Prints one line (printf form, without its newline) on standard output and
// flushes it; lines from several threads do not mix.
void PrintLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Standard input and the stop signals (SIGTERM, SIGINT). Made before any
// thread starts: it blocks the stop signals, so that every thread inherits
// the mask, and ignores SIGPIPE.
class StopInput {
public:
    using LineHandler = std::function<void(const std::string& line)>;
    StopInput();
    ~StopInput();
    StopInput(const StopInput&) = delete;
    StopInput& operator=(const StopInput&) = delete;

    bool IsValid() const { return m_signalFd >= 0; }
    // Lines read from standard input go here (the input is dropped while none
    // is set).
    void OnLine(LineHandler handler) { m_onLine = std::move(handler); }
    // True once standard input has ended or a stop signal arrived; waits at
    // most timeoutMs (-1: until then).
    bool StopRequested(int timeoutMs);
    // Waits for the line wanted on standard input (other lines go to the
    // handler); false when the input ends or a stop signal arrives first.
    bool WaitForLine(const std::string& wanted);

private:
    int m_signalFd = -1;
    std::string m_pending;
    LineHandler m_onLine;
};

// The port a started TCP server channel listens on once it is listening
// (waits up to 20 s); 0 when it does not listen.
int WaitForListeningPort(Transports::CTcpChannel* channel);

// Starts a TCP server channel made for endpoint and prints "listening <port>"
// once it listens; otherwise says why on standard error ("<name>: ...") and
// returns false (the caller stops what it started).
bool StartListening(const Program& program, Transports::CTcpChannel* channel, const Endpoint& endpoint);

// main's frame after the arguments are parsed: the stop input, then run
// (its result is the exit code); a Base::Exception from run is printed as
// "<name>: <message>" and gives exit code 1.
int Main(const Program& program, const std::function<int(StopInput&)>& run);

}  // namespace peer
