/*
 * Checks the conversions between UTF-8 and UTF-16 and the length count of NUL-terminated UTF-16
 * text. Tables pin single inputs at the edges of each encoded length and for ill-formed data, one
 * test sends every code point there and back, and two tests with random input check rules that
 * hold whatever the input is. Table results are compared as hex text, so a failure shows the exact
 * bytes or units even where they would not print.
 */
#include "OsLayer/Text/Utf.h"

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Two digits and a blank per byte, so "\xC3\xA9" gives "C3 A9 ". The loop variable must be
// unsigned: a negative char would widen to a negative int and print eight digits, which do not fit
// the buffer of three characters and a NUL.
std::string Hex(std::string_view bytes) {
    std::string s;
    char buf[4];
    for (unsigned char b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        s += buf;
    }
    return s;
}

// Four digits and a blank per unit; a surrogate pair shows as its two halves, "D83D DE00 ".
std::string HexUnits(std::u16string_view units) {
    std::string s;
    char buf[8];
    for (char16_t u : units) {
        std::snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(u));
        s += buf;
    }
    return s;
}

// True when every high surrogate is directly followed by a low one and no low one stands alone;
// empty text passes.
bool IsWellFormed(std::u16string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] >= 0xD800 && s[i] <= 0xDBFF) {
            // The size is tested first, so a high surrogate at the very end fails without a read
            // past the view.
            if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
            // Steps over the low half, which the next round would otherwise take for a lone one.
            ++i;
        } else if (s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

// Owning strings rather than pointers, so that a row can hold a NUL inside its text; such rows
// give the length explicitly, as the pointer form would stop at the NUL.
struct DecodeCase {
    const char* what;
    std::string utf8;
    std::u16string expected;
};

void CheckDecode(const std::vector<DecodeCase>& cases) {
    for (const auto& c : cases) {
        const std::u16string got = Os::Utf8ToUtf16(c.utf8);
        EXPECT_EQ(HexUnits(got), HexUnits(c.expected)) << c.what << " (bytes " << Hex(c.utf8) << ")";
    }
}

// Neighbouring rows sit on both sides of each change in length: 7F and C2 80, DF BF and E0 A0 80,
// EF BF BF and F0 90 80 80.
TEST(Utf8ToUtf16, WellFormedText) {
    CheckDecode({
        {"empty", "", u""},
        {"ASCII", "abc", u"abc"},
        {"embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"e acute", "\xC3\xA9", u"\u00E9"},
        {"word with e acute", "caf\xC3\xA9", u"caf\u00E9"},
        {"euro sign", "\xE2\x82\xAC", u"\u20AC"},
        {"emoji as a surrogate pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"last code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
        {"last one-byte form", "\x7F", u"\x7F"},
        {"first two-byte form", "\xC2\x80", u"\x80"},
        {"last two-byte form", "\xDF\xBF", u"\x7FF"},
        {"first three-byte form", "\xE0\xA0\x80", u"\x800"},
        {"last before surrogates", "\xED\x9F\xBF", u"\xD7FF"},
        {"first after surrogates", "\xEE\x80\x80", u"\xE000"},
        {"U+FFFF", "\xEF\xBF\xBF", u"\xFFFF"},
        {"first four-byte form", "\xF0\x90\x80\x80", u"\xD800\xDC00"},
        {"U+FFFD itself", "\xEF\xBF\xBD", u"\xFFFD"},
    });
}

// A cut sequence gives one U+FFFD for all bytes that formed a valid start, so E2 82 gives one. E0
// 80 AF gives three, because 80 may not follow E0 and each byte then fails alone. Literals are
// split, as in "\x80" "b", because a hex escape swallows every hex digit after it.
TEST(Utf8ToUtf16, InvalidBytesBecomeReplacementCharacters) {
    CheckDecode({
        {"lone continuation", "\x80", u"\xFFFD"},
        {"lone continuation inside text", "a\x80" "b", u"a\xFFFD" u"b"},
        {"two lone continuations", "\x80\xBF", u"\xFFFD\xFFFD"},
        {"truncated two-byte at end", "\xC3", u"\xFFFD"},
        {"truncated three-byte at end", "\xE2\x82", u"\xFFFD"},
        {"truncated four-byte at end", "\xF0\x9F\x98", u"\xFFFD"},
        {"truncated three-byte before ASCII", "\xE2\x82" "A", u"\xFFFD" u"A"},
        {"truncated two-byte before a good one", "\xC3\xC3\xA9", u"\xFFFD\u00E9"},
        {"truncated four-byte before an emoji", "\xF0\x9F\xF0\x9F\x98\x80", u"\xFFFD\xD83D\xDE00"},
        {"overlong NUL", "\xC0\x80", u"\xFFFD\xFFFD"},
        {"overlong two-byte", "\xC1\xBF", u"\xFFFD\xFFFD"},
        {"overlong three-byte slash", "\xE0\x80\xAF", u"\xFFFD\xFFFD\xFFFD"},
        {"overlong four-byte slash", "\xF0\x80\x80\xAF", u"\xFFFD\xFFFD\xFFFD\xFFFD"},
        {"encoded high surrogate", "\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},
        {"encoded low surrogate", "\xED\xBF\xBF", u"\xFFFD\xFFFD\xFFFD"},
        {"encoded surrogate pair", "\xED\xA0\xBD\xED\xB8\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD\xFFFD\xFFFD"},
        {"past U+10FFFF with F4", "\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},
        {"past U+10FFFF with F5", "\xF5\x80\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},
        {"FE byte", "\xFE", u"\xFFFD"},
        {"FF byte", "a\xFF", u"a\xFFFD"},
        {"five-byte form", "\xF8\x88\x80\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD\xFFFD"},
        // The mixed example from the Unicode standard (maximal subparts).
        {"mixed", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         u"a\xFFFD\xFFFD\xFFFD" u"b\xFFFD" u"c\xFFFD\xFFFD" u"d"},
    });
}

struct EncodeCase {
    const char* what;
    std::u16string utf16;
    std::string expected;
};

// A surrogate without its partner becomes EF BF BD, the UTF-8 form of U+FFFD, and the unit after
// it is read afresh: D83D D83D DE00 gives one replacement and then the whole emoji.
TEST(Utf16ToUtf8, Conversions) {
    const EncodeCase cases[] = {
        {"empty", u"", ""},
        {"ASCII", u"abc", "abc"},
        {"embedded NUL", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
        {"e acute", u"\u00E9", "\xC3\xA9"},
        {"U+0080", u"\x80", "\xC2\x80"},
        {"U+07FF", u"\x7FF", "\xDF\xBF"},
        {"U+0800", u"\x800", "\xE0\xA0\x80"},
        {"euro sign", u"\u20AC", "\xE2\x82\xAC"},
        {"U+FFFF", u"\xFFFF", "\xEF\xBF\xBF"},
        {"emoji from a surrogate pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {"first supplementary", u"\xD800\xDC00", "\xF0\x90\x80\x80"},
        {"last code point", u"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
        {"lone high surrogate", u"\xD83D", "\xEF\xBF\xBD"},
        {"lone high surrogate before text", u"\xD83D" u"a", "\xEF\xBF\xBD" "a"},
        {"lone low surrogate", u"\xDE00", "\xEF\xBF\xBD"},
        {"pair in the wrong order", u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"two highs then a low", u"\xD83D\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"high then a BMP letter", u"\xD83D\u00E9", "\xEF\xBF\xBD\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(Hex(Os::Utf16ToUtf8(c.utf16)), Hex(c.expected)) << c.what;
}

TEST(Utf, EveryCodePointRoundTrips) {
    std::u16string all;
    for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // Surrogates have no UTF-8 form; as lone units they would come back as U+FFFD and break
        // the comparison below.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        if (cp < 0x10000) {
            all.push_back(static_cast<char16_t>(cp));
        } else {
            // The 20 bits left after subtracting 0x10000 are split into two tens: 0x1F600 leaves
            // 0xF600, whose upper part 0x3D gives 0xD83D and whose lower part 0x200 gives 0xDE00.
            all.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            all.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
    }
    const std::string utf8 = Os::Utf16ToUtf8(all);
    // 128 one-byte, 1920 two-byte, 61440 three-byte and 1048576 four-byte forms.
    EXPECT_EQ(utf8.size(), 128u + 1920u * 2 + 61440u * 3 + 1048576u * 4);
    // A plain truth check keeps a failure from printing over two million units.
    EXPECT_TRUE(Os::Utf8ToUtf16(utf8) == all);
}

TEST(Utf, RandomBytesAlwaysDecodeToWellFormedText) {
    // The fixed seed repeats the same engine sequence on each run.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 40);
    for (int round = 0; round < 20000; ++round) {
        std::string bytes(static_cast<size_t>(length(rng)), '\0');
        // The condition and the value are separate draws. Half the time the top bit is forced on,
        // so about three bytes in four are 0x80 or above and broken sequences are common.
        for (char& b : bytes) b = static_cast<char>(byte(rng) < 128 ? byte(rng) | 0x80 : byte(rng));
        const std::u16string text = Os::Utf8ToUtf16(bytes);
        ASSERT_TRUE(IsWellFormed(text)) << Hex(bytes);
        // A byte yields at most one unit, be it ASCII or a replacement; a four-byte sequence
        // yields two.
        ASSERT_LE(text.size(), bytes.size()) << Hex(bytes);
        // Well-formed text survives a trip through UTF-8 unchanged.
        ASSERT_TRUE(Os::Utf8ToUtf16(Os::Utf16ToUtf8(text)) == text) << Hex(bytes);
    }
}

TEST(Utf, RandomUnitsAlwaysEncodeToValidUtf8) {
    std::mt19937 rng(777);
    std::uniform_int_distribution<int> unit(0, 0xFFFF);
    std::uniform_int_distribution<int> surrogate(0xD800, 0xDFFF);
    for (int round = 0; round < 20000; ++round) {
        std::u16string units(static_cast<size_t>(round % 17), u'\0');
        // Lengths run from 0 to 16. Odd rounds draw surrogates alone, so pairs, lone halves and
        // wrong orders come up often; a draw from the full range would rarely give them.
        for (char16_t& u : units) u = static_cast<char16_t>(round % 2 ? surrogate(rng) : unit(rng));
        const std::string utf8 = Os::Utf16ToUtf8(units);
        const std::u16string back = Os::Utf8ToUtf16(utf8);
        // Valid UTF-8 decodes without replacement beyond the lone surrogates it stood for.
        ASSERT_TRUE(IsWellFormed(back)) << HexUnits(units);
        // Lone surrogates are already U+FFFD in `back`, so a second encoding must change nothing.
        ASSERT_EQ(Os::Utf16ToUtf8(back), utf8) << HexUnits(units);
        // Ill-formed input cannot come back as it was: a lone 0xD83D returns as 0xFFFD.
        if (IsWellFormed(units)) {
            ASSERT_TRUE(back == units) << HexUnits(units);
        }
    }
}

// Units are counted, not characters, so U+1F600 counts as 2; null counts as 0, and text behind an
// embedded NUL is not seen.
TEST(WideLength, CountsUnitsUpToNul) {
    EXPECT_EQ(Os::WideLength(nullptr), 0u);
    EXPECT_EQ(Os::WideLength(u""), 0u);
    EXPECT_EQ(Os::WideLength(u"abc"), 3u);
    EXPECT_EQ(Os::WideLength(u"\U0001F600"), 2u);
    EXPECT_EQ(Os::WideLength(u"ab\0cd"), 2u);
}

}  // namespace
