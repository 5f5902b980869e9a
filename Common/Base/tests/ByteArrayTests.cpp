// Byte arrays: storage, resizing, the Ex/Ref/Overlapped variants, equality,
// the aligned allocator and the copy hook.
#include <sys/socket.h>
#include <unistd.h>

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
#include "Base/SmartPtr.h"
#include "BytesTestSupport.h"
#include "OsLayer/Sync/Event.h"
#include "OsLayer/Sync/Reactor.h"
#include "OsLayer/Sync/Wait.h"

namespace {

using Base::ByteArray;
using Base::ByteArrayEx;
using Base::ByteArrayRef;
using Base::SmartPtr;
using bytestest::ArrayBytes;
using bytestest::Bytes;
using bytestest::ThrowsA;
using bytestest::ThrowsWith;

// Equals 18446744073709551615, the number that the log checks below spell out in text, so a change
// here has to be made in those strings too.
constexpr uint64_t kHuge = std::numeric_limits<uint64_t>::max();  // never allocatable

// The values count up in unsigned char and wrap after 255. With first = 1, index 254 holds 255 and
// index 255 holds 0, so a 300-byte sequence repeats its early values from index 256 on.
Bytes Sequence(size_t n, unsigned char first = 1) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), first);
    return b;
}

// A null pointer also passes, since 0 % 512 is 0. Where null has to be ruled out, a separate check
// must come first, like the ASSERT_NE in the construction test.
bool Aligned(const void* p) { return reinterpret_cast<uintptr_t>(p) % 512 == 0; }

// Counts the copies that go through the hook; restores "no hook" afterwards.
struct CountingHook {
    // Static because the hook is a plain function pointer and Copy has no object through which it
    // could reach a counter. One set of totals is therefore shared by all CountingHook objects.
    static std::atomic<int> calls;
    static std::atomic<uint64_t> bytes;
    // Runs in place of the plain copy, so it has to do the memcpy itself. Counting alone would
    // leave the destination unfilled.
    static void Copy(void* destination, const void* source, uint64_t count) {
        calls.fetch_add(1);
        bytes.fetch_add(count);
        std::memcpy(destination, source, count);
    }
    // The totals are cleared before the hook is installed. In the other order, a copy made in
    // between could be counted and then wiped.
    CountingHook() {
        calls = 0;
        bytes = 0;
        Base::MemoryCopyHook = &Copy;
    }
    // Writes null and not a saved earlier hook, so the lifetimes of two CountingHook objects must
    // not overlap. The totals are left as they are, which lets a test read them after the scope
    // has ended.
    ~CountingHook() { Base::MemoryCopyHook = nullptr; }
};
std::atomic<int> CountingHook::calls{0};
std::atomic<uint64_t> CountingHook::bytes{0};

// ---- ByteArray ----------------------------------------------------------------------------

TEST(ByteArrayTest, ConstructionSizesAndAlignment) {
    // The sizes sit on both sides of the 512-byte alignment. Capacity must match the request
    // exactly: 513 reports 513 and not 1024, even though the block starts on a 512-byte boundary.
    for (uint64_t size : {uint64_t{1}, uint64_t{511}, uint64_t{512}, uint64_t{513}, uint64_t{65536}}) {
        SmartPtr<ByteArray> a = new ByteArray(size);
        EXPECT_EQ(a->get_Length(), size);
        EXPECT_EQ(a->get_Capacity(), size);
        ASSERT_NE(a->get_Data(), nullptr);
        EXPECT_TRUE(Aligned(a->get_Data())) << size;
    }
    // A zero-length array holds no block: Data is null, and that is a normal state here, not a
    // failed allocation.
    SmartPtr<ByteArray> empty = new ByteArray(uint64_t{0});
    EXPECT_EQ(empty->get_Length(), 0u);
    EXPECT_EQ(empty->get_Capacity(), 0u);
    EXPECT_EQ(empty->get_Data(), nullptr);
}

TEST(ByteArrayTest, ConstructionFromSourceCopiesTheBytes) {
    Bytes source = Sequence(700);
    SmartPtr<ByteArray> a = new ByteArray(source.data(), source.size());
    EXPECT_EQ(ArrayBytes(a), source);
    EXPECT_NE(a->get_Data(), source.data());
    EXPECT_TRUE(Aligned(a->get_Data()));
    source[0] = 99;  // the copy is independent
    EXPECT_EQ(a->get_Bytes(0), 1);

    // A null source is accepted when the count is 0. With a count of 3 there would be bytes to
    // read, so the same constructor throws.
    SmartPtr<ByteArray> none = new ByteArray(nullptr, 0);
    EXPECT_EQ(none->get_Data(), nullptr);
    EXPECT_TRUE(ThrowsWith<Base::ArgumentNullException>([] { SmartPtr<ByteArray> b = new ByteArray(nullptr, 3); },
                                                        u"Argument source is NULL"));
}

TEST(ByteArrayTest, ByteAccessorsCheckTheIndex) {
    SmartPtr<ByteArray> a = new ByteArray(uint64_t{4});
    for (uint64_t i = 0; i < 4; ++i) a->set_Bytes(i, static_cast<unsigned char>(10 + i));
    EXPECT_EQ(a->get_Bytes(3), 13);  // the last index works
    EXPECT_EQ(ArrayBytes(a), (Bytes{10, 11, 12, 13}));
    // Index 4 equals the Length and is the first one refused, for reading and for writing alike.
    EXPECT_TRUE(ThrowsWith<Base::ArgumentOutOfRangeException>([&] { a->get_Bytes(4); },
                                                              u"index is out of range"));
    EXPECT_TRUE(ThrowsWith<Base::ArgumentOutOfRangeException>([&] { a->set_Bytes(4, 0); },
                                                              u"index is out of range"));
    // The largest index guards the form of the check. kHuge + 1 wraps to 0, so a test written as
    // index + 1 > Length would let this one through.
    EXPECT_TRUE(ThrowsWith<Base::ArgumentOutOfRangeException>([&] { a->get_Bytes(kHuge); },
                                                              u"index is out of range"));
}

TEST(ByteArrayTest, ResizeGrowsKeepingBytesAndShrinksKeepingStorage) {
    Bytes source = Sequence(100);
    SmartPtr<ByteArray> a = new ByteArray(source.data(), source.size());
    // Kept as a raw address purely for comparison: an unchanged pointer shows that a later Resize
    // did not reallocate.
    unsigned char* before = a->get_Data();

    EXPECT_EQ(a->Resize(40), 1);  // shrink: same storage, first bytes kept
    EXPECT_EQ(a->get_Data(), before);
    EXPECT_EQ(a->get_Length(), 40u);
    EXPECT_EQ(a->get_Capacity(), 100u);
    EXPECT_EQ(ArrayBytes(a), Bytes(source.begin(), source.begin() + 40));

    EXPECT_EQ(a->Resize(100), 1);  // back within the capacity: no reallocation
    EXPECT_EQ(a->get_Data(), before);
    EXPECT_EQ(a->get_Length(), 100u);

    EXPECT_EQ(a->Resize(1000), 1);  // growth: exactly n, the old Length kept at the front
    EXPECT_EQ(a->get_Capacity(), 1000u);
    EXPECT_EQ(a->get_Length(), 1000u);
    EXPECT_TRUE(Aligned(a->get_Data()));
    // Compares 40 bytes although the Length before the growth was 100. Bytes 40 to 99 fell outside
    // the Length at the earlier shrink, and this test makes no promise about what they hold.
    EXPECT_EQ(Bytes(a->get_Data(), a->get_Data() + 40), Bytes(source.begin(), source.begin() + 40));

    // Shrinking to 0 keeps the 1000-byte block, unlike constructing with size 0, which allocates
    // nothing.
    EXPECT_EQ(a->Resize(0), 1);
    EXPECT_EQ(a->get_Length(), 0u);
    EXPECT_EQ(a->get_Capacity(), 1000u);
}

TEST(ByteArrayTest, CopyFromReusesOrReplacesTheStorage) {
    SmartPtr<ByteArray> a = new ByteArray(uint64_t{64});
    unsigned char* before = a->get_Data();
    // Holds 50 to 59, so that leftovers from the fresh 64-byte array are unlikely to be taken for
    // copied bytes.
    Bytes small = Sequence(10, 50);
    EXPECT_EQ(a->CopyFrom(small.data(), small.size()), 1);
    EXPECT_EQ(a->get_Data(), before);  // fewer bytes than the capacity: reused
    EXPECT_EQ(a->get_Capacity(), 64u);
    EXPECT_EQ(ArrayBytes(a), small);

    // 300 bytes do not fit into the capacity of 64, so the storage is replaced by a block of
    // exactly 300. Nothing of the old content has to survive, since CopyFrom overwrites the whole
    // array.
    Bytes large = Sequence(300, 7);
    EXPECT_EQ(a->CopyFrom(large.data(), large.size()), 1);
    EXPECT_EQ(a->get_Capacity(), 300u);
    EXPECT_TRUE(Aligned(a->get_Data()));
    EXPECT_EQ(ArrayBytes(a), large);

    // A null source with a count of 0 is a valid way to empty the array, the same rule that the
    // constructor follows.
    EXPECT_EQ(a->CopyFrom(nullptr, 0), 1);
    EXPECT_EQ(a->get_Length(), 0u);
    EXPECT_TRUE(ThrowsWith<Base::ArgumentNullException>([&] { a->CopyFrom(nullptr, 1); },
                                                        u"Argument source is NULL"));
}

TEST(ByteArrayTest, FailedGrowthKeepsTheOldStorageAndReportsIt) {
    // The log is opened before anything fails, because the checks at the end look for lines
    // written during the two failing calls.
    bytestest::LogFile log;
    ASSERT_TRUE(log.IsOpen());
    Bytes source = Sequence(32);
    SmartPtr<ByteArray> a = new ByteArray(source.data(), source.size());
    unsigned char* before = a->get_Data();

    // A failed growth is reported by the return value 0 and not by an exception, so callers have
    // to look at the result. Pointer, Length, Capacity and bytes must all be as before.
    EXPECT_EQ(a->Resize(kHuge), 0);
    EXPECT_EQ(a->get_Data(), before);
    EXPECT_EQ(a->get_Length(), 32u);
    EXPECT_EQ(a->get_Capacity(), 32u);
    EXPECT_EQ(ArrayBytes(a), source);

    // The count claims far more than the 32 bytes behind the pointer. The call is sound because
    // the storage is obtained before any copying starts, and that step fails.
    EXPECT_EQ(a->CopyFrom(source.data(), kHuge), 0);  // never reads the source
    EXPECT_EQ(a->get_Data(), before);
    EXPECT_EQ(ArrayBytes(a), source);

    EXPECT_TRUE(log.Has("AlignedMalloc called with large size: 18446744073709551615 bytes"));
    EXPECT_TRUE(log.Has("AlignedMalloc failed for 18446744073709551615 bytes, error: 12"));
}

TEST(ByteArrayTest, ArrayWithoutStorageThrowsOnAccess) {
    SmartPtr<ByteArray> a = new ByteArray(kHuge);  // the allocation fails
    EXPECT_EQ(a->get_Data(), nullptr);
    // The constructor does not throw when the allocation fails. Length still shows the requested
    // size while Data is null and Capacity is 0, so Length alone does not prove that there are
    // bytes to read.
    EXPECT_EQ(a->get_Length(), kHuge);
    EXPECT_EQ(a->get_Capacity(), 0u);
    // Indices 0 and 5 both lie below the huge Length, so the range check cannot be what stops
    // them. Missing storage is a separate check with its own exception class.
    EXPECT_TRUE(ThrowsWith<Base::InvalidOperationException>([&] { a->get_Bytes(0); },
                                                            u"array storage is missing"));
    EXPECT_TRUE(ThrowsWith<Base::InvalidOperationException>([&] { a->set_Bytes(5, 1); },
                                                            u"array storage is missing"));
    SmartPtr<ByteArray> other = new ByteArray(kHuge);
    // The two Lengths match and both Data pointers are null, yet the answer is 0. Two arrays of
    // zero length, in contrast, are expected to compare equal in EqualsAcrossTheFamily.
    EXPECT_EQ(a->Equals(other), 0);  // never compares through null

    // A later resize gives it real storage (nothing to keep).
    EXPECT_EQ(a->Resize(8), 1);
    ASSERT_NE(a->get_Data(), nullptr);
    // Index 7 is the last of the 8 new bytes, so this write touches the far end of the storage
    // that the Resize obtained.
    a->set_Bytes(7, 3);
    EXPECT_EQ(a->get_Bytes(7), 3);
}

TEST(ByteArrayTest, EqualsAcrossTheFamily) {
    Bytes source = Sequence(16);
    SmartPtr<ByteArray> a = new ByteArray(source.data(), source.size());
    SmartPtr<ByteArray> same = new ByteArray(source.data(), source.size());
    Bytes changed = source;
    // Flips the lowest bit of the last byte, 16 becoming 17. A comparison that stopped one byte
    // early would call the arrays equal.
    changed[15] ^= 1;
    SmartPtr<ByteArray> different = new ByteArray(changed.data(), changed.size());
    // Shares its 15 bytes with the longer array, so the Length is the sole difference that Equals
    // can find.
    SmartPtr<ByteArray> shorter = new ByteArray(source.data(), 15);
    SmartPtr<ByteArray> empty1 = new ByteArray(uint64_t{0});
    SmartPtr<ByteArray> empty2 = new ByteArrayEx(0);
    SmartPtr<ByteArrayRef> view = new ByteArrayRef(a, a->get_Data(), a->get_Length());
    SmartPtr<ByteArrayEx> ex = new ByteArrayEx(16);
    // BytesUsed is 0 after CopyFrom, yet the table expects ex to equal a. Equality goes by Length
    // and content, not by BytesUsed.
    ex->CopyFrom(source.data(), source.size());
    SmartPtr<Base::Object> plain = new Base::Object();

    // The cases hold raw pointers and no references. The SmartPtr locals above own the objects and
    // must outlive the table.
    struct Case {
        const char* what;
        ByteArray* left;
        Base::Object* right;
        int expected;
    } cases[] = {
        {"itself", a, a, 1},
        {"equal bytes", a, same, 1},
        {"one byte differs", a, different, 0},
        {"different lengths", a, shorter, 0},
        {"two empty arrays", empty1, empty2, 1},
        {"non-empty against empty", a, empty1, 0},
        {"empty against non-empty", empty1, a, 0},
        {"array and its view", a, view, 1},
        {"view and the array", view, a, 1},
        {"ByteArrayEx with the same bytes", ex, a, 1},
        {"not a byte array", a, plain, 0},
        {"null", a, nullptr, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.left->Equals(c.right), c.expected) << c.what;
}

TEST(ByteArrayTest, DestructionFreesOnceUnderTheSanitizer) {
    // Many arrays of assorted sizes, resized and refilled: every block comes
    // from AlignedMalloc and goes back exactly once (ASan reports leaks and
    // double frees).
    for (int round = 0; round < 50; ++round) {
        // In each round the Resize has to grow, as 37 * round is less than 91 * round + 1, while
        // the CopyFrom fits the storage it finds. Round 10 goes from 370 to 911 bytes and then
        // takes 131. Round 0 starts with no block at all.
        SmartPtr<ByteArray> a = new ByteArray(static_cast<uint64_t>(round * 37));
        a->Resize(static_cast<uint64_t>(round * 91 + 1));
        Bytes b = Sequence(static_cast<size_t>(round * 13 + 1));
        a->CopyFrom(b.data(), b.size());
        EXPECT_EQ(ArrayBytes(a), b);
    }
}

// ---- ByteArrayEx --------------------------------------------------------------------------

TEST(ByteArrayExTest, BytesUsedRules) {
    // The size sets Length and Capacity, while BytesUsed starts at 0: it counts the bytes the user
    // declares as filled and may range from 0 to Length.
    SmartPtr<ByteArrayEx> a = new ByteArrayEx(100);
    EXPECT_EQ(a->get_Length(), 100u);
    EXPECT_EQ(a->get_Capacity(), 100u);
    EXPECT_EQ(a->get_BytesUsed(), 0u);

    a->set_BytesUsed(100);  // exactly Length
    EXPECT_EQ(a->get_BytesUsed(), 100u);
    EXPECT_TRUE(ThrowsWith<Base::ArgumentOutOfRangeException>([&] { a->set_BytesUsed(101); },
                                                              u"invalid bytes used"));
    // The refused 101 must leave the former 100 in place, so the check has to come before the
    // assignment.
    EXPECT_EQ(a->get_BytesUsed(), 100u);

    EXPECT_EQ(a->Resize(50), 1);  // BytesUsed follows a shrink
    EXPECT_EQ(a->get_BytesUsed(), 50u);
    EXPECT_EQ(a->Resize(400), 1);  // and stays on growth
    EXPECT_EQ(a->get_BytesUsed(), 50u);
}

TEST(ByteArrayExTest, TrimFrontMovesTheRestToTheFront) {
    SmartPtr<ByteArrayEx> a = new ByteArrayEx(10);
    Bytes source = Sequence(10);
    // Writing through Data does not touch BytesUsed, so the filled amount has to be declared
    // separately with set_BytesUsed.
    std::memcpy(a->get_Data(), source.data(), source.size());
    a->set_BytesUsed(8);

    // Drops the values 1 to 3 and moves the five used bytes from offsets 3 to 7 down to offsets 0
    // to 4. Offsets 3 and 4 belong to both ranges, so a copy that does not allow overlap would be
    // wrong here.
    a->TrimFront(3);  // overlapping move
    EXPECT_EQ(a->get_BytesUsed(), 5u);
    EXPECT_EQ(Bytes(a->get_Data(), a->get_Data() + 5), (Bytes{4, 5, 6, 7, 8}));

    a->TrimFront(0);
    EXPECT_EQ(a->get_BytesUsed(), 5u);
    // The limit is BytesUsed and not Length: 6 is refused with 5 bytes in use, although the array
    // is 10 bytes long.
    EXPECT_TRUE(ThrowsWith<Base::ArgumentOutOfRangeException>([&] { a->TrimFront(6); },
                                                              u"trimfront invalid bytes used"));
    EXPECT_EQ(a->get_BytesUsed(), 5u);
    a->TrimFront(5);  // exactly BytesUsed
    EXPECT_EQ(a->get_BytesUsed(), 0u);
}

TEST(ByteArrayExTest, AllocateAndCopyFromResetBytesUsed) {
    SmartPtr<ByteArrayEx> a = new ByteArrayEx(64);
    a->set_BytesUsed(30);
    unsigned char* before = a->get_Data();
    // Allocate(20) fits the capacity of 64 and keeps the block, but it always starts afresh with
    // BytesUsed at 0. Resize would have cut the 30 to 20 instead.
    EXPECT_EQ(a->Allocate(20), 1);
    EXPECT_EQ(a->get_BytesUsed(), 0u);
    EXPECT_EQ(a->get_Length(), 20u);
    EXPECT_EQ(a->get_Data(), before);

    EXPECT_EQ(a->Allocate(2000), 1);
    EXPECT_EQ(a->get_Capacity(), 2000u);
    EXPECT_EQ(a->get_Length(), 2000u);
    EXPECT_TRUE(Aligned(a->get_Data()));

    a->set_BytesUsed(100);
    Bytes b = Sequence(5);
    EXPECT_EQ(a->CopyFrom(b.data(), b.size()), 1);
    // CopyFrom does not count the copied bytes as used: Length becomes 5 and BytesUsed 0. A caller
    // that works with BytesUsed has to set it afterwards.
    EXPECT_EQ(a->get_BytesUsed(), 0u);
    EXPECT_EQ(ArrayBytes(a), b);

    // Through the base class the Ex rules still apply.
    a->set_BytesUsed(5);
    // The call goes through a ByteArray pointer, so the cut of BytesUsed from 5 to 2 has to happen
    // in a virtual override.
    ByteArray* base = a.Get();
    EXPECT_EQ(base->Resize(2), 1);
    EXPECT_EQ(a->get_BytesUsed(), 2u);
}

TEST(ByteArrayExTest, FailedAllocationChangesNothing) {
    SmartPtr<ByteArrayEx> a = new ByteArrayEx(16);
    // A successful Allocate sets BytesUsed to 0, so finding 9 at the end shows that the reset
    // waits until the storage has been obtained.
    a->set_BytesUsed(9);
    unsigned char* before = a->get_Data();
    EXPECT_EQ(a->Allocate(kHuge), 0);
    EXPECT_EQ(a->Resize(kHuge), 0);
    EXPECT_EQ(a->get_Data(), before);
    EXPECT_EQ(a->get_Length(), 16u);
    EXPECT_EQ(a->get_BytesUsed(), 9u);
}

// ---- ByteArrayRef -------------------------------------------------------------------------

TEST(ByteArrayRefTest, ConstructorArgumentsAreCheckedInOrder) {
    SmartPtr<ByteArray> owner = new ByteArray(uint64_t{8});
    unsigned char byte = 0;
    // Both pointers are null here and the message names refArray, which shows that the array is
    // checked before the buffer.
    EXPECT_TRUE(ThrowsWith<Base::ArgumentNullException>([&] { SmartPtr<ByteArrayRef> r = new ByteArrayRef(nullptr, nullptr, 1); },
                                                        u"Argument refArray is NULL"));
    EXPECT_TRUE(ThrowsWith<Base::ArgumentNullException>([&] { SmartPtr<ByteArrayRef> r = new ByteArrayRef(nullptr, &byte, 1); },
                                                        u"Argument refArray is NULL"));
    EXPECT_TRUE(ThrowsWith<Base::ArgumentNullException>([&] { SmartPtr<ByteArrayRef> r = new ByteArrayRef(owner, nullptr, 1); },
                                                        u"Argument buf is NULL"));
    // A reference taken by a constructor that then threw, and not given back, would show up as a
    // count above 1 and keep the owner alive for good.
    EXPECT_EQ(owner->get_ReferenceCount(), 1);  // the failed views hold nothing
}

TEST(ByteArrayRefTest, ViewSharesTheOwnersBytesAndKeepsItAlive) {
    Bytes source = Sequence(20);
    SmartPtr<ByteArray> owner = new ByteArray(source.data(), source.size());
    // Covers the owner's bytes 5 to 14, so view index 0 reads 6 and view index 9 reads 15.
    SmartPtr<ByteArrayRef> view = new ByteArrayRef(owner, owner->get_Data() + 5, 10);
    EXPECT_EQ(view->get_Length(), 10u);
    // A Capacity of 0 goes with a Length of 10 because the view owns no storage of its own.
    EXPECT_EQ(view->get_Capacity(), 0u);
    EXPECT_EQ(view->get_Data(), owner->get_Data() + 5);
    EXPECT_EQ(view->get_RefArray().Get(), owner.Get());
    EXPECT_EQ(view->get_Bytes(0), 6);
    EXPECT_TRUE(ThrowsWith<Base::ArgumentOutOfRangeException>([&] { view->get_Bytes(10); },
                                                              u"index is out of range"));
    view->set_Bytes(0, 200);  // writes through to the owner
    EXPECT_EQ(owner->get_Bytes(5), 200);

    // The owner's last other reference goes: the bytes stay valid (ASan
    // would report a use after free otherwise).
    ByteArray* rawOwner = owner.Get();
    owner = nullptr;
    // Reading through the raw pointer is valid because the view still holds the one remaining
    // reference. Once the view is released, rawOwner dangles and must not be used.
    EXPECT_EQ(rawOwner->get_ReferenceCount(), 1);
    EXPECT_EQ(view->get_Bytes(9), 15);
    view = nullptr;  // now both go, the storage freed once
}

TEST(ByteArrayRefTest, DestroyingTheViewLeavesTheOwnerUntouched) {
    Bytes source = Sequence(12);
    SmartPtr<ByteArray> owner = new ByteArray(source.data(), source.size());
    {
        SmartPtr<ByteArrayRef> view = new ByteArrayRef(owner, owner->get_Data(), 12);
        // The owner's variable and the view each hold one reference. The end of the inner scope
        // must give back the view's reference without freeing the bytes.
        EXPECT_EQ(owner->get_ReferenceCount(), 2);
    }
    EXPECT_EQ(owner->get_ReferenceCount(), 1);
    EXPECT_EQ(ArrayBytes(owner), source);
}

TEST(ByteArrayRefTest, ViewIsNeverResizedOrRefilled) {
    SmartPtr<ByteArray> owner = new ByteArray(uint64_t{16});
    SmartPtr<ByteArrayRef> view = new ByteArrayRef(owner, owner->get_Data(), 4);
    unsigned char bytes[8] = {4, 0, 0, 0, 1, 2, 3, 4};
    // The base pointer reaches the calls the way general ByteArray code would, so the refusal has
    // to hold for callers that do not know they have a view. Even Resize(2), which would merely
    // shorten the 4-byte view, is refused.
    ByteArray* asArray = view.Get();
    EXPECT_TRUE(ThrowsA<Base::InvalidOperationException>([&] { asArray->Resize(2); }));
    EXPECT_TRUE(ThrowsA<Base::InvalidOperationException>([&] { asArray->CopyFrom(bytes, 2); }));
    EXPECT_TRUE(ThrowsA<Base::InvalidOperationException>([&] { view->DeserializeFromBuffer(bytes, 8); }));
    EXPECT_EQ(view->get_Length(), 4u);
    EXPECT_EQ(view->get_Data(), owner->get_Data());
}

// ---- OverlappedOperationData --------------------------------------------------------------

TEST(OverlappedOperationDataTest, BufferEventAndControlBlock) {
    SmartPtr<Base::OverlappedOperationData> data = new Base::OverlappedOperationData(256);
    EXPECT_EQ(data->get_Length(), 256u);
    EXPECT_EQ(data->get_Capacity(), 256u);
    EXPECT_EQ(data->get_BytesUsed(), 0u);
    EXPECT_TRUE(Aligned(data->get_Data()));
    EXPECT_EQ(data->get_WritePending(), 0);

    Os::Event* event = data->get_Event();
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(event->IsValid());
    EXPECT_EQ(event->ResetKind(), Os::EventReset::Auto);
    EXPECT_FALSE(event->IsSignalled());

    Os::IoOperation* op = data->get_Overlapped();
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(&op->CompletionEvent(), event);  // the control block carries the same event
    EXPECT_EQ(op->Kind(), Os::IoKind::None);
    EXPECT_FALSE(op->IsPending());
    EXPECT_EQ(op->Transferred(), 0u);

    // As a ByteArrayEx it is usable wherever one is expected.
    ByteArrayEx* ex = data.Get();
    // Allocate works through the ByteArrayEx pointer, and the new Length is visible through the
    // derived object.
    EXPECT_EQ(ex->Allocate(1024), 1);
    EXPECT_EQ(data->get_Length(), 1024u);
}

TEST(OverlappedOperationDataTest, CompletesARealSocketRead) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // Without non-blocking mode, a read on the empty socket could block this thread before the
    // test ever writes the data.
    ASSERT_TRUE(Os::SetNonBlocking(fds[0], true));
    SmartPtr<Base::OverlappedOperationData> data = new Base::OverlappedOperationData(64);
    Os::Reactor& reactor = Os::Reactor::Instance();
    ASSERT_TRUE(reactor.IsValid());

    // The read goes straight into the array's storage, so data must stay alive and must not be
    // resized while the operation is pending.
    Os::IoStatus status = reactor.Read(fds[0], *data->get_Overlapped(), data->get_Data(), 5);
    ASSERT_EQ(status, Os::IoStatus::Pending);  // nothing has arrived yet
    // The literal takes six bytes with its terminating zero. Five are written and five compared,
    // which matches the count asked of the reactor.
    const char message[] = "hello";
    ASSERT_EQ(write(fds[1], message, 5), 5);

    // The wait has a limit, so a completion that never arrives fails the test instead of hanging
    // it.
    EXPECT_EQ(Os::WaitForSingle(data->get_Event(), 10000), Win32::WAIT_OBJECT_0);
    uint32_t transferred = 0;
    EXPECT_EQ(data->get_Overlapped()->GetResult(&transferred), Win32::ERROR_SUCCESS);
    EXPECT_EQ(transferred, 5u);
    EXPECT_EQ(std::memcmp(data->get_Data(), message, 5), 0);
    EXPECT_FALSE(data->get_Event()->IsSignalled());  // the auto-reset event was consumed

    // A pending operation is cancelled when the block goes.
    status = reactor.Read(fds[0], *data->get_Overlapped(), data->get_Data(), 5);
    ASSERT_EQ(status, Os::IoStatus::Pending);
    // The block is released while both sockets are still open, so the drop to 0 pending operations
    // comes from its destruction and not from a closed descriptor.
    data = nullptr;
    EXPECT_EQ(reactor.PendingCount(), 0u);
    close(fds[0]);
    close(fds[1]);
}

// ---- AlignedMalloc and the copy hook ------------------------------------------------------

TEST(AlignedMallocTest, AlignedBlocksAndTheLargeSizeLine) {
    bytestest::LogFile log;
    ASSERT_TRUE(log.IsOpen());
    void* small = Base::AlignedMalloc(1);
    ASSERT_NE(small, nullptr);
    EXPECT_TRUE(Aligned(small));
    Base::AlignedFree(small);
    // Freeing null is allowed, and the frees further down depend on it when a large allocation
    // returns null.
    Base::AlignedFree(nullptr);

    void* limit = Base::AlignedMalloc(524288000);  // exactly the limit: no line
    // This check must come before the next allocation. The log file accumulates, and the line for
    // 524288001 bytes would make the search succeed.
    EXPECT_FALSE(log.Has("AlignedMalloc called with large size"));
    Base::AlignedFree(limit);

    void* above = Base::AlignedMalloc(524288001);
    EXPECT_TRUE(log.Has("AlignedMalloc called with large size: 524288001 bytes"));
    // Null is tolerated because a machine may be unable to supply this much memory. The log line
    // is expected either way.
    if (above) {
        EXPECT_TRUE(Aligned(above));
    }
    Base::AlignedFree(above);
}

TEST(AlignedMallocTest, FailureReturnsNullAndLogs) {
    bytestest::LogFile log;
    ASSERT_TRUE(log.IsOpen());
    EXPECT_EQ(Base::AlignedMalloc(kHuge), nullptr);
    // Both positions come from one reading of the log, so they can be compared with each other.
    std::string all = log.Contents();
    size_t large = all.find("AlignedMalloc called with large size: 18446744073709551615 bytes");
    size_t failed = all.find("AlignedMalloc failed for 18446744073709551615 bytes, error: 12");
    ASSERT_NE(large, std::string::npos);
    ASSERT_NE(failed, std::string::npos);
    EXPECT_LT(large, failed);  // the size line comes before the attempt
}

TEST(MemoryCopyHookTest, BulkCopiesOfArraysGoThroughTheHook) {
    Bytes source = Sequence(300);
    {
        // The hook has to be in place before the array is built, because the constructor's copy is
        // the first one counted.
        CountingHook hook;
        SmartPtr<ByteArray> a = new ByteArray(source.data(), source.size());
        EXPECT_EQ(CountingHook::calls.load(), 1);
        EXPECT_EQ(CountingHook::bytes.load(), 300u);

        a->Resize(1000);  // growth copies the old 300 bytes
        EXPECT_EQ(CountingHook::calls.load(), 2);
        EXPECT_EQ(CountingHook::bytes.load(), 600u);

        // 100 bytes fit into the 1000-byte storage, so nothing is reallocated, but the copy still
        // counts as the third call.
        a->CopyFrom(source.data(), 100);
        EXPECT_EQ(CountingHook::calls.load(), 3);
        // ArrayBytes builds a std::vector, which does not use the hook, so reading the content
        // back leaves the counters alone.
        EXPECT_EQ(ArrayBytes(a), Bytes(source.begin(), source.begin() + 100));

        a->Resize(50);  // shrinking copies nothing
        EXPECT_EQ(CountingHook::calls.load(), 3);
    }
    // Without the hook the copies are plain and still correct.
    SmartPtr<ByteArray> b = new ByteArray(source.data(), source.size());
    // The total is still the 3 from the closed scope, which shows that building b did not reach
    // Copy.
    EXPECT_EQ(CountingHook::calls.load(), 3);
    EXPECT_EQ(ArrayBytes(b), source);
    EXPECT_EQ(Base::MemoryCopyHook.load(), nullptr);
}

}  // namespace
