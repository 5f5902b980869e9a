#pragma once
// Base::Stream: the byte stream under all serialisation. Every remote-call
// argument list is written into a MemoryStream and every received message is
// read back through a MemoryStreamReadonly over the received ByteArray, with
// the primitive readers and writers of StreamUtil.h.
//
// Lengths and positions are reported as signed 64-bit numbers; counts and
// offsets are unsigned. A stream has no lock and is used by one thread at a
// time.
#include <cstdint>

#include "Base/ByteArray.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"

namespace Base {

enum class SeekOrigin : int32_t { Begin = 0, Current = 1, End = 2 };

class Stream : public virtual Object {
public:
    virtual int get_CanRead() const = 0;
    // Whether ReadByteArrayRef can hand out views of the stream's own bytes.
    virtual int get_CanReadByteArrayRef() const { return 0; }
    virtual int get_CanSeek() const = 0;
    virtual int get_CanWrite() const = 0;
    virtual int64_t get_Length() const = 0;
    virtual int64_t get_Position() const = 0;

    // Reads up to `count` bytes into buffer + offset; returns the number read
    // (fewer at the end of the data, 0 when nothing remains).
    virtual int64_t Read(unsigned char* buffer, uint64_t count) { return Read(buffer, 0, count); }
    virtual int64_t Read(unsigned char* buffer, uint64_t offset, uint64_t count) = 0;
    // A view of up to `count` bytes at the position without copying; returns
    // the bytes viewed. Here: NotImplementedException (empty message).
    virtual int64_t ReadByteArrayRef(SmartPtr<ByteArrayRef>& result, uint64_t count);

    // Writes `count` bytes from buffer + offset.
    virtual void Write(const unsigned char* buffer, uint64_t count) { Write(buffer, 0, count); }
    virtual void Write(const unsigned char* buffer, uint64_t offset, uint64_t count) = 0;

    // Moves the position; returns the new one.
    virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
    virtual void Close() = 0;
    virtual void Flush() = 0;
};

}  // namespace Base
