/*
 * Pins the output of the formatting engine, conversion by conversion. Most tests are tables of a
 * format, a captured argument list and the expected text, which one helper runs through the array
 * entry point; the others call the variadic front end or the appending form directly. A captured
 * text is just a pointer, so whatever it points to must outlive the check of its table. Flags,
 * width and precision interact, and the tables fix the order in which they apply.
 */
#include "OsLayer/Text/WideFormat.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OsLayer/Text/Utf.h"

namespace {

using Os::FormatArg;

// Captures arguments as Os::Format does, but into a vector, so that a table row can own its list.
// Arguments come in by reference, so a literal keeps its array type until MakeFormatArg turns it
// into a pointer.
template <class... A>
std::vector<FormatArg> Args(const A&... a) {
    using Os::MakeFormatArg;
    // The using declaration above makes the engine's overloads visible to this unqualified call;
    // an int or a char pointer has no namespace of its own in which they could be found.
    return std::vector<FormatArg>{MakeFormatArg(a)...};
}

// One table row; `{}` for `args` means that the engine gets a count of 0. `expected` is an owning
// string because one row expects a NUL unit in the result.
struct Case {
    const char16_t* format;
    std::vector<FormatArg> args;
    std::u16string expected;
};

// An empty vector may hand over a null pointer together with count 0, so the rows without
// arguments rely on the engine accepting that. EXPECT lets the remaining rows run after a
// mismatch.
void CheckCases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        const std::u16string got = Os::FormatWide(c.format, c.args.data(), c.args.size());
        EXPECT_EQ(got, c.expected) << "format \"" << Os::Utf16ToUtf8(c.format) << "\" with " << c.args.size()
                                   << " argument(s): got \"" << Os::Utf16ToUtf8(got) << "\"";
    }
}

// Typed null pointers are needed for the null text rows: a bare nullptr would be captured with the
// kind Pointer, not as a text.
const char16_t* const kNullWide = nullptr;
const char* const kNullNarrow = nullptr;
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Captured through its underlying type, so Red reaches the engine as an Int32 of 3.
enum class Color : int32_t { Red = 3 };

// "%%" takes no argument, so in "%% %d %%" the 1 goes to %d. In "%5%" the width is dropped
// together with the rest of the conversion and a single "%" is left.
TEST(WideFormat, PlainTextAndPercent) {
    CheckCases({
        {u"", {}, u""},
        {u"plain text", {}, u"plain text"},
        {u"%%", {}, u"%"},
        {u"100%%", {}, u"100%"},
        {u"%% %d %%", Args(1), u"% 1 %"},
        {u"%5%", {}, u"%"},
        {u"\U0001F600 %d \u00E9", Args(7), u"\U0001F600 7 \u00E9"},
    });
    // A null format gives an empty result, not a crash or a marker text.
    EXPECT_EQ(Os::FormatWide(nullptr, nullptr, 0), u"");
    EXPECT_EQ(Os::Format(u"no arguments"), u"no arguments");
}

// Precision cuts first and width pads what is left: "%5.1s" of "abc" is cut to "a" and then gets
// four blanks. Width alone never shortens, so "%2s" still prints all three letters.
TEST(WideFormat, WideStrings) {
    // Args keeps only the pointer from c_str(), so this string has to live until CheckCases
    // returns.
    const std::u16string owned = u"owned";
    CheckCases({
        {u"%s", Args(u"abc"), u"abc"},
        {u"[%5s]", Args(u"abc"), u"[  abc]"},
        {u"[%-5s]", Args(u"abc"), u"[abc  ]"},
        {u"[%2s]", Args(u"abc"), u"[abc]"},
        {u"%.2s", Args(u"abc"), u"ab"},
        {u"%.0s|", Args(u"abc"), u"|"},
        {u"%.10s", Args(u"abc"), u"abc"},
        {u"[%5.1s]", Args(u"abc"), u"[    a]"},
        {u"%ls", Args(u"wide"), u"wide"},
        {u"%ws", Args(u"wide"), u"wide"},
        {u"%s", Args(owned), u"owned"},
        {u"%s", Args(u""), u""},
        {u"[%3s]", Args(u""), u"[   ]"},
        {u"%s", Args(u"\u00E9\U0001F600"), u"\u00E9\U0001F600"},
        {u"%s and %s", Args(u"one", u"two"), u"one and two"},
        // As in MSVC, the "0" flag pads text with zeros (not when left-justified).
        {u"%05s", Args(u"ab"), u"000ab"},
        {u"[%-05s]", Args(u"ab"), u"[ab   ]"},
        {u"%05.1s", Args(u"ab"), u"0000a"},
    });
}

// The placeholder is treated like any text of six units: precision 3 leaves "(nu", and width 8
// adds two blanks, or two zeros with the "0" flag.
TEST(WideFormat, NullStringsPrintNull) {
    CheckCases({
        {u"%s", Args(kNullWide), u"(null)"},
        {u"%.3s", Args(kNullWide), u"(nu"},
        {u"[%8s]", Args(kNullWide), u"[  (null)]"},
        {u"[%-8s]", Args(kNullWide), u"[(null)  ]"},
        {u"[%08s]", Args(kNullWide), u"[00(null)]"},
        {u"%S", Args(kNullNarrow), u"(null)"},
        {u"%hs", Args(kNullNarrow), u"(null)"},
        {u"%.2S", Args(kNullNarrow), u"(n"},
        {u"%ls", Args(kNullWide), u"(null)"},
    });
}

// Decoding comes before width and precision: "h\xC3\xA9" is three bytes but two units, so "%6S"
// adds four blanks, and a precision of 2 keeps the whole accented letter.
TEST(WideFormat, NarrowStringsAreDecodedAsUtf8) {
    const std::string owned = "owned";
    CheckCases({
        {u"%S", Args("abc"), u"abc"},
        {u"%hs", Args("abc"), u"abc"},
        {u"%S", Args("h\xC3\xA9llo"), u"h\u00E9llo"},
        {u"%S", Args("\xF0\x9F\x98\x80"), u"\U0001F600"},
        {u"%S", Args("a\xFF" "b"), u"a\uFFFDb"},
        {u"%S", Args(owned), u"owned"},
        {u"[%6S]", Args("h\xC3\xA9"), u"[    h\u00E9]"},
        // Precision counts the UTF-16 units of the decoded text.
        {u"%.2S", Args("h\xC3\xA9llo"), u"h\u00E9"},
        {u"%-4hs|", Args("ab"), u"ab  |"},
    });
}

TEST(WideFormat, TextArgumentKindDecidesDecoding) {
    // The argument knows whether it is narrow or wide, so a text is never misread.
    CheckCases({
        {u"%s", Args("narrow \xC3\xA9"), u"narrow \u00E9"},
        {u"%S", Args(u"wide \u00E9"), u"wide \u00E9"},
        {u"%hs", Args(u"wide"), u"wide"},
        {u"%ls", Args("narrow"), u"narrow"},
        {u"%s", Args(kNullNarrow), u"(null)"},
        {u"%S", Args(kNullWide), u"(null)"},
    });
}

// A cut that would fall between the two halves moves back by one unit. With "a" and an emoji,
// precision 2 would end after the high half, so only "a" remains. Width counts what is left after
// that: "[%3.1s]" of an emoji is three blanks.
TEST(WideFormat, PrecisionNeverSplitsSurrogatePair) {
    CheckCases({
        {u"%.1s", Args(u"\U0001F600x"), u""},
        {u"%.2s", Args(u"\U0001F600x"), u"\U0001F600"},
        {u"%.3s", Args(u"\U0001F600x"), u"\U0001F600x"},
        {u"%.2s", Args(u"a\U0001F600"), u"a"},
        {u"[%3.1s]", Args(u"\U0001F600"), u"[   ]"},
        {u"%.1S", Args("\xF0\x9F\x98\x80"), u""},
        {u"%.2S", Args("\xF0\x9F\x98\x80"), u"\U0001F600"},
    });
}

// A unit is copied without any check, so two %c that print the halves D83D and DE00 build a whole
// emoji. Integers are cut to the size of the conversion: 0x1F600 becomes the unit 0xF600 under %c,
// and 0x141 becomes the byte 0x41, "A", under %hc. Precision has no effect here, so "%.0c" still
// prints its character.
TEST(WideFormat, Characters) {
    // Built from a count and a unit, since a string made from the literal u"\0" would stop at the
    // NUL and be empty.
    std::u16string nulChar(1, u'\0');
    CheckCases({
        {u"%c", Args(u'A'), u"A"},
        {u"%c", Args(65), u"A"},
        {u"%c", Args(u'\u00E9'), u"\u00E9"},
        {u"%c%c", Args(char16_t(0xD83D), char16_t(0xDE00)), u"\U0001F600"},
        {u"[%3c]", Args(u'A'), u"[  A]"},
        {u"[%-3c]", Args(u'A'), u"[A  ]"},
        {u"[%.0c]", Args(u'A'), u"[A]"},
        {u"[%03c]", Args(u'A'), u"[00A]"},
        {u"[%-03c]", Args(u'A'), u"[A  ]"},
        {u"%lc", Args(0xE9), u"\u00E9"},
        {u"%wc", Args(u'\u00E9'), u"\u00E9"},
        // An int passed to %c is cast to a UTF-16 unit, as C would.
        {u"%c", Args(0x1F600), u"\uF600"},
        // Narrow characters: one byte, UTF-8 only in the ASCII range.
        {u"%C", Args('A'), u"A"},
        {u"%hc", Args('B'), u"B"},
        {u"%C", Args(static_cast<char>(0xE9)), u"\uFFFD"},
        {u"%hc", Args(0x141), u"A"},
        {u"%lC", Args(0xE9), u"\u00E9"},
        // A UTF-16 unit stays one whichever character conversion prints it.
        {u"%C", Args(u'\u00E9'), u"\u00E9"},
        {u"%c", Args(0), nulChar},
    });
}

// The conversion decides how the bits are read, not the argument: -1 prints as 4294967295 under
// %u, and UINT32_MAX prints as -1 under %d. 4294967297 is 2^32 + 1, so only its low half, 1, is
// left after the cut.
TEST(WideFormat, Integers32Bit) {
    CheckCases({
        {u"%d", Args(42), u"42"},
        {u"%d", Args(-42), u"-42"},
        {u"%i", Args(7), u"7"},
        {u"%d", Args(0), u"0"},
        {u"%d", Args(INT32_MAX), u"2147483647"},
        {u"%d", Args(INT32_MIN), u"-2147483648"},
        {u"%u", Args(42u), u"42"},
        {u"%u", Args(UINT32_MAX), u"4294967295"},
        {u"%u", Args(-1), u"4294967295"},
        {u"%x", Args(255), u"ff"},
        {u"%X", Args(255), u"FF"},
        {u"%x", Args(-1), u"ffffffff"},
        {u"%X", Args(0xDEADBEEFu), u"DEADBEEF"},
        {u"%o", Args(8), u"10"},
        {u"%o", Args(0777), u"777"},
        {u"%o", Args(-1), u"37777777777"},
        // l stays 32-bit, as on Windows.
        {u"%ld", Args(-5), u"-5"},
        {u"%lu", Args(UINT32_MAX), u"4294967295"},
        {u"%lx", Args(int64_t(0x123456789)), u"23456789"},
        {u"%I32d", Args(-1), u"-1"},
        {u"%I32u", Args(int64_t(0x100000005)), u"5"},
        // Wider values are cut to 32 bits as the C cast would.
        {u"%d", Args(int64_t(4294967297LL)), u"1"},
        {u"%d", Args(UINT64_MAX), u"-1"},
        {u"%u", Args(uint64_t(0x100000005ull)), u"5"},
        {u"%d", Args(UINT32_MAX), u"-1"},
    });
}

// The value is cut first and then read with the sign of the conversion: 65535 is 0xFFFF, which is
// -1 in 16 signed bits, while 300 is 256 + 44 and leaves 44 in 8 unsigned bits.
TEST(WideFormat, ShortAndCharSizes) {
    CheckCases({
        {u"%hd", Args(65535), u"-1"},
        {u"%hd", Args(32767), u"32767"},
        {u"%hu", Args(-1), u"65535"},
        {u"%hx", Args(0x12345), u"2345"},
        {u"%hhd", Args(255), u"-1"},
        {u"%hhd", Args(127), u"127"},
        {u"%hhu", Args(300), u"44"},
        {u"%hhx", Args(0x1FF), u"ff"},
    });
}

// Values such as 1 << 40 would come out as 0 if a prefix were taken for 32 bits. Widening follows
// the kind of the argument: the Int32 -1 extends its sign to 64 one bits, whereas UINT32_MAX was
// captured as unsigned and stays 4294967295 even under the signed %I64d.
TEST(WideFormat, Integers64Bit) {
    CheckCases({
        {u"%I64u", Args(UINT64_MAX), u"18446744073709551615"},
        {u"%I64d", Args(INT64_MIN), u"-9223372036854775808"},
        {u"%I64d", Args(INT64_MAX), u"9223372036854775807"},
        {u"%I64x", Args(uint64_t(0xDEADBEEFCAFEull)), u"deadbeefcafe"},
        {u"%I64X", Args(uint64_t(0xDEADBEEFCAFEull)), u"DEADBEEFCAFE"},
        {u"%I64o", Args(uint64_t(8)), u"10"},
        {u"%lld", Args(int64_t(-1)), u"-1"},
        {u"%llu", Args(UINT64_MAX), u"18446744073709551615"},
        {u"%llx", Args(uint64_t(0x1122334455667788ull)), u"1122334455667788"},
        {u"%Iu", Args(size_t(1) << 40), u"1099511627776"},
        {u"%Id", Args(int64_t(-1099511627776LL)), u"-1099511627776"},
        {u"%zu", Args(size_t(1) << 40), u"1099511627776"},
        {u"%zx", Args(size_t(0xABCDEF012ull)), u"abcdef012"},
        {u"%zd", Args(int64_t(-7)), u"-7"},
        {u"%jd", Args(int64_t(1) << 33), u"8589934592"},
        {u"%td", Args(int64_t(-3)), u"-3"},
        // Narrower arguments are widened as the C cast would.
        {u"%I64u", Args(-1), u"18446744073709551615"},
        {u"%I64d", Args(UINT32_MAX), u"4294967295"},
        {u"%I64x", Args(-2), u"fffffffffffffffe"},
        {u"%020I64u", Args(uint64_t(123)), u"00000000000000000123"},
    });
}

// These rows go through different branches of MakeFormatArg. A char16_t keeps its own kind but
// still prints as a number under %d, so u'A' gives 65; bool becomes 1 or 0; a short keeps its sign
// and an unsigned char of 200 does not turn negative. A null pointer counts as the integer 0.
TEST(WideFormat, IntegerArgumentKinds) {
    short s = -3;
    unsigned char uc = 200;
    long long ll = -9;
    CheckCases({
        {u"%d", Args(u'A'), u"65"},
        {u"%x", Args(u'\uFFFF'), u"ffff"},
        {u"%d", Args(true), u"1"},
        {u"%d", Args(false), u"0"},
        {u"%d", Args(Color::Red), u"3"},
        {u"%d", Args(s), u"-3"},
        {u"%u", Args(uc), u"200"},
        {u"%I64d", Args(ll), u"-9"},
        {u"%d", Args('A'), u"65"},
        {u"%X", Args(nullptr), u"0"},
    });
}

// Precision sets the least number of digits, the sign is added outside that count, and width pads
// the whole: "%8.5d" of 42 gives three blanks and 00042. The "0" flag yields to a precision and to
// "-", so "%08.5d" pads with blanks. "+" wins over a blank flag whatever their order, and neither
// acts on unsigned conversions. Zero with precision 0 has no digits, yet "+" still prints its
// sign.
TEST(WideFormat, IntegerFlagsWidthPrecision) {
    // "#" puts 0x before nonzero values, and zero padding goes between prefix and digits: "%#06x"
    // of 255 is 0x, two zeros, ff. For octal it adds a zero only when the digits do not already
    // start with one: 8 is "10", so "%#.3o" gives 010 and not 0010. "%#.0o" of 0 still prints 0.
    CheckCases({
        {u"[%5d]", Args(42), u"[   42]"},
        {u"[%-5d]", Args(42), u"[42   ]"},
        {u"[%05d]", Args(42), u"[00042]"},
        {u"[%05d]", Args(-42), u"[-0042]"},
        {u"[%-05d]", Args(42), u"[42   ]"},
        {u"[%1d]", Args(12345), u"[12345]"},
        {u"%+d", Args(42), u"+42"},
        {u"%+d", Args(-42), u"-42"},
        {u"%+d", Args(0), u"+0"},
        {u"% d", Args(42), u" 42"},
        {u"% d", Args(-42), u"-42"},
        {u"%+ d", Args(42), u"+42"},
        {u"% +d", Args(42), u"+42"},
        {u"[%+5d]", Args(42), u"[  +42]"},
        {u"[%+05d]", Args(42), u"[+0042]"},
        {u"[% 05d]", Args(42), u"[ 0042]"},
        {u"%+u", Args(42u), u"42"},
        {u"% x", Args(42), u"2a"},
        {u"%.5d", Args(42), u"00042"},
        {u"%.5d", Args(-42), u"-00042"},
        {u"[%8.5d]", Args(42), u"[   00042]"},
        {u"[%-8.5d]", Args(42), u"[00042   ]"},
        {u"[%08.5d]", Args(42), u"[   00042]"},
        {u"%.0d|", Args(0), u"|"},
        {u"[%5.0d]", Args(0), u"[     ]"},
        {u"%.0d", Args(1), u"1"},
        {u"%+.0d", Args(0), u"+"},
        {u"%.d|", Args(0), u"|"},
        {u"%.1d", Args(0), u"0"},
        {u"%#x", Args(255), u"0xff"},
        {u"%#X", Args(255), u"0XFF"},
        {u"%#x", Args(0), u"0"},
        {u"%#06x", Args(255), u"0x00ff"},
        {u"[%#6x]", Args(255), u"[  0xff]"},
        {u"[%-#6x]", Args(255), u"[0xff  ]"},
        {u"%#.4x", Args(255), u"0x00ff"},
        {u"%#o", Args(8), u"010"},
        {u"%#o", Args(0), u"0"},
        {u"%#.0o", Args(0), u"0"},
        {u"%#.3o", Args(8), u"010"},
        {u"%#.4o", Args(8), u"0010"},
        {u"%#d", Args(5), u"5"},
        {u"%#u", Args(5u), u"5"},
        {u"%08X", Args(0xBEEF), u"0000BEEF"},
        {u"%.8X", Args(0xBEEF), u"0000BEEF"},
        {u"%02x", Args(5), u"05"},
        {u"%02x", Args(0x1AB), u"1ab"},
        {u"%-+#05d|", Args(3), u"+3   |"},
    });
}

// Stars take their arguments from left to right, ahead of the value: 6, 2 and the text for
// "%*.*s". A width of -5 acts as "-" with width 5 and so also switches off "0". A precision of -1
// counts as not given, so 0 prints "0" and not nothing, and %f goes back to its six decimals.
// Integers of other kinds, a char16_t or a uint64_t, serve as a width too.
TEST(WideFormat, StarWidthAndPrecision) {
    CheckCases({
        {u"[%*d]", Args(5, 42), u"[   42]"},
        {u"[%-*d]", Args(5, 42), u"[42   ]"},
        {u"[%*d]", Args(-5, 42), u"[42   ]"},
        {u"[%0*d]", Args(5, 42), u"[00042]"},
        {u"[%0*d]", Args(-5, 42), u"[42   ]"},
        {u"%.*d", Args(4, 7), u"0007"},
        {u"%.*d", Args(-1, 0), u"0"},
        {u"[%*.*s]", Args(6, 2, u"abcd"), u"[    ab]"},
        {u"%.*s", Args(-3, u"abc"), u"abc"},
        {u"%.*s", Args(0, u"abc"), u""},
        {u"%.*f", Args(2, 3.14159), u"3.14"},
        {u"%.*f", Args(-2, 3.14159), u"3.141590"},
        {u"[%*s]", Args(u'\x03', u"a"), u"[  a]"},
        {u"[%*s]", Args(uint64_t(4), u"a"), u"[   a]"},
        {u"[%*d|%d]", Args(3, 1, 2), u"[  1|2]"},
    });
}

// An integer under %p is widened to 64 bits with its sign, so the Int32 -1 prints sixteen F while
// 255 prints as 00000000000000FF. A requested precision of 4 changes nothing, and a double is
// refused, not converted.
TEST(WideFormat, Pointers) {
    CheckCases({
        {u"%p", Args(reinterpret_cast<void*>(0x1234)), u"0000000000001234"},
        {u"%p", Args(nullptr), u"0000000000000000"},
        {u"%p", Args(reinterpret_cast<void*>(0xABCDEF0123456789ull)), u"ABCDEF0123456789"},
        {u"[%20p]", Args(reinterpret_cast<void*>(0xFF)), u"[    00000000000000FF]"},
        {u"[%-20p]", Args(reinterpret_cast<void*>(0xFF)), u"[00000000000000FF    ]"},
        {u"[%020p]", Args(reinterpret_cast<void*>(0xFF)), u"[    00000000000000FF]"},
        {u"%.4p", Args(reinterpret_cast<void*>(0xFF)), u"00000000000000FF"},
        {u"%p", Args(255), u"00000000000000FF"},
        {u"%p", Args(-1), u"FFFFFFFFFFFFFFFF"},
        {u"%I64X", Args(reinterpret_cast<void*>(0xABCDEF0123ull)), u"ABCDEF0123"},
        {u"%p", Args(1.5), u"(invalid argument)"},
    });
    // A text argument printed with %p shows its address.
    const char16_t* text = u"text";
    // The temporary vector lives until the end of the full expression, so its data() stays valid
    // during the call.
    const auto expected = Os::FormatWide(u"%p", std::vector<FormatArg>{Os::MakeFormatArg(static_cast<const void*>(text))}.data(), 1);
    // Here the text is captured as WideText, above as Pointer; both must print the same address.
    EXPECT_EQ(Os::Format(u"%p", text), expected);
    // Without this check, two results of all zeros would pass as equal.
    EXPECT_NE(expected, u"0000000000000000");
}

// Zeros go between the sign and the digits: "-3.142" has six characters, so "%08.3f" puts two
// zeros after the minus. Minus zero keeps its sign, and "#" keeps the point when no decimals
// follow. The double nearest to 0.05 lies slightly above it, which is why "%.1f" gives 0.1.
// Exponents have at least two digits and grow to three for 1e100.
TEST(WideFormat, FixedAndExponentDoubles) {
    CheckCases({
        {u"%f", Args(3.14159), u"3.141590"},
        {u"%.2f", Args(3.14159), u"3.14"},
        {u"%.0f", Args(2.6), u"3"},
        {u"%.1f", Args(0.05), u"0.1"},
        {u"[%8.3f]", Args(3.14159), u"[   3.142]"},
        {u"[%-8.3f]", Args(3.14159), u"[3.142   ]"},
        {u"[%08.3f]", Args(-3.14159), u"[-003.142]"},
        {u"[%08.3f]", Args(3.14159), u"[0003.142]"},
        {u"[%+08.3f]", Args(3.14159), u"[+003.142]"},
        {u"%+f", Args(1.0), u"+1.000000"},
        {u"% f", Args(1.0), u" 1.000000"},
        {u"%F", Args(1.5), u"1.500000"},
        {u"%f", Args(-0.0), u"-0.000000"},
        {u"%f", Args(1.5f), u"1.500000"},
        {u"%lf", Args(2.25), u"2.250000"},
        {u"%Lf", Args(2.25), u"2.250000"},
        {u"%#.0f", Args(1.0), u"1."},
        {u"%.0f", Args(1.0), u"1"},
        {u"%f", Args(1e15), u"1000000000000000.000000"},
        {u"%e", Args(12345.678), u"1.234568e+04"},
        {u"%E", Args(12345.678), u"1.234568E+04"},
        {u"%.2e", Args(0.000123), u"1.23e-04"},
        {u"%e", Args(0.0), u"0.000000e+00"},
        {u"%e", Args(1e100), u"1.000000e+100"},
        {u"[%12.2e]", Args(-1234.5), u"[   -1.23e+03]"},
        {u"[%012.2e]", Args(-1234.5), u"[-0001.23e+03]"},
        {u"%#.0e", Args(1.0), u"1.e+00"},
    });
}

// %g turns to exponent form when the exponent is below -4 or not below the precision, 6 by
// default: 0.0001 stays fixed and 1e-5 does not, 100000 stays fixed and 1e6 does not. Trailing
// zeros go unless "#" is given. For %a, zero padding goes behind the 0x: "0x1p+0" has six
// characters, so "%010a" inserts four zeros before the 1.
TEST(WideFormat, GeneralAndHexDoubles) {
    CheckCases({
        {u"%g", Args(0.0001), u"0.0001"},
        {u"%g", Args(1e-5), u"1e-05"},
        {u"%G", Args(1e-5), u"1E-05"},
        {u"%g", Args(100000.0), u"100000"},
        {u"%g", Args(1e6), u"1e+06"},
        {u"%g", Args(3.14159), u"3.14159"},
        {u"%.3g", Args(3.14159), u"3.14"},
        {u"%#g", Args(1.0), u"1.00000"},
        {u"%g", Args(1.0), u"1"},
        {u"[%8g]", Args(-2.5), u"[    -2.5]"},
        {u"%a", Args(1.0), u"0x1p+0"},
        {u"%A", Args(1.0), u"0X1P+0"},
        {u"%a", Args(-1.0), u"-0x1p+0"},
        {u"[%010a]", Args(1.0), u"[0x00001p+0]"},
        {u"[%+010a]", Args(1.0), u"[+0x0001p+0]"},
        {u"%.1a", Args(1.5), u"0x1.8p+0"},
    });
}

// Infinity keeps its minus sign while a negated NaN prints without one; "+" still shows on both.
// Precision does not shorten these words.
TEST(WideFormat, InfinityAndNaN) {
    CheckCases({
        {u"%f", Args(kInf), u"inf"},
        {u"%f", Args(-kInf), u"-inf"},
        {u"%F", Args(kInf), u"INF"},
        {u"%e", Args(kInf), u"inf"},
        {u"%E", Args(-kInf), u"-INF"},
        {u"%g", Args(kInf), u"inf"},
        {u"%G", Args(kInf), u"INF"},
        {u"%f", Args(kNaN), u"nan"},
        {u"%f", Args(-kNaN), u"nan"},
        {u"%E", Args(kNaN), u"NAN"},
        {u"%+f", Args(kInf), u"+inf"},
        {u"% f", Args(kInf), u" inf"},
        {u"%+f", Args(kNaN), u"+nan"},
        {u"[%5f]", Args(kInf), u"[  inf]"},
        {u"[%05f]", Args(kInf), u"[  inf]"},
        {u"[%-6f]", Args(-kInf), u"[-inf  ]"},
        {u"%.2f", Args(kNaN), u"nan"},
    });
}

// UINT64_MAX needs 64 bits and a double holds 53, so it rounds up to 2^64 and ends in 616 instead
// of 615. INT64_MIN is exactly -2^63 and comes through unchanged.
TEST(WideFormat, DoublesFromIntegers) {
    CheckCases({
        {u"%f", Args(3), u"3.000000"},
        {u"%.1f", Args(-2), u"-2.0"},
        {u"%.1f", Args(UINT64_MAX), u"18446744073709551616.0"},
        {u"%.0f", Args(INT64_MIN), u"-9223372036854775808"},
        {u"%.0f", Args(UINT32_MAX), u"4294967295"},
        {u"%g", Args(u'A'), u"65"},
        {u"%f", Args(true), u"1.000000"},
    });
}

TEST(WideFormat, LongDoubleDigits) {
    // Longer than any fixed buffer: the digits still come out whole.
    const std::u16string big = Os::Format(u"%.3f", 1e300);
    // 1e300 has 301 digits before the point; the point and three decimals make 305.
    ASSERT_EQ(big.size(), 305u);
    // The digits are those of the exact value of the nearest double, so they do not go on as zeros
    // after the first 17 or so.
    EXPECT_EQ(big.substr(0, 22), u"1000000000000000052504");
    EXPECT_EQ(big.substr(big.size() - 11), u"0540160.000");
    const std::u16string tenth = Os::Format(u"%.150f", 0.1);
    // "0." and 150 decimals.
    ASSERT_EQ(tenth.size(), 152u);
    // The double nearest to 0.1 has exactly 55 decimals, so with "0." they fill 57 units and the
    // other 95 places must be zeros.
    EXPECT_EQ(tenth.substr(0, 57), u"0.1000000000000000055511151231257827021181583404541015625");
    EXPECT_EQ(tenth.substr(57), std::u16string(95, u'0'));
}

// A star argument of the wrong kind spoils the whole conversion, but the value behind it is used
// up as well: with u"w", 1 and 2, the second conversion prints 2 and not 1. Without that, every
// later conversion would be one argument behind.
TEST(WideFormat, MismatchedArgumentsPrintDefinedText) {
    // The address of an int is captured with the kind Pointer, which %s and %f refuse.
    int local = 0;
    CheckCases({
        {u"%s", Args(5), u"(invalid argument)"},
        {u"%s", Args(1.5), u"(invalid argument)"},
        {u"%s", Args(&local), u"(invalid argument)"},
        {u"%S", Args(u'x'), u"(invalid argument)"},
        {u"%d", Args(1.5), u"(invalid argument)"},
        {u"%x", Args(u"text"), u"(invalid argument)"},
        {u"%c", Args(u"text"), u"(invalid argument)"},
        {u"%c", Args(2.0), u"(invalid argument)"},
        {u"%f", Args(u"text"), u"(invalid argument)"},
        {u"%f", Args(&local), u"(invalid argument)"},
        {u"%f", Args(nullptr), u"(invalid argument)"},
        // A mismatch uses up its argument only: the next conversion takes the next one.
        {u"%s|%d", Args(1, 2), u"(invalid argument)|2"},
        {u"[%*d|%d]", Args(u"w", 1, 2), u"[(invalid argument)|2]"},
        {u"[%.*d|%d]", Args(1.5, 1, 2), u"[(invalid argument)|2]"},
        {u"[%*s]", Args(&local, u"a"), u"[(invalid argument)]"},
    });
}

// A star counts as a use: "%*d" with the single argument 5 spends it on the width and has none
// left for the value. Formatting goes on after the marker, so the plain text between later
// conversions is still printed.
TEST(WideFormat, MissingArguments) {
    CheckCases({
        {u"%d", {}, u"(missing argument)"},
        {u"%d %d", Args(1), u"1 (missing argument)"},
        {u"%s", {}, u"(missing argument)"},
        {u"%p", {}, u"(missing argument)"},
        {u"%f", {}, u"(missing argument)"},
        {u"%c", {}, u"(missing argument)"},
        {u"%*d", {}, u"(missing argument)"},
        {u"%*d", Args(5), u"(missing argument)"},
        {u"%.*s", Args(2), u"(missing argument)"},
        {u"%*.*s", Args(2), u"(missing argument)"},
        {u"%s-%s-%s", Args(u"a"), u"a-(missing argument)-(missing argument)"},
        // Extra arguments are ignored.
        {u"%d", Args(1, 2, 3), u"1"},
        {u"none", Args(1), u"none"},
    });
    // A null argument list counts as empty.
    EXPECT_EQ(Os::FormatWide(u"%d", nullptr, 3), u"(missing argument)");
    // With no arguments the front end passes a null list and count 0.
    EXPECT_EQ(Os::Format(u"%d"), u"(missing argument)");
}

TEST(WideFormat, UnsupportedAndUnknownConversions) {
    // Its address is the argument for %n, where the C library's printf would store the number of
    // characters written so far; the check at the end shows that it stays untouched.
    int target = 0;
    CheckCases({
        // %n prints nothing and uses up its argument.
        {u"a%nb%d", Args(&target, 2), u"ab2"},
        {u"a%nb", {}, u"ab"},
        {u"%n%n%d", Args(1, 2, 3), u"3"},
        // An unknown conversion character is copied, without the flags and width before it.
        {u"%y", {}, u"y"},
        {u"[%-5y]", {}, u"[y]"},
        {u"%Z%d", Args(4), u"Z4"},
        {u"%!", Args(1), u"!"},
        // An unfinished conversion at the end prints nothing.
        {u"abc%", {}, u"abc"},
        {u"abc%-08.3", Args(1), u"abc"},
        {u"abc%I64", Args(1), u"abc"},
        {u"%I6d", Args(1), u"6d"},
    });
    EXPECT_EQ(target, 0);
}

TEST(WideFormat, AppendAddsToExistingText) {
    std::u16string out = u"x=";
    const auto args = Args(5, u"five");
    Os::AppendFormatWide(out, u"%d (%s)", args.data(), args.size());
    EXPECT_EQ(out, u"x=5 (five)");
    // A null format adds nothing and leaves the text already in `out` in place.
    Os::AppendFormatWide(out, nullptr, args.data(), args.size());
    EXPECT_EQ(out, u"x=5 (five)");
    // The list holds two arguments but the count says 1; %d starts again at the first one, since
    // no position is kept between calls.
    Os::AppendFormatWide(out, u"; %d", args.data(), 1);
    EXPECT_EQ(out, u"x=5 (five); 5");
}

// Results far longer than a typical stack buffer must come out whole, whether the length comes
// from the text, the width or the precision.
TEST(WideFormat, LongResults) {
    const std::u16string longText(100000, u'q');
    EXPECT_EQ(Os::Format(u"<%s>", longText), u"<" + longText + u">");
    const std::u16string padded = Os::Format(u"%70000d", 7);
    ASSERT_EQ(padded.size(), 70000u);
    EXPECT_EQ(padded.back(), u'7');
    // The first unit that is not a blank is the last one, so 69999 blanks stand before the 7.
    EXPECT_EQ(padded.find_first_not_of(u' '), 69999u);
    const std::u16string zeros = Os::Format(u"%.500d", -1);
    // Precision counts digits without the sign: 500 digits and the minus make 501.
    ASSERT_EQ(zeros.size(), 501u);
    EXPECT_EQ(zeros.front(), u'-');
    EXPECT_EQ(zeros.back(), u'1');
}

// Whole lines that mix argument kinds show that each conversion takes its own argument and no
// other. The 64-bit count sits between 32-bit values and a double: 1 << 35 prints in full as
// 34359738368, and 99.5 still lands in %.2f.
TEST(WideFormat, TypicalLogLines) {
    const char16_t* nullName = nullptr;
    EXPECT_EQ(Os::Format(u"[%08X] %s: %I64u bytes, %.2f%%", 0xC0DEu, nullName, uint64_t(1) << 35, 99.5),
              u"[0000C0DE] (null): 34359738368 bytes, 99.50%");
    EXPECT_EQ(Os::Format(u"%S called with %d argument(s)", "Open", 2), u"Open called with 2 argument(s)");
}

}  // namespace
