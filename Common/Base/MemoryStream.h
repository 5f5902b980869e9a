#pragma once
// The memory streams, the only streams the system creates.
//
// MemoryStream: a growable read-write stream over a ByteArrayEx. Its length
// is the array's BytesUsed; the array's Length is the room left before the
// next growth. A write that runs past the room resizes the array (contents
// kept) to twice the needed end, so a message written in many small pieces is
// reallocated a logarithmic number of times. ToArray hands out the backing
// array itself, without copying.
//
//   SmartPtr<MemoryStream> s = new MemoryStream();
//   WritePrimitive(s.Get(), uint32_t{7});
//   SmartPtr<ByteArray> body = s->ToArray();   // Length 4, no copy
//
// MemoryStreamReadonly: reads a shared ByteArray from position 0 and hands
// out zero-copy views of it (ReadByteArrayRef); writing is not supported.
//
// A growth that cannot be allocated throws IOException "MemoryStream could
// not grow its buffer"; the stream is then unchanged.
#include <cstdint>

#include "Base/ByteArray.h"
#include "Base/SmartPtr.h"
#include "Base/Stream.h"

namespace Base {

class MemoryStream : public virtual Stream {
public:
    // A backing array of 1024 bytes of room, length 0, position 0.
    MemoryStream();
    // capacity 0: InvalidArgumentException "count is zero".
    explicit MemoryStream(uint64_t capacity);
    ~MemoryStream() override;

    int get_CanRead() const override { return 1; }
    int get_CanSeek() const override { return 1; }
    int get_CanWrite() const override { return 1; }
    int64_t get_Length() const override;
    int64_t get_Position() const override;

    using Stream::Read;
    using Stream::Write;
    // Null buffer: ArgumentNullException "Argument buffer is NULL" (also for
    // a count of 0).
    int64_t Read(unsigned char* buffer, uint64_t offset, uint64_t count) override;
    // Null buffer: ArgumentNullException "Argument buffer is NULL". Writing
    // after a backward Seek overwrites without shortening.
    void Write(const unsigned char* buffer, uint64_t offset, uint64_t count) override;
    // Origin Begin, Current or End (else InvalidArgumentException "origin");
    // a target below 0 or past the length: ArgumentOutOfRangeException
    // "offset", the position unchanged.
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    void Close() override {}
    void Flush() override {}

    // Grows like Write and advances the position and length by `count`
    // without copying; returns the reserved bytes (contents undefined), valid
    // until the next growth.
    virtual unsigned char* Reserve(uint64_t count);
    // The first byte of the backing array.
    virtual unsigned char* GetBuffer();
    virtual SmartPtr<ByteArrayEx> get_Buffer();
    // Sets the backing array's Length to the stream's length and returns that
    // same array; no bytes are copied.
    virtual SmartPtr<ByteArray> ToArray();

private:
    // Makes room for `count` bytes at the position, growing the array to
    // 2 x (position + count) when short; returns the new end.
    uint64_t Grow(uint64_t count);

    SmartPtr<ByteArrayEx> m_Buffer;
    uint64_t m_Position;
};

class MemoryStreamReadonly : public virtual Stream {
public:
    // Null array: ArgumentNullException "Argument byteArray is NULL". The
    // array is shared, not copied.
    explicit MemoryStreamReadonly(SmartPtr<ByteArray> byteArray);
    ~MemoryStreamReadonly() override;

    int get_CanRead() const override { return 1; }
    int get_CanReadByteArrayRef() const override { return 1; }
    int get_CanSeek() const override { return 1; }
    int get_CanWrite() const override { return 0; }
    int64_t get_Length() const override;
    int64_t get_Position() const override;

    using Stream::Read;
    using Stream::Write;
    int64_t Read(unsigned char* buffer, uint64_t offset, uint64_t count) override;
    // 0 when count is 0 or nothing remains (result unchanged); else a view of
    // min(remaining, count) bytes at the position, owned by the array.
    int64_t ReadByteArrayRef(SmartPtr<ByteArrayRef>& result, uint64_t count) override;
    // NotImplementedException "MemoryStreamReadonly::Write() is not supported".
    void Write(const unsigned char* buffer, uint64_t offset, uint64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    void Close() override {}
    void Flush() override {}

    // The first byte of the array.
    virtual unsigned char* GetBuffer();

private:
    friend class ByteArrayRef;  // an empty view at the position (DeserializeAsReference)

    SmartPtr<ByteArray> m_Array;
    uint64_t m_Position;
};

}  // namespace Base
