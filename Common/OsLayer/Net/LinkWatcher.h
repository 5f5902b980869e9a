#pragma once
// Link events: network interfaces that arrive, leave, come up or go down, and
// IPv4 addresses that are added or removed, from rtnetlink's link and IPv4
// address groups. This is how a newly plugged cable adapter is noticed.
//
// The watcher keeps the state of every link (taken when it opens) and reports
// changes against it, so a burst of kernel messages that changes nothing is
// reported as nothing, and a lost burst (the socket overran) is made good by
// reading the tables again and reporting the difference.
//
// Only messages sent by the kernel are believed; datagrams that another
// process sends to the watcher's socket are dropped.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "OsLayer/Net/Netlink.h"

namespace Os {

enum class LinkEventKind : int32_t {
    Added = 0,           // a new interface (followed by Up when it is already up and running)
    Removed = 1,         // an interface went away
    Up = 2,              // became up and running (administratively up with carrier)
    Down = 3,            // stopped being up and running
    Renamed = 4,         // `name` is the new name, `previousName` the old one
    AddressAdded = 5,    // an IPv4 address was added (`address`, `prefixLength`)
    AddressRemoved = 6,  // an IPv4 address was removed
};

// "added", "removed", "up", "down", "renamed", "address added", "address removed".
const char* LinkEventKindName(LinkEventKind kind);

struct LinkEvent {
    LinkEventKind kind = LinkEventKind::Added;
    uint32_t index = 0;        // interface index
    std::string name;          // interface name
    std::string previousName;  // Renamed only
    std::string driver;        // Added only: the driver's name when it could be read
    uint32_t kernelFlags = 0;  // the interface's IFF_* bits after the change
    uint32_t address = 0;      // address events: network order
    uint32_t prefixLength = 0; // address events
};

// A watcher to poll: open it, wait for its descriptor to become readable (or
// call Wait), then Read. Not thread-safe: use it from one thread at a time.
class LinkWatcher {
public:
    LinkWatcher() = default;
    ~LinkWatcher() = default;
    LinkWatcher(const LinkWatcher&) = delete;
    LinkWatcher& operator=(const LinkWatcher&) = delete;

    // Joins the link and IPv4 address groups of the calling thread's network
    // namespace and reads the current links and addresses (no events for
    // them). False with the last error set on failure.
    bool Open();
    void Close();
    bool IsOpen() const { return m_socket.IsOpen(); }
    // Readable when messages are waiting; -1 when closed.
    int Fd() const { return m_socket.Fd(); }

    // Reads what is waiting without blocking and appends the events it
    // causes. False with the last error set when the socket failed (then
    // Reopen); an overrun is handled here and is no failure.
    bool Read(std::vector<LinkEvent>& events);
    // Waits up to `timeoutMs` for messages, then reads them. True with no
    // events when nothing came in time.
    bool Wait(std::vector<LinkEvent>& events, uint32_t timeoutMs);
    // Opens a fresh socket and reports what changed since the last state.
    bool Reopen(std::vector<LinkEvent>& events);

    // The current state: interface index to name, and IFF_* bits.
    struct LinkState {
        std::string name;
        uint32_t kernelFlags = 0;
    };
    const std::map<uint32_t, LinkState>& Links() const { return m_links; }

    // Hands one datagram to the watcher as though it had come from the
    // kernel; appends the events it causes. False when it is malformed.
    // (Reading goes through this; it is public for tests.)
    bool ProcessDatagram(const uint8_t* data, size_t size, std::vector<LinkEvent>& events);

private:
    using AddressKey = std::tuple<uint32_t, uint32_t, uint32_t>;  // index, address, prefix
    bool Snapshot(std::map<uint32_t, LinkState>& links, std::set<AddressKey>& addresses);
    bool Resync(std::vector<LinkEvent>& events);
    void OnLink(const Netlink::LinkRecord& link, bool removed, std::vector<LinkEvent>& events);
    void OnAddress(const Netlink::AddressRecord& address, bool removed, std::vector<LinkEvent>& events);
    std::string NameOf(uint32_t index) const;

    Netlink::Socket m_socket;
    std::map<uint32_t, LinkState> m_links;
    std::set<AddressKey> m_addresses;
    std::vector<uint8_t> m_buffer;
};

// A watcher on its own thread, calling back for every event. The callback
// runs on that thread; an exception it throws is caught and dropped.
class LinkEventThread {
public:
    using Callback = std::function<void(const LinkEvent&)>;

    LinkEventThread() = default;
    ~LinkEventThread();
    LinkEventThread(const LinkEventThread&) = delete;
    LinkEventThread& operator=(const LinkEventThread&) = delete;

    // Opens the watcher in the calling thread's network namespace (the thread
    // it starts stays there) and starts the thread. False with the last error
    // set when the watcher cannot be opened or it is already running.
    bool Start(Callback onEvent);
    // Stops and joins the thread; no callback runs after it returns. Must not
    // be called from the callback.
    void Stop();
    bool IsRunning() const { return m_thread.joinable(); }

private:
    void Run();

    LinkWatcher m_watcher;
    Callback m_onEvent;
    int m_wakeFd = -1;
    std::thread m_thread;
};

}  // namespace Os
