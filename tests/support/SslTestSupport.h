#pragma once
// Helpers for the TLS device tests: a machine certificate store in a
// temporary folder, a device that counts what passes through it, and a TLS
// peer driven by hand with OpenSSL over a raw socket, so tests can shape the
// bytes on the wire (half records, several records in one write, data behind
// the last handshake message, old protocol versions).
#include <atomic>
#include <filesystem>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "TempDir.h"
#include "Base/SmartPtr.h"
#include "TransportsEx/Engine/BaseDevice.h"
#include "TransportsEx/Tls/MachineCertificateStore.h"

namespace ssltest {

// A store folder (mode 0755, as the machine's) with one generated pair.
class TestStore {
public:
    static constexpr const char16_t* kSubject = u"hvtest-server";
    TestStore() {
        std::filesystem::permissions(m_Dir.path(), std::filesystem::perms(0755));
        m_Folder = (m_Dir / "certs").string();
        Transports::CMachineCertificateStore store(m_Folder);
        m_Made = store.EnsureCertificate(Base::String(kSubject), &m_Why);
    }
    const std::string& Folder() const { return m_Folder; }
    bool Made() const { return m_Made; }
    const std::string& Why() const { return m_Why; }

private:
    hvtest::TempDir m_Dir;
    std::string m_Folder;
    std::string m_Why;
    bool m_Made = false;
};

// Forwards every operation to an inner device and counts the calls and the
// lengths of the writes.
class CCountingDevice : public Transports::CBaseDevice {
public:
    explicit CCountingDevice(Base::SmartPtr<Transports::CBaseDevice> inner) : m_Inner(inner) {}
    int Initialize(Win32::DWORD t) override { return m_Inner->Initialize(t); }
    int CheckConnection() override { return m_Inner->CheckConnection(); }
    void Close() override {
        ++m_Closes;
        m_Inner->Close();
    }
    Transports::DeviceResult Write(const uint8_t* b, uint32_t n, Win32::DWORD* t, Os::IoOperation* o) override {
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_WriteLengths.push_back(n);
        }
        return m_Inner->Write(b, n, t, o);
    }
    Transports::DeviceResult Read(uint8_t* b, uint32_t n, Win32::DWORD* t, Os::IoOperation* o) override {
        ++m_Reads;
        return m_Inner->Read(b, n, t, o);
    }
    Transports::DeviceResult GetAsyncResult(Os::IoOperation* o, Win32::DWORD* t) override {
        return m_Inner->GetAsyncResult(o, t);
    }
    void CancelPendingOperations() override { m_Inner->CancelPendingOperations(); }
    bool CancelOperation(Os::IoOperation* o) override { return m_Inner->CancelOperation(o); }

    std::vector<uint32_t> WriteLengths() {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_WriteLengths;
    }
    void ClearWrites() {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_WriteLengths.clear();
    }

    Base::SmartPtr<Transports::CBaseDevice> m_Inner;
    std::atomic<int> m_Reads{0};
    std::atomic<int> m_Closes{0};

private:
    std::mutex m_Lock;
    std::vector<uint32_t> m_WriteLengths;
};

// One TLS record header of a byte stream.
struct RecordHeader {
    uint8_t type;
    uint32_t length;  // of the body
};

// The records of a stream of whole records (stops at a partial one).
inline std::vector<RecordHeader> ParseRecords(const std::vector<uint8_t>& bytes, size_t* consumed = nullptr) {
    std::vector<RecordHeader> out;
    size_t at = 0;
    while (at + 5 <= bytes.size()) {
        const uint32_t n = (uint32_t(bytes[at + 3]) << 8) | bytes[at + 4];
        if (at + 5 + n > bytes.size()) break;
        out.push_back({bytes[at], n});
        at += 5 + n;
    }
    if (consumed) *consumed = at;
    return out;
}

// A TLS peer over a raw non-blocking socket, driven by the test.
class RawTlsPeer {
public:
    // A client (no certificate, unless showCertificate) or a server with the
    // store's first pair for TestStore::kSubject; versions are TLS1_x_VERSION
    // values (0: library default).
    RawTlsPeer(int fd, bool server, const std::string& storeFolder = std::string(), int minVersion = 0,
               int maxVersion = 0, bool showCertificate = false)
        : m_Fd(fd) {
        m_Ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
        if (minVersion || maxVersion) {
            // Old versions need the lowest security level to be offered at all.
            SSL_CTX_set_security_level(m_Ctx, 0);
            SSL_CTX_set_cipher_list(m_Ctx, "DEFAULT:@SECLEVEL=0");
        }
        if (minVersion) SSL_CTX_set_min_proto_version(m_Ctx, minVersion);
        if (maxVersion) SSL_CTX_set_max_proto_version(m_Ctx, maxVersion);
        SSL_CTX_set_verify(m_Ctx, SSL_VERIFY_NONE, nullptr);
        if (server || showCertificate) {
            Transports::CMachineCertificateStore store(storeFolder);
            Transports::CertificateKeyPair pair;
            if (store.Find(Base::String(TestStore::kSubject), &pair)) {
                SSL_CTX_use_certificate(m_Ctx, pair.certificate);
                SSL_CTX_use_PrivateKey(m_Ctx, pair.key);
            }
        }
        if (server) SSL_CTX_set_num_tickets(m_Ctx, 0);
        m_Ssl = SSL_new(m_Ctx);
        m_In = BIO_new(BIO_s_mem());
        m_Out = BIO_new(BIO_s_mem());
        BIO_set_mem_eof_return(m_In, -1);
        BIO_set_mem_eof_return(m_Out, -1);
        SSL_set_bio(m_Ssl, m_In, m_Out);
        if (server) SSL_set_accept_state(m_Ssl);
        else SSL_set_connect_state(m_Ssl);
    }
    ~RawTlsPeer() {
        SSL_free(m_Ssl);
        SSL_CTX_free(m_Ctx);
    }
    RawTlsPeer(const RawTlsPeer&) = delete;
    RawTlsPeer& operator=(const RawTlsPeer&) = delete;

    // One handshake step; 1 done, 0 wants more, -1 failed. Output is left in
    // the write BIO (TakeOut / Flush).
    int Step() {
        const int r = SSL_do_handshake(m_Ssl);
        if (r == 1) return 1;
        const int e = SSL_get_error(m_Ssl, r);
        ERR_clear_error();
        return e == SSL_ERROR_WANT_READ ? 0 : -1;
    }
    // The whole handshake: steps, flushing and receiving; false on failure
    // or when nothing arrives for `timeoutMs`.
    bool Handshake(int timeoutMs = 10000) {
        for (;;) {
            const int r = Step();
            if (!Flush()) return false;
            if (r == 1) return true;
            if (r < 0) return false;
            if (!ReceiveSome(timeoutMs)) return false;
        }
    }
    // Encrypts into the write BIO (not sent yet).
    bool Encrypt(const std::vector<uint8_t>& plain) {
        return SSL_write(m_Ssl, plain.data(), static_cast<int>(plain.size())) == static_cast<int>(plain.size());
    }
    // The bytes in the write BIO.
    std::vector<uint8_t> TakeOut() {
        std::vector<uint8_t> out(BIO_ctrl_pending(m_Out));
        if (!out.empty()) BIO_read(m_Out, out.data(), static_cast<int>(out.size()));
        return out;
    }
    bool Flush() { return SendRaw(TakeOut()); }
    bool SendRaw(const std::vector<uint8_t>& bytes) {
        size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::send(m_Fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n > 0) {
                at += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd p{m_Fd, POLLOUT, 0};
                ::poll(&p, 1, 1000);
                continue;
            }
            return false;
        }
        return true;
    }
    // Raw bytes from the socket into `raw` (appended); false when nothing came
    // within `timeoutMs` or the socket closed.
    bool ReceiveRaw(std::vector<uint8_t>& raw, int timeoutMs) {
        pollfd p{m_Fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        uint8_t buffer[65536];
        const ssize_t n = ::recv(m_Fd, buffer, sizeof(buffer), 0);
        if (n <= 0) return false;
        raw.insert(raw.end(), buffer, buffer + n);
        return true;
    }
    // Receives once and feeds the TLS connection.
    bool ReceiveSome(int timeoutMs) {
        std::vector<uint8_t> raw;
        if (!ReceiveRaw(raw, timeoutMs)) return false;
        Feed(raw);
        return true;
    }
    void Feed(const std::vector<uint8_t>& raw) { BIO_write(m_In, raw.data(), static_cast<int>(raw.size())); }
    // Decrypts what has been fed; appends the plaintext.
    int DecryptFed(std::vector<uint8_t>& plain) {
        uint8_t buffer[16384];
        int total = 0;
        for (;;) {
            const int n = SSL_read(m_Ssl, buffer, sizeof(buffer));
            if (n <= 0) {
                ERR_clear_error();
                return total;
            }
            plain.insert(plain.end(), buffer, buffer + n);
            total += n;
        }
    }
    // Receives and decrypts until `count` plaintext bytes arrived.
    bool ReadPlain(size_t count, std::vector<uint8_t>& plain, int timeoutMs = 10000) {
        while (plain.size() < count) {
            DecryptFed(plain);
            if (plain.size() >= count) break;
            if (!ReceiveSome(timeoutMs)) return false;
        }
        return true;
    }
    std::string Version() const { return SSL_get_version(m_Ssl); }
    SSL* Ssl() { return m_Ssl; }

private:
    int m_Fd;
    SSL_CTX* m_Ctx = nullptr;
    SSL* m_Ssl = nullptr;
    BIO* m_In = nullptr;
    BIO* m_Out = nullptr;
};

inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed = 1) {
    std::vector<uint8_t> out(n);
    uint32_t x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345;
        out[i] = static_cast<uint8_t>(x >> 16);
    }
    return out;
}

}  // namespace ssltest
