/*
 * Turns rtnetlink link and address messages into events by comparing each one with a stored table
 * of links and addresses. Datagrams go from Read through ProcessDatagram to OnLink or OnAddress,
 * which update the tables and append an event only for a change they report. When the socket
 * overruns or is replaced, Resync reads full tables from the kernel and reports the difference
 * from the stored ones. LinkEventThread runs a watcher on its own thread, with an eventfd that
 * Stop uses to end the poll. The tables have no lock, so the thread has the watcher to itself
 * between Start and the join in Stop.
 */
#include "OsLayer/Net/LinkWatcher.h"

#include <cerrno>
#include <chrono>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "OsLayer/LastError.h"
#include "OsLayer/Net/Adapters.h"

namespace Os {

namespace {

// At most this many datagrams per Read, so that a flood cannot keep a caller
// inside Read for ever; the descriptor stays readable for the rest.
constexpr int kMaxDatagramsPerRead = 256;

// Both bits together count as one state. Going from IFF_UP with IFF_RUNNING to IFF_UP alone is
// therefore a Down, and losing IFF_UP after that is no further event.
bool IsUpAndRunning(uint32_t iff) { return (iff & IFF_UP) && (iff & IFF_RUNNING); }

}  // namespace

const char* LinkEventKindName(LinkEventKind kind) {
    switch (kind) {
        case LinkEventKind::Added: return "added";
        case LinkEventKind::Removed: return "removed";
        case LinkEventKind::Up: return "up";
        case LinkEventKind::Down: return "down";
        case LinkEventKind::Renamed: return "renamed";
        case LinkEventKind::AddressAdded: return "address added";
        case LinkEventKind::AddressRemoved: return "address removed";
    }
    return "unknown";
}

// Both dumps must succeed before either output is cleared, so a failure leaves the caller's tables
// as they were. The two dumps are separate requests, not one atomic picture.
bool LinkWatcher::Snapshot(std::map<uint32_t, LinkState>& links, std::set<AddressKey>& addresses) {
    std::vector<Netlink::LinkRecord> linkRecords;
    std::vector<Netlink::AddressRecord> addressRecords;
    if (!Netlink::DumpLinks(linkRecords)) return false;
    if (!Netlink::DumpAddresses(AF_INET, addressRecords)) return false;
    links.clear();
    addresses.clear();
    for (const auto& l : linkRecords) links[l.index] = LinkState{l.name, l.flags};
    // Addresses without an IPv4 value are left out, matching the test in OnAddress, so both paths
    // build the set by the same rule.
    for (const auto& a : addressRecords)
        if (a.HasAddress()) addresses.insert({a.index, a.Address(), a.prefixLength});
    return true;
}

bool LinkWatcher::Open() {
    Close();
    // Join the groups first, then read the tables: a change made in between
    // arrives as a message and is compared against the state, so nothing is
    // lost and nothing is reported twice.
    if (!m_socket.Open(RTMGRP_LINK | RTMGRP_IPV4_IFADDR)) return false;
    if (!Snapshot(m_links, m_addresses)) {
        // The error is kept aside so that the caller sees why the snapshot failed, whatever
        // closing the socket leaves behind.
        Win32::DWORD err = GetLastError();
        m_socket.Close();
        SetLastError(err);
        return false;
    }
    return true;
}

void LinkWatcher::Close() {
    m_socket.Close();
    m_links.clear();
    m_addresses.clear();
}

std::string LinkWatcher::NameOf(uint32_t index) const {
    auto it = m_links.find(index);
    return it == m_links.end() ? std::string() : it->second.name;
}

// Compares one link record with the stored state and brings that state up to date. Resync calls it
// too, with records built from a snapshot, so live messages and resyncs follow the same rules for
// Added, Renamed, Up and Down.
void LinkWatcher::OnLink(const Netlink::LinkRecord& link, bool removed, std::vector<LinkEvent>& events) {
    auto it = m_links.find(link.index);
    LinkEvent e;
    e.index = link.index;
    e.kernelFlags = link.flags;
    if (removed) {
        e.kind = LinkEventKind::Removed;
        // The stored name is preferred, since it is the one earlier events for this link carried.
        // It must be copied before the entry is erased.
        e.name = it != m_links.end() ? it->second.name : link.name;
        if (it != m_links.end()) m_links.erase(it);
        // The link's addresses go without events of their own. A later RTM_DELADDR for one of them
        // finds no entry in OnAddress and is ignored.
        for (auto a = m_addresses.begin(); a != m_addresses.end();)
            a = std::get<0>(*a) == link.index ? m_addresses.erase(a) : std::next(a);
        events.push_back(std::move(e));
        return;
    }
    e.name = link.name;
    if (it == m_links.end()) {
        m_links[link.index] = LinkState{link.name, link.flags};
        e.kind = LinkEventKind::Added;
        e.driver = GetDriverName(link.index, link.name);
        // Pushed as a copy because the same event is reused for Up just below, with the driver
        // cleared since only Added carries it.
        events.push_back(e);
        if (IsUpAndRunning(link.flags)) {
            e.kind = LinkEventKind::Up;
            e.driver.clear();
            events.push_back(std::move(e));
        }
        return;
    }
    LinkState& state = it->second;
    if (state.name != link.name) {
        // A copy is taken so that previousName stays out of e, which may still go out as Up or
        // Down. One message can thus give Renamed and then Up, both under the new name.
        LinkEvent r = e;
        r.kind = LinkEventKind::Renamed;
        r.previousName = state.name;
        events.push_back(std::move(r));
        state.name = link.name;
    }
    bool wasUp = IsUpAndRunning(state.kernelFlags);
    bool isUp = IsUpAndRunning(link.flags);
    // Stored even when no event follows, so that address events carry the latest flags and the
    // next comparison starts from them.
    state.kernelFlags = link.flags;
    if (wasUp != isUp) {
        e.kind = isUp ? LinkEventKind::Up : LinkEventKind::Down;
        events.push_back(std::move(e));
    }
}

void LinkWatcher::OnAddress(const Netlink::AddressRecord& address, bool removed,
                            std::vector<LinkEvent>& events) {
    if (address.family != AF_INET || !address.HasAddress()) return;
    // The prefix length is part of the key, so the same address with /16 and with /24 is two
    // entries, each with its own events.
    AddressKey key{address.index, address.Address(), address.prefixLength};
    bool known = m_addresses.count(key) != 0;
    // True in two cases: a removal of an address that is not stored, and an addition of one that
    // is. The kernel repeats RTM_NEWADDR when it merely updates an address, and this keeps that
    // quiet.
    if (removed == !known) return;  // nothing new
    if (removed)
        m_addresses.erase(key);
    else
        m_addresses.insert(key);
    LinkEvent e;
    e.kind = removed ? LinkEventKind::AddressRemoved : LinkEventKind::AddressAdded;
    e.index = address.index;
    e.name = NameOf(address.index);
    // The label stands in when the link is not in the table.
    if (e.name.empty()) e.name = address.label;
    auto it = m_links.find(address.index);
    if (it != m_links.end()) e.kernelFlags = it->second.kernelFlags;
    e.address = address.Address();
    e.prefixLength = address.prefixLength;
    events.push_back(std::move(e));
}

// Events are appended as the walk goes, so a false result can still come with events from the
// messages ahead of the fault. A record that ParseLink or ParseAddress refuses is passed over and
// the walk goes on.
bool LinkWatcher::ProcessDatagram(const uint8_t* data, size_t size, std::vector<LinkEvent>& events) {
    return Netlink::ForEachMessage(data, size, [&](const Netlink::Message& m) {
        switch (m.type) {
            case RTM_NEWLINK:
            case RTM_DELLINK: {
                Netlink::LinkRecord link;
                if (Netlink::ParseLink(m, link)) OnLink(link, m.type == RTM_DELLINK, events);
                break;
            }
            case RTM_NEWADDR:
            case RTM_DELADDR: {
                Netlink::AddressRecord address;
                if (Netlink::ParseAddress(m, address)) OnAddress(address, m.type == RTM_DELADDR, events);
                break;
            }
            default:
                break;
        }
        return true;
    });
}

// Works out the difference between the stored tables and a new snapshot. The order matters:
// removed addresses are reported while m_links still has their names, and added ones after the
// links are updated, so that their names are current. If the snapshot fails, no event is appended
// and the stored state stays.
bool LinkWatcher::Resync(std::vector<LinkEvent>& events) {
    std::map<uint32_t, LinkState> links;
    std::set<AddressKey> addresses;
    if (!Snapshot(links, addresses)) return false;
    // Addresses that went away, then links that went away.
    for (const auto& key : m_addresses) {
        if (addresses.count(key)) continue;
        LinkEvent e;
        e.kind = LinkEventKind::AddressRemoved;
        e.index = std::get<0>(key);
        e.name = NameOf(e.index);
        e.address = std::get<1>(key);
        e.prefixLength = std::get<2>(key);
        events.push_back(std::move(e));
    }
    for (const auto& [index, state] : m_links) {
        if (links.count(index)) continue;
        LinkEvent e;
        e.kind = LinkEventKind::Removed;
        e.index = index;
        e.name = state.name;
        e.kernelFlags = state.kernelFlags;
        events.push_back(std::move(e));
    }
    // Links that came or changed.
    std::map<uint32_t, LinkState> old = std::move(m_links);
    m_links.clear();
    for (const auto& [index, state] : links) {
        auto it = old.find(index);
        // The old state is put back first so that OnLink sees a known link and compares. With eth0
        // up before, and now eth0 down plus a new p2p0, eth0 gives Down and p2p0, having no old
        // state, gives Added.
        if (it != old.end()) m_links[index] = it->second;
        Netlink::LinkRecord record;
        record.index = index;
        record.name = state.name;
        record.flags = state.kernelFlags;
        OnLink(record, false, events);
    }
    // Addresses that came.
    std::set<AddressKey> kept;
    for (const auto& key : addresses) {
        if (m_addresses.count(key)) {
            kept.insert(key);
            continue;
        }
        LinkEvent e;
        e.kind = LinkEventKind::AddressAdded;
        e.index = std::get<0>(key);
        e.name = NameOf(e.index);
        auto it = m_links.find(e.index);
        if (it != m_links.end()) e.kernelFlags = it->second.kernelFlags;
        e.address = std::get<1>(key);
        e.prefixLength = std::get<2>(key);
        events.push_back(std::move(e));
        kept.insert(key);
    }
    m_addresses = std::move(kept);
    return true;
}

bool LinkWatcher::Read(std::vector<LinkEvent>& events) {
    if (!m_socket.IsOpen()) {
        SetLastError(Win32::ERROR_INVALID_HANDLE);
        return false;
    }
    // Dropped datagrams count towards the limit as well, so a flood from another process cannot
    // hold the caller here either.
    for (int i = 0; i < kMaxDatagramsPerRead; ++i) {
        int err = 0;
        switch (m_socket.Receive(m_buffer, false, err)) {
            case Netlink::ReceiveResult::WouldBlock:
                return true;
            case Netlink::ReceiveResult::Dropped:
                continue;
            case Netlink::ReceiveResult::Data:
                // A malformed datagram is skipped; the messages before the
                // fault have been handled.
                ProcessDatagram(m_buffer.data(), m_buffer.size(), events);
                continue;
            case Netlink::ReceiveResult::Failed:
                if (err == ENOBUFS) {
                    // Messages were lost: read the tables again.
                    if (!Resync(events)) return false;
                    // Goes on reading, since newer messages may be queued. Those the snapshot
                    // already covers match the stored state and cause no event.
                    continue;
                }
                Netlink::SetLastErrorFromNetErrno(err);
                return false;
        }
    }
    return true;
}

bool LinkWatcher::Wait(std::vector<LinkEvent>& events, uint32_t timeoutMs) {
    if (!m_socket.IsOpen()) {
        SetLastError(Win32::ERROR_INVALID_HANDLE);
        return false;
    }
    using Clock = std::chrono::steady_clock;
    // A fixed deadline keeps signals from stretching the wait: a 1000 ms wait interrupted after
    // 300 ms polls again for about 700 ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // poll takes a negative timeout as "wait for ever", so a deadline already passed must
        // become 0.
        if (left < 0) left = 0;
        pollfd p{m_socket.Fd(), POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Netlink::SetLastErrorFromNetErrno(errno);
            return false;
        }
        if (n == 0) return true;
        // Can return before the timeout with no events, when the messages that came changed
        // nothing.
        return Read(events);
    }
}

bool LinkWatcher::Reopen(std::vector<LinkEvent>& events) {
    // Opened beside the old socket, so a failure leaves the old one in place. Unlike Open, the
    // stored tables are kept, which lets Resync report what changed in the meantime. The groups
    // are joined before the tables are read, as in Open.
    Netlink::Socket fresh;
    if (!fresh.Open(RTMGRP_LINK | RTMGRP_IPV4_IFADDR)) return false;
    m_socket = std::move(fresh);
    return Resync(events);
}

// ---- LinkEventThread ---------------------------------------------------------------

LinkEventThread::~LinkEventThread() { Stop(); }

bool LinkEventThread::Start(Callback onEvent) {
    if (m_thread.joinable()) {
        SetLastError(Win32::ERROR_ALREADY_EXISTS);
        return false;
    }
    if (!onEvent) {
        SetLastError(Win32::ERROR_INVALID_PARAMETER);
        return false;
    }
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        Netlink::SetLastErrorFromNetErrno(errno);
        return false;
    }
    if (!m_watcher.Open()) {
        ::close(wake);
        return false;
    }
    // The descriptor and the callback must be in place before the thread starts, because Run uses
    // both without a lock.
    m_wakeFd = wake;
    m_onEvent = std::move(onEvent);
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        m_watcher.Close();
        ::close(m_wakeFd);
        m_wakeFd = -1;
        m_onEvent = nullptr;
        SetLastError(Win32::ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    return true;
}

void LinkEventThread::Stop() {
    if (!m_thread.joinable()) return;
    uint64_t one = 1;
    ssize_t n;
    do {
        // Run does not read the eventfd, so it stays readable once written. The wake is seen even
        // when the thread is inside a callback at this moment.
        n = ::write(m_wakeFd, &one, sizeof(one));
    } while (n < 0 && errno == EINTR);
    // The join comes before the clean-up, as the thread uses the watcher, the descriptor and the
    // callback until it ends.
    m_thread.join();
    m_watcher.Close();
    ::close(m_wakeFd);
    m_wakeFd = -1;
    m_onEvent = nullptr;
}

void LinkEventThread::Run() {
    std::vector<LinkEvent> events;
    bool broken = false;
    for (;;) {
        // poll skips an entry whose descriptor is negative, so a broken watcher's socket cannot
        // wake the loop over and over.
        pollfd p[2] = {{m_wakeFd, POLLIN, 0}, {broken ? -1 : m_watcher.Fd(), POLLIN, 0}};
        // A broken watcher is reopened after a pause, woken early by Stop.
        int n = ::poll(p, 2, broken ? 1000 : -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked ahead of the watcher, so a stop wins over link messages that are waiting.
        if (p[0].revents) return;
        events.clear();
        // A failed call may have appended events before it failed. They are still delivered below,
        // and the next round pauses and reopens.
        bool ok = broken ? m_watcher.Reopen(events) : m_watcher.Read(events);
        broken = !ok;
        for (const auto& e : events) {
            // The try block is inside the loop, so one throwing call does not cost the remaining
            // events.
            try {
                m_onEvent(e);
            } catch (...) {
                // Nothing may leave the thread; the event is dropped.
            }
        }
    }
}

}  // namespace Os
