/*
 * Checks the contract of Base::String: how null differs from empty, how texts are built and
 * shared, how searches and comparisons treat their limits, and what transformations return. Most
 * tests walk a table whose rows are turned into Strings by S() or by a lambda, run one operation
 * and compare the result with a literal, where nullptr stands for the null String. Error cases go
 * through Throws, which is given the exception type and the message. The string table is shared by
 * the tests, so those that register ids use separate numbers and remove them at the end.
 */
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "Base/Object.h"
#include "Base/String.h"
#include "Base/StringBuilder.h"
#include "Base/StringTable.h"
#include "OsLayer/Text/CaseMap.h"
#include "StringPrint.h"
#include "ThrowCheck.h"

namespace {

using Base::String;
using basetest::S;
using basetest::Throws;

// Typed null pointers select the wide or the narrow overload; a bare nullptr has a type of its own
// and would not say which one is meant.
const char16_t* const kNullText = nullptr;
const char* const kNullNarrow = nullptr;

// ---- Null against empty --------------------------------------------------------

struct NullOrEmptyCase {
    const char* name;
    // Runs the operation when the loop reaches the row. The result comes back by value, so the
    // null state also has to survive the return.
    std::function<String()> make;
    bool expectNull;
};

// Null survives construction, copying, moving, assignment and being carried as an exception's
// message. Operations that compute a text give the empty String even for a null source, and so
// does += with a null pointer. A String that was moved from is empty, even if it was null before.
TEST(StringNullEmptyTest, EveryOperationKeepsNullAndEmptyApart) {
    // Only 61001 gets a text, while 61002 stays unregistered. The rows that use them show that an
    // id never yields the null String, with or without a text.
    static const Base::StringTableEntry entries[] = {{61001, u"registered"}};
    Base::RegisterStrings(entries, 1);
    // The lambdas hold these two by reference, so both have to outlive the loop and keep their
    // state through every row.
    String null(nullptr);
    String empty;
    const NullOrEmptyCase cases[] = {
        {"default constructor", [] { return String(); }, false},
        {"nullptr constructor", [] { return String(nullptr); }, true},
        {"null wide pointer", [] { return String(kNullText); }, true},
        {"empty wide text", [] { return String(u""); }, false},
        {"null narrow pointer", [] { return String(kNullNarrow); }, true},
        {"empty narrow text", [] { return String(""); }, false},
        {"empty view", [] { return String(std::u16string_view()); }, false},
        {"FromUtf8 null", [] { return String::FromUtf8(nullptr); }, true},
        {"FromUtf8 empty", [] { return String::FromUtf8(""); }, false},
        {"copy of null", [&] { return String(null); }, true},
        {"copy of empty", [&] { return String(empty); }, false},
        {"assignment of null pointer", [] { String s(u"x"); s = kNullText; return s; }, true},
        {"assignment of empty text", [] { String s(nullptr); s = u""; return s; }, false},
        {"assignment of null String", [&] { String s(u"x"); s = null; return s; }, true},
        {"moved-from", [] { String a(nullptr); String b(std::move(a)); return a; }, false},
        {"move of null", [] { String a(nullptr); String b(std::move(a)); return b; }, true},
        {"null += null pointer", [] { String s(nullptr); s += kNullText; return s; }, false},
        {"null += empty", [] { String s(nullptr); s += u""; return s; }, false},
        {"Concat of nulls", [] { return String::Concat(2, kNullText, kNullText); }, false},
        {"Concat of nothing", [] { return String::Concat(0); }, false},
        {"Format of empty", [] { return String::Format(u""); }, false},
        {"string id without text", [] { return String(Base::MakeStringId(61002)); }, false},
        {"string id with text", [] { return String(Base::MakeStringId(61001)); }, false},
        {"substring constructor, length 0", [] { return String(u"abc", 0, 0); }, false},
        {"Substring of null", [&] { return null.Substring(0); }, false},
        {"Substring(start, length) of null", [&] { return null.Substring(0, 3); }, false},
        {"SubstringAfterLast of null", [&] { return null.SubstringAfterLast(u'\\'); }, false},
        {"SubstringBeforeLast of null", [&] { return null.SubstringBeforeLast(u'\\'); }, false},
        {"ToLower of null", [&] { return null.ToLower(); }, false},
        {"ToUpper of null", [&] { return null.ToUpper(); }, false},
        {"Trim of null", [&] { return null.Trim(); }, false},
        {"TrimStart of null", [&] { return null.TrimStart(u"x"); }, false},
        {"TrimEnd of null", [&] { return null.TrimEnd(u"x"); }, false},
        {"Replace in null", [&] { return null.Replace(u"a", u"b"); }, false},
        {"Trim of only blanks", [] { return String(u"  \t ").Trim(); }, false},
        {"KeepAlphanumeric of null", [&] { return String::KeepAlphanumeric(null); }, false},
        {"KeepAlphanumeric of punctuation", [] { return String::KeepAlphanumeric(String(u"!? -")); }, false},
        {"StringBuilder fresh", [] { return Base::StringBuilder().ToString(); }, false},
        {"Object::ToString", [] { Base::Object o; return o.ToString(); }, false},
        {"Exception with null message", [] { Base::Exception e{String(nullptr)}; return e.ToString(); }, true},
        {"NotImplementedException()", [] { Base::NotImplementedException e; return e.ToString(); }, false},
    };
    for (const auto& c : cases) {
        String s = c.make();
        EXPECT_EQ(s.IsNull(), c.expectNull) << c.name;
        if (c.expectNull) {
            EXPECT_EQ(s.c_str(), nullptr) << c.name;
            // Null and empty both have length 0, so the length cannot tell them apart; only IsNull
            // and the text pointer can.
            EXPECT_EQ(s.get_Length(), 0) << c.name;
        } else {
            ASSERT_NE(s.c_str(), nullptr) << c.name;
        }
    }
    Base::StringTable::Remove(61001);
}

TEST(StringNullEmptyTest, NullEqualsOnlyNull) {
    String null(nullptr), null2(kNullText), empty, empty2(u"");
    EXPECT_TRUE(null == null2);
    EXPECT_TRUE(empty == empty2);
    EXPECT_TRUE(null != empty);
    EXPECT_TRUE(empty != null);
    EXPECT_FALSE(null == empty);
    // A raw null pointer compares like the null String, so it is equal to null and different from
    // empty.
    EXPECT_TRUE(null == kNullText);
    EXPECT_FALSE(empty == kNullText);
    EXPECT_TRUE(empty == u"");
    EXPECT_FALSE(null == u"");
    // Null sorts before empty, which gives the two a fixed order although neither holds a
    // character.
    EXPECT_EQ(String::CompareOrdinal(null, empty), -1);
    EXPECT_EQ(String::CompareOrdinal(empty, null), 1);
    EXPECT_EQ(String::CompareOrdinal(null, null2), 0);
    // The text pointer of the empty string is a real, empty text.
    EXPECT_EQ(static_cast<const char16_t*>(empty)[0], u'\0');
    EXPECT_EQ(static_cast<const char16_t*>(null), nullptr);
}

// ---- Construction ------------------------------------------------------------------

TEST(StringConstructionTest, CopiesShareOneBufferAndChangesStayLocal) {
    String a(u"shared text");
    String b = a;
    EXPECT_EQ(a.c_str(), b.c_str());  // copy shares the buffer
    // At this point b still uses a's buffer, so the append has to move b to a buffer of its own
    // first. Writing in place would change a as well.
    b += u"!";
    EXPECT_EQ(a, S(u"shared text"));
    EXPECT_EQ(b, S(u"shared text!"));
    String c = b;
    // The same rule for assignment: c gives up its share of b's buffer and must not overwrite it.
    c = u"other";
    EXPECT_EQ(b, S(u"shared text!"));
}

// The 500 appends of two units force the buffer to grow repeatedly, and the comparison with
// std::u16string shows that no earlier text is lost on the way.
TEST(StringConstructionTest, AppendingGrowsAndHandlesItsOwnText) {
    String s;
    std::u16string expected;
    for (int i = 0; i < 500; ++i) {
        s += u"ab";
        expected += u"ab";
    }
    EXPECT_EQ(s.get_Length(), 1000);
    EXPECT_TRUE(s.View() == expected);
    String t(u"xy");
    t += t;  // the appended text lies in the string's own buffer
    EXPECT_EQ(t, S(u"xyxy"));
    // The pointer refers to the "xy" at offset 2 of "xyxy", inside the buffer being extended. The
    // append must read it before that buffer is released, or it would copy from freed memory.
    t += t.c_str() + 2;
    EXPECT_EQ(t, S(u"xyxyxy"));
    String u(u"one");
    // A null pointer adds nothing and leaves the existing text alone.
    u += kNullText;
    EXPECT_EQ(u, S(u"one"));
}

// The arguments are text, start and length. Unlike Substring, which clamps, this constructor
// rejects a range that leaves the text: start 2 with length 2 needs 4 units, but "abc" has 3.
TEST(StringConstructionTest, SubstringConstructor) {
    EXPECT_EQ(String(u"abcdef", 0, 3), S(u"abc"));
    EXPECT_EQ(String(u"abcdef", 2, 4), S(u"cdef"));
    EXPECT_TRUE(Throws<Base::ArgumentNullException>([] { String s(kNullText, 0, 1); }, u"value cannot be NULL"));
    // One message covers a negative start, a negative length and a range that runs past the end.
    const char16_t* range = u"either startIndex or value are out of range, or both";
    EXPECT_TRUE(Throws<Base::ArgumentOutOfRangeException>([] { String s(u"abc", 0, -1); }, range));
    EXPECT_TRUE(Throws<Base::ArgumentOutOfRangeException>([] { String s(u"abc", 0, 4); }, range));
    EXPECT_TRUE(Throws<Base::ArgumentOutOfRangeException>([] { String s(u"abc", 2, 2); }, range));
    EXPECT_TRUE(Throws<Base::ArgumentOutOfRangeException>([] { String s(u"abc", -1, 1); }, range));
    // Only the requested range is read: a buffer without a NUL is fine.
    const char16_t unterminated[3] = {u'x', u'y', u'z'};
    EXPECT_EQ(String(unterminated, 0, 3), S(u"xyz"));
}

TEST(StringConstructionTest, StringTableIdsLoadTheirText) {
    static const Base::StringTableEntry entries[] = {
        {61010, u"first text"},
        {61011, u"second text"},
        {0, u"id 0 is skipped"},
        {70000, u"above 0xFFFF is skipped"},
        {61012, nullptr},
    };
    // The result counts the entries that were stored. Of the five, id 0, id 70000 and the entry
    // with a null text are skipped, which leaves 2.
    EXPECT_EQ(Base::RegisterStrings(entries, std::size(entries)), 2u);
    EXPECT_EQ(String(Base::MakeStringId(61010)), S(u"first text"));
    String assigned;
    // Assignment has to recognize an id just as construction does; otherwise it would read the id
    // as the address of a text.
    assigned = Base::MakeStringId(61011);
    EXPECT_EQ(assigned, S(u"second text"));
    // The id is resolved first and the range is then applied to the loaded text, so units 0 to 4
    // of "first text" remain.
    EXPECT_EQ(String(Base::MakeStringId(61010), 0, 5), S(u"first"));
    EXPECT_EQ(String(Base::MakeStringId(61012)), S(u""));
    // A later registration replaces the text.
    static const Base::StringTableEntry replacement[] = {{61010, u"replaced"}};
    Base::StringTable::Register(replacement, 1);
    EXPECT_EQ(String(Base::MakeStringId(61010)), S(u"replaced"));
    Base::StringTable::Remove(61010);
    Base::StringTable::Remove(61011);
    EXPECT_EQ(String(Base::MakeStringId(61010)), S(u""));
    EXPECT_FALSE(Base::IsStringId(u"real text"));
    EXPECT_FALSE(Base::IsStringId(nullptr));
    // Being an id depends on the pointer value alone, so this holds although the test registers no
    // text under 1.
    EXPECT_TRUE(Base::IsStringId(Base::MakeStringId(1)));
}

// The first argument limits how many of the following texts are read. Null texts add nothing but
// still use up a place in that count: with 3, the null between "a" and b is the second.
TEST(StringConstructionTest, ConcatTakesNonNullTextsInOrder) {
    String b(u"B");
    EXPECT_EQ(String::Concat(3, u"a", kNullText, b), S(u"aB"));
    EXPECT_EQ(String::Concat(3, u"title", u" ", u"description"), S(u"title description"));
    EXPECT_EQ(String::Concat(1, u"a", u"b"), S(u"a"));   // count limits the texts
    EXPECT_EQ(String::Concat(5, u"x"), S(u"x"));          // never more than were passed
    EXPECT_EQ(String::Concat(-1, u"x"), S(u""));
    EXPECT_EQ(String::Concat(2, String(nullptr), String(u"")), S(u""));
}

TEST(StringConstructionTest, CopiesMayBeUsedOnManyThreads) {
    String original = String::Format(u"%s-%d", u"shared across threads", 42);
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 8; ++t) {
        // The lambda captures this by value, so each thread works on a String object of its own
        // while all of them start out on one shared buffer. What is under test is the sharing, not
        // concurrent use of one object.
        String mine = original;
        threads.emplace_back([mine, &mismatches] {
            for (int i = 0; i < 5000; ++i) {
                String copy = mine;
                String other = copy;
                // Replacing one copy must leave the buffer alive and unchanged for the other,
                // which is compared next.
                copy = u"replaced";
                if (other != S(u"shared across threads-42")) mismatches.fetch_add(1);
            }
        });
    }
    // The threads may still be running here, so this assignment has to leave the old buffer to
    // them.
    original = u"changed by the owner";
    // Joining comes before the counter is read, and it is required: destroying a std::thread that
    // is still joinable ends the program.
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(original, S(u"changed by the owner"));
}

// ---- Queries ---------------------------------------------------------------------

TEST(StringQueryTest, GetCharsAtAndPastTheLength) {
    // Valid indexes run from 0 up to and including the length, so for three units 3 is accepted
    // and 4 throws.
    String s(u"abc");
    EXPECT_EQ(s.get_Chars(0), u'a');
    EXPECT_EQ(s.get_Chars(2), u'c');
    EXPECT_EQ(s.get_Chars(3), u'\0');  // the terminating NUL
    EXPECT_TRUE(Throws<Base::IndexOutOfRangeException>([&] { s.get_Chars(4); }, u"index is out of range"));
    EXPECT_TRUE(Throws<Base::IndexOutOfRangeException>([&] { s.get_Chars(-1); }, u"index is out of range"));
    String null(nullptr);
    // The null String acts like a text of length 0: index 0 gives NUL although its text pointer is
    // null.
    EXPECT_EQ(null.get_Chars(0), u'\0');
    EXPECT_TRUE(Throws<Base::IndexOutOfRangeException>([&] { null.get_Chars(1); }, u"index is out of range"));
}

struct IndexCase {
    const char16_t* text;   // null: the null string
    const char16_t* value;
    int startIndex;
    int expected;
};

// The start index limits where a match may begin, and the result still counts from the start of
// the text. In "abcabc" the search for "bc" from 2 passes over the match at 1 and returns 4.
TEST(StringQueryTest, IndexOfText) {
    const IndexCase cases[] = {
        {u"abc", u"", 0, 0},       // an empty value is found at the start
        {u"", u"", 0, 0},
        {nullptr, u"", 0, -1},     // but never in the null string
        {u"abc", u"", 2, 2},
        {u"abcabc", u"bc", 0, 1},
        {u"abcabc", u"bc", 2, 4},
        {u"abc", u"abc", 0, 0},
        {u"abc", u"abcd", 0, -1},
        {u"abc", u"d", 0, -1},
        {u"Hello", u"hello", 0, -1},  // case-sensitive
    };
    for (const auto& c : cases) {
        String s = S(c.text);
        EXPECT_EQ(s.IndexOf(c.value, c.startIndex), c.expected)
            << s.ToUtf8String() << " / " << String(c.value).ToUtf8String() << " from " << c.startIndex;
        // The overload without a start index has to agree with a start of 0, so those rows check
        // both.
        if (c.startIndex == 0) {
            EXPECT_EQ(s.IndexOf(c.value), c.expected);
        }
    }
    String s(u"abc");
    EXPECT_TRUE(Throws<Base::ArgumentNullException>([&] { s.IndexOf(kNullText); }, u"value cannot be NULL"));
    EXPECT_TRUE(Throws<Base::ArgumentOutOfRangeException>([&] { s.IndexOf(u"a", -1); }, u"startIndex is out of range"));
    EXPECT_TRUE(Throws<Base::ArgumentOutOfRangeException>([&] { s.IndexOf(u"a", 4); }, u"startIndex is out of range"));
}

TEST(StringQueryTest, IndexOfCodeUnit) {
    struct Case {
        const char16_t* text;
        char16_t value;
        int startIndex;
        int expected;
    };
    const Case cases[] = {
        {u"abca", u'a', 0, 0}, {u"abca", u'a', 1, 3}, {u"abc", u'c', 3, -1},  // start == length
        {u"abc", u'x', 0, -1}, {nullptr, u'a', 0, -1},  {u"", u'a', 0, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(S(c.text).IndexOf(c.value, c.startIndex), c.expected);
    String s(u"abc");
    // For three units a start of 3 is legal and finds nothing, as the table shows; 4 is the first
    // value that throws.
    EXPECT_TRUE(Throws<Base::ArgumentOutOfRangeException>([&] { s.IndexOf(u'c', 4); }, u"startIndex is out of range"));
    EXPECT_TRUE(Throws<Base::ArgumentOutOfRangeException>([&] { s.IndexOf(u'c', -1); }, u"startIndex is out of range"));
    EXPECT_TRUE(s.Contains(u'b'));
    EXPECT_FALSE(s.Contains(u'x'));
    EXPECT_FALSE(S(nullptr).Contains(u'a'));
    EXPECT_FALSE(S(u"").Contains(u'a'));
}

TEST(StringQueryTest, LastIndexOf) {
    // Matches may overlap: in "aaa" the last "aa" starts at 1, not at 0. A value longer than the
    // text gives -1 rather than an error.
    struct Case {
        const char16_t* text;
        const char16_t* value;
        int expected;
    };
    const Case cases[] = {
        {u"abc", u"", -1},  // unlike IndexOf, an empty value is not found
        {u"abxab", u"ab", 3},
        {u"aaa", u"aa", 1},
        {u"abc", u"abc", 0},
        {u"abc", u"x", -1},
        {u"ab", u"abc", -1},
        {nullptr, u"a", -1},
        {u"", u"a", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(S(c.text).LastIndexOf(c.value), c.expected);
    EXPECT_TRUE(Throws<Base::ArgumentNullException>([] { S(u"a").LastIndexOf(kNullText); }, u"Argument value is NULL"));
}

TEST(StringQueryTest, IndexOfAny) {
    // The position in the text decides, not the order of the set: in "a,b;c" the comma at 1 is
    // returned although ';' comes first in the set.
    struct Case {
        const char16_t* text;
        const char16_t* anyOf;
        int expected;
    };
    const Case cases[] = {
        {u"a,b;c", u";,", 1}, {u"abc", u"xc", 2}, {u"abc", u"", -1}, {u"abc", u"xyz", -1},
        {nullptr, u"a", -1},  {u"", u"a", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(S(c.text).IndexOfAny(c.anyOf), c.expected);
    EXPECT_TRUE(Throws<Base::ArgumentNullException>([] { S(u"a").IndexOfAny(kNullText); }, u"anyOf cannot be NULL"));
}

TEST(StringQueryTest, ContainsIgnoresCase) {
    // The null String contains the empty value here, while IndexOf gives -1 for the same pair, so
    // the two are not interchangeable on null input.
    struct Case {
        const char16_t* text;
        const char16_t* value;
        bool expected;
    };
    const Case cases[] = {
        {u"Hello World", u"WORLD", true}, {u"Hello World", u"lo w", true}, {u"Hello", u"help", false},
        {u"\u00C9COLE", u"\u00E9cole", true},  // Latin-1 letters fold too
        {u"abc", u"", true},              {nullptr, u"", true},  // the null string's lowered copy is empty
        {nullptr, u"a", false},           {u"", u"", true},
    };
    for (const auto& c : cases) EXPECT_EQ(S(c.text).Contains(c.value), c.expected);
    // The same value is not found by the case-sensitive IndexOf.
    EXPECT_EQ(S(u"Hello World").IndexOf(u"WORLD"), -1);
    EXPECT_TRUE(Throws<Base::ArgumentNullException>([] { S(u"a").Contains(kNullText); }, u"value cannot be NULL"));
}

TEST(StringQueryTest, StartsWith) {
    struct Case {
        const char16_t* text;
        const char16_t* value;
        // A number and not a bool: 0 compares the units exactly and 1 ignores case, also outside
        // ASCII, as the row with U+00FC and U+00DC shows.
        int ignoreCase;
        int expected;
    };
    const Case cases[] = {
        {nullptr, u"", 0, 0},    {u"", u"", 0, 1},        {u"abc", u"", 1, 1},   {u"abc", u"ab", 0, 1},
        {u"abc", u"AB", 0, 0},   {u"abc", u"AB", 1, 1},   {u"ab", u"abc", 0, 0}, {u"ab", u"abc", 1, 0},
        {u"\\\\?\\C:", u"\\\\?\\", 0, 1}, {u"\u00FCber", u"\u00DC", 1, 1}, {nullptr, u"a", 1, 0},
    };
    // The null String starts with nothing, not even the empty prefix, while the empty String does
    // start with it. This differs from Contains.
    for (const auto& c : cases) EXPECT_EQ(S(c.text).StartsWith(c.value, c.ignoreCase), c.expected);
    EXPECT_TRUE(Throws<Base::ArgumentNullException>([] { S(u"a").StartsWith(kNullText, 0); }, u"value cannot be NULL"));
}

TEST(StringQueryTest, CompareNoCaseFoldsOnlyAsciiLetters) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        // Only the direction is compared in this table. The row "_" against "a" fixes the folding:
        // 0x5F is below 'a' (0x61) but above 'A' (0x41), so folding to upper case would turn the
        // sign around.
        int sign;
    };
    const Case cases[] = {
        {u"abc", u"ABC", 0},   {u"Documents", u"documents", 0}, {u"a", u"b", -1}, {u"B", u"a", 1},
        {u"abc", u"ab", 1},    {u"ab", u"ABC", -1},             {u"_", u"a", -1},  // folded to lower case
        {u"\u00C9", u"\u00E9", -1},  // outside ASCII: not folded
        {nullptr, nullptr, 0}, {nullptr, u"", -1},              {u"", nullptr, 1}, {u"", u"", 0},
    };
    auto sign = [](int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(String::CompareNoCase(S(c.a), S(c.b))), c.sign);
        // The member form gets the raw pointer, so a null argument has to order like the null
        // String in the static form.
        EXPECT_EQ(sign(S(c.a).CompareNoCase(c.b)), c.sign);
    }
    // The raw difference, not reduced to -1 and 1.
    EXPECT_EQ(S(u"a").CompareNoCase(u"C"), u'a' - u'c');
}

// The string class's comparison without case is the ASCII one of
// OsLayer/Text, to the value, for every BMP unit against its neighbours in
// case and in order.
TEST(StringQueryTest, CompareNoCaseIsTheAsciiComparisonForEveryUnit) {
    // The counter is wider than char16_t because a 16-bit one would wrap at 0xFFFF and never leave
    // the loop. It starts at 1 since a zero unit would end the text.
    for (uint32_t c = 1; c <= 0xFFFF; ++c) {
        const char16_t unit = static_cast<char16_t>(c);
        // The second units, 'x' here and 'X' in the partner, differ only in case. When the first
        // units compare equal, the result then depends on folding the next one too.
        const std::u16string a{unit, u'x'};
        // A partner can come out as 0, for example 0x20 ^ 0x20 or 0xFFFF + 1 cut to 16 bits. The
        // right text is then empty for both functions, so the comparison still holds.
        const char16_t partners[] = {unit,
                                     Os::ToUpperChar(unit),
                                     Os::ToLowerChar(unit),
                                     static_cast<char16_t>(unit ^ 0x20),
                                     static_cast<char16_t>(unit + 1),
                                     u'a',
                                     u'Z',
                                     0xFFFF};
        for (char16_t p : partners) {
            const std::u16string b{p, u'X'};
            ASSERT_EQ(String(a.c_str()).CompareNoCase(b.c_str()), Os::CompareNoCaseAscii(a.c_str(), b.c_str()))
                << std::hex << c << " " << static_cast<uint32_t>(p);
        }
    }
}

// ---- Transformations ---------------------------------------------------------------

struct TransformCase {
    const char* name;
    std::function<String()> make;
    const char16_t* expected;
};

// A transformation never returns the null String, even when nothing is left of the text, so that
// is checked apart from the value.
void CheckTransforms(const std::vector<TransformCase>& cases) {
    for (const auto& c : cases) {
        String got = c.make();
        EXPECT_FALSE(got.IsNull()) << c.name;
        EXPECT_EQ(got, S(c.expected)) << c.name;
    }
}

TEST(StringTransformTest, SubstringClamps) {
    String abc(u"abc");
    // Ranges outside the text are cut to fit and do not throw. Start -2 becomes 0, length 5 from 1
    // is cut to the 2 units left, and a start at or past the end or a negative length gives the
    // empty String.
    CheckTransforms({
        {"from 5 of three units", [&] { return abc.Substring(5); }, u""},
        {"from -2", [&] { return abc.Substring(-2); }, u"abc"},
        {"from 1 length 5", [&] { return abc.Substring(1, 5); }, u"bc"},
        {"from 0 length 2", [&] { return abc.Substring(0, 2); }, u"ab"},
        {"negative length", [&] { return abc.Substring(1, -1); }, u""},
        {"from the length", [&] { return abc.Substring(3); }, u""},
        {"from 1", [&] { return abc.Substring(1); }, u"bc"},
    });
}

TEST(StringTransformTest, SubstringAroundTheLastCharacter) {
    String path(u"C:\\Users\\alice");
    // The separator itself belongs to neither half. If it is absent, both calls return the whole
    // text, so the result alone does not show whether it was found.
    CheckTransforms({
        {"after last of a path", [&] { return path.SubstringAfterLast(u'\\'); }, u"alice"},
        {"before last of a path", [&] { return path.SubstringBeforeLast(u'\\'); }, u"C:\\Users"},
        {"after last, absent", [] { return S(u"abc").SubstringAfterLast(u'\\'); }, u"abc"},
        {"before last, absent", [] { return S(u"abc").SubstringBeforeLast(u'\\'); }, u"abc"},
        {"after last, at the end", [] { return S(u"abc\\").SubstringAfterLast(u'\\'); }, u""},
        {"before last, at the start", [] { return S(u"\\abc").SubstringBeforeLast(u'\\'); }, u""},
    });
}

TEST(StringTransformTest, CaseTrimAndReplace) {
    // Replace scans from the left without overlap: in "aaa" the first two units become "b" and the
    // last "a" stays, giving "ba". Inserted text is not searched again, or replacing "a" by "aaa"
    // would not end. An empty old value changes nothing. Trim sets are unordered and only affect
    // the ends, so the inner ",;" stays. ToUpper leaves U+00DF as it is.
    CheckTransforms({
        {"ToLower", [] { return S(u"AbC 1\u00C9").ToLower(); }, u"abc 1\u00E9"},
        {"ToUpper", [] { return S(u"abc stra\u00DFe").ToUpper(); }, u"ABC STRA\u00DFE"},
        {"ToUpper Cyrillic", [] { return S(u"\u0434\u043E\u043C").ToUpper(); }, u"\u0414\u041E\u041C"},
        {"Trim", [] { return S(u" \t a b \r\n").Trim(); }, u"a b"},
        {"Trim wide blanks", [] { return S(u"\u3000x\u00A0").Trim(); }, u"x"},
        {"Trim nothing", [] { return S(u"x").Trim(); }, u"x"},
        {"TrimEnd mixed set", [] { return S(u"a,;b;,;").TrimEnd(u",;"); }, u"a,;b"},
        {"TrimStart mixed set", [] { return S(u";,a,;b").TrimStart(u",;"); }, u"a,;b"},
        {"TrimEnd empty set", [] { return S(u"ab;").TrimEnd(u""); }, u"ab;"},
        {"TrimStart everything", [] { return S(u";;").TrimStart(u";"); }, u""},
        {"Replace aa in aaa", [] { return S(u"aaa").Replace(u"aa", u"b"); }, u"ba"},
        {"Replace placeholder", [] { return S(u"Welcome to <appname>.").Replace(u"<appname>", u"Halvern Share"); },
         u"Welcome to Halvern Share."},
        {"Replace with empty", [] { return S(u"a.b.c").Replace(u".", u""); }, u"abc"},
        {"Replace empty old value", [] { return S(u"abc").Replace(u"", u"x"); }, u"abc"},
        {"Replace absent", [] { return S(u"abc").Replace(u"x", u"y"); }, u"abc"},
        {"Replace growing", [] { return S(u"a-a").Replace(u"a", u"aaa"); }, u"aaa-aaa"},
    });
}

TEST(StringTransformTest, NullArgumentsThrowBeforeTheSourceIsLookedAt) {
    // With valid arguments a null source gives an empty result, so an exception here shows that
    // the arguments are checked first.
    String null(nullptr);
    EXPECT_TRUE(Throws<Base::ArgumentNullException>([&] { null.TrimStart(kNullText); }, u"trimChars cannot be NULL"));
    EXPECT_TRUE(Throws<Base::ArgumentNullException>([&] { null.TrimEnd(kNullText); }, u"trimChars cannot be NULL"));
    EXPECT_TRUE(
        Throws<Base::ArgumentNullException>([&] { null.Replace(kNullText, kNullText); }, u"oldValue cannot be NULL"));
    EXPECT_TRUE(Throws<Base::ArgumentNullException>([&] { null.Replace(u"a", kNullText); }, u"newValue cannot be NULL"));
    EXPECT_TRUE(Throws<Base::ArgumentNullException>([] { String::Format(kNullText); }, u"format cannot be NULL"));
}

TEST(StringTransformTest, SourceIsUnchanged) {
    String s(u" Mixed Case ");
    // The copy keeps hold of the original buffer, so the pointer comparison at the end shows that
    // s was neither rewritten nor moved to a new buffer.
    String copy = s;
    (void)s.ToUpper();
    (void)s.Trim();
    (void)s.Replace(u"Case", u"x");
    EXPECT_EQ(s, S(u" Mixed Case "));
    EXPECT_EQ(s.c_str(), copy.c_str());
}

}  // namespace
