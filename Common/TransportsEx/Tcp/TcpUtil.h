#pragma once
// The TCP helpers of the transports: the process-wide socket start-up guard,
// name and address helpers and the list of the machine's IPv4 adapters.
// Everything here is IPv4 only, keeps no state and may run on any thread.
//
//   sockaddr_in a = CTcpUtil::StringToAddress(u"169.254.10.2:6547");
//   Base::String text = CTcpUtil::AddressToString(a);        // "169.254.10.2"
//   auto adapters = CTcpUtil::GetAdapters();                  // never null
#include <cstdint>
#include <netinet/in.h>

#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"

namespace Transports {

// Held by the application's start-up for the whole run. POSIX sockets need
// no start-up, so it does nothing; it is kept so that the start-up reads as
// it does on every platform.
class CWinsockInitializer : public virtual Base::Object {
public:
    CWinsockInitializer() = default;
    ~CWinsockInitializer() override = default;
};

// One IPv4 address of an adapter: three dotted-decimal texts without port.
class CTcpAddressInfo : public virtual Base::Object {
public:
    // A null text throws ArgumentNullException "Argument ipAddress is NULL",
    // "Argument networkMask is NULL", "Argument broadcastAddress is NULL"
    // (checked in that order); empty texts are accepted.
    CTcpAddressInfo(Base::String ipAddress, Base::String networkMask, Base::String broadcastAddress);

    Base::String ipAddress;
    Base::String networkMask;
    Base::String broadcastAddress;
};

// One network adapter that is up, with its IPv4 addresses (possibly none).
class CTcpAdapterInfo : public virtual Base::Object {
public:
    // A null text throws ArgumentNullException "Argument adapterName is
    // NULL", "Argument friendlyName is NULL", "Argument description is
    // NULL" (in that order). The address list starts empty.
    CTcpAdapterInfo(Base::String adapterName, Base::String friendlyName, Base::String description);

    Base::String adapterName;   // the interface name ("p2p0", "enp3s0")
    Base::String friendlyName;  // the interface name as well
    Base::String description;   // interface alias, else driver name, else interface name
    Base::SmartPtr<Base::List<Base::SmartPtr<CTcpAddressInfo>>> addresses;
};

class CTcpUtil {
public:
    // The first IPv4 address of `host` (a name or an address text) with
    // `port`, copied whole to `out` (port in network order): 1; 0 when the
    // name does not resolve or has no IPv4 address. A null or empty host
    // throws ArgumentNullException "Argument Host is NULL or empty".
    static int LookupHost(Base::String host, unsigned long port, sockaddr_in& out);

    // Dotted-decimal text of the address without its port; a null String
    // when the address is not an IPv4 one (family other than AF_INET).
    static Base::String AddressToString(const sockaddr_in& address);

    // Parses "a.b.c.d" or "a.b.c.d:port" (decimal port 0..65535, stored in
    // network order). All zero (family 0) when the text is null, empty, 256
    // characters or longer, or does not parse.
    static sockaddr_in StringToAddress(Base::String text);

    // The adapters that are up and running (carrier present) and are not
    // loopback, in interface-index order, each with its IPv4 addresses in the
    // kernel's order. Adapters without IPv4 are listed too. Never null;
    // empty when the kernel cannot be asked.
    static Base::SmartPtr<Base::List<Base::SmartPtr<CTcpAdapterInfo>>> GetAdapters();

    // The mask and directed broadcast texts of an address with an on-link
    // prefix length (a length over 32 gives the mask 255.255.255.255).
    static Base::SmartPtr<CTcpAddressInfo> MakeAddressInfo(uint32_t address, uint32_t prefixLength);
};

}  // namespace Transports
