#pragma once
// IPv4 address helpers.
//
// Every address here is a 32-bit value in network byte order, exactly as it
// sits in `in_addr::s_addr` and in `sockaddr_in::sin_addr`: the first byte of
// the dotted text is the lowest-addressed byte of the value. So 169.254.0.1 is
// the bytes A9 FE 00 01 in memory, whatever the host's byte order. Use
// `Ipv4FromHostOrder`/`Ipv4ToHostOrder` to do arithmetic on addresses.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Os {

// Dotted-decimal text of an address, e.g. "169.254.10.1".
std::string Ipv4ToText(uint32_t address);

// Parses strict dotted-decimal text: exactly four decimal parts of one to three
// digits, each 0..255, separated by single dots, nothing before or after (no
// blanks, no port, no leading zeros such as "010", no hexadecimal or shortened
// forms). Returns false and leaves `address` alone for anything else.
bool Ipv4FromText(std::string_view text, uint32_t& address);
std::optional<uint32_t> ParseIpv4(std::string_view text);

// Network-order value from/to a host-order number (0xA9FE0001 is 169.254.0.1).
uint32_t Ipv4FromHostOrder(uint32_t hostOrder);
uint32_t Ipv4ToHostOrder(uint32_t address);

// The mask of a prefix length: 16 gives 255.255.0.0, 0 gives 0.0.0.0, 32 gives
// 255.255.255.255. A length over 32 is refused (false, `mask` untouched).
bool PrefixToMask(uint32_t prefixLength, uint32_t& mask);
// As above, but a length over 32 gives 255.255.255.255.
uint32_t PrefixToMaskOrAllOnes(uint32_t prefixLength);
// The prefix length of a contiguous mask; false for a mask with holes.
bool MaskToPrefix(uint32_t mask, uint32_t& prefixLength);

// Directed broadcast address of the network: (address AND mask) OR (NOT mask).
uint32_t BroadcastAddress(uint32_t address, uint32_t mask);

// 169.254.0.0/16.
bool IsLinkLocal(uint32_t address);
// 127.0.0.0/8.
bool IsLoopback(uint32_t address);

}  // namespace Os
