#pragma once
// A small rtnetlink (NETLINK_ROUTE) helper shared by the adapter list, the
// route lookup and the link watcher: a socket that sends one request and
// collects its replies, a request builder, and bounds-checked parsers of link,
// address and route messages.
//
// Every parser reads through memcpy from an arbitrary byte buffer, checks each
// length against the bytes that remain, and refuses a malformed message
// instead of reading past it: the bytes may come from anywhere.
//
// Sockets belong to the network namespace of the thread that opens them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "OsLayer/Win32Values.h"

namespace Os::Netlink {

// One attribute (struct rtattr) of a message; `data` points into the message.
struct Attribute {
    uint16_t type = 0;  // with the nested and byte-order bits removed
    const uint8_t* data = nullptr;
    size_t size = 0;

    // The value as a 32-bit number (host order, as the kernel sends it);
    // false unless the attribute holds at least 4 bytes.
    bool ReadU32(uint32_t& value) const;
    bool ReadU8(uint8_t& value) const;
    // The value up to its first NUL (or all of it when there is none).
    std::string ReadString() const;
};

// Walks the attributes in [data, data + size). Stops early when `onAttribute`
// returns false. Returns false when a record is malformed (length below the
// header or past the end); trailing padding of fewer than 4 bytes is accepted.
bool ForEachAttribute(const uint8_t* data, size_t size,
                      const std::function<bool(const Attribute&)>& onAttribute);

// One message (struct nlmsghdr) of a datagram; `payload` follows the header.
struct Message {
    uint16_t type = 0;
    uint16_t flags = 0;
    uint32_t seq = 0;
    uint32_t pid = 0;
    const uint8_t* payload = nullptr;
    size_t size = 0;
};

// Walks the messages of one datagram. Returns false when a header is
// malformed (length below the header or past the end of the datagram).
bool ForEachMessage(const uint8_t* data, size_t size,
                    const std::function<bool(const Message&)>& onMessage);

// The error number of an NLMSG_ERROR message (0 is an acknowledgement, a
// positive number is an errno value); false when the message is too short or
// carries a value that is no errno (INT32_MIN).
bool ReadErrorCode(const Message& message, int& error);

// RTM_NEWLINK / RTM_DELLINK.
struct LinkRecord {
    uint32_t index = 0;
    uint16_t type = 0;   // ARPHRD_* value
    uint32_t flags = 0;  // IFF_* bits
    std::string name;    // IFLA_IFNAME, at most 15 bytes
    std::string alias;   // IFLA_IFALIAS, empty when there is none
    std::string kind;    // IFLA_INFO_KIND of IFLA_LINKINFO ("veth", "bridge", ...)
    std::vector<uint8_t> hardwareAddress;  // IFLA_ADDRESS, at most 32 bytes
    uint32_t mtu = 0;
    uint8_t operState = 0;  // IF_OPER_* value
    bool hasOperState = false;
};
// False when the message is not a link message, is malformed, or has no
// index or no name.
bool ParseLink(const Message& message, LinkRecord& link);

// RTM_NEWADDR / RTM_DELADDR. IPv4 values are in network byte order.
struct AddressRecord {
    uint8_t family = 0;
    uint8_t prefixLength = 0;
    uint8_t scope = 0;
    uint32_t flags = 0;  // IFA_F_* bits (IFA_FLAGS when present)
    uint32_t index = 0;
    uint32_t local = 0;      // IFA_LOCAL
    uint32_t peer = 0;       // IFA_ADDRESS (the peer on point-to-point links)
    uint32_t broadcast = 0;  // IFA_BROADCAST
    bool hasLocal = false;
    bool hasPeer = false;
    bool hasBroadcast = false;
    std::string label;
    // This host's own address: IFA_LOCAL, else IFA_ADDRESS.
    uint32_t Address() const { return hasLocal ? local : peer; }
    bool HasAddress() const { return hasLocal || hasPeer; }
};
// Parses the header of any family; the IPv4 fields only for AF_INET. False
// when malformed, or an AF_INET message carries an address of another size.
bool ParseAddress(const Message& message, AddressRecord& address);

// RTM_NEWROUTE (IPv4 only). Addresses in network byte order.
struct RouteRecord {
    uint8_t family = 0;
    uint8_t destinationLength = 0;
    uint8_t type = 0;  // RTN_* value
    uint8_t scope = 0;
    uint8_t protocol = 0;
    uint32_t table = 0;  // RTA_TABLE, else rtm_table
    uint32_t flags = 0;  // rtm_flags
    uint32_t destination = 0;
    uint32_t preferredSource = 0;
    uint32_t gateway = 0;
    uint32_t outputInterface = 0;
    bool hasDestination = false;
    bool hasPreferredSource = false;
    bool hasGateway = false;
    bool hasOutputInterface = false;
};
bool ParseRoute(const Message& message, RouteRecord& route);

// Builds one request message.
class Request {
public:
    Request(uint16_t type, uint16_t flags);
    // Appends a fixed header (ifinfomsg, ifaddrmsg, rtmsg...), padded to 4.
    void AddBytes(const void* data, size_t size);
    template <class T>
    void AddHeader(const T& header) {
        AddBytes(&header, sizeof(header));
    }
    void AddAttribute(uint16_t type, const void* data, size_t size);
    void AddU32(uint16_t type, uint32_t value) { AddAttribute(type, &value, sizeof(value)); }
    void AddString(uint16_t type, const std::string& value) {
        AddAttribute(type, value.c_str(), value.size() + 1);
    }
    bool IsDump() const;
    uint16_t Type() const;
    // The finished message with the given sequence number.
    const std::vector<uint8_t>& Finish(uint32_t seq);

private:
    std::vector<uint8_t> m_bytes;
};

// Whether the last receive waited for, skipped or failed.
enum class ReceiveResult : int32_t { Data = 0, WouldBlock = 1, Dropped = 2, Failed = 3 };

class Socket {
public:
    Socket() = default;
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Opens a NETLINK_ROUTE socket joined to the multicast `groups`
    // (RTMGRP_* bits; 0 for a request socket). A request socket gets a
    // receive time-out of `timeoutMs` so that a silent kernel cannot hang a
    // caller. False with the last error set on failure.
    bool Open(uint32_t groups = 0, uint32_t timeoutMs = 5000);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    uint32_t PortId() const { return m_portId; }

    // Sends `request` and hands every reply message of it to `onMessage`: for
    // a dump, each message up to NLMSG_DONE; otherwise the one reply (an
    // acknowledgement passes nothing). Messages of other sequence numbers, and
    // datagrams that are not from the kernel, are skipped. False with the last
    // error set on a socket failure, a time-out, a malformed reply or an error
    // reply (`errorOut`, when given, receives the errno value).
    // `interrupted` is set when the kernel marked the dump inconsistent
    // (NLM_F_DUMP_INTR: the table changed while it was read).
    bool Transact(Request& request, const std::function<void(const Message&)>& onMessage,
                  bool* interrupted = nullptr, int* errorOut = nullptr);

    // Receives one datagram into `buffer` (grown to fit). With `wait` false a
    // socket with nothing waiting gives WouldBlock. A datagram not sent by
    // the kernel (sender port id other than 0) gives Dropped. On Failed,
    // `error` holds the errno value (ENOBUFS: the socket overran and events
    // were lost).
    ReceiveResult Receive(std::vector<uint8_t>& buffer, bool wait, int& error);

private:
    int m_fd = -1;
    uint32_t m_portId = 0;
    uint32_t m_seq = 0;
};

// Translates an errno value of a network call into a Windows error code and
// stores it as the last error: ENETUNREACH gives ERROR_NETWORK_UNREACHABLE,
// EHOSTUNREACH ERROR_HOST_UNREACHABLE, ENODEV/ENXIO ERROR_NOT_FOUND,
// EAGAIN/ETIMEDOUT ERROR_TIMEOUT, ENOBUFS ERROR_NOT_ENOUGH_MEMORY, others as
// the shared errno table says.
Win32::DWORD SetLastErrorFromNetErrno(int err);

// Dumps of the current tables of the calling thread's network namespace.
// A dump that the kernel reports as interrupted is read again (a few times).
bool DumpLinks(std::vector<LinkRecord>& links);
bool GetLink(uint32_t index, LinkRecord& link);
bool DumpAddresses(uint8_t family, std::vector<AddressRecord>& addresses);

}  // namespace Os::Netlink
