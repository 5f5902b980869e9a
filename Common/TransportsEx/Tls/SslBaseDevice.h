#pragma once
// CSslBaseDevice: the common part of the two TLS byte-stream devices (client
// and server, SslClientDevice.h and SslServerDevice.h). Towards the channel
// engine it is an ordinary CBaseDevice in plaintext terms; underneath it
// drives a connected byte-stream device (a TCP device, or any other
// CBaseDevice) that carries the encrypted bytes.
//
// The handshake runs in an OpenSSL connection over two memory BIOs. Once it
// is done, a TLS 1.3 connection with AES-128-GCM, AES-256-GCM or
// ChaCha20-Poly1305 has its application-data records sealed and opened by
// the device itself (Tls13RecordProtection.h; the traffic secrets come from
// OpenSSL's key-log callback and stay in memory only): records are sealed
// straight from the engine's buffers into the bytes handed to the transport
// and opened straight into the engine's buffer, and large batches of records
// are shared with a few helper threads (RecordWorkers.h). The device's first
// record follows any OpenSSL wrote under the application secret (the
// session tickets a server sends as its handshake ends), so no sequence
// number, and so no nonce, is used twice. Every other
// connection (TLS 1.2) keeps OpenSSL's record layer: what arrives is written
// into the read BIO and decrypted record by record, what the engine writes
// is encrypted into records taken from the write BIO. Both make the same
// records of the same plaintext.
//
//   - Write cuts the plaintext into records of at most cbMaximumMessage
//     (16384) bytes and hands all of them to the transport in one call.
//   - Read decrypts every whole record that one transport read delivered
//     before asking the transport again, keeps surplus plaintext for the
//     next reads, and keeps a partial record until the rest arrives. A
//     transport read that delivers only part of a record completes with
//     result 0 and 0 bytes (the engine reads again).
//   - The peer's close_notify (or any alert), a decryption error, a record
//     that is not well-formed or a renegotiation request makes the next read
//     that needs new plaintext fail; plaintext already held is delivered
//     first. Renegotiation is off. After a TLS 1.3 handshake the peer may
//     send a KeyUpdate (answered by one of ours ahead of the next record
//     written when it asks for it) and, to a client, NewSessionTicket
//     messages (read and dropped: sessions are not resumed); any other
//     handshake message fails the connection. As OpenSSL does, up to four
//     user_canceled alerts in a row and up to 32 empty records in a row pass;
//     a record of more than 2^14 bytes of plaintext, or of more than 2^14 + 1
//     with its content type and padding (RFC 8446 5.4), is not well-formed.
//     A record that fails to open leaves none of its plaintext in the
//     caller's buffer.
//   - On a failure the device closes itself (Close) and returns 3, as the
//     device contract of BaseDevice.h asks.
//
// Operation records (keyed by the caller's Os::IoOperation): 1 read pending
// on the transport, 2 write pending on the transport, 3 read completed at
// once, 4 write completed at once. One read and one write may be
// outstanding at the same time; a second write while one is pending fails
// without touching the first.
//
// Cancellation forwards to the transport. A cancelled read reports 1 with 0
// bytes. A cancelled write whose records went out only in part keeps the
// rest of its encrypted bytes and sends them ahead of the next write (a TLS
// stream cannot drop part of a record); it reports 1 with the whole
// plaintext length, so the engine does not write the same plaintext again.
//
// Handshakes (run by the subclasses from Initialize or CheckConnection)
// use the transport's overlapped operations on records of their own, under
// one overall deadline (set_HandshakeTimeout, default 10000 ms) that also
// ends at once when AbortHandshake is called (the TLS channels do that when
// they stop); a pause before each handshake receive (default 300 ms) lets
// the peer's whole flight arrive and also ends at once on an abort.
//
// After a Stop and Start of the channel the engine calls Initialize on a
// device that is still connected: an established TLS connection whose
// transport still reports a connection is kept (no second handshake over
// the same stream).
//
// Threads: one thread of the engine reads at a time (the holder of its read
// role, which on this device is always the thread running its I/O passes);
// a writer may be another thread. The TLS state is guarded by the device's
// own lock (m_SslLock, never held while waiting for the transport or the
// peer); the operation table by a second one (m_Lock), taken after it. The
// helper threads of the own records touch nothing but the records of one
// batch, and only while the thread that holds the lock and posted the batch
// is still in the same call (it waits for them there).
#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Base/ByteArray.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OsLayer/Sync/Event.h"
#include "OsLayer/Sync/Reactor.h"
#include "OsLayer/Sync/ThreadAnnotations.h"
#include "OsLayer/Win32Values.h"
#include "TransportsEx/Engine/BaseDevice.h"
#include "TransportsEx/Engine/KeyingMaterial.h"

#include "TransportsEx/Tls/RecordWorkers.h"
#include "TransportsEx/Tls/Tls13RecordProtection.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;

namespace Transports {

// The record sizes of an established connection.
struct SslStreamSizes {
    uint32_t cbHeader = 0;
    uint32_t cbTrailer = 0;
    uint32_t cbMaximumMessage = 0;
    uint32_t cBuffers = 0;
    uint32_t cbBlockSize = 0;
};

class CSslBaseDevice : public virtual CBaseDevice {
public:
    static constexpr uint32_t kBufferSize = 0x40000;  // 256 KiB
    static constexpr uint32_t kMaximumMessage = 16384;
    static constexpr uint32_t kRecordHeader = 5;
    static constexpr Win32::DWORD kDefaultHandshakeTimeoutMs = 10000;
    static constexpr Win32::DWORD kDefaultHandshakePauseMs = 300;

    // Null device: ArgumentNullException "Argument tcpBaseDevice is NULL".
    explicit CSslBaseDevice(Base::SmartPtr<CBaseDevice> tcpBaseDevice);
    ~CSslBaseDevice() override;  // Close
    CSslBaseDevice(const CSslBaseDevice&) = delete;
    CSslBaseDevice& operator=(const CSslBaseDevice&) = delete;

    // InitializeInternal; 1 on success, else Close and 0. An established
    // connection whose transport still reports a connection answers 1 at
    // once.
    int Initialize(Win32::DWORD timeoutMs) override;
    // The transport's CheckConnection (the server device replaces it).
    int CheckConnection() override;
    // Closes the transport, frees the TLS state and credentials, drops held
    // bytes and operation records. Sends no close_notify.
    void Close() override;
    // When the transport drops its peer and keeps listening (a server
    // transport), the TLS connection goes with it: the next CheckConnection
    // shakes hands with the next client. 0 (nothing changes) otherwise.
    int DropPeer() override;
    DeviceResult Write(const uint8_t* buffer, uint32_t length, Win32::DWORD* transferred,
                       Os::IoOperation* overlapped) override;
    DeviceResult Read(uint8_t* buffer, uint32_t length, Win32::DWORD* transferred,
                      Os::IoOperation* overlapped) override;
    DeviceResult GetAsyncResult(Os::IoOperation* overlapped, Win32::DWORD* transferred) override;
    void CancelPendingOperations() override;
    bool CancelOperation(Os::IoOperation* overlapped) override;
    // The readiness path (BaseDevice.h), when the transport has one: the
    // transport's descriptor. ReadNow delivers held plaintext, decrypts what
    // is held and reads the transport until a whole record gives plaintext
    // (or it has nothing more); records whose plaintext fits are opened
    // straight into the caller's buffer, the surplus of the last one is held.
    // HoldsInput tells of plaintext or whole records held back. WriteNow
    // first sends the encrypted bytes still owed, then encrypts up to
    // kWriteNowChunk plaintext bytes (with the device's own records: up to
    // kOwnWriteNowChunk, sealing the next piece on the helpers while the
    // transport takes the one before, and no further piece once the
    // transport takes no more; at most CRecordWorkers::kMaxRecords records
    // a call), takes them and sends what the transport
    // takes; the rest is owed (HoldsOutput) and goes out ahead of anything
    // later.
    static constexpr uint32_t kWriteNowChunk = 0x40000;        // 256 KiB
    static constexpr uint32_t kOwnWriteNowChunk = 0x400000;    // 4 MiB
    int GetWaitDescriptor() override;
    int DuplicateWaitDescriptor() override;
    DeviceResult ReadNow(uint8_t* buffer, uint32_t length, uint32_t* got) override;
    DeviceResult WriteNow(const Slice* slices, uint32_t count, uint32_t* written) override;
    bool HoldsInput() override;
    bool HoldsOutput() override;
    void SetCloseWake(Os::Event* wake) override;

    // The overall bound of one handshake (0: no bound).
    void set_HandshakeTimeout(Win32::DWORD ms) { m_HandshakeTimeoutMs.store(ms); }
    Win32::DWORD get_HandshakeTimeout() const { return m_HandshakeTimeoutMs.load(); }
    // The pause before each handshake receive.
    void set_HandshakePause(Win32::DWORD ms) { m_HandshakePauseMs.store(ms); }
    Win32::DWORD get_HandshakePause() const { return m_HandshakePauseMs.load(); }
    // Ends a running handshake at once and makes later ones fail until
    // AllowHandshake (any thread).
    void AbortHandshake();
    void AllowHandshake();

    // The record sizes (all 0 until a connection is established).
    SslStreamSizes GetStreamSizes();
    // 1 while the device seals and opens the connection's records itself
    // (TLS 1.3 with one of the three suites), 0 with OpenSSL's records or
    // without a connection.
    int HasOwnRecords();
    // The helper threads the own records may use (default:
    // CRecordWorkers::DefaultHelpers(), at most 2); takes effect when the
    // first batch large enough for them comes.
    void set_RecordHelpers(uint32_t helpers) { m_RecordHelpers.store(helpers); }
    // 1 while the device may encrypt and decrypt.
    int IsInitialized() const { return m_Initialized.load(); }
    // The negotiated protocol ("TLSv1.2", "TLSv1.3"), empty while there is
    // no connection.
    Base::String GetProtocolName();
    // `length` bytes of the established session's exported keying material
    // for `label`, without context (SSL_export_keying_material); false while
    // no connection is established.
    bool ExportKeyingMaterial(const char* label, uint8_t* out, size_t length);
    // The parties of the established session (KeyingMaterial.h): whether
    // this device is the client, and the SHA-256 of the client's and the
    // server's certificates; false while no connection is established or
    // when an end showed no certificate.
    bool DescribeSession(SessionParties& out);
    // The transport underneath.
    Base::SmartPtr<CBaseDevice> GetTransport() const { return m_TcpBaseDevice; }

    // "SEC_E_OK" and the other six named statuses, else "0x%08X".
    static Base::String GetStatusName(Win32::SECURITY_STATUS status);

    // One record of `length` (1..cbMaximumMessage) plaintext bytes into
    // dest (room destLength >= header + maximum + trailer); 1 with
    // destLength = the record's size, else 0. Null source:
    // ArgumentNullException "Argument SourceBuffer is NULL"; null dest:
    // "Argument DestBuffer is NULL".
    int EncryptSegment(const uint8_t* source, uint32_t length, uint8_t* dest, uint32_t& destLength);
    // The whole plaintext as consecutive records; null on failure.
    Base::SmartPtr<Base::ByteArray> EncryptBuffer(const uint8_t* source, uint32_t length);

protected:
    // The side's own start-up: credentials, connection, handshake. 1 on
    // success.
    virtual int InitializeInternal() = 0;

    // For the subclasses. A new TLS connection over two fresh memory BIOs
    // on `context` (which the device then owns, as its credentials).
    bool CreateConnection(SSL_CTX* context, bool server);
    // The handshake: steps of SSL_do_handshake, sending every flight the
    // connection produces and receiving until it is complete, under the
    // deadline. `side` names the log lines: true for the server
    // ("AcceptSecurityContext ..."), false for the client
    // ("InitializeSecurityContext ..."). On success the stream sizes are
    // known; bytes that arrived behind the peer's last handshake message stay
    // for the first Read.
    bool RunHandshake(bool server);
    // Reads the record sizes of the established connection; raises
    // m_Established.
    bool LoadStreamSizes();
    // Frees the TLS connection and the credentials.
    void FreeTlsLocked() HV_REQUIRES(m_SslLock);
    // Waits `ms` unless the handshake is aborted; false on an abort.
    bool PauseUnlessAborted(Win32::DWORD ms);
    // The end of a handshake starting now (-1: none), and the ms left to it
    // (INFINITE without one, 0 once passed).
    int64_t MakeDeadline() const;
    static Win32::DWORD Remaining(int64_t deadline);

    Base::SmartPtr<CBaseDevice> m_TcpBaseDevice;
    std::atomic<int> m_Initialized{0};
    std::atomic<int> m_Established{0};
    // Guards the TLS state: the connection, its BIOs and buffers, the held
    // bytes and the own records' state. Taken before m_Lock.
    Os::Mutex m_SslLock HV_ACQUIRED_BEFORE(m_Lock);
    SSL_CTX* m_Credentials HV_GUARDED_BY(m_SslLock) = nullptr;
    SSL* m_Context HV_GUARDED_BY(m_SslLock) = nullptr;

private:
    struct COperationInfo {
        int m_Type = 0;
        uint8_t* m_Buffer = nullptr;
        uint32_t m_Length = 0;
        uint32_t m_DeviceLength = 0;
    };
    enum : int { kReadPending = 1, kWritePending = 2, kReadDone = 3, kWriteDone = 4 };

    // The bytes from a start to an end of storage that is kept (never
    // zero-filled, never erased at the front): the encrypted bytes owed and
    // the received cipher bytes. Reserve may move what is held to the front
    // of the storage, so nothing may point into it across a Reserve.
    class CByteQueue {
    public:
        uint8_t* Begin() const { return m_Data.get() + m_Start; }
        uint8_t* End() const { return m_Data.get() + m_End; }
        size_t Size() const { return m_End - m_Start; }
        bool Empty() const { return m_End == m_Start; }
        size_t Room() const { return m_Capacity - m_End; }
        // Room for `more` bytes behind the end; false without memory.
        bool Reserve(size_t more);
        void Commit(size_t n) { m_End += n; }
        // The end moves to `end` (inside the storage, behind the end).
        void ExtendTo(const uint8_t* end) { m_End = static_cast<size_t>(end - m_Data.get()); }
        // The start moves on; the storage's front is reused by the next
        // Reserve once everything is consumed.
        void Consume(size_t n) { m_Start += n; }
        bool Append(const uint8_t* data, size_t n);
        void Clear() { m_Start = m_End = 0; }

    private:
        std::unique_ptr<uint8_t[]> m_Data;
        size_t m_Capacity = 0;
        size_t m_Start = 0;
        size_t m_End = 0;
    };

    // One record to seal or to open in a batch (lanes: RecordWorkers.h).
    struct CSealPlan {
        const uint8_t* plain;
        uint32_t length;
        uint8_t* out;
        uint64_t sequence;
    };
    struct COpenPlan {
        const uint8_t* record;
        uint32_t body;
        uint8_t* out;
        uint64_t sequence;
        bool plainData;  // authentic application data without padding
    };
    static constexpr uint32_t kLanes = 3;  // the IO thread and at most two helpers

    void AddOperation(Os::IoOperation* overlapped, const COperationInfo& operation);
    bool GetOperation(Os::IoOperation* overlapped, COperationInfo* out);
    bool RemoveOperation(Os::IoOperation* overlapped);

    // Everything the read BIO holds as whole records into m_PlainBuffer; 0
    // when the connection failed (close_notify, bad record, renegotiation).
    int DecryptAll() HV_REQUIRES(m_SslLock);
    // Sends what it can of m_WriteCarry: Done when all went out, Pending
    // when some is still owed, Failed (not closed yet).
    DeviceResult FlushCarryLocked() HV_REQUIRES(m_SslLock);
    // Encrypts `length` plaintext bytes onto the end of m_WriteCarry, cut
    // into records of at most kMaximumMessage; false on failure.
    bool EncryptOntoCarryLocked(const uint8_t* source, uint32_t length) HV_REQUIRES(m_SslLock);
    // Received cipher bytes into the read BIO.
    bool FeedCipher(const uint8_t* data, uint32_t length) HV_REQUIRES(m_SslLock);
    // Up to `length` held plaintext bytes to `buffer`; the count.
    uint32_t DeliverPlain(uint8_t* buffer, uint32_t length) HV_REQUIRES(m_SslLock);
    uint32_t PlainHeld() const HV_REQUIRES(m_SslLock) { return static_cast<uint32_t>(m_PlainBuffer.size() - m_PlainStart); }
    // Up to `length` plaintext bytes to `buffer` from what is held and from
    // the whole records received; the count. With OpenSSL's records the
    // read BIO is decrypted first; a failure found sets m_ReadFailed.
    uint32_t DeliverLocked(uint8_t* buffer, uint32_t length) HV_REQUIRES(m_SslLock);
    // What the next transport read may fill (no read pending); null
    // without memory.
    uint8_t* CipherRoomLocked(uint32_t* room) HV_REQUIRES(m_SslLock);
    // `n` bytes arrived at CipherRoomLocked's place.
    bool CipherArrivedLocked(uint32_t n) HV_REQUIRES(m_SslLock);
    void ResetBuffersLocked() HV_REQUIRES(m_SslLock);
    // Close, then 3 (for failures found under m_SslLock the lock is left
    // first by the caller).
    DeviceResult Fail();

    // ---- The device's own records (TLS 1.3 application data) ----
    // OpenSSL's key-log callback: keeps the two application traffic
    // secrets of the handshake running on the connection.
    // Both callbacks run inside the OpenSSL calls the device makes on its
    // connection, all under m_SslLock, which the analysis cannot follow
    // through OpenSSL.
    static void KeyLogLine(const SSL* ssl, const char* line) HV_NO_THREAD_SAFETY_ANALYSIS;
    // OpenSSL's message callback: counts the records OpenSSL writes and reads
    // under the application traffic secrets before the device takes over.
    static void RecordSeen(int writing, int version, int contentType, const void* data, size_t length, SSL* ssl,
                           void* arg) HV_NO_THREAD_SAFETY_ANALYSIS;
    void ForgetSecretsLocked() HV_REQUIRES(m_SslLock);
    // Takes the records over when the established connection allows it.
    void StartOwnRecordsLocked() HV_REQUIRES(m_SslLock);
    void StopOwnRecordsLocked() HV_REQUIRES(m_SslLock);
    bool PrepareLanesLocked(bool seal) HV_REQUIRES(m_SslLock);
    // The helpers, started on the first batch large enough for them; null
    // when this machine gets none.
    CRecordWorkers* WorkersLocked() HV_REQUIRES(m_SslLock);
    // Whole records at the front of m_CipherIn whose plaintext fits into
    // `room` bytes at `out`, planned in m_OpenPlan; the count. *more: a
    // whole record follows that does not fit; *bad: the next record's
    // header is not one a TLS 1.3 peer sends.
    uint32_t PlanOpenLocked(uint8_t* out, uint32_t room, bool* more, bool* bad) HV_REQUIRES(m_SslLock);
    // Opens the planned records (on the helpers when there are many); the
    // count of those from the first on that are plain application data.
    uint32_t OpenPlannedLocked(uint32_t count) HV_REQUIRES(m_SslLock);
    // The record at the front of m_CipherIn, whatever it holds: its
    // application data is held, a handshake message or alert handled;
    // false (m_ReadFailed) when the connection cannot go on.
    bool OpenFrontRecordLocked() HV_REQUIRES(m_SslLock);
    // Counts an opened record of `length` plaintext bytes of content type
    // `type` into the rows OpenSSL counts (empty records, user_canceled
    // alerts); false when the empty records in a row are too many.
    bool CountRecordLocked(size_t length, uint8_t type) HV_REQUIRES(m_SslLock);
    bool TakeHandshakeLocked(const uint8_t* data, size_t length) HV_REQUIRES(m_SslLock);
    // Our KeyUpdate (update not requested) at `out` (room for
    // kKeyUpdateRecord bytes), then the next write secret.
    static constexpr uint32_t kKeyUpdateRecord = 5 + Tls13Record::kOverhead;
    bool SealKeyUpdateLocked(uint8_t* out) HV_REQUIRES(m_SslLock);
    bool WholeRecordQueuedLocked() const HV_REQUIRES(m_SslLock);
    // What SealRecordsLocked writes for `length` (1 or more) plaintext bytes.
    size_t SealedSizeLocked(uint32_t length) const HV_REQUIRES(m_SslLock);
    // The owed KeyUpdate, then `length` (1 or more) plaintext bytes as
    // records of at most kMaximumMessage, at `out` (room for
    // SealedSizeLocked(length) bytes); the bytes written, 0 on a failure.
    size_t SealRecordsLocked(const uint8_t* source, uint32_t length, uint8_t* out) HV_REQUIRES(m_SslLock);
    // The own records' WriteNow after what was owed went out: plans, seals
    // and sends up to kOwnWriteNowChunk bytes (no more once the transport
    // takes no more); false on a failure.
    bool WriteNowOwnLocked(const Slice* slices, uint32_t count, uint32_t* taken) HV_REQUIRES(m_SslLock);
    // Plans records of up to `limit` plaintext bytes of the slices, cut as
    // EncryptOntoCarryLocked cuts them; the plaintext taken (0 with a null
    // slice: *bad).
    uint32_t PlanSealLocked(const Slice* slices, uint32_t count, uint32_t limit, bool* bad) HV_REQUIRES(m_SslLock);
    // One planned record, on the posting thread or a helper. A helper uses
    // the keys, its lane and its records while the thread that holds
    // m_SslLock and posted the batch waits for it in the same call (a
    // hand-over the analysis cannot see).
    static void SealOne(void* self, uint32_t index, uint32_t lane) HV_NO_THREAD_SAFETY_ANALYSIS;
    static void OpenOne(void* self, uint32_t index, uint32_t lane) HV_NO_THREAD_SAFETY_ANALYSIS;

    // Handshake I/O on the transport with the handshake's own records.
    bool HandshakeSend(const uint8_t* data, uint32_t length, int64_t deadline);
    bool HandshakeReceive(uint8_t* buffer, uint32_t size, uint32_t* received, int64_t deadline);
    // Waits for `op` (or the abort or the deadline); cancels it when it did
    // not complete. True when it completed.
    bool WaitHandshakeOperation(Os::IoOperation& op, int64_t deadline);
    bool HandshakePause(int64_t deadline);

    BIO* m_ReadBio HV_GUARDED_BY(m_SslLock) = nullptr;   // owned by m_Context
    BIO* m_WriteBio HV_GUARDED_BY(m_SslLock) = nullptr;  // owned by m_Context
    SslStreamSizes m_StreamSizes HV_GUARDED_BY(m_SslLock);
    bool m_ReadFailed HV_GUARDED_BY(m_SslLock) = false;
    bool m_Server HV_GUARDED_BY(m_SslLock) = false;

    Os::Mutex m_Lock;
    std::unordered_map<Os::IoOperation*, COperationInfo> m_Operations HV_GUARDED_BY(m_Lock);

    // m_PendingWrite: the encrypted form of the write the transport has not
    // finished; m_WriteCarry: encrypted bytes that still have to go out ahead
    // of the next write (of a cancelled write, or what the transport did not
    // take yet).
    Base::SmartPtr<Base::ByteArray> m_PendingWrite HV_GUARDED_BY(m_SslLock);
    CByteQueue m_WriteCarry HV_GUARDED_BY(m_SslLock);
    // m_PlainBuffer: decrypted bytes from m_PlainStart on; m_CipherIn: where
    // transport reads land (with the own records, the received bytes not
    // opened yet).
    std::vector<uint8_t> m_PlainBuffer HV_GUARDED_BY(m_SslLock);
    size_t m_PlainStart HV_GUARDED_BY(m_SslLock) = 0;
    CByteQueue m_CipherIn HV_GUARDED_BY(m_SslLock);

    // The own records. m_KeyUpdateOwed: the peer asked for our KeyUpdate,
    // which goes out ahead of the next record written; m_HandshakeIn: a
    // post-handshake message that is not whole yet.
    bool m_OwnRecords HV_GUARDED_BY(m_SslLock) = false;
    CTls13TrafficKeys m_ReadKeys HV_GUARDED_BY(m_SslLock);
    CTls13TrafficKeys m_WriteKeys HV_GUARDED_BY(m_SslLock);
    CTls13Lane m_SealLanes[kLanes];
    CTls13Lane m_OpenLanes[kLanes];
    std::unique_ptr<CRecordWorkers> m_Workers HV_GUARDED_BY(m_SslLock);
    bool m_WorkersTried HV_GUARDED_BY(m_SslLock) = false;
    std::atomic<uint32_t> m_RecordHelpers{UINT32_MAX};  // UINT32_MAX: the default
    std::vector<CSealPlan> m_SealPlan;
    std::unique_ptr<std::atomic<uint8_t>[]> m_Sealed;  // per planned record: sealed
    uint32_t m_SealedCapacity = 0;
    std::atomic<bool> m_SealFailed{false};
    std::vector<COpenPlan> m_OpenPlan;
    bool m_KeyUpdateOwed HV_GUARDED_BY(m_SslLock) = false;
    int m_UserCanceledAlerts HV_GUARDED_BY(m_SslLock) = 0;  // in a row
    int m_EmptyRecords HV_GUARDED_BY(m_SslLock) = 0;        // in a row
    std::vector<uint8_t> m_HandshakeIn HV_GUARDED_BY(m_SslLock);
    std::unique_ptr<uint8_t[]> m_OpenScratch;
    // The traffic secrets of a running handshake (wiped once taken over).
    uint8_t m_ClientSecret[CTls13TrafficKeys::kMaxSecret] HV_GUARDED_BY(m_SslLock) = {};
    uint8_t m_ServerSecret[CTls13TrafficKeys::kMaxSecret] HV_GUARDED_BY(m_SslLock) = {};
    size_t m_ClientSecretLength HV_GUARDED_BY(m_SslLock) = 0;
    size_t m_ServerSecretLength HV_GUARDED_BY(m_SslLock) = 0;
    // The records OpenSSL wrote and read under the application secrets.
    uint64_t m_OpenSslWrites HV_GUARDED_BY(m_SslLock) = 0;
    uint64_t m_OpenSslReads HV_GUARDED_BY(m_SslLock) = 0;

    std::atomic<Win32::DWORD> m_HandshakeTimeoutMs{kDefaultHandshakeTimeoutMs};
    std::atomic<Win32::DWORD> m_HandshakePauseMs{kDefaultHandshakePauseMs};
    Os::Event m_AbortEvent{Os::EventReset::Manual};
};

}  // namespace Transports
