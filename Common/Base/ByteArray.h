#pragma once
// Byte arrays: the system's buffer type. Every remote-call argument and reply,
// packet payload, image, audio block, file chunk and encoded text travels in
// one.
//
//   ByteArray            owns 512-byte aligned storage (AlignedMalloc):
//                        Length valid bytes in Capacity allocated bytes.
//   ByteArrayEx          adds BytesUsed, the bytes of the array that hold data
//                        (a memory stream's length, a TLS buffer's fill level).
//   ByteArrayRef         a view of bytes inside another array, kept alive by a
//                        reference to that array; owns nothing (Capacity 0).
//   OverlappedOperationData
//                        a ByteArrayEx with the completion event and control
//                        block of one asynchronous read or write.
//
// Bulk copies go through CopyMemory (AlignedMalloc.h), that is through
// MemoryCopyHook when it is set.
//
// Large storage can come from the process-wide block pool (BufferPool.h)
// through ResizePooled, ReserveFromPool and FromPool: such storage has its
// class's capacity and goes back to the pool when the array is freed or its
// storage is replaced. The other members allocate exactly as they say.
//
// Allocation failures are never thrown. A constructor whose allocation fails
// leaves an array with a null data pointer, the requested Length and a
// Capacity of 0; callers that go on using such an array test get_Data()
// first. Its byte accessors throw InvalidOperationException "array storage is
// missing" instead of touching memory. Resize, CopyFrom and Allocate that
// cannot allocate return 0 and leave the array exactly as it was (old storage
// and data kept).
//
// The wire forms (Serialize, Deserialize, DeserializeFromBuffer,
// DeserializeAsReference) are implemented with the primitive readers and
// writers (StreamUtil.cpp). A ByteArray is written as a 4-byte little-endian
// length followed by the bytes.
//
// An array has no lock; arrays move between threads by handing over a
// SmartPtr.
#include <cstdint>
#include <memory>

#include "Base/AlignedMalloc.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"

namespace Os {
class Event;
class IoOperation;
}  // namespace Os

namespace Base {

class Stream;

class ByteArray : public virtual Object {
public:
    // Length = Capacity = size; storage from AlignedMalloc when size > 0
    // (contents undefined); size 0 gives an empty array without storage.
    explicit ByteArray(uint64_t size);
    // As above, then copies `size` bytes from `source`. A null source with a
    // non-zero size: ArgumentNullException "Argument source is NULL".
    ByteArray(const void* source, uint64_t size);
    // Frees the storage; Length = Capacity = 0.
    ~ByteArray() override;
    ByteArray(const ByteArray&) = delete;
    ByteArray& operator=(const ByteArray&) = delete;

    // index >= Length: ArgumentOutOfRangeException "index is out of range".
    // No storage: InvalidOperationException "array storage is missing".
    virtual unsigned char get_Bytes(uint64_t index);
    virtual void set_Bytes(uint64_t index, unsigned char value);

    uint64_t get_Length() const noexcept { return m_Length; }
    uint64_t get_Capacity() const noexcept { return m_Capacity; }
    // The first byte; null when nothing is allocated.
    unsigned char* get_Data() const noexcept { return m_Data; }

    // Length = n. When Capacity < n: allocates exactly n bytes, copies the
    // first min(Length, n) bytes, frees the old storage, Capacity = n.
    // Shrinking keeps the storage. Returns 1, or 0 when the new storage could
    // not be allocated (the array is then unchanged).
    virtual int Resize(uint64_t n);
    // Replaces the contents with n bytes from `source`. When Capacity < n the
    // old storage is replaced by exactly n new bytes (old contents dropped).
    // Returns 1, or 0 when the storage could not be allocated (unchanged).
    // A null source with n > 0: ArgumentNullException "Argument source is NULL".
    virtual int CopyFrom(const void* source, uint64_t n);

    // ---- Pooled storage (BufferPool.h) ---------------------------------------------
    // Like Resize, but when the storage must be replaced and n is a pooled
    // size, the new storage is a kept block of n's class when the pool holds
    // one, else a new block of the class capacity; either way it goes back to
    // the pool later. Sizes the pool does not serve (and a pooled block that
    // cannot be allocated) get exactly n bytes, as Resize does. Contents kept;
    // returns 1, or 0 when nothing could be allocated (unchanged).
    int ResizePooled(uint64_t n);
    // When Capacity < n and the pool holds a block of n's class, takes it as
    // the storage (contents and Length kept) and returns 1; returns 1 as well
    // when Capacity >= n already. Else 0, unchanged: nothing is allocated.
    int ReserveFromPool(uint64_t n);
    // A new array of Length `size` with storage as ResizePooled gives it;
    // when that fails, an array with null data, Length `size` and Capacity 0
    // (as the constructor leaves it).
    static SmartPtr<ByteArray> FromPool(uint64_t size);
    // Whether the storage belongs to the pool.
    bool IsPooled() const noexcept { return m_Pooled; }

    // The family's equality: 0 when `other` is not a byte array; 1 for this
    // very array; when other's Length is 0, whether this Length is 0; 0 for
    // different lengths; else whether both have storage and equal bytes.
    int Equals(Object* other) override;

    // ---- Wire form (StreamUtil.cpp) ----------------------------------------------
    // Writes the 4-byte length and the bytes; returns 1. Null s:
    // ArgumentNullException "Argument s is NULL". A Length of 2^32 or more, or
    // missing storage: InvalidOperationException (nothing is written).
    int Serialize(Stream* s);
    // Reads the wire form into this array. The announced length is checked
    // against the bytes left in the stream before anything is allocated:
    // returns 0 (array unchanged) when fewer remain, 1 when every byte
    // arrived. A short length prefix: IOException "ReadPrimitive failed".
    int Deserialize(Stream* s);
    // Reads the wire form from a block of `size` bytes. 0 for a block shorter
    // than 4 bytes, and for one that ends exactly with (or before) the last
    // byte of the array: at least one more byte must follow. Else 1.
    int DeserializeFromBuffer(const unsigned char* buffer, uint64_t size);

protected:
    // An array without storage, for views (ByteArrayRef).
    ByteArray() noexcept;

    // Called after an operation of this class set a new Length.
    virtual void OnLengthChanged() noexcept {}
    // Throws InvalidOperationException when this array is a view: a view's
    // storage is never replaced or refilled.
    void RequireOwnStorage() const;
    // Throws InvalidOperationException "array storage is missing" when a
    // non-empty array has no storage.
    void RequireStorage() const;
    // Makes room for n bytes (storage of exactly n when Capacity < n) keeping
    // the first `keep` bytes; false when the allocation failed (unchanged).
    bool EnsureCapacity(uint64_t n, uint64_t keep);

    unsigned char* m_Data;
    uint64_t m_Length;
    uint64_t m_Capacity;
    bool m_IsView;

private:
    // Frees the own storage (back to the pool when it came from there); the
    // members are left for the caller to set.
    void FreeStorage() noexcept;
    // Makes `fresh` (of `capacity` bytes) the storage, keeping the first
    // `keep` bytes.
    void ReplaceStorage(unsigned char* fresh, uint64_t capacity, bool pooled, uint64_t keep) noexcept;

    bool m_Pooled;
};

class ByteArrayEx : public virtual ByteArray {
public:
    // Storage of `capacity` bytes, Length = Capacity = capacity, BytesUsed 0.
    explicit ByteArrayEx(uint64_t capacity);

    uint64_t get_BytesUsed() const noexcept { return m_BytesUsed; }
    // n > Length: ArgumentOutOfRangeException "invalid bytes used".
    void set_BytesUsed(uint64_t n);
    // Drops the first n used bytes, moving the rest to the front.
    // n > BytesUsed: ArgumentOutOfRangeException "trimfront invalid bytes used".
    void TrimFront(uint64_t n);

    // BytesUsed = 0; when Capacity < n replaces the storage by exactly n bytes
    // (contents dropped); Length = n. Returns 1, or 0 when the allocation
    // failed (unchanged).
    virtual int Allocate(uint64_t n);
    // BytesUsed = 0, then ByteArray::CopyFrom.
    int CopyFrom(const void* source, uint64_t n) override;
    // BytesUsed = min(BytesUsed, n), then ByteArray::Resize (contents kept).
    int Resize(uint64_t n) override;

protected:
    void OnLengthChanged() noexcept override;

    uint64_t m_BytesUsed;
};

class ByteArrayRef : public virtual ByteArray {
public:
    // Null refArray: ArgumentNullException "Argument refArray is NULL"; null
    // buf: ArgumentNullException "Argument buf is NULL" (in this order). Else
    // views `size` bytes from `buf`, which lie inside refArray's storage.
    ByteArrayRef(SmartPtr<ByteArray> refArray, unsigned char* buf, uint64_t size);
    // Clears the view (nothing is freed) and releases the owner.
    ~ByteArrayRef() override;

    // The array that owns the viewed bytes.
    SmartPtr<ByteArray> get_RefArray() const { return m_RefArray; }

    // A view is never resized or refilled: InvalidOperationException.
    int Resize(uint64_t n) override;
    int CopyFrom(const void* source, uint64_t n) override;

    // Reads a ByteArray wire form as a view into the stream's own array, no
    // bytes copied. Null s: ArgumentNullException "Argument s is NULL"; a
    // short length prefix: IOException "ReadPrimitive failed"; a stream that
    // cannot hand out views: NotImplementedException. Null when fewer bytes
    // remain than announced. A length of 0 gives an empty view.
    static SmartPtr<ByteArrayRef> DeserializeAsReference(Stream* s);

private:
    SmartPtr<ByteArray> m_RefArray;
};

// One asynchronous read or write on a pipe or socket at a time: the buffer
// holds the data, the control block (an Os::IoOperation, the stand-in for an
// OVERLAPPED block) is handed to the device, and the event (auto-reset,
// initially not signalled) signals completion. The control block carries the
// same event.
class OverlappedOperationData : public virtual ByteArrayEx {
public:
    explicit OverlappedOperationData(uint64_t size);
    // Destroys the control block (cancelling an operation still pending on
    // it), closes the event, then the array parts go.
    ~OverlappedOperationData() override;

    Os::Event* get_Event() const noexcept { return m_Event.get(); }
    Os::IoOperation* get_Overlapped() const noexcept { return m_Overlapped.get(); }

    // Whether a write through this block is still outstanding (0 at start);
    // kept for the writer that waits for its previous write.
    int get_WritePending() const noexcept { return m_WritePending; }
    void set_WritePending(int pending) noexcept { m_WritePending = pending; }

private:
    std::unique_ptr<Os::Event> m_Event;
    std::unique_ptr<Os::IoOperation> m_Overlapped;
    int m_WritePending;
};

}  // namespace Base
