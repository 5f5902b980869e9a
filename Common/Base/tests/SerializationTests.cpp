// The binary wire form: fixed-size values, strings and byte arrays, their
// golden bytes, and the length checks that come before any allocation.
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Base/ByteArray.h"
#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "Base/SmartPtr.h"
#include "Base/StreamUtil.h"
#include "Base/String.h"
#include "BytesTestSupport.h"
#include "OsLayer/Win32Values.h"

namespace {

using Base::ByteArray;
using Base::ByteArrayRef;
using Base::MemoryStream;
using Base::MemoryStreamReadonly;
using Base::ReadPrimitive;
using Base::SmartPtr;
using Base::String;
using Base::WritePrimitive;
using bytestest::ArrayBytes;
using bytestest::Bytes;
using bytestest::Text;
using bytestest::ThrowsA;
using bytestest::ThrowsWith;

// ---- Which types the wire takes -----------------------------------------------------------

template <class T>
concept Writable = requires(Base::Stream* s, T v) { WritePrimitive(s, v); };
// The reference parameter matters: ReadPrimitive fills a variable of the caller, so the check has
// to offer an lvalue. Nothing in a requires expression runs, so s never needs a real stream here.
template <class T>
concept Readable = requires(Base::Stream* s, T& v) { ReadPrimitive(s, v); };

// These enums probe how the underlying type decides. Color and Plain are 32 bits wide and pass,
// scoped or not, while the one-byte Small is refused in the asserts below.
enum class Color : int32_t { Red = 1 };
enum class Small : uint8_t { A = 1 };
enum Plain : int32_t { PlainValue = -2 };

// The asserts run at compile time and see declarations only. void* is taken as an address value,
// eight bytes wide, while int* further down is refused.
static_assert(Writable<int32_t> && Writable<uint32_t> && Writable<uint16_t> && Writable<uint64_t> &&
              Writable<int64_t> && Writable<void*> && Writable<Win32::HANDLE> && Writable<Color> &&
              Writable<Plain> && Writable<Win32::FILETIME> && Writable<Win32::GUID> &&
              Writable<Win32::POINT> && Writable<Win32::RECT> && Writable<Win32::LARGE_INTEGER> &&
              Writable<Win32::WAVEFORMATEXTENSIBLE> && Writable<String>);
// A refusal has to come from the declarations of WritePrimitive, through overloads or constraints.
// A check placed inside its body would leave the concept true, and these lines would stop
// compiling. The list also guards against silent conversions: a bool or int16_t that slipped
// through as int32_t would get a wire width nobody chose.
static_assert(!Writable<bool> && !Writable<char> && !Writable<unsigned char> && !Writable<int16_t> &&
              !Writable<wchar_t> && !Writable<char16_t> && !Writable<float> && !Writable<double> &&
              !Writable<int*> && !Writable<Small> && !Writable<Win32::SIZE> && !Writable<const char16_t*>);
static_assert(Readable<uint32_t> && Readable<String> && Readable<Win32::RECT> && !Readable<bool> &&
              !Readable<double>);

// ---- Helpers ------------------------------------------------------------------------------

template <class T>
Bytes WrittenBytes(const T& value) {
    // The default stream has far more room than a value needs, but ToArray cuts the array to the
    // bytes written. The comparisons with golden bytes therefore check the exact size too.
    SmartPtr<MemoryStream> s = new MemoryStream();
    WritePrimitive(s.Get(), value);
    return ArrayBytes(s->ToArray());
}

// Callers pass temporaries such as Bytes{1, 2, 3}, which are gone before the stream is read, so
// the array has to hold its own copy. The stream keeps a reference to that array, so returning
// only the stream is enough.
SmartPtr<MemoryStreamReadonly> Reader(const Bytes& bytes) {
    return new MemoryStreamReadonly(new ByteArray(bytes.data(), bytes.size()));
}

// Use this only for input that holds exactly one value: the position check fails when bytes are
// left over, which catches a reader that takes fewer bytes than the writer produced.
template <class T>
T ReadBack(const Bytes& bytes) {
    SmartPtr<MemoryStreamReadonly> s = Reader(bytes);
    T value{};
    ReadPrimitive(s.Get(), value);
    EXPECT_EQ(s->get_Position(), static_cast<int64_t>(bytes.size()));
    return value;
}

// The first argument is taken by value, so a temporary can be moved in and a named vector of the
// caller stays as it was.
Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- Fixed-size values --------------------------------------------------------------------

TEST(PrimitiveTest, GoldenBytesOfFixedSizeValues) {
    // Integers go out in two's complement with the lowest byte first: -2 is 0xFFFFFFFE, so FE
    // leads.
    EXPECT_EQ(WrittenBytes(int32_t{-2}), (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(WrittenBytes(uint32_t{0x12345678}), (Bytes{0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(WrittenBytes(uint16_t{0xBEEF}), (Bytes{0xEF, 0xBE}));
    EXPECT_EQ(WrittenBytes(uint64_t{0x0102030405060708}), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(WrittenBytes(int64_t{-1}), Bytes(8, 0xFF));
    EXPECT_EQ(WrittenBytes(Color::Red), (Bytes{1, 0, 0, 0}));
    EXPECT_EQ(WrittenBytes(PlainValue), (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
    // A pointer travels as a 64-bit number. 0xA1B2 gives B2 A1 and six zero bytes.
    EXPECT_EQ(WrittenBytes(reinterpret_cast<void*>(uintptr_t{0xA1B2})), (Bytes{0xB2, 0xA1, 0, 0, 0, 0, 0, 0}));
    // Structures are written member by member in declaration order, with each member little-endian
    // by itself. The low half of a FILETIME comes first, as 44 33 22 11.
    EXPECT_EQ(WrittenBytes(Win32::FILETIME{0x11223344, 0x55667788}),
              (Bytes{0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}));
    EXPECT_EQ(WrittenBytes(Win32::POINT{1, -1}), (Bytes{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(WrittenBytes(Win32::RECT{1, 2, 3, 4}), (Bytes{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}));
    // The first three GUID members are numbers and appear reversed, so 0x0203 becomes 3, 2. The
    // last eight are single bytes and keep their order.
    EXPECT_EQ(WrittenBytes(Win32::GUID{0x00000001u, 0x0203, 0x0405, {6, 7, 8, 9, 10, 11, 12, 13}}),
              (Bytes{1, 0, 0, 0, 3, 2, 5, 4, 6, 7, 8, 9, 10, 11, 12, 13}));
    Win32::LARGE_INTEGER li;
    li.QuadPart = -2;
    EXPECT_EQ(WrittenBytes(li), (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

    // The 40 bytes leave no room for padding: 18 for Format, 2 for Samples, 4 for the channel mask
    // and 16 for SubFormat. An aligned layout would move everything after Format, so the slices
    // below pin the offsets. The value-initialization makes the members that are not set here
    // zero.
    Win32::WAVEFORMATEXTENSIBLE format{};
    format.Format.wFormatTag = Win32::WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = 2;
    format.Format.nSamplesPerSec = 48000;
    format.Samples.wValidBitsPerSample = 16;
    format.dwChannelMask = 3;
    format.SubFormat = Win32::KSDATAFORMAT_SUBTYPE_PCM;
    Bytes wave = WrittenBytes(format);
    // This is an ASSERT because the iterator ranges and wave[24] below need those bytes to exist.
    ASSERT_EQ(wave.size(), 40u);
    // The tag 0xFFFE, two channels, then 48000, which is 0xBB80 and so reads 80 BB 0 0.
    EXPECT_EQ(Bytes(wave.begin(), wave.begin() + 8), (Bytes{0xFE, 0xFF, 2, 0, 0x80, 0xBB, 0, 0}));
    // Offset 18 follows Format directly: 16 valid bits as two bytes, then the mask 3 as four.
    EXPECT_EQ(Bytes(wave.begin() + 18, wave.begin() + 24), (Bytes{16, 0, 3, 0, 0, 0}));
    // SubFormat starts at 24, and its first byte is the low byte of the first GUID member.
    EXPECT_EQ(wave[24], 1);
}

TEST(PrimitiveTest, FixedSizeValuesRoundTrip) {
    EXPECT_EQ(ReadBack<int32_t>(WrittenBytes(int32_t{-123456})), -123456);
    EXPECT_EQ(ReadBack<uint16_t>(WrittenBytes(uint16_t{65535})), 65535);
    // The two halves differ, so a reader that swapped them or lost the upper one would be noticed.
    EXPECT_EQ(ReadBack<uint64_t>(WrittenBytes(uint64_t{0xFFFFFFFF00000001})), 0xFFFFFFFF00000001u);
    EXPECT_EQ(ReadBack<Color>(WrittenBytes(Color::Red)), Color::Red);
    // The first and last members are checked, with a negative value among them, so a shift in the
    // order or a lost sign shows.
    Win32::RECT r = ReadBack<Win32::RECT>(WrittenBytes(Win32::RECT{-5, 6, 700, 800}));
    EXPECT_EQ(r.left, -5);
    EXPECT_EQ(r.bottom, 800);
    Win32::FILETIME ft = ReadBack<Win32::FILETIME>(WrittenBytes(Win32::FILETIME{7, 9}));
    EXPECT_EQ(ft.dwLowDateTime, 7u);
    EXPECT_EQ(ft.dwHighDateTime, 9u);
}

// A uint32_t needs four bytes and three are there. The reader takes all three, throws, and leaves
// the target alone, so a caller never sees a half-filled number. The stream is not rewound: the
// next read starts at position 3, finds nothing, and fails with the same message.
TEST(PrimitiveTest, ShortReadThrowsAfterConsumingWhatWasThere) {
    SmartPtr<MemoryStreamReadonly> s = Reader(Bytes{1, 2, 3});
    uint32_t value = 77;
    EXPECT_TRUE(ThrowsWith<Base::IOException>([&] { ReadPrimitive(s.Get(), value); }, u"ReadPrimitive failed"));
    EXPECT_EQ(value, 77u);  // kept
    EXPECT_EQ(s->get_Position(), 3);
    uint16_t none = 5;
    EXPECT_TRUE(ThrowsWith<Base::IOException>([&] { ReadPrimitive(s.Get(), none); }, u"ReadPrimitive failed"));
    EXPECT_EQ(none, 5);
}

TEST(PrimitiveTest, ShortReadIsLoggedAsAThrow) {
    // The log has to be open before the throw, since the line is written when the exception is
    // thrown. ThrowsA checks just the type here; the message is checked through the log text.
    bytestest::LogFile log;
    ASSERT_TRUE(log.IsOpen());
    SmartPtr<MemoryStreamReadonly> s = Reader(Bytes{1});
    uint32_t value = 0;
    EXPECT_TRUE(ThrowsA<Base::IOException>([&] { ReadPrimitive(s.Get(), value); }));
    EXPECT_TRUE(log.Has("Throwing Exception (ReadPrimitive failed)"));
}

// Each entry point makes its own null check, the String overloads and the ByteArray methods
// included. All of them report the same argument name, so one message serves for the whole test.
TEST(PrimitiveTest, NullStreamIsRefused) {
    uint32_t v = 0;
    String text;
    Base::Stream* none = nullptr;
    const char16_t* message = u"Argument s is NULL";
    EXPECT_TRUE(ThrowsWith<Base::ArgumentNullException>([&] { WritePrimitive(none, v); }, message));
    EXPECT_TRUE(ThrowsWith<Base::ArgumentNullException>([&] { ReadPrimitive(none, v); }, message));
    EXPECT_TRUE(ThrowsWith<Base::ArgumentNullException>([&] { WritePrimitive(none, text); }, message));
    EXPECT_TRUE(ThrowsWith<Base::ArgumentNullException>([&] { ReadPrimitive(none, text); }, message));
    SmartPtr<ByteArray> a = new ByteArray(uint64_t{1});
    EXPECT_TRUE(ThrowsWith<Base::ArgumentNullException>([&] { a->Serialize(none); }, message));
    EXPECT_TRUE(ThrowsWith<Base::ArgumentNullException>([&] { a->Deserialize(none); }, message));
    EXPECT_TRUE(ThrowsWith<Base::ArgumentNullException>([&] { ByteArrayRef::DeserializeAsReference(none); },
                                                        message));
}

TEST(PrimitiveTest, ReadersLoopOverStreamsThatDeliverInPieces) {
    // The input is 32 bytes: 8 for the number, 4 for the string's count and 20 for nine letters
    // plus the NUL. At 3 bytes a piece that takes at least 11 reads, hence the bound of more than
    // 8 below. A reader that took the first short count for the end would fail on the number
    // already.
    Bytes bytes = Concat(WrittenBytes(uint64_t{0x1122334455667788}), WrittenBytes(Text(u"piecewise")));
    SmartPtr<bytestest::TrickleStream> s = new bytestest::TrickleStream(bytes, 3);
    uint64_t number = 0;
    ReadPrimitive(s.Get(), number);
    EXPECT_EQ(number, 0x1122334455667788u);
    String text;
    ReadPrimitive(s.Get(), text);
    EXPECT_EQ(text, Text(u"piecewise"));
    EXPECT_EQ(s->At(), bytes.size());
    EXPECT_GT(s->Reads(), 8);  // it took many pieces

    // What is written is kept apart from the bytes being read, so Written holds just these two.
    WritePrimitive(s.Get(), uint16_t{0x0102});
    EXPECT_EQ(s->Written(), (Bytes{2, 1}));
}

// ---- String form --------------------------------------------------------------------------

TEST(StringFormTest, GoldenBytes) {
    // A string is a 32-bit count of bytes, then UTF-16 units, then a NUL that the count includes.
    // "hi" gives (2 + 1) x 2 = 6. Count 0 is left for null, which is how null and empty stay
    // distinct: empty still carries its NUL and has count 2. The count follows units, not
    // characters, so one surrogate pair also gives 6.
    struct Case {
        const char* what;
        String value;
        Bytes bytes;
    } cases[] = {
        {"null", String(nullptr), {0, 0, 0, 0}},
        {"empty", String(), {2, 0, 0, 0, 0, 0}},
        {"one letter", Text(u"A"), {4, 0, 0, 0, 0x41, 0, 0, 0}},
        {"two letters", Text(u"hi"), {6, 0, 0, 0, 'h', 0, 'i', 0, 0, 0}},
        {"beyond Latin-1", Text(u"\u20AC"), {4, 0, 0, 0, 0xAC, 0x20, 0, 0}},
        {"surrogate pair", Text(u"\U0001F600"), {6, 0, 0, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WrittenBytes(c.value), c.bytes) << c.what;
        String back = ReadBack<String>(c.bytes);
        // Null is compared separately, so the test does not depend on how == treats null against
        // empty.
        EXPECT_EQ(back.IsNull(), c.value.IsNull()) << c.what;
        EXPECT_EQ(back, c.value) << c.what;
    }
}

// The reader is more lenient than the writer. Text ends at the first NUL or at the end of the
// counted bytes, and an odd last byte becomes a unit whose high byte is 0. A count above 0 never
// yields null, even when the text turns out empty.
TEST(StringFormTest, UnusualFormsRead) {
    struct Case {
        const char* what;
        Bytes bytes;
        const char16_t* expected;
        size_t consumed;
    } cases[] = {
        {"NUL after the first unit", {6, 0, 0, 0, 'a', 0, 0, 0, 'b', 0}, u"a", 10},
        {"no NUL at all", {4, 0, 0, 0, 'x', 0, 'y', 0}, u"xy", 8},
        {"odd count: last unit's high byte is 0", {3, 0, 0, 0, 'p', 0, 'q'}, u"pq", 7},
        {"count 1", {1, 0, 0, 0, 'z'}, u"z", 5},
        {"count 2 of NUL", {2, 0, 0, 0, 0, 0}, u"", 6},
        {"leading NUL", {4, 0, 0, 0, 0, 0, 'k', 0}, u"", 8},
    };
    for (const Case& c : cases) {
        SmartPtr<MemoryStreamReadonly> s = Reader(c.bytes);
        // The value starts as null, so the IsNull check proves that the reader assigned something
        // even for empty text.
        String value(nullptr);
        ReadPrimitive(s.Get(), value);
        EXPECT_FALSE(value.IsNull()) << c.what;
        EXPECT_EQ(value, Text(c.expected)) << c.what;
        // Position is 4 plus the count, wherever the text ended. In the first case the string is
        // "a", but all six bytes are consumed, so a value that follows in the same message is
        // still found at its start.
        EXPECT_EQ(s->get_Position(), static_cast<int64_t>(c.consumed)) << c.what;
    }
}

// Two stages can fail. A missing or short count uses up what is there, as with position 2 for two
// bytes. A full count that exceeds the bytes left fails right after the count, at position 4. In
// both stages the old value survives.
TEST(StringFormTest, BadFormsThrowAndKeepTheValue) {
    struct Case {
        const char* what;
        Bytes bytes;
        int64_t positionAfter;
    } cases[] = {
        {"no count", {}, 0},
        {"short count", {2, 0}, 2},
        {"count beyond the bytes left", {6, 0, 0, 0, 'a', 0, 0, 0}, 4},
        {"huge count", {0xFF, 0xFF, 0xFF, 0xFF, 'a', 0}, 4},
    };
    for (const Case& c : cases) {
        SmartPtr<MemoryStreamReadonly> s = Reader(c.bytes);
        String value = Text(u"before");
        EXPECT_TRUE(ThrowsWith<Base::IOException>([&] { ReadPrimitive(s.Get(), value); }, u"ReadPrimitive failed"))
            << c.what;
        EXPECT_EQ(value, Text(u"before")) << c.what;
        EXPECT_EQ(s->get_Position(), c.positionAfter) << c.what;  // the text is not read
    }
}

TEST(StringFormTest, OversizeCountAllocatesNothing) {
    if (!bytestest::LargestAllocation::Available()) GTEST_SKIP() << "needs the AddressSanitizer build";
    {
        // This proves that the probe works. If it saw no allocations at all, the upper bounds
        // below would hold for any reader and the test would mean nothing.
        bytestest::LargestAllocation probe;  // the probe itself sees allocations
        SmartPtr<ByteArray> sized = new ByteArray(uint64_t{100000});
        EXPECT_GE(probe.Bytes(), sized->get_Length());
    }
    // The count reads as 0x7FFFFFF0, or 2147483632 bytes, while four bytes of text follow.
    Bytes bytes = {0xF0, 0xFF, 0xFF, 0x7F, 'a', 0, 'b', 0};
    SmartPtr<MemoryStreamReadonly> s = Reader(bytes);
    String value;
    {
        // The probe gets its own scope after the stream is built, so it covers the read alone. The
        // 4096 bytes leave room for small allocations made while throwing.
        bytestest::LargestAllocation probe;
        EXPECT_TRUE(ThrowsA<Base::IOException>([&] { ReadPrimitive(s.Get(), value); }));
        EXPECT_LT(probe.Bytes(), 4096u);
    }
    // A stream that cannot tell its length: the buffer only grows with bytes
    // that actually arrive.
    SmartPtr<bytestest::TrickleStream> trickle = new bytestest::TrickleStream(bytes, 1000);
    {
        // With no length to compare against, the reader cannot reject the count up front. The
        // bound lets it start with a block of up to 64 KiB, far below the announced size, and the
        // missing bytes then cause the throw.
        bytestest::LargestAllocation probe;
        EXPECT_TRUE(ThrowsA<Base::IOException>([&] { ReadPrimitive(trickle.Get(), value); }));
        EXPECT_LE(probe.Bytes(), 65536u + 4096u);
    }
}

// Every seventh string is null, and each string is followed by a number. A string read that
// consumed too much or too little would garble the number after it, so a mistake shows at the item
// that caused it.
TEST(StringFormTest, ManyValuesInOneMessage) {
    SmartPtr<MemoryStream> w = new MemoryStream(16);
    std::vector<String> values;
    for (int i = 0; i < 300; ++i) values.push_back(i % 7 == 0 ? String(nullptr) : String::Format(u"item %d", i));
    for (const String& v : values) {
        WritePrimitive(w.Get(), v);
        // The cast fixes the width at four bytes. A 64-bit size_t passed as it is would select the
        // eight-byte form, and the read into n would no longer match.
        WritePrimitive(w.Get(), uint32_t(values.size()));
    }
    SmartPtr<MemoryStreamReadonly> r = new MemoryStreamReadonly(w->ToArray());
    for (const String& v : values) {
        // Starting from "x" shows that a null on the wire replaces the old value instead of
        // leaving it.
        String back = Text(u"x");
        uint32_t n = 0;
        ReadPrimitive(r.Get(), back);
        ReadPrimitive(r.Get(), n);
        EXPECT_EQ(back, v);
        EXPECT_EQ(n, values.size());
    }
    EXPECT_EQ(r->get_Position(), r->get_Length());
}

// ---- ByteArray form -----------------------------------------------------------------------

TEST(ByteArrayFormTest, SerializeWritesLengthThenBytes) {
    SmartPtr<MemoryStream> s = new MemoryStream();
    // An empty array still writes its four-byte length, so the reader can tell where the next
    // array begins.
    SmartPtr<ByteArray> empty = new ByteArray(uint64_t{0});
    EXPECT_EQ(empty->Serialize(s.Get()), 1);
    Bytes three = {9, 8, 7};
    SmartPtr<ByteArray> a = new ByteArray(three.data(), three.size());
    EXPECT_EQ(a->Serialize(s.Get()), 1);
    EXPECT_EQ(ArrayBytes(s->ToArray()), (Bytes{0, 0, 0, 0, 3, 0, 0, 0, 9, 8, 7}));

    // No storage can be had for this length, yet the constructor does not throw. Serialize has to
    // notice before it writes the prefix, or the stream would hold a length with no data after it.
    SmartPtr<ByteArray> missing = new ByteArray(std::numeric_limits<uint64_t>::max());
    SmartPtr<MemoryStream> t = new MemoryStream();
    EXPECT_TRUE(ThrowsA<Base::InvalidOperationException>([&] { missing->Serialize(t.Get()); }));
    EXPECT_EQ(t->get_Length(), 0);  // nothing written
}

TEST(ByteArrayFormTest, DeserializeReadsIntoTheArray) {
    // The trailing 0xEE belongs to whatever comes next. Position 9 below, 4 + 5, shows that it was
    // not consumed.
    Bytes bytes = {5, 0, 0, 0, 1, 2, 3, 4, 5, 0xEE};
    SmartPtr<MemoryStreamReadonly> s = Reader(bytes);
    SmartPtr<ByteArray> a = new ByteArray(uint64_t{2});
    EXPECT_EQ(a->Deserialize(s.Get()), 1);
    EXPECT_EQ(ArrayBytes(a), (Bytes{1, 2, 3, 4, 5}));
    // The array had room for 2 and is enlarged to exactly the 5 bytes needed, with no spare room.
    EXPECT_EQ(a->get_Capacity(), 5u);
    EXPECT_EQ(s->get_Position(), 9);

    // A smaller array fits the existing storage.
    SmartPtr<MemoryStreamReadonly> t = Reader(Bytes{2, 0, 0, 0, 0xAB, 0xCD});
    // Two bytes fit the capacity of 5, so the storage is reused. Anyone holding the old pointer
    // still has a valid address but sees the new content.
    unsigned char* before = a->get_Data();
    EXPECT_EQ(a->Deserialize(t.Get()), 1);
    EXPECT_EQ(a->get_Data(), before);
    EXPECT_EQ(ArrayBytes(a), (Bytes{0xAB, 0xCD}));

    // Length 0.
    SmartPtr<MemoryStreamReadonly> z = Reader(Bytes{0, 0, 0, 0});
    EXPECT_EQ(a->Deserialize(z.Get()), 1);
    EXPECT_EQ(a->get_Length(), 0u);
}

// The prefix promises 10 bytes and 3 remain. That is reported by the result 0, not by an
// exception, and the array keeps both its storage and its content. The prefix stays consumed, so
// the position is 4.
TEST(ByteArrayFormTest, DeserializeRefusesAnOversizeLengthWithoutAllocating) {
    Bytes bytes = {10, 0, 0, 0, 1, 2, 3};
    SmartPtr<MemoryStreamReadonly> s = Reader(bytes);
    Bytes old = {42, 43};
    SmartPtr<ByteArray> a = new ByteArray(old.data(), old.size());
    unsigned char* before = a->get_Data();
    EXPECT_EQ(a->Deserialize(s.Get()), 0);
    EXPECT_EQ(a->get_Data(), before);  // left as it was
    EXPECT_EQ(ArrayBytes(a), old);
    EXPECT_EQ(s->get_Position(), 4);

    // A prefix that is itself incomplete is a different failure: it throws, so callers must handle
    // both the result 0 and the exception.
    SmartPtr<MemoryStreamReadonly> shortPrefix = Reader(Bytes{1, 0});
    EXPECT_TRUE(ThrowsWith<Base::IOException>([&] { a->Deserialize(shortPrefix.Get()); }, u"ReadPrimitive failed"));

    if (bytestest::LargestAllocation::Available()) {
        SmartPtr<MemoryStreamReadonly> huge = Reader(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3});
        bytestest::LargestAllocation probe;
        EXPECT_EQ(a->Deserialize(huge.Get()), 0);
        EXPECT_LT(probe.Bytes(), 4096u);
    }
}

TEST(ByteArrayFormTest, DeserializeFromAStreamThatCannotTellItsLength) {
    Bytes payload(200000);
    // Multiplying by 7 makes neighbouring bytes differ and repeats only every 256 positions. A
    // block of 5000 is no multiple of 256, so a lost or doubled one would show.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<unsigned char>(i * 7);
    Bytes bytes = Concat(WrittenBytes(uint32_t(payload.size())), payload);
    SmartPtr<bytestest::TrickleStream> s = new bytestest::TrickleStream(bytes, 5000);
    SmartPtr<ByteArray> a = new ByteArray(uint64_t{0});
    EXPECT_EQ(a->Deserialize(s.Get()), 1);
    EXPECT_EQ(ArrayBytes(a), payload);

    // The cut leaves the prefix and 996 of the 200000 bytes, so the shortage only appears after
    // data has arrived. Those bytes must be collected apart from the array, or the old content
    // could not survive.
    SmartPtr<bytestest::TrickleStream> cut =
        new bytestest::TrickleStream(Bytes(bytes.begin(), bytes.begin() + 1000), 5000);
    Bytes old = {1};
    SmartPtr<ByteArray> b = new ByteArray(old.data(), old.size());
    EXPECT_EQ(b->Deserialize(cut.Get()), 0);
    EXPECT_EQ(ArrayBytes(b), old);  // unchanged
}

// This form wants strictly more than 4 + length bytes: a prefix of 5 fails with 9 bytes and works
// with 10. The huge prefix also guards the sum, because 0xFFFFFFFF + 4 in 32 bits would wrap to 3
// and seem to fit in 6. Failures return 0 and leave the old content.
TEST(ByteArrayFormTest, DeserializeFromBufferNeedsOneMoreByte) {
    struct Case {
        const char* what;
        Bytes block;
        int expected;
        Bytes content;
    } cases[] = {
        {"3 bytes", {5, 0, 0}, 0, {}},
        {"prefix of 5 and exactly 5 bytes", {5, 0, 0, 0, 1, 2, 3, 4, 5}, 0, {}},
        {"prefix of 5 and 6 bytes", {5, 0, 0, 0, 1, 2, 3, 4, 5, 6}, 1, {1, 2, 3, 4, 5}},
        {"prefix of 5 and 3 bytes", {5, 0, 0, 0, 1, 2, 3}, 0, {}},
        {"empty array and a trailer", {0, 0, 0, 0, 0xCC}, 1, {}},
        {"empty array alone", {0, 0, 0, 0}, 0, {}},
        {"huge prefix", {0xFF, 0xFF, 0xFF, 0xFF, 1, 2}, 0, {}},
    };
    for (const Case& c : cases) {
        Bytes old = {77, 78, 79};
        SmartPtr<ByteArray> a = new ByteArray(old.data(), old.size());
        EXPECT_EQ(a->DeserializeFromBuffer(c.block.data(), c.block.size()), c.expected) << c.what;
        EXPECT_EQ(ArrayBytes(a), c.expected ? c.content : old) << c.what;
    }
    SmartPtr<ByteArray> a = new ByteArray(uint64_t{0});
    // A null block of size 0 is merely too short, so it returns 0. Null with a size above that is
    // an argument error and throws.
    EXPECT_EQ(a->DeserializeFromBuffer(nullptr, 0), 0);
    EXPECT_TRUE(ThrowsA<Base::ArgumentNullException>([&] { a->DeserializeFromBuffer(nullptr, 8); }));
}

TEST(ByteArrayFormTest, DeserializeAsReferenceSharesTheStreamsArray) {
    // Two arrays and one spare byte: a prefix of 3 with its data at offsets 4 to 6, a prefix of 0
    // at 7 to 10, and a 9 at offset 11.
    Bytes bytes = {3, 0, 0, 0, 0xA, 0xB, 0xC, 0, 0, 0, 0, 9};
    SmartPtr<ByteArray> message = new ByteArray(bytes.data(), bytes.size());
    SmartPtr<MemoryStreamReadonly> s = new MemoryStreamReadonly(message);

    SmartPtr<ByteArrayRef> view = ByteArrayRef::DeserializeAsReference(s.Get());
    ASSERT_NE(view.Get(), nullptr);
    // The view refers to the whole message and points 4 bytes into it. Holding even a small view
    // therefore keeps the entire message in memory.
    EXPECT_EQ(view->get_RefArray().Get(), message.Get());
    EXPECT_EQ(view->get_Data(), message->get_Data() + 4);
    EXPECT_EQ(ArrayBytes(view), (Bytes{0xA, 0xB, 0xC}));

    // A length of 0 is a valid, empty array: an empty view, not "no result".
    SmartPtr<ByteArrayRef> empty = ByteArrayRef::DeserializeAsReference(s.Get());
    ASSERT_NE(empty.Get(), nullptr);
    EXPECT_EQ(empty->get_Length(), 0u);
    EXPECT_EQ(s->get_Position(), 11);

    // Fewer bytes than announced: null.
    SmartPtr<MemoryStreamReadonly> cut = Reader(Bytes{4, 0, 0, 0, 1, 2});
    EXPECT_EQ(ByteArrayRef::DeserializeAsReference(cut.Get()).Get(), nullptr);
    // A short prefix.
    EXPECT_TRUE(ThrowsWith<Base::IOException>([&] { ByteArrayRef::DeserializeAsReference(s.Get()); },
                                              u"ReadPrimitive failed"));
}

// The zero-length prefix is tried as well, so an empty array is no shortcut around the check on
// the kind of stream.
TEST(ByteArrayFormTest, DeserializeAsReferenceNeedsAReadOnlyMemoryStream) {
    for (Bytes prefix : {Bytes{2, 0, 0, 0, 1, 2}, Bytes{0, 0, 0, 0}}) {
        SmartPtr<MemoryStream> s = new MemoryStream();
        s->Write(prefix.data(), prefix.size());
        // Writing leaves the position at the end. Going back puts a complete message in front of
        // the call, so the exception can only concern the kind of stream.
        s->Seek(0, Base::SeekOrigin::Begin);
        EXPECT_TRUE(ThrowsA<Base::NotImplementedException>([&] { ByteArrayRef::DeserializeAsReference(s.Get()); }));
    }
}

TEST(ByteArrayFormTest, ArraysAndValuesInOneMessageRoundTrip) {
    // Starting with 8 bytes forces growth in the middle of the message, so this also checks that
    // earlier parts survive it.
    SmartPtr<MemoryStream> w = new MemoryStream(8);
    Bytes big(5000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i);
    SmartPtr<ByteArray> a = new ByteArray(big.data(), big.size());
    WritePrimitive(w.Get(), uint32_t{0xCAFE});
    a->Serialize(w.Get());
    WritePrimitive(w.Get(), Text(u"after"));
    a->Serialize(w.Get());

    SmartPtr<MemoryStreamReadonly> r = new MemoryStreamReadonly(w->ToArray());
    uint32_t tag = 0;
    ReadPrimitive(r.Get(), tag);
    EXPECT_EQ(tag, 0xCAFEu);
    SmartPtr<ByteArray> copy = new ByteArray(uint64_t{0});
    EXPECT_EQ(copy->Deserialize(r.Get()), 1);
    EXPECT_EQ(ArrayBytes(copy), big);
    String text;
    ReadPrimitive(r.Get(), text);
    EXPECT_EQ(text, Text(u"after"));
    // The same array is read once as a copy and once as a view. Both forms take the same bytes off
    // the stream, so they can be mixed within one message.
    SmartPtr<ByteArrayRef> view = ByteArrayRef::DeserializeAsReference(r.Get());
    ASSERT_NE(view.Get(), nullptr);
    EXPECT_EQ(ArrayBytes(view), big);
    EXPECT_EQ(r->get_Position(), r->get_Length());
}

}  // namespace
