#pragma once
// A computer on the same LAN (DESIGN section 9) that plays the replayer of
// network mode's discovery: from an address of its own it re-sends every
// secure discovery datagram it hears from the others (as soon as it hears a
// new one, and then many times a second), accepts TLS connections on the
// discovery port and opens TLS connections to the others, completes each
// handshake (TLS 1.3, showing a certificate of its own) and then stays
// silent in it until the other end closes it; it opens a new one at once
// when one ends. It knows no pairing code.
//
//   hvtest::SilentReplayer replayer("169.254.20.3", "169.254.255.255", 6550, store.Folder());
//   ns.Run([&] { replayer.Start({"169.254.20.1", "169.254.20.2"}); });   // its threads live in ns
//   ...
//   replayer.Stop();
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SslTestSupport.h"

namespace hvtest {

class SilentReplayer {
public:
    SilentReplayer(std::string address, std::string broadcast, int port, std::string storeFolder)
        : m_Address(std::move(address)), m_Broadcast(std::move(broadcast)), m_Port(port), m_Store(std::move(storeFolder)) {}
    ~SilentReplayer() { Stop(); }
    SilentReplayer(const SilentReplayer&) = delete;
    SilentReplayer& operator=(const SilentReplayer&) = delete;

    // Starts the threads (in the calling thread's network namespace) and
    // connects to every address in `targets`; false when a socket could not
    // be made.
    bool Start(const std::vector<std::string>& targets) {
        m_Hear = Bound(SOCK_DGRAM, "0.0.0.0", m_Port);
        m_Send = Bound(SOCK_DGRAM, m_Address, 0);
        m_Listen = Bound(SOCK_STREAM, m_Address, m_Port);
        if (m_Hear < 0 || m_Send < 0 || m_Listen < 0 || ::listen(m_Listen, 16) != 0) return false;
        int one = 1;
        ::setsockopt(m_Send, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
        m_Threads.emplace_back([this] { Hear(); });
        m_Threads.emplace_back([this] { Replay(); });
        m_Threads.emplace_back([this] { Accept(); });
        for (const std::string& target : targets) m_Threads.emplace_back([this, target] { Connect(target); });
        return true;
    }

    void Stop() {
        if (m_Stop.exchange(true)) return;
        for (std::thread& t : m_Threads)
            if (t.joinable()) t.join();
        std::lock_guard<std::mutex> guard(m_Lock);
        for (std::thread& t : m_Holders)
            if (t.joinable()) t.join();
        for (int fd : {m_Hear, m_Send, m_Listen})
            if (fd >= 0) ::close(fd);
    }

    // How many times it re-sent what it heard from `source`.
    int ReplayedFrom(const std::string& source) {
        std::lock_guard<std::mutex> guard(m_Lock);
        auto it = m_Heard.find(source);
        return it == m_Heard.end() ? 0 : it->second.replayed;
    }
    // TLS connections it completed and held (accepted or opened).
    int Held() const { return m_Held.load(); }

private:
    struct Heard {
        std::vector<uint8_t> datagram;
        int replayed = 0;
    };

    int Bound(int type, const std::string& address, int port) {
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    bool Readable(int fd, int ms) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) == 1;
    }

    void SendTo(const std::vector<uint8_t>& datagram) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(m_Port));
        ::inet_pton(AF_INET, m_Broadcast.c_str(), &to.sin_addr);
        (void)::sendto(m_Send, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                       sizeof to);
    }

    void Hear() {
        uint8_t buffer[256];
        while (!m_Stop.load()) {
            if (!Readable(m_Hear, 100)) continue;
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(m_Hear, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n != 32 || std::memcmp(buffer, "erahsnvh", 8) != 0) continue;
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            if (m_Address == text) continue;
            std::vector<uint8_t> datagram(buffer, buffer + 32);
            bool fresh = false;
            {
                std::lock_guard<std::mutex> guard(m_Lock);
                Heard& heard = m_Heard[text];
                fresh = heard.datagram != datagram;
                heard.datagram = datagram;
                if (fresh) ++heard.replayed;
            }
            if (fresh) SendTo(datagram);  // a new datagram is replayed at once
        }
    }

    void Replay() {
        while (!m_Stop.load()) {
            std::vector<std::vector<uint8_t>> all;
            {
                std::lock_guard<std::mutex> guard(m_Lock);
                for (auto& [source, heard] : m_Heard) {
                    all.push_back(heard.datagram);
                    ++heard.replayed;
                }
            }
            for (const auto& datagram : all) SendTo(datagram);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // its own rate, not a test's wait
        }
    }

    // Completes the handshake on `fd` and holds the connection silently
    // until the other end closes it (or Stop).
    void Hold(int fd, bool server) {
        ssltest::RawTlsPeer peer(fd, server, m_Store, TLS1_3_VERSION, TLS1_3_VERSION, true);
        if (peer.Handshake(10000)) {
            ++m_Held;
            uint8_t buffer[4096];
            while (!m_Stop.load()) {
                if (!Readable(fd, 100)) continue;
                if (::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
            }
        }
        ::close(fd);
    }

    void Accept() {
        while (!m_Stop.load()) {
            if (!Readable(m_Listen, 100)) continue;
            const int fd = ::accept4(m_Listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard<std::mutex> guard(m_Lock);
            m_Holders.emplace_back([this, fd] { Hold(fd, true); });
        }
    }

    void Connect(const std::string& target) {
        while (!m_Stop.load()) {
            const int fd = Bound(SOCK_STREAM, m_Address, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<uint16_t>(m_Port));
            ::inet_pton(AF_INET, target.c_str(), &to.sin_addr);
            if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
                Hold(fd, false);
                continue;  // at once again
            }
            if (fd >= 0) ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // nobody listens yet
        }
    }

    std::string m_Address;
    std::string m_Broadcast;
    int m_Port;
    std::string m_Store;
    int m_Hear = -1;
    int m_Send = -1;
    int m_Listen = -1;
    std::atomic<bool> m_Stop{false};
    std::atomic<int> m_Held{0};
    std::mutex m_Lock;
    std::map<std::string, Heard> m_Heard;
    std::vector<std::thread> m_Threads;
    std::vector<std::thread> m_Holders;
};

}  // namespace hvtest
