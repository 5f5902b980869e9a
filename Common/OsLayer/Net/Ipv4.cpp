/*
 * Converts IPv4 addresses, masks and prefix lengths between network-order values, text and
 * host-order numbers. The functions share no state. Those that shift or compare by octet go
 * through ntohl first, so they give the same result on either host byte order. Those that can fail
 * write their output only on success.
 */
#include "OsLayer/Net/Ipv4.h"

#include <arpa/inet.h>

namespace Os {

std::string Ipv4ToText(uint32_t address) {
    uint32_t h = ntohl(address);
    std::string text;
    text.reserve(15);
    for (int shift = 24; shift >= 0; shift -= 8) {
        text += std::to_string((h >> shift) & 0xFFu);
        if (shift) text += '.';
    }
    return text;
}

bool Ipv4FromText(std::string_view text, uint32_t& address) {
    uint32_t value = 0;
    size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part) {
            if (pos >= text.size() || text[pos] != '.') return false;
            ++pos;
        }
        size_t start = pos;
        uint32_t n = 0;
        // At most three digits are taken, so n stays at or below 999. In "1234.1.1.1" the 4 is
        // left over and fails the dot check of the next part.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
            n = n * 10 + static_cast<uint32_t>(text[pos] - '0');
            ++pos;
        }
        size_t digits = pos - start;
        if (digits == 0 || n > 255) return false;
        if (digits > 1 && text[start] == '0') return false;
        value = (value << 8) | n;
    }
    if (pos != text.size()) return false;
    address = htonl(value);
    return true;
}

std::optional<uint32_t> ParseIpv4(std::string_view text) {
    uint32_t a = 0;
    if (!Ipv4FromText(text, a)) return std::nullopt;
    return a;
}

uint32_t Ipv4FromHostOrder(uint32_t hostOrder) { return htonl(hostOrder); }
uint32_t Ipv4ToHostOrder(uint32_t address) { return ntohl(address); }

bool PrefixToMask(uint32_t prefixLength, uint32_t& mask) {
    if (prefixLength > 32) return false;
    // Prefix 0 has its own case because shifting a 32-bit value by 32 is undefined. Prefix 20
    // shifts by 12 and gives 0xFFFFF000.
    uint32_t h = prefixLength == 0 ? 0u : 0xFFFFFFFFu << (32 - prefixLength);
    mask = htonl(h);
    return true;
}

uint32_t PrefixToMaskOrAllOnes(uint32_t prefixLength) {
    // PrefixToMask leaves this value alone when it refuses the length, which is what makes it the
    // fallback.
    uint32_t mask = 0xFFFFFFFFu;
    PrefixToMask(prefixLength, mask);
    return mask;
}

bool MaskToPrefix(uint32_t mask, uint32_t& prefixLength) {
    uint32_t h = ntohl(mask);
    uint32_t inverted = ~h;
    // A contiguous mask's inverse is of the form 0...01...1.
    if ((inverted & (inverted + 1)) != 0) return false;
    uint32_t n = 0;
    while (n < 32 && (h & (0x80000000u >> n))) ++n;
    prefixLength = n;
    return true;
}

uint32_t BroadcastAddress(uint32_t address, uint32_t mask) { return (address & mask) | ~mask; }

bool IsLinkLocal(uint32_t address) { return (ntohl(address) & 0xFFFF0000u) == 0xA9FE0000u; }
bool IsLoopback(uint32_t address) { return (ntohl(address) & 0xFF000000u) == 0x7F000000u; }

}  // namespace Os
