#pragma once
// Which interface the kernel would send an IPv4 packet through, and from which
// source address (an rtnetlink route get, as `ip route get` asks).
#include <cstdint>
#include <string>

namespace Os {

struct RouteInfo {
    uint32_t interfaceIndex = 0;   // the output interface
    std::string interfaceName;     // its name
    uint32_t preferredSource = 0;  // network order; 0 when the kernel names none
    uint32_t gateway = 0;          // network order; 0 for an on-link destination
    uint8_t type = 0;              // RTN_* (1 unicast, 2 local, 3 broadcast, 5 multicast)
    uint32_t table = 0;            // the routing table that matched
};

// Looks up the route to `destination` (network order) in the calling thread's
// network namespace. False with the last error set when there is none:
// ERROR_NETWORK_UNREACHABLE or ERROR_HOST_UNREACHABLE when the kernel has no
// usable route (also for blackhole, prohibit and throw routes),
// ERROR_INVALID_PARAMETER for 0.0.0.0, others when the kernel cannot be asked.
bool LookupRoute(uint32_t destination, RouteInfo& route);

}  // namespace Os
