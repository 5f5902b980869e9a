/*
 * Asks a systemd user manager, in hand-written D-Bus messages over a Unix socket, to put the
 * calling process into a scope of its own, and waits for the outcome. Run drives it: Connect picks
 * a socket, Authenticate logs in, BuildRequests fills one buffer with every request, SendAll
 * writes it, and ReadAnswers cuts the incoming bytes into messages and hands them to Consider
 * until one decides. One deadline covers all the waiting. The constructor allocates both buffers
 * and prepares the addresses and the unit name, so it belongs before the fork and Run after it.
 * Results are 0 or a negative errno value.
 */
#include "AdvancedPlatform/UserScope.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace AdvancedPlatform {

namespace {

// Only what a child between fork and exec may do below Run: no allocation,
// no locks, no library state.

constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* kManagerName = "org.freedesktop.systemd1";
constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kJobRemovedMatch =
    "type='signal',interface='org.freedesktop.systemd1.Manager',member='JobRemoved',path='/org/freedesktop/systemd1'";

// D-Bus wants non-zero serials. Only kStartSerial is looked for in the answers; replies to the
// other three calls are read and passed over.
constexpr uint32_t kHelloSerial = 1;
constexpr uint32_t kMatchSerial = 2;
constexpr uint32_t kSubscribeSerial = 3;
constexpr uint32_t kStartSerial = 4;

enum : uint8_t { kMethodCall = 1, kMethodReturn = 2, kError = 3, kSignal = 4 };
// Codes 4 (the error name) and 7 (the sender) are left out because no code here reads or writes
// them.
enum : uint8_t { kFieldPath = 1, kFieldInterface = 2, kFieldMember = 3, kFieldReplySerial = 5,
                 kFieldDestination = 6, kFieldSignature = 8 };

// The monotonic clock keeps a deadline valid when the wall clock is set while waiting.
int64_t NowMs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Gives a timeout that fits poll's int: 0 once the deadline has passed, at most 1000000 otherwise.
// The waiting loops ask again after every poll, so the cap doesn't shorten a longer deadline.
int LeftMs(int64_t deadline) {
    int64_t left = deadline - NowMs();
    if (left <= 0) return 0;
    return left > 1000000 ? 1000000 : static_cast<int>(left);
}

size_t Length(const char* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// Compares by length first, so "JobRemovedX" doesn't pass for "JobRemoved" and no NUL is needed
// after the bytes of `a`.
bool SameText(const uint8_t* a, size_t aLength, const char* b) {
    size_t n = Length(b);
    return aLength == n && std::memcmp(a, b, n) == 0;
}

// Decimal digits of `value` into `out` (at least 11 bytes), NUL-ended.
size_t Decimal(uint32_t value, char* out) {
    // Ten digits hold the largest value, 4294967295; with the NUL that makes the 11 bytes asked of
    // `out`.
    char digits[10];
    size_t n = 0;
    // The body runs at least once, so 0 gives "0" and not an empty text. The digits come out last
    // first: 1042 is stored as "2401" and turned round below.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    out[n] = '\0';
    return n;
}

bool FillAddress(sockaddr_un& address, const std::string& path) {
    // The path must leave room for its NUL, so a path as long as sun_path is refused and not cut
    // short.
    if (path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A name as a part of a unit name: every byte but letters, digits, ":" and
// "_" (and "." not first) as "\xNN", as systemd escapes names.
std::string EscapeUnitNamePart(const std::string& name) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    // The limit is tested before a byte is added, and one byte adds up to four characters, so the
    // result has 203 at most. BuildRequests relies on a bound like this for its fixed unit buffer.
    for (size_t i = 0; i < name.size() && out.size() < 200; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        // The dash is escaped too: "my-app" becomes "my\x2dapp". A dot in first place becomes
        // "\x2e".
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
            (c == '.' && i > 0)) {
            out.push_back(static_cast<char>(c));
        } else {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// Writes one little-endian message into a fixed buffer; alignment counts
// from the message's first byte.
class Writer {
public:
    // `at` lets several messages follow one another in one buffer: the next writer starts at the
    // pos() of the one before.
    Writer(uint8_t* buffer, size_t capacity, size_t at) : m_Buffer(buffer), m_Capacity(capacity), m_Pos(at) {}
    bool ok() const { return m_Ok; }
    size_t pos() const { return m_Pos; }

    void Begin(uint8_t type, uint32_t serial, const char* path, const char* interface, const char* member,
               const char* destination, const char* signature) {
        // Padding must be counted from here and not from the buffer's start: the first message
        // follows the 7 bytes of "BEGIN\r\n" and so starts at an odd offset.
        m_Start = m_Pos;
        U8('l');
        U8(type);
        U8(0);
        U8(1);
        // The body's length isn't known yet. Its place is kept so that End can fill it in, which
        // makes End necessary even for a message without a body.
        m_BodyLengthAt = m_Pos;
        U32(0);
        U32(serial);
        size_t fieldsLengthAt = m_Pos;
        U32(0);
        size_t fieldsStart = m_Pos;
        Field(kFieldPath, 'o', path);
        Field(kFieldInterface, 's', interface);
        Field(kFieldMember, 's', member);
        if (destination) Field(kFieldDestination, 's', destination);
        if (signature) {
            // A signature value has a one-byte length, so this field can't go through Field, which
            // writes its value with a four-byte length.
            Pad(8);
            U8(kFieldSignature);
            Signature("g");
            Signature(signature);
        }
        // The length is taken before the padding below, since D-Bus doesn't count the padding
        // between the fields and the body.
        Patch(fieldsLengthAt, static_cast<uint32_t>(m_Pos - fieldsStart));
        Pad(8);
        m_BodyStart = m_Pos;
    }
    void End() { Patch(m_BodyLengthAt, static_cast<uint32_t>(m_Pos - m_BodyStart)); }

    void U8(uint8_t v) {
        // Overflow writes nothing and clears m_Ok for good, so a caller can write a whole message
        // and test ok() once at the end.
        if (m_Pos + 1 > m_Capacity) {
            m_Ok = false;
            return;
        }
        m_Buffer[m_Pos++] = v;
    }
    void U32(uint32_t v) {
        Pad(4);
        for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
    }
    // The test of m_Ok ends the loop when the buffer is full; m_Pos stands still then and the
    // alignment would never be reached.
    void Pad(size_t alignment) {
        while ((m_Pos - m_Start) % alignment != 0 && m_Ok) U8(0);
    }
    // The length written leaves out the closing NUL: "fail" is 4, then four letters, then a zero
    // byte.
    void String(const char* s, size_t n) {
        U32(static_cast<uint32_t>(n));
        for (size_t i = 0; i < n; ++i) U8(static_cast<uint8_t>(s[i]));
        U8(0);
    }
    void String(const char* s) { String(s, Length(s)); }
    void Signature(const char* s) {
        size_t n = Length(s);
        U8(static_cast<uint8_t>(n));
        for (size_t i = 0; i < n; ++i) U8(static_cast<uint8_t>(s[i]));
        U8(0);
    }
    // An array: its length (of the elements, after the padding to the
    // first one) is patched by EndArray.
    struct Array {
        size_t lengthAt;
        size_t start;
    };
    Array BeginArray(size_t elementAlignment) {
        U32(0);
        // Taken after U32 because U32 may pad first; the length then lies in the four bytes just
        // written.
        size_t at = m_Pos - 4;
        // This padding is written for an empty array as well, as D-Bus demands, and stays out of
        // the array's length.
        Pad(elementAlignment);
        return Array{at, m_Pos};
    }
    void EndArray(const Array& a) { Patch(a.lengthAt, static_cast<uint32_t>(m_Pos - a.start)); }

private:
    // One header field: a structure on an 8-byte boundary holding the code and a variant, which is
    // a signature of one type followed by the value.
    void Field(uint8_t code, char type, const char* value) {
        Pad(8);
        U8(code);
        char signature[2] = {type, '\0'};
        Signature(signature);
        String(value);
    }
    void Patch(size_t at, uint32_t v) {
        if (!m_Ok || at + 4 > m_Capacity) return;
        for (int i = 0; i < 4; ++i) m_Buffer[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    }

    uint8_t* m_Buffer;
    size_t m_Capacity;
    size_t m_Pos;
    size_t m_Start = 0;
    size_t m_BodyLengthAt = 0;
    size_t m_BodyStart = 0;
    bool m_Ok = true;
};

// Reads the values of one message in either byte order; every read is
// bounded by the message, a failed one leaves ok() false.
class Reader {
public:
    Reader(const uint8_t* message, size_t size, size_t at, bool bigEndian)
        : m_Data(message), m_Size(size), m_Pos(at), m_Big(bigEndian) {}
    bool ok() const { return m_Ok; }
    size_t pos() const { return m_Pos; }
    void Seek(size_t at) {
        if (at > m_Size) m_Ok = false;
        else m_Pos = at;
    }

    // A failed read gives 0 and the reader stays failed, so callers may read several values and
    // check ok() afterwards.
    uint8_t U8() {
        if (!m_Ok || m_Pos + 1 > m_Size) {
            m_Ok = false;
            return 0;
        }
        return m_Data[m_Pos++];
    }
    uint32_t U32() {
        // Offsets count from m_Data, so this is right only when m_Data is the message's first
        // byte. ReadAnswers sees to that by keeping the next message at the front of m_In.
        Align(4);
        if (!m_Ok || m_Pos + 4 > m_Size) {
            m_Ok = false;
            return 0;
        }
        const uint8_t* p = m_Data + m_Pos;
        m_Pos += 4;
        // The bytes 00 00 01 2c give 300 in a big-endian message; a little-endian one holds 300 as
        // 2c 01 00 00.
        return m_Big ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
                     : (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    }
    void Align(size_t alignment) {
        while (m_Ok && m_Pos % alignment != 0) {
            if (m_Pos >= m_Size) m_Ok = false;
            else ++m_Pos;
        }
    }
    // A string or object path: its bytes (without the NUL) stay in the message.
    void String(const uint8_t*& text, size_t& length) {
        uint32_t n = U32();
        Bytes(n, text, length);
    }
    void Signature(const uint8_t*& text, size_t& length) {
        uint8_t n = U8();
        Bytes(n, text, length);
    }

private:
    void Bytes(uint32_t n, const uint8_t*& text, size_t& length) {
        text = nullptr;
        length = 0;
        // Testing n against m_Size first keeps a huge length from wrapping the sum after it. The
        // extra 1 is the NUL, which must be there: 5 bytes at offset 20 need a message of at least
        // 26.
        if (!m_Ok || n > m_Size || m_Pos + n + 1 > m_Size || m_Data[m_Pos + n] != 0) {
            m_Ok = false;
            return;
        }
        text = m_Data + m_Pos;
        length = n;
        m_Pos += n + 1;
    }

    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_Pos;
    bool m_Big;
    bool m_Ok = true;
};

}  // namespace

// What a read message says, pointing into the read buffer.
struct CUserScopeRequest::Message {
    // The pointers in here are good only until ReadAnswers moves the following bytes over this
    // message, so whatever must outlive Consider has to be copied.
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool bigEndian = false;
    uint8_t type = 0;
    uint32_t replySerial = 0;
    // Tells a message without a reply serial from one that carries the value 0.
    bool hasReplySerial = false;
    const uint8_t* path = nullptr;
    size_t pathLength = 0;
    const uint8_t* interface = nullptr;
    size_t interfaceLength = 0;
    const uint8_t* member = nullptr;
    size_t memberLength = 0;
    const uint8_t* signature = nullptr;
    size_t signatureLength = 0;
    size_t bodyStart = 0;
};

CUserScopeRequest::CUserScopeRequest(const std::string& runtimeFolder, const std::string& program)
    : m_Out(8192), m_In(ReadBufferSize) {
    if (!runtimeFolder.empty() && runtimeFolder[0] == '/') {
        // A path too long for a socket address gives false, and Connect then leaves that candidate
        // out.
        m_HavePrivate = FillAddress(m_Private, runtimeFolder + "/systemd/private");
        m_HaveBus = FillAddress(m_Bus, runtimeFolder + "/bus");
    }
    // Without a "/" rfind gives npos, and npos + 1 is 0, so the whole name is used.
    // "/usr/bin/my-app" gives "app-my\x2dapp-", to which BuildRequests adds the process id.
    m_UnitPrefix = "app-" + EscapeUnitNamePart(program.substr(program.rfind('/') + 1)) + "-";
}

// Returns a connected descriptor, which the caller must close, or a negative errno value. `direct`
// is set only on success and says whether the peer is the manager itself or a bus in between.
int CUserScopeRequest::Connect(bool& direct) {
    int last = -ENOENT;
    struct Candidate {
        const sockaddr_un* address;
        bool have;
        bool direct;
    } const candidates[] = {{&m_Private, m_HavePrivate, true}, {&m_Bus, m_HaveBus, false}};
    for (const Candidate& c : candidates) {
        if (!c.have) continue;
        // Non-blocking, so that neither connect nor a later send or read can hold the process past
        // the deadline; the waiting is done in poll.
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return -errno;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(c.address), sizeof(sockaddr_un)) == 0) {
            direct = c.direct;
            return fd;
        }
        // Errors that mean nobody is reachable there all become -ENOENT; others keep their number.
        // errno is read before close, which may change it. The second candidate is still tried,
        // and its error replaces the first one's.
        last = errno == EACCES || errno == ENOENT || errno == ECONNREFUSED || errno == ENOTSOCK ? -ENOENT : -errno;
        ::close(fd);
    }
    return last;
}

int CUserScopeRequest::SendAll(int fd, const uint8_t* data, size_t size, int64_t deadline) {
    size_t sent = 0;
    while (sent < size) {
        // Without MSG_NOSIGNAL a peer that has hung up would raise SIGPIPE, which by default ends
        // the process.
        ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) return -ECONNRESET;
        if (n < 0 && errno != EAGAIN) return -errno;
        int left = LeftMs(deadline);
        if (left == 0) return -ETIMEDOUT;
        pollfd p{fd, POLLOUT, 0};
        // The outcome of a successful poll isn't looked at: the loop sends again, and after a
        // timeout the next pass finds no time left.
        if (::poll(&p, 1, left) < 0 && errno != EINTR) return -errno;
    }
    return 0;
}

int CUserScopeRequest::Authenticate(int fd, int64_t deadline) {
    // "\0AUTH EXTERNAL <the uid's decimal digits in hex>\r\n", then one line back.
    char digits[12];
    // EXTERNAL names the uid whose socket credentials the server checks. Uid 1000 is the text
    // "1000" and goes out as "31303030".
    size_t n = Decimal(static_cast<uint32_t>(::getuid()), digits);
    static const char kHex[] = "0123456789abcdef";
    // At most 37 bytes are used: the leading zero, 14 for the command, 20 for a ten-digit uid in
    // hex and 2 for the line end.
    uint8_t line[64];
    size_t at = 0;
    line[at++] = 0;
    const char* head = "AUTH EXTERNAL ";
    for (size_t i = 0; head[i]; ++i) line[at++] = static_cast<uint8_t>(head[i]);
    for (size_t i = 0; i < n; ++i) {
        line[at++] = static_cast<uint8_t>(kHex[static_cast<uint8_t>(digits[i]) >> 4]);
        line[at++] = static_cast<uint8_t>(kHex[static_cast<uint8_t>(digits[i]) & 15]);
    }
    line[at++] = '\r';
    line[at++] = '\n';
    int r = SendAll(fd, line, at, deadline);
    if (r < 0) return r;
    // The answer: one line of at most 512 bytes; "OK <server id>" admits.
    m_Have = 0;
    for (;;) {
        // Searches from the start after every read, because the two bytes of the line end may
        // arrive separately.
        for (size_t i = 0; i + 1 < m_Have; ++i) {
            if (m_In[i] != '\r' || m_In[i + 1] != '\n') continue;
            bool ok = i >= 3 && m_In[0] == 'O' && m_In[1] == 'K' && m_In[2] == ' ';
            // Whatever follows the line is the start of the messages.
            std::memmove(m_In.data(), m_In.data() + i + 2, m_Have - i - 2);
            m_Have -= i + 2;
            return ok ? 0 : -EACCES;
        }
        // Besides bounding the line, this keeps the size of the read below above 0; a read of 0
        // bytes would return 0 and look like a closed connection.
        if (m_Have >= 512) return -EPROTO;
        int left = LeftMs(deadline);
        if (left == 0) return -ETIMEDOUT;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, left);
        if (ready < 0 && errno != EINTR) return -errno;
        // A timeout or an interrupted poll goes round again, and the deadline test decides.
        if (ready <= 0) continue;
        ssize_t got = ::read(fd, m_In.data() + m_Have, 512 - m_Have);
        if (got == 0) return -ECONNRESET;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return -errno;
        }
        m_Have += static_cast<size_t>(got);
    }
}

// Returns the number of bytes to send, or 0 when something doesn't fit. All requests go out
// together, without waiting for the replies in between.
size_t CUserScopeRequest::BuildRequests(bool direct, uint32_t pid) {
    const char* begin = "BEGIN\r\n";
    size_t at = Length(begin);
    std::memcpy(m_Out.data(), begin, at);
    // On the manager's own socket there is no bus to route a message, so it carries no
    // destination.
    const char* destination = direct ? nullptr : kManagerName;
    // A bus requires Hello as a connection's first message. The match rule goes before the start
    // request, so that the signal for our job is already let through when it comes.
    if (!direct) {
        Writer hello(m_Out.data(), m_Out.size(), at);
        hello.Begin(kMethodCall, kHelloSerial, kBusPath, kBusName, "Hello", kBusName, nullptr);
        hello.End();
        Writer match(m_Out.data(), m_Out.size(), hello.pos());
        match.Begin(kMethodCall, kMatchSerial, kBusPath, kBusName, "AddMatch", kBusName, "s");
        match.String(kJobRemovedMatch);
        match.End();
        if (!hello.ok() || !match.ok()) return 0;
        at = match.pos();
    }
    // Signals reach a bus client only once it has subscribed (a manager
    // without that method sends them anyway; its error is not waited for).
    Writer subscribe(m_Out.data(), m_Out.size(), at);
    subscribe.Begin(kMethodCall, kSubscribeSerial, kManagerPath, kManagerInterface, "Subscribe", destination, nullptr);
    subscribe.End();

    char unit[300];
    size_t u = m_UnitPrefix.size();
    // Leaves room for ten digits, ".scope" and the NUL, 17 bytes together.
    if (u + 20 > sizeof unit) return 0;
    std::memcpy(unit, m_UnitPrefix.data(), u);
    u += Decimal(pid, unit + u);
    // Seven bytes, so the NUL is copied too; String below finds the end by it. Process 4321 gives
    // "app-my\x2dapp-4321.scope".
    std::memcpy(unit + u, ".scope", 7);

    Writer start(m_Out.data(), m_Out.size(), subscribe.pos());
    start.Begin(kMethodCall, kStartSerial, kManagerPath, kManagerInterface, "StartTransientUnit", destination,
                "ssa(sv)a(sa(sv))");
    start.String(unit);
    start.String("fail");
    Writer::Array properties = start.BeginArray(8);
    // Every property is a structure and must start on an 8-byte boundary, hence a Pad before each
    // one. Each holds a name, the signature of its value and the value.
    start.Pad(8);
    start.String("PIDs");
    start.Signature("au");
    Writer::Array pids = start.BeginArray(4);
    start.U32(pid);
    start.EndArray(pids);
    start.Pad(8);
    start.String("Slice");
    start.Signature("s");
    start.String("app.slice");
    start.Pad(8);
    start.String("CollectMode");
    start.Signature("s");
    start.String("inactive-or-failed");
    start.EndArray(properties);
    // The list of auxiliary units is empty, but the signature announces it, so its length of 0
    // must still be written.
    Writer::Array auxiliary = start.BeginArray(8);
    start.EndArray(auxiliary);
    start.End();
    if (!subscribe.ok() || !start.ok()) return 0;
    return start.pos();
}

// Returns 1 once the request is decided, with the outcome in `result`, and 0 to keep reading. It
// takes two messages: the reply to StartTransientUnit names the job, and the JobRemoved signal for
// that job tells how it ended. A refusal decides at once.
int CUserScopeRequest::Consider(const Message& m, int& result) {
    if ((m.type == kMethodReturn || m.type == kError) && m.hasReplySerial && m.replySerial == kStartSerial) {
        if (m.type == kError) {
            result = -EIO;  // the manager refused the scope
            return 1;
        }
        if (!m.signature || m.signatureLength < 1 || m.signature[0] != 'o') {
            result = -EPROTO;
            return 1;
        }
        Reader r(m.data, m.size, m.bodyStart, m.bigEndian);
        const uint8_t* job = nullptr;
        size_t length = 0;
        r.String(job, length);
        // A job path as long as m_Job is refused, since the NUL wouldn't fit; a cut path would
        // never match the signal.
        if (!r.ok() || length == 0 || length >= sizeof m_Job) {
            result = -EPROTO;
            return 1;
        }
        // Copied because the message's bytes are overwritten before the signal is read.
        std::memcpy(m_Job, job, length);
        m_Job[length] = '\0';
        m_HaveJob = true;
        return 0;
    }
    // Signals count only once the job is known. The pointers are tested first, as a message may
    // lack any of these fields. "uoss" stands for the job's number, its path, the unit and the
    // outcome.
    if (m.type != kSignal || !m_HaveJob || !m.member || !SameText(m.member, m.memberLength, "JobRemoved") ||
        !m.interface || !SameText(m.interface, m.interfaceLength, kManagerInterface) || !m.signature ||
        !SameText(m.signature, m.signatureLength, "uoss"))
        return 0;
    Reader r(m.data, m.size, m.bodyStart, m.bigEndian);
    (void)r.U32();
    const uint8_t *job = nullptr, *unit = nullptr, *outcome = nullptr;
    size_t jobLength = 0, unitLength = 0, outcomeLength = 0;
    r.String(job, jobLength);
    r.String(unit, unitLength);
    r.String(outcome, outcomeLength);
    if (!r.ok() || !SameText(job, jobLength, m_Job)) return 0;  // another job, or unreadable: not ours
    // Any outcome but "done" counts as failure, such as "canceled" or "timeout".
    result = SameText(outcome, outcomeLength, "done") ? 0 : -EIO;
    return 1;
}

int CUserScopeRequest::ReadAnswers(int fd, int64_t deadline) {
    for (;;) {
        // Every whole message held.
        for (;;) {
            // 16 bytes are the fixed part of a header, enough to work out the whole size. While
            // m_Skip is above 0 the stream is still inside a dropped message, and its bytes
            // mustn't be taken for a header.
            if (m_Skip > 0 || m_Have < 16) break;
            const uint8_t* d = m_In.data();
            bool big = d[0] == 'B';
            // With a wrong byte order mark or version the message's end can't be found, so the
            // connection is given up and the message isn't just skipped.
            if ((d[0] != 'l' && !big) || d[3] != 1) return -EPROTO;
            Reader head(d, 16, 4, big);
            uint32_t bodyLength = head.U32();
            (void)head.U32();
            uint32_t fieldsLength = head.U32();
            // These bounds, 64 and 128 MiB, also keep the sums below from overflowing.
            if (fieldsLength > (1u << 26) || bodyLength > (1u << 27)) return -EPROTO;
            size_t fieldsEnd = 16 + static_cast<size_t>(fieldsLength);
            // Rounds up to the next multiple of 8: with 45 bytes of fields they end at 61 and the
            // body starts at 64. A body of 10 bytes then makes a total of 74.
            size_t bodyStart = (fieldsEnd + 7) & ~size_t{7};
            size_t total = bodyStart + bodyLength;
            if (total > m_In.size()) {
                // Too large to read: dropped unread.
                size_t drop = m_Have;
                // m_Have can't exceed the buffer's size, which is below total, so this doesn't
                // wrap. With a total of 1000000 and 300 bytes held, 999700 are left to discard.
                m_Skip = total - drop;
                m_Have = 0;
                break;
            }
            if (m_Have < total) break;

            Message m;
            m.data = d;
            m.size = total;
            m.bigEndian = big;
            m.type = d[1];
            m.bodyStart = bodyStart;
            // Bounded by the end of the fields, so a wrong length in one of them can't reach into
            // the body.
            Reader fields(d, fieldsEnd, 16, big);
            bool readable = true;
            while (readable && fields.pos() < fieldsEnd) {
                fields.Align(8);
                if (!fields.ok()) {
                    readable = false;
                    break;
                }
                if (fields.pos() >= fieldsEnd) break;
                uint8_t code = fields.U8();
                const uint8_t* sig = nullptr;
                size_t sigLength = 0;
                fields.Signature(sig, sigLength);
                // Header fields hold a single basic value, so a longer signature makes the header
                // unreadable.
                if (!fields.ok() || sigLength != 1) {
                    readable = false;
                    break;
                }
                const uint8_t* text = nullptr;
                size_t length = 0;
                switch (sig[0]) {
                    case 'u': {
                        uint32_t v = fields.U32();
                        if (code == kFieldReplySerial) {
                            m.replySerial = v;
                            m.hasReplySerial = true;
                        }
                        break;
                    }
                    case 's':
                    case 'o':
                        fields.String(text, length);
                        break;
                    case 'g':
                        fields.Signature(text, length);
                        break;
                    default:
                        readable = false;  // not a header field of this protocol
                        break;
                }
                if (!fields.ok()) readable = false;
                if (!readable) break;
                // Fields are stored by code, whatever their type was. One sent as 'u' leaves
                // `text` null, which Consider's pointer tests catch.
                if (code == kFieldPath) {
                    m.path = text;
                    m.pathLength = length;
                } else if (code == kFieldInterface) {
                    m.interface = text;
                    m.interfaceLength = length;
                } else if (code == kFieldMember) {
                    m.member = text;
                    m.memberLength = length;
                } else if (code == kFieldSignature) {
                    m.signature = text;
                    m.signatureLength = length;
                }
            }
            int result = 0;
            // A message with an unreadable header is passed over whole; its size is known, so
            // reading goes on at the next one.
            int decided = readable ? Consider(m, result) : 0;
            // Brings the next message to the front, where its offsets and alignment count from.
            // From here on the pointers in `m` are stale.
            std::memmove(m_In.data(), m_In.data() + total, m_Have - total);
            m_Have -= total;
            if (decided) return result;
        }

        int left = LeftMs(deadline);
        if (left == 0) return -ETIMEDOUT;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, left);
        if (ready < 0 && errno != EINTR) return -errno;
        if (ready <= 0) continue;
        uint8_t* into = m_In.data() + m_Have;
        // Not 0 when bytes are to be kept: the inner loop stops only with less than a header or
        // less than a message that fits the buffer.
        size_t room = m_In.size() - m_Have;
        // Discarded bytes overwrite the buffer from its start, which is free because m_Have is 0
        // meanwhile. Reading no more than m_Skip leaves the next message's first byte in the
        // socket.
        if (m_Skip > 0) {
            into = m_In.data();
            room = m_Skip < m_In.size() ? m_Skip : m_In.size();
        }
        ssize_t got = ::read(fd, into, room);
        if (got == 0) return -ECONNRESET;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return -errno;
        }
        if (m_Skip > 0) m_Skip -= static_cast<size_t>(got);
        else m_Have += static_cast<size_t>(got);
    }
}

// Returns 0 once the job is done, else a negative errno value: -ENOENT when no socket answers,
// -ETIMEDOUT when time runs out. A negative timeout counts as 0, which still connects and fails
// only where it would have to wait.
int CUserScopeRequest::Run(int timeoutMs) {
    const int64_t deadline = NowMs() + (timeoutMs > 0 ? timeoutMs : 0);
    // Cleared so that nothing left from an earlier run, such as its job path, is taken for an
    // answer to this one.
    m_Have = 0;
    m_Skip = 0;
    m_HaveJob = false;
    bool direct = false;
    int fd = Connect(direct);
    if (fd < 0) return fd;
    int r = Authenticate(fd, deadline);
    if (r == 0) {
        // The process id is taken here, at run time, so the process that calls Run is the one put
        // into the scope.
        size_t size = BuildRequests(direct, static_cast<uint32_t>(::getpid()));
        r = size == 0 ? -EPROTO : SendAll(fd, m_Out.data(), size, deadline);
    }
    if (r == 0) r = ReadAnswers(fd, deadline);
    ::close(fd);
    return r;
}

}  // namespace AdvancedPlatform
