#pragma once
// A socket that accepts and never answers: what a local user without rights
// plants in the runtime folder it owns, where a root program may look for
// that user's service manager or bus. Each connection is held open, unread,
// until the object goes away; who connected (SO_PEERCRED) is recorded.
// With `stopUsersPeers`, a connecting process that is not root's is stopped
// (SIGSTOP) as soon as it is accepted, as that user may stop its own
// processes for as long as it likes; ContinuePeers (or the end) lets them go
// on. Root's processes are never stopped: the user cannot signal them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hvtest {

class SilentSocket {
public:
    struct Peer {
        pid_t pid = 0;
        uid_t uid = 0;
        bool stopped = false;
    };

    // Listens at `path` (an old file there is removed), owned by `owner`
    // (-1: as made) with mode 0777 as a user's bus socket has.
    explicit SilentSocket(const std::string& path, int owner = -1, bool stopUsersPeers = false)
        : m_Path(path), m_Stop(stopUsersPeers) {
        m_Listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        if (path.size() >= sizeof a.sun_path) return;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        ::unlink(path.c_str());
        if (::bind(m_Listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_Listen, 16) != 0) return;
        ::chmod(path.c_str(), 0777);
        if (owner >= 0 && ::chown(path.c_str(), static_cast<uid_t>(owner), static_cast<gid_t>(owner)) != 0) return;
        ::pipe2(m_Wake, O_CLOEXEC);
        m_Ok = true;
        m_Thread = std::thread([this] { Accept(); });
    }
    ~SilentSocket() {
        if (m_Thread.joinable()) {
            char c = 1;
            (void)!::write(m_Wake[1], &c, 1);
            m_Thread.join();
        }
        ContinuePeers();
        for (int fd : m_Held) ::close(fd);
        for (int fd : {m_Listen, m_Wake[0], m_Wake[1]})
            if (fd >= 0) ::close(fd);
        ::unlink(m_Path.c_str());
    }
    SilentSocket(const SilentSocket&) = delete;
    SilentSocket& operator=(const SilentSocket&) = delete;

    bool ok() const { return m_Ok; }
    const std::string& path() const { return m_Path; }

    std::vector<Peer> Peers() {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_Peers;
    }
    // Waits until `count` connections were accepted (false after `watchdogMs`).
    bool WaitForPeers(size_t count, int watchdogMs = 120000) {
        std::unique_lock<std::mutex> g(m_Lock);
        return m_Changed.wait_for(g, std::chrono::milliseconds(watchdogMs), [&] { return m_Peers.size() >= count; });
    }
    // Lets every stopped peer go on (SIGCONT).
    void ContinuePeers() {
        std::lock_guard<std::mutex> g(m_Lock);
        for (Peer& p : m_Peers)
            if (p.stopped) {
                ::kill(p.pid, SIGCONT);
                p.stopped = false;
            }
    }

private:
    void Accept() {
        for (;;) {
            pollfd fds[2] = {{m_Listen, POLLIN, 0}, {m_Wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            int fd = ::accept4(m_Listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ucred cred{};
            socklen_t length = sizeof cred;
            ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length);
            Peer peer{cred.pid, cred.uid, false};
            if (m_Stop && cred.uid != 0 && cred.pid > 0) peer.stopped = ::kill(cred.pid, SIGSTOP) == 0;
            std::lock_guard<std::mutex> g(m_Lock);
            m_Held.push_back(fd);
            m_Peers.push_back(peer);
            m_Changed.notify_all();
        }
    }

    std::string m_Path;
    bool m_Stop;
    bool m_Ok = false;
    int m_Listen = -1;
    int m_Wake[2] = {-1, -1};
    std::thread m_Thread;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<int> m_Held;
    std::vector<Peer> m_Peers;
};

}  // namespace hvtest
