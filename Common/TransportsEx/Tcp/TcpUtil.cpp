/*
 * Converts between IPv4 socket addresses and text, resolves host names and describes the machine's
 * network adapters as text. GetAdapters turns each address it finds into a CTcpAddressInfo through
 * MakeAddressInfo, which formats its parts with AddressToString. Failed lookups and parses come
 * back as 0, a null String, a zeroed address or an empty list; the explicit throws are for null
 * arguments and an empty host.
 */
#include "TransportsEx/Tcp/TcpUtil.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <string>
#include <sys/socket.h>

#include "Base/Exception.h"
#include "OsLayer/Net/Adapters.h"
#include "OsLayer/Net/Ipv4.h"

namespace Transports {

namespace {

// Takes the bytes as UTF-8 and stops at the first NUL, because only the C string is passed on.
Base::String Widen(const std::string& text) { return Base::String::FromUtf8(text.c_str()); }

}  // namespace

CTcpAddressInfo::CTcpAddressInfo(Base::String ipAddress_, Base::String networkMask_, Base::String broadcastAddress_) {
    if (ipAddress_.IsNull()) HV_THROW(new Base::ArgumentNullException(u"Argument ipAddress is NULL"));
    if (networkMask_.IsNull()) HV_THROW(new Base::ArgumentNullException(u"Argument networkMask is NULL"));
    if (broadcastAddress_.IsNull()) HV_THROW(new Base::ArgumentNullException(u"Argument broadcastAddress is NULL"));
    ipAddress = ipAddress_;
    networkMask = networkMask_;
    broadcastAddress = broadcastAddress_;
}

CTcpAdapterInfo::CTcpAdapterInfo(Base::String adapterName_, Base::String friendlyName_, Base::String description_) {
    if (adapterName_.IsNull()) HV_THROW(new Base::ArgumentNullException(u"Argument adapterName is NULL"));
    if (friendlyName_.IsNull()) HV_THROW(new Base::ArgumentNullException(u"Argument friendlyName is NULL"));
    if (description_.IsNull()) HV_THROW(new Base::ArgumentNullException(u"Argument description is NULL"));
    adapterName = adapterName_;
    friendlyName = friendlyName_;
    description = description_;
    // Created here so that GetAdapters can add addresses without a null check.
    addresses = new Base::List<Base::SmartPtr<CTcpAddressInfo>>();
}

int CTcpUtil::LookupHost(Base::String host, unsigned long port, sockaddr_in& out) {
    if (host.IsNull() || host.get_Length() == 0)
        HV_THROW(new Base::ArgumentNullException(u"Argument Host is NULL or empty"));
    const std::string name = host.ToUtf8String();
    char service[16];
    // The port goes in as service text, so getaddrinfo itself fills in sin_port in network order.
    std::snprintf(service, sizeof service, "%d", static_cast<int>(port));
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    // All address families are requested and the loop below picks out IPv4, so a name with only
    // IPv6 addresses resolves but still gives 0.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* results = nullptr;
    // On this path `out` is left untouched, so callers must test the result before using it.
    if (::getaddrinfo(name.c_str(), service, &hints, &results) != 0 || !results) return 0;
    int found = 0;
    for (addrinfo* r = results; r; r = r->ai_next) {
        if (r->ai_family == AF_INET && r->ai_addr && r->ai_addrlen >= sizeof(sockaddr_in)) {
            // Copied by value, since freeaddrinfo releases the whole result list afterwards.
            std::memcpy(&out, r->ai_addr, sizeof(sockaddr_in));
            found = 1;
            break;
        }
    }
    ::freeaddrinfo(results);
    return found;
}

Base::String CTcpUtil::AddressToString(const sockaddr_in& address) {
    if (address.sin_family != AF_INET) return Base::String(nullptr);
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text)) return Base::String(nullptr);
    return Widen(text);
}

// The result stays zeroed until every check has passed and the family is set last, so sin_family
// tells callers whether parsing worked.
sockaddr_in CTcpUtil::StringToAddress(Base::String text) {
    sockaddr_in result;
    std::memset(&result, 0, sizeof result);
    if (text.IsNull() || text.get_Length() == 0 || text.get_Length() >= 256) return result;
    const std::string narrow = text.ToUtf8String();
    std::string_view view(narrow);
    uint32_t port = 0;
    const size_t colon = view.find(':');
    if (colon != std::string_view::npos) {
        const std::string_view digits = view.substr(colon + 1);
        if (digits.empty() || digits.size() > 5) return result;
        for (char c : digits) {
            if (c < '0' || c > '9') return result;
            port = port * 10 + static_cast<uint32_t>(c - '0');
        }
        if (port > 65535) return result;
        view = view.substr(0, colon);
    }
    uint32_t address = 0;
    if (!Os::Ipv4FromText(view, address)) return result;
    result.sin_family = AF_INET;
    // Stored without htonl, so the parsed value has to be in network order already; the port is
    // converted on the next line.
    result.sin_addr.s_addr = address;
    result.sin_port = htons(static_cast<uint16_t>(port));
    return result;
}

Base::SmartPtr<CTcpAddressInfo> CTcpUtil::MakeAddressInfo(uint32_t address, uint32_t prefixLength) {
    const uint32_t mask = Os::PrefixToMaskOrAllOnes(prefixLength);
    const uint32_t broadcast = Os::BroadcastAddress(address, mask);
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    // Copying `a` carries over AF_INET; without it AddressToString would give a null text and the
    // CTcpAddressInfo constructor would throw.
    sockaddr_in m = a;
    m.sin_addr.s_addr = mask;
    sockaddr_in b = a;
    b.sin_addr.s_addr = broadcast;
    return new CTcpAddressInfo(AddressToString(a), AddressToString(m), AddressToString(b));
}

Base::SmartPtr<Base::List<Base::SmartPtr<CTcpAdapterInfo>>> CTcpUtil::GetAdapters() {
    Base::SmartPtr<Base::List<Base::SmartPtr<CTcpAdapterInfo>>> result =
        new Base::List<Base::SmartPtr<CTcpAdapterInfo>>();
    std::vector<Os::AdapterInfo> adapters;
    Os::AdapterQuery query;  // up and running, never loopback
    if (!Os::GetAdapters(adapters, query)) return result;
    for (const Os::AdapterInfo& adapter : adapters) {
        // Tested here as well, so the list keeps its promise whatever the query lets through.
        if (adapter.IsLoopback() || !adapter.IsUp() || !adapter.IsRunning()) continue;
        Base::SmartPtr<CTcpAdapterInfo> info =
            new CTcpAdapterInfo(Widen(adapter.name), Widen(adapter.name), Widen(adapter.description));
        // Added before its addresses are filled in; the list points to the same object, so they
        // still appear, and an adapter without IPv4 stays listed.
        result->Add(info);
        for (const Os::AdapterAddress& address : adapter.ipv4)
            info->addresses->Add(MakeAddressInfo(address.address, address.prefixLength));
    }
    return result;
}

}  // namespace Transports
