#include "Base/ByteArray.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Base/BufferPool.h"
#include "Base/Exception.h"
#include "Base/String.h"
#include "OsLayer/Sync/Event.h"
#include "OsLayer/Sync/Reactor.h"

namespace Base {

// ---- ByteArray ------------------------------------------------------------------------

ByteArray::ByteArray() noexcept : m_Data(nullptr), m_Length(0), m_Capacity(0), m_IsView(false), m_Pooled(false) {}

ByteArray::ByteArray(uint64_t size)
    : m_Data(nullptr), m_Length(size), m_Capacity(0), m_IsView(false), m_Pooled(false) {
    if (size == 0) return;
    m_Data = static_cast<unsigned char*>(AlignedMalloc(size));
    if (m_Data) m_Capacity = size;
}

ByteArray::ByteArray(const void* source, uint64_t size) : ByteArray(size) {
    if (size == 0) return;
    if (!source) {
        AlignedFree(m_Data);
        m_Data = nullptr;
        m_Length = m_Capacity = 0;
        HV_THROW(new ArgumentNullException(u"Argument source is NULL"));
    }
    if (m_Data) CopyMemory(m_Data, source, size);
}

ByteArray::~ByteArray() {
    if (!m_IsView) FreeStorage();
    m_Data = nullptr;
    m_Length = 0;
    m_Capacity = 0;
}

void ByteArray::RequireStorage() const {
    if (m_Length > 0 && !m_Data) HV_THROW(new InvalidOperationException(u"array storage is missing"));
}

void ByteArray::RequireOwnStorage() const {
    if (m_IsView)
        HV_THROW(new InvalidOperationException(u"a ByteArrayRef view cannot be resized or refilled"));
}

unsigned char ByteArray::get_Bytes(uint64_t index) {
    if (index >= m_Length) HV_THROW(new ArgumentOutOfRangeException(u"index is out of range"));
    RequireStorage();
    return m_Data[index];
}

void ByteArray::set_Bytes(uint64_t index, unsigned char value) {
    if (index >= m_Length) HV_THROW(new ArgumentOutOfRangeException(u"index is out of range"));
    RequireStorage();
    m_Data[index] = value;
}

void ByteArray::FreeStorage() noexcept {
    if (m_Pooled) {
        BufferPool::Process().Give(m_Data, m_Capacity);
    } else {
        AlignedFree(m_Data);
    }
    m_Pooled = false;
}

void ByteArray::ReplaceStorage(unsigned char* fresh, uint64_t capacity, bool pooled, uint64_t keep) noexcept {
    keep = std::min(keep, capacity);
    if (m_Data && keep > 0) CopyMemory(fresh, m_Data, keep);
    FreeStorage();
    m_Data = fresh;
    m_Capacity = capacity;
    m_Pooled = pooled;
}

bool ByteArray::EnsureCapacity(uint64_t n, uint64_t keep) {
    if (m_Capacity >= n && (m_Data || n == 0)) return true;
    auto* fresh = static_cast<unsigned char*>(AlignedMalloc(n));
    if (!fresh) return false;
    ReplaceStorage(fresh, n, false, keep);
    return true;
}

int ByteArray::Resize(uint64_t n) {
    RequireOwnStorage();
    if (!EnsureCapacity(n, m_Length)) return 0;
    m_Length = n;
    OnLengthChanged();
    return 1;
}

int ByteArray::CopyFrom(const void* source, uint64_t n) {
    RequireOwnStorage();
    if (n > 0 && !source) HV_THROW(new ArgumentNullException(u"Argument source is NULL"));
    if (!EnsureCapacity(n, 0)) return 0;
    m_Length = n;
    OnLengthChanged();
    if (n > 0) CopyMemory(m_Data, source, n);
    return 1;
}

int ByteArray::ResizePooled(uint64_t n) {
    RequireOwnStorage();
    if (m_Capacity < n || (!m_Data && n > 0)) {
        uint64_t capacity = 0;
        if (void* block = BufferPool::Process().Obtain(n, &capacity)) {
            ReplaceStorage(static_cast<unsigned char*>(block), capacity, true, m_Length);
        } else if (!EnsureCapacity(n, m_Length)) {
            return 0;
        }
    }
    m_Length = n;
    OnLengthChanged();
    return 1;
}

int ByteArray::ReserveFromPool(uint64_t n) {
    RequireOwnStorage();
    if (m_Capacity >= n && (m_Data || n == 0)) return 1;
    uint64_t capacity = 0;
    void* block = BufferPool::Process().Take(n, &capacity);
    if (!block) return 0;
    ReplaceStorage(static_cast<unsigned char*>(block), capacity, true, m_Length);
    return 1;
}

SmartPtr<ByteArray> ByteArray::FromPool(uint64_t size) {
    SmartPtr<ByteArray> array = new ByteArray(static_cast<uint64_t>(0));
    if (!array->ResizePooled(size)) array->m_Length = size;
    return array;
}

int ByteArray::Equals(Object* other) {
    auto* array = dynamic_cast<ByteArray*>(other);
    if (!array) return 0;
    if (array == this) return 1;
    if (array->m_Length == 0) return m_Length == 0 ? 1 : 0;
    if (array->m_Length != m_Length) return 0;
    if (!m_Data || !array->m_Data) return 0;
    return std::memcmp(m_Data, array->m_Data, static_cast<size_t>(m_Length)) == 0 ? 1 : 0;
}

// ---- ByteArrayEx ----------------------------------------------------------------------

ByteArrayEx::ByteArrayEx(uint64_t capacity) : ByteArray(capacity), m_BytesUsed(0) {}

void ByteArrayEx::set_BytesUsed(uint64_t n) {
    if (n > m_Length) HV_THROW(new ArgumentOutOfRangeException(u"invalid bytes used"));
    m_BytesUsed = n;
}

void ByteArrayEx::TrimFront(uint64_t n) {
    if (n > m_BytesUsed) HV_THROW(new ArgumentOutOfRangeException(u"trimfront invalid bytes used"));
    uint64_t rest = m_BytesUsed - n;
    if (rest > 0 && n > 0) {
        RequireStorage();
        std::memmove(m_Data, m_Data + n, static_cast<size_t>(rest));
    }
    m_BytesUsed = rest;
}

int ByteArrayEx::Allocate(uint64_t n) {
    RequireOwnStorage();
    if (!EnsureCapacity(n, 0)) return 0;
    m_BytesUsed = 0;
    m_Length = n;
    return 1;
}

int ByteArrayEx::CopyFrom(const void* source, uint64_t n) {
    RequireOwnStorage();
    if (n > 0 && !source) HV_THROW(new ArgumentNullException(u"Argument source is NULL"));
    if (!EnsureCapacity(n, 0)) return 0;
    m_BytesUsed = 0;
    return ByteArray::CopyFrom(source, n);
}

int ByteArrayEx::Resize(uint64_t n) {
    RequireOwnStorage();
    if (!EnsureCapacity(n, m_Length)) return 0;
    m_BytesUsed = std::min(m_BytesUsed, n);
    return ByteArray::Resize(n);
}

void ByteArrayEx::OnLengthChanged() noexcept { m_BytesUsed = std::min(m_BytesUsed, m_Length); }

// ---- ByteArrayRef ---------------------------------------------------------------------

ByteArrayRef::ByteArrayRef(SmartPtr<ByteArray> refArray, unsigned char* buf, uint64_t size) : ByteArray() {
    m_IsView = true;
    if (!refArray) HV_THROW(new ArgumentNullException(u"Argument refArray is NULL"));
    if (!buf) HV_THROW(new ArgumentNullException(u"Argument buf is NULL"));
    m_RefArray = refArray;
    m_Data = buf;
    m_Length = size;
    m_Capacity = 0;
}

ByteArrayRef::~ByteArrayRef() {
    m_Data = nullptr;
    m_Length = 0;
    m_RefArray = nullptr;
}

int ByteArrayRef::Resize(uint64_t) {
    RequireOwnStorage();
    return 0;
}

int ByteArrayRef::CopyFrom(const void*, uint64_t) {
    RequireOwnStorage();
    return 0;
}

// ---- OverlappedOperationData ----------------------------------------------------------

OverlappedOperationData::OverlappedOperationData(uint64_t size)
    : ByteArray(size),
      ByteArrayEx(size),
      m_Event(std::make_unique<Os::Event>(Os::EventReset::Auto, false)),
      m_Overlapped(std::make_unique<Os::IoOperation>(m_Event.get())),
      m_WritePending(0) {}

OverlappedOperationData::~OverlappedOperationData() {
    m_Overlapped.reset();
    m_Event.reset();
}

// ---- String::ToUtf8 (declared with String, built on ByteArray) -------------------------

SmartPtr<ByteArray> String::ToUtf8(const char16_t* value) {
    std::optional<std::string> text = ToUtf8Text(value);
    if (!text) return SmartPtr<ByteArray>();
    SmartPtr<ByteArray> bytes = new ByteArray(static_cast<uint64_t>(text->size()) + 1);
    if (!bytes->get_Data()) return SmartPtr<ByteArray>();
    CopyMemory(bytes->get_Data(), text->c_str(), text->size() + 1);
    return bytes;
}

}  // namespace Base
