/*
 * Asks the kernel over a netlink socket which route one IPv4 destination takes and turns the
 * answer into a RouteInfo. Two failure paths end in the same few last-error values: an error reply
 * caught by Transact, and a route whose type cannot carry traffic. A usable route needs a second
 * query for the name of its output interface. Both queries must run on the caller's thread,
 * because its network namespace decides which tables are read.
 */
#include "OsLayer/Net/Routes.h"

#include <cerrno>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include "OsLayer/LastError.h"
#include "OsLayer/Net/Netlink.h"

namespace Os {

bool LookupRoute(uint32_t destination, RouteInfo& route) {
    if (destination == 0) {
        SetLastError(Win32::ERROR_INVALID_PARAMETER);
        return false;
    }
    Netlink::Socket socket;
    if (!socket.Open()) return false;
    Netlink::Request request(RTM_GETROUTE, NLM_F_REQUEST);
    rtmsg header{};
    header.rtm_family = AF_INET;
    // All 32 bits of RTA_DST count: the question is about one host, not a subnet.
    header.rtm_dst_len = 32;
    // Makes the kernel report the table that matched, which RouteInfo::table passes on.
    header.rtm_flags = RTM_F_LOOKUP_TABLE;
    request.AddHeader(header);
    request.AddAttribute(RTA_DST, &destination, sizeof(destination));

    Netlink::RouteRecord found;
    bool have = false;
    int error = 0;
    if (!socket.Transact(request, [&](const Netlink::Message& m) {
            Netlink::RouteRecord r;
            if (Netlink::ParseRoute(m, r)) {
                found = r;
                have = true;
            }
        }, nullptr, &error)) {
        // The kernel refuses a lookup that ends at an unreachable route with
        // EHOSTUNREACH, one without any route with ENETUNREACH, a blackhole
        // with EINVAL, a prohibit route with EACCES and a throw with EAGAIN.
        switch (error) {
            case EHOSTUNREACH:
                SetLastError(Win32::ERROR_HOST_UNREACHABLE);
                break;
            case ENETUNREACH:
            case EINVAL:
            case EACCES:
            case EAGAIN:
                SetLastError(Win32::ERROR_NETWORK_UNREACHABLE);
                break;
            default:
                break;  // the socket's own failure, already stored
        }
        return false;
    }
    // Transact also succeeds on a bare acknowledgement, which never reaches the callback.
    if (!have) {
        SetLastError(Win32::ERROR_INVALID_DATA);
        return false;
    }
    switch (found.type) {
        case RTN_UNICAST:
        case RTN_LOCAL:
        case RTN_BROADCAST:
        case RTN_MULTICAST:
            break;
        case RTN_UNREACHABLE:
            SetLastError(Win32::ERROR_HOST_UNREACHABLE);
            return false;
        default:
            SetLastError(Win32::ERROR_NETWORK_UNREACHABLE);
            return false;
    }
    if (!found.hasOutputInterface || found.outputInterface == 0) {
        SetLastError(Win32::ERROR_NETWORK_UNREACHABLE);
        return false;
    }
    Netlink::LinkRecord link;
    if (!Netlink::GetLink(found.outputInterface, link)) return false;

    RouteInfo out;
    out.interfaceIndex = found.outputInterface;
    out.interfaceName = link.name;
    out.preferredSource = found.hasPreferredSource ? found.preferredSource : 0;
    out.gateway = found.hasGateway ? found.gateway : 0;
    out.type = found.type;
    out.table = found.table;
    // Assigned only after every step succeeded, so a failed lookup leaves the caller's `route`
    // unchanged.
    route = std::move(out);
    SetLastError(Win32::ERROR_SUCCESS);
    return true;
}

}  // namespace Os
