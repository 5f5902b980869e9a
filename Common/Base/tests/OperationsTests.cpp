/*
 * Checks the static functions of Base::Operations, which give equality, order and hash for
 * strings, plain values and shared objects. Most tests walk a table of pairs with the expected
 * results and compare exact numbers, because Equals must return 0 or 1 and Compare must return -1,
 * 0 or 1. For shared objects the answers come from the object's own virtual methods, with null
 * handled before any call.
 */
#include <cmath>
#include <cstdint>
#include <string_view>

#include <gtest/gtest.h>

#include "Base/Operations.h"
#include "CollectionTestTypes.h"
#include "StringPrint.h"
#include "ThrowCheck.h"

namespace {

using Base::Operations;
using Base::SmartPtr;
using Base::String;
using basetest::Ranked;
using basetest::S;
using basetest::Tracked;

TEST(OperationsTest, StringEqualityAndOrder) {
    struct Case {
        const char16_t* a;  // nullptr: the null String
        const char16_t* b;
        int equals;
        int compare;
    };
    // The null String and the empty one are different values, ordered null, then empty, then any
    // text. Several pairs appear in both directions to show that the sign flips.
    const Case cases[] = {
        {nullptr, nullptr, 1, 0},
        {nullptr, u"", 0, -1},
        {u"", nullptr, 0, 1},
        {nullptr, u"a", 0, -1},
        {u"", u"", 1, 0},
        {u"", u"a", 0, -1},
        {u"a", u"a", 1, 0},
        {u"a", u"b", 0, -1},
        {u"b", u"a", 0, 1},
        {u"a", u"A", 0, 1},      // case-sensitive: 'A' (0x41) sorts before 'a'
        {u"ab", u"a", 0, 1},     // a prefix sorts first
        {u"a", u"ab", 0, -1},
        {u"\uFFFF", u"a", 0, 1}, // units compare as unsigned numbers
        {u"\u00E9", u"e\u0301", 0, 1},  // no normalisation
    };
    for (const Case& c : cases) {
        String a = S(c.a);
        String b = S(c.b);
        // Names the failing pair, since the checks below are the same for each row.
        SCOPED_TRACE(testing::Message() << testing::PrintToString(a) << " vs " << testing::PrintToString(b));
        EXPECT_EQ(Operations<String>::Equals(a, b), c.equals);
        EXPECT_EQ(Operations<String>::Compare(a, b), c.compare);
    }
}

TEST(OperationsTest, StringsCompareUpToTheirFirstNul) {
    // The length 5 is passed explicitly, because a view built from the pointer alone would end at
    // the NUL and never hold "cd".
    String withNul(std::u16string_view(u"ab\0cd", 5));
    EXPECT_EQ(Operations<String>::Equals(withNul, S(u"ab")), 1);
    EXPECT_EQ(Operations<String>::Compare(withNul, S(u"ab")), 0);
    // Strings that compare equal must also hash alike, so the hash has to stop at the same NUL.
    EXPECT_EQ(Operations<String>::GetHashCode(withNul), Operations<String>::GetHashCode(S(u"ab")));
}

TEST(OperationsTest, StringHash) {
    struct Case {
        const char16_t* text;
        uint32_t hash;
    };
    // Null and empty share hash 0 although Equals tells them apart, which is allowed because a
    // hash may collide. "Path" and "PATH" differ, so the hash is case-sensitive like Equals.
    const Case cases[] = {
        {nullptr, 0},
        {u"", 0},
        {u"a", 0x20061},
        {u"ab", 0x400A0},
        {u"abc", 0x60123},
        {u"Path", 0x80384},
        {u"PATH", 0x80364},
        {u"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 0x500028},  // 40 units: h wraps
        {u"The quick brown fox jumps over the lazy dog", 0x563206},
        {u"\uFFFF\u00E9", 0x4FF16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(S(c.text)));
        // The raw text and the String must give the same number, so a hash computed either way can
        // be used for the same lookup.
        EXPECT_EQ(Base::HashString(c.text), c.hash);
        EXPECT_EQ(Operations<String>::GetHashCode(S(c.text)), c.hash);
    }
}

// The negative value shows that enums are ordered by their signed number: Blue (-3) comes before
// Red (1).
enum class Colour : int32_t { Red = 1, Green = 2, Blue = -3 };

TEST(OperationsTest, PlainValues) {
    EXPECT_EQ(Operations<int>::Equals(3, 3), 1);
    EXPECT_EQ(Operations<int>::Equals(3, 4), 0);
    EXPECT_EQ(Operations<int>::Compare(3, 4), -1);
    EXPECT_EQ(Operations<int>::Compare(4, 4), 0);
    EXPECT_EQ(Operations<int>::Compare(5, 4), 1);
    // Read as a signed 16-bit number, 0xFFFF would be -1 and sort first. As unsigned it is 65535
    // and sorts last.
    EXPECT_EQ(Operations<unsigned short>::Compare(0xFFFF, 1), 1);
    EXPECT_EQ(Operations<Colour>::Compare(Colour::Blue, Colour::Red), -1);
    EXPECT_EQ(Operations<Colour>::Equals(Colour::Green, Colour::Green), 1);

    // Two cells of one array, because C++ defines the order of pointers only within the same array
    // or object.
    int cells[2] = {0, 0};
    EXPECT_EQ(Operations<int*>::Compare(&cells[0], &cells[1]), -1);
    EXPECT_EQ(Operations<int*>::Equals(&cells[1], &cells[1]), 1);

    // The low 32 bits of the value.
    EXPECT_EQ(Operations<int>::GetHashCode(-1), 0xFFFFFFFFu);
    // The upper half, 0x12345678, plays no part, so values that differ only there share a hash.
    EXPECT_EQ(Operations<uint64_t>::GetHashCode(0x123456789ABCDEF0ull), 0x9ABCDEF0u);
    EXPECT_EQ(Operations<unsigned short>::GetHashCode(0xBEEF), 0xBEEFu);
    EXPECT_EQ(Operations<Colour>::GetHashCode(Colour::Blue), static_cast<uint32_t>(-3));
    // Only the numeric value is used and the pointer is never followed. The low 32 bits of
    // 0x500000007 are 7.
    void* handle = reinterpret_cast<void*>(uintptr_t{0x0000000500000007ull});
    EXPECT_EQ(Operations<void*>::GetHashCode(handle), 7u);
}

TEST(OperationsTest, PlainValuesWithoutATotalOrderThrow) {
    // NaN is neither less than, equal to nor greater than 1.0, so Compare has no answer to give
    // and throws. Equals still answers 0, and ordinary doubles compare as usual.
    double nan = std::nan("");
    EXPECT_TRUE(basetest::Throws<Base::InvalidOperationException>(
        [&] { Operations<double>::Compare(nan, 1.0); }, u"comparison operators did not work correctly"));
    EXPECT_EQ(Operations<double>::Equals(nan, nan), 0);
    EXPECT_EQ(Operations<double>::Compare(1.0, 2.0), -1);
}

// Equal to everything, to show which side's Equals decides.
class Agreeable : public virtual Base::Object {
public:
    int Equals(Base::Object*) override { return 5; }  // any non-zero is "equal"
    // Not -1, so the tests can see that Compare passes on only the sign.
    int CompareTo(Base::Object*) override { return -42; }
    unsigned int GetHashCode() override { return 0xABCDu; }
};

TEST(OperationsTest, SharedObjects) {
    using P = SmartPtr<Base::Object>;
    P nothing;
    P plain = new Tracked(1, nullptr);
    P plain2 = new Tracked(1, nullptr);
    P agreeable = new Agreeable();
    P one = new Ranked(1, 0);
    // Differs from one in the second argument only, and the table expects the two to be equal in
    // value and in order.
    P oneAgain = new Ranked(1, 1);
    P two = new Ranked(2, 0);
    struct Case {
        const char* name;
        P a;
        P b;
        int equals;
        int compare;
    };
    // Only the first object is asked. With agreeable first, its 5 becomes 1 and its -42 becomes
    // -1. With the pair swapped, Object's own methods answer 0 and 0. Compare does not consult
    // Equals, so a pair can be equal and still give -1.
    const Case cases[] = {
        {"both null", nothing, nothing, 1, 0},
        {"null first", nothing, plain, 0, -1},
        {"null second", plain, nothing, 0, 1},
        {"same object", plain, plain, 1, 0},
        {"identity", plain, plain2, 0, 0},  // Object's CompareTo: 0 for non-null
        {"first's Equals decides (yes)", agreeable, plain, 1, -1},
        {"first's Equals decides (no)", plain, agreeable, 0, 0},
        {"equal by value", one, oneAgain, 1, 0},
        {"ordered, sign only", one, two, 0, -1},
        {"ordered the other way", two, one, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Operations<P>::Equals(c.a, c.b), c.equals);
        EXPECT_EQ(Operations<P>::Compare(c.a, c.b), c.compare);
    }
    // Null has no object to ask, so its hash is fixed at 0.
    EXPECT_EQ(Operations<P>::GetHashCode(nothing), 0u);
    EXPECT_EQ(Operations<P>::GetHashCode(agreeable), 0xABCDu);
    EXPECT_EQ(Operations<P>::GetHashCode(plain), plain->GetHashCode());
    // A SmartPtr to a derived type works the same way, and the object's own GetHashCode supplies
    // the 9.
    EXPECT_EQ(Operations<SmartPtr<Ranked>>::GetHashCode(SmartPtr<Ranked>(new Ranked(9, 0))), 9u);
}

}  // namespace
