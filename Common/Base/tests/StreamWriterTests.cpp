// Encodings and the stream writer.
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "Base/ByteArray.h"
#include "Base/Encoding.h"
#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "Base/SmartPtr.h"
#include "Base/StreamWriter.h"
#include "Base/String.h"
#include "BytesTestSupport.h"

namespace {

using Base::AsciiEncoding;
using Base::ByteArray;
using Base::Encoding;
using Base::MemoryStream;
using Base::SmartPtr;
using Base::StreamWriter;
using Base::String;
using Base::UTF8Encoding;
using bytestest::ArrayBytes;
using bytestest::Bytes;
using bytestest::Text;
using bytestest::ThrowsA;
using bytestest::ThrowsWith;

// The length bounds the copy, so only bytes counted as content are compared, from the buffer's
// start and regardless of the stream's current position. An empty stream gives an empty vector.
Bytes StreamBytes(MemoryStream* s) { return Bytes(s->GetBuffer(), s->GetBuffer() + s->get_Length()); }

// ---- Encodings ----------------------------------------------------------------------------

TEST(EncodingTest, GetBytesTable) {
    struct Case {
        const char* what;
        const char16_t* text;
        Bytes ascii;
        Bytes utf8;
    } cases[] = {
        {"empty", u"", {}, {}},
        {"ASCII", u"abc", {'a', 'b', 'c'}, {'a', 'b', 'c'}},
        {"accented letter", u"\u00E9", {'?'}, {0xC3, 0xA9}},
        {"unit 127 and 128", u"\u007F\u0080", {0x7F, '?'}, {0x7F, 0xC2, 0x80}},
        {"euro sign", u"\u20AC", {'?'}, {0xE2, 0x82, 0xAC}},
        {"surrogate pair", u"\U0001F600", {'?', '?'}, {0xF0, 0x9F, 0x98, 0x80}},
        {"lone surrogate", u"a\xD800", {'a', '?'}, {'a', 0xEF, 0xBF, 0xBD}},
    };
    SmartPtr<AsciiEncoding> ascii = new AsciiEncoding();
    SmartPtr<UTF8Encoding> utf8 = new UTF8Encoding();
    for (const Case& c : cases) {
        SmartPtr<ByteArray> a = ascii->GetBytes(c.text);
        SmartPtr<ByteArray> u = utf8->GetBytes(c.text);
        // The "empty" row must also yield an array object, one of length zero. Stopping here keeps
        // a null result from being dereferenced below.
        ASSERT_NE(a.Get(), nullptr) << c.what;
        ASSERT_NE(u.Get(), nullptr) << c.what;
        EXPECT_EQ(ArrayBytes(a), c.ascii) << c.what;
        EXPECT_EQ(a->get_Length(), c.ascii.size()) << c.what;
        EXPECT_EQ(ArrayBytes(u), c.utf8) << c.what;
        EXPECT_EQ(u->get_Length(), c.utf8.size()) << c.what;  // no terminator
        // The count has to agree with the array that GetBytes really builds, also where one unit
        // becomes several bytes: U+20AC counts 1 in ASCII and 3 in UTF-8.
        EXPECT_EQ(ascii->GetByteCount(c.text), c.ascii.size()) << c.what;
        EXPECT_EQ(utf8->GetByteCount(c.text), c.utf8.size()) << c.what;
    }
}

TEST(EncodingTest, NullArgumentsAndUnsupportedDecoding) {
    // Both encodings are called through the base type, so the null checks and the empty preamble
    // are held to the same rule for each.
    SmartPtr<Encoding> encodings[] = {new AsciiEncoding(), new UTF8Encoding()};
    for (SmartPtr<Encoding>& e : encodings) {
        EXPECT_TRUE(ThrowsWith<Base::ArgumentNullException>([&] { e->GetBytes(nullptr); }, u"Argument Str is NULL"));
        EXPECT_TRUE(
            ThrowsWith<Base::ArgumentNullException>([&] { e->GetByteCount(nullptr); }, u"Argument Str is NULL"));
        SmartPtr<ByteArray> preamble = e->GetPreamble();
        ASSERT_NE(preamble.Get(), nullptr);
        EXPECT_EQ(preamble->get_Length(), 0u);  // no byte-order mark
    }
    SmartPtr<AsciiEncoding> ascii = new AsciiEncoding();
    EXPECT_TRUE(ThrowsWith<Base::ArgumentNullException>([&] { ascii->GetString(nullptr); }, u"Argument Bytes is NULL"));
    SmartPtr<UTF8Encoding> utf8 = new UTF8Encoding();
    // A real one-byte array is passed so that the exception comes from the unsupported decoding
    // and not from a null check.
    SmartPtr<ByteArray> some = new ByteArray(uint64_t{1});
    EXPECT_TRUE(ThrowsWith<Base::NotImplementedException>([&] { utf8->GetString(some); }, u""));
}

// ASCII decoding treats the array as zero-terminated text if it holds a zero, and otherwise uses
// its full length. For 41 00 42 the result is "A", and the 42 is dropped. Bytes from 0x80 up are
// kept as units of the same value, whereas encoding turns such units into '?'.
TEST(EncodingTest, AsciiGetStringTable) {
    struct Case {
        const char* what;
        Bytes bytes;
        const char16_t* expected;
    } cases[] = {
        {"stops at the first zero", {0x41, 0x00, 0x42}, u"A"},
        {"no zero", {'h', 'e', 'y'}, u"hey"},
        {"high bytes map to the same units", {0x80, 0xE9, 0xFF}, u"\u0080\u00E9\u00FF"},
        {"leading zero", {0x00, 0x41}, u""},
        {"empty array", {}, u""},
    };
    SmartPtr<AsciiEncoding> ascii = new AsciiEncoding();
    for (const Case& c : cases) {
        // For the empty row data() may be a null pointer, so the array constructor has to accept
        // null together with size 0.
        SmartPtr<ByteArray> a = new ByteArray(c.bytes.data(), c.bytes.size());
        String s = ascii->GetString(a);
        // An array without text decodes to the empty String, never to the null one.
        EXPECT_FALSE(s.IsNull()) << c.what;
        EXPECT_EQ(s, Text(c.expected)) << c.what;
    }
    // No memory can back 2^64-1 bytes. The construction stands outside the check, so it has to
    // return normally, and the error is expected only when GetString uses the array.
    SmartPtr<ByteArray> missing = new ByteArray(std::numeric_limits<uint64_t>::max());
    EXPECT_TRUE(ThrowsA<Base::InvalidOperationException>([&] { ascii->GetString(missing); }));
}

// Unlike GetBytes, which gives two bytes for "ok", this conversion gives three because it counts
// the closing zero. A null text gives a null array here instead of an exception.
TEST(EncodingTest, ToUtf8KeepsItsTerminator) {
    SmartPtr<ByteArray> bytes = String::ToUtf8(u"ok");
    ASSERT_NE(bytes.Get(), nullptr);
    EXPECT_EQ(ArrayBytes(bytes), (Bytes{'o', 'k', 0}));
    EXPECT_EQ(String::ToUtf8(nullptr).Get(), nullptr);
}

// ---- StreamWriter -------------------------------------------------------------------------

struct WriterFixture {
    explicit WriterFixture(Encoding* encoding)
        : stream(new MemoryStream()), writer(new StreamWriter(stream, encoding)) {}
    // Must stay declared before the writer: members are initialized in declaration order, and the
    // writer's constructor is handed this stream.
    SmartPtr<MemoryStream> stream;
    SmartPtr<StreamWriter> writer;
};

TEST(StreamWriterTest, WritesTable) {
    // Null and empty differ only for WriteLine. A null text writes nothing at all, not even the
    // line ending, while an empty text still writes 0D 0A. For Write both leave the stream empty.
    struct Case {
        const char* what;
        bool ascii;
        bool line;
        const char16_t* text;
        Bytes expected;
    } cases[] = {
        {"WriteLine of three ASCII letters", false, true, u"abc", {'a', 'b', 'c', 0x0D, 0x0A}},
        {"Write of an accented letter in UTF-8", false, false, u"\u00E9", {0xC3, 0xA9}},
        {"Write of an accented letter in ASCII", true, false, u"\u00E9", {'?'}},
        {"WriteLine of a null text", false, true, nullptr, {}},
        {"WriteLine of an empty text", false, true, u"", {0x0D, 0x0A}},
        {"Write of a null text", false, false, nullptr, {}},
        {"Write of an empty text", true, false, u"", {}},
    };
    for (const Case& c : cases) {
        // The cast gives both branches of the conditional the common type Encoding*; two pointers
        // to different derived classes would not convert to each other. Each row gets a new
        // stream, so no bytes carry over.
        WriterFixture f(c.ascii ? static_cast<Encoding*>(new AsciiEncoding()) : new UTF8Encoding());
        if (c.line) {
            f.writer->WriteLine(c.text);
        } else {
            f.writer->Write(c.text);
        }
        EXPECT_EQ(StreamBytes(f.stream), c.expected) << c.what;
    }
}

TEST(StreamWriterTest, NewLineCanBeChanged) {
    WriterFixture f(new UTF8Encoding());
    EXPECT_EQ(f.writer->get_NewLine(), Text(u"\r\n"));
    f.writer->set_NewLine(Text(u"\n"));
    EXPECT_EQ(f.writer->get_NewLine(), Text(u"\n"));
    // The three calls give "x\n", then "y", then "\n": Write adds no ending, so the empty
    // WriteLine is what ends the second line.
    f.writer->WriteLine(u"x");
    f.writer->Write(u"y");
    f.writer->WriteLine(u"");
    EXPECT_EQ(StreamBytes(f.stream), (Bytes{'x', 0x0A, 'y', 0x0A}));
}

TEST(StreamWriterTest, AReportWithoutByteOrderMark) {
    WriterFixture f(new UTF8Encoding());
    f.writer->WriteLine(u"<?xml version=\"1.0\" encoding=\"utf-8\"?>");
    f.writer->Write(u"<r n=\"\u00FC\"/>");
    Bytes bytes = StreamBytes(f.stream);
    // Guards the index below, which would be undefined on an empty vector.
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_EQ(bytes[0], '<');  // no EF BB BF
    f.stream->Seek(0, Base::SeekOrigin::Begin);
    std::string text(bytes.begin(), bytes.end());
    // Only the WriteLine part is followed by CR LF. The single unit U+00FC arrives as the two
    // bytes C3 BC.
    EXPECT_EQ(text, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<r n=\"\xC3\xBC\"/>");
}

TEST(StreamWriterTest, ConstructorChecksAndClose) {
    SmartPtr<MemoryStream> stream = new MemoryStream();
    // With both arguments null the message names the stream, so the stream is checked before the
    // encoding.
    EXPECT_TRUE(ThrowsWith<Base::ArgumentNullException>([&] { SmartPtr<StreamWriter> w = new StreamWriter(nullptr, nullptr); },
                                                        u"Argument stream is NULL"));
    EXPECT_TRUE(ThrowsWith<Base::ArgumentNullException>([&] { SmartPtr<StreamWriter> w = new StreamWriter(stream, nullptr); },
                                                        u"Argument encoding is NULL"));

    SmartPtr<StreamWriter> writer = new StreamWriter(stream, new AsciiEncoding());
    // One reference belongs to the local pointer and one to the writer. A count of 2 also shows
    // that the failed construction above left no reference on the stream.
    EXPECT_EQ(stream->get_ReferenceCount(), 2);
    writer->Write(u"a");
    writer->Close();
    EXPECT_EQ(stream->get_ReferenceCount(), 1);  // released, not closed
    EXPECT_TRUE(ThrowsWith<Base::IOException>([&] { writer->Write(u"b"); }, u"Stream is already closed"));
    EXPECT_TRUE(ThrowsWith<Base::IOException>([&] { writer->WriteLine(u"b"); }, u"Stream is already closed"));
    // An open writer ignores a null text, but a closed one throws, so the closed check has to come
    // before the null check.
    EXPECT_TRUE(ThrowsWith<Base::IOException>([&] { writer->WriteLine(nullptr); }, u"Stream is already closed"));
    // The three rejected calls must not have added any bytes to the stream.
    EXPECT_EQ(StreamBytes(stream), (Bytes{'a'}));
    stream->Write(reinterpret_cast<const unsigned char*>("z"), 1);  // the stream itself still works
    // One byte came from the writer before Close and one from the direct write, which went after
    // it and did not overwrite it.
    EXPECT_EQ(stream->get_Length(), 2);
}

// An encoding that yields no array: the writer writes nothing.
struct NoArrayEncoding : public Encoding {
    // Gives a null pointer, not an empty array, so the writer has to test the result before it
    // reads a length or data.
    SmartPtr<ByteArray> GetBytes(const char16_t*) override { return SmartPtr<ByteArray>(); }
    uint64_t GetByteCount(const char16_t*) override { return 0; }
    String GetString(ByteArray*) override { return String(); }
};

TEST(StreamWriterTest, EncodingWithoutResultWritesNothing) {
    WriterFixture f(new NoArrayEncoding());
    f.writer->Write(u"abc");
    // The line ending must not reach the stream either, although the text itself is not null.
    f.writer->WriteLine(u"abc");
    EXPECT_EQ(f.stream->get_Length(), 0);
}

}  // namespace
