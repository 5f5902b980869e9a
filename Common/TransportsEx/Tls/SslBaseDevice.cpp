#include "TransportsEx/Tls/SslBaseDevice.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "Base/Exception.h"
#include "Base/Log.h"
#include "OsLayer/Sync/Wait.h"

namespace Transports {

using Win32::DWORD;

namespace {

constexpr uint32_t kHandshakeInputLimit = 0x10000;  // 64 KiB held at most in one step

template <class... A>
void LogTransport(const char16_t* format, const A&... args) {
    Base::g_Log.Write(Base::CLog::LevelTransport, format, args...);
}

}  // namespace

CSslBaseDevice::CSslBaseDevice(Base::SmartPtr<CBaseDevice> tcpBaseDevice) : m_TcpBaseDevice(tcpBaseDevice) {
    if (!tcpBaseDevice) HV_THROW(new Base::ArgumentNullException(u"Argument tcpBaseDevice is NULL"));
    ResetBuffersLocked();
}

CSslBaseDevice::~CSslBaseDevice() { Close(); }

void CSslBaseDevice::ResetBuffersLocked() {
    m_PlainBuffer.clear();
    m_PlainBuffer.reserve(kBufferSize);
    m_PlainStart = 0;
    m_CipherBuffer.assign(kBufferSize, 0);
    m_WriteCarry.clear();
    m_PendingWrite = nullptr;
    m_ReadFailed = false;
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

void CSslBaseDevice::Close() {
    m_TcpBaseDevice->Close();
    {
        std::lock_guard<std::mutex> guard(m_SslLock);
        FreeTlsLocked();
        ResetBuffersLocked();
        m_StreamSizes = SslStreamSizes();
    }
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Operations.clear();
    }
    m_Established.store(0);
    m_Initialized.store(0);
}

int CSslBaseDevice::DropPeer() {
    if (!m_TcpBaseDevice->DropPeer()) return 0;
    {
        std::lock_guard<std::mutex> guard(m_SslLock);
        FreeTlsLocked();
        ResetBuffersLocked();
        m_StreamSizes = SslStreamSizes();
    }
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Operations.clear();
    }
    m_Established.store(0);
    m_Initialized.store(0);
    return 1;
}

void CSslBaseDevice::FreeTlsLocked() {
    if (m_Context) SSL_free(m_Context);  // frees both BIOs
    m_Context = nullptr;
    m_ReadBio = nullptr;
    m_WriteBio = nullptr;
    if (m_Credentials) SSL_CTX_free(m_Credentials);
    m_Credentials = nullptr;
}

bool CSslBaseDevice::CreateConnection(SSL_CTX* context, bool server) {
    std::lock_guard<std::mutex> guard(m_SslLock);
    if (m_Context) SSL_free(m_Context);
    m_Context = nullptr;
    m_ReadBio = m_WriteBio = nullptr;
    if (m_Credentials && m_Credentials != context) SSL_CTX_free(m_Credentials);
    m_Credentials = context;
    if (!context) return false;
    ResetBuffersLocked();
    m_StreamSizes = SslStreamSizes();
    m_Established.store(0);
    SSL* ssl = SSL_new(context);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    if (!ssl || !in || !out) {
        if (ssl) SSL_free(ssl);
        if (in) BIO_free(in);
        if (out) BIO_free(out);
        return false;
    }
    // An empty memory BIO reports "retry" rather than end of file.
    BIO_set_mem_eof_return(in, -1);
    BIO_set_mem_eof_return(out, -1);
    SSL_set_bio(ssl, in, out);
    if (server) SSL_set_accept_state(ssl);
    else SSL_set_connect_state(ssl);
    m_Context = ssl;
    m_ReadBio = in;
    m_WriteBio = out;
    return true;
}

bool CSslBaseDevice::LoadStreamSizes() {
    std::lock_guard<std::mutex> guard(m_SslLock);
    if (!m_Context || !SSL_is_init_finished(m_Context)) return false;
    m_StreamSizes.cbHeader = kRecordHeader;
    m_StreamSizes.cbMaximumMessage = kMaximumMessage;
    // The largest expansion a record may carry behind its plaintext (MAC,
    // padding, explicit nonce, tag, the TLS 1.3 content type).
    m_StreamSizes.cbTrailer = SSL3_RT_MAX_ENCRYPTED_OVERHEAD;
    m_StreamSizes.cBuffers = 4;
    m_StreamSizes.cbBlockSize = 16;
    m_Established.store(1);
    return true;
}

SslStreamSizes CSslBaseDevice::GetStreamSizes() {
    std::lock_guard<std::mutex> guard(m_SslLock);
    return m_StreamSizes;
}

Base::String CSslBaseDevice::GetProtocolName() {
    std::lock_guard<std::mutex> guard(m_SslLock);
    if (!m_Context || !m_Established.load()) return Base::String();
    return Base::String(SSL_get_version(m_Context));
}

void CSslBaseDevice::AbortHandshake() { m_AbortEvent.Set(); }
void CSslBaseDevice::AllowHandshake() { m_AbortEvent.Reset(); }

// ---- Operation table ------------------------------------------------------------------

void CSslBaseDevice::AddOperation(Os::IoOperation* overlapped, const COperationInfo& operation) {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Operations[overlapped] = operation;
}

bool CSslBaseDevice::GetOperation(Os::IoOperation* overlapped, COperationInfo* out) {
    std::lock_guard<std::mutex> guard(m_Lock);
    auto it = m_Operations.find(overlapped);
    if (it == m_Operations.end()) return false;
    *out = it->second;
    return true;
}

bool CSslBaseDevice::RemoveOperation(Os::IoOperation* overlapped) {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Operations.erase(overlapped) > 0;
}

// ---- Records --------------------------------------------------------------------------

int CSslBaseDevice::EncryptSegment(const uint8_t* source, uint32_t length, uint8_t* dest, uint32_t& destLength) {
    if (!source) HV_THROW(new Base::ArgumentNullException(u"Argument SourceBuffer is NULL"));
    if (!dest) HV_THROW(new Base::ArgumentNullException(u"Argument DestBuffer is NULL"));
    std::lock_guard<std::mutex> guard(m_SslLock);
    if (length == 0 || !m_Initialized.load() || !m_Established.load() || !m_Context) return 0;
    const SslStreamSizes& s = m_StreamSizes;
    if (destLength < s.cbHeader + s.cbMaximumMessage + s.cbTrailer || length > s.cbMaximumMessage ||
        destLength - s.cbHeader < length)
        return 0;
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

Base::SmartPtr<Base::ByteArray> CSslBaseDevice::EncryptBuffer(const uint8_t* source, uint32_t length) {
    if (!source || length == 0) return nullptr;
    std::lock_guard<std::mutex> guard(m_SslLock);
    if (!m_Initialized.load() || !m_Established.load() || !m_Context) return nullptr;
    const SslStreamSizes& s = m_StreamSizes;
    const uint64_t M = s.cbMaximumMessage;
    const uint64_t records = length / M + (length % M ? 1 : 0);
    const uint64_t queued = BIO_ctrl_pending(m_WriteBio);
    const uint64_t room = m_WriteCarry.size() + queued + records * (M + s.cbHeader + s.cbTrailer);
    if (room > 0xFFFFFFFFull) return nullptr;
    Base::SmartPtr<Base::ByteArray> out = new Base::ByteArray(room);
    if (!out->get_Data()) return nullptr;
    uint8_t* data = out->get_Data();
    uint64_t at = 0;
    if (!m_WriteCarry.empty()) {
        std::memcpy(data, m_WriteCarry.data(), m_WriteCarry.size());
        at = m_WriteCarry.size();
    }
    for (uint64_t done = 0; done < length;) {
        const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(M, length - done));
        if (SSL_write(m_Context, source + done, static_cast<int>(piece)) != static_cast<int>(piece)) return nullptr;
        done += piece;
        // Each write gives one record (plus whatever was queued before it).
        const size_t produced = BIO_ctrl_pending(m_WriteBio);
        if (at + produced > room) return nullptr;
        if (BIO_read(m_WriteBio, data + at, static_cast<int>(produced)) != static_cast<int>(produced)) return nullptr;
        at += produced;
    }
    m_WriteCarry.clear();
    out->Resize(at);
    return out;
}

bool CSslBaseDevice::FeedCipher(const uint8_t* data, uint32_t length) {
    if (length == 0) return true;
    return m_ReadBio && BIO_write(m_ReadBio, data, static_cast<int>(length)) == static_cast<int>(length);
}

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
            if (m_PlainStart > 0 && used - m_PlainStart + kMaximumMessage <= m_PlainBuffer.capacity()) {
                m_PlainBuffer.erase(m_PlainBuffer.begin(), m_PlainBuffer.begin() + static_cast<ptrdiff_t>(m_PlainStart));
                m_PlainStart = 0;
            } else {
                m_PlainBuffer.reserve(std::max(m_PlainBuffer.capacity() * 2, used + kMaximumMessage));
            }
        }
        const size_t at = m_PlainBuffer.size();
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

DeviceResult CSslBaseDevice::Fail() {
    Close();
    return DeviceResult::Failed;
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
        std::lock_guard<std::mutex> guard(m_SslLock);
        if (m_PendingWrite) return DeviceResult::Failed;  // the first write stays as it is
    }
    encrypted = EncryptBuffer(buffer, length);
    if (!encrypted) {
        LogTransport(u"SslDevice - encryption failed");
        return Fail();
    }
    const uint32_t encryptedLength = static_cast<uint32_t>(encrypted->get_Length());
    {
        std::lock_guard<std::mutex> guard(m_SslLock);
        m_PendingWrite = encrypted;
    }
    DWORD sent = 0;
    const DeviceResult r = m_TcpBaseDevice->Write(encrypted->get_Data(), encryptedLength, &sent, overlapped);
    switch (r) {
        case DeviceResult::Pending: {
            COperationInfo info;
            info.m_Type = kWritePending;
            info.m_Length = length;
            info.m_DeviceLength = encryptedLength;
            if (overlapped) AddOperation(overlapped, info);
            return DeviceResult::Pending;
        }
        case DeviceResult::Done:
            {
                std::lock_guard<std::mutex> guard(m_SslLock);
                m_PendingWrite = nullptr;
            }
            if (sent != encryptedLength) {
                LogTransport(u"SslDevice - short write (%u of %u)", sent, encryptedLength);
                return Fail();
            }
            if (transferred) *transferred = length;
            if (overlapped) {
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
        std::lock_guard<std::mutex> guard(m_SslLock);
        const int ok = DecryptAll();
        if (PlainHeld() > 0) {
            delivered = DeliverPlain(buffer, length);
        } else if (!ok) {
            failed = true;
        } else {
            cipher = m_CipherBuffer.data();
            room = static_cast<uint32_t>(m_CipherBuffer.size());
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
        std::lock_guard<std::mutex> guard(m_SslLock);
        const bool fed = got <= room && FeedCipher(cipher, got);
        const int ok = fed ? DecryptAll() : 0;
        delivered = DeliverPlain(buffer, length);
        failed = delivered == 0 && !ok;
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
                std::lock_guard<std::mutex> guard(m_SslLock);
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
                if (n < info.m_DeviceLength && pending && pending->get_Length() >= info.m_DeviceLength) {
                    std::lock_guard<std::mutex> guard(m_SslLock);
                    std::vector<uint8_t> rest(pending->get_Data() + n, pending->get_Data() + info.m_DeviceLength);
                    rest.insert(rest.end(), m_WriteCarry.begin(), m_WriteCarry.end());
                    m_WriteCarry.swap(rest);
                }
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
            if (r == DeviceResult::TimedOut) return DeviceResult::TimedOut;
            if (r != DeviceResult::Done) return Fail();
            uint32_t delivered = 0;
            bool failed = false;
            {
                std::lock_guard<std::mutex> guard(m_SslLock);
                const bool fed = n <= info.m_DeviceLength && n <= m_CipherBuffer.size() &&
                                 FeedCipher(m_CipherBuffer.data(), n);
                const int ok = fed ? DecryptAll() : 0;
                delivered = DeliverPlain(info.m_Buffer, info.m_Length);
                failed = delivered == 0 && !ok;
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

void CSslBaseDevice::SetCloseWake(Os::Event* wake) { m_TcpBaseDevice->SetCloseWake(wake); }

bool CSslBaseDevice::HoldsInput() {
    std::lock_guard<std::mutex> guard(m_SslLock);
    return PlainHeld() > 0;
}

bool CSslBaseDevice::HoldsOutput() {
    std::lock_guard<std::mutex> guard(m_SslLock);
    return !m_WriteCarry.empty();
}

DeviceResult CSslBaseDevice::ReadNow(uint8_t* buffer, uint32_t length, uint32_t* got) {
    if (got) *got = 0;
    if (!m_Initialized.load() || !m_Established.load()) return DeviceResult::Failed;
    if (!buffer || length == 0) return Fail();
    for (;;) {
        uint8_t* cipher = nullptr;
        uint32_t room = 0;
        {
            std::lock_guard<std::mutex> guard(m_SslLock);
            const int ok = DecryptAll();
            if (PlainHeld() > 0) {
                const uint32_t delivered = DeliverPlain(buffer, length);
                if (got) *got = delivered;
                return DeviceResult::Done;
            }
            if (ok) {
                cipher = m_CipherBuffer.data();
                room = static_cast<uint32_t>(m_CipherBuffer.size());
            }
        }
        if (!cipher) return Fail();
        uint32_t n = 0;
        const DeviceResult r = m_TcpBaseDevice->ReadNow(cipher, room, &n);
        if (r == DeviceResult::Pending) return DeviceResult::Pending;
        if (r != DeviceResult::Done) return Fail();
        std::lock_guard<std::mutex> guard(m_SslLock);
        if (n > room || !FeedCipher(cipher, n)) {
            m_ReadFailed = true;  // the next pass fails
        }
    }
}

DeviceResult CSslBaseDevice::FlushCarryLocked() {
    size_t sent = 0;
    DeviceResult result = DeviceResult::Done;
    while (sent < m_WriteCarry.size()) {
        const size_t left = m_WriteCarry.size() - sent;
        Slice slice{m_WriteCarry.data() + sent, static_cast<uint32_t>(std::min<size_t>(left, 0x40000000))};
        uint32_t n = 0;
        const DeviceResult r = m_TcpBaseDevice->WriteNow(&slice, 1, &n);
        if (r == DeviceResult::Done) {
            sent += n;
            continue;
        }
        result = r;
        break;
    }
    m_WriteCarry.erase(m_WriteCarry.begin(), m_WriteCarry.begin() + static_cast<ptrdiff_t>(sent));
    return result;
}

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
        const size_t at = m_WriteCarry.size();
        m_WriteCarry.resize(at + produced);
        if (BIO_read(m_WriteBio, m_WriteCarry.data() + at, static_cast<int>(produced)) != static_cast<int>(produced))
            return false;
    }
    return true;
}

DeviceResult CSslBaseDevice::WriteNow(const Slice* slices, uint32_t count, uint32_t* written) {
    if (written) *written = 0;
    if (!m_Initialized.load() || !m_Established.load()) return DeviceResult::Failed;
    bool failed = false;
    DeviceResult result = DeviceResult::Done;
    uint32_t taken = 0;
    {
        std::lock_guard<std::mutex> guard(m_SslLock);
        DeviceResult r = m_PendingWrite ? DeviceResult::Pending : FlushCarryLocked();
        if (r == DeviceResult::Failed) {
            failed = true;
        } else if (r == DeviceResult::Pending) {
            // Still owed: nothing new is taken before it went out.
            result = count > 0 ? DeviceResult::Pending : DeviceResult::Done;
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
    return static_cast<DWORD>(std::min<int64_t>(deadline - now, 0x7FFFFFFF));
}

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
        std::lock_guard<std::mutex> guard(m_SslLock);
        if (!m_Context) return false;
        const int r = SSL_do_handshake(m_Context);
        const size_t produced = BIO_ctrl_pending(m_WriteBio);
        output.resize(produced);
        if (produced > 0 && BIO_read(m_WriteBio, output.data(), static_cast<int>(produced)) != static_cast<int>(produced))
            return false;
        if (r == 1) {
            *status = Win32::SEC_E_OK;
        } else {
            const int error = SSL_get_error(m_Context, r);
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
        std::lock_guard<std::mutex> guard(m_SslLock);
        return m_ReadBio ? static_cast<uint32_t>(BIO_ctrl_pending(m_ReadBio)) : 0;
    };

    Win32::SECURITY_STATUS status = Win32::SEC_E_OK;
    if (!server) {
        if (!step(&status)) return false;
        LogTransport(u"InitializeSecurityContext (first call) returned %s", GetStatusName(status));
        if (status != Win32::SEC_I_CONTINUE_NEEDED) return false;
        if (!HandshakeSend(output.data(), static_cast<uint32_t>(output.size()), deadline)) return false;
    }
    for (;;) {
        const uint32_t before = held();
        if (before >= kHandshakeInputLimit) return false;
        if (!HandshakePause(deadline)) return false;
        uint32_t received = 0;
        if (!HandshakeReceive(input.data(), kHandshakeInputLimit - before, &received, deadline)) return false;
        LogTransport(readLine, static_cast<int32_t>(received), static_cast<int32_t>(before));
        if (received == 0) return false;
        {
            std::lock_guard<std::mutex> guard(m_SslLock);
            if (!FeedCipher(input.data(), received)) return false;
        }
        if (!step(&status)) return false;
        LogTransport(returnedLine, GetStatusName(status));
        if (status == Win32::SEC_E_OK || status == Win32::SEC_I_CONTINUE_NEEDED) {
            if (!HandshakeSend(output.data(), static_cast<uint32_t>(output.size()), deadline)) return false;
        }
        if (status == Win32::SEC_E_OK) {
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
