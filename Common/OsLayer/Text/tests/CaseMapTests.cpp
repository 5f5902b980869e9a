/*
 * Checks the mapping of single UTF-16 units between upper and lower case, and the text comparison
 * that ignores case for ASCII letters. Tables of pairs and of units without a mapping pin single
 * values, a sweep over all 65536 units checks that the two directions undo each other, and a run
 * against the C library covers letters that the tables leave out. The comparison is judged by its
 * sign, null pointers included. The tests share no data, but the C library run changes the
 * process-wide locale and has to put it back.
 */
#include "OsLayer/Text/CaseMap.h"

#include <clocale>
#include <cwctype>
#include <string>

#include <gtest/gtest.h>

namespace {

// One two-way pair; `what` names the row in a failure message.
struct Pair {
    char16_t upper;
    char16_t lower;
    const char* what;
};

TEST(CaseMap, PairsMapBothWays) {
    const Pair pairs[] = {
        {u'A', u'a', "A"},
        {u'Z', u'z', "Z"},
        {0x00C0, 0x00E0, "A grave"},
        {0x00C9, 0x00E9, "E acute"},
        {0x00D6, 0x00F6, "O diaeresis"},
        {0x00D8, 0x00F8, "O stroke"},
        {0x00DE, 0x00FE, "thorn"},
        {0x0178, 0x00FF, "Y diaeresis"},
        {0x0100, 0x0101, "A macron"},
        {0x012E, 0x012F, "I ogonek"},
        {0x0132, 0x0133, "IJ"},
        {0x0136, 0x0137, "K cedilla"},
        {0x0139, 0x013A, "L acute"},
        {0x0147, 0x0148, "N caron"},
        {0x014A, 0x014B, "eng"},
        {0x0152, 0x0153, "OE"},
        {0x0160, 0x0161, "S caron"},
        {0x0176, 0x0177, "Y circumflex"},
        {0x0179, 0x017A, "Z acute"},
        {0x017D, 0x017E, "Z caron"},
        {0x0391, 0x03B1, "alpha"},
        {0x03A3, 0x03C3, "sigma"},
        {0x03A9, 0x03C9, "omega"},
        {0x03AA, 0x03CA, "iota dialytika"},
        {0x03AB, 0x03CB, "upsilon dialytika"},
        {0x0386, 0x03AC, "alpha tonos"},
        {0x0388, 0x03AD, "epsilon tonos"},
        {0x0389, 0x03AE, "eta tonos"},
        {0x038A, 0x03AF, "iota tonos"},
        {0x038C, 0x03CC, "omicron tonos"},
        {0x038E, 0x03CD, "upsilon tonos"},
        {0x038F, 0x03CE, "omega tonos"},
        {0x0400, 0x0450, "Ie grave"},
        {0x0401, 0x0451, "Io"},
        {0x040F, 0x045F, "Dzhe"},
        {0x0410, 0x0430, "A"},
        {0x042F, 0x044F, "Ya"},
        {0x0460, 0x0461, "omega (Cyrillic)"},
        {0x0490, 0x0491, "Ghe upturn"},
        {0x04C0, 0x04CF, "palochka"},
        {0x04C1, 0x04C2, "Zhe breve"},
        {0x04CD, 0x04CE, "Em tail"},
        {0x04D0, 0x04D1, "A breve"},
        {0x04FE, 0x04FF, "Ha stroke"},
    };
    // Each letter must reach its partner and stay put under the function for its own case. A fixed
    // offset of 0x20 would not pass: 0x0178 pairs with 0x00FF, and 0x0139 is an odd upper-case
    // unit whose partner is the next even one.
    for (const auto& p : pairs) {
        EXPECT_EQ(Os::ToLowerChar(p.upper), p.lower) << p.what;
        EXPECT_EQ(Os::ToUpperChar(p.lower), p.upper) << p.what;
        EXPECT_EQ(Os::ToUpperChar(p.upper), p.upper) << p.what;
        EXPECT_EQ(Os::ToLowerChar(p.lower), p.lower) << p.what;
    }
}

TEST(CaseMap, OneWayAndUnmappedUnits) {
    // Final sigma has an upper-case letter but is not its lower-case form.
    EXPECT_EQ(Os::ToUpperChar(0x03C2), char16_t(0x03A3));
    // The two-way pair is 0x03A3 and 0x03C3, so going up and down again from 0x03C2 ends at
    // 0x03C3.
    EXPECT_EQ(Os::ToLowerChar(0x03A3), char16_t(0x03C3));
    EXPECT_EQ(Os::ToLowerChar(0x03C2), char16_t(0x03C2));

    // Several of these sit right beside mapped ranges, such as '@' and '[' around A to Z, so a
    // range bound that is off by one shows up here. 0x00D7 and 0x00F7 lie among the Latin-1
    // letters and are 0x20 apart like a real pair, yet must not map.
    const struct {
        char16_t c;
        const char* what;
    } unchanged[] = {
        {u'0', "digit"},         {u'@', "at sign"},       {u'[', "bracket"},        {u'`', "backquote"},
        {u'{', "brace"},         {0x00D7, "times"},       {0x00F7, "divide"},       {0x00DF, "sharp s"},
        {0x00B5, "micro sign"},  {0x00AA, "ordinal a"},   {0x0130, "dotted I"},     {0x0131, "dotless i"},
        {0x0138, "kra"},         {0x0149, "n apostrophe"}, {0x017F, "long s"},      {0x0180, "b stroke"},
        {0x03A2, "unassigned"},  {0x0390, "iota both"},   {0x03B0, "upsilon both"}, {0x0387, "ano teleia"},
        {0x03D0, "beta symbol"}, {0x0482, "thousands"},   {0x0488, "combining"},    {0x0500, "Komi De"},
        {0xD83D, "high surrogate"}, {0xDE00, "low surrogate"}, {0xFF21, "fullwidth A"}, {0xFFFF, "last unit"},
        {0x0000, "NUL"},
    };
    for (const auto& u : unchanged) {
        EXPECT_EQ(Os::ToUpperChar(u.c), u.c) << u.what;
        EXPECT_EQ(Os::ToLowerChar(u.c), u.c) << u.what;
    }
}

TEST(CaseMap, EveryMappingIsReversible) {
    int upperCount = 0;
    int lowerCount = 0;
    // The counter is wider than a unit: a char16_t would wrap from 0xFFFF to 0 and the loop would
    // never end.
    for (uint32_t i = 0; i <= 0xFFFF; ++i) {
        const char16_t c = static_cast<char16_t>(i);
        const char16_t up = Os::ToUpperChar(c);
        const char16_t low = Os::ToLowerChar(c);
        ASSERT_TRUE(up == c || low == c) << std::hex << i << " maps both ways";
        if (up != c) {
            ++upperCount;
            // This unit skips the round trip but has been counted above, which is where the extra
            // one in the final count comes from.
            if (c != 0x03C2) {
                ASSERT_EQ(Os::ToLowerChar(up), c) << std::hex << i;
            }
        }
        // No exception here: two upper-case units sharing one lower-case unit would fail, since
        // the way back can reach just one of them.
        if (low != c) {
            ++lowerCount;
            ASSERT_EQ(Os::ToUpperChar(low), c) << std::hex << i;
        }
    }
    // Every lower-case letter but final sigma has its own upper-case letter.
    EXPECT_EQ(upperCount, lowerCount + 1);
}

// Compares with the C library's Unicode tables over the covered blocks. The
// mappings that are deliberately left out (not one-to-one) are skipped.
TEST(CaseMap, AgreesWithCLibraryOverCoveredBlocks) {
    // A null locale only asks for the current name. The next setlocale call may overwrite the
    // returned text, so it is copied first.
    const char* previous = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = previous ? previous : "C";
    // A failed call leaves the locale as it was, so skipping needs no restore.
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
    // The gaps stay out of the comparison: 0x0180, for one, has an upper-case letter in Unicode
    // but is expected unchanged above.
    const auto covered = [](uint32_t c) {
        return c <= 0x17F || (c >= 0x386 && c <= 0x3CE) || (c >= 0x400 && c <= 0x4FF);
    };
    // Unicode maps these to units that do not lead back: 0x131 goes up to 'I', which comes down to
    // 'i'.
    const auto skipped = [](uint32_t c) { return c == 0xB5 || c == 0x130 || c == 0x131 || c == 0x17F; };
    int compared = 0;
    for (uint32_t c = 0; c <= 0x4FF; ++c) {
        if (!covered(c) || skipped(c)) continue;
        const char16_t unit = static_cast<char16_t>(c);
        EXPECT_EQ(static_cast<uint32_t>(Os::ToUpperChar(unit)), static_cast<uint32_t>(std::towupper(c)))
            << std::hex << c;
        EXPECT_EQ(static_cast<uint32_t>(Os::ToLowerChar(unit)), static_cast<uint32_t>(std::towlower(c)))
            << std::hex << c;
        ++compared;
    }
    // EXPECT does not leave the function, so the locale is restored after mismatches too.
    std::setlocale(LC_CTYPE, saved.c_str());
    // The ranges hold 384 + 73 + 256 = 713 units, less the four skipped: 709. The bound keeps a
    // filter that drops too much from passing unnoticed.
    EXPECT_GT(compared, 700);
}

TEST(CompareNoCaseAscii, Table) {
    const struct {
        const char16_t* a;
        const char16_t* b;
        int sign;
    } cases[] = {
        {u"abc", u"abc", 0},
        {u"ABC", u"abc", 0},
        {u"aBc", u"AbC", 0},
        {u"", u"", 0},
        {u"abc", u"abd", -1},
        {u"ABD", u"abc", 1},
        {u"ab", u"abc", -1},
        {u"abc", u"ab", 1},
        {u"", u"a", -1},
        // Underscore sits between the upper- and lower-case letters: folding to
        // lower case puts it before every letter.
        {u"_", u"A", -1},
        {u"a", u"_", 1},
        // Only ASCII letters fold.
        {u"\u00C9", u"\u00E9", -1},
        {u"\u00E9", u"\u00C9", 1},
        {u"\u0416", u"\u0436", -1},
        {u"\U0001F600", u"\U0001F600", 0},
        {nullptr, nullptr, 0},
        {nullptr, u"", -1},
        {u"", nullptr, 1},
        {nullptr, u"a", -1},
    };
    for (const auto& c : cases) {
        const int32_t r = Os::CompareNoCaseAscii(c.a, c.b);
        // Any negative or positive result is accepted; its size is not part of the contract.
        const int sign = r < 0 ? -1 : (r > 0 ? 1 : 0);
        EXPECT_EQ(sign, c.sign) << (c.a ? "text" : "null") << " vs " << (c.b ? "text" : "null") << ", case "
                                << (&c - cases);
    }
    // The same pointer on both sides, not just equal text.
    const char16_t* same = u"Same";
    EXPECT_EQ(Os::CompareNoCaseAscii(same, same), 0);
}

}  // namespace
