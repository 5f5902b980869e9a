/*
 * Runs TLS over a byte transport with OpenSSL on memory BIOs and, for TLS 1.3, takes over the
 * record layer once the handshake is done. CreateConnection, RunHandshake and LoadStreamSizes must
 * go in that order, because the last one sets the sizes, the record keys and the established flag
 * the data calls test. Input goes through m_CipherIn or the read BIO to the caller's buffer or
 * m_PlainBuffer; sealed output still owed to the transport waits in m_WriteCarry. m_SslLock guards
 * the TLS state and the queues, m_Lock the table of overlapped operations, and the two are taken
 * one after the other, not nested.
 */
#include "TransportsEx/Tls/SslBaseDevice.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "Base/Exception.h"
#include "Base/Log.h"
#include "OsLayer/Sync/Wait.h"
#include "TransportsEx/Engine/CpuRelax.h"

namespace Transports {

using Win32::DWORD;

namespace {

constexpr uint32_t kHandshakeInputLimit = 0x10000;  // 64 KiB held at most in one step
// The own records' WriteNow: a small one is sealed by the calling thread;
// a larger one on the helpers as well, the transport taking the records
// sealed first while the helpers seal the rest.
constexpr uint32_t kSealAloneBytes = 0x10000;  // up to 64 KiB sealed by the calling thread alone
constexpr size_t kSendPieceBytes = 0x10000;    // sealed bytes worth a transport write of their own
// Batches of at least this many records are opened on the helpers as well.
constexpr uint32_t kOpenOnHelpers = 8;
// The most one transport read may bring with the own records.
constexpr uint32_t kOwnCipherRoom = 0x100000;  // 1 MiB
// Post-handshake messages of TLS 1.3 and the longest of each that is taken
// (a NewSessionTicket as long as OpenSSL takes one; a KeyUpdate's one byte).
constexpr uint8_t kNewSessionTicket = 4;
constexpr uint8_t kKeyUpdate = 24;
// The fields TicketShape walks, each at its largest length: 4 + 4 + 1 + 255 + 2 + 65535 + 2 +
// 65535 = 131338.
constexpr size_t kTicketLimit = 131338;
// The alert a TLS 1.3 peer may send without ending the connection, and how
// many of them are let pass in a row; how many empty records are let pass
// in a row (both as OpenSSL's record layer counts them).
constexpr uint8_t kUserCanceled = 90;
constexpr int kUserCanceledLimit = 4;
constexpr int kEmptyRecordLimit = 32;

template <class... A>
void LogTransport(const char16_t* format, const A&... args) {
    Base::g_Log.Write(Base::CLog::LevelTransport, format, args...);
}

// The -1 also covers the terminating zero, which is how the loop in KeyLogLine stops at the end of
// a line.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The body length is big-endian in bytes 3 and 4 and leaves out the header itself: 0x01 0x13 gives
// 256 + 19 = 275. At least five bytes must be readable.
uint32_t RecordBody(const uint8_t* header) { return static_cast<uint32_t>(header[3]) << 8 | header[4]; }

// A record header a TLS 1.3 peer sends once the handshake is done.
bool GoodHeader(const uint8_t* header) {
    const uint32_t body = RecordBody(header);
    // After a TLS 1.3 handshake the outer type is application data and the version 3.3 whatever
    // the record carries; the real type is inside the encryption. The length bounds matter to the
    // callers: they subtract kMinBody from the body without a further test, and
    // OpenFrontRecordLocked's scratch buffer holds kMaxBody bytes.
    return header[0] == Tls13Record::kApplicationData && header[1] == 0x03 && header[2] == 0x03 &&
           body >= Tls13Record::kMinBody && body <= Tls13Record::kMaxBody;
}

// The shape of a NewSessionTicket body: lifetime, age add, nonce<0..255>,
// ticket<1..2^16-1>, extensions<0..2^16-2>, nothing behind.
bool TicketShape(const uint8_t* body, size_t length) {
    // Each length is checked before the bytes it covers are read. The shortest ticket accepted has
    // 14 bytes: at = 8 reads an empty nonce's length, at = 9 reads a ticket length of 1, at = 12
    // reads an extension length of 0, and 12 + 2 + 0 equals 14.
    size_t at = 8;
    if (length < at + 1) return false;
    at += 1 + body[at];
    if (length < at + 2) return false;
    const size_t ticket = static_cast<size_t>(body[at]) << 8 | body[at + 1];
    at += 2;
    if (ticket == 0 || length < at + ticket + 2) return false;
    at += ticket;
    const size_t extensions = static_cast<size_t>(body[at]) << 8 | body[at + 1];
    return at + 2 + extensions == length;
}

}  // namespace

CSslBaseDevice::CSslBaseDevice(Base::SmartPtr<CBaseDevice> tcpBaseDevice) : m_TcpBaseDevice(tcpBaseDevice) {
    if (!tcpBaseDevice) HV_THROW(new Base::ArgumentNullException(u"Argument tcpBaseDevice is NULL"));
    // Called without m_SslLock, since no other thread can know the object while it is being
    // constructed.
    ResetBuffersLocked();
}

CSslBaseDevice::~CSslBaseDevice() { Close(); }

// Forgets all buffered data in both directions, sealed bytes still owed included, so it belongs
// only where the stream ends or a new one starts. Clearing m_ReadFailed is what lets reading begin
// again. m_OwnRecords and the keys are left alone; StopOwnRecordsLocked deals with those.
void CSslBaseDevice::ResetBuffersLocked() {
    m_PlainBuffer.clear();
    m_PlainBuffer.reserve(kBufferSize);
    m_PlainStart = 0;
    m_CipherIn.Clear();
    m_WriteCarry.Clear();
    m_PendingWrite = nullptr;
    m_ReadFailed = false;
    m_HandshakeIn.clear();
    m_KeyUpdateOwed = false;
    m_UserCanceledAlerts = 0;
    m_EmptyRecords = 0;
}

// ---- Byte queues ----------------------------------------------------------------------

bool CSslBaseDevice::CByteQueue::Reserve(size_t more) {
    // Makes room for more bytes behind the held ones, in the cheapest way that works. With
    // capacity 100 and bytes 60 to 90 held, asking for 40 finds only 10 behind, but 30 + 40 fits
    // in 100, so the bytes move to the front. Asking for 80 needs 110, so a block of max(200, 110)
    // = 200 is allocated. Pointers taken from Begin or End before the call may be stale after it.
    if (Empty()) Clear();
    if (m_Capacity - m_End >= more) return true;
    const size_t held = Size();
    if (m_Data && held + more <= m_Capacity) {
        // The old and new places can overlap, which memcpy does not allow.
        std::memmove(m_Data.get(), Begin(), held);
        m_Start = 0;
        m_End = held;
        return true;
    }
    const size_t capacity = std::max(m_Capacity * 2, held + more);
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[capacity]);
    // A failed allocation returns false before any member has changed, so the bytes held so far
    // stay usable.
    if (!data) return false;
    if (held > 0) std::memcpy(data.get(), Begin(), held);
    m_Data = std::move(data);
    m_Capacity = capacity;
    m_Start = 0;
    m_End = held;
    return true;
}

bool CSslBaseDevice::CByteQueue::Append(const uint8_t* data, size_t n) {
    if (n == 0) return true;
    if (!Reserve(n)) return false;
    std::memcpy(End(), data, n);
    Commit(n);
    return true;
}

// ---- Status names ---------------------------------------------------------------------

Base::String CSslBaseDevice::GetStatusName(Win32::SECURITY_STATUS status) {
    switch (status) {
        case Win32::SEC_E_OK: return Base::String(u"SEC_E_OK");
        case Win32::SEC_I_CONTINUE_NEEDED: return Base::String(u"SEC_I_CONTINUE_NEEDED");
        case Win32::SEC_I_COMPLETE_NEEDED: return Base::String(u"SEC_I_COMPLETE_NEEDED");
        case Win32::SEC_I_COMPLETE_AND_CONTINUE: return Base::String(u"SEC_I_COMPLETE_AND_CONTINUE");
        case Win32::SEC_I_INCOMPLETE_CREDENTIALS: return Base::String(u"SEC_I_INCOMPLETE_CREDENTIALS");
        case Win32::SEC_E_INVALID_TOKEN: return Base::String(u"SEC_E_INVALID_TOKEN");
        case Win32::SEC_E_INCOMPLETE_MESSAGE: return Base::String(u"SEC_E_INCOMPLETE_MESSAGE");
        default: return Base::String::Format(u"0x%08X", static_cast<uint32_t>(status));
    }
}

// ---- Life cycle -----------------------------------------------------------------------

int CSslBaseDevice::Initialize(DWORD timeoutMs) {
    (void)timeoutMs;  // the handshake has its own deadline
    if (m_Established.load() && m_Initialized.load() && m_TcpBaseDevice->CheckConnection() == 1) return 1;
    if (m_Established.load()) Close();  // the old connection is of no use any more
    if (InitializeInternal() == 1) return 1;
    Close();
    return 0;
}

int CSslBaseDevice::CheckConnection() { return m_TcpBaseDevice->CheckConnection(); }

// Takes m_SslLock and m_Lock itself, one after the other, so it is called with neither held. The
// flags are cleared last; a call that gets past them in the meantime still finds m_Context null
// under the lock.
void CSslBaseDevice::Close() {
    m_TcpBaseDevice->Close();
    {
        Os::MutexLock guard(m_SslLock);
        FreeTlsLocked();
        ResetBuffersLocked();
        m_StreamSizes = SslStreamSizes();
    }
    {
        Os::MutexLock guard(m_Lock);
        m_Operations.clear();
    }
    m_Established.store(0);
    m_Initialized.store(0);
}

// As Close, but the transport only drops its peer instead of closing. When the transport refuses,
// the return is 0 and the TLS state is untouched.
int CSslBaseDevice::DropPeer() {
    if (!m_TcpBaseDevice->DropPeer()) return 0;
    {
        Os::MutexLock guard(m_SslLock);
        FreeTlsLocked();
        ResetBuffersLocked();
        m_StreamSizes = SslStreamSizes();
    }
    {
        Os::MutexLock guard(m_Lock);
        m_Operations.clear();
    }
    m_Established.store(0);
    m_Initialized.store(0);
    return 1;
}

// The own records stop and the secrets are wiped before the OpenSSL objects go. The BIO pointers
// are only borrowed from the SSL object, so they are nulled with it and never freed on their own.
void CSslBaseDevice::FreeTlsLocked() {
    StopOwnRecordsLocked();
    ForgetSecretsLocked();
    if (m_Context) SSL_free(m_Context);  // frees both BIOs
    m_Context = nullptr;
    m_ReadBio = nullptr;
    m_WriteBio = nullptr;
    if (m_Credentials) SSL_CTX_free(m_Credentials);
    m_Credentials = nullptr;
}

// Takes ownership of the context in every case: it is stored in m_Credentials before anything can
// fail, and FreeTlsLocked releases it later. A null context only tears down the old connection and
// returns false.
bool CSslBaseDevice::CreateConnection(SSL_CTX* context, bool server) {
    Os::MutexLock guard(m_SslLock);
    StopOwnRecordsLocked();
    ForgetSecretsLocked();
    if (m_Context) SSL_free(m_Context);
    m_Context = nullptr;
    m_ReadBio = m_WriteBio = nullptr;
    // The same context may be passed again for a new connection; freeing it here would leave the
    // code below with a dangling pointer.
    if (m_Credentials && m_Credentials != context) SSL_CTX_free(m_Credentials);
    m_Credentials = context;
    if (!context) return false;
    ResetBuffersLocked();
    m_StreamSizes = SslStreamSizes();
    m_Established.store(0);
    m_Server = server;
    // Both counters start at zero with each connection, because StartOwnRecordsLocked takes its
    // first write sequence number from one and demands zero of the other.
    m_OpenSslWrites = 0;
    m_OpenSslReads = 0;
    // The key log is how OpenSSL hands out the TLS 1.3 traffic secrets. Without this callback both
    // secret lengths stay zero and the device has nothing to build its own record keys from.
    SSL_CTX_set_keylog_callback(context, &CSslBaseDevice::KeyLogLine);
    SSL* ssl = SSL_new(context);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    // Slot 0 carries this device to the two static callbacks, which get only the SSL pointer. On
    // failure the BIOs are freed one by one, because they do not belong to the SSL object before
    // SSL_set_bio.
    if (!ssl || !in || !out || SSL_set_ex_data(ssl, 0, this) != 1) {
        if (ssl) SSL_free(ssl);
        if (in) BIO_free(in);
        if (out) BIO_free(out);
        ERR_clear_error();
        return false;
    }
    // An empty memory BIO reports "retry" rather than end of file.
    BIO_set_mem_eof_return(in, -1);
    // With the same setting on both BIOs, an empty one makes OpenSSL report SSL_ERROR_WANT_READ,
    // which step and DecryptAll take as a request for more input and not as the end of the stream.
    BIO_set_mem_eof_return(out, -1);
    SSL_set_bio(ssl, in, out);
    SSL_set_msg_callback(ssl, &CSslBaseDevice::RecordSeen);
    if (server) SSL_set_accept_state(ssl);
    else SSL_set_connect_state(ssl);
    m_Context = ssl;
    m_ReadBio = in;
    m_WriteBio = out;
    return true;
}

// The last step of set-up, called once RunHandshake has returned true. It returns false while the
// handshake is unfinished and then leaves the sizes and the flag as they were.
bool CSslBaseDevice::LoadStreamSizes() {
    Os::MutexLock guard(m_SslLock);
    if (!m_Context || !SSL_is_init_finished(m_Context)) return false;
    m_StreamSizes.cbHeader = kRecordHeader;
    m_StreamSizes.cbMaximumMessage = kMaximumMessage;
    // The largest expansion a record may carry behind its plaintext (MAC,
    // padding, explicit nonce, tag, the TLS 1.3 content type).
    m_StreamSizes.cbTrailer = SSL3_RT_MAX_ENCRYPTED_OVERHEAD;
    m_StreamSizes.cBuffers = 4;
    m_StreamSizes.cbBlockSize = 16;
    // The record layer is chosen before m_Established is set, so a call that sees the flag and
    // then takes the lock finds the choice already made.
    StartOwnRecordsLocked();
    m_Established.store(1);
    return true;
}

SslStreamSizes CSslBaseDevice::GetStreamSizes() {
    Os::MutexLock guard(m_SslLock);
    return m_StreamSizes;
}

int CSslBaseDevice::HasOwnRecords() {
    Os::MutexLock guard(m_SslLock);
    return m_OwnRecords ? 1 : 0;
}

Base::String CSslBaseDevice::GetProtocolName() {
    Os::MutexLock guard(m_SslLock);
    if (!m_Context || !m_Established.load()) return Base::String();
    return Base::String(SSL_get_version(m_Context));
}

// Gives keying material bound to this session for the given label. No context value is used, hence
// the null pointer with a zero length and a zero flag. The label's length goes without its
// terminating zero.
bool CSslBaseDevice::ExportKeyingMaterial(const char* label, uint8_t* out, size_t length) {
    if (!label || !out || length == 0) return false;
    Os::MutexLock guard(m_SslLock);
    if (!m_Context || !m_Established.load()) return false;
    return SSL_export_keying_material(m_Context, out, length, label, std::strlen(label), nullptr, 0, 0) == 1;
}

// Gives the SHA-256 fingerprints of both certificates, ordered by role and not by own and peer, so
// the two ends of one session get the same pair. It returns false when either end has no
// certificate, for example when a client sent none to this server.
bool CSslBaseDevice::DescribeSession(SessionParties& out) {
    Os::MutexLock guard(m_SslLock);
    if (!m_Context || !m_Established.load()) return false;
    // Both pointers are borrowed from the SSL object, so they are not freed here and are used only
    // while the lock is held.
    X509* own = SSL_get_certificate(m_Context);
    X509* peer = SSL_get0_peer_certificate(m_Context);
    if (!own || !peer) return false;
    SessionParties parties;
    parties.thisEndIsClient = !m_Server;
    unsigned int clientLength = 0, serverLength = 0;
    if (X509_digest(m_Server ? peer : own, EVP_sha256(), parties.clientCertificate, &clientLength) != 1 ||
        X509_digest(m_Server ? own : peer, EVP_sha256(), parties.serverCertificate, &serverLength) != 1 ||
        clientLength != SessionParties::kFingerprintBytes || serverLength != SessionParties::kFingerprintBytes) {
        ERR_clear_error();
        return false;
    }
    // Written only when both digests succeeded; on failure the caller's structure keeps its old
    // content.
    out = parties;
    return true;
}

// Ends a handshake running on another thread: the event is tested before each transport call of
// the handshake and waited on during it and during the pauses. AllowHandshake takes the signal
// back so that a later handshake can run.
void CSslBaseDevice::AbortHandshake() { m_AbortEvent.Set(); }
void CSslBaseDevice::AllowHandshake() { m_AbortEvent.Reset(); }

// ---- The own records: set-up ----------------------------------------------------------

void CSslBaseDevice::KeyLogLine(const SSL* ssl, const char* line) {
    // Picks the two application traffic secrets out of OpenSSL's key log lines and ignores every
    // other label. A line that does not parse leaves a length of zero, which the rest of the code
    // reads as having no secret.
    auto* self = static_cast<CSslBaseDevice*>(SSL_get_ex_data(ssl, 0));
    if (!self || !line) return;
    // Called inside SSL_do_handshake, under the device's m_SslLock.
    static constexpr char kClient[] = "CLIENT_TRAFFIC_SECRET_0 ";
    static constexpr char kServer[] = "SERVER_TRAFFIC_SECRET_0 ";
    uint8_t* secret = nullptr;
    size_t* length = nullptr;
    const char* p = nullptr;
    if (std::strncmp(line, kClient, sizeof kClient - 1) == 0) {
        secret = self->m_ClientSecret;
        length = &self->m_ClientSecretLength;
        // The label constant ends with a space, so p now stands on the client random, and the next
        // space found is the one before the secret.
        p = line + sizeof kClient - 1;
    } else if (std::strncmp(line, kServer, sizeof kServer - 1) == 0) {
        secret = self->m_ServerSecret;
        length = &self->m_ServerSecretLength;
        p = line + sizeof kServer - 1;
    } else {
        return;
    }
    // "<label> <client random> <secret>", both in hexadecimal.
    p = std::strchr(p, ' ');
    if (!p) return;
    ++p;
    size_t n = 0;
    // Two digits make a byte, so "0A" gives 10. The second digit is looked at only if the first
    // was valid, so the loop does not read past the terminating zero.
    while (n < CTls13TrafficKeys::kMaxSecret && HexDigit(p[0]) >= 0 && HexDigit(p[1]) >= 0) {
        secret[n++] = static_cast<uint8_t>(HexDigit(p[0]) << 4 | HexDigit(p[1]));
        p += 2;
    }
    // Anything left over spoils the line: an odd digit, a stray character, or a secret longer than
    // kMaxSecret. Such a secret is dropped whole and not used cut short.
    if (*p != '\0' && *p != '\n') n = 0;
    if (n == 0) OPENSSL_cleanse(secret, CTls13TrafficKeys::kMaxSecret);
    *length = n;
}

void CSslBaseDevice::RecordSeen(int writing, int version, int contentType, const void* data, size_t length, SSL* ssl,
                                void* arg) {
    (void)version;
    (void)data;
    (void)length;
    (void)arg;
    // Each record OpenSSL writes or reads shows its header once.
    if (contentType != SSL3_RT_HEADER) return;
    auto* self = static_cast<CSslBaseDevice*>(SSL_get_ex_data(ssl, 0));
    if (!self) return;
    // Called inside SSL_do_handshake, under the device's m_SslLock. A
    // secret is logged before the first record under it.
    const bool clientSecret = (writing != 0) != self->m_Server;
    // Records seen before the secret exists are still under handshake keys and have their own
    // numbering, so they are not counted.
    if ((clientSecret ? self->m_ClientSecretLength : self->m_ServerSecretLength) == 0) return;
    if (writing) ++self->m_OpenSslWrites;
    else ++self->m_OpenSslReads;
}

void CSslBaseDevice::ForgetSecretsLocked() {
    OPENSSL_cleanse(m_ClientSecret, sizeof m_ClientSecret);
    OPENSSL_cleanse(m_ServerSecret, sizeof m_ServerSecret);
    m_ClientSecretLength = 0;
    m_ServerSecretLength = 0;
}

// Decides who handles records from here on. Only if every condition holds does the device take
// over; otherwise OpenSSL keeps the records and the connection works through SSL_read and
// SSL_write. The secrets are wiped in both cases.
void CSslBaseDevice::StartOwnRecordsLocked() {
    StopOwnRecordsLocked();
    const SSL_CIPHER* cipher = SSL_get_current_cipher(m_Context);
    const Tls13Suite suite = SSL_version(m_Context) == TLS1_3_VERSION && cipher
                                 ? Tls13SuiteFromId(SSL_CIPHER_get_protocol_id(cipher))
                                 : Tls13Suite::None;
    // Each end reads with the peer's secret and writes with its own, so a server reads under the
    // client secret.
    const uint8_t* readSecret = m_Server ? m_ClientSecret : m_ServerSecret;
    const size_t readLength = m_Server ? m_ClientSecretLength : m_ServerSecretLength;
    const uint8_t* writeSecret = m_Server ? m_ServerSecret : m_ClientSecret;
    const size_t writeLength = m_Server ? m_ServerSecretLength : m_ClientSecretLength;
    // OpenSSL may have written records under the application write secret
    // already (the session tickets a server sends as its handshake ends):
    // ours follow them, so no sequence number (nonce) is used twice. It
    // must have read nothing under the read secret, nor read ahead, and
    // hold nothing unsent.
    SSL_set_msg_callback(m_Context, nullptr);
    // The order of the chain matters: the lanes are prepared from keys that Set has just filled
    // in. A suite of None, meaning another protocol version or a cipher not supported here, ends
    // the chain at its first test.
    bool ok = suite != Tls13Suite::None && SSL_has_pending(m_Context) == 0 && BIO_ctrl_pending(m_WriteBio) == 0 &&
              m_OpenSslReads == 0 && m_ReadKeys.Set(suite, readSecret, readLength) &&
              m_WriteKeys.Set(suite, writeSecret, writeLength) && PrepareLanesLocked(true) &&
              PrepareLanesLocked(false);
    // If OpenSSL sent two session tickets under this secret, they used the numbers 0 and 1, and
    // the first record sealed here gets number 2.
    if (ok) m_WriteKeys.m_Sequence = m_OpenSslWrites;
    // Bytes that arrived behind the peer's last handshake message are its
    // first records.
    const size_t held = ok ? BIO_ctrl_pending(m_ReadBio) : 0;
    if (ok && held > 0) {
        // The bytes must leave the BIO because nothing reads it any more once the own records are
        // in use. Only an exact read counts, since a lost byte would put the record boundaries out
        // of step.
        ok = m_CipherIn.Reserve(held) && BIO_read(m_ReadBio, m_CipherIn.End(), static_cast<int>(held)) ==
                                             static_cast<int>(held);
        if (ok) m_CipherIn.Commit(held);
    }
    ERR_clear_error();
    ForgetSecretsLocked();
    if (ok) m_OwnRecords = true;
    else StopOwnRecordsLocked();
}

// Also serves as the undo of a StartOwnRecordsLocked that got only part of the way, so it must
// work whichever keys and lanes were set up.
void CSslBaseDevice::StopOwnRecordsLocked() {
    m_OwnRecords = false;
    m_ReadKeys.Clear();
    m_WriteKeys.Clear();
    for (CTls13Lane& lane : m_SealLanes) lane.Release();
    for (CTls13Lane& lane : m_OpenLanes) lane.Release();
    m_HandshakeIn.clear();
    m_KeyUpdateOwed = false;
}

// Binds every lane of one direction to the current keys. It has to run again after each key
// update, and only while no helper is working, because the helpers use the same lanes.
bool CSslBaseDevice::PrepareLanesLocked(bool seal) {
    CTls13Lane* lanes = seal ? m_SealLanes : m_OpenLanes;
    const CTls13TrafficKeys& keys = seal ? m_WriteKeys : m_ReadKeys;
    for (uint32_t i = 0; i < kLanes; ++i)
        if (!lanes[i].Prepare(keys, seal)) return false;
    return true;
}

// Returns the helper threads, or null when all work is to be done by the caller. The outcome of
// the first attempt is kept, a null one included, so threads that could not be started are not
// tried again for each batch.
CRecordWorkers* CSslBaseDevice::WorkersLocked() {
    if (!m_WorkersTried) {
        // Started by the thread that first has a batch for them (the IO
        // thread), whose scheduling they take.
        m_WorkersTried = true;
        const uint32_t wanted = m_RecordHelpers.load();
        // UINT32_MAX asks for the default number and 0 for none. The cap of kLanes - 1 keeps one
        // lane for the calling thread, which works on the batch too.
        const uint32_t helpers = std::min(kLanes - 1, wanted == UINT32_MAX ? CRecordWorkers::DefaultHelpers() : wanted);
        if (helpers > 0) {
            m_Workers = std::make_unique<CRecordWorkers>(helpers);
            if (m_Workers->Helpers() == 0) m_Workers.reset();
        }
    }
    return m_Workers.get();
}

// ---- Operation table ------------------------------------------------------------------

void CSslBaseDevice::AddOperation(Os::IoOperation* overlapped, const COperationInfo& operation) {
    // Entries are keyed by the address of the caller's operation, so reusing an operation replaces
    // its old entry. GetOperation returns a copy, which lets the caller work on without holding
    // m_Lock.
    Os::MutexLock guard(m_Lock);
    m_Operations[overlapped] = operation;
}

bool CSslBaseDevice::GetOperation(Os::IoOperation* overlapped, COperationInfo* out) {
    Os::MutexLock guard(m_Lock);
    auto it = m_Operations.find(overlapped);
    if (it == m_Operations.end()) return false;
    *out = it->second;
    return true;
}

bool CSslBaseDevice::RemoveOperation(Os::IoOperation* overlapped) {
    Os::MutexLock guard(m_Lock);
    return m_Operations.erase(overlapped) > 0;
}

// ---- Records --------------------------------------------------------------------------

int CSslBaseDevice::EncryptSegment(const uint8_t* source, uint32_t length, uint8_t* dest, uint32_t& destLength) {
    if (!source) HV_THROW(new Base::ArgumentNullException(u"Argument SourceBuffer is NULL"));
    if (!dest) HV_THROW(new Base::ArgumentNullException(u"Argument DestBuffer is NULL"));
    Os::MutexLock guard(m_SslLock);
    if (length == 0 || !m_Initialized.load() || !m_Established.load() || !m_Context) return 0;
    const SslStreamSizes& s = m_StreamSizes;
    // The room asked for is that of a full record even when the message is short, because
    // cbTrailer is an upper bound. The first test also keeps the subtraction in the last one from
    // wrapping.
    if (destLength < s.cbHeader + s.cbMaximumMessage + s.cbTrailer || length > s.cbMaximumMessage ||
        destLength - s.cbHeader < length)
        return 0;
    if (m_OwnRecords) {
        // SealedSizeLocked counts an owed KeyUpdate as well, since SealRecordsLocked writes that
        // ahead of the data into the same buffer.
        if (destLength < SealedSizeLocked(length)) return 0;
        const size_t sealed = SealRecordsLocked(source, length, dest);
        if (sealed == 0) return 0;
        destLength = static_cast<uint32_t>(sealed);
        return 1;
    }
    // Whatever the connection had queued before (a key update answer) goes
    // out first; it must fit as well.
    const size_t before = BIO_ctrl_pending(m_WriteBio);
    if (before > 0) return 0;
    if (SSL_write(m_Context, source, static_cast<int>(length)) != static_cast<int>(length)) return 0;
    const size_t produced = BIO_ctrl_pending(m_WriteBio);
    if (produced > destLength) return 0;
    const int got = BIO_read(m_WriteBio, dest, static_cast<int>(produced));
    if (got != static_cast<int>(produced)) return 0;
    destLength = static_cast<uint32_t>(got);
    return 1;
}

// Builds one block for a single transport write: first the bytes still owed from earlier writes,
// then the new records. Null means failure or nothing to encrypt.
Base::SmartPtr<Base::ByteArray> CSslBaseDevice::EncryptBuffer(const uint8_t* source, uint32_t length) {
    if (!source || length == 0) return nullptr;
    Os::MutexLock guard(m_SslLock);
    if (!m_Initialized.load() || !m_Established.load() || !m_Context) return nullptr;
    const SslStreamSizes& s = m_StreamSizes;
    const uint64_t M = s.cbMaximumMessage;
    // Rounded up: a length of 2 * M + 1 gives 2 + 1 = 3 records. Each is given the largest
    // overhead, so the room is an upper bound and the array is cut to the bytes used at the end.
    const uint64_t records = length / M + (length % M ? 1 : 0);
    const uint64_t queued = m_OwnRecords ? (m_KeyUpdateOwed ? kKeyUpdateRecord : 0) : BIO_ctrl_pending(m_WriteBio);
    const uint64_t room = m_WriteCarry.Size() + queued + records * (M + s.cbHeader + s.cbTrailer);
    // The transport takes its length as a 32-bit number, so a larger block could not be handed
    // over in one write.
    if (room > 0xFFFFFFFFull) return nullptr;
    Base::SmartPtr<Base::ByteArray> out = new Base::ByteArray(room);
    if (!out->get_Data()) return nullptr;
    uint8_t* data = out->get_Data();
    uint64_t at = 0;
    if (!m_WriteCarry.Empty()) {
        std::memcpy(data, m_WriteCarry.Begin(), m_WriteCarry.Size());
        at = m_WriteCarry.Size();
    }
    if (m_OwnRecords) {
        const size_t sealed = SealRecordsLocked(source, length, data + at);
        if (sealed == 0) return nullptr;
        at += sealed;
    } else {
        for (uint64_t done = 0; done < length;) {
            const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(M, length - done));
            if (SSL_write(m_Context, source + done, static_cast<int>(piece)) != static_cast<int>(piece)) return nullptr;
            done += piece;
            // Each write gives one record (plus whatever was queued before it).
            const size_t produced = BIO_ctrl_pending(m_WriteBio);
            if (at + produced > room) return nullptr;
            if (BIO_read(m_WriteBio, data + at, static_cast<int>(produced)) != static_cast<int>(produced))
                return nullptr;
            at += produced;
        }
    }
    // Cleared only now that the copy is part of a finished block. On the failing returns above,
    // the owed bytes are still in the queue.
    m_WriteCarry.Clear();
    out->Resize(at);
    return out;
}

// A memory BIO grows as needed, so anything but a full write counts as failure. Zero bytes succeed
// even without a connection.
bool CSslBaseDevice::FeedCipher(const uint8_t* data, uint32_t length) {
    if (length == 0) return true;
    return m_ReadBio && BIO_write(m_ReadBio, data, static_cast<int>(length)) == static_cast<int>(length);
}

// Runs OpenSSL's reading until it asks for more input, gathering the plaintext in m_PlainBuffer.
// It returns 1 when the input is used up and 0 when reading has ended for good. Plaintext from
// before the failure stays in the buffer and can still be delivered.
int CSslBaseDevice::DecryptAll() {
    if (m_ReadFailed || !m_Context) return 0;
    for (;;) {
        // Room for one whole record behind the held bytes; the buffer grows
        // to the larger of twice its size and what is needed.
        if (m_PlainStart > 0 && m_PlainStart == m_PlainBuffer.size()) {
            m_PlainBuffer.clear();
            m_PlainStart = 0;
        }
        const size_t used = m_PlainBuffer.size();
        if (m_PlainBuffer.capacity() - used < kMaximumMessage) {
            // If the delivered bytes at the front make up the missing room, the held ones are
            // moved down over them; the buffer grows only when that is not enough.
            if (m_PlainStart > 0 && used - m_PlainStart + kMaximumMessage <= m_PlainBuffer.capacity()) {
                m_PlainBuffer.erase(m_PlainBuffer.begin(), m_PlainBuffer.begin() + static_cast<ptrdiff_t>(m_PlainStart));
                m_PlainStart = 0;
            } else {
                m_PlainBuffer.reserve(std::max(m_PlainBuffer.capacity() * 2, used + kMaximumMessage));
            }
        }
        const size_t at = m_PlainBuffer.size();
        // The vector is stretched so that SSL_read can write straight into it, and cut back
        // afterwards to what really arrived, or to the old size when nothing did.
        m_PlainBuffer.resize(at + kMaximumMessage);
        const int n = SSL_read(m_Context, m_PlainBuffer.data() + at, static_cast<int>(kMaximumMessage));
        if (n > 0) {
            m_PlainBuffer.resize(at + static_cast<size_t>(n));
            continue;
        }
        m_PlainBuffer.resize(at);
        const int error = SSL_get_error(m_Context, n);
        ERR_clear_error();
        if (error == SSL_ERROR_WANT_READ) return 1;  // a partial record or nothing left
        // The peer's close_notify, a bad record, a renegotiation request.
        m_ReadFailed = true;
        return 0;
    }
}

// Copies at most length bytes and moves m_PlainStart on, which avoids shifting the rest: with 100
// bytes held and a buffer of 30, the next call starts at byte 30. Once the last byte is out, the
// vector is emptied.
uint32_t CSslBaseDevice::DeliverPlain(uint8_t* buffer, uint32_t length) {
    const uint32_t k = std::min(length, PlainHeld());
    if (k == 0) return 0;
    std::memcpy(buffer, m_PlainBuffer.data() + m_PlainStart, k);
    m_PlainStart += k;
    if (m_PlainStart == m_PlainBuffer.size()) {
        m_PlainBuffer.clear();
        m_PlainStart = 0;
    }
    return k;
}

// The one way plaintext reaches a caller. It returns the bytes delivered; with 0 the caller must
// look at m_ReadFailed to tell a dead stream from one that only needs more input.
uint32_t CSslBaseDevice::DeliverLocked(uint8_t* buffer, uint32_t length) {
    if (!m_OwnRecords) {
        // The result is not needed here: a failure is remembered in m_ReadFailed, and plaintext
        // decrypted before it is still delivered first.
        DecryptAll();
        return DeliverPlain(buffer, length);
    }
    uint32_t delivered = DeliverPlain(buffer, length);
    // Whole records straight into the buffer while their plaintext fits; a
    // record that does not fit, or that is not plain application data, is
    // opened alone and held.
    while (delivered < length && PlainHeld() == 0 && !m_ReadFailed) {
        bool more = false;
        bool bad = false;
        const uint32_t planned = PlanOpenLocked(buffer + delivered, length - delivered, &more, &bad);
        if (planned == 0) {
            if (bad) {
                m_ReadFailed = true;
                break;
            }
            if (!more) break;  // no whole record
        } else {
            // Say three records are planned and the second is a session ticket: opened is 1, the
            // first is consumed, and the ticket is opened again by OpenFrontRecordLocked and
            // dropped. The third was neither counted nor consumed, so the next pass plans it anew,
            // with the right place in the buffer and, after a KeyUpdate, the right key.
            const uint32_t opened = OpenPlannedLocked(planned);
            uint32_t taken = 0;
            for (; taken < opened; ++taken) {
                const uint32_t body = m_OpenPlan[taken].body;
                // A refusal here means too many empty records in a row. The records before it
                // still count as delivered, and the reading ends afterwards.
                if (!CountRecordLocked(body - Tls13Record::kMinBody, Tls13Record::kApplicationData)) break;
                delivered += body - Tls13Record::kMinBody;
                m_CipherIn.Consume(Tls13Record::kHeader + body);
            }
            // Moved on only for records consumed from the queue, so the number always belongs to
            // the record now at its front.
            m_ReadKeys.m_Sequence += taken;
            if (taken < opened) {
                m_ReadFailed = true;
                break;
            }
            if (opened == planned) {
                // With neither flag set, only a partial record is left. Otherwise another pass is
                // needed: it either opens the next record alone or finds the bad header at the
                // front and ends the reading.
                if (!more && !bad) break;
                continue;
            }
        }
        if (!OpenFrontRecordLocked()) break;
        delivered += DeliverPlain(buffer + delivered, length - delivered);
    }
    return delivered;
}

// Gives the place where the transport may write the next encrypted bytes, or null when memory runs
// out. The pointer is used after the lock is released, so nothing may move m_CipherIn until
// CipherArrivedLocked takes the bytes in.
uint8_t* CSslBaseDevice::CipherRoomLocked(uint32_t* room) {
    *room = 0;
    if (m_OwnRecords) {
        // Behind a partial record (what a whole record needs was opened before).
        if (!m_CipherIn.Reserve(kOwnCipherRoom)) return nullptr;
        *room = static_cast<uint32_t>(std::min<size_t>(m_CipherIn.Room(), kOwnCipherRoom));
        return m_CipherIn.End();
    }
    // With OpenSSL's records all that arrives goes to the read BIO at once.
    m_CipherIn.Clear();
    if (!m_CipherIn.Reserve(kBufferSize)) return nullptr;
    *room = kBufferSize;
    return m_CipherIn.End();
}

// Takes in the n bytes the transport wrote at the place CipherRoomLocked gave. A count beyond the
// room is refused before the queue's end is moved.
bool CSslBaseDevice::CipherArrivedLocked(uint32_t n) {
    if (n > m_CipherIn.Room()) return false;
    m_CipherIn.Commit(n);
    if (m_OwnRecords) return true;
    const bool fed = FeedCipher(m_CipherIn.Begin(), static_cast<uint32_t>(m_CipherIn.Size()));
    m_CipherIn.Clear();
    return fed;
}

// The common end after an error that breaks the stream. Close takes m_SslLock, so each call below
// is made after the lock has been released.
DeviceResult CSslBaseDevice::Fail() {
    Close();
    return DeviceResult::Failed;
}

// ---- The own records: opening ---------------------------------------------------------

uint32_t CSslBaseDevice::PlanOpenLocked(uint8_t* out, uint32_t room, bool* more, bool* bad) {
    m_OpenPlan.clear();
    // Application data may not come between the pieces of a handshake
    // message: such a record takes the careful way.
    if (!m_HandshakeIn.empty()) {
        *more = WholeRecordQueuedLocked();
        return 0;
    }
    const uint8_t* p = m_CipherIn.Begin();
    const uint8_t* end = m_CipherIn.End();
    uint64_t sequence = m_ReadKeys.m_Sequence;
    uint32_t used = 0;
    while (end - p >= static_cast<ptrdiff_t>(Tls13Record::kHeader)) {
        // The records listed before a bad header stay in the plan, so good data is delivered
        // before the failure shows. The largest sequence number is refused because no further one
        // could follow it.
        if (!GoodHeader(p) || sequence == UINT64_MAX) {
            *bad = true;
            break;
        }
        const uint32_t body = RecordBody(p);
        if (end - p < static_cast<ptrdiff_t>(Tls13Record::kHeader + body)) break;
        // The plaintext length if the record has no padding. A padded one ends in a zero byte, is
        // not marked as plain data by OpenOne, and takes the way through OpenFrontRecordLocked.
        const uint32_t plain = body - Tls13Record::kMinBody;
        if (plain > room - used || m_OpenPlan.size() >= CRecordWorkers::kMaxRecords) {
            *more = true;
            break;
        }
        // The plan points into m_CipherIn, so the queue must not be moved or refilled before the
        // planned records are opened. Each entry carries its own sequence number, which lets them
        // be opened in any order.
        m_OpenPlan.push_back(COpenPlan{p, body, out + used, sequence++, false});
        used += plain;
        p += Tls13Record::kHeader + body;
    }
    return static_cast<uint32_t>(m_OpenPlan.size());
}

// Opens one planned record on whichever thread runs it. It writes only its own plan entry and
// output range and uses only the given lane; the keys and the plan are shared, so they must not
// change before Finish has returned.
void CSslBaseDevice::OpenOne(void* self, uint32_t index, uint32_t lane) {
    auto* device = static_cast<CSslBaseDevice*>(self);
    COpenPlan& plan = device->m_OpenPlan[index];
    uint8_t last = 0;
    plan.plainData =
        device->m_OpenLanes[lane].Open(device->m_ReadKeys, plan.sequence, plan.record, plan.body, plan.out, &last) &&
        last == Tls13Record::kApplicationData;
}

// Returns how many records from the front are plain application data. Helpers may have opened
// records behind a failed one as well; those do not count, because their place in the output
// assumed that all before them were data.
uint32_t CSslBaseDevice::OpenPlannedLocked(uint32_t count) {
    CRecordWorkers* workers = count >= kOpenOnHelpers ? WorkersLocked() : nullptr;
    if (workers) {
        workers->Post(&CSslBaseDevice::OpenOne, this, count);
        workers->Finish();
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            OpenOne(this, i, 0);
            // Entries not reached keep the false set by PlanOpenLocked, so the count below stops
            // at the same place.
            if (!m_OpenPlan[i].plainData) break;
        }
    }
    uint32_t good = 0;
    while (good < count && m_OpenPlan[good].plainData) ++good;
    return good;
}

bool CSslBaseDevice::CountRecordLocked(size_t length, uint8_t type) {
    // The 32nd empty record in a row still passes and the 33rd does not. Any record with content
    // starts the count again.
    if (length == 0) return ++m_EmptyRecords <= kEmptyRecordLimit;
    m_EmptyRecords = 0;
    // Alerts leave this count alone, as otherwise each user_canceled would reset the very row it
    // belongs to.
    if (type != Tls13Record::kAlert) m_UserCanceledAlerts = 0;
    return true;
}

// Opens the record at the front of m_CipherIn by itself and acts on its real type. The caller must
// have made sure that a whole record is there. A false return means the reading has ended, and
// m_ReadFailed is then set.
bool CSslBaseDevice::OpenFrontRecordLocked() {
    const uint8_t* record = m_CipherIn.Begin();
    const uint32_t body = RecordBody(record);
    // Decrypted into a buffer of its own, because what comes out may be a handshake message or
    // padding that must not reach the caller's memory. It is allocated on first use and kept for
    // later records.
    if (!m_OpenScratch) m_OpenScratch.reset(new (std::nothrow) uint8_t[Tls13Record::kMaxBody]);
    uint8_t* inner = m_OpenScratch.get();
    uint8_t last = 0;
    if (!inner || !GoodHeader(record) || m_ReadKeys.m_Sequence == UINT64_MAX ||
        !m_OpenLanes[0].Open(m_ReadKeys, m_ReadKeys.m_Sequence, record, body, inner, &last)) {
        m_ReadFailed = true;
        return false;
    }
    m_CipherIn.Consume(Tls13Record::kHeader + body);
    // Counted before the content is acted on: a KeyUpdate below replaces the read keys, and this
    // record must not be counted against the new ones.
    ++m_ReadKeys.m_Sequence;
    // The content type is the last byte that is not zero padding.
    size_t length = body - Tls13Record::kMinBody;
    uint8_t type = last;
    // For two bytes of content, the type and two zeros of padding, inner holds four bytes and last
    // is 0. The loop drops one zero, length is 3, and inner[--length] takes the type and leaves a
    // length of 2. A record of nothing but zeros has no type and ends the reading.
    if (type == 0) {
        while (length > 0 && inner[length - 1] == 0) --length;
        if (length == 0) {
            m_ReadFailed = true;
            return false;
        }
        type = inner[--length];
    }
    if (length > Tls13Record::kMaxPlain || !CountRecordLocked(length, type)) {
        m_ReadFailed = true;
        return false;
    }
    switch (type) {
        case Tls13Record::kApplicationData:
            // Plaintext between two pieces of a handshake message breaks the protocol, so leaving
            // the switch here fails the reading.
            if (!m_HandshakeIn.empty()) break;
            if (PlainHeld() == 0) {
                m_PlainBuffer.clear();
                m_PlainStart = 0;
            }
            m_PlainBuffer.insert(m_PlainBuffer.end(), inner, inner + length);
            return true;
        case Tls13Record::kHandshake:
            if (length == 0 || !TakeHandshakeLocked(inner, length)) break;
            return true;
        case Tls13Record::kAlert:
            // close_notify and every other alert end the reading, except a
            // few user_canceled warnings in a row.
            if (length == 2 && inner[1] == kUserCanceled && m_UserCanceledAlerts < kUserCanceledLimit) {
                ++m_UserCanceledAlerts;
                return true;
            }
            break;
        default:
            break;
    }
    m_ReadFailed = true;
    return false;
}

// Gathers handshake bytes and handles each message once it is complete; one record may bring
// several and one message may span records. True also covers an unfinished message, which stays in
// m_HandshakeIn and makes PlanOpenLocked send each further record the careful way.
bool CSslBaseDevice::TakeHandshakeLocked(const uint8_t* data, size_t length) {
    m_HandshakeIn.insert(m_HandshakeIn.end(), data, data + length);
    while (m_HandshakeIn.size() >= 4) {
        const uint8_t* message = m_HandshakeIn.data();
        const uint8_t type = message[0];
        // A three-byte big-endian length behind the type: 04 00 00 0E announces a ticket of 14
        // bytes, 18 with its header.
        const size_t bodyLength = static_cast<size_t>(message[1]) << 16 | static_cast<size_t>(message[2]) << 8 |
                                  message[3];
        size_t limit = 0;
        if (type == kNewSessionTicket && !m_Server) limit = kTicketLimit;
        else if (type == kKeyUpdate) limit = 1;
        else return false;  // not a message a peer sends after the handshake
        // Tested before waiting for the rest, so an oversized message is refused on its header and
        // never gathered.
        if (bodyLength > limit) return false;
        if (m_HandshakeIn.size() < 4 + bodyLength) return true;  // the rest comes in the next records
        const uint8_t* body = message + 4;
        if (type == kNewSessionTicket) {
            // Sessions are not resumed: a well-formed ticket is dropped.
            if (!TicketShape(body, bodyLength)) return false;
            m_HandshakeIn.erase(m_HandshakeIn.begin(), m_HandshakeIn.begin() + static_cast<ptrdiff_t>(4 + bodyLength));
            continue;
        }
        // A KeyUpdate ends its record; the records behind it are under the
        // next read secret.
        if (bodyLength != 1 || body[0] > 1 || m_HandshakeIn.size() != 5) return false;
        const bool requested = body[0] == 1;
        m_HandshakeIn.clear();
        if (!m_ReadKeys.Update() || !PrepareLanesLocked(false)) return false;
        // A flag and not a count, so several requests arriving before the next write are answered
        // by one KeyUpdate.
        if (requested) m_KeyUpdateOwed = true;
        return true;
    }
    return true;
}

// Writes kKeyUpdateRecord bytes to out, so the caller must have left that much room. The message
// itself is still sealed under the old key; the write keys and seal lanes change right after it,
// and each later record uses the new ones.
bool CSslBaseDevice::SealKeyUpdateLocked(uint8_t* out) {
    static constexpr uint8_t kMessage[5] = {kKeyUpdate, 0, 0, 1, 0};  // update_not_requested
    if (m_WriteKeys.m_Sequence == UINT64_MAX ||
        !m_SealLanes[0].Seal(m_WriteKeys, m_WriteKeys.m_Sequence, kMessage, sizeof kMessage, Tls13Record::kHandshake,
                             out))
        return false;
    m_KeyUpdateOwed = false;
    return m_WriteKeys.Update() && PrepareLanesLocked(true);
}

// The size is tested before the header is read, since RecordBody needs all of its bytes.
bool CSslBaseDevice::WholeRecordQueuedLocked() const {
    if (m_CipherIn.Size() < Tls13Record::kHeader) return false;
    return m_CipherIn.Size() >= Tls13Record::kHeader + RecordBody(m_CipherIn.Begin());
}

// ---- The own records: sealing ---------------------------------------------------------

size_t CSslBaseDevice::SealedSizeLocked(uint32_t length) const {
    const size_t records = (static_cast<size_t>(length) + kMaximumMessage - 1) / kMaximumMessage;
    return (m_KeyUpdateOwed ? kKeyUpdateRecord : 0) + length + records * Tls13Record::kOverhead;
}

// Seals on the calling thread and returns the bytes written, 0 on failure. After a failure part of
// the output may be written and some sequence numbers spent; those numbers are not handed out a
// second time.
size_t CSslBaseDevice::SealRecordsLocked(const uint8_t* source, uint32_t length, uint8_t* out) {
    // An owed KeyUpdate goes ahead of the records, as OpenSSL's write would
    // put it.
    size_t at = 0;
    if (m_KeyUpdateOwed) {
        if (!SealKeyUpdateLocked(out)) return 0;
        at = kKeyUpdateRecord;
    }
    const uint64_t records = (static_cast<uint64_t>(length) + kMaximumMessage - 1) / kMaximumMessage;
    // Checked for the whole batch beforehand, so the sequence number cannot wrap and repeat a
    // nonce halfway through.
    if (m_WriteKeys.m_Sequence > UINT64_MAX - records) return 0;
    for (uint32_t done = 0; done < length;) {
        const uint32_t piece = std::min<uint32_t>(kMaximumMessage, length - done);
        if (!m_SealLanes[0].Seal(m_WriteKeys, m_WriteKeys.m_Sequence, source + done, piece,
                                 Tls13Record::kApplicationData, out + at))
            return 0;
        ++m_WriteKeys.m_Sequence;
        at += piece + Tls13Record::kOverhead;
        done += piece;
    }
    return at;
}

// Cuts the slices into records and returns the plaintext bytes planned, which may be fewer than
// offered. A record never spans two slices: sizes of kMaximumMessage + 1 and 10 give three
// records, of kMaximumMessage, 1 and 10 bytes. Empty slices are skipped; a null pointer with a
// size sets *bad.
uint32_t CSslBaseDevice::PlanSealLocked(const Slice* slices, uint32_t count, uint32_t limit, bool* bad) {
    m_SealPlan.clear();
    uint32_t taken = 0;
    for (uint32_t i = 0; i < count && taken < limit; ++i) {
        if (slices[i].size == 0) continue;
        if (!slices[i].data) {
            *bad = true;
            return 0;
        }
        // One batch holds at most kMaxRecords records; the rest is taken by
        // the next call.
        const uint32_t piece = std::min<uint32_t>(slices[i].size, limit - taken);
        uint32_t done = 0;
        while (done < piece && m_SealPlan.size() < CRecordWorkers::kMaxRecords) {
            const uint32_t n = std::min<uint32_t>(kMaximumMessage, piece - done);
            m_SealPlan.push_back(CSealPlan{slices[i].data + done, n, nullptr, 0});
            done += n;
        }
        taken += done;
        // The slice was cut short by the limit or by a full plan. Going on to the next one would
        // leave a gap in the stream.
        if (done < slices[i].size) break;
    }
    return taken;
}

// Seals one planned record on any thread. The failure flag is stored before the release store
// below, so once the sending thread sees the record marked it also sees the failure and does not
// send it.
void CSslBaseDevice::SealOne(void* self, uint32_t index, uint32_t lane) {
    auto* device = static_cast<CSslBaseDevice*>(self);
    const CSealPlan& plan = device->m_SealPlan[index];
    if (!device->m_SealLanes[lane].Seal(device->m_WriteKeys, plan.sequence, plan.plain, plan.length,
                                        Tls13Record::kApplicationData, plan.out))
        device->m_SealFailed.store(true, std::memory_order_relaxed);
    device->m_Sealed[index].store(1, std::memory_order_release);
}

// Seals a batch into m_WriteCarry and sends from there while later records are still being sealed.
// The caller has flushed the queue before. *taken counts the plaintext now sealed, whether or not
// the transport took it yet; a false return means the connection is lost.
bool CSslBaseDevice::WriteNowOwnLocked(const Slice* slices, uint32_t count, uint32_t* taken) {
    *taken = 0;
    bool bad = false;
    const uint32_t plain = PlanSealLocked(slices, count, kOwnWriteNowChunk, &bad);
    if (plain == 0) return !bad;
    const uint32_t records = static_cast<uint32_t>(m_SealPlan.size());
    const size_t ahead = m_KeyUpdateOwed ? kKeyUpdateRecord : 0;
    size_t bytes = ahead;
    for (const CSealPlan& plan : m_SealPlan) bytes += plan.length + Tls13Record::kOverhead;
    // All of it fits behind what is owed, so nothing moves while helpers
    // write into the queue.
    bool sealedOk = m_WriteCarry.Reserve(bytes);
    // One flag per record. The array is replaced only when a larger batch comes, and no helper is
    // running at this point.
    if (sealedOk && records > m_SealedCapacity) {
        m_Sealed.reset(new (std::nothrow) std::atomic<uint8_t>[records]);
        m_SealedCapacity = m_Sealed ? records : 0;
        sealedOk = m_Sealed != nullptr;
    }
    if (sealedOk && ahead > 0) {
        sealedOk = SealKeyUpdateLocked(m_WriteCarry.End());
        if (sealedOk) m_WriteCarry.Commit(ahead);
    }
    // Read after the owed KeyUpdate, because that replaces the write keys and the batch belongs to
    // the new ones.
    const uint64_t first = m_WriteKeys.m_Sequence;
    if (!sealedOk || first > UINT64_MAX - records) {
        LogTransport(u"SslDevice - encryption failed");
        return false;
    }
    // Every record gets its fixed place and number before work starts, so the helpers need no
    // order among themselves. The bytes lie beyond the queue's end until ExtendTo takes them in.
    uint8_t* const base = m_WriteCarry.End();
    uint8_t* at = base;
    for (uint32_t i = 0; i < records; ++i) {
        m_SealPlan[i].out = at;
        m_SealPlan[i].sequence = first + i;
        at += m_SealPlan[i].length + Tls13Record::kOverhead;
        m_Sealed[i].store(0, std::memory_order_relaxed);
    }
    // The end of the first sealed records, counted from the front: 0 gives base, 3 gives the byte
    // behind record 2.
    auto endOf = [&](uint32_t sealed) -> uint8_t* {
        if (sealed == 0) return base;
        const CSealPlan& last = m_SealPlan[sealed - 1];
        return last.out + last.length + Tls13Record::kOverhead;
    };
    m_SealFailed.store(false, std::memory_order_relaxed);
    // One job for all of it: the records go to the transport as soon as
    // they are sealed, in order, while the helpers seal the ones behind;
    // this thread seals records itself while it has nothing to send.
    CRecordWorkers* workers = plain > kSealAloneBytes ? WorkersLocked() : nullptr;
    if (workers) workers->Post(&CSslBaseDevice::SealOne, this, records);
    uint32_t ready = 0;    // sealed, in order
    uint32_t queued = 0;   // handed to the transport (or owed)
    uint32_t begun = 0;    // sealed here without helpers
    bool left = true;      // records no one has begun
    bool sentOk = true;
    bool stopped = false;
    for (;;) {
        while (ready < records && m_Sealed[ready].load(std::memory_order_acquire)) ++ready;
        if (m_SealFailed.load(std::memory_order_relaxed)) break;
        // With ready at 5 and queued at 2, records 2 to 4 go out together. They wait for
        // kSendPieceBytes while this thread can still seal something, and go at once when nothing
        // is left to begin.
        if (ready > queued &&
            (ready == records || !left || static_cast<size_t>(endOf(ready) - endOf(queued)) >= kSendPieceBytes)) {
            m_WriteCarry.ExtendTo(endOf(ready));
            queued = ready;
            const DeviceResult r = FlushCarryLocked();
            if (r != DeviceResult::Done) {
                // The transport takes no more for now: what is sealed is owed.
                sentOk = r != DeviceResult::Failed;
                stopped = true;
                break;
            }
            continue;
        }
        if (queued == records) break;
        if (left) {
            // With helpers, RunOne takes a share of the work on this thread and returns false once
            // no record is left to begin. Without them, begun walks through the plan in order on
            // lane 0.
            left = workers ? workers->RunOne() : begun < records;
            if (!workers && left) SealOne(this, begun++, 0);
            continue;
        }
        // Every record has been begun and the next one in order is still with a helper, so there
        // is nothing to do but look again.
        CpuRelax();
    }
    uint32_t sealed = records;
    if (workers) {
        // Stops further records from being begun and tells how many were. Those already begun are
        // finished, as their sequence numbers are spent and the stream needs them.
        if (stopped || m_SealFailed.load(std::memory_order_relaxed)) sealed = workers->Stop();
        // Also needed before the failing returns: until then helpers may still write into the
        // queue and read the plan.
        workers->Finish();
    } else if (stopped) {
        sealed = begun;
    }
    if (m_SealFailed.load(std::memory_order_relaxed)) {
        LogTransport(u"SslDevice - encryption failed");
        return false;
    }
    if (!sentOk) return false;
    // All that was sealed is now owed in the queue, and the next sequence number follows it. The
    // plaintext of records never begun is not counted in *taken, so it stays with the caller for
    // the next call.
    m_WriteCarry.ExtendTo(endOf(sealed));
    m_WriteKeys.m_Sequence = first + sealed;
    uint32_t plainTaken = 0;
    for (uint32_t i = 0; i < sealed; ++i) plainTaken += m_SealPlan[i].length;
    *taken = plainTaken;
    return true;
}

// ---- Device operations ----------------------------------------------------------------

DeviceResult CSslBaseDevice::Write(const uint8_t* buffer, uint32_t length, DWORD* transferred,
                                   Os::IoOperation* overlapped) {
    if (transferred) *transferred = 0;
    if (!m_Initialized.load() || !m_Established.load()) return DeviceResult::Failed;
    if (length == 0) {
        if (overlapped) overlapped->CompletionEvent().Set();
        return DeviceResult::Done;
    }
    if (!buffer) return Fail();
    Base::SmartPtr<Base::ByteArray> encrypted;
    {
        Os::MutexLock guard(m_SslLock);
        if (m_PendingWrite) return DeviceResult::Failed;  // the first write stays as it is
    }
    encrypted = EncryptBuffer(buffer, length);
    if (!encrypted) {
        LogTransport(u"SslDevice - encryption failed");
        return Fail();
    }
    const uint32_t encryptedLength = static_cast<uint32_t>(encrypted->get_Length());
    {
        Os::MutexLock guard(m_SslLock);
        // Set before the transport sees the data: an overlapped write reads from this array after
        // the call has returned, and this reference keeps it alive until GetAsyncResult collects
        // the result.
        m_PendingWrite = encrypted;
    }
    DWORD sent = 0;
    const DeviceResult r = m_TcpBaseDevice->Write(encrypted->get_Data(), encryptedLength, &sent, overlapped);
    switch (r) {
        case DeviceResult::Pending: {
            COperationInfo info;
            info.m_Type = kWritePending;
            info.m_Length = length;
            // Both lengths are kept, because the transport counts sealed bytes while the caller is
            // told about plaintext.
            info.m_DeviceLength = encryptedLength;
            if (overlapped) AddOperation(overlapped, info);
            return DeviceResult::Pending;
        }
        case DeviceResult::Done:
            {
                Os::MutexLock guard(m_SslLock);
                m_PendingWrite = nullptr;
            }
            if (sent != encryptedLength) {
                LogTransport(u"SslDevice - short write (%u of %u)", sent, encryptedLength);
                return Fail();
            }
            if (transferred) *transferred = length;
            if (overlapped) {
                // Recorded although the write is finished, so that GetAsyncResult can give the
                // plaintext length for this operation.
                COperationInfo info;
                info.m_Type = kWriteDone;
                info.m_Length = length;
                AddOperation(overlapped, info);
            }
            return DeviceResult::Done;
        case DeviceResult::TimedOut:
        case DeviceResult::Failed:
            break;
    }
    // The records are lost with the stream: the connection cannot go on.
    return Fail();
}

// Serves plaintext that is already held first, and asks the transport only when there is none. The
// lock is not held during the transport call.
DeviceResult CSslBaseDevice::Read(uint8_t* buffer, uint32_t length, DWORD* transferred, Os::IoOperation* overlapped) {
    if (transferred) *transferred = 0;
    if (!m_Initialized.load() || !m_Established.load()) return DeviceResult::Failed;
    if (length == 0) {
        if (overlapped) overlapped->CompletionEvent().Set();
        return DeviceResult::Done;
    }
    if (!buffer) return Fail();
    uint32_t delivered = 0;
    bool failed = false;
    uint8_t* cipher = nullptr;
    uint32_t room = 0;
    {
        Os::MutexLock guard(m_SslLock);
        delivered = DeliverLocked(buffer, length);
        if (delivered == 0) {
            // Once the reading has failed no room is asked for, so cipher stays null and the call
            // fails. Plaintext from before the failure has gone out in earlier calls by then.
            if (!m_ReadFailed) cipher = CipherRoomLocked(&room);
            failed = cipher == nullptr;
        }
    }
    if (failed) return Fail();
    if (!cipher) {
        // Served from the plaintext already held.
        if (transferred) *transferred = delivered;
        if (overlapped) {
            COperationInfo info;
            info.m_Type = kReadDone;
            info.m_Length = delivered;
            AddOperation(overlapped, info);
            // The transport has no part in this read, so the completion is signalled here.
            overlapped->CompletionEvent().Set();
        }
        return DeviceResult::Done;
    }
    DWORD got = 0;
    const DeviceResult r = m_TcpBaseDevice->Read(cipher, room, &got, overlapped);
    switch (r) {
        case DeviceResult::Pending: {
            COperationInfo info;
            info.m_Type = kReadPending;
            // The caller's buffer is filled only in GetAsyncResult, so it must stay valid until
            // then. The transport itself writes into m_CipherIn.
            info.m_Buffer = buffer;
            info.m_Length = length;
            info.m_DeviceLength = room;
            if (overlapped) AddOperation(overlapped, info);
            return DeviceResult::Pending;
        }
        case DeviceResult::TimedOut:
            return DeviceResult::TimedOut;
        case DeviceResult::Failed:
            return Fail();
        case DeviceResult::Done:
            break;
    }
    {
        Os::MutexLock guard(m_SslLock);
        const bool fed = got <= room && CipherArrivedLocked(got);
        delivered = fed ? DeliverLocked(buffer, length) : 0;
        // Bytes delivered ahead of a failure still count as success; the failure shows at the next
        // read.
        failed = delivered == 0 && (!fed || m_ReadFailed);
    }
    if (failed) return Fail();
    // A partial record: done with 0 bytes, the engine reads again.
    if (transferred) *transferred = delivered;
    if (overlapped) {
        COperationInfo info;
        info.m_Type = kReadDone;
        info.m_Length = delivered;
        AddOperation(overlapped, info);
    }
    return DeviceResult::Done;
}

// Collects an operation that Write or Read recorded. While the transport still says Pending the
// entry stays, so the call can be repeated; any other outcome removes it, and asking again for the
// same operation then fails.
DeviceResult CSslBaseDevice::GetAsyncResult(Os::IoOperation* overlapped, DWORD* transferred) {
    if (transferred) *transferred = 0;
    if (!overlapped) return DeviceResult::Failed;
    COperationInfo info;
    if (!GetOperation(overlapped, &info)) return DeviceResult::Failed;
    switch (info.m_Type) {
        case kWritePending: {
            DWORD n = 0;
            const DeviceResult r = m_TcpBaseDevice->GetAsyncResult(overlapped, &n);
            if (r == DeviceResult::Pending) return DeviceResult::Pending;
            RemoveOperation(overlapped);
            Base::SmartPtr<Base::ByteArray> pending;
            {
                Os::MutexLock guard(m_SslLock);
                pending = m_PendingWrite;
                m_PendingWrite = nullptr;
            }
            if (r == DeviceResult::Done) {
                if (n != info.m_DeviceLength) {
                    LogTransport(u"SslDevice - short write (%u of %u)", n, info.m_DeviceLength);
                    return Fail();
                }
                if (transferred) *transferred = info.m_Length;
                return DeviceResult::Done;
            }
            if (r == DeviceResult::TimedOut) {
                // Cancelled: the records that did not go out are sent ahead
                // of the next write, so the stream stays whole.
                bool kept = true;
                // If 400 of 1000 sealed bytes went out, bytes 400 to 999 are kept. They are older
                // than whatever m_WriteCarry holds and go in front of it. Their sequence numbers
                // are spent, so dropping them would break the stream for the peer.
                if (n < info.m_DeviceLength && pending && pending->get_Length() >= info.m_DeviceLength) {
                    Os::MutexLock guard(m_SslLock);
                    std::vector<uint8_t> rest(pending->get_Data() + n, pending->get_Data() + info.m_DeviceLength);
                    rest.insert(rest.end(), m_WriteCarry.Begin(), m_WriteCarry.End());
                    m_WriteCarry.Clear();
                    kept = m_WriteCarry.Append(rest.data(), rest.size());
                }
                if (!kept) return Fail();  // the stream cannot stay whole without them
                // The whole plaintext is reported even though the call timed out: its rest is owed
                // by the device, and the caller must not send it again.
                if (transferred) *transferred = info.m_Length;
                return DeviceResult::TimedOut;
            }
            return Fail();
        }
        case kReadPending: {
            DWORD n = 0;
            const DeviceResult r = m_TcpBaseDevice->GetAsyncResult(overlapped, &n);
            if (r == DeviceResult::Pending) return DeviceResult::Pending;
            RemoveOperation(overlapped);
            // No records were taken in, and the connection stays open for another read.
            if (r == DeviceResult::TimedOut) return DeviceResult::TimedOut;
            if (r != DeviceResult::Done) return Fail();
            uint32_t delivered = 0;
            bool failed = false;
            {
                Os::MutexLock guard(m_SslLock);
                // The same finish as in Read: take in the bytes, then open as many records as fit
                // into the buffer remembered at the start. A partial record gives Done with 0
                // bytes.
                const bool fed = n <= info.m_DeviceLength && CipherArrivedLocked(n);
                delivered = fed ? DeliverLocked(info.m_Buffer, info.m_Length) : 0;
                failed = delivered == 0 && (!fed || m_ReadFailed);
            }
            if (failed) return Fail();
            if (transferred) *transferred = delivered;
            return DeviceResult::Done;
        }
        case kReadDone:
        case kWriteDone:
            RemoveOperation(overlapped);
            if (transferred) *transferred = info.m_Length;
            return DeviceResult::Done;
        default:
            RemoveOperation(overlapped);
            return DeviceResult::Failed;
    }
}

void CSslBaseDevice::CancelPendingOperations() { m_TcpBaseDevice->CancelPendingOperations(); }

bool CSslBaseDevice::CancelOperation(Os::IoOperation* overlapped) {
    return overlapped != nullptr && m_TcpBaseDevice->CancelOperation(overlapped);
}

// ---- The readiness path ---------------------------------------------------------------

int CSslBaseDevice::GetWaitDescriptor() {
    if (!m_Initialized.load() || !m_Established.load()) return -1;
    return m_TcpBaseDevice->GetWaitDescriptor();
}

int CSslBaseDevice::DuplicateWaitDescriptor() {
    if (!m_Initialized.load() || !m_Established.load()) return -1;
    return m_TcpBaseDevice->DuplicateWaitDescriptor();
}

void CSslBaseDevice::SetCloseWake(Os::Event* wake) { m_TcpBaseDevice->SetCloseWake(wake); }

// Anyone waiting on the descriptor should ask this first: bytes already taken from the transport
// do not make it readable again. A whole sealed record counts too, since ReadNow can open it
// without new input.
bool CSslBaseDevice::HoldsInput() {
    Os::MutexLock guard(m_SslLock);
    return PlainHeld() > 0 || (m_OwnRecords && !m_ReadFailed && WholeRecordQueuedLocked());
}

bool CSslBaseDevice::HoldsOutput() {
    Os::MutexLock guard(m_SslLock);
    return !m_WriteCarry.Empty();
}

// Reads without waiting and returns Done only with at least one byte. Where Read may finish with 0
// bytes for a partial record, this goes back to the transport until a record is whole or nothing
// more is there.
DeviceResult CSslBaseDevice::ReadNow(uint8_t* buffer, uint32_t length, uint32_t* got) {
    if (got) *got = 0;
    if (!m_Initialized.load() || !m_Established.load()) return DeviceResult::Failed;
    if (!buffer || length == 0) return Fail();
    for (;;) {
        uint8_t* cipher = nullptr;
        uint32_t room = 0;
        {
            Os::MutexLock guard(m_SslLock);
            const uint32_t delivered = DeliverLocked(buffer, length);
            if (delivered > 0) {
                if (got) *got = delivered;
                return DeviceResult::Done;
            }
            if (!m_ReadFailed) cipher = CipherRoomLocked(&room);
        }
        if (!cipher) return Fail();
        uint32_t n = 0;
        const DeviceResult r = m_TcpBaseDevice->ReadNow(cipher, room, &n);
        if (r == DeviceResult::Pending) return DeviceResult::Pending;
        if (r != DeviceResult::Done) return Fail();
        Os::MutexLock guard(m_SslLock);
        if (n > room || !CipherArrivedLocked(n)) {
            m_ReadFailed = true;  // the next pass fails
        }
    }
}

// Sends what is owed, piece by piece. Done means the queue is empty; on any other result the
// unsent bytes are still at its front. The cap of 0x40000000 keeps the size within the slice's 32
// bits.
DeviceResult CSslBaseDevice::FlushCarryLocked() {
    while (!m_WriteCarry.Empty()) {
        Slice slice{m_WriteCarry.Begin(), static_cast<uint32_t>(std::min<size_t>(m_WriteCarry.Size(), 0x40000000))};
        uint32_t n = 0;
        const DeviceResult r = m_TcpBaseDevice->WriteNow(&slice, 1, &n);
        if (r != DeviceResult::Done) return r;
        m_WriteCarry.Consume(n);
    }
    return DeviceResult::Done;
}

// The OpenSSL counterpart of the sealing above. All that the write BIO holds after each SSL_write
// is moved to the queue, so a message OpenSSL had queued itself keeps its place ahead of the data.
bool CSslBaseDevice::EncryptOntoCarryLocked(const uint8_t* source, uint32_t length) {
    if (!m_Context || !m_WriteBio) return false;
    for (uint32_t done = 0; done < length;) {
        const uint32_t piece = std::min<uint32_t>(kMaximumMessage, length - done);
        if (SSL_write(m_Context, source + done, static_cast<int>(piece)) != static_cast<int>(piece)) {
            ERR_clear_error();
            return false;
        }
        done += piece;
        const size_t produced = BIO_ctrl_pending(m_WriteBio);
        if (!m_WriteCarry.Reserve(produced)) return false;
        if (BIO_read(m_WriteBio, m_WriteCarry.End(), static_cast<int>(produced)) != static_cast<int>(produced))
            return false;
        m_WriteCarry.Commit(produced);
    }
    return true;
}

// Takes as much plaintext as one chunk allows and reports it in written, even if part of its
// records is still owed; the caller goes on from there and does not repeat it. A count of 0 only
// pushes out what is owed.
DeviceResult CSslBaseDevice::WriteNow(const Slice* slices, uint32_t count, uint32_t* written) {
    if (written) *written = 0;
    if (!m_Initialized.load() || !m_Established.load()) return DeviceResult::Failed;
    bool failed = false;
    DeviceResult result = DeviceResult::Done;
    uint32_t taken = 0;
    {
        Os::MutexLock guard(m_SslLock);
        // An overlapped write still in flight holds earlier records, so nothing may be sent past
        // it.
        DeviceResult r = m_PendingWrite ? DeviceResult::Pending : FlushCarryLocked();
        if (r == DeviceResult::Failed) {
            failed = true;
        } else if (r == DeviceResult::Pending) {
            // Still owed: nothing new is taken before it went out.
            result = count > 0 ? DeviceResult::Pending : DeviceResult::Done;
        } else if (m_OwnRecords) {
            failed = !WriteNowOwnLocked(slices, count, &taken);
        } else {
            for (uint32_t i = 0; i < count && taken < kWriteNowChunk && !failed; ++i) {
                if (slices[i].size == 0) continue;
                if (!slices[i].data) {
                    failed = true;
                    break;
                }
                const uint32_t piece = std::min<uint32_t>(slices[i].size, kWriteNowChunk - taken);
                if (!EncryptOntoCarryLocked(slices[i].data, piece)) {
                    LogTransport(u"SslDevice - encryption failed");
                    failed = true;
                    break;
                }
                taken += piece;
                if (piece < slices[i].size) break;
            }
            // What the transport does not take now is owed; the bytes are
            // taken either way.
            if (!failed && FlushCarryLocked() == DeviceResult::Failed) failed = true;
        }
    }
    if (failed) return Fail();
    if (written) *written = taken;
    return result;
}

// ---- Handshake ------------------------------------------------------------------------

int64_t CSslBaseDevice::MakeDeadline() const {
    const DWORD limit = m_HandshakeTimeoutMs.load();
    if (limit == 0) return -1;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count() + limit;
}

DWORD CSslBaseDevice::Remaining(int64_t deadline) {
    if (deadline < 0) return Win32::INFINITE;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    if (now >= deadline) return 0;
    // The cap keeps a finite wait from ever equalling INFINITE. WaitHandshakeOperation looks at
    // the deadline again after a timeout, so a capped wait simply goes on.
    return static_cast<DWORD>(std::min<int64_t>(deadline - now, 0x7FFFFFFF));
}

// True means the operation is finished and its result can be collected. On false it has been
// cancelled here and its result collected, because op lives on the caller's stack and is gone soon
// after.
bool CSslBaseDevice::WaitHandshakeOperation(Os::IoOperation& op, int64_t deadline) {
    Os::Waitable* handles[2] = {&op.CompletionEvent(), &m_AbortEvent};
    for (;;) {
        const DWORD left = Remaining(deadline);
        const DWORD r = left == 0 ? Win32::WAIT_TIMEOUT : Os::WaitForMultiple(handles, 2, false, left);
        if (r == Win32::WAIT_OBJECT_0) return true;
        if (r == Win32::WAIT_OBJECT_0 + 1) {
            LogTransport(u"SslDevice - handshake stopped");
        } else if (r == Win32::WAIT_TIMEOUT) {
            if (Remaining(deadline) > 0) continue;
            LogTransport(u"SslDevice - handshake deadline passed");
        } else {
            LogTransport(u"SslDevice - handshake wait failed");
        }
        // The operation is cancelled, so the transport never touches the
        // handshake's record or buffer again.
        m_TcpBaseDevice->CancelOperation(&op);
        DWORD ignored = 0;
        (void)m_TcpBaseDevice->GetAsyncResult(&op, &ignored);
        return false;
    }
}

// With 0 ms it only tests the event; otherwise the wait ends early as soon as the handshake is
// aborted.
bool CSslBaseDevice::PauseUnlessAborted(DWORD ms) {
    if (m_AbortEvent.IsSignalled() ||
        (ms > 0 && Os::WaitForSingle(&m_AbortEvent, ms) == Win32::WAIT_OBJECT_0)) {
        LogTransport(u"SslDevice - handshake stopped");
        return false;
    }
    return true;
}

bool CSslBaseDevice::HandshakePause(int64_t deadline) {
    return PauseUnlessAborted(std::min(m_HandshakePauseMs.load(), Remaining(deadline)));
}

// True only when every byte went out, as a cut flight could not be continued. An empty flight
// succeeds without touching the transport.
bool CSslBaseDevice::HandshakeSend(const uint8_t* data, uint32_t length, int64_t deadline) {
    if (length == 0) return true;
    if (m_AbortEvent.IsSignalled()) return false;
    Os::IoOperation op;
    DWORD sent = 0;
    DeviceResult r = m_TcpBaseDevice->Write(data, length, &sent, &op);
    if (r == DeviceResult::Pending) {
        if (!WaitHandshakeOperation(op, deadline)) return false;
        r = m_TcpBaseDevice->GetAsyncResult(&op, &sent);
    }
    return r == DeviceResult::Done && sent == length;
}

// True with *received at 0 is possible; RunHandshake treats that as the end of the connection.
bool CSslBaseDevice::HandshakeReceive(uint8_t* buffer, uint32_t size, uint32_t* received, int64_t deadline) {
    *received = 0;
    if (m_AbortEvent.IsSignalled()) return false;
    Os::IoOperation op;
    DWORD got = 0;
    DeviceResult r = m_TcpBaseDevice->Read(buffer, size, &got, &op);
    if (r == DeviceResult::Pending) {
        if (!WaitHandshakeOperation(op, deadline)) return false;
        r = m_TcpBaseDevice->GetAsyncResult(&op, &got);
    }
    if (r != DeviceResult::Done) return false;
    *received = got;
    return true;
}

// Drives SSL_do_handshake by hand: bytes from the transport go into the read BIO, one step runs,
// and what it produced is sent. The lock is held for each step but not during transport calls or
// pauses, so another thread can close the device in between; step and held therefore test their
// pointers anew each time.
bool CSslBaseDevice::RunHandshake(bool server) {
    const char16_t* readLine = server ? u"AcceptSecurityContext bytes read: %d (%d total)"
                                      : u"InitSecurityContext bytes read: %d (%d total)";
    const char16_t* returnedLine =
        server ? u"AcceptSecurityContext returned %s" : u"InitializeSecurityContext returned %s";
    const char16_t* failedLine =
        server ? u"AcceptSecurityContext failed, returned %s" : u"InitializeSecurityContext failed, returned %s";
    const int64_t deadline = MakeDeadline();
    std::vector<uint8_t> input(kHandshakeInputLimit);
    std::vector<uint8_t> output;

    // One step: SSL_do_handshake, then the flight it produced, as a status.
    auto step = [&](Win32::SECURITY_STATUS* status) -> bool {
        Os::MutexLock guard(m_SslLock);
        if (!m_Context) return false;
        const int r = SSL_do_handshake(m_Context);
        const size_t produced = BIO_ctrl_pending(m_WriteBio);
        output.resize(produced);
        // The write BIO is emptied after each step, a failed one included. This delivers the alert
        // on an error, and at the end it leaves nothing unsent, which StartOwnRecordsLocked
        // requires.
        if (produced > 0 && BIO_read(m_WriteBio, output.data(), static_cast<int>(produced)) != static_cast<int>(produced))
            return false;
        if (r == 1) {
            *status = Win32::SEC_E_OK;
        } else {
            const int error = SSL_get_error(m_Context, r);
            // Wanting input after producing a flight means send it and go on; wanting input with
            // nothing produced means that only part of the peer's message has arrived.
            if (error == SSL_ERROR_WANT_READ)
                *status = produced > 0 ? Win32::SEC_I_CONTINUE_NEEDED : Win32::SEC_E_INCOMPLETE_MESSAGE;
            else if (error == SSL_ERROR_SSL)
                *status = Win32::SEC_E_INVALID_TOKEN;
            else
                *status = Win32::SEC_E_INTERNAL_ERROR;
            ERR_clear_error();
        }
        return true;
    };
    auto held = [&]() -> uint32_t {
        Os::MutexLock guard(m_SslLock);
        return m_ReadBio ? static_cast<uint32_t>(BIO_ctrl_pending(m_ReadBio)) : 0;
    };

    Win32::SECURITY_STATUS status = Win32::SEC_E_OK;
    // A client speaks first, so its first step runs without input and must produce a flight; any
    // other status is a failure. A server goes straight to receiving.
    if (!server) {
        if (!step(&status)) return false;
        LogTransport(u"InitializeSecurityContext (first call) returned %s", GetStatusName(status));
        if (status != Win32::SEC_I_CONTINUE_NEEDED) return false;
        if (!HandshakeSend(output.data(), static_cast<uint32_t>(output.size()), deadline)) return false;
    }
    for (;;) {
        const uint32_t before = held();
        // Bytes OpenSSL has not used yet count toward the limit: with 0x1000 held, the next read
        // asks for at most 0xF000. At the limit the read size would be zero, so the handshake ends
        // here.
        if (before >= kHandshakeInputLimit) return false;
        if (!HandshakePause(deadline)) return false;
        uint32_t received = 0;
        if (!HandshakeReceive(input.data(), kHandshakeInputLimit - before, &received, deadline)) return false;
        LogTransport(readLine, static_cast<int32_t>(received), static_cast<int32_t>(before));
        if (received == 0) return false;
        {
            Os::MutexLock guard(m_SslLock);
            if (!FeedCipher(input.data(), received)) return false;
        }
        if (!step(&status)) return false;
        LogTransport(returnedLine, GetStatusName(status));
        // The last step can produce output as well, such as a client's final message, and the peer
        // needs it before the handshake counts as done.
        if (status == Win32::SEC_E_OK || status == Win32::SEC_I_CONTINUE_NEEDED) {
            if (!HandshakeSend(output.data(), static_cast<uint32_t>(output.size()), deadline)) return false;
        }
        if (status == Win32::SEC_E_OK) {
            // Bytes behind the last handshake message stay in the read BIO; they are the peer's
            // first records, which StartOwnRecordsLocked or the first SSL_read picks up.
            const uint32_t extra = held();
            if (server && extra > 0)
                LogTransport(u"AcceptSecurityContext extra bytes available: %d (%d total)", static_cast<int32_t>(extra),
                             static_cast<int32_t>(before + received));
            return true;
        }
        if (status == Win32::SEC_I_CONTINUE_NEEDED || status == Win32::SEC_E_INCOMPLETE_MESSAGE) continue;
        // The alert the connection produced tells the peer why.
        if (!output.empty()) (void)HandshakeSend(output.data(), static_cast<uint32_t>(output.size()), deadline);
        LogTransport(failedLine, GetStatusName(status));
        return false;
    }
}

}  // namespace Transports
