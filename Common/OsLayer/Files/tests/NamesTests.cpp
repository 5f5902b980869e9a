#include "OsLayer/Files/Names.h"

#include <gtest/gtest.h>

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
