#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the client tests: it runs on its
// own thread, serves one connection at a time, records every request and
// answers with what the test's handler says. A handler may also hold a
// request without answering until the client goes away or the server stops.
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace advtest {

struct HttpRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;

    // The value of the first header of that name (lower case), or "" when missing.
    std::string Header(const std::string& name) const {
        for (const auto& h : headers)
            if (h.first == name) return h.second;
        return std::string();
    }
    bool HasHeader(const std::string& name) const {
        for (const auto& h : headers)
            if (h.first == name) return true;
        return false;
    }
};

struct HttpAnswer {
    int status = 200;
    std::string body;
    bool hold = false;  // answer nothing; keep the connection until the client leaves
};

class HttpTestServer {
public:
    using Handler = std::function<HttpAnswer(const HttpRequest&)>;

    explicit HttpTestServer(Handler handler = nullptr) : m_Handler(std::move(handler)) {
        m_Listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        int one = 1;
        setsockopt(m_Listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        m_Ok = bind(m_Listen, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(m_Listen, 16) == 0;
        socklen_t len = sizeof a;
        getsockname(m_Listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_Port = ntohs(a.sin_port);
        m_Stop = eventfd(0, EFD_CLOEXEC);
        m_Thread = std::thread([this] { Serve(); });
    }
    ~HttpTestServer() {
        uint64_t one = 1;
        (void)!write(m_Stop, &one, sizeof one);
        m_Thread.join();
        close(m_Listen);
        close(m_Stop);
    }
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    bool Ok() const { return m_Ok; }
    int Port() const { return m_Port; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_Port) + path; }
    int Connections() const { return m_Connections.load(); }

    std::vector<HttpRequest> Requests() {
        std::lock_guard<std::mutex> g(m_Mutex);
        return m_Requests;
    }
    // Waits until `count` requests have arrived (false after 10 s, so that a
    // broken client fails the test instead of hanging it).
    bool WaitForRequests(size_t count) {
        std::unique_lock<std::mutex> g(m_Mutex);
        return m_Arrived.wait_for(g, std::chrono::seconds(10), [&] { return m_Requests.size() >= count; });
    }

private:
    void Serve() {
        for (;;) {
            pollfd fds[2] = {{m_Listen, POLLIN, 0}, {m_Stop, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            int c = accept4(m_Listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ++m_Connections;
            if (!ServeOne(c)) {
                close(c);
                return;
            }
            close(c);
        }
    }

    // Reads into `data` until `done` says enough; false on stop, EOF or error.
    bool ReadMore(int c, std::string& data) {
        pollfd fds[2] = {{c, POLLIN, 0}, {m_Stop, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) return false;
        if (fds[1].revents) {
            m_Stopping = true;
            return false;
        }
        char buf[16384];
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) return false;
        data.append(buf, static_cast<size_t>(n));
        return true;
    }

    // false only when the server is stopping.
    bool ServeOne(int c) {
        std::string data;
        size_t end;
        while ((end = data.find("\r\n\r\n")) == std::string::npos) {
            if (!ReadMore(c, data)) return !m_Stopping;
            // A TLS handshake record: this server speaks plain HTTP only.
            if (!data.empty() && data[0] == '\x16') return true;
        }
        HttpRequest r;
        std::string head = data.substr(0, end);
        data.erase(0, end + 4);
        size_t lineEnd = head.find("\r\n");
        std::string first = head.substr(0, lineEnd);
        size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
        r.method = first.substr(0, sp1);
        r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (at < head.size()) {
            size_t e = head.find("\r\n", at);
            std::string line = head.substr(at, e == std::string::npos ? std::string::npos : e - at);
            at = e == std::string::npos ? head.size() : e + 2;
            size_t colon = line.find(':');
            std::string name = line.substr(0, colon);
            for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
            while (!value.empty() && value[0] == ' ') value.erase(0, 1);
            r.headers.emplace_back(name, value);
        }
        size_t length = r.HasHeader("content-length") ? std::stoul(r.Header("content-length")) : 0;
        while (data.size() < length) {
            if (!ReadMore(c, data)) return !m_Stopping;
        }
        r.body = data.substr(0, length);
        HttpAnswer answer = m_Handler ? m_Handler(r) : HttpAnswer{};
        {
            std::lock_guard<std::mutex> g(m_Mutex);
            m_Requests.push_back(r);
        }
        m_Arrived.notify_all();
        if (answer.hold) {
            std::string ignored;
            while (ReadMore(c, ignored)) ignored.clear();
            return !m_Stopping;
        }
        std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " Test\r\nContent-Length: " +
                          std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n" + answer.body;
        for (size_t sent = 0; sent < out.size();) {
            ssize_t n = send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        shutdown(c, SHUT_WR);
        return true;
    }

    Handler m_Handler;
    int m_Listen = -1;
    int m_Stop = -1;
    int m_Port = 0;
    bool m_Ok = false;
    bool m_Stopping = false;
    std::atomic<int> m_Connections{0};
    std::mutex m_Mutex;
    std::condition_variable m_Arrived;
    std::vector<HttpRequest> m_Requests;
    std::thread m_Thread;
};

}  // namespace advtest
