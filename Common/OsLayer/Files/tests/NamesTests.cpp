#include "OsLayer/Files/Names.h"

#include <gtest/gtest.h>

#include "OsLayer/Text/CaseMap.h"

using Os::Fs::NativeNameToWindows;
using Os::Fs::WindowsNameToNative;

namespace {

std::u16string Units(std::initializer_list<char16_t> units) { return std::u16string(units); }

}  // namespace

TEST(Names, NativeToWindowsTable) {
    struct Case {
        std::string native;
        std::u16string windows;
    };
    const Case cases[] = {
        {"file.txt", u"file.txt"},
        {"caf\xC3\xA9", u"caf\u00E9"},
        {"\xF0\x9F\x98\x80", Units({0xD83D, 0xDE00})},
        {"a:b", Units({u'a', 0xF03A, u'b'})},
        {"q?*", Units({u'q', 0xF03F, 0xF02A})},
        {"<>|\"\\", Units({0xF03C, 0xF03E, 0xF07C, 0xF022, 0xF05C})},
        {"tab\x09", Units({u't', u'a', u'b', 0xF009})},
        {"\x01\x1F", Units({0xF001, 0xF01F})},
        // Bytes that are not UTF-8: U+DC80 + the byte.
        {"\xFF", Units({0xDD7F})},
        {"a\x80z", Units({u'a', 0xDD00, u'z'})},
        // A truncated sequence followed by ASCII: only the bad byte is escaped.
        {"\xC3" "A", Units({0xDD43, u'A'})},
        // Overlong and surrogate encodings are not valid UTF-8.
        {"\xC0\xAF", Units({0xDD40, 0xDD2F})},
        {"\xED\xA0\x80", Units({0xDD6D, 0xDD20, 0xDD00})},
        // A private-use character the mapping produces keeps its own bytes.
        {"\xEF\x80\xBA", Units({0xDD6F, 0xDD00, 0xDD3A})},
        // Private-use characters the mapping does not produce stay as they are.
        {"\xEF\x80\x80", Units({0xF000})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NativeNameToWindows(c.native), c.windows) << c.native;
        std::string back;
        EXPECT_EQ(WindowsNameToNative(c.windows, back), 0u) << c.native;
        EXPECT_EQ(back, c.native);
    }
}

TEST(Names, EveryByteStringRoundTrips) {
    // All one- and two-byte names (no NUL, no "/"), and a sample of three-byte ones.
    auto check = [](const std::string& name) {
        std::u16string w = NativeNameToWindows(name);
        std::string back;
        ASSERT_EQ(WindowsNameToNative(w, back), 0u) << "name bytes: " << testing::PrintToString(name);
        ASSERT_EQ(back, name);
    };
    for (int a = 1; a < 256; ++a) {
        if (a == '/') continue;
        check(std::string(1, static_cast<char>(a)));
        for (int b = 1; b < 256; ++b) {
            if (b == '/') continue;
            check(std::string{static_cast<char>(a), static_cast<char>(b)});
        }
    }
    for (int a = 0xE0; a < 0xF5; ++a)
        for (int b = 0x80; b < 0xC0; b += 7)
            for (int c = 0x70; c < 0xC2; c += 5) check(std::string{char(a), char(b), char(c)});
}

TEST(Names, WindowsNamesRefused) {
    const std::u16string bad[] = {
        u"",
        u"a:b",
        u"a\\b",
        u"a/b",
        u"star*",
        u"what?",
        u"q\"uote",
        u"<x>",
        u"pi|pe",
        Units({u'a', 0x0001}),
        Units({u'a', 0x0000, u'b'}),
        Units({0xD800}),            // lone high surrogate
        Units({0xDC00}),            // lone low surrogate outside the byte range
        Units({0xDD43, 0xDD29}),    // escaped bytes that form valid UTF-8 ("é")
        Units({0xDCC1}),            // U+DC80 + an ASCII byte: ASCII is never escaped
    };
    for (const auto& name : bad) {
        std::string out = "untouched";
        EXPECT_EQ(WindowsNameToNative(name, out), Win32::ERROR_INVALID_NAME) << testing::PrintToString(name);
        EXPECT_TRUE(out.empty());
    }
}

TEST(Names, CompareWithoutCase) {
    EXPECT_TRUE(Os::Fs::EqualsNoCase(u"Report.TXT", u"report.txt"));
    EXPECT_TRUE(Os::Fs::EqualsNoCase(u"\u00C9t\u00E9", u"\u00E9T\u00C9"));   // É/é
    EXPECT_TRUE(Os::Fs::EqualsNoCase(u"\u0394elta", u"\u03B4ELTA"));         // Δ/δ
    EXPECT_FALSE(Os::Fs::EqualsNoCase(u"a.txt", u"b.txt"));
    EXPECT_FALSE(Os::Fs::EqualsNoCase(u"a", u"aa"));
    // Escaped bytes and mapped characters compare only with themselves.
    EXPECT_FALSE(Os::Fs::EqualsNoCase(Units({0xF03A}), u":"));
    EXPECT_EQ(Os::Fs::FoldForCompare(Units({0xDD7F, u'x'})), Units({0xDD7F, u'X'}));
}

// The system compares without case in three ways: the string class's table
// (OsLayer/Text/CaseMap.h), ASCII letters alone (String::CompareNoCase and
// Os::CompareNoCaseAscii) and the names of files (FoldForCompare, the C
// library's simple upper-case mapping). Over every BMP unit: all three agree
// on ASCII; wherever the table maps a unit, the names' fold maps it the
// same way; where the names' fold goes further, the table leaves the unit
// alone. So two names the table calls equal are equal as file names too,
// and no unit is folded one way by one and another way by the other.
TEST(CaseFolds, EveryBmpUnitUnderTheThreeFolds) {
    const auto one = [](uint32_t c) { return std::u16string(1, static_cast<char16_t>(c)); };
    const auto namesFold = [&](uint32_t c) -> uint32_t {
        const std::u16string folded = Os::Fs::FoldForCompare(one(c));
        return folded.size() == 1 ? folded[0] : 0x110000;
    };
    const auto asciiEqual = [&](uint32_t a, uint32_t b) {
        return Os::CompareNoCaseAscii(one(a).c_str(), one(b).c_str()) == 0;
    };
    int namesGoFurther = 0;
    for (uint32_t c = 1; c <= 0xFFFF; ++c) {
        const auto unit = static_cast<char16_t>(c);
        const uint32_t upper = Os::ToUpperChar(unit);
        const uint32_t lower = Os::ToLowerChar(unit);
        const uint32_t names = namesFold(c);
        ASSERT_NE(names, 0x110000u) << std::hex << c << ": one unit folds to one unit";
        if (c < 0x80) {
            ASSERT_EQ(names, upper) << std::hex << c;
            ASSERT_TRUE(asciiEqual(c, upper) && asciiEqual(c, lower)) << std::hex << c;
            continue;
        }
        // Beyond ASCII the ASCII comparison folds nothing, on purpose.
        if (upper != c) {
            ASSERT_FALSE(asciiEqual(c, upper)) << std::hex << c;
            ASSERT_EQ(names, upper) << std::hex << c << ": a small letter of the table";
        }
        if (lower != c) {
            ASSERT_FALSE(asciiEqual(c, lower)) << std::hex << c;
            ASSERT_EQ(names, c) << std::hex << c << ": a capital of the table";
            ASSERT_EQ(namesFold(lower), c) << std::hex << c;
        }
        if (names != upper) {
            ASSERT_EQ(upper, c) << std::hex << c << ": the table folds it elsewhere";
            ++namesGoFurther;
        }
    }
    EXPECT_GT(namesGoFurther, 0);
    // Where the names' fold goes further: letters the table leaves alone
    // (one-to-many in reverse, or outside its blocks).
    const struct {
        char16_t unit;
        char16_t namesFold;
        const char* what;
    } further[] = {
        {0x00B5, 0x039C, "micro sign (Greek capital mu)"},
        {0x0131, u'I', "dotless i"},
        {0x017F, u'S', "long s"},
        {0x0180, 0x0243, "b stroke (Latin Extended-B)"},
        {0x01C6, 0x01C4, "dz caron"},
        {0x03D0, 0x0392, "beta symbol"},
        {0x0561, 0x0531, "Armenian ayb"},
        {0x1E81, 0x1E80, "w grave (Latin Extended Additional)"},
        {0xFF41, 0xFF21, "full-width a"},
    };
    for (const auto& f : further) {
        EXPECT_EQ(namesFold(f.unit), static_cast<uint32_t>(f.namesFold)) << f.what;
        EXPECT_EQ(Os::ToUpperChar(f.unit), f.unit) << f.what;
        EXPECT_TRUE(Os::Fs::EqualsNoCase(one(f.unit), one(f.namesFold))) << f.what;
    }
}

TEST(Names, PeerNameCheck) {
    struct Case {
        std::u16string name;
        bool ok;
    };
    const Case cases[] = {
        {u"file.txt", true}, {u"..hidden", true}, {u"...", true},  {u"a b", true},
        {u"", false},        {u".", false},       {u"..", false},  {u"a\\b", false},
        {u"a/b", false},     {u"\\", false},      {u"../x", false}, {Units({u'a', 0, u'b'}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(Os::Fs::IsSafePeerName(std::u16string_view(c.name)), c.ok) << testing::PrintToString(c.name);
    EXPECT_FALSE(Os::Fs::IsSafePeerName(static_cast<const char16_t*>(nullptr)));
    EXPECT_TRUE(Os::Fs::IsSafePeerName(u"ok"));
}
