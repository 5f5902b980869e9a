#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the client tests: it runs on its
// own thread, serves one connection at a time, records every request and
// answers with what the test's handler says. Plain HTTP by default; given a
// certificate and key (PEM files) it speaks HTTPS instead.
//
// Answers can also misbehave on purpose: no Content-Length (the body ends at
// the close), a Content-Length other than the body sent (a short body then
// the close), a redirect (Location), or a hold: no answer at all, or the
// headers and part of the body, and then nothing until the client goes away
// or the server stops.
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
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
    HttpAnswer() = default;
    HttpAnswer(int statusCode, std::string bodyText = std::string(), bool holdIt = false)
        : status(statusCode), body(std::move(bodyText)), hold(holdIt) {}

    int status = 200;
    std::string body;
    bool hold = false;  // answer nothing; keep the connection until the client leaves
    // Send no Content-Length: the body ends when the connection closes.
    bool noContentLength = false;
    // The Content-Length announced, when >= 0 (-1: the body's size). A larger
    // value than the body gives a short body then the close.
    long long contentLength = -1;
    // With holdAfter >= 0: send the headers and that many body bytes, then
    // hold as above.
    long long holdAfter = -1;
    // A Location header (with a 3xx status: a redirect).
    std::string location;
};

// The server's certificate and key for HTTPS.
struct HttpTlsFiles {
    std::string certificateFile;
    std::string keyFile;
};

class HttpTestServer {
public:
    using Handler = std::function<HttpAnswer(const HttpRequest&)>;

    explicit HttpTestServer(Handler handler = nullptr) : m_Handler(std::move(handler)) { Open(); }
    HttpTestServer(Handler handler, const HttpTlsFiles& tls) : m_Handler(std::move(handler)) {
        m_Ctx = SSL_CTX_new(TLS_server_method());
        m_TlsOk = m_Ctx && SSL_CTX_use_certificate_chain_file(m_Ctx, tls.certificateFile.c_str()) == 1 &&
                  SSL_CTX_use_PrivateKey_file(m_Ctx, tls.keyFile.c_str(), SSL_FILETYPE_PEM) == 1;
        Open();
        m_Ok = m_Ok && m_TlsOk;
    }
    ~HttpTestServer() {
        uint64_t one = 1;
        (void)!write(m_Stop, &one, sizeof one);
        if (m_Thread.joinable()) m_Thread.join();
        close(m_Listen);
        close(m_Stop);
        if (m_Ctx) SSL_CTX_free(m_Ctx);
    }
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    bool Ok() const { return m_Ok; }
    bool IsTls() const { return m_Ctx != nullptr; }
    int Port() const { return m_Port; }
    std::string Url(const std::string& path) const {
        return std::string(IsTls() ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_Port) + path;
    }
    int Connections() const { return m_Connections.load(); }
    // TLS mode: connections whose handshake failed.
    int FailedHandshakes() const { return m_FailedHandshakes.load(); }

    std::vector<HttpRequest> Requests() {
        std::lock_guard<std::mutex> g(m_Mutex);
        return m_Requests;
    }
    // Waits until `count` requests have arrived (false after 120 s, so that a
    // broken client fails the test instead of hanging it).
    bool WaitForRequests(size_t count) {
        std::unique_lock<std::mutex> g(m_Mutex);
        return m_Arrived.wait_for(g, std::chrono::seconds(120), [&] { return m_Requests.size() >= count; });
    }

private:
    // One accepted connection, plain or TLS.
    struct Conn {
        int fd = -1;
        SSL* ssl = nullptr;
        ~Conn() {
            if (ssl) {
                SSL_shutdown(ssl);
                SSL_free(ssl);
            }
            if (fd >= 0) close(fd);
        }
        ssize_t Read(char* buf, size_t n) {
            if (!ssl) return read(fd, buf, n);
            int r = SSL_read(ssl, buf, static_cast<int>(n));
            return r > 0 ? r : -1;
        }
        bool Pending() const { return ssl && SSL_pending(ssl) > 0; }
        bool Write(const std::string& data) {
            for (size_t sent = 0; sent < data.size();) {
                ssize_t n = ssl ? SSL_write(ssl, data.data() + sent, static_cast<int>(data.size() - sent))
                                : send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) return false;
                sent += static_cast<size_t>(n);
            }
            return true;
        }
    };

    void Open() {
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

    void Serve() {
        for (;;) {
            pollfd fds[2] = {{m_Listen, POLLIN, 0}, {m_Stop, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            int c = accept4(m_Listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ++m_Connections;
            Conn conn;
            conn.fd = c;
            if (m_Ctx) {
                conn.ssl = SSL_new(m_Ctx);
                SSL_set_fd(conn.ssl, c);
                if (SSL_accept(conn.ssl) != 1) {
                    ++m_FailedHandshakes;
                    ERR_clear_error();
                    SSL_free(conn.ssl);
                    conn.ssl = nullptr;
                    continue;
                }
            }
            if (!ServeOne(conn)) return;
        }
    }

    // Reads more into `data`; false on stop, EOF or error.
    bool ReadMore(Conn& c, std::string& data) {
        if (!c.Pending()) {
            pollfd fds[2] = {{c.fd, POLLIN, 0}, {m_Stop, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) return false;
            if (fds[1].revents) {
                m_Stopping = true;
                return false;
            }
        }
        char buf[16384];
        ssize_t n = c.Read(buf, sizeof buf);
        if (n <= 0) return false;
        data.append(buf, static_cast<size_t>(n));
        return true;
    }

    // Keeps the connection until the client leaves; false when stopping.
    bool Hold(Conn& c) {
        std::string ignored;
        while (ReadMore(c, ignored)) ignored.clear();
        return !m_Stopping;
    }

    // false only when the server is stopping.
    bool ServeOne(Conn& c) {
        std::string data;
        size_t end;
        while ((end = data.find("\r\n\r\n")) == std::string::npos) {
            if (!ReadMore(c, data)) return !m_Stopping;
            // A TLS handshake record on a plain server: nothing to answer.
            if (!m_Ctx && !data.empty() && data[0] == '\x16') return true;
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
        if (answer.hold) return Hold(c);
        std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " Test\r\n";
        if (!answer.noContentLength) {
            long long announced =
                answer.contentLength >= 0 ? answer.contentLength : static_cast<long long>(answer.body.size());
            out += "Content-Length: " + std::to_string(announced) + "\r\n";
        }
        if (!answer.location.empty()) out += "Location: " + answer.location + "\r\n";
        out += "Connection: close\r\n\r\n";
        if (answer.holdAfter >= 0) {
            out += answer.body.substr(0, static_cast<size_t>(answer.holdAfter));
            if (!c.Write(out)) return true;
            return Hold(c);
        }
        out += answer.body;
        c.Write(out);
        if (!c.ssl) shutdown(c.fd, SHUT_WR);
        return true;
    }

    Handler m_Handler;
    SSL_CTX* m_Ctx = nullptr;
    bool m_TlsOk = true;
    int m_Listen = -1;
    int m_Stop = -1;
    int m_Port = 0;
    bool m_Ok = false;
    bool m_Stopping = false;
    std::atomic<int> m_Connections{0};
    std::atomic<int> m_FailedHandshakes{0};
    std::mutex m_Mutex;
    std::condition_variable m_Arrived;
    std::vector<HttpRequest> m_Requests;
    std::thread m_Thread;
};

}  // namespace advtest
