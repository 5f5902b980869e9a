// The test HTTP server in its TLS mode: each kind of answer, as a TLS client
// that trusts the test authority receives it.
#include "HttpTestServer.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "TestPki.h"

namespace {

using advtest::HttpAnswer;
using advtest::HttpRequest;
using advtest::HttpTestServer;

// One GET over TLS; what came back until the server closed, "" when the
// handshake failed. With `stopAfter`, the client leaves once that many bytes came.
std::string Get(int port, const std::string& caFile, const std::string& path, size_t stopAfter = 0) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    std::string got;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_connect(ssl) == 1) {
            std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            SSL_write(ssl, request.data(), static_cast<int>(request.size()));
            char buf[4096];
            int n;
            while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) {
                got.append(buf, static_cast<size_t>(n));
                if (stopAfter && got.size() >= stopAfter) break;
            }
        }
        SSL_free(ssl);
    }
    close(fd);
    SSL_CTX_free(ctx);
    return got;
}

TEST(HttpTestServer, TlsAnswersOfEveryKind) {
    hvtest::TestPki pki;
    ASSERT_TRUE(pki.ok());
    HttpTestServer server(
        [](const HttpRequest& r) {
            HttpAnswer a;
            a.body = "0123456789";
            if (r.target == "/missing") a.status = 404;
            if (r.target == "/nolength") a.noContentLength = true;
            if (r.target == "/short") a.contentLength = 100;
            if (r.target == "/held") a.holdAfter = 4;
            if (r.target == "/moved") {
                a.status = 302;
                a.location = "http://127.0.0.1:1/";
            }
            return a;
        },
        advtest::HttpTlsFiles{pki.CertificateFile(), pki.KeyFile()});
    ASSERT_TRUE(server.Ok());
    EXPECT_EQ(server.Url("/x").rfind("https://127.0.0.1:", 0), 0u);

    struct Case {
        const char* path;
        const char* head;  // the start of the answer
        const char* tail;  // its end
    } cases[] = {
        {"/file", "HTTP/1.1 200 Test\r\nContent-Length: 10\r\n", "\r\n\r\n0123456789"},
        {"/missing", "HTTP/1.1 404 Test\r\n", "0123456789"},
        {"/nolength", "HTTP/1.1 200 Test\r\nConnection: close\r\n", "\r\n\r\n0123456789"},
        {"/short", "HTTP/1.1 200 Test\r\nContent-Length: 100\r\n", "\r\n\r\n0123456789"},
        {"/moved", "HTTP/1.1 302 Test\r\n", "Location: http://127.0.0.1:1/\r\nConnection: close\r\n\r\n0123456789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string answer = Get(server.Port(), pki.CaFile(), c.path);
        EXPECT_EQ(answer.rfind(c.head, 0), 0u) << answer;
        ASSERT_GE(answer.size(), std::strlen(c.tail));
        EXPECT_EQ(answer.substr(answer.size() - std::strlen(c.tail)), c.tail);
    }
    // A hold: the headers and four bytes, then nothing until the client leaves.
    std::string held = Get(server.Port(), pki.CaFile(), "/held", 1);
    EXPECT_EQ(held.rfind("HTTP/1.1 200 Test\r\nContent-Length: 10\r\n", 0), 0u);
    ASSERT_TRUE(server.WaitForRequests(6));
    EXPECT_EQ(server.Requests()[5].target, "/held");

    // A client that does not trust the authority never gets a request through.
    hvtest::TestPki other;
    EXPECT_EQ(Get(server.Port(), other.CaFile(), "/file"), "");
    EXPECT_EQ(server.Requests().size(), 6u);
}

}  // namespace
