#include "Base/StreamUtil.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Base/ByteArray.h"
#include "Base/Exception.h"
#include "Base/MemoryStream.h"

namespace Base {

namespace {

// Streams that cannot tell their remaining length are read in pieces of at
// most this many bytes, so a buffer grows only as bytes actually arrive.
constexpr uint64_t kChunk = 65536;

void RequireStream(Stream* s) {
    if (!s) HV_THROW(new ArgumentNullException(u"Argument s is NULL"));
}

[[noreturn]] void ThrowReadFailed() { HV_THROW(new IOException(u"ReadPrimitive failed")); }

// Reads until `count` bytes arrived or the stream gives no more; returns the
// bytes read.
uint64_t ReadFully(Stream* s, unsigned char* bytes, uint64_t count) {
    uint64_t done = 0;
    while (done < count) {
        int64_t n = s->Read(bytes + done, count - done);
        if (n <= 0) break;
        done += std::min<uint64_t>(static_cast<uint64_t>(n), count - done);
    }
    return done;
}

// Reads exactly `count` bytes from a stream that cannot tell how many remain,
// growing the result piece by piece. False when the stream ends early.
bool ReadGrowing(Stream* s, uint64_t count, std::vector<unsigned char>& out) {
    out.clear();
    while (out.size() < count) {
        uint64_t piece = std::min<uint64_t>(kChunk, count - out.size());
        size_t at = out.size();
        out.resize(at + piece);
        uint64_t n = ReadFully(s, out.data() + at, piece);
        if (n < piece) {
            out.resize(at + n);
            return false;
        }
    }
    return true;
}

uint32_t ReadLength(Stream* s) {
    uint32_t length = 0;
    ReadPrimitive(s, length);
    return length;
}

}  // namespace

int64_t RemainingBytes(Stream* s) {
    if (!s || !s->get_CanSeek()) return -1;
    int64_t length = s->get_Length();
    int64_t position = s->get_Position();
    if (length < 0 || position < 0) return -1;
    return position >= length ? 0 : length - position;
}

void WriteRawBytes(Stream* s, const void* bytes, uint64_t count) {
    RequireStream(s);
    s->Write(static_cast<const unsigned char*>(bytes), count);
}

void ReadRawBytes(Stream* s, void* bytes, uint64_t count) {
    RequireStream(s);
    if (ReadFully(s, static_cast<unsigned char*>(bytes), count) < count) ThrowReadFailed();
}

void WriteStringPrimitive(Stream* s, const String& value) {
    RequireStream(s);
    if (value.IsNull()) {
        uint32_t zero = 0;
        WriteRawBytes(s, &zero, sizeof zero);
        return;
    }
    uint64_t bytes = 2 * (static_cast<uint64_t>(value.get_Length()) + 1);
    if (bytes > std::numeric_limits<uint32_t>::max())
        HV_THROW(new ArgumentOutOfRangeException(u"value is too long for its wire form"));
    uint32_t count = static_cast<uint32_t>(bytes);
    WriteRawBytes(s, &count, sizeof count);
    WriteRawBytes(s, value.c_str(), count);  // the units and the NUL after them
}

void ReadStringPrimitive(Stream* s, String& value) {
    RequireStream(s);
    uint32_t count = ReadLength(s);
    if (count == 0) {
        value = String(nullptr);
        return;
    }
    int64_t remaining = RemainingBytes(s);
    if (remaining >= 0 && static_cast<uint64_t>(remaining) < count) ThrowReadFailed();
    // An odd final byte is a last unit whose high byte is 0: the units start
    // zeroed and the bytes are read over them.
    std::u16string units;
    if (remaining >= 0) {
        units.assign((static_cast<size_t>(count) + 1) / 2, u'\0');
        if (ReadFully(s, reinterpret_cast<unsigned char*>(units.data()), count) < count) ThrowReadFailed();
    } else {
        std::vector<unsigned char> bytes;
        if (!ReadGrowing(s, count, bytes)) ThrowReadFailed();
        units.assign((bytes.size() + 1) / 2, u'\0');
        std::memcpy(units.data(), bytes.data(), bytes.size());
    }
    size_t end = units.find(u'\0');
    if (end == std::u16string::npos) end = units.size();
    if (end > static_cast<size_t>(std::numeric_limits<int32_t>::max())) ThrowReadFailed();
    value = String(std::u16string_view(units.data(), end));
}

// ---- ByteArray wire form ----------------------------------------------------------------

int ByteArray::Serialize(Stream* s) {
    RequireStream(s);
    if (m_Length > std::numeric_limits<uint32_t>::max())
        HV_THROW(new InvalidOperationException(u"ByteArray is too long for its wire form"));
    RequireStorage();
    uint32_t length = static_cast<uint32_t>(m_Length);
    WriteRawBytes(s, &length, sizeof length);
    if (length > 0) WriteRawBytes(s, m_Data, length);
    return 1;
}

int ByteArray::Deserialize(Stream* s) {
    RequireStream(s);
    RequireOwnStorage();
    uint32_t length = ReadLength(s);
    int64_t remaining = RemainingBytes(s);
    if (remaining >= 0) {
        if (static_cast<uint64_t>(remaining) < length) return 0;
        if (!EnsureCapacity(length, 0)) return 0;
        m_Length = length;
        OnLengthChanged();
        return ReadFully(s, m_Data, length) == length ? 1 : 0;
    }
    std::vector<unsigned char> bytes;
    if (!ReadGrowing(s, length, bytes)) return 0;
    if (!EnsureCapacity(length, 0)) return 0;
    m_Length = length;
    OnLengthChanged();
    CopyMemory(m_Data, bytes.data(), length);
    return 1;
}

int ByteArray::DeserializeFromBuffer(const unsigned char* buffer, uint64_t size) {
    RequireOwnStorage();
    if (size < 4) return 0;
    if (!buffer) HV_THROW(new ArgumentNullException(u"Argument buffer is NULL"));
    uint32_t length = 0;
    std::memcpy(&length, buffer, sizeof length);
    if (length >= size - 4) return 0;
    if (!EnsureCapacity(length, 0)) return 0;
    m_Length = length;
    OnLengthChanged();
    CopyMemory(m_Data, buffer + 4, length);
    return 1;
}

SmartPtr<ByteArrayRef> ByteArrayRef::DeserializeAsReference(Stream* s) {
    RequireStream(s);
    uint32_t length = ReadLength(s);
    SmartPtr<ByteArrayRef> view;
    if (length == 0) {
        // The stream's view operation gives nothing for 0 bytes; an empty
        // array is still a valid value, so it becomes an empty view.
        auto* readonly = dynamic_cast<MemoryStreamReadonly*>(s);
        if (!readonly || !s->get_CanReadByteArrayRef()) {
            s->ReadByteArrayRef(view, 0);  // streams without views throw here
            return view;
        }
        unsigned char* data = readonly->m_Array->get_Data();
        if (!data) return view;
        uint64_t at = std::min(readonly->m_Position, readonly->m_Array->get_Length());
        return SmartPtr<ByteArrayRef>(new ByteArrayRef(readonly->m_Array, data + at, 0));
    }
    int64_t n = s->ReadByteArrayRef(view, length);
    if (n != static_cast<int64_t>(length)) return SmartPtr<ByteArrayRef>();
    return view;
}

}  // namespace Base
