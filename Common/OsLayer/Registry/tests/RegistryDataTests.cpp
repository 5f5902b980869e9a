/*
 * Checks the name folding and byte conversions from RegistryData.h through direct calls, with no
 * registry key involved. The name tests hold equality, comparison and folding to one shared idea
 * of case, since two spellings that fold alike must also compare as equal. The byte tests fix the
 * exact little-endian layout that encoding produces, then feed decoding with data that is short,
 * odd-sized or unterminated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "OsLayer/Registry/RegistryData.h"
#include "OsLayer/Text/CaseMap.h"

namespace {

using Os::RegistryBytes;

TEST(RegistryNames, FoldAndCompareWithoutCase) {
    struct Case {
        std::u16string a, b;
        bool equal;
    };
    // Each row goes through all three name functions below, so they cannot disagree about a pair.
    const Case cases[] = {
        {u"Software", u"SOFTWARE", true},
        {u"halvern share", u"Halvern Share", true},
        {u"\u00e9t\u00e9", u"\u00c9T\u00c9", true},        // Latin-1
        {u"\u00ff", u"\u0178", true},                      // ÿ / Ÿ
        {u"\u0142\u00f3d\u017a", u"\u0141\u00d3D\u0179", true},  // Latin Extended-A
        {u"\u03b1\u03c2\u03ac", u"\u0391\u03a3\u0386", true},  // Greek, final sigma, tonos
        {u"\u043f\u0440\u0438\u0432\u0435\u0442", u"\u041f\u0420\u0418\u0412\u0415\u0422", true},
        {u"\u0451\u0463", u"\u0401\u0462", true},          // Cyrillic ё, ѣ
        {u"\uff41", u"\uff21", true},                      // full-width a / A
        {u"a", u"b", false},
        {u"ab", u"abc", false},
        {u"ss", u"\u00df", false},                          // no multi-character folding
        {u"i", u"\u0131", false},                           // dotless i stays apart
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Os::RegistryNamesEqual(c.a, c.b), c.equal);
        EXPECT_EQ(Os::CompareRegistryNames(c.a, c.b) == 0, c.equal);
        EXPECT_EQ(Os::FoldRegistryName(c.a) == Os::FoldRegistryName(c.b), c.equal);
        // Folding works unit for unit and keeps the length, which is why "ss" and "ß" stay
        // different names.
        EXPECT_EQ(Os::FoldRegistryName(c.a).size(), c.a.size());
    }
}

// Key and value names fold as the string class's table upper-cases, and the
// full-width Latin small letters fold to their capitals besides.
TEST(RegistryNames, FoldIsTheStringTableAndFullWidthLatin) {
    // The counter is wider than char16_t: a 16-bit one would wrap from 0xFFFF to 0 and the loop
    // would never end.
    for (uint32_t c = 0; c <= 0xFFFF; ++c) {
        const auto unit = static_cast<char16_t>(c);
        const char16_t want = c >= 0xFF41 && c <= 0xFF5A ? static_cast<char16_t>(c - 0x20) : Os::ToUpperChar(unit);
        ASSERT_EQ(static_cast<uint32_t>(Os::FoldRegistryChar(unit)), static_cast<uint32_t>(want)) << std::hex << c;
    }
}

TEST(RegistryNames, OrderIsCaseInsensitiveCodeUnitOrder) {
    std::vector<std::u16string> names{u"b", u"A", u"10", u"2", u"1", u"c", u"_x", u"\u00c4", u"z", u"11"};
    std::sort(names.begin(), names.end(), [](const auto& x, const auto& y) {
        return Os::CompareRegistryNames(x, y) < 0;
    });
    // '_' (0x5F) sorts after the upper-case letters, as on Windows.
    std::vector<std::u16string> expected{u"1", u"10", u"11", u"2", u"A", u"b", u"c", u"z", u"_x", u"\u00c4"};
    // Digits compare as characters, not as numbers, so "10" and "11" come before "2". "Ä" is 0xC4,
    // above "_" at 0x5F, and comes last.
    EXPECT_EQ(names, expected);
}

TEST(RegistryBytesForms, EncodeEachType) {
    struct Case {
        const char* what;
        RegistryBytes bytes;
        RegistryBytes expected;
    };
    // Text is UTF-16 with the low byte first, so the euro sign 0x20AC becomes AC 20. Every string
    // carries a two-byte NUL, and a multi-string adds one more to end the list.
    const Case cases[] = {
        {"REG_SZ ab", Os::RegistryStringBytes(u"ab"), {0x61, 0, 0x62, 0, 0, 0}},
        {"REG_SZ empty", Os::RegistryStringBytes(u""), {0, 0}},
        {"REG_SZ non-ASCII", Os::RegistryStringBytes(u"\u00e9\u20ac"), {0xE9, 0, 0xAC, 0x20, 0, 0}},
        {"REG_MULTI_SZ a,bc", *Os::RegistryMultiStringBytes({u"a", u"bc"}),
         {0x61, 0, 0, 0, 0x62, 0, 0x63, 0, 0, 0, 0, 0}},
        {"REG_MULTI_SZ empty list", *Os::RegistryMultiStringBytes({}), {0, 0}},
        {"REG_DWORD", Os::RegistryDwordBytes(0x12345678u), {0x78, 0x56, 0x34, 0x12}},
        {"REG_QWORD", Os::RegistryQwordBytes(0x0102030405060708ull),
         {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.bytes, c.expected) << c.what;
}

TEST(RegistryBytesForms, MultiStringRefusesItemsItCannotReadBack) {
    // An empty item would look like the end of the list and hide "b"; an embedded NUL would split
    // one item into two.
    EXPECT_FALSE(Os::RegistryMultiStringBytes({u"a", u"", u"b"}).has_value());
    EXPECT_FALSE(Os::RegistryMultiStringBytes({std::u16string(u"a\0b", 3)}).has_value());
}

TEST(RegistryBytesForms, DecodeToleratesMissingTerminatorsAndOddSizes) {
    const RegistryBytes noNul{0x61, 0, 0x62, 0};
    EXPECT_EQ(Os::RegistryStringFromBytes(noNul.data(), noNul.size()), u"ab");
    // The third byte is only half a character and is dropped.
    const RegistryBytes odd{0x61, 0, 0x62};
    EXPECT_EQ(Os::RegistryStringFromBytes(odd.data(), odd.size()), u"a");
    const RegistryBytes early{0x61, 0, 0, 0, 0x62, 0};
    EXPECT_EQ(Os::RegistryStringFromBytes(early.data(), early.size()), u"a");
    // A null pointer gives an empty string even when the size claims four bytes.
    EXPECT_EQ(Os::RegistryStringFromBytes(nullptr, 4), u"");

    // The empty string after "bc" ends the list, so the trailing "d" (0x64) is not read.
    const RegistryBytes multi{0x61, 0, 0, 0, 0x62, 0, 0x63, 0, 0, 0, 0, 0, 0x64, 0, 0, 0};
    EXPECT_EQ(Os::RegistryMultiStringFromBytes(multi.data(), multi.size()),
              (std::vector<std::u16string>{u"a", u"bc"}));
    const RegistryBytes unterminated{0x61, 0, 0, 0, 0x62, 0};
    EXPECT_EQ(Os::RegistryMultiStringFromBytes(unterminated.data(), unterminated.size()),
              (std::vector<std::u16string>{u"a", u"b"}));

    // Short numbers are filled with zeros at the high end and surplus bytes are ignored: five
    // bytes give a DWORD from the first four, and a QWORD from all five.
    const RegistryBytes two{0x34, 0x12};
    EXPECT_EQ(Os::RegistryDwordFromBytes(two.data(), two.size()), 0x1234u);
    const RegistryBytes five{1, 2, 3, 4, 5};
    EXPECT_EQ(Os::RegistryDwordFromBytes(five.data(), five.size()), 0x04030201u);
    EXPECT_EQ(Os::RegistryQwordFromBytes(five.data(), five.size()), 0x0504030201ull);
    EXPECT_EQ(Os::RegistryDwordFromBytes(nullptr, 4), 0u);
}

}  // namespace
