// Memory streams: growth, reading, seeking, the read-only stream and its
// zero-copy views.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "Base/AlignedMalloc.h"
#include "Base/ByteArray.h"
#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "Base/SmartPtr.h"
#include "BytesTestSupport.h"

namespace {

using Base::ByteArray;
using Base::ByteArrayRef;
using Base::MemoryStream;
using Base::MemoryStreamReadonly;
using Base::SeekOrigin;
using Base::SmartPtr;
using bytestest::ArrayBytes;
using bytestest::Bytes;
using bytestest::ThrowsA;
using bytestest::ThrowsWith;

// The values are unsigned char and wrap from 255 to 0, so long sequences repeat every 256 bytes.
// Another first value keeps two blocks in one test distinguishable.
Bytes Sequence(size_t n, unsigned char first = 1) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), first);
    return b;
}

// The returned SmartPtr holds the only reference, which the reference count check further down
// relies on.
SmartPtr<ByteArray> ArrayOf(const Bytes& b) { return new ByteArray(b.data(), b.size()); }

// ---- MemoryStream -------------------------------------------------------------------------

TEST(MemoryStreamTest, NewStreamIsEmptyWithRoom) {
    SmartPtr<MemoryStream> s = new MemoryStream();
    EXPECT_EQ(s->get_Length(), 0);
    EXPECT_EQ(s->get_Position(), 0);
    // Two lengths are in play: the buffer's Length is the room available, while the stream's
    // Length is what has been written. They become equal only when the room is used up or ToArray
    // cuts the buffer.
    EXPECT_EQ(s->get_Buffer()->get_Length(), 1024u);
    EXPECT_EQ(s->get_Buffer()->get_BytesUsed(), 0u);
    EXPECT_EQ(s->GetBuffer(), s->get_Buffer()->get_Data());
    EXPECT_EQ(s->get_CanRead(), 1);
    EXPECT_EQ(s->get_CanSeek(), 1);
    EXPECT_EQ(s->get_CanWrite(), 1);
    EXPECT_EQ(s->get_CanReadByteArrayRef(), 0);

    SmartPtr<MemoryStream> sized = new MemoryStream(10);
    EXPECT_EQ(sized->get_Buffer()->get_Length(), 10u);
    EXPECT_EQ(sized->get_Length(), 0);
    EXPECT_TRUE(ThrowsWith<Base::InvalidArgumentException>([] { SmartPtr<MemoryStream> m = new MemoryStream(uint64_t{0}); },
                                                           u"count is zero"));
}

TEST(MemoryStreamTest, GrowthDoublesPastTheNeededEnd) {
    SmartPtr<MemoryStream> s = new MemoryStream();
    Bytes first = Sequence(1000);
    Bytes second = Sequence(100, 77);
    s->Write(first.data(), first.size());
    EXPECT_EQ(s->get_Buffer()->get_Length(), 1024u);  // still fits
    s->Write(second.data(), second.size());
    // The new size is twice the end that is needed, not twice the old size: 2 x (1000 + 100) =
    // 2200, where doubling 1024 would give 2048.
    EXPECT_EQ(s->get_Buffer()->get_Length(), 2200u);
    EXPECT_EQ(s->get_Buffer()->get_Capacity(), 2200u);
    EXPECT_EQ(s->get_Length(), 1100);
    EXPECT_EQ(s->get_Position(), 1100);

    Bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(Bytes(s->GetBuffer(), s->GetBuffer() + 1100), expected);
}

TEST(MemoryStreamTest, WriteWithOffsetAndNullChecks) {
    SmartPtr<MemoryStream> s = new MemoryStream(4);
    Bytes b = Sequence(10);
    // With three arguments the middle one is an offset into the source. The four bytes fill the
    // stream's initial room exactly, so nothing grows yet.
    s->Write(b.data(), 3, 4);  // bytes 4..7
    EXPECT_EQ(s->get_Length(), 4);
    s->Write(b.data(), 0);  // nothing
    EXPECT_EQ(s->get_Length(), 4);
    // Null is refused even when the count is 0, so the pointer check comes before the early exit
    // for empty writes.
    EXPECT_TRUE(ThrowsWith<Base::ArgumentNullException>([&] { s->Write(nullptr, 0); },
                                                        u"Argument buffer is NULL"));
    EXPECT_TRUE(ThrowsWith<Base::ArgumentNullException>([&] { s->Write(nullptr, 0, 3); },
                                                        u"Argument buffer is NULL"));
    s->Seek(0, SeekOrigin::Begin);
    unsigned char out[8] = {};
    EXPECT_EQ(s->Read(out, 2, 4), 4);  // into out + 2
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{0, 0, 4, 5, 6, 7, 0, 0}));
}

TEST(MemoryStreamTest, WriteOfItsOwnBufferSurvivesGrowth) {
    // The source range lies in the storage that growing replaces.
    SmartPtr<MemoryStream> s = new MemoryStream(8);
    Bytes first = Sequence(8);
    s->Write(first.data(), first.size());
    // The end needed is 8 + 6 = 14, which is more than 8, so new storage replaces the block the
    // source points into. The old block must stay alive until these six bytes are copied.
    s->Write(s->GetBuffer(), 2, 6);  // bytes 2..7 appended: 14 bytes, storage grows
    Bytes expected = first;
    expected.insert(expected.end(), first.begin() + 2, first.end());
    ASSERT_EQ(s->get_Length(), 14);
    EXPECT_EQ(Bytes(s->GetBuffer(), s->GetBuffer() + 14), expected);
    // An overlapping write that does not grow: the source as it was.
    s->Seek(1, SeekOrigin::Begin);
    // Bytes 0 to 3 go to positions 1 to 4. A plain forward copy would read bytes it had just
    // overwritten and give 1 1 1 1 1; the expected start is 1 1 2 3 4.
    s->Write(s->GetBuffer(), 0, 4);
    expected[1] = first[0];
    expected[2] = first[1];
    expected[3] = first[2];
    expected[4] = first[3];
    EXPECT_EQ(Bytes(s->GetBuffer(), s->GetBuffer() + 14), expected);
}

TEST(MemoryStreamTest, ReadUpToTheLengthThenNothing) {
    SmartPtr<MemoryStream> s = new MemoryStream();
    Bytes b = Sequence(10);
    s->Write(b.data(), b.size());
    s->Seek(0, SeekOrigin::Begin);
    unsigned char out[16] = {};
    EXPECT_EQ(s->Read(out, 4), 4);
    // The request for 100 is limited to the 6 bytes left, so only out[4] to out[9] are touched.
    // Callers must use the returned count.
    EXPECT_EQ(s->Read(out + 4, 100), 6);  // a short count is not an error
    EXPECT_EQ(Bytes(out, out + 10), b);
    EXPECT_EQ(s->Read(out, 5), 0);  // at the end
    EXPECT_EQ(s->Read(out, 0), 0);
    EXPECT_TRUE(ThrowsWith<Base::ArgumentNullException>([&] { s->Read(nullptr, 0); },
                                                        u"Argument buffer is NULL"));
    EXPECT_EQ(s->get_Position(), 10);
}

// Length marks the furthest byte written, not the last position. Ten bytes at 0 leave it at 100;
// ten bytes at 95 end at 105 and move it.
TEST(MemoryStreamTest, OverwriteAfterSeekKeepsTheLength) {
    SmartPtr<MemoryStream> s = new MemoryStream();
    Bytes hundred(100, 0xAA);
    s->Write(hundred.data(), hundred.size());
    s->Seek(0, SeekOrigin::Begin);
    Bytes ten(10, 0x55);
    s->Write(ten.data(), ten.size());
    EXPECT_EQ(s->get_Length(), 100);
    EXPECT_EQ(s->get_Position(), 10);
    EXPECT_EQ(s->GetBuffer()[9], 0x55);
    EXPECT_EQ(s->GetBuffer()[10], 0xAA);
    // Writing across the old end extends it.
    s->Seek(95, SeekOrigin::Begin);
    s->Write(ten.data(), ten.size());
    EXPECT_EQ(s->get_Length(), 105);
}

// The stream holds 20 bytes and valid positions run from 0 to 20, the end itself included. A seek
// never extends the stream: 5 + 16 = 21 is refused. The markers -1 and -2 cannot be mistaken for
// results, since no valid position is negative. The largest offset from position 5 would overflow
// a signed 64-bit sum, so the range has to be checked without relying on that sum.
TEST(MemoryStreamTest, SeekTable) {
    struct Case {
        int64_t start;
        int64_t offset;
        int32_t origin;
        int64_t expected;  // -1: "offset" thrown, -2: "origin" thrown
    } cases[] = {
        {5, 0, 0, 0},    {5, 20, 0, 20},   {5, 21, 0, -1},  {5, -1, 0, -1},
        {5, 3, 1, 8},    {5, -5, 1, 0},    {5, -6, 1, -1},  {5, 16, 1, -1},
        {5, 0, 2, 20},   {5, 1, 2, -1},    {5, -20, 2, 0},  {5, -21, 2, -1},
        {5, 0, 3, -2},   {5, 0, -1, -2},
        {5, std::numeric_limits<int64_t>::max(), 1, -1},
        {5, std::numeric_limits<int64_t>::min(), 2, -1},
    };
    for (const Case& c : cases) {
        SmartPtr<MemoryStream> s = new MemoryStream();
        Bytes b(20, 1);
        s->Write(b.data(), b.size());
        s->Seek(c.start, SeekOrigin::Begin);
        auto origin = static_cast<SeekOrigin>(c.origin);
        if (c.expected == -1) {
            EXPECT_TRUE(ThrowsWith<Base::ArgumentOutOfRangeException>([&] { s->Seek(c.offset, origin); },
                                                                      u"offset"))
                << c.offset << " from " << c.origin;
            // A refused seek leaves the position where it was, so the caller can carry on from
            // there.
            EXPECT_EQ(s->get_Position(), c.start);
        } else if (c.expected == -2) {
            EXPECT_TRUE(ThrowsWith<Base::InvalidArgumentException>([&] { s->Seek(c.offset, origin); }, u"origin"));
            EXPECT_EQ(s->get_Position(), c.start);
        } else {
            EXPECT_EQ(s->Seek(c.offset, origin), c.expected) << c.offset << " from " << c.origin;
            EXPECT_EQ(s->get_Position(), c.expected);
        }
    }
}

TEST(MemoryStreamTest, ToArrayReturnsTheOwnArrayWithoutCopying) {
    SmartPtr<MemoryStream> s = new MemoryStream();
    Bytes b = Sequence(5);
    s->Write(b.data(), b.size());
    SmartPtr<ByteArray> array = s->ToArray();
    // The caller gets the stream's own buffer with its Length cut from 1024 to 5. It is no
    // snapshot: later overwrites in the stream can show through it.
    EXPECT_EQ(array.Get(), static_cast<ByteArray*>(s->get_Buffer().Get()));
    EXPECT_EQ(array->get_Length(), 5u);
    EXPECT_EQ(array->get_Data(), s->GetBuffer());
    EXPECT_EQ(ArrayBytes(array), b);

    // The stream still works afterwards, growing from the shortened Length.
    Bytes more = Sequence(3, 9);
    s->Write(more.data(), more.size());
    EXPECT_EQ(s->get_Length(), 8);
    EXPECT_EQ(Bytes(s->GetBuffer(), s->GetBuffer() + 8), (Bytes{1, 2, 3, 4, 5, 9, 10, 11}));
}

TEST(MemoryStreamTest, ReserveAdvancesWithoutCopying) {
    SmartPtr<MemoryStream> s = new MemoryStream(8);
    // Reserve moves position and length as if six bytes had been written and returns where they
    // start. Filling them is left to the caller.
    unsigned char* first = s->Reserve(6);
    EXPECT_EQ(first, s->GetBuffer());
    EXPECT_EQ(s->get_Length(), 6);
    EXPECT_EQ(s->get_Position(), 6);
    // The block has to be filled before the next Reserve. That call grows the storage, after which
    // the first pointer no longer points into the stream.
    std::memset(first, 0x11, 6);
    // The end needed is 6 + 10 = 16, so the new room is 32.
    unsigned char* second = s->Reserve(10);  // grows to 2 x 16
    EXPECT_EQ(s->get_Buffer()->get_Length(), 32u);
    EXPECT_EQ(second, s->GetBuffer() + 6);
    EXPECT_EQ(s->GetBuffer()[5], 0x11);  // contents kept through the growth
    EXPECT_EQ(s->get_Length(), 16);
}

TEST(MemoryStreamTest, FailedGrowthThrowsAndLeavesTheStreamUsable) {
    SmartPtr<MemoryStream> s = new MemoryStream(16);
    Bytes b = Sequence(8);
    s->Write(b.data(), b.size());
    unsigned char* before = s->GetBuffer();

    // 2 x (8 + 2^62) cannot be allocated; the source is never read.
    EXPECT_TRUE(ThrowsA<Base::IOException>([&] { s->Write(b.data(), uint64_t{1} << 62); }));
    EXPECT_TRUE(ThrowsA<Base::IOException>([&] { s->Reserve(uint64_t{1} << 62); }));
    // Here the sum itself is the trap: 8 plus the largest uint64_t wraps to 7, which would seem to
    // fit in 16 bytes. The overflow must be detected before any size is compared.
    EXPECT_TRUE(ThrowsA<Base::IOException>([&] { s->Reserve(std::numeric_limits<uint64_t>::max()); }));
    EXPECT_EQ(s->get_Length(), 8);
    EXPECT_EQ(s->get_Position(), 8);
    // The same pointer as before means that a failed growth did not give up the old storage.
    EXPECT_EQ(s->GetBuffer(), before);

    // Eight more bytes fill the 16 exactly, so the stream accepts ordinary writes again without
    // growing.
    s->Write(b.data(), b.size());
    EXPECT_EQ(s->get_Length(), 16);
    EXPECT_EQ(Bytes(s->GetBuffer() + 8, s->GetBuffer() + 16), b);
}

TEST(MemoryStreamTest, StreamWhoseFirstAllocationFailedNeverWritesThroughNull) {
    // A failed allocation does not throw in the constructor; it shows only as a null buffer. The
    // write has to look at the storage itself and not just at the size asked for.
    SmartPtr<MemoryStream> s = new MemoryStream(std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(s->GetBuffer(), nullptr);
    Bytes b = Sequence(4);
    s->Write(b.data(), b.size());  // the write gets real storage first
    ASSERT_NE(s->GetBuffer(), nullptr);
    EXPECT_EQ(s->get_Length(), 4);
    EXPECT_EQ(Bytes(s->GetBuffer(), s->GetBuffer() + 4), b);
}

TEST(MemoryStreamTest, CopiesGoThroughTheHook) {
    // The counter is static so that the lambda can reach it without a capture. It is reset on the
    // next line because a static keeps its value if the test is run again in the same process.
    static std::atomic<int> calls{0};
    calls = 0;
    Base::MemoryCopyHook = [](void* d, const void* src, uint64_t n) {
        calls.fetch_add(1);
        std::memcpy(d, src, n);
    };
    SmartPtr<MemoryStream> s = new MemoryStream(4);
    Bytes b = Sequence(3);
    s->Write(b.data(), b.size());
    EXPECT_EQ(calls.load(), 1);
    // The second write needs 6 bytes and has room for 4. One copy moves the 3 old bytes and
    // another brings in the 3 new ones, so the count goes from 1 to 3.
    s->Write(b.data(), b.size());  // growth copies the old bytes too
    EXPECT_EQ(calls.load(), 3);
    s->Seek(0, SeekOrigin::Begin);
    unsigned char out[6];
    EXPECT_EQ(s->Read(out, 6), 6);
    EXPECT_EQ(calls.load(), 4);
    // The hook is global and would stay in force for later tests. The checks above are EXPECT, not
    // ASSERT, so a failed one still lets the test reach this line.
    Base::MemoryCopyHook = nullptr;
}

// ---- MemoryStreamReadonly -----------------------------------------------------------------

TEST(MemoryStreamReadonlyTest, ReadsTheSharedArray) {
    Bytes b = Sequence(10);
    SmartPtr<ByteArray> array = ArrayOf(b);
    SmartPtr<MemoryStreamReadonly> s = new MemoryStreamReadonly(array);
    EXPECT_EQ(array->get_ReferenceCount(), 2);  // shared, not copied
    EXPECT_EQ(s->GetBuffer(), array->get_Data());
    EXPECT_EQ(s->get_Length(), 10);
    EXPECT_EQ(s->get_Position(), 0);
    EXPECT_EQ(s->get_CanRead(), 1);
    EXPECT_EQ(s->get_CanReadByteArrayRef(), 1);
    EXPECT_EQ(s->get_CanSeek(), 1);
    EXPECT_EQ(s->get_CanWrite(), 0);

    unsigned char out[12] = {};
    EXPECT_EQ(s->Read(out, 7), 7);
    // The destination is out + 7 plus the offset 1, so out[7] stays zero and the last three bytes
    // land in out[8] to out[10].
    EXPECT_EQ(s->Read(out + 7, 1, 5), 3);  // short at the end, into out + 8
    EXPECT_EQ(s->Read(out, 1), 0);
    EXPECT_EQ(out[8], 8);
    EXPECT_EQ(out[10], 10);
    EXPECT_TRUE(ThrowsWith<Base::ArgumentNullException>([&] { s->Read(nullptr, 0); },
                                                        u"Argument buffer is NULL"));

    // Offsets from the end are added to the length: 10 - 3 = 7. The two refused seeks that follow
    // must leave that position in place.
    EXPECT_EQ(s->Seek(-3, SeekOrigin::End), 7);
    EXPECT_TRUE(ThrowsWith<Base::ArgumentOutOfRangeException>([&] { s->Seek(1, SeekOrigin::End); }, u"offset"));
    EXPECT_TRUE(ThrowsWith<Base::InvalidArgumentException>([&] { s->Seek(0, static_cast<SeekOrigin>(3)); },
                                                           u"origin"));
    EXPECT_EQ(s->get_Position(), 7);
}

TEST(MemoryStreamReadonlyTest, ConstructionAndWriteRefused) {
    EXPECT_TRUE(ThrowsWith<Base::ArgumentNullException>([] { SmartPtr<MemoryStreamReadonly> s = new MemoryStreamReadonly(nullptr); },
                                                        u"Argument byteArray is NULL"));
    SmartPtr<MemoryStreamReadonly> s = new MemoryStreamReadonly(ArrayOf(Sequence(4)));
    unsigned char b[2] = {1, 2};
    EXPECT_TRUE(ThrowsWith<Base::NotImplementedException>([&] { s->Write(b, 2); },
                                                          u"MemoryStreamReadonly::Write() is not supported"));
    // Null and count 0 give the same exception as a proper write, so the refusal comes before any
    // look at the arguments.
    EXPECT_TRUE(ThrowsWith<Base::NotImplementedException>([&] { s->Write(nullptr, 0, 0); },
                                                          u"MemoryStreamReadonly::Write() is not supported"));
}

TEST(MemoryStreamReadonlyTest, ReadByteArrayRefGivesViewsWithoutCopying) {
    Bytes b = Sequence(10);
    SmartPtr<ByteArray> array = ArrayOf(b);
    SmartPtr<MemoryStreamReadonly> s = new MemoryStreamReadonly(array);
    s->Seek(6, SeekOrigin::Begin);

    SmartPtr<ByteArrayRef> view;
    // The view covers just the 4 bytes left from position 6, although 10 were asked for, and the
    // position advances by those 4.
    EXPECT_EQ(s->ReadByteArrayRef(view, 10), 4);  // 4 remain
    ASSERT_NE(view.Get(), nullptr);
    EXPECT_EQ(view->get_Length(), 4u);
    EXPECT_EQ(view->get_Data(), array->get_Data() + 6);
    EXPECT_EQ(view->get_RefArray().Get(), array.Get());
    EXPECT_EQ(ArrayBytes(view), (Bytes{7, 8, 9, 10}));
    EXPECT_EQ(s->get_Position(), 10);

    // When nothing is read, the caller's pointer is left alone and can still hold an earlier view.
    // Only the returned count tells whether a new one was made.
    SmartPtr<ByteArrayRef> untouched = view;
    EXPECT_EQ(s->ReadByteArrayRef(untouched, 3), 0);  // nothing remains
    EXPECT_EQ(untouched.Get(), view.Get());
    s->Seek(0, SeekOrigin::Begin);
    EXPECT_EQ(s->ReadByteArrayRef(untouched, 0), 0);  // count 0
    EXPECT_EQ(untouched.Get(), view.Get());
    EXPECT_EQ(s->get_Position(), 0);

    // The view outlives both the stream and the caller's array reference.
    s = nullptr;
    array = nullptr;
    EXPECT_EQ(ArrayBytes(view), (Bytes{7, 8, 9, 10}));
}

TEST(MemoryStreamReadonlyTest, WritableStreamGivesNoViews) {
    SmartPtr<MemoryStream> s = new MemoryStream();
    SmartPtr<ByteArrayRef> view;
    // This goes with get_CanReadByteArrayRef being 0 for a writable stream: callers can ask first,
    // and a call made anyway throws.
    EXPECT_TRUE(ThrowsWith<Base::NotImplementedException>([&] { s->ReadByteArrayRef(view, 1); }, u""));
}

TEST(MemoryStreamReadonlyTest, ArrayWithoutStorageIsNeverRead) {
    // The array has no storage, so its data pointer is null. A stream can still be built on it;
    // the failure comes with the first read, for plain reads and views alike.
    SmartPtr<ByteArray> broken = new ByteArray(std::numeric_limits<uint64_t>::max());
    ASSERT_EQ(broken->get_Data(), nullptr);
    SmartPtr<MemoryStreamReadonly> s = new MemoryStreamReadonly(broken);
    unsigned char out[4];
    EXPECT_TRUE(ThrowsA<Base::IOException>([&] { s->Read(out, 4); }));
    SmartPtr<ByteArrayRef> view;
    EXPECT_TRUE(ThrowsA<Base::IOException>([&] { s->ReadByteArrayRef(view, 4); }));
    // The failed call leaves the caller's pointer null, so no view without data behind it gets
    // out.
    EXPECT_EQ(view.Get(), nullptr);
}

}  // namespace
