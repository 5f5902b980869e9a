#include "Base/MemoryStream.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "Base/AlignedMalloc.h"
#include "Base/Exception.h"

namespace Base {

namespace {

constexpr uint64_t kDefaultCapacity = 1024;

// The target of a Seek over a stream of `length` bytes at `position`.
uint64_t SeekTarget(uint64_t position, uint64_t length, int64_t offset, SeekOrigin origin) {
    int64_t base = 0;
    switch (origin) {
        case SeekOrigin::Begin:
            base = 0;
            break;
        case SeekOrigin::Current:
            base = static_cast<int64_t>(std::min<uint64_t>(position, std::numeric_limits<int64_t>::max()));
            break;
        case SeekOrigin::End:
            base = static_cast<int64_t>(std::min<uint64_t>(length, std::numeric_limits<int64_t>::max()));
            break;
        default:
            HV_THROW(new InvalidArgumentException(u"origin"));
    }
    int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0 ||
        static_cast<uint64_t>(target) > length)
        HV_THROW(new ArgumentOutOfRangeException(u"offset"));
    return static_cast<uint64_t>(target);
}

int64_t AsSigned(uint64_t value) {
    return static_cast<int64_t>(std::min<uint64_t>(value, std::numeric_limits<int64_t>::max()));
}

void ThrowGrowthFailed() { HV_THROW(new IOException(u"MemoryStream could not grow its buffer")); }

}  // namespace

// ---- MemoryStream ---------------------------------------------------------------------

MemoryStream::MemoryStream() : m_Buffer(new ByteArrayEx(kDefaultCapacity)), m_Position(0) {}

MemoryStream::MemoryStream(uint64_t capacity) : m_Position(0) {
    if (capacity == 0) HV_THROW(new InvalidArgumentException(u"count is zero"));
    m_Buffer = new ByteArrayEx(capacity);
}

MemoryStream::~MemoryStream() {
    m_Position = 0;
    m_Buffer = nullptr;
}

int64_t MemoryStream::get_Length() const { return AsSigned(m_Buffer->get_BytesUsed()); }

int64_t MemoryStream::get_Position() const { return AsSigned(m_Position); }

int64_t MemoryStream::Read(unsigned char* buffer, uint64_t offset, uint64_t count) {
    if (!buffer) HV_THROW(new ArgumentNullException(u"Argument buffer is NULL"));
    if (count == 0) return 0;
    uint64_t used = m_Buffer->get_BytesUsed();
    if (m_Position >= used) return 0;
    uint64_t n = std::min(used - m_Position, count);
    unsigned char* data = m_Buffer->get_Data();
    if (!data) HV_THROW(new IOException(u"MemoryStream has no storage"));
    CopyMemory(buffer + offset, data + m_Position, n);
    m_Position += n;
    return AsSigned(n);
}

uint64_t MemoryStream::Grow(uint64_t count) {
    if (count > std::numeric_limits<uint64_t>::max() - m_Position) ThrowGrowthFailed();
    uint64_t end = m_Position + count;
    if (end > m_Buffer->get_Length() || !m_Buffer->get_Data()) {
        if (end > std::numeric_limits<uint64_t>::max() / 2) ThrowGrowthFailed();
        if (!m_Buffer->Resize(2 * end) || !m_Buffer->get_Data()) ThrowGrowthFailed();
    }
    return end;
}

void MemoryStream::Write(const unsigned char* buffer, uint64_t offset, uint64_t count) {
    if (!buffer) HV_THROW(new ArgumentNullException(u"Argument buffer is NULL"));
    if (count == 0) return;
    // A range of this stream's own storage: growing may free it, so it is
    // copied first.
    const unsigned char* source = buffer + offset;
    const unsigned char* data = m_Buffer->get_Data();
    std::vector<unsigned char> own;
    const uintptr_t from = reinterpret_cast<uintptr_t>(source);
    const uintptr_t start = reinterpret_cast<uintptr_t>(data);
    const uint64_t length = m_Buffer->get_Length();
    if (data && from >= start && from - start < length && count <= length - (from - start)) {
        own.assign(source, source + count);
        source = own.data();
    }
    uint64_t end = Grow(count);
    CopyMemory(m_Buffer->get_Data() + m_Position, source, count);
    m_Position = end;
    if (m_Buffer->get_BytesUsed() < end) m_Buffer->set_BytesUsed(end);
}

unsigned char* MemoryStream::Reserve(uint64_t count) {
    uint64_t end = Grow(count);
    unsigned char* reserved = m_Buffer->get_Data() ? m_Buffer->get_Data() + m_Position : nullptr;
    m_Position = end;
    if (m_Buffer->get_BytesUsed() < end) m_Buffer->set_BytesUsed(end);
    return reserved;
}

int64_t MemoryStream::Seek(int64_t offset, SeekOrigin origin) {
    m_Position = SeekTarget(m_Position, m_Buffer->get_BytesUsed(), offset, origin);
    return AsSigned(m_Position);
}

unsigned char* MemoryStream::GetBuffer() { return m_Buffer->get_Data(); }

SmartPtr<ByteArrayEx> MemoryStream::get_Buffer() { return m_Buffer; }

SmartPtr<ByteArray> MemoryStream::ToArray() {
    m_Buffer->Resize(m_Buffer->get_BytesUsed());  // shrinking never allocates
    return m_Buffer;
}

// ---- MemoryStreamReadonly -------------------------------------------------------------

MemoryStreamReadonly::MemoryStreamReadonly(SmartPtr<ByteArray> byteArray) : m_Position(0) {
    if (!byteArray) HV_THROW(new ArgumentNullException(u"Argument byteArray is NULL"));
    m_Array = byteArray;
}

MemoryStreamReadonly::~MemoryStreamReadonly() {
    m_Position = 0;
    m_Array = nullptr;
}

int64_t MemoryStreamReadonly::get_Length() const { return AsSigned(m_Array->get_Length()); }

int64_t MemoryStreamReadonly::get_Position() const { return AsSigned(m_Position); }

int64_t MemoryStreamReadonly::Read(unsigned char* buffer, uint64_t offset, uint64_t count) {
    if (!buffer) HV_THROW(new ArgumentNullException(u"Argument buffer is NULL"));
    if (count == 0) return 0;
    uint64_t length = m_Array->get_Length();
    if (m_Position >= length) return 0;
    uint64_t n = std::min(length - m_Position, count);
    unsigned char* data = m_Array->get_Data();
    if (!data) HV_THROW(new IOException(u"MemoryStreamReadonly has no storage"));
    CopyMemory(buffer + offset, data + m_Position, n);
    m_Position += n;
    return AsSigned(n);
}

int64_t MemoryStreamReadonly::ReadByteArrayRef(SmartPtr<ByteArrayRef>& result, uint64_t count) {
    uint64_t length = m_Array->get_Length();
    if (count == 0 || m_Position >= length) return 0;
    uint64_t n = std::min(length - m_Position, count);
    unsigned char* data = m_Array->get_Data();
    if (!data) HV_THROW(new IOException(u"MemoryStreamReadonly has no storage"));
    result = new ByteArrayRef(m_Array, data + m_Position, n);
    m_Position += n;
    return AsSigned(n);
}

void MemoryStreamReadonly::Write(const unsigned char*, uint64_t, uint64_t) {
    HV_THROW(new NotImplementedException(u"MemoryStreamReadonly::Write() is not supported"));
}

int64_t MemoryStreamReadonly::Seek(int64_t offset, SeekOrigin origin) {
    m_Position = SeekTarget(m_Position, m_Array->get_Length(), offset, origin);
    return AsSigned(m_Position);
}

unsigned char* MemoryStreamReadonly::GetBuffer() { return m_Array->get_Data(); }

}  // namespace Base
