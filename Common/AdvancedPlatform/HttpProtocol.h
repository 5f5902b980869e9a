#pragma once
// A small synchronous HTTP and HTTPS client over libcurl.
//
//   SmartPtr<Internet::CHttpProtocol> http = new Internet::CHttpProtocol();
//   http->Initialize(u"Generic Http Client/1.0");
//   Internet::CHttpResult r = http->Post(url, u"Content-Type: text/xml", body, nullptr, canceled);
//   if (r.Succeeded) use(r.StatusCode);    // any status counts as a completed exchange
//
// Each call opens and closes its own connection. Bodies stream through one
// 8192-byte buffer. The server's certificate and host name are always
// verified; proxies come from the environment (http_proxy, https_proxy,
// no_proxy). Redirects are not followed unless MaxRedirects allows them:
// otherwise a 3xx answer is the result. AllowedProtocols limits the schemes
// of the address and of every redirect; MaxResponseBytes caps the body read;
// HeadersHook sees the status and the length before the body.
// Failures are reported through the result (Succeeded 0) and one line in the
// program log at level 1; exceptions thrown by the caller's streams pass
// through HttpCall to the caller.
#include <cstdint>
#include <exception>
#include <functional>

#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/Stream.h"
#include "Base/String.h"
#include "Platform/Canceled.h"

typedef void CURL;

namespace Internet {

// Schemes as the parts of an address report them.
constexpr int INTERNET_SCHEME_HTTP = 1;
constexpr int INTERNET_SCHEME_HTTPS = 2;
constexpr int INTERNET_DEFAULT_HTTP_PORT = 80;
constexpr int INTERNET_DEFAULT_HTTPS_PORT = 443;

// Windows error codes of the HTTP client, set as the thread's last error when
// a call fails and written into its log line.
constexpr uint32_t ERROR_WINHTTP_TIMEOUT = 12002;
constexpr uint32_t ERROR_WINHTTP_INTERNAL_ERROR = 12004;
constexpr uint32_t ERROR_WINHTTP_INVALID_URL = 12005;
constexpr uint32_t ERROR_WINHTTP_UNRECOGNIZED_SCHEME = 12006;
constexpr uint32_t ERROR_WINHTTP_NAME_NOT_RESOLVED = 12007;
constexpr uint32_t ERROR_WINHTTP_OPERATION_CANCELLED = 12017;
constexpr uint32_t ERROR_WINHTTP_CANNOT_CONNECT = 12029;
constexpr uint32_t ERROR_WINHTTP_CONNECTION_ERROR = 12030;
constexpr uint32_t ERROR_WINHTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr uint32_t ERROR_WINHTTP_SECURE_FAILURE = 12175;

// The parts of an http or https address.
class CUrl : public virtual Base::Object {
public:
    CUrl();

    // Splits url into its parts; null when it is not an absolute http or
    // https address, when it holds control characters or blanks, or when the
    // host name, the path or the query part is 512 characters or longer. A
    // missing port is the scheme's default (80, 443); a missing path is "/".
    // User name and password are not kept; a fragment (#...) is dropped.
    static Base::SmartPtr<CUrl> Parse(Base::String url);

    // The address rebuilt from the parts (scheme, host, port, path and query).
    Base::String ToRequestUrl() const;

    int Scheme;             // INTERNET_SCHEME_HTTP or INTERNET_SCHEME_HTTPS
    Base::String HostName;  // an IPv6 literal keeps its brackets
    int Port;
    Base::String UrlPath;    // begins with "/"
    Base::String ExtraInfo;  // "?query", or empty
};

// The outcome of one exchange.
class CHttpResult {
public:
    CHttpResult()
        : Succeeded(0), StatusCode(0), ErrorCode(0), ErrorText(), ContentLength(-1), BodyBytes(0),
          BodyCapReached(0), StoppedByHook(0) {}

    int Succeeded;   // 1 when a whole exchange completed (whatever its status)
    int StatusCode;  // the response's status code, 0 when there was none
    // Left 0 and empty by this system's client.
    int ErrorCode;
    Base::String ErrorText;
    int64_t ContentLength;  // the final response's Content-Length, -1 when it had none
    int64_t BodyBytes;      // body bytes handed to the response stream
    int BodyCapReached;     // 1 when the body was cut at MaxResponseBytes
    int StoppedByHook;      // 1 when HeadersHook ended the exchange before the body
};

class CHttpProtocol : public virtual Base::Object {
public:
    // Owns one transfer handle; its destructor closes it.
    class CInternetHandle {
    public:
        CInternetHandle() noexcept : m_Handle(nullptr) {}
        explicit CInternetHandle(CURL* handle) noexcept : m_Handle(handle) {}
        ~CInternetHandle();
        CInternetHandle(const CInternetHandle&) = delete;
        CInternetHandle& operator=(const CInternetHandle&) = delete;
        CURL* Get() const noexcept { return m_Handle; }
        void Close();

    private:
        CURL* m_Handle;
    };

    CHttpProtocol();
    ~CHttpProtocol() override;
    CHttpProtocol(const CHttpProtocol&) = delete;
    CHttpProtocol& operator=(const CHttpProtocol&) = delete;

    // Opens the session with the user-agent text (null: none is sent); TRUE
    // on success. A second Initialize replaces the user agent.
    int Initialize(const char16_t* userAgent);

    // One request and response. headers: a null String (no extra headers) or
    // header lines separated by CR LF. requestBody is sent from its current
    // position to its end; a seekable body is moved back to where it was.
    // responseBody receives the response body and is moved back to where
    // the response began; without it the response body is not read.
    // canceled is tested between chunks and while the transfer waits.
    CHttpResult HttpCall(Base::String url, Base::String verb, Base::String headers, Base::Stream* requestBody,
                         Base::Stream* responseBody, Platform::ICanceled* canceled);
    // HttpCall with the verb "POST".
    CHttpResult Post(Base::String url, Base::String headers, Base::Stream* requestBody, Base::Stream* responseBody,
                     Platform::ICanceled* canceled);

    int ConnectTimeout;   // ms; 0: no limit
    int SendTimeout;      // ms without progress while sending; 0: no limit
    int ReceiveTimeout;   // ms without progress while receiving; 0: no limit
    // Non-zero: HTTPS requests ask for the server's stapled OCSP status and
    // fail when a stapled status says revoked or does not verify; a server
    // that staples nothing is accepted (best effort, nothing fetched aside).
    int CheckRevocation;
    // The PEM file of the authorities HTTPS servers are verified against;
    // null or empty (the default): the system's authorities.
    Base::String CaCertificateFile;
    // The schemes the address and every redirect may use, as a comma-
    // separated list ("https"); null (the default): "http,https".
    Base::String AllowedProtocols;
    // How many redirects are followed; 0 (the default): none.
    int MaxRedirects;
    // When >= 0, at most this many body bytes are read; the exchange then
    // ends there without error (BodyCapReached). -1 (the default): no cap.
    int64_t MaxResponseBytes;
    // When set, called once with the final response's status code and its
    // Content-Length (-1 when absent) before the first body byte is handed
    // on (or after the headers when there is no body). Returning false ends
    // the exchange there: it counts as completed, StoppedByHook 1.
    std::function<bool(int statusCode, int64_t contentLength)> HeadersHook;

protected:
    CHttpResult HttpCallInternal(Base::String url, Base::String verb, Base::String headers,
                                 Base::Stream* requestBody, Base::Stream* responseBody);

private:
    struct Session;
    bool TestCanceled();

    Session* m_Session;  // null until Initialize
    Platform::ICanceled* m_Canceled;  // the call's cancellation source, null between calls
};

}  // namespace Internet
