#include "AdvancedPlatform/HttpProtocol.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "Base/tests/LogCapture.h"
#include "HttpTestServer.h"

using advtest::HttpAnswer;
using advtest::HttpRequest;
using advtest::HttpTestServer;
using Base::SmartPtr;
using Base::String;
using Internet::CHttpProtocol;
using Internet::CHttpResult;
using Internet::CUrl;

namespace {

// Loopback requests must not go to a proxy named by the environment.
class NoProxyEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        setenv("no_proxy", "127.0.0.1,localhost", 1);
    }
};
const ::testing::Environment* const kNoProxy = ::testing::AddGlobalTestEnvironment(new NoProxyEnvironment());

class FlagCanceled : public Platform::ICanceled {
public:
    std::atomic<int> flag{0};
    std::atomic<int> tests{0};
    int IsCanceled() override {
        ++tests;
        return flag.load();
    }
};

// A memory stream that records the size of every read asked of it.
class RecordingStream : public Base::MemoryStream {
public:
    using Base::MemoryStream::Read;
    std::vector<uint64_t> reads;
    int64_t Read(unsigned char* buffer, uint64_t offset, uint64_t count) override {
        reads.push_back(count);
        return Base::MemoryStream::Read(buffer, offset, count);
    }
};

// A stream whose reads fail with an exception.
class ThrowingStream : public Base::MemoryStream {
public:
    using Base::MemoryStream::Read;
    int64_t Read(unsigned char*, uint64_t, uint64_t) override {
        HV_THROW(new Base::IOException(u"read failed"));
    }
};

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

void Fill(Base::MemoryStream* s, const std::string& bytes) {
    s->Write(reinterpret_cast<const unsigned char*>(bytes.data()), 0, bytes.size());
    s->Seek(0, Base::SeekOrigin::Begin);
}

std::string Contents(Base::MemoryStream* s) {
    SmartPtr<Base::ByteArray> a = s->ToArray();
    return std::string(reinterpret_cast<const char*>(a->get_Data()), a->get_Length());
}

SmartPtr<CHttpProtocol> OpenClient() {
    SmartPtr<CHttpProtocol> http = new CHttpProtocol();
    EXPECT_EQ(1, http->Initialize(u"Generic Http Client/1.0"));
    return http;
}

String Wide(const std::string& s) { return String::FromUtf8(s.c_str()); }

}  // namespace

TEST(Url, ParseTable) {
    struct Case {
        const char16_t* url;
        int scheme;
        const char16_t* host;
        int port;
        const char16_t* path;
        const char16_t* extra;
    };
    const Case cases[] = {
        {u"http://host:8080/path?x=1", 1, u"host", 8080, u"/path", u"?x=1"},
        {u"https://example.com/submit/event.ashx", 2, u"example.com", 443, u"/submit/event.ashx", u""},
        {u"http://example.com", 1, u"example.com", 80, u"/", u""},
        {u"HTTPS://Example.com:8443/a/b?c=d&e=f", 2, u"Example.com", 8443, u"/a/b", u"?c=d&e=f"},
        {u"http://user:secret@host/p", 1, u"host", 80, u"/p", u""},
        {u"http://127.0.0.1:1/", 1, u"127.0.0.1", 1, u"/", u""},
        {u"http://[::1]:8080/x", 1, u"[::1]", 8080, u"/x", u""},
        {u"http://host/p?q#frag", 1, u"host", 80, u"/p", u"?q"},
    };
    for (const Case& c : cases) {
        SmartPtr<CUrl> u = CUrl::Parse(c.url);
        ASSERT_TRUE(u) << String(c.url).ToUtf8String();
        EXPECT_EQ(c.scheme, u->Scheme);
        EXPECT_EQ(String(c.host), u->HostName) << u->HostName.ToUtf8String();
        EXPECT_EQ(c.port, u->Port);
        EXPECT_EQ(String(c.path), u->UrlPath) << u->UrlPath.ToUtf8String();
        EXPECT_EQ(String(c.extra), u->ExtraInfo) << u->ExtraInfo.ToUtf8String();
    }
}

TEST(Url, RefusedAddresses) {
    std::u16string longHost(512, u'h');
    std::u16string host511(507, u'h');  // with ".com" 511 characters
    std::u16string longPath = u"/" + std::u16string(511, u'p');
    std::u16string longQuery = u"?" + std::u16string(511, u'q');
    const std::u16string refused[] = {
        u"host/path",
        u"example.com:80/x",
        u"ftp://example.com/x",
        u"file:///etc/passwd",
        u"http://",
        u"http:///nohost",
        u"http://?x",
        u"http://#x",
        u"http://host:99999/",
        u"http://host:0/",
        u"http://host:abc/",
        u"http://ho st/",
        u"http://host/a b",
        u"http://host/a\r\nX-Injected: 1",
        u"http://" + longHost + u"/",
        u"http://host" + longPath,
        u"http://host/x" + longQuery,
        u"",
    };
    for (const std::u16string& url : refused) {
        EXPECT_FALSE(CUrl::Parse(String(url))) << String(url).ToUtf8String();
    }
    EXPECT_FALSE(CUrl::Parse(String(nullptr)));
    // Just below the limits is accepted.
    EXPECT_TRUE(CUrl::Parse(String(u"http://" + host511 + u".com/")));
    EXPECT_TRUE(CUrl::Parse(String(u"http://host" + std::u16string(u"/") + std::u16string(510, u'p'))));
}

TEST(HttpProtocol, Defaults) {
    SmartPtr<CHttpProtocol> http = new CHttpProtocol();
    EXPECT_EQ(60000, http->ConnectTimeout);
    EXPECT_EQ(300000, http->SendTimeout);
    EXPECT_EQ(300000, http->ReceiveTimeout);
    EXPECT_EQ(0, http->CheckRevocation);
    CHttpResult fresh;
    EXPECT_EQ(0, fresh.Succeeded);
    EXPECT_EQ(0, fresh.StatusCode);
    EXPECT_EQ(0, fresh.ErrorCode);
    EXPECT_EQ(0, fresh.ErrorText.get_Length());
}

TEST(HttpProtocol, CallWithoutInitializeFails) {
    basetest::LogCapture log;
    HttpTestServer server;
    ASSERT_TRUE(server.Ok());
    SmartPtr<CHttpProtocol> http = new CHttpProtocol();
    CHttpResult r = http->Post(Wide(server.Url("/x")), nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(0, r.Succeeded);
    EXPECT_EQ(0, r.StatusCode);
    EXPECT_NE(std::string::npos, log.Contents().find("CHttpProtocol::HttpCallInternal() - not initialized"));
    EXPECT_EQ(0, server.Connections());
}

TEST(HttpProtocol, UnparsableAddressIsLogged) {
    basetest::LogCapture log;
    SmartPtr<CHttpProtocol> http = OpenClient();
    CHttpResult r = http->Post(u"example.com/submit", nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(0, r.Succeeded);
    EXPECT_NE(std::string::npos,
              log.Contents().find("CHttpProtocol::HttpCallInternal() - could not parse url 'example.com/submit'"));
}

TEST(HttpProtocol, AnyStatusIsACompletedExchange) {
    for (int status : {200, 404, 500}) {
        HttpTestServer server([status](const HttpRequest&) { return HttpAnswer{status, "answer", false}; });
        ASSERT_TRUE(server.Ok());
        SmartPtr<CHttpProtocol> http = OpenClient();
        SmartPtr<Base::MemoryStream> body = new Base::MemoryStream();
        Fill(body.Get(), "<EventData/>");
        CHttpResult r = http->Post(Wide(server.Url("/path?x=1")), u"Content-Type: text/xml", body.Get(), nullptr,
                                   nullptr);
        EXPECT_EQ(1, r.Succeeded) << status;
        EXPECT_EQ(status, r.StatusCode);
        std::vector<HttpRequest> got = server.Requests();
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ("POST", got[0].method);
        EXPECT_EQ("/path?x=1", got[0].target);
        EXPECT_EQ("text/xml", got[0].Header("content-type"));
        EXPECT_EQ("Generic Http Client/1.0", got[0].Header("user-agent"));
        EXPECT_EQ("<EventData/>", got[0].body);
        EXPECT_FALSE(got[0].HasHeader("expect"));
        EXPECT_EQ(0, body->get_Position());
    }
}

TEST(HttpProtocol, RequestBodyTravelsInChunksAndTheStreamReturns) {
    struct Case {
        size_t size;
        int64_t start;  // position of the stream before the call
    };
    const Case cases[] = {{20000, 0}, {20000, 100}, {8192, 0}, {1, 0}};
    for (const Case& c : cases) {
        HttpTestServer server;
        ASSERT_TRUE(server.Ok());
        SmartPtr<CHttpProtocol> http = OpenClient();
        SmartPtr<RecordingStream> body = new RecordingStream();
        std::string bytes = Pattern(c.size);
        Fill(body.Get(), bytes);
        body->Seek(c.start, Base::SeekOrigin::Begin);
        body->reads.clear();
        CHttpResult r = http->Post(Wide(server.Url("/upload")), u"Content-Type: application/octet-stream",
                                   body.Get(), nullptr, nullptr);
        ASSERT_EQ(1, r.Succeeded) << c.size;
        EXPECT_EQ(200, r.StatusCode);
        std::vector<HttpRequest> got = server.Requests();
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(bytes.substr(static_cast<size_t>(c.start)), got[0].body) << c.size;
        EXPECT_EQ(c.start, body->get_Position());
        for (uint64_t n : body->reads) EXPECT_LE(n, 8192u);
        if (c.size == 20000 && c.start == 0) {
            EXPECT_EQ((std::vector<uint64_t>{8192, 8192, 3616}), body->reads);
        }
    }
}

TEST(HttpProtocol, ResponseBodyArrivesWholeAndTheStreamReturns) {
    std::string answer = Pattern(20000);
    HttpTestServer server([&](const HttpRequest&) { return HttpAnswer{200, answer, false}; });
    ASSERT_TRUE(server.Ok());
    SmartPtr<CHttpProtocol> http = OpenClient();
    SmartPtr<Base::MemoryStream> response = new Base::MemoryStream();
    const unsigned char prefix[3] = {'a', 'b', 'c'};
    response->Write(prefix, 0, 3);  // the response begins at position 3
    CHttpResult r = http->HttpCall(Wide(server.Url("/get")), u"GET", nullptr, nullptr, response.Get(), nullptr);
    ASSERT_EQ(1, r.Succeeded);
    EXPECT_EQ(200, r.StatusCode);
    EXPECT_EQ(3, response->get_Position());
    EXPECT_EQ("abc" + answer, Contents(response.Get()));
    std::vector<HttpRequest> got = server.Requests();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("GET", got[0].method);
}

TEST(HttpProtocol, WithoutResponseStreamTheCallStillCompletes) {
    HttpTestServer server([](const HttpRequest&) { return HttpAnswer{201, Pattern(50000), false}; });
    ASSERT_TRUE(server.Ok());
    SmartPtr<CHttpProtocol> http = OpenClient();
    CHttpResult r = http->HttpCall(Wide(server.Url("/")), u"GET", nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(1, r.Succeeded);
    EXPECT_EQ(201, r.StatusCode);
}

TEST(HttpProtocol, VerbsAndHeaders) {
    struct Case {
        const char16_t* verb;
        const char* sent;
        bool withBody;
    };
    const Case cases[] = {
        {u"PUT", "PUT", true},  {u"DELETE", "DELETE", false}, {u"GET", "GET", false},
        {u"HEAD", "HEAD", false}, {nullptr, "GET", false},     {u"POST", "POST", false},
    };
    for (const Case& c : cases) {
        HttpTestServer server;
        ASSERT_TRUE(server.Ok());
        SmartPtr<CHttpProtocol> http = OpenClient();
        SmartPtr<Base::MemoryStream> body = new Base::MemoryStream();
        Fill(body.Get(), "data");
        CHttpResult r = http->HttpCall(Wide(server.Url("/v")), c.verb ? String(c.verb) : String(nullptr),
                                       u"X-One: 1\r\nX-Two: two words\r\n", c.withBody ? body.Get() : nullptr,
                                       nullptr, nullptr);
        ASSERT_EQ(1, r.Succeeded) << c.sent;
        std::vector<HttpRequest> got = server.Requests();
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(c.sent, got[0].method);
        EXPECT_EQ("1", got[0].Header("x-one"));
        EXPECT_EQ("two words", got[0].Header("x-two"));
        EXPECT_EQ(c.withBody ? "data" : "", got[0].body);
    }
}

TEST(HttpProtocol, MalformedVerbsAndHeadersAreRefusedBeforeSending) {
    struct Case {
        const char16_t* verb;
        const char16_t* headers;
    };
    const Case cases[] = {
        {u"GET /evil HTTP/1.1\r\nHost: x\r\n\r\nGET", nullptr},
        {u"PO ST", nullptr},
        {u"POST", u"X-A: 1\nX-Injected: 2"},
        {u"POST", u"X-A: 1\rX-B: 2"},
        {u"POST", u"no colon here"},
        {u"POST", u": empty name"},
    };
    basetest::LogCapture log;
    HttpTestServer server;
    ASSERT_TRUE(server.Ok());
    for (const Case& c : cases) {
        SmartPtr<CHttpProtocol> http = OpenClient();
        CHttpResult r = http->HttpCall(Wide(server.Url("/")), c.verb, c.headers ? String(c.headers) : String(nullptr),
                                       nullptr, nullptr, nullptr);
        EXPECT_EQ(0, r.Succeeded);
    }
    EXPECT_EQ(0, server.Connections());
    EXPECT_NE(std::string::npos, log.Contents().find("CHttpProtocol::HttpCallInternal() - could not create request to"));
    EXPECT_NE(std::string::npos, log.Contents().find("CHttpProtocol::HttpCallInternal() - could not send request to"));
}

TEST(HttpProtocol, PreCancelledCallMakesNoConnection) {
    basetest::LogCapture log;
    HttpTestServer server;
    ASSERT_TRUE(server.Ok());
    SmartPtr<CHttpProtocol> http = OpenClient();
    SmartPtr<FlagCanceled> canceled = new FlagCanceled();
    canceled->flag = 1;
    SmartPtr<Base::MemoryStream> body = new Base::MemoryStream();
    Fill(body.Get(), "x");
    CHttpResult r = http->Post(Wide(server.Url("/")), nullptr, body.Get(), nullptr, canceled.Get());
    EXPECT_EQ(0, r.Succeeded);
    EXPECT_NE(std::string::npos, log.Contents().find("CHttpProtocol::HttpCallInternal() - IsCanceled"));
    // A call after it reaches the server: it is the first connection the server saw.
    canceled->flag = 0;
    r = http->Post(Wide(server.Url("/")), nullptr, body.Get(), nullptr, canceled.Get());
    EXPECT_EQ(1, r.Succeeded);
    EXPECT_EQ(1, server.Connections());
    EXPECT_EQ(1u, server.Requests().size());
}

TEST(HttpProtocol, CancellationInterruptsAWaitingTransfer) {
    basetest::LogCapture log;
    HttpTestServer server([](const HttpRequest&) { return HttpAnswer{200, "", true}; });
    ASSERT_TRUE(server.Ok());
    SmartPtr<CHttpProtocol> http = OpenClient();
    SmartPtr<FlagCanceled> canceled = new FlagCanceled();
    std::thread canceller([&] {
        if (server.WaitForRequests(1)) canceled->flag = 1;
    });
    CHttpResult r = http->Post(Wide(server.Url("/held")), nullptr, nullptr, nullptr, canceled.Get());
    canceller.join();
    EXPECT_EQ(0, r.Succeeded);
    EXPECT_EQ(0, r.StatusCode);
    EXPECT_NE(std::string::npos, log.Contents().find("CHttpProtocol::HttpCallInternal() - IsCanceled"));
}

TEST(HttpProtocol, StreamExceptionsPassToTheCaller) {
    HttpTestServer server;
    ASSERT_TRUE(server.Ok());
    SmartPtr<CHttpProtocol> http = OpenClient();
    SmartPtr<ThrowingStream> body = new ThrowingStream();
    const unsigned char x[4] = {1, 2, 3, 4};
    body->Write(x, 0, 4);
    body->Seek(0, Base::SeekOrigin::Begin);
    bool caught = false;
    try {
        http->Post(Wide(server.Url("/")), nullptr, body.Get(), nullptr, nullptr);
    } catch (Base::IOException* e) {
        caught = e->get_Message() == u"read failed";
        delete e;
    }
    EXPECT_TRUE(caught);
    // The object is usable again afterwards.
    CHttpResult r = http->Post(Wide(server.Url("/")), nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(1, r.Succeeded);
}

TEST(HttpProtocol, UnreachableServerIsASendFailure) {
    basetest::LogCapture log;
    int port;
    {
        HttpTestServer closed;  // a port that was just free and is closed again
        port = closed.Port();
    }
    SmartPtr<CHttpProtocol> http = OpenClient();
    String url = Wide("http://127.0.0.1:" + std::to_string(port) + "/");
    CHttpResult r = http->Post(url, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(0, r.Succeeded);
    std::string line = log.LineContaining("could not send request to");
    EXPECT_NE(std::string::npos, line.find("(12029)")) << line;
}

TEST(HttpProtocol, HttpsVerifiesThePeer) {
    // A plain HTTP server cannot complete a TLS handshake: the call fails
    // rather than falling back to plain text.
    HttpTestServer server;
    ASSERT_TRUE(server.Ok());
    SmartPtr<CHttpProtocol> http = OpenClient();
    http->CheckRevocation = 1;
    String url = Wide("https://127.0.0.1:" + std::to_string(server.Port()) + "/");
    CHttpResult r = http->Post(url, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(0, r.Succeeded);
    EXPECT_EQ(0u, server.Requests().size());
}

// ---- A TLS server with a self-signed certificate ------------------------------------

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

namespace {

// Accepts one connection on 127.0.0.1 and tries a TLS handshake with a
// certificate for 127.0.0.1 that no authority signed.
class SelfSignedTlsServer {
public:
    SelfSignedTlsServer() {
        m_Key = EVP_EC_gen("P-256");
        m_Cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(m_Cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(m_Cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(m_Cert), 3600);
        X509_set_pubkey(m_Cert, m_Key);
        X509_NAME* name = X509_get_subject_name(m_Cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        X509_set_issuer_name(m_Cert, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, m_Cert, m_Cert, nullptr, nullptr, 0);
        X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
        X509_add_ext(m_Cert, san, -1);
        X509_EXTENSION_free(san);
        X509_sign(m_Cert, m_Key, EVP_sha256());
        m_Ctx = SSL_CTX_new(TLS_server_method());
        m_Ok = m_Key && SSL_CTX_use_certificate(m_Ctx, m_Cert) == 1 && SSL_CTX_use_PrivateKey(m_Ctx, m_Key) == 1;

        m_Listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_Ok = m_Ok && bind(m_Listen, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(m_Listen, 4) == 0;
        socklen_t len = sizeof a;
        getsockname(m_Listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_Port = ntohs(a.sin_port);
        m_Thread = std::thread([this] {
            int c = accept4(m_Listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            SSL* ssl = SSL_new(m_Ctx);
            SSL_set_fd(ssl, c);
            m_HandshakeResult = SSL_accept(ssl);
            m_Attempted = true;
            if (m_HandshakeResult == 1) {
                // Trusted after all: answer, so that the client would succeed.
                const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                char buf[4096];
                SSL_read(ssl, buf, sizeof buf);
                SSL_write(ssl, answer, sizeof answer - 1);
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            close(c);
        });
    }
    ~SelfSignedTlsServer() {
        Finish();
        close(m_Listen);
        SSL_CTX_free(m_Ctx);
        X509_free(m_Cert);
        EVP_PKEY_free(m_Key);
    }
    bool Ok() const { return m_Ok; }
    int Port() const { return m_Port; }
    // Ends the server's thread (after its one connection, or at once).
    void Finish() {
        if (!m_Thread.joinable()) return;
        shutdown(m_Listen, SHUT_RDWR);
        m_Thread.join();
    }
    bool Attempted() const { return m_Attempted; }
    int HandshakeResult() const { return m_HandshakeResult; }

private:
    EVP_PKEY* m_Key = nullptr;
    X509* m_Cert = nullptr;
    SSL_CTX* m_Ctx = nullptr;
    int m_Listen = -1;
    int m_Port = 0;
    bool m_Ok = false;
    std::atomic<bool> m_Attempted{false};
    std::atomic<int> m_HandshakeResult{0};
    std::thread m_Thread;
};

}  // namespace

TEST(HttpProtocol, HttpsRefusesAnUntrustedCertificate) {
    basetest::LogCapture log;
    std::string line;
    bool attempted = false;
    int handshake = 0;
    CHttpResult r;
    {
        SelfSignedTlsServer server;
        ASSERT_TRUE(server.Ok());
        SmartPtr<CHttpProtocol> http = OpenClient();
        r = http->HttpCall(Wide("https://127.0.0.1:" + std::to_string(server.Port()) + "/"), u"GET", nullptr,
                           nullptr, nullptr, nullptr);
        line = log.LineContaining("could not send request to");
        server.Finish();
        attempted = server.Attempted();
        handshake = server.HandshakeResult();
    }
    EXPECT_EQ(0, r.Succeeded);
    EXPECT_EQ(0, r.StatusCode);
    EXPECT_NE(std::string::npos, line.find("(12175)")) << line;
    EXPECT_TRUE(attempted);   // the client reached the server and began TLS
    EXPECT_NE(1, handshake);  // and broke the handshake off
}

namespace {

// A stream that cannot seek and announces a length of its own choosing.
class ForwardStream : public Base::Stream {
public:
    ForwardStream(std::string data, int64_t announced) : m_Data(std::move(data)), m_Announced(announced) {}
    int get_CanRead() const override { return 1; }
    int get_CanSeek() const override { return 0; }
    int get_CanWrite() const override { return 0; }
    int64_t get_Length() const override { return m_Announced; }
    int64_t get_Position() const override { return static_cast<int64_t>(m_At); }
    using Base::Stream::Read;
    using Base::Stream::Write;
    int64_t Read(unsigned char* buffer, uint64_t offset, uint64_t count) override {
        size_t n = std::min<size_t>(count, m_Data.size() - m_At);
        std::memcpy(buffer + offset, m_Data.data() + m_At, n);
        m_At += n;
        return static_cast<int64_t>(n);
    }
    void Write(const unsigned char*, uint64_t, uint64_t) override {}
    int64_t Seek(int64_t, Base::SeekOrigin) override { return -1; }
    void Close() override {}
    void Flush() override {}

private:
    std::string m_Data;
    int64_t m_Announced;
    size_t m_At = 0;
};

}  // namespace

TEST(HttpProtocol, ForwardOnlyBodies) {
    struct Case {
        size_t size;
        int64_t announced;
        int succeeded;
    };
    const Case cases[] = {{20000, 20000, 1}, {100, 30000, 0}, {0, -1, 0}};
    for (const Case& c : cases) {
        basetest::LogCapture log;
        HttpTestServer server;
        ASSERT_TRUE(server.Ok());
        SmartPtr<CHttpProtocol> http = OpenClient();
        std::string bytes = Pattern(c.size);
        SmartPtr<ForwardStream> body = new ForwardStream(bytes, c.announced);
        CHttpResult r = http->Post(Wide(server.Url("/f")), nullptr, body.Get(), nullptr, nullptr);
        EXPECT_EQ(c.succeeded, r.Succeeded) << c.announced;
        if (c.succeeded) {
            ASSERT_EQ(1u, server.Requests().size());
            EXPECT_EQ(bytes, server.Requests()[0].body);
            EXPECT_EQ(static_cast<int64_t>(c.size), body->get_Position());  // cannot go back
        } else if (c.announced > 0) {
            // The stream ended before its announced length.
            EXPECT_NE(std::string::npos, log.Contents().find("CHttpProtocol::HttpCallInternal() - could not write data"));
            EXPECT_EQ(0u, server.Requests().size());
        } else {
            EXPECT_NE(std::string::npos, log.Contents().find("could not send request to"));
        }
    }
}

// ---- A TLS server whose certificate a test authority signed ----------------------------------

#include <openssl/ocsp.h>
#include <openssl/pem.h>

#include "TempDir.h"

namespace {

// What the server staples for its certificate.
enum class Staple { None, Good, Revoked, Forged };

X509* MakeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, bool authority,
                      long serial) {
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                               0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    auto add = [&](int nid, const char* value) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    };
    if (authority) {
        add(NID_basic_constraints, "critical,CA:TRUE");
        add(NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
    } else {
        add(NID_basic_constraints, "CA:FALSE");
        add(NID_subject_alt_name, "IP:127.0.0.1");
    }
    X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256());
    return cert;
}

// A test authority, a server certificate for 127.0.0.1 it signed, and one
// TLS connection answered with 200 and an OCSP staple of the chosen kind.
class TestCaTlsServer {
public:
    explicit TestCaTlsServer(Staple staple) {
        m_CaKey = EVP_EC_gen("P-256");
        m_Ca = MakeCertificate(m_CaKey, "Halvern Test Authority", nullptr, nullptr, true, 1);
        m_Key = EVP_EC_gen("P-256");
        m_Cert = MakeCertificate(m_Key, "127.0.0.1", m_Ca, m_CaKey, false, 2);
        m_CaFile = (m_Dir.path() / "ca.pem").string();
        FILE* f = std::fopen(m_CaFile.c_str(), "w");
        m_Ok = f && PEM_write_X509(f, m_Ca) == 1;
        if (f) std::fclose(f);
        if (staple != Staple::None) m_Staple = MakeStaple(staple);

        m_Ctx = SSL_CTX_new(TLS_server_method());
        m_Ok = m_Ok && SSL_CTX_use_certificate(m_Ctx, m_Cert) == 1 && SSL_CTX_use_PrivateKey(m_Ctx, m_Key) == 1;
        if (!m_Staple.empty()) {
            SSL_CTX_set_tlsext_status_cb(m_Ctx, &TestCaTlsServer::StapleCallback);
            SSL_CTX_set_tlsext_status_arg(m_Ctx, this);
        }
        m_Listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_Ok = m_Ok && bind(m_Listen, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(m_Listen, 4) == 0;
        socklen_t len = sizeof a;
        getsockname(m_Listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_Port = ntohs(a.sin_port);
        m_Thread = std::thread([this] {
            int c = accept4(m_Listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            SSL* ssl = SSL_new(m_Ctx);
            SSL_set_fd(ssl, c);
            if (SSL_accept(ssl) == 1) {
                char buf[4096];
                int n = SSL_read(ssl, buf, sizeof buf);
                if (n > 0) m_Request.assign(buf, static_cast<size_t>(n));
                const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
                SSL_write(ssl, answer, sizeof answer - 1);
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            close(c);
        });
    }
    ~TestCaTlsServer() {
        Finish();
        close(m_Listen);
        SSL_CTX_free(m_Ctx);
        X509_free(m_Cert);
        X509_free(m_Ca);
        EVP_PKEY_free(m_Key);
        EVP_PKEY_free(m_CaKey);
    }
    bool Ok() const { return m_Ok; }
    int Port() const { return m_Port; }
    const std::string& CaFile() const { return m_CaFile; }
    void Finish() {
        if (!m_Thread.joinable()) return;
        shutdown(m_Listen, SHUT_RDWR);
        m_Thread.join();
    }
    // The request line the server received ("" when none).
    std::string RequestLine() const { return m_Request.substr(0, m_Request.find("\r\n")); }
    bool StapleAsked() const { return m_StapleAsked; }

private:
    // An OCSP response for the server certificate, signed by the authority
    // (Forged: by a key no authority vouches for).
    std::vector<unsigned char> MakeStaple(Staple staple) {
        OCSP_CERTID* id = OCSP_cert_to_id(nullptr, m_Cert, m_Ca);
        OCSP_BASICRESP* basic = OCSP_BASICRESP_new();
        ASN1_TIME* now = X509_gmtime_adj(nullptr, 0);
        ASN1_TIME* later = X509_gmtime_adj(nullptr, 3600);
        OCSP_basic_add1_status(basic, id,
                               staple == Staple::Revoked ? V_OCSP_CERTSTATUS_REVOKED : V_OCSP_CERTSTATUS_GOOD,
                               staple == Staple::Revoked ? OCSP_REVOKED_STATUS_KEYCOMPROMISE : 0,
                               staple == Staple::Revoked ? now : nullptr, now, later);
        EVP_PKEY* forgedKey = nullptr;
        X509* forged = nullptr;
        if (staple == Staple::Forged) {
            forgedKey = EVP_EC_gen("P-256");
            forged = MakeCertificate(forgedKey, "Halvern Test Authority", nullptr, nullptr, true, 3);
        }
        OCSP_basic_sign(basic, forged ? forged : m_Ca, forgedKey ? forgedKey : m_CaKey, EVP_sha256(), nullptr, 0);
        OCSP_RESPONSE* response = OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic);
        unsigned char* der = nullptr;
        int length = i2d_OCSP_RESPONSE(response, &der);
        std::vector<unsigned char> bytes;
        if (length > 0) bytes.assign(der, der + length);
        OPENSSL_free(der);
        OCSP_RESPONSE_free(response);
        OCSP_BASICRESP_free(basic);
        OCSP_CERTID_free(id);
        ASN1_TIME_free(now);
        ASN1_TIME_free(later);
        X509_free(forged);
        EVP_PKEY_free(forgedKey);
        return bytes;
    }
    static int StapleCallback(SSL* ssl, void* arg) {
        auto* self = static_cast<TestCaTlsServer*>(arg);
        self->m_StapleAsked = true;
        unsigned char* copy = static_cast<unsigned char*>(OPENSSL_malloc(self->m_Staple.size()));
        std::memcpy(copy, self->m_Staple.data(), self->m_Staple.size());
        SSL_set_tlsext_status_ocsp_resp(ssl, copy, static_cast<long>(self->m_Staple.size()));
        return SSL_TLSEXT_ERR_OK;
    }

    hvtest::TempDir m_Dir;
    EVP_PKEY* m_CaKey = nullptr;
    X509* m_Ca = nullptr;
    EVP_PKEY* m_Key = nullptr;
    X509* m_Cert = nullptr;
    std::string m_CaFile;
    std::vector<unsigned char> m_Staple;
    SSL_CTX* m_Ctx = nullptr;
    int m_Listen = -1;
    int m_Port = 0;
    bool m_Ok = false;
    std::atomic<bool> m_StapleAsked{false};
    std::string m_Request;
    std::thread m_Thread;
};

}  // namespace

TEST(HttpProtocol, HttpsExchangeWithATrustedServerAndRevocationChecking) {
    struct Case {
        Staple staple;
        bool succeeds;
    } cases[] = {
        {Staple::None, true},      // most servers staple nothing: not a failure
        {Staple::Good, true},
        {Staple::Revoked, false},  // a stapled verdict is honoured
        {Staple::Forged, false},   // and must come from the certificate's authority
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.staple));
        TestCaTlsServer server(c.staple);
        ASSERT_TRUE(server.Ok());
        SmartPtr<CHttpProtocol> http = OpenClient();
        http->CheckRevocation = 1;
        http->CaCertificateFile = Wide(server.CaFile());
        SmartPtr<Base::MemoryStream> body = new Base::MemoryStream();
        CHttpResult r = http->HttpCall(Wide("https://127.0.0.1:" + std::to_string(server.Port()) + "/metrics"),
                                       u"GET", nullptr, nullptr, body, nullptr);
        server.Finish();
        EXPECT_EQ(r.Succeeded, c.succeeds ? 1 : 0);
        if (c.succeeds) {
            EXPECT_EQ(r.StatusCode, 200);
            EXPECT_EQ(server.RequestLine(), "GET /metrics HTTP/1.1");
            EXPECT_EQ(body->get_Length(), 2);
        } else {
            EXPECT_EQ(server.RequestLine(), "");  // nothing was sent
        }
        if (c.staple != Staple::None) {
            EXPECT_TRUE(server.StapleAsked());  // the client asked for the status
        }
    }
    // Without the authority the same server is not trusted.
    TestCaTlsServer server(Staple::None);
    ASSERT_TRUE(server.Ok());
    SmartPtr<CHttpProtocol> http = OpenClient();
    CHttpResult r = http->HttpCall(Wide("https://127.0.0.1:" + std::to_string(server.Port()) + "/"), u"GET", nullptr,
                                   nullptr, nullptr, nullptr);
    server.Finish();
    EXPECT_EQ(r.Succeeded, 0);
}

// ---- Allowed protocols, redirects, the body cap and the headers hook ---------------------------

#include "TestPki.h"

namespace {

// An HTTPS server with a redirect chain and bodies of each kind.
struct HttpsFixture {
    hvtest::TestPki pki;
    HttpTestServer plain{[](const HttpRequest&) { return HttpAnswer(200, "plain"); }};
    std::unique_ptr<HttpTestServer> tls;
    HttpsFixture() {
        tls = std::make_unique<HttpTestServer>(
            [this](const HttpRequest& r) {
                HttpAnswer a(200, "0123456789");
                const std::string& t = r.target;
                if (t.rfind("/hop", 0) == 0) {  // /hopN redirects to /hop(N-1), /hop0 answers
                    int n = std::stoi(t.substr(4));
                    if (n > 0) {
                        a.status = 302;
                        a.location = tls->Url("/hop" + std::to_string(n - 1));
                    }
                } else if (t == "/to-plain") {
                    a.status = 301;
                    a.location = plain.Url("/x");
                } else if (t == "/nolength") {
                    a.noContentLength = true;
                } else if (t == "/short") {
                    a.contentLength = 20;
                } else if (t == "/missing") {
                    a.status = 404;
                    a.body = "not here";
                }
                return a;
            },
            advtest::HttpTlsFiles{pki.CertificateFile(), pki.KeyFile()});
    }
    SmartPtr<CHttpProtocol> Client() {
        SmartPtr<CHttpProtocol> http = OpenClient();
        http->CaCertificateFile = Wide(pki.CaFile());
        http->AllowedProtocols = u"https";
        http->MaxRedirects = 5;
        return http;
    }
};

TEST(HttpProtocolLimits, HttpsOnlyAlsoForRedirectsAndAtMostFiveOfThem) {
    HttpsFixture f;
    ASSERT_TRUE(f.pki.ok() && f.tls->Ok() && f.plain.Ok());
    struct Case {
        std::string url;
        int succeeded;
        int status;
    } cases[] = {
        {f.tls->Url("/hop0"), 1, 200},
        {f.tls->Url("/hop5"), 1, 200},  // five redirects
        {f.tls->Url("/hop6"), 0, 0},    // six: too many
        {f.tls->Url("/to-plain"), 0, 0},
        {f.plain.Url("/x"), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        SmartPtr<Base::MemoryStream> body = new Base::MemoryStream();
        CHttpResult r = f.Client()->HttpCall(Wide(c.url), u"GET", nullptr, nullptr, body, nullptr);
        EXPECT_EQ(r.Succeeded, c.succeeded);
        EXPECT_EQ(r.StatusCode, c.status);
    }
    // Nothing ever reached the plain server.
    EXPECT_EQ(f.plain.Connections(), 0);
}

TEST(HttpProtocolLimits, TheHeadersHookSeesStatusAndLengthBeforeTheBody) {
    HttpsFixture f;
    ASSERT_TRUE(f.pki.ok() && f.tls->Ok());
    struct Case {
        const char* path;
        bool stop;           // the hook ends the exchange
        int succeeded;
        int status;
        int64_t length;      // as the hook saw it
        int64_t bodyBytes;
    } cases[] = {
        {"/file", false, 1, 200, 10, 10},
        {"/nolength", false, 1, 200, -1, 10},
        {"/missing", true, 1, 404, 8, 0},
        {"/hop2", false, 1, 200, 10, 10},  // the final response's
        {"/short", false, 0, 0, 20, 10},   // a body that ends early fails
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SmartPtr<CHttpProtocol> http = f.Client();
        int calls = 0, seenStatus = 0;
        int64_t seenLength = -2;
        http->HeadersHook = [&](int status, int64_t length) {
            ++calls;
            seenStatus = status;
            seenLength = length;
            return !c.stop;
        };
        SmartPtr<Base::MemoryStream> body = new Base::MemoryStream();
        CHttpResult r = http->HttpCall(Wide(f.tls->Url(c.path)), u"GET", nullptr, nullptr, body, nullptr);
        EXPECT_EQ(r.Succeeded, c.succeeded);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(seenLength, c.length);
        if (c.succeeded) {
            EXPECT_EQ(r.StatusCode, c.status);
            EXPECT_EQ(seenStatus, c.status);
            EXPECT_EQ(r.ContentLength, c.length);
            EXPECT_EQ(r.BodyBytes, c.bodyBytes);
            EXPECT_EQ(body->get_Length(), c.bodyBytes);
            EXPECT_EQ(r.StoppedByHook, c.stop ? 1 : 0);
        }
    }
}

TEST(HttpProtocolLimits, TheBodyCapEndsTheExchangeCleanly) {
    HttpsFixture f;
    ASSERT_TRUE(f.pki.ok() && f.tls->Ok());
    struct Case {
        int64_t cap;
        int64_t bytes;
        int reached;
    } cases[] = {{4, 4, 1}, {9, 9, 1}, {10, 10, 0}, {4095, 10, 0}, {0, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cap);
        SmartPtr<CHttpProtocol> http = f.Client();
        http->MaxResponseBytes = c.cap;
        SmartPtr<Base::MemoryStream> body = new Base::MemoryStream();
        CHttpResult r = http->HttpCall(Wide(f.tls->Url("/file")), u"GET", nullptr, nullptr, body, nullptr);
        EXPECT_EQ(r.Succeeded, 1);
        EXPECT_EQ(r.StatusCode, 200);
        EXPECT_EQ(body->get_Length(), c.bytes);
        EXPECT_EQ(r.BodyCapReached, c.reached);
    }
}

}  // namespace
