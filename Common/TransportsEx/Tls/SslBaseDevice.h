#pragma once
// CSslBaseDevice: the common part of the two TLS byte-stream devices (client
// and server, SslClientDevice.h and SslServerDevice.h). Towards the channel
// engine it is an ordinary CBaseDevice in plaintext terms; underneath it
// drives a connected byte-stream device (a TCP device, or any other
// CBaseDevice) that carries the encrypted bytes.
//
// The TLS state is an OpenSSL connection over two memory BIOs: what arrives
// from the transport is written into the read BIO and decrypted record by
// record, what the engine writes is encrypted into records that are taken
// from the write BIO and handed to the transport in one contiguous write.
//
//   - Write cuts the plaintext into records of at most cbMaximumMessage
//     (16384) bytes and hands all of them to the transport in one call.
//   - Read decrypts every whole record that one transport read delivered
//     before asking the transport again, keeps surplus plaintext for the
//     next reads, and keeps a partial record until the rest arrives. A
//     transport read that delivers only part of a record completes with
//     result 0 and 0 bytes (the engine reads again).
//   - The peer's close_notify, a decryption error or a renegotiation
//     request makes the next read that needs new plaintext fail; plaintext
//     already held is delivered first. Renegotiation is off.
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
// Threads: the engine's IO thread is the one reader; a writer may be another
// thread. The TLS state is guarded by the device's own lock (never held
// while waiting); the operation table by a second one.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Base/ByteArray.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OsLayer/Sync/Event.h"
#include "OsLayer/Sync/Reactor.h"
#include "OsLayer/Win32Values.h"
#include "TransportsEx/Engine/BaseDevice.h"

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
    // transport's descriptor. ReadNow decrypts what is held and reads the
    // transport until a whole record gives plaintext (or it has nothing
    // more); HoldsInput tells of decrypted bytes held back. WriteNow first
    // sends the encrypted bytes still owed, then encrypts up to
    // kWriteNowChunk plaintext bytes, takes them and sends what the
    // transport takes; the rest is owed (HoldsOutput) and goes out ahead of
    // anything later.
    static constexpr uint32_t kWriteNowChunk = 0x40000;  // 256 KiB
    int GetWaitDescriptor() override;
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
    // 1 while the device may encrypt and decrypt.
    int IsInitialized() const { return m_Initialized.load(); }
    // The negotiated protocol ("TLSv1.2", "TLSv1.3"), empty while there is
    // no connection.
    Base::String GetProtocolName();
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
    // Frees the TLS connection and the credentials (under m_SslLock).
    void FreeTlsLocked();
    // Waits `ms` unless the handshake is aborted; false on an abort.
    bool PauseUnlessAborted(Win32::DWORD ms);
    // The end of a handshake starting now (-1: none), and the ms left to it
    // (INFINITE without one, 0 once passed).
    int64_t MakeDeadline() const;
    static Win32::DWORD Remaining(int64_t deadline);

    Base::SmartPtr<CBaseDevice> m_TcpBaseDevice;
    std::atomic<int> m_Initialized{0};
    std::atomic<int> m_Established{0};
    std::mutex m_SslLock;
    SSL_CTX* m_Credentials = nullptr;
    SSL* m_Context = nullptr;

private:
    struct COperationInfo {
        int m_Type = 0;
        uint8_t* m_Buffer = nullptr;
        uint32_t m_Length = 0;
        uint32_t m_DeviceLength = 0;
    };
    enum : int { kReadPending = 1, kWritePending = 2, kReadDone = 3, kWriteDone = 4 };

    void AddOperation(Os::IoOperation* overlapped, const COperationInfo& operation);
    bool GetOperation(Os::IoOperation* overlapped, COperationInfo* out);
    bool RemoveOperation(Os::IoOperation* overlapped);

    // Everything the read BIO holds as whole records into m_PlainBuffer; 0
    // when the connection failed (close_notify, bad record, renegotiation).
    int DecryptAll();
    // Sends what it can of m_WriteCarry (under m_SslLock): Done when all
    // went out, Pending when some is still owed, Failed (not closed yet).
    DeviceResult FlushCarryLocked();
    // Encrypts `length` plaintext bytes onto the end of m_WriteCarry (under
    // m_SslLock); false on failure.
    bool EncryptOntoCarryLocked(const uint8_t* source, uint32_t length);
    // Received cipher bytes into the read BIO.
    bool FeedCipher(const uint8_t* data, uint32_t length);
    // Up to `length` held plaintext bytes to `buffer`; the count.
    uint32_t DeliverPlain(uint8_t* buffer, uint32_t length);
    uint32_t PlainHeld() const { return static_cast<uint32_t>(m_PlainBuffer.size() - m_PlainStart); }
    void ResetBuffersLocked();
    // Close, then 3 (for failures found under m_SslLock the lock is left
    // first by the caller).
    DeviceResult Fail();

    // Handshake I/O on the transport with the handshake's own records.
    bool HandshakeSend(const uint8_t* data, uint32_t length, int64_t deadline);
    bool HandshakeReceive(uint8_t* buffer, uint32_t size, uint32_t* received, int64_t deadline);
    // Waits for `op` (or the abort or the deadline); cancels it when it did
    // not complete. True when it completed.
    bool WaitHandshakeOperation(Os::IoOperation& op, int64_t deadline);
    bool HandshakePause(int64_t deadline);

    BIO* m_ReadBio = nullptr;   // owned by m_Context
    BIO* m_WriteBio = nullptr;  // owned by m_Context
    SslStreamSizes m_StreamSizes;
    bool m_ReadFailed = false;

    std::mutex m_Lock;  // m_Operations only
    std::unordered_map<Os::IoOperation*, COperationInfo> m_Operations;

    // m_PendingWrite: the encrypted form of the write the transport has not
    // finished; m_WriteCarry: encrypted bytes of a cancelled write that still
    // have to go out ahead of the next write.
    Base::SmartPtr<Base::ByteArray> m_PendingWrite;
    std::vector<uint8_t> m_WriteCarry;
    // m_PlainBuffer: decrypted bytes from m_PlainStart on; m_CipherBuffer:
    // where transport reads land.
    std::vector<uint8_t> m_PlainBuffer;
    size_t m_PlainStart = 0;
    std::vector<uint8_t> m_CipherBuffer;

    std::atomic<Win32::DWORD> m_HandshakeTimeoutMs{kDefaultHandshakeTimeoutMs};
    std::atomic<Win32::DWORD> m_HandshakePauseMs{kDefaultHandshakePauseMs};
    Os::Event m_AbortEvent{Os::EventReset::Manual};
};

}  // namespace Transports
