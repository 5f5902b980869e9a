// StringBuilder and the conversions between String and narrow (UTF-8) text.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "Base/StringBuilder.h"
#include "Base/TextConversion.h"
#include "StringPrint.h"
#include "ThrowCheck.h"

namespace {

using Base::String;
using basetest::S;
using basetest::Throws;

TEST(StringBuilderTest, AppendsAndKeepsItsText) {
    Base::StringBuilder sb;
    String fresh = sb.ToString();
    EXPECT_FALSE(fresh.IsNull());
    EXPECT_EQ(fresh.get_Length(), 0);

    sb.Append(u"");
    EXPECT_EQ(sb.get_Length(), 0);
    sb.Append(u"ab");
    sb.AppendChar(u'c');
    sb.Append(String(u"de"));
    EXPECT_EQ(sb.get_Length(), 5);
    String first = sb.ToString();
    sb.AppendChar(u'!');
    EXPECT_EQ(first, S(u"abcde"));  // an earlier result does not change
    EXPECT_EQ(sb.ToString(), S(u"abcde!"));
}

TEST(StringBuilderTest, NullArgumentsThrow) {
    Base::StringBuilder sb;
    const char16_t* null = nullptr;
    EXPECT_TRUE(Throws<Base::ArgumentNullException>([&] { sb.Append(null); }, u"value is NULL"));
    EXPECT_TRUE(Throws<Base::ArgumentNullException>([&] { sb.Append(String(nullptr)); }, u"value is NULL"));
    EXPECT_TRUE(Throws<Base::ArgumentNullException>([&] { sb.AppendFormat(null, 1); }, u"format is NULL"));
    EXPECT_EQ(sb.get_Length(), 0);
}

TEST(StringBuilderTest, IsAnObjectWhoseToStringIsItsText) {
    Base::SmartPtr<Base::Object> held = new Base::StringBuilder();
    held.DynamicCast<Base::StringBuilder>()->Append(u"held");
    EXPECT_EQ(held->ToString(), S(u"held"));
}

struct Utf8Case {
    const char* what;
    std::string utf8;
    std::u16string utf16;
    bool roundTrips;  // whether utf16 converts back to exactly utf8
};

TEST(Utf8Test, ConversionsBothWays) {
    const Utf8Case cases[] = {
        {"ASCII", "Documents", u"Documents", true},
        {"accented letter (two bytes)", "\xC3\xA9", u"\u00E9", true},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC", true},
        {"emoji as a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600", true},
        {"mixed", "a\xC3\xA9\xF0\x9F\x98\x80z", u"a\u00E9\U0001F600z", true},
        {"invalid byte", "a\xFF" "b", u"a\uFFFDb", false},
        {"truncated sequence", "a\xC3", u"a\uFFFD", false},
        {"lone continuation byte", "\x80", u"\uFFFD", false},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        String fromUtf8 = String::FromUtf8(c.utf8.c_str());
        String narrow(c.utf8.c_str());  // narrow text is UTF-8 here
        EXPECT_FALSE(fromUtf8.IsNull());
        EXPECT_TRUE(fromUtf8.View() == c.utf16);
        EXPECT_EQ(narrow, fromUtf8);
        std::optional<std::string> back = String::ToUtf8Text(fromUtf8);
        ASSERT_TRUE(back.has_value());
        if (c.roundTrips) {
            EXPECT_EQ(*back, c.utf8);
            EXPECT_EQ(fromUtf8.ToUtf8String(), c.utf8);
        } else {
            // Replacement characters come back as their own UTF-8 form.
            EXPECT_EQ(String::FromUtf8(back->c_str()), fromUtf8);
        }
    }
    EXPECT_EQ(String::FromUtf8("\xC3\xA9").get_Length(), 1);
}

TEST(Utf8Test, NullEmptyAndLoneSurrogates) {
    EXPECT_TRUE(String::FromUtf8(nullptr).IsNull());
    EXPECT_FALSE(String::FromUtf8("").IsNull());
    EXPECT_FALSE(String::ToUtf8Text(nullptr).has_value());
    std::optional<std::string> empty = String::ToUtf8Text(u"");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ(String::ToUtf8Text(lone).value(), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(String(nullptr).ToUtf8String(), "");
}

TEST(KeepAlphanumericTest, KeepsAsciiLettersAndDigitsInOrder) {
    struct Case {
        const char16_t* text;
        const char16_t* expected;
    };
    const Case cases[] = {
        {u"Hello, World! 123.", u"HelloWorld123"},
        {u"a-b_c d", u"abcd"},
        {u"caf\u00E9 9", u"caf9"},  // outside ASCII nothing is kept
        {u"", u""},
        {nullptr, u""},
    };
    for (const auto& c : cases) {
        String got = String::KeepAlphanumeric(S(c.text));
        EXPECT_FALSE(got.IsNull());
        EXPECT_EQ(got, S(c.expected));
    }
}

TEST(TextConversionTest, WhiteSpaceAndCaseMapping) {
    for (char16_t c : std::u16string(u" \t\n\v\f\r\u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000"))
        EXPECT_TRUE(Base::IsWhiteSpace(c)) << static_cast<int>(c);
    for (char16_t c : std::u16string(u"a0_\u200B\uFEFF\u00AD"))
        EXPECT_FALSE(Base::IsWhiteSpace(c)) << static_cast<int>(c);
    EXPECT_EQ(Base::FoldAscii(u'Q'), u'q');
    EXPECT_EQ(Base::FoldAscii(u'\u00C9'), u'\u00C9');
    EXPECT_EQ(Base::ToLowerChar(u'\u00C9'), u'\u00E9');
    EXPECT_EQ(Base::ToUpperChar(u'\u00FF'), u'\u0178');
}

}  // namespace
