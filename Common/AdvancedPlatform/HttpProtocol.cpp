/*
 * Runs HTTP and HTTPS exchanges through libcurl, streaming the request body from one stream and
 * the response body into another. A call splits the URL into parts, sets up a fresh libcurl handle
 * and blocks in curl_easy_perform, while callbacks move the data, look for cancellation and run
 * the headers hook. Callbacks and caller share one Transfer on the stack, whose flags later tell a
 * deliberate stop from a failure. Initialize has to succeed before the first call. A failed
 * transfer is logged and leaves a WinHTTP error code as the last error.
 */
#include "AdvancedPlatform/HttpProtocol.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <openssl/ocsp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "Base/Exception.h"
#include "Base/Log.h"
#include "OsLayer/LastError.h"

using Base::SmartPtr;
using Base::String;

namespace Internet {

namespace {

constexpr int kMaxPart = 512;       // a part of this many characters or more is refused
constexpr size_t kChunk = 8192;     // both bodies travel in pieces of at most this size
constexpr uint32_t kInvalidHeader = 12153;  // ERROR_WINHTTP_INVALID_HEADER

// libcurl's global setup has to come before its other functions. call_once makes concurrent first
// callers wait for the one attempt, and its result is kept, so a failure is not tried again.
bool GlobalInit() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

void Log(const char16_t* format) { Base::g_Log.Write(Base::CLog::LevelInformation, format); }
void Log(const char16_t* format, const String& url) { Base::g_Log.Write(Base::CLog::LevelInformation, format, url); }
void LogCode(const char16_t* format, const String& url, uint32_t code) {
    Base::g_Log.Write(Base::CLog::LevelInformation, format, url, static_cast<int>(code));
}

// ---- Revocation, best effort --------------------------------------------------------------
// The server is asked to staple its certificate's OCSP status. A stapled
// response is checked: one that cannot be read, whose signature does not
// verify against the server's chain and the trusted authorities, or that
// reports the certificate revoked, fails the handshake. A server that
// staples nothing, or a response without a verdict, is no failure (most
// servers do not staple, and nothing is fetched on the side).

// SSL_CTX_set_tlsext_status_cb: 1 accepts the handshake, 0 fails it.
int CheckStapledStatus(SSL* ssl, void*) {
    const unsigned char* data = nullptr;
    long length = SSL_get_tlsext_status_ocsp_resp(ssl, &data);
    if (length <= 0 || !data) return 1;  // nothing stapled
    // d2i_OCSP_RESPONSE moves data past what it has parsed. The bytes belong to the SSL object, so
    // only the parsed response is freed here.
    OCSP_RESPONSE* response = d2i_OCSP_RESPONSE(nullptr, &data, length);
    if (!response) return 0;
    int verdict = 1;
    OCSP_BASICRESP* basic = nullptr;
    // Only a successful response carries certificate statuses. For another one, such as a
    // responder saying it should be tried later, verdict stays 1 and the handshake goes on.
    if (OCSP_response_status(response) == OCSP_RESPONSE_STATUS_SUCCESSFUL &&
        (basic = OCSP_response_get1_basic(response)) != nullptr) {
        // The chain serves twice: to find the certificate that signed the response, and to find
        // the leaf's issuer. The chain, the store and the leaf are borrowed from the SSL objects
        // and must not be freed here.
        STACK_OF(X509)* chain = SSL_get0_verified_chain(ssl);
        if (!chain) chain = SSL_get_peer_cert_chain(ssl);
        X509_STORE* store = SSL_CTX_get_cert_store(SSL_get_SSL_CTX(ssl));
        X509* leaf = SSL_get0_peer_certificate(ssl);
        // The signature is checked before the status is read, since the status means nothing until
        // the signer is known. The test is <= 0 because errors may come back as negative values.
        if (!chain || !leaf || OCSP_basic_verify(basic, chain, store, 0) <= 0) {
            verdict = 0;
        } else {
            // The leaf's issuer: the next certificate of the chain, else the
            // trusted authority that signed it.
            X509* issuer = sk_X509_num(chain) > 1 ? sk_X509_value(chain, 1) : nullptr;
            // get1_issuer hands over a reference that has to be released, while an issuer taken
            // from the chain is only borrowed. Keeping the first in found lets the X509_free below
            // serve both cases, as freeing null does nothing.
            X509* found = nullptr;
            if (!issuer) {
                X509_STORE_CTX* lookup = X509_STORE_CTX_new();
                if (lookup && X509_STORE_CTX_init(lookup, store, leaf, chain) == 1 &&
                    X509_STORE_CTX_get1_issuer(&found, lookup, leaf) == 1)
                    issuer = found;
                X509_STORE_CTX_free(lookup);
            }
            // A status is looked up by an id made from the issuer's name and key and the leaf's
            // serial number. Without an issuer there is no id, and verdict stays 1, as it does
            // when the response does not list the leaf or reports it as good or unknown.
            OCSP_CERTID* id = issuer ? OCSP_cert_to_id(nullptr, leaf, issuer) : nullptr;
            X509_free(found);
            int status = -1, reason = 0;
            ASN1_GENERALIZEDTIME *revoked = nullptr, *thisUpdate = nullptr, *nextUpdate = nullptr;
            if (id && OCSP_resp_find_status(basic, id, &status, &reason, &revoked, &thisUpdate, &nextUpdate) == 1 &&
                status == V_OCSP_CERTSTATUS_REVOKED)
                verdict = 0;
            OCSP_CERTID_free(id);
        }
        OCSP_BASICRESP_free(basic);
    }
    OCSP_RESPONSE_free(response);
    return verdict;
}

// CURLOPT_SSL_CTX_FUNCTION: asks for the stapled status and checks it.
CURLcode RequestStapledStatus(CURL*, void* sslCtx, void*) {
    SSL_CTX* ctx = static_cast<SSL_CTX*>(sslCtx);
    // The first setting puts the status request into the handshake and the second has the answer
    // checked. A result other than CURLE_OK makes libcurl give up the connection.
    if (SSL_CTX_set_tlsext_status_type(ctx, TLSEXT_STATUSTYPE_ocsp) != 1) return CURLE_SSL_CERTPROBLEM;
    SSL_CTX_set_tlsext_status_cb(ctx, &CheckStapledStatus);
    return CURLE_OK;
}

// The Windows error code that stands for a transfer's failure.
uint32_t ErrorFromCurl(CURLcode rc) {
    switch (rc) {
        case CURLE_OPERATION_TIMEDOUT:
            return ERROR_WINHTTP_TIMEOUT;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return ERROR_WINHTTP_NAME_NOT_RESOLVED;
        case CURLE_COULDNT_CONNECT:
            return ERROR_WINHTTP_CANNOT_CONNECT;
        case CURLE_ABORTED_BY_CALLBACK:
            return ERROR_WINHTTP_OPERATION_CANCELLED;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return ERROR_WINHTTP_SECURE_FAILURE;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            return ERROR_WINHTTP_CONNECTION_ERROR;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_BAD_CONTENT_ENCODING:
            return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
        case CURLE_URL_MALFORMAT:
            return ERROR_WINHTTP_INVALID_URL;
        default:
            return ERROR_WINHTTP_INTERNAL_ERROR;
    }
}

// An HTTP method name: one token of RFC 9110 characters.
bool IsToken(std::u16string_view text) {
    if (text.empty()) return false;
    for (char16_t c : text) {
        // The c < 0x80 test has to come before the cast: U+0121 would otherwise be cut to 0x21 and
        // pass as '!'. The test against 0 is needed because strchr also finds the terminating NUL.
        bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                  (c < 0x80 && std::strchr("!#$%&'*+-.^_`|~", static_cast<char>(c)) != nullptr && c != 0);
        if (!ok) return false;
    }
    return true;
}

// Only text is folded to lower case, and only A to Z, so prefix must be given in lower case:
// "accept:" matches "Accept: x", while "Accept:" as the prefix would match nothing.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
    size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char a = text[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != prefix[i]) return false;
    }
    return true;
}

// Owns a header list.
class HeaderList {
public:
    ~HeaderList() {
        if (m_List) curl_slist_free_all(m_List);
    }
    bool Add(const std::string& line) {
        // On failure curl_slist_append returns null and leaves the old list as it was, so m_List
        // is replaced only on success and the destructor can still free it.
        curl_slist* next = curl_slist_append(m_List, line.c_str());
        if (!next) return false;
        m_List = next;
        return true;
    }
    curl_slist* Get() const { return m_List; }

private:
    curl_slist* m_List = nullptr;
};

// Splits header text at CR LF into lines; false when a line is malformed (a
// lone CR or LF, a NUL, or no "name:" form).
bool SplitHeaders(const String& headers, std::vector<std::string>& lines) {
    if (headers.IsNull()) return true;
    std::optional<std::string> text = String::ToUtf8Text(headers.c_str());
    if (!text) return false;
    size_t at = 0;
    // For "A: 1\r\nB: 2\r\n", 12 characters long, at goes 0, 6, 12 and then 13. The round at 12
    // finds an empty line, which is skipped, so a final CR LF is allowed but not needed.
    while (at <= text->size()) {
        size_t end = text->find("\r\n", at);
        std::string line = text->substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text->size() + 1 : end + 2;
        if (line.empty()) continue;
        // The length 3 keeps the NUL in the search set; without it the set would end at the NUL
        // and hold only CR and LF.
        if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return false;
        size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) return false;
        // A token has no blanks, so "Name : x" is refused, and so is a continuation line that
        // starts with a space.
        if (!IsToken(String(line.substr(0, colon).c_str()).View())) return false;
        lines.push_back(line);
    }
    return true;
}

bool HasHeader(const std::vector<std::string>& lines, const char* nameWithColon) {
    for (const std::string& l : lines)
        if (StartsWithNoCase(l, nameWithColon)) return true;
    return false;
}

}  // namespace

// ---- CUrl -------------------------------------------------------------------------

CUrl::CUrl() : Scheme(0), HostName(u""), Port(0), UrlPath(u""), ExtraInfo(u"") {}

// Only host, port, path and query are copied out, so a user name or a fragment in the URL does not
// reach the request. Each failure gives null, and no half-filled object is returned.
SmartPtr<CUrl> CUrl::Parse(String url) {
    if (url.IsNull() || url.get_Length() == 0) return nullptr;
    for (char16_t c : url.View()) {
        // Blanks and control characters could break up the request line, so they are refused
        // before libcurl parses the text.
        if (c <= 0x20 || c == 0x7F) return nullptr;
    }
    std::optional<std::string> text = String::ToUtf8Text(url.c_str());
    if (!text) return nullptr;
    int scheme = 0;
    if (StartsWithNoCase(*text, "http://")) {
        scheme = INTERNET_SCHEME_HTTP;
    } else if (StartsWithNoCase(*text, "https://")) {
        scheme = INTERNET_SCHEME_HTTPS;
    } else {
        return nullptr;
    }
    // The authority must follow the two slashes ("http:///x" names no host).
    size_t authority = scheme == INTERNET_SCHEME_HTTP ? 7 : 8;
    // The size test catches a scheme with nothing after it and also keeps the index in range for
    // the tests that follow.
    if (text->size() <= authority || (*text)[authority] == '/' || (*text)[authority] == '?' ||
        (*text)[authority] == '#' || (*text)[authority] == '\\') {
        return nullptr;
    }
    if (!GlobalInit()) return nullptr;

    CURLU* handle = curl_url();
    if (!handle) return nullptr;
    // Releases the URL handle on each of the returns below.
    struct Free {
        CURLU* h;
        ~Free() { curl_url_cleanup(h); }
    } freeHandle{handle};
    if (curl_url_set(handle, CURLUPART_URL, text->c_str(), 0) != CURLUE_OK) return nullptr;

    // curl_url_get hands over a string of its own, which is copied and then released with
    // curl_free. The result code is passed on because the query needs a closer look than success
    // or failure.
    auto part = [&](CURLUPart which, unsigned int flags, std::string& out) -> CURLUcode {
        char* value = nullptr;
        CURLUcode rc = curl_url_get(handle, which, &value, flags);
        if (rc == CURLUE_OK && value) out = value;
        if (value) curl_free(value);
        return rc;
    };
    std::string host, port, path, query;
    if (part(CURLUPART_HOST, 0, host) != CURLUE_OK || host.empty()) return nullptr;
    // CURLU_DEFAULT_PORT supplies the scheme's port when the URL names none: 80 for http and 443
    // for https.
    if (part(CURLUPART_PORT, CURLU_DEFAULT_PORT, port) != CURLUE_OK) return nullptr;
    if (part(CURLUPART_PATH, 0, path) != CURLUE_OK) return nullptr;
    CURLUcode q = part(CURLUPART_QUERY, 0, query);
    // CURLUE_NO_QUERY is the normal answer for a URL without a query, which leaves the text empty.
    if (q != CURLUE_OK && q != CURLUE_NO_QUERY) return nullptr;

    int portNumber = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return nullptr;
        portNumber = portNumber * 10 + (c - '0');
        // Testing after each digit keeps the int from overflowing however long the text is: 655360
        // is already refused at its fifth digit, where the value is 65536.
        if (portNumber > 65535) return nullptr;
    }
    if (port.empty() || portNumber == 0) return nullptr;
    if (path.empty()) path = "/";

    SmartPtr<CUrl> result = new CUrl();
    result->Scheme = scheme;
    result->HostName = String::FromUtf8(host.c_str());
    result->Port = portNumber;
    result->UrlPath = String::FromUtf8(path.c_str());
    // The question mark is stored with the query, so ToRequestUrl can join the parts without a
    // case for none: "a=1" becomes "?a=1". It also counts towards kMaxPart, which leaves 510
    // characters for the query itself.
    result->ExtraInfo = query.empty() ? String(u"") : String::FromUtf8(("?" + query).c_str());
    if (result->HostName.get_Length() >= kMaxPart || result->UrlPath.get_Length() >= kMaxPart ||
        result->ExtraInfo.get_Length() >= kMaxPart) {
        return nullptr;
    }
    return result;
}

// The port is written even when it is the scheme's default. The leading 6 counts the pieces that
// follow and has to change with them.
String CUrl::ToRequestUrl() const {
    String port = String::Format(u"%d", Port);
    return String::Concat(6, Scheme == INTERNET_SCHEME_HTTPS ? u"https://" : u"http://", HostName.c_str(), u":",
                          port.c_str(), UrlPath.c_str(), ExtraInfo.c_str());
}

// ---- CHttpProtocol ----------------------------------------------------------------

struct CHttpProtocol::Session {
    // Tells an empty user agent from none at all; CURLOPT_USERAGENT is set only when this is true.
    bool hasUserAgent = false;
    std::string userAgent;
};

namespace {

// The state of one exchange, shared with libcurl's callbacks.
struct Transfer {
    Platform::ICanceled* canceled = nullptr;
    Base::Stream* request = nullptr;
    Base::Stream* response = nullptr;
    uint64_t toSend = 0;
    uint64_t sent = 0;
    uint64_t received = 0;
    // Remembers that a callback saw the cancel. A cancel inside WriteBody reaches HttpCallInternal
    // as a mere write error, and only this flag tells the two apart.
    bool sawCancel = false;
    bool readFailed = false;
    bool sawResponse = false;
    bool readingBody = false;
    bool stoppedWithoutBody = false;
    CURL* handle = nullptr;
    const std::function<bool(int, int64_t)>* hook = nullptr;
    bool hookDone = false;
    bool stoppedByHook = false;
    int64_t cap = -1;
    bool capReached = false;
    int64_t contentLength = -1;
    // An exception from a stream, the hook or the cancel check. It must not unwind through
    // libcurl's C code, so the callback keeps it here and stops the transfer, and HttpCallInternal
    // throws it again once curl_easy_perform has returned.
    std::exception_ptr pending;
    unsigned char buffer[kChunk];

    bool IsCanceled() {
        if (!canceled) return false;
        if (canceled->IsCanceled()) {
            sawCancel = true;
            return true;
        }
        return false;
    }
};

size_t ReadBody(char* out, size_t size, size_t count, void* context) {
    Transfer* t = static_cast<Transfer*>(context);
    try {
        if (t->IsCanceled()) return CURL_READFUNC_ABORT;
        size_t room = size * count;
        uint64_t remaining = t->toSend - t->sent;
        // Asks for no more than the announced length: with 10000 bytes to send and 8192 sent, at
        // most 1808. Once toSend is reached the answer is 0, which tells libcurl that the body is
        // complete.
        size_t want = std::min<uint64_t>({room, kChunk, remaining});
        if (want == 0) return 0;
        int64_t n = t->request->Read(t->buffer, 0, want);
        // A count outside 0 to want is taken as a broken stream. This check also keeps the memcpy
        // below within both buffers.
        if (n < 0 || static_cast<uint64_t>(n) > want) {
            t->readFailed = true;
            return CURL_READFUNC_ABORT;
        }
        if (n == 0) {
            // The stream ended before the length it announced.
            t->readFailed = true;
            return CURL_READFUNC_ABORT;
        }
        std::memcpy(out, t->buffer, static_cast<size_t>(n));
        t->sent += static_cast<uint64_t>(n);
        return static_cast<size_t>(n);
    } catch (...) {
        t->pending = std::current_exception();
        return CURL_READFUNC_ABORT;
    }
}

// The final response's status and length, once, before its body.
bool CallHeadersHook(Transfer* t) {
    // WriteBody calls this for the first piece of a body and HttpCallInternal when no body came,
    // and the flag makes the hook run once for both. It is set before the hook runs, so a hook
    // that throws is not called a second time.
    if (t->hookDone) return true;
    t->hookDone = true;
    curl_off_t length = -1;
    // -1 stands for a length the response did not announce, and the hook gets it in that form.
    if (curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
    t->contentLength = length;
    if (!t->hook || !*t->hook) return true;
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    if ((*t->hook)(static_cast<int>(status), static_cast<int64_t>(length))) return true;
    t->stoppedByHook = true;
    return false;
}

size_t WriteBody(char* data, size_t size, size_t count, void* context) {
    Transfer* t = static_cast<Transfer*>(context);
    size_t total = size * count;
    try {
        // libcurl ends the transfer when the returned count differs from the count it delivered.
        // For an empty piece 0 would therefore mean success, so 1 is returned to stop there as
        // well.
        if (!CallHeadersHook(t)) return total == 0 ? 1 : 0;
        if (t->cap >= 0) {
            // Only what the cap leaves; the short count ends the transfer.
            uint64_t room = static_cast<uint64_t>(t->cap) - std::min<uint64_t>(t->received, static_cast<uint64_t>(t->cap));
            // With a cap of 10, 8 bytes received and a piece of 5, room is 2: two bytes are
            // written and 2 is returned instead of 5, which ends the transfer. A body that fills
            // the cap exactly is not cut and does not set capReached.
            if (total > room) {
                t->capReached = true;
                total = static_cast<size_t>(room);
            }
        }
        if (!t->response) {
            // The body is not wanted: end the exchange here.
            t->stoppedWithoutBody = true;
            return total == 0 ? 1 : 0;
        }
        t->readingBody = true;
        // Writing in pieces lets a cancel be noticed between them: 20000 bytes go as 8192, 8192
        // and 3616. received grows only after a write has returned, so if a later one throws, the
        // rewind still matches the pieces that were completed.
        for (size_t at = 0; at < total;) {
            if (t->IsCanceled()) return 0;
            size_t n = std::min(kChunk, total - at);
            t->response->Write(reinterpret_cast<const unsigned char*>(data), at, n);
            t->received += n;
            at += n;
        }
        return total;
    } catch (...) {
        t->pending = std::current_exception();
        return 0;
    }
}

size_t Header(char* data, size_t size, size_t count, void* context) {
    Transfer* t = static_cast<Transfer*>(context);
    size_t total = size * count;
    // Notes only that a status line arrived, which later decides how a failure is worded in the
    // log. The full count has to be returned, as a different one would end the transfer.
    if (total >= 5 && std::memcmp(data, "HTTP/", 5) == 0) t->sawResponse = true;
    return total;
}

// A result other than 0 ends the transfer. libcurl calls this also while no data moves, so a
// cancel is noticed during connecting and waiting, not only between pieces of a body.
int Progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    Transfer* t = static_cast<Transfer*>(context);
    try {
        return t->IsCanceled() ? 1 : 0;
    } catch (...) {
        t->pending = std::current_exception();
        return 1;
    }
}

}  // namespace

CHttpProtocol::CInternetHandle::~CInternetHandle() { Close(); }

// May be called more than once: the null handle marks it as closed, so the destructor does not
// clean up again after an explicit Close.
void CHttpProtocol::CInternetHandle::Close() {
    if (m_Handle) {
        curl_easy_cleanup(m_Handle);
        m_Handle = nullptr;
    }
}

// Timeouts are in milliseconds. With these defaults redirects are not followed, the response size
// has no cap, the CA file is left to libcurl and both http and https are allowed.
CHttpProtocol::CHttpProtocol()
    : ConnectTimeout(60000),
      SendTimeout(300000),
      ReceiveTimeout(300000),
      CheckRevocation(0),
      CaCertificateFile(nullptr),
      AllowedProtocols(nullptr),
      MaxRedirects(0),
      MaxResponseBytes(-1),
      m_Session(nullptr),
      m_Canceled(nullptr) {}

CHttpProtocol::~CHttpProtocol() { delete m_Session; }

int CHttpProtocol::Initialize(const char16_t* userAgent) {
    if (!GlobalInit()) return 0;
    Session* session = new Session();
    if (userAgent) {
        std::optional<std::string> text = String::ToUtf8Text(userAgent);
        // The user agent is copied into a header line, where a CR or LF would begin another
        // header.
        if (!text || text->find_first_of("\r\n") != std::string::npos) {
            delete session;
            return 0;
        }
        session->hasUserAgent = true;
        session->userAgent = *text;
    }
    // The old session goes only once the new one is complete, so a failed Initialize leaves an
    // earlier setup in use.
    delete m_Session;
    m_Session = session;
    return 1;
}

bool CHttpProtocol::TestCanceled() { return m_Canceled && m_Canceled->IsCanceled(); }

// The pointer to canceled is borrowed for one call and cleared on both ways out, so it cannot
// dangle in the object afterwards. Because it is kept in a member, one object carries one call at
// a time.
CHttpResult CHttpProtocol::HttpCall(String url, String verb, String headers, Base::Stream* requestBody,
                                    Base::Stream* responseBody, Platform::ICanceled* canceled) {
    m_Canceled = canceled;
    try {
        CHttpResult result = HttpCallInternal(url, verb, headers, requestBody, responseBody);
        m_Canceled = nullptr;
        return result;
    } catch (...) {
        m_Canceled = nullptr;
        throw;
    }
}

CHttpResult CHttpProtocol::Post(String url, String headers, Base::Stream* requestBody, Base::Stream* responseBody,
                                Platform::ICanceled* canceled) {
    return HttpCall(url, u"POST", headers, requestBody, responseBody, canceled);
}

// Each early return hands back result as it was constructed; its fields are filled at the very
// end. The libcurl handle, the header list and the Transfer are locals that clean up after
// themselves, also when a stream's exception is thrown again.
CHttpResult CHttpProtocol::HttpCallInternal(String url, String verb, String headers, Base::Stream* requestBody,
                                            Base::Stream* responseBody) {
    CHttpResult result;
    if (!m_Session) {
        Log(u"CHttpProtocol::HttpCallInternal() - not initialized");
        return result;
    }
    SmartPtr<CUrl> parts = CUrl::Parse(url);
    if (!parts) {
        Os::SetLastError(ERROR_WINHTTP_INVALID_URL);
        Log(u"CHttpProtocol::HttpCallInternal() - could not parse url '%s'", url);
        return result;
    }
    if (TestCanceled()) {
        Log(u"CHttpProtocol::HttpCallInternal() - IsCanceled");
        return result;
    }
    CInternetHandle request(curl_easy_init());
    if (!request.Get()) {
        Os::SetLastError(ERROR_WINHTTP_INTERNAL_ERROR);
        Log(u"CHttpProtocol::HttpCallInternal() - could not create connection to: '%s'", url);
        return result;
    }
    CURL* h = request.Get();

    String method = (verb.IsNull() || verb.get_Length() == 0) ? String(u"GET") : verb;
    std::vector<std::string> lines;
    // Malformed headers are only noted here. They are reported at the send step, under an error
    // code of their own.
    bool headersOk = SplitHeaders(headers, lines);
    std::string requestUrl = parts->ToRequestUrl().ToUtf8String();
    std::string methodText = method.ToUtf8String();
    bool isHead = methodText == "HEAD";
    bool isGet = methodText == "GET";

    Transfer transfer;
    transfer.canceled = m_Canceled;
    transfer.request = requestBody;
    transfer.response = responseBody;
    transfer.handle = h;
    transfer.hook = &HeadersHook;
    transfer.cap = MaxResponseBytes;

    std::string protocols = (AllowedProtocols.IsNull() || AllowedProtocols.get_Length() == 0)
                                ? std::string("http,https")
                                : AllowedProtocols.ToUtf8String();
    // ok chains the options: after the first failure the remaining calls are skipped and one error
    // is reported for the whole group. The verb has to be a token because it is written into the
    // request line as it stands.
    bool ok = IsToken(method.View());
    ok = ok && curl_easy_setopt(h, CURLOPT_URL, requestUrl.c_str()) == CURLE_OK;
    // Keeps libcurl from using signals for its timeouts, which would disturb the other threads of
    // the process.
    ok = ok && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols.c_str()) == CURLE_OK;
    // The same list applies to redirects, so when only https is allowed a redirect cannot lead to
    // http.
    ok = ok && curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, MaxRedirects > 0 ? 1L : 0L) == CURLE_OK;
    if (MaxRedirects > 0) ok = ok && curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(MaxRedirects)) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    // 2 demands that the certificate also names the host that was asked for; VERIFYPEER alone
    // checks only who signed it.
    ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK;
    if (m_Session->hasUserAgent)
        ok = ok && curl_easy_setopt(h, CURLOPT_USERAGENT, m_Session->userAgent.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Header) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteBody) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Progress) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer) == CURLE_OK;
    // libcurl leaves out the progress callback by default. Without this line a cancel would go
    // unnoticed while no body data moves.
    ok = ok && curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    if (!ok) {
        Os::SetLastError(ERROR_WINHTTP_INTERNAL_ERROR);
        Log(u"CHttpProtocol::HttpCallInternal() - could not create request to '%s'", url);
        return result;
    }

    if (parts->Scheme == INTERNET_SCHEME_HTTPS && !CaCertificateFile.IsNull() && CaCertificateFile.get_Length() > 0) {
        // libcurl copies string options, so caFile may end with this block. CAPATH is cleared so
        // that a default certificate directory does not add authorities to those in the file.
        std::string caFile = CaCertificateFile.ToUtf8String();
        if (curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str()) != CURLE_OK ||
            curl_easy_setopt(h, CURLOPT_CAPATH, nullptr) != CURLE_OK) {
            Os::SetLastError(ERROR_WINHTTP_INTERNAL_ERROR);
            Log(u"CHttpProtocol::HttpCallInternal() - could not create request to '%s'", url);
            return result;
        }
    }
    if (CheckRevocation && parts->Scheme == INTERNET_SCHEME_HTTPS) {
        // Best effort (see CheckStapledStatus), never CURLOPT_SSL_VERIFYSTATUS:
        // that fails against every server that does not staple.
        CURLcode rc = curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &RequestStapledStatus);
        if (rc != CURLE_OK) {
            uint32_t code = ErrorFromCurl(rc);
            Os::SetLastError(code);
            LogCode(u"CHttpProtocol::HttpCallInternal() - could not enable SSL revocation check to '%s' (%d)", url,
                    code);
            return result;
        }
    }

    // Connect limit, and the longest wait without progress while sending or
    // receiving (libcurl watches the transfer rate, not single operations).
    long stall = std::max(SendTimeout, ReceiveTimeout);
    // Negative timeouts are refused as a setup error. Zero means different things: for connecting
    // it selects libcurl's own default, while zero for both sending and receiving sets no stall
    // limit.
    ok = ConnectTimeout >= 0 && SendTimeout >= 0 && ReceiveTimeout >= 0;
    ok = ok && curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ConnectTimeout)) == CURLE_OK;
    if (ok && stall > 0) {
        // LOW_SPEED_TIME takes whole seconds, so the value is rounded up: 1500 ms gives 2 s, and 1
        // ms gives 1 s instead of 0, which would switch the limit off.
        long seconds = (stall + 999) / 1000;
        ok = curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, seconds) == CURLE_OK;
    }
    if (!ok) {
        Os::SetLastError(ERROR_WINHTTP_INTERNAL_ERROR);
        Log(u"CHttpProtocol::HttpCallInternal() - could not set timeouts for '%s'", url);
        return result;
    }

    // The body: what remains of the stream from its position.
    int64_t bodyLength = 0;
    if (requestBody) {
        bodyLength = requestBody->get_Length();
        // A seekable stream of length 100 at position 40 sends 60 bytes. A negative result, from
        // an unknown length or a position past the end, makes the send step fail.
        if (bodyLength >= 0 && requestBody->get_CanSeek()) bodyLength -= requestBody->get_Position();
    }
    HeaderList headerList;
    bool sendOk = headersOk && bodyLength >= 0;
    if (sendOk) {
        for (const std::string& l : lines) sendOk = sendOk && headerList.Add(l);
        // libcurl's own additions that a plain client does not send.
        sendOk = sendOk && headerList.Add("Expect:");
        // A header name with nothing after the colon tells libcurl to leave out the header it
        // would add itself. Adding it only when the caller gave none keeps the caller's own line
        // in force.
        if (!HasHeader(lines, "accept:")) sendOk = sendOk && headerList.Add("Accept:");
        if (!HasHeader(lines, "content-type:")) sendOk = sendOk && headerList.Add("Content-Type:");
        sendOk = sendOk && curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.Get()) == CURLE_OK;
    }
    if (sendOk) {
        // With CURLOPT_POST set and no POSTFIELDS given, libcurl fetches the body through
        // ReadBody. The size set here becomes the Content-Length, so ReadBody treats a stream that
        // ends early as a failure.
        if (bodyLength > 0) {
            transfer.toSend = static_cast<uint64_t>(bodyLength);
            sendOk = curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
                     curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodyLength)) ==
                         CURLE_OK &&
                     curl_easy_setopt(h, CURLOPT_READFUNCTION, &ReadBody) == CURLE_OK &&
                     curl_easy_setopt(h, CURLOPT_READDATA, &transfer) == CURLE_OK;
        } else if (isHead) {
            sendOk = curl_easy_setopt(h, CURLOPT_NOBODY, 1L) == CURLE_OK;
        } else if (isGet) {
            sendOk = curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
        } else {
            // A body-less request of another verb still announces its length 0.
            sendOk = curl_easy_setopt(h, CURLOPT_POSTFIELDS, "") == CURLE_OK &&
                     curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0)) == CURLE_OK;
        }
        // The options above settle how the body travels; this one sets the verb in the request
        // line, so a PUT with a body goes out as PUT although CURLOPT_POST is set. A GET without a
        // body needs no override, as CURLOPT_HTTPGET already names it.
        if (sendOk && !(isGet && bodyLength == 0) && !isHead)
            sendOk = curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, methodText.c_str()) == CURLE_OK;
    }
    if (!sendOk) {
        uint32_t code = headersOk ? ERROR_WINHTTP_INTERNAL_ERROR : kInvalidHeader;
        Os::SetLastError(code);
        LogCode(u"CHttpProtocol::HttpCallInternal() - could not send request to '%s' (%d)", url, code);
        return result;
    }

    // Blocks until the exchange is over and runs the callbacks meanwhile. libcurl holds plain
    // pointers to transfer and to the header list, so both have to stay in place until it returns.
    CURLcode rc = curl_easy_perform(h);

    // Leave both streams where the caller expects them, then pass on what a
    // stream threw.
    if (transfer.sent > 0 && requestBody && requestBody->get_CanSeek())
        requestBody->Seek(-static_cast<int64_t>(transfer.sent), Base::SeekOrigin::Current);
    // received counts the bytes written to the stream, so going back by it leaves the caller at
    // the first byte of the response body.
    if (transfer.received > 0 && responseBody && responseBody->get_CanSeek())
        responseBody->Seek(-static_cast<int64_t>(transfer.received), Base::SeekOrigin::Current);
    // This comes before rc is looked at, since rc would only show an aborted transfer or a write
    // error and hide the real cause.
    if (transfer.pending) std::rethrow_exception(transfer.pending);

    // Stopping because no body was wanted, the hook said no or the cap was reached shows up as a
    // write error and is turned into success here. A cancel is left out and stays a failure.
    if (rc == CURLE_WRITE_ERROR && !transfer.sawCancel &&
        (transfer.stoppedWithoutBody || transfer.stoppedByHook || transfer.capReached))
        rc = CURLE_OK;
    if (rc != CURLE_OK) {
        uint32_t code = ErrorFromCurl(rc);
        // The cancel flag wins over the mapped code, because a cancel during WriteBody would
        // otherwise be reported as an internal error.
        Os::SetLastError(transfer.sawCancel ? ERROR_WINHTTP_OPERATION_CANCELLED : code);
        if (transfer.sawCancel) {
            Log(u"CHttpProtocol::HttpCallInternal() - IsCanceled");
        } else if (transfer.readFailed) {
            Log(u"CHttpProtocol::HttpCallInternal() - could not write data");
        } else if (transfer.readingBody) {
            Log(u"CHttpProtocol::HttpCallInternal() - failed to read data");
        } else {
            long requestSize = 0;
            curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &requestSize);
            // The request counts as sent when libcurl has written its header and the announced
            // body has gone out. Without a body both counts are 0, so the header size alone
            // decides. The failure is then logged as one of receiving.
            bool requestSent = requestSize > 0 && transfer.sent == transfer.toSend;
            if (transfer.sawResponse || requestSent) {
                LogCode(u"CHttpProtocol::HttpCallInternal() - could not receive response from '%s' (%d)", url, code);
            } else {
                LogCode(u"CHttpProtocol::HttpCallInternal() - could not send request to '%s' (%d)", url, code);
            }
        }
        return result;
    }

    long status = 0;
    // libcurl reports status 0 when no status line was received, so a transfer that ended without
    // one is not taken for an answer.
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status <= 0) {
        Os::SetLastError(ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
        Base::g_Log.Write(Base::CLog::LevelInformation, u"CHttpProtocol::HttpCallInternal() - could not query headers %d",
                          static_cast<int>(ERROR_WINHTTP_INVALID_SERVER_RESPONSE));
        return result;
    }
    // A cancel that came after the last callback still turns the finished exchange into a failed
    // call.
    if (TestCanceled()) {
        Log(u"CHttpProtocol::HttpCallInternal() - IsCanceled");
        return result;
    }
    // A response without a body: its headers are all there is.
    if (!transfer.stoppedByHook && !transfer.hookDone) CallHeadersHook(&transfer);
    // Success means that an answer arrived, whatever its status: a 404 gets here too, and so does
    // an exchange ended by the hook or the cap. The caller has to look at StatusCode and the two
    // flags below to know whether the body is complete.
    result.Succeeded = 1;
    result.StatusCode = static_cast<int>(status);
    // Still -1 when the response announced no length, so it may differ from BodyBytes, which
    // counts what was really written.
    result.ContentLength = transfer.contentLength;
    result.BodyBytes = static_cast<int64_t>(transfer.received);
    result.BodyCapReached = transfer.capReached ? 1 : 0;
    result.StoppedByHook = transfer.stoppedByHook ? 1 : 0;
    return result;
}

}  // namespace Internet
