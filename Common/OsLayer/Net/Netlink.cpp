/*
 * Speaks the rtnetlink protocol: it builds requests, exchanges them with the kernel over a netlink
 * socket and decodes the replies into link, address and route records. ForEachMessage splits a
 * datagram into messages and ForEachAttribute splits a payload into attributes; the Parse
 * functions build on the latter. The dump functions and GetLink open a socket for the call, fill a
 * Request and pass it to Socket::Transact, which hands each matching reply to a callback that
 * parses it. Lengths read from headers are checked against the bytes left before use, and the
 * parsers write their output only when the whole message is accepted.
 */
#include "OsLayer/Net/Netlink.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "OsLayer/LastError.h"

namespace Os::Netlink {

namespace {

constexpr size_t kAlign = 4;
// Rounds up to the next multiple of 4, the padding unit of both netlink messages and attributes: 5
// gives 8, and 8 stays 8.
constexpr size_t Align(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

constexpr size_t kNlHeader = sizeof(nlmsghdr);     // 16
constexpr size_t kRtaHeader = sizeof(rtattr);      // 4
constexpr size_t kMaxName = IFNAMSIZ - 1;          // 15
constexpr size_t kMaxAlias = 255;                  // IFALIASZ - 1
constexpr size_t kMaxHardwareAddress = 32;         // MAX_ADDR_LEN
// Upper limit on repeating a dump that the kernel marks as interrupted, so a table that keeps
// changing cannot hold the caller for ever.
constexpr int kDumpAttempts = 5;

// Copies instead of casting the pointer, so the data needs no particular alignment. Extra bytes
// after the struct are accepted; they are the attributes.
template <class T>
bool ReadStruct(const uint8_t* data, size_t size, T& out) {
    if (size < sizeof(T)) return false;
    std::memcpy(&out, data, sizeof(T));
    return true;
}

bool ReadIpv4(const Attribute& a, uint32_t& out) {
    // The size must be exactly 4, where ReadU32 accepts more. The bytes are copied as they are,
    // which keeps the address in network order.
    if (a.size != 4) return false;
    std::memcpy(&out, a.data, 4);
    return true;
}

}  // namespace

bool Attribute::ReadU32(uint32_t& value) const {
    if (size < 4) return false;
    std::memcpy(&value, data, 4);
    return true;
}

bool Attribute::ReadU8(uint8_t& value) const {
    if (size < 1) return false;
    value = data[0];
    return true;
}

// Takes the text up to the first NUL or to the attribute's end, whichever comes first. The five
// bytes of "eth0" with its NUL give four characters, and an attribute without a NUL is not read
// beyond its size.
std::string Attribute::ReadString() const {
    if (!data || size == 0) return {};
    const void* nul = std::memchr(data, 0, size);
    size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
    return std::string(reinterpret_cast<const char*>(data), n);
}

// Returns false only for a bad length; a callback that stops the walk still gives true. Callers
// that stop because of a bad value must therefore keep a flag of their own, as the parsers do with
// bad.
bool ForEachAttribute(const uint8_t* data, size_t size,
                      const std::function<bool(const Attribute&)>& onAttribute) {
    size_t pos = 0;
    while (size - pos >= kRtaHeader) {
        rtattr header{};
        std::memcpy(&header, data + pos, kRtaHeader);
        size_t len = header.rta_len;
        if (len < kRtaHeader || len > size - pos) return false;
        Attribute a;
        // The mask takes off the nested and byte-order flag bits, so that the type compares equal
        // to the plain IFLA_*, IFA_* and RTA_* constants.
        a.type = static_cast<uint16_t>(header.rta_type & NLA_TYPE_MASK);
        a.data = data + pos + kRtaHeader;
        a.size = len - kRtaHeader;
        if (!onAttribute(a)) return true;
        size_t step = Align(len);
        // The last attribute may lack its padding: with 6 bytes left and a length of 6 the step is
        // 8, and the walk ends here. The test also keeps pos below size, without which size - pos
        // would wrap round.
        if (step >= size - pos) return true;
        pos += step;
    }
    return true;
}

// As with attributes, false means bad framing and a stop asked for by the callback gives true.
// Messages ahead of the fault have already been handed over by then. The payload pointers refer to
// the caller's buffer and are valid only as long as it is.
bool ForEachMessage(const uint8_t* data, size_t size,
                    const std::function<bool(const Message&)>& onMessage) {
    size_t pos = 0;
    while (pos < size) {
        // Fewer than 4 bytes left over can be padding; 4 to 15 are a cut-off header and make the
        // datagram malformed.
        if (size - pos < kNlHeader) return size - pos < kAlign;  // padding only
        nlmsghdr header{};
        std::memcpy(&header, data + pos, kNlHeader);
        size_t len = header.nlmsg_len;
        if (len < kNlHeader || len > size - pos) return false;
        Message m;
        m.type = header.nlmsg_type;
        m.flags = header.nlmsg_flags;
        m.seq = header.nlmsg_seq;
        m.pid = header.nlmsg_pid;
        m.payload = data + pos + kNlHeader;
        m.size = len - kNlHeader;
        if (!onMessage(m)) return true;
        size_t step = Align(len);
        if (step >= size - pos) return true;
        pos += step;
    }
    return true;
}

// Gives the error as a positive errno value, so -19 becomes 19 (ENODEV). Zero means success, which
// is how the kernel acknowledges a request.
bool ReadErrorCode(const Message& message, int& error) {
    int32_t raw = 0;
    if (message.size < sizeof(raw)) return false;
    std::memcpy(&raw, message.payload, sizeof(raw));
    // Errors travel as negative errno values; one that has no positive
    // counterpart is a malformed message.
    if (raw == INT32_MIN) return false;
    error = raw < 0 ? -raw : raw;
    return true;
}

bool ParseLink(const Message& message, LinkRecord& link) {
    if (message.type != RTM_NEWLINK && message.type != RTM_DELLINK) return false;
    ifinfomsg info{};
    if (!ReadStruct(message.payload, message.size, info)) return false;
    // Filled on the side and moved to the caller at the end, so a refused message leaves link
    // untouched.
    LinkRecord out;
    out.index = static_cast<uint32_t>(info.ifi_index);
    out.type = info.ifi_type;
    out.flags = info.ifi_flags;
    size_t offset = Align(sizeof(ifinfomsg));
    if (offset > message.size) return false;
    bool bad = false;
    bool ok = ForEachAttribute(message.payload + offset, message.size - offset, [&](const Attribute& a) {
        switch (a.type) {
            case IFLA_IFNAME: {
                out.name = a.ReadString();
                // Too long a name refuses the message while too long an alias or kind is cut: the
                // name identifies the interface, and a shortened one could match another.
                if (out.name.size() > kMaxName) bad = true;
                break;
            }
            case IFLA_IFALIAS: {
                out.alias = a.ReadString();
                if (out.alias.size() > kMaxAlias) out.alias.resize(kMaxAlias);
                break;
            }
            case IFLA_ADDRESS:
                if (a.size > kMaxHardwareAddress) {
                    bad = true;
                } else {
                    out.hardwareAddress.assign(a.data, a.data + a.size);
                }
                break;
            case IFLA_MTU:
                if (!a.ReadU32(out.mtu)) bad = true;
                break;
            case IFLA_OPERSTATE:
                if (!a.ReadU8(out.operState)) bad = true;
                // bad can only have been set by the line above, because the walk stops at the
                // first bad attribute. The flag thus says whether the state was read.
                out.hasOperState = !bad;
                break;
            case IFLA_LINKINFO:
                // The link kind is nested: IFLA_LINKINFO holds attributes of its own, so its
                // payload gets a second walk.
                if (!ForEachAttribute(a.data, a.size, [&](const Attribute& inner) {
                        if (inner.type == IFLA_INFO_KIND) {
                            out.kind = inner.ReadString();
                            if (out.kind.size() > 64) out.kind.resize(64);
                        }
                        return true;
                    }))
                    bad = true;
                break;
            default:
                break;
        }
        return !bad;
    });
    // Index 0 is not a valid interface, and a link without a name is of no use to callers that
    // look links up or report them by name.
    if (!ok || bad || out.index == 0 || out.name.empty()) return false;
    link = std::move(out);
    return true;
}

bool ParseAddress(const Message& message, AddressRecord& address) {
    if (message.type != RTM_NEWADDR && message.type != RTM_DELADDR) return false;
    ifaddrmsg info{};
    if (!ReadStruct(message.payload, message.size, info)) return false;
    AddressRecord out;
    out.family = info.ifa_family;
    out.prefixLength = info.ifa_prefixlen;
    out.scope = info.ifa_scope;
    out.flags = info.ifa_flags;
    out.index = info.ifa_index;
    size_t offset = Align(sizeof(ifaddrmsg));
    if (offset > message.size) return false;
    // Address values are decoded for IPv4 only. Records of other families still come through, with
    // their has flags unset, and callers must check those flags.
    const bool inet = info.ifa_family == AF_INET;
    bool bad = false;
    bool ok = ForEachAttribute(message.payload + offset, message.size - offset, [&](const Attribute& a) {
        switch (a.type) {
            case IFA_LOCAL:
                // IFA_LOCAL is this host's address and IFA_ADDRESS the prefix address. The two
                // differ on a point-to-point link, where the latter is the peer, so they are kept
                // apart.
                if (inet) bad = !(out.hasLocal = ReadIpv4(a, out.local));
                break;
            case IFA_ADDRESS:
                if (inet) bad = !(out.hasPeer = ReadIpv4(a, out.peer));
                break;
            case IFA_BROADCAST:
                if (inet) bad = !(out.hasBroadcast = ReadIpv4(a, out.broadcast));
                break;
            case IFA_LABEL:
                out.label = a.ReadString();
                if (out.label.size() > kMaxName) bad = true;
                break;
            case IFA_FLAGS:
                // Replaces the value from ifa_flags, which has room for 8 bits only, with the full
                // 32-bit flags.
                if (!a.ReadU32(out.flags)) bad = true;
                break;
            default:
                break;
        }
        return !bad;
    });
    if (!ok || bad || out.index == 0) return false;
    // Checked for IPv4 alone, since a longer prefix such as 64 is normal for IPv6.
    if (inet && out.prefixLength > 32) return false;
    address = std::move(out);
    return true;
}

bool ParseRoute(const Message& message, RouteRecord& route) {
    if (message.type != RTM_NEWROUTE && message.type != RTM_DELROUTE) return false;
    rtmsg info{};
    if (!ReadStruct(message.payload, message.size, info)) return false;
    // Unlike ParseAddress, this refuses other families outright, so an accepted route is an IPv4
    // one.
    if (info.rtm_family != AF_INET || info.rtm_dst_len > 32) return false;
    RouteRecord out;
    out.family = info.rtm_family;
    out.destinationLength = info.rtm_dst_len;
    out.type = info.rtm_type;
    out.scope = info.rtm_scope;
    out.protocol = info.rtm_protocol;
    out.table = info.rtm_table;
    out.flags = info.rtm_flags;
    size_t offset = Align(sizeof(rtmsg));
    if (offset > message.size) return false;
    bool bad = false;
    bool ok = ForEachAttribute(message.payload + offset, message.size - offset, [&](const Attribute& a) {
        switch (a.type) {
            case RTA_DST:
                // A route without RTA_DST keeps hasDestination false. The kernel leaves the
                // attribute out for the default route, whose prefix length is 0.
                bad = !(out.hasDestination = ReadIpv4(a, out.destination));
                break;
            case RTA_PREFSRC:
                bad = !(out.hasPreferredSource = ReadIpv4(a, out.preferredSource));
                break;
            case RTA_GATEWAY:
                bad = !(out.hasGateway = ReadIpv4(a, out.gateway));
                break;
            case RTA_OIF:
                bad = !(out.hasOutputInterface = a.ReadU32(out.outputInterface));
                break;
            case RTA_TABLE:
                // rtm_table has 8 bits, so a table number above 255 arrives only in this
                // attribute, which takes precedence.
                if (!a.ReadU32(out.table)) bad = true;
                break;
            default:
                break;
        }
        return !bad;
    });
    if (!ok || bad) return false;
    route = out;
    return true;
}

// ---- Request ---------------------------------------------------------------------

Request::Request(uint16_t type, uint16_t flags) : m_bytes(kNlHeader, 0) {
    nlmsghdr header{};
    // Covers the bare header for now. Finish writes the real length once the headers and
    // attributes have been added.
    header.nlmsg_len = static_cast<uint32_t>(kNlHeader);
    header.nlmsg_type = type;
    header.nlmsg_flags = flags;
    std::memcpy(m_bytes.data(), &header, kNlHeader);
}

void Request::AddBytes(const void* data, size_t size) {
    size_t at = m_bytes.size();
    // Grows by the padded size with zeros, so whatever is added next starts on a 4-byte boundary.
    m_bytes.resize(at + Align(size), 0);
    if (size) std::memcpy(m_bytes.data() + at, data, size);
}

void Request::AddAttribute(uint16_t type, const void* data, size_t size) {
    rtattr header{};
    // The length counts the header and the data but not the padding: 5 bytes of data give a length
    // of 9 in 12 bytes of buffer.
    header.rta_len = static_cast<unsigned short>(kRtaHeader + size);
    header.rta_type = type;
    size_t at = m_bytes.size();
    m_bytes.resize(at + Align(kRtaHeader + size), 0);
    std::memcpy(m_bytes.data() + at, &header, kRtaHeader);
    if (size) std::memcpy(m_bytes.data() + at + kRtaHeader, data, size);
}

bool Request::IsDump() const {
    nlmsghdr header{};
    std::memcpy(&header, m_bytes.data(), kNlHeader);
    // NLM_F_DUMP consists of two bits, so both must be present; testing for any bit would also
    // match a request carrying just one of them.
    return (header.nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP;
}

uint16_t Request::Type() const {
    nlmsghdr header{};
    std::memcpy(&header, m_bytes.data(), kNlHeader);
    return header.nlmsg_type;
}

// Completes the header in place and may be called again with another number. The result refers to
// the request's own buffer, so adding to the request afterwards can invalidate what was taken from
// it.
const std::vector<uint8_t>& Request::Finish(uint32_t seq) {
    nlmsghdr header{};
    std::memcpy(&header, m_bytes.data(), kNlHeader);
    header.nlmsg_len = static_cast<uint32_t>(m_bytes.size());
    header.nlmsg_seq = seq;
    header.nlmsg_pid = 0;
    std::memcpy(m_bytes.data(), &header, kNlHeader);
    return m_bytes;
}

// ---- Socket ----------------------------------------------------------------------

Socket::~Socket() { Close(); }

// The source gives up its descriptor and is left closed, so the two destructors cannot close the
// same one twice.
Socket::Socket(Socket&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_portId(other.m_portId), m_seq(other.m_seq) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed first; LinkWatcher::Reopen relies on this to get
        // rid of its old socket.
        Close();
        m_fd = std::exchange(other.m_fd, -1);
        m_portId = other.m_portId;
        m_seq = other.m_seq;
    }
    return *this;
}

// Opens a route socket, closing one already held. With groups it is an event socket with a larger
// receive buffer, and timeoutMs has no effect; without groups it is a request socket whose
// blocking receives end after timeoutMs, or not at all when that is 0. The members are set only
// once everything has succeeded.
bool Socket::Open(uint32_t groups, uint32_t timeoutMs) {
    Close();
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        SetLastErrorFromNetErrno(errno);
        return false;
    }
    if (groups) {
        // Room for a burst of events; an overrun is still detected (ENOBUFS).
        int size = 1 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    } else if (timeoutMs) {
        timeval tv{};
        // Split into seconds and microseconds: 1500 ms gives 1 s and 500000 us.
        tv.tv_sec = static_cast<time_t>(timeoutMs / 1000);
        tv.tv_usec = static_cast<suseconds_t>((timeoutMs % 1000) * 1000);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = groups;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        // errno is saved because closing the descriptor may change it.
        int err = errno;
        ::close(fd);
        SetLastErrorFromNetErrno(err);
        return false;
    }
    // The bind left the port id at 0, so the kernel chose one. It is read back because Transact
    // uses it to recognise its replies.
    socklen_t len = sizeof(local);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
        int err = errno;
        ::close(fd);
        SetLastErrorFromNetErrno(err);
        return false;
    }
    m_fd = fd;
    m_portId = local.nl_pid;
    // Start sequence numbers somewhere unlikely to match stale replies.
    m_seq = static_cast<uint32_t>(::time(nullptr));
    return true;
}

void Socket::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_portId = 0;
}

// Reads one datagram in two steps: a peek that finds its size, then the real read. Data leaves
// buffer at exactly the datagram's size, and Dropped leaves it empty. With wait unset, an empty
// queue is WouldBlock and not an error.
ReceiveResult Socket::Receive(std::vector<uint8_t>& buffer, bool wait, int& error) {
    error = 0;
    if (m_fd < 0) {
        error = EBADF;
        return ReceiveResult::Failed;
    }
    // An earlier call has shrunk a reused buffer to its datagram's size, so room is made again
    // before the peek.
    if (buffer.size() < 16384) buffer.resize(16384);
    const int baseFlags = wait ? 0 : MSG_DONTWAIT;
    for (;;) {
        iovec iov{buffer.data(), buffer.size()};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        // MSG_PEEK leaves the datagram queued, and MSG_TRUNC returns its full length even when the
        // buffer is smaller. A datagram of 20000 bytes thus makes the buffer grow to 20000 and is
        // peeked at again before it is taken.
        ssize_t n = ::recvmsg(m_fd, &msg, baseFlags | MSG_PEEK | MSG_TRUNC);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            // On a waiting call this means that the socket's receive timeout ran out, which
            // Transact reports as ETIMEDOUT.
            if (error == EAGAIN || error == EWOULDBLOCK)
                return wait ? ReceiveResult::Failed : ReceiveResult::WouldBlock;
            return ReceiveResult::Failed;
        }
        if (static_cast<size_t>(n) > buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            continue;
        }
        break;
    }
    sockaddr_nl from{};
    iovec iov{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof(from);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t n;
    do {
        n = ::recvmsg(m_fd, &msg, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        error = errno;
        return ReceiveResult::Failed;
    }
    buffer.resize(static_cast<size_t>(n));
    // Port id 0 belongs to the kernel. Any other sender is another process, whose datagram must be
    // consumed, so that it does not block the queue, but not parsed.
    if (msg.msg_namelen < sizeof(from) || from.nl_family != AF_NETLINK || from.nl_pid != 0 ||
        (msg.msg_flags & MSG_TRUNC)) {
        buffer.clear();
        return ReceiveResult::Dropped;
    }
    return ReceiveResult::Data;
}

// Sends one request and reads datagrams until the reply is complete: for a dump at NLMSG_DONE or
// an error, otherwise at the first message that is not a NOOP. onMessage may have run several
// times before a failure, so callers should collect results on the side, as Dump does. errorOut
// gets the errno value, and interrupted tells whether the kernel changed the table during a dump.
bool Socket::Transact(Request& request, const std::function<void(const Message&)>& onMessage,
                      bool* interrupted, int* errorOut) {
    if (interrupted) *interrupted = false;
    if (errorOut) *errorOut = 0;
    auto fail = [&](int err) {
        if (errorOut) *errorOut = err;
        SetLastErrorFromNetErrno(err);
        return false;
    };
    if (m_fd < 0) return fail(EBADF);
    const bool dump = request.IsDump();
    // Each request has a new number, so late replies to an earlier one on this socket are told
    // apart and passed over.
    const uint32_t seq = ++m_seq;
    const auto& bytes = request.Finish(seq);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
                        sizeof(kernel));
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) return fail(errno);

    std::vector<uint8_t> buffer;
    for (;;) {
        int err = 0;
        ReceiveResult r = Receive(buffer, true, err);
        if (r == ReceiveResult::Dropped) continue;
        if (r != ReceiveResult::Data) return fail(err == EAGAIN || err == EWOULDBLOCK ? ETIMEDOUT : err);
        bool done = false;
        int replyError = 0;
        bool wellFormed = ForEachMessage(buffer.data(), buffer.size(), [&](const Message& m) {
            // Returning true moves on to the next message without ending the exchange.
            if (m.seq != seq || (m.pid != m_portId && m.pid != 0)) return true;  // not ours
            if (m.flags & NLM_F_DUMP_INTR) {
                if (interrupted) *interrupted = true;
            }
            switch (m.type) {
                case NLMSG_NOOP:
                    return true;
                case NLMSG_ERROR: {
                    int code = 0;
                    // An error message too short to hold a code counts as a protocol error, not as
                    // success.
                    if (!ReadErrorCode(m, code)) code = EPROTO;
                    // A code of 0 is an acknowledgement: the exchange is done and Transact returns
                    // true.
                    replyError = code;
                    done = true;
                    return false;
                }
                case NLMSG_DONE: {
                    int code = 0;
                    // A dump can fail part-way and give its error in the DONE message. One without
                    // a code is a normal end.
                    if (ReadErrorCode(m, code)) replyError = code;
                    done = true;
                    return false;
                }
                case NLMSG_OVERRUN:
                    replyError = ENOBUFS;
                    done = true;
                    return false;
                default:
                    onMessage(m);
                    // A request that is no dump has a single reply, so there is no DONE message to
                    // wait for.
                    if (!dump) {
                        done = true;
                        return false;
                    }
                    return true;
            }
        });
        if (!wellFormed) {
            if (errorOut) *errorOut = EPROTO;
            SetLastError(Win32::ERROR_INVALID_DATA);
            return false;
        }
        if (done) {
            if (replyError) return fail(replyError);
            return true;
        }
    }
}

// Maps the errno values that matter for networking itself and leaves the rest to Win32FromErrno.
// ENODEV becomes ERROR_NOT_FOUND, so a GetLink refused because the interface is gone ends with
// that error.
Win32::DWORD SetLastErrorFromNetErrno(int err) {
    Win32::DWORD code;
    switch (err) {
        case ENETUNREACH: code = Win32::ERROR_NETWORK_UNREACHABLE; break;
        case EHOSTUNREACH: code = Win32::ERROR_HOST_UNREACHABLE; break;
        case ENODEV:
        case ENXIO: code = Win32::ERROR_NOT_FOUND; break;
        case EAGAIN:
        case ETIMEDOUT: code = Win32::ERROR_TIMEOUT; break;
        case ENOBUFS: code = Win32::ERROR_NOT_ENOUGH_MEMORY; break;
        default: code = Win32FromErrno(err); break;
    }
    SetLastError(code);
    return code;
}

// ---- Dumps -------------------------------------------------------------------------

namespace {

// Runs a dump and collects the records that parse accepts; others are skipped without an error. An
// interrupted dump may mix old and new entries, so it is repeated, and the fifth result is taken
// even if it was interrupted too. out is replaced only on success.
template <class Record, class ParseFn>
bool Dump(uint16_t type, uint8_t family, std::vector<Record>& out, ParseFn parse) {
    Socket socket;
    if (!socket.Open()) return false;
    for (int attempt = 0; attempt < kDumpAttempts; ++attempt) {
        // Starts empty on each attempt, so entries of an interrupted dump do not appear twice.
        std::vector<Record> records;
        Request request(type, NLM_F_REQUEST | NLM_F_DUMP);
        if (type == RTM_GETLINK) {
            ifinfomsg info{};
            info.ifi_family = family;
            request.AddHeader(info);
        } else {
            // Every type but RTM_GETLINK gets an address header, so another kind of dump would
            // need a branch with its own struct.
            ifaddrmsg info{};
            info.ifa_family = family;
            request.AddHeader(info);
        }
        bool interrupted = false;
        bool ok = socket.Transact(request, [&](const Message& m) {
            Record r;
            if (parse(m, r)) records.push_back(std::move(r));
        }, &interrupted);
        if (!ok) return false;
        if (!interrupted || attempt + 1 == kDumpAttempts) {
            out = std::move(records);
            return true;
        }
    }
    return true;
}

}  // namespace

bool DumpLinks(std::vector<LinkRecord>& links) {
    return Dump<LinkRecord>(RTM_GETLINK, AF_UNSPEC, links, ParseLink);
}

bool GetLink(uint32_t index, LinkRecord& link) {
    // The kernel's index field is a signed int, so larger values would turn negative in the cast
    // below.
    if (index == 0 || index > 0x7FFFFFFFu) {
        SetLastError(Win32::ERROR_INVALID_PARAMETER);
        return false;
    }
    Socket socket;
    if (!socket.Open()) return false;
    Request request(RTM_GETLINK, NLM_F_REQUEST);
    ifinfomsg info{};
    info.ifi_family = AF_UNSPEC;
    info.ifi_index = static_cast<int>(index);
    request.AddHeader(info);
    bool found = false;
    bool malformed = false;
    if (!socket.Transact(request, [&](const Message& m) {
            LinkRecord r;
            // The index is compared as well, so link is written only by a reply about the
            // requested interface.
            if (ParseLink(m, r) && r.index == index) {
                link = std::move(r);
                found = true;
            } else {
                malformed = true;
            }
        }))
        return false;
    if (!found) {
        SetLastError(malformed ? Win32::ERROR_INVALID_DATA : Win32::ERROR_NOT_FOUND);
        return false;
    }
    return true;
}

bool DumpAddresses(uint8_t family, std::vector<AddressRecord>& addresses) {
    std::vector<AddressRecord> all;
    if (!Dump<AddressRecord>(RTM_GETADDR, family, all, ParseAddress)) return false;
    addresses.clear();
    // Filters by family again on this side, so that the result does not depend on the kernel
    // keeping to the requested one. AF_UNSPEC keeps every record.
    for (auto& a : all)
        if (family == AF_UNSPEC || a.family == family) addresses.push_back(std::move(a));
    return true;
}

}  // namespace Os::Netlink
