#include "OsLayer/Wayland/RemoteDesktopSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>

#include "OsLayer/Display/DisplayConnection.h"

namespace Os {

// ---- SessionSelection -------------------------------------------------------------------------

SessionSelection::SessionSelection(Calls calls) : m_calls(std::move(calls)) {
    m_writer = std::thread([this] { RunTransfers(); });
}

SessionSelection::~SessionSelection() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_writer.joinable()) m_writer.join();
}

uint32_t SessionSelection::ForeignChanges() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_foreignChanges;
}

std::vector<std::string> SessionSelection::MimeTypes() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_ownedBySession ? std::vector<std::string>() : m_mimeTypes;
}

bool SessionSelection::OwnedBySession() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_ownedBySession;
}

void SessionSelection::OnOwnerChanged(const std::vector<std::string>& mimeTypes, bool sessionIsOwner) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_ownedBySession = sessionIsOwner;
    if (sessionIsOwner) return;
    m_mimeTypes = mimeTypes;
    m_offered.clear();
    ++m_foreignChanges;
}

void SessionSelection::OnTransfer(const std::string& mimeType, uint32_t serial) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_transfers.emplace_back(mimeType, serial);
    }
    m_wake.notify_all();
}

namespace {

// Writes all of data to fd; false when the reader went away or stopped
// reading for kTransferTimeoutMs.
constexpr int kTransferTimeoutMs = 5000;

bool WriteAll(int fd, const std::string& data) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, kTransferTimeoutMs) <= 0) return false;
    }
    return true;
}

}  // namespace

void SessionSelection::RunTransfers() {
    // A reader that goes away must not end the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stop || !m_transfers.empty(); });
        if (m_stop) return;
        const auto [mimeType, serial] = m_transfers.front();
        m_transfers.pop_front();
        auto it = m_offered.find(mimeType);
        const bool have = it != m_offered.end();
        const std::string data = have ? it->second : std::string();
        lock.unlock();
        bool ok = false;
        if (have) {
            const int fd = m_calls.write ? m_calls.write(serial) : -1;
            if (fd >= 0) {
                ok = WriteAll(fd, data);
                ::close(fd);
            }
        }
        if (m_calls.writeDone) m_calls.writeDone(serial, ok);
        lock.lock();
    }
}

bool SessionSelection::Read(const std::string& mimeType, std::string& data, size_t limit, uint32_t timeoutMs) {
    data.clear();
    const int fd = m_calls.read ? m_calls.read(mimeType) : -1;
    if (fd < 0) return false;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[65536];
    bool ok = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            if (data.size() + static_cast<size_t>(n) > limit) break;
            data.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) {
            ok = true;
            break;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
    ::close(fd);
    if (!ok) data.clear();
    return ok;
}

bool SessionSelection::Offer(std::map<std::string, std::string> contents) {
    std::vector<std::string> types;
    for (const auto& [type, bytes] : contents) types.push_back(type);
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_offered = std::move(contents);
    }
    if (types.empty() || !m_calls.setSelection || !m_calls.setSelection(types)) return false;
    std::lock_guard<std::mutex> guard(m_mutex);
    // The compositor's own report follows; until then the session owns it.
    m_ownedBySession = true;
    return true;
}

// ---- RemoteDesktopSession ---------------------------------------------------------------------

RemoteDesktopSession::~RemoteDesktopSession() {
    EndCalls();
    m_streams.clear();
    m_pipewire.reset();
}

void RemoteDesktopSession::EndCalls() {
    if (m_bus)
        for (unsigned id : m_subscriptions) m_bus->Unsubscribe(id);
    m_subscriptions.clear();
    m_selection.reset();
}

void RemoteDesktopSession::EndSession(const char* destination, const std::string& path, const char* interface,
                                      const char* method) {
    if (!m_bus) return;
    // Nothing of the derived object may run after it: the handlers and the transfers go first.
    EndCalls();
    if (!path.empty() && !m_closed.load()) m_bus->Call(destination, path, interface, method, nullptr, 5000);
}

int RemoteDesktopSession::TakeFirst(std::vector<int>& fds) {
    if (fds.empty()) return -1;
    for (size_t i = 1; i < fds.size(); ++i) ::close(fds[i]);
    return fds.front();
}

void RemoteDesktopSession::MakeSelection(SelectionInterface where) {
    auto w = std::make_shared<SelectionInterface>(std::move(where));
    // The lead arguments, then the call's own.
    auto args = [w](std::vector<GVariant*> own) {
        std::vector<GVariant*> all = w->lead ? w->lead() : std::vector<GVariant*>();
        all.insert(all.end(), own.begin(), own.end());
        return NewTuple(all);
    };
    SessionSelection::Calls calls;
    calls.setSelection = [this, w, args](const std::vector<std::string>& types) {
        return static_cast<bool>(m_bus->Call(w->destination, w->path, w->interface, "SetSelection",
                                             args({NewDict({{w->typesKey, NewStrings(types)}})}), 10000));
    };
    calls.write = [this, w, args](uint32_t serial) {
        std::vector<int> fds;
        m_bus->CallWithFds(w->destination, w->path, w->interface, "SelectionWrite", args({NewUInt32(serial)}), fds,
                           10000);
        return TakeFirst(fds);
    };
    calls.writeDone = [this, w, args](uint32_t serial, bool ok) {
        m_bus->Send(w->destination, w->path, w->interface, "SelectionWriteDone", args({NewUInt32(serial), NewBool(ok)}));
    };
    calls.read = [this, w, args](const std::string& type) {
        std::vector<int> fds;
        m_bus->CallWithFds(w->destination, w->path, w->interface, "SelectionRead", args({NewString(type)}), fds, 10000);
        return TakeFirst(fds);
    };
    m_selection = std::make_unique<SessionSelection>(std::move(calls));
}

bool RemoteDesktopSession::IsClosed() const {
    if (m_closed.load() || (m_bus && m_bus->IsClosed())) return true;
    for (const auto& s : m_streams)
        if (s->IsBroken()) return true;
    return false;
}

std::string RemoteDesktopSession::WhyClosed() const {
    {
        std::lock_guard<std::mutex> guard(m_closeMutex);
        if (!m_whyClosed.empty()) return m_whyClosed;
    }
    if (m_bus && m_bus->IsClosed()) return "the session bus closed the connection";
    for (size_t i = 0; i < m_streams.size(); ++i)
        if (m_streams[i]->IsBroken())
            return "the stream of monitor " + std::to_string(i + 1) + " broke: " + m_streams[i]->WhyBroken();
    return m_closed.load() ? "it was closed" : "";
}

void RemoteDesktopSession::Close(const std::string& why) {
    {
        std::lock_guard<std::mutex> guard(m_closeMutex);
        if (m_whyClosed.empty()) m_whyClosed = why;
    }
    m_closed = true;
}

void RemoteDesktopSession::WatchOwners(const std::vector<std::string>& names, const char* who) {
    if (!m_bus) return;
    std::map<std::string, std::string> owners;
    for (const std::string& name : names) owners[name] = m_bus->NameOwner(name);
    const std::string text = std::string(who) + " left the session bus";
    m_subscriptions.push_back(
        m_bus->Subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
                         [this, owners, text](const std::string&, const std::string&, const Value& p) {
                             auto it = owners.find(p.Child(0).String());
                             if (it != owners.end() && p.Child(2).String() != it->second) Close(text);
                         }));
    // An owner that went before the subscription was made.
    for (const auto& [name, owner] : owners)
        if (m_bus->NameOwner(name) != owner) Close(text);
}

bool RemoteDesktopSession::StartStreams(std::shared_ptr<PipeWireConnection> connection, uint32_t timeoutMs,
                                        std::string& why) {
    m_pipewire = std::move(connection);
    for (const CastMonitor& m : m_monitors) {
        auto stream = std::make_unique<ScreenCastStream>();
        if (!stream->Start(m_pipewire, m.nodeId)) {
            why = GetLastDisplayErrorText();
            return false;
        }
        m_streams.push_back(std::move(stream));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (size_t i = 0; i < m_streams.size(); ++i) {
        ScreenCastStream& s = *m_streams[i];
        for (;;) {
            if (s.Width() > 0) break;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (s.IsBroken() || left.count() <= 0) {
                why = "the stream of monitor " + std::to_string(i + 1) + " brought no picture";
                return false;
            }
            s.WaitForPicture(static_cast<uint32_t>(std::min<int64_t>(left.count(), 100)));
        }
        Win32::RECT& r = m_monitors[i].info.rect;
        r.right = r.left + static_cast<int32_t>(s.Width());
        r.bottom = r.top + static_cast<int32_t>(s.Height());
    }
    return true;
}

uint64_t MonitorHandleOf(const std::string& connector) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : connector) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h ? h : 1;
}

}  // namespace Os
