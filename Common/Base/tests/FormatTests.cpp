// String::Format and StringBuilder::AppendFormat over the Windows wide printf
// dialect, with Base::String arguments.
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "Base/StringBuilder.h"
#include "StringPrint.h"

namespace {

using Base::String;
using basetest::S;

struct FormatCase {
    const char* what;
    // Holds the finished text: the formatting runs while the table is built, before the first row
    // is checked.
    String actual;
    const char16_t* expected;
};

TEST(FormatTest, WindowsWideDialect) {
    const String text(u"abc");
    const String null(nullptr);
    // The null pointers are typed because the argument's type tells wide text from narrow; a bare
    // nullptr would carry neither.
    const char16_t* nullWide = nullptr;
    const char* nullNarrow = nullptr;
    // In this dialect %s and %ls take wide text and %S and %hs take narrow text. An int fits %ld,
    // since long has 32 bits on Windows, and I64 marks a 64-bit value: 10485760000 cut to 32 bits
    // would print as 1895825408. A sign counts towards the width, so %05d of -42 gives -0042, and
    // a star takes the width or precision from the argument before the value. %p prints 16
    // upper-case digits without 0x.
    const std::vector<FormatCase> cases = {
        // Texts.
        {"%s String", String::Format(u"[%s]", text), u"[abc]"},
        {"%s pointer", String::Format(u"[%s]", u"xyz"), u"[xyz]"},
        {"%s null String", String::Format(u"[%s]", null), u"[(null)]"},
        {"%s null pointer", String::Format(u"[%s]", nullWide), u"[(null)]"},
        {"%s empty String", String::Format(u"[%s]", String()), u"[]"},
        {"%ls", String::Format(u"%ls", u"wide"), u"wide"},
        {"%S narrow UTF-8", String::Format(u"%S", "caf\xC3\xA9"), u"caf\u00E9"},
        {"%hs narrow", String::Format(u"%hs", "narrow"), u"narrow"},
        {"%S null", String::Format(u"%S", nullNarrow), u"(null)"},
        {"%c", String::Format(u"%c%c", u'o', u'k'), u"ok"},
        {"%5s", String::Format(u"[%5s]", u"ab"), u"[   ab]"},
        {"%-5s", String::Format(u"[%-5s]", u"ab"), u"[ab   ]"},
        {"%.2s", String::Format(u"[%.2s]", u"abcdef"), u"[ab]"},
        // 32-bit integers.
        {"%d", String::Format(u"%d", -42), u"-42"},
        {"%i", String::Format(u"%i", 7), u"7"},
        {"%u max", String::Format(u"%u", 4294967295u), u"4294967295"},
        {"%u of -1", String::Format(u"%u", -1), u"4294967295"},
        {"%ld", String::Format(u"%ld", -5), u"-5"},
        {"%x", String::Format(u"%x", 255), u"ff"},
        {"%X", String::Format(u"%X", 0xABCDu), u"ABCD"},
        {"%o", String::Format(u"%o", 8), u"10"},
        {"%d of INT_MIN", String::Format(u"%d", INT32_MIN), u"-2147483648"},
        // 64-bit integers.
        {"%I64u max", String::Format(u"%I64u", UINT64_MAX), u"18446744073709551615"},
        {"%I64u above 32 bits", String::Format(u"%I64u bytes", uint64_t{10485760000}), u"10485760000 bytes"},
        {"%I64d min", String::Format(u"%I64d", INT64_MIN), u"-9223372036854775808"},
        {"%I64x", String::Format(u"%I64x", uint64_t{0x123456789abcdef}), u"123456789abcdef"},
        // Flags, widths and precisions.
        {"%-5d", String::Format(u"[%-5d]", 42), u"[42   ]"},
        {"%+d", String::Format(u"%+d", 5), u"+5"},
        {"% d", String::Format(u"% d", 5), u" 5"},
        {"%#x", String::Format(u"%#x", 255), u"0xff"},
        {"%05d", String::Format(u"%05d", -42), u"-0042"},
        {"%08X", String::Format(u"%08X", 0xBEEFu), u"0000BEEF"},
        {"%.8X", String::Format(u"0x%.8X", 0x1Fu), u"0x0000001F"},
        {"%02x", String::Format(u"%02x", 5), u"05"},
        {"%*d", String::Format(u"[%*d]", 6, 42), u"[    42]"},
        {"%-*d", String::Format(u"[%-*d]", 4, 7), u"[7   ]"},
        {"%.*f", String::Format(u"%.*f", 3, 3.14159), u"3.142"},
        // Floating point.
        {"%f", String::Format(u"%f", 1.5), u"1.500000"},
        {"%.2f", String::Format(u"%.2f", 3.14159), u"3.14"},
        {"%e", String::Format(u"%e", 12345.678), u"1.234568e+04"},
        {"%g small", String::Format(u"%g", 0.0001), u"0.0001"},
        {"%g large", String::Format(u"%g", 1e20), u"1e+20"},
        // Pointers and percent signs.
        {"%p", String::Format(u"%p", reinterpret_cast<void*>(uintptr_t{0xABCD})), u"000000000000ABCD"},
        {"%%", String::Format(u"100%% of %d", 3), u"100% of 3"},
        // Formats the system uses.
        {"HResult", String::Format(u"HResult: 0x%08X", 0x80070005u), u"HResult: 0x80070005"},
        {"location", String::Format(u"%s (%s:%s)", u"void f()", u"f.cpp", u"12"), u"void f() (f.cpp:12)"},
        {"GUID",
         String::Format(u"%s%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X%s", u"{", 0x12345678u, 0x9ABCu, 0xDEF0u,
                        0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, u"}"),
         u"{12345678-9ABC-DEF0-0123-456789ABCDEF}"},
    };
    for (const auto& c : cases) {
        // Checked apart from the text, so that a failed format that came back as a null String is
        // reported as such.
        EXPECT_FALSE(c.actual.IsNull()) << c.what;
        EXPECT_EQ(c.actual, S(c.expected)) << c.what;
    }
}

TEST(FormatTest, SmartPtrPrintsAsPointer) {
    Base::SmartPtr<Base::Object> none;
    // The smart pointer is passed as it is, without Get(). A null pointer prints as 16 zeros, not
    // as a word such as (nil).
    EXPECT_EQ(String::Format(u"%p", none), S(u"0000000000000000"));
}

TEST(FormatTest, MismatchedOrMissingArgumentsGiveDefinedText) {
    // No stack is read: the text is defined and the known parts are kept.
    String missing = String::Format(u"%d and %d", 1);
    EXPECT_EQ(missing.IndexOf(u"1 and "), 0);
    // "1 and " has 6 characters, so a greater length means that something stands in for the
    // missing second argument. What it is stays open.
    EXPECT_GT(missing.get_Length(), 6);
    String mismatch = String::Format(u"<%d>", u"text");
    EXPECT_EQ(mismatch.IndexOf(u"<"), 0);
    // A pointer given to %d must not be followed as text. Only the "<" before it is fixed, not
    // what replaces the number.
    EXPECT_EQ(mismatch.IndexOf(u"text"), -1);
}

TEST(FormatTest, ResultHasNoLengthLimit) {
    std::u16string big(100000, u'x');
    String s = String::Format(u"%s|%s", big.c_str(), big.c_str());
    // Two runs of 100000 characters and the bar make 200001, and counting from 0 the bar sits at
    // index 100000. A fixed buffer or a silent cut would fail here.
    EXPECT_EQ(s.get_Length(), 200001);
    EXPECT_EQ(s.get_Chars(100000), u'|');
}

TEST(FormatTest, AppendFormatAppendsWhatFormatGives) {
    Base::StringBuilder sb;
    sb.Append(u"drive ");
    // 5000000000 is above the 32-bit limit of 4294967295; read as 32 bits it would come out as
    // 705032704. The null String prints as (null) here just as it does in Format.
    sb.AppendFormat(u"%c: %I64u bytes, %s", u'C', uint64_t{5000000000}, String(nullptr));
    // A format without arguments is appended as plain text.
    sb.AppendFormat(u"!");
    EXPECT_EQ(sb.ToString(), S(u"drive C: 5000000000 bytes, (null)!"));
    // The builder's own length must keep up with text added through AppendFormat, not just through
    // Append.
    EXPECT_EQ(sb.get_Length(), sb.ToString().get_Length());
}

}  // namespace
