// The test HTTP server in its TLS mode: each kind of answer, as a TLS client
// that trusts the test authority receives it.
#include "HttpTestServer.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "TempDir.h"

namespace {

using advtest::HttpAnswer;
using advtest::HttpRequest;
using advtest::HttpTestServer;

X509* Certificate(EVP_PKEY* key, const char* name, X509* issuer, EVP_PKEY* issuerKey) {
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), issuer ? 2 : 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : X509_get_subject_name(cert));
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, issuer ? NID_subject_alt_name : NID_basic_constraints,
                                              issuer ? "IP:127.0.0.1" : "critical,CA:TRUE");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256());
    return cert;
}

// A test authority and a server certificate for 127.0.0.1 in PEM files.
struct Pki {
    hvtest::TempDir dir;
    std::string ca = (dir / "ca.pem").string(), cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
    Pki() {
        EVP_PKEY* caKey = EVP_EC_gen("P-256");
        X509* caCert = Certificate(caKey, "Test Authority", nullptr, nullptr);
        EVP_PKEY* serverKey = EVP_EC_gen("P-256");
        X509* serverCert = Certificate(serverKey, "127.0.0.1", caCert, caKey);
        FILE* f = std::fopen(ca.c_str(), "w");
        PEM_write_X509(f, caCert);
        std::fclose(f);
        f = std::fopen(cert.c_str(), "w");
        PEM_write_X509(f, serverCert);
        std::fclose(f);
        f = std::fopen(key.c_str(), "w");
        PEM_write_PrivateKey(f, serverKey, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
        X509_free(caCert);
        X509_free(serverCert);
        EVP_PKEY_free(caKey);
        EVP_PKEY_free(serverKey);
    }
};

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
    Pki pki;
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
        advtest::HttpTlsFiles{pki.cert, pki.key});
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
        std::string answer = Get(server.Port(), pki.ca, c.path);
        EXPECT_EQ(answer.rfind(c.head, 0), 0u) << answer;
        ASSERT_GE(answer.size(), std::strlen(c.tail));
        EXPECT_EQ(answer.substr(answer.size() - std::strlen(c.tail)), c.tail);
    }
    // A hold: the headers and four bytes, then nothing until the client leaves.
    std::string held = Get(server.Port(), pki.ca, "/held", 1);
    EXPECT_EQ(held.rfind("HTTP/1.1 200 Test\r\nContent-Length: 10\r\n", 0), 0u);
    ASSERT_TRUE(server.WaitForRequests(6));
    EXPECT_EQ(server.Requests()[5].target, "/held");

    // A client that does not trust the authority never gets a request through.
    Pki other;
    EXPECT_EQ(Get(server.Port(), other.ca, "/file"), "");
    EXPECT_EQ(server.Requests().size(), 6u);
}

}  // namespace
