// Feeds arbitrary bytes to the rtnetlink parsers and the link watcher's
// bookkeeping, as though a datagram had come from the kernel.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "OsLayer/Net/LinkWatcher.h"
#include "OsLayer/Net/Netlink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Os::Netlink::ForEachMessage(data, size, [](const Os::Netlink::Message& m) {
        Os::Netlink::LinkRecord link;
        Os::Netlink::AddressRecord address;
        Os::Netlink::RouteRecord route;
        int error = 0;
        Os::Netlink::ParseLink(m, link);
        Os::Netlink::ParseAddress(m, address);
        Os::Netlink::ParseRoute(m, route);
        Os::Netlink::ReadErrorCode(m, error);
        return true;
    });
    static Os::LinkWatcher watcher;  // keeps its state across inputs, as a real one would
    std::vector<Os::LinkEvent> events;
    watcher.ProcessDatagram(data, size, events);
    return 0;
}
