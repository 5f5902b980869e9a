/*
 * Pins down how Base::List behaves: storage growth, element lifetime, argument checks, version
 * counting, enumerators, ranges, equality and sorting, and then String::Split, which returns such
 * a list. Many tests are tables whose rows hold a lambda; the loop builds a fresh list, runs the
 * lambda on it and compares elements, version or the thrown exception. The version is what links
 * changes to enumerators: a change that raises it makes enumerators obtained earlier throw.
 * Sorting is held against ReferenceSort, a model that fixes both the final order and the number of
 * exchanges. LopsidedOrder supplies the input on which that model recurses deepest.
 */
#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "Base/List.h"
#include "CollectionTestTypes.h"
#include "LogCapture.h"
#include "StringPrint.h"
#include "ThrowCheck.h"

namespace {

using Base::ArgumentNullException;
using Base::ArgumentOutOfRangeException;
using Base::IEnumerator;
using Base::InvalidOperationException;
using Base::List;
using Base::SmartPtr;
using Base::String;
using basetest::Enumerate;
using basetest::Items;
using basetest::Ranked;
using basetest::S;
using basetest::StringList;
using basetest::Strings;
using basetest::Throws;
using basetest::Tracked;

// An enumerable that is not a list: yields 0 .. count-1.
class Counting : public virtual Base::IEnumerable<int> {
public:
    explicit Counting(int count) : m_Count(count) {}
    // The new enumerator gets its own copy of the count and belongs to the returned SmartPtr, so
    // walks over one object do not disturb each other.
    SmartPtr<IEnumerator<int>> GetEnumerator() const override { return new Enumerator(m_Count); }

private:
    class Enumerator : public virtual IEnumerator<int> {
    public:
        explicit Enumerator(int count) : m_Count(count) {}
        void Reset() override { m_Next = 0; }
        // With a count of 3 this yields 0, 1 and 2 and then returns 0 on further calls. At the end
        // m_Current is left alone, so it keeps the last value.
        int MoveNext() override {
            if (m_Next >= m_Count) return 0;
            m_Current = m_Next++;
            return 1;
        }
        int get_Current() const override { return m_Current; }

    private:
        int m_Count;
        int m_Next = 0;
        // Also 0 before the first MoveNext, so callers must go by MoveNext's result and not by
        // this value.
        int m_Current = 0;
    };
    int m_Count;
};

// ---- Basic operations ---------------------------------------------------------------

TEST(ListTest, NewListIsEmptyWithoutStorage) {
    SmartPtr<List<int>> list = new List<int>();
    EXPECT_EQ(list->get_Count(), 0);
    EXPECT_EQ(list->get_IsEmpty(), 1);
    // Storage is first allocated when an element arrives, not by the constructor.
    EXPECT_EQ(list->get_Capacity(), 0);
    EXPECT_EQ(list->get_Version(), 0);
    EXPECT_EQ(list->get_IsReadOnly(), 0);
    EXPECT_EQ(list->get_IsSynchronized(), 0);
    EXPECT_EQ(list->BinarySearch(0), -1);
}

TEST(ListTest, AddInsertAndRemoveKeepOrder) {
    SmartPtr<List<int>> list = new List<int>();
    for (int v : {10, 20, 30}) list->Add(v);
    list->Insert(0, 5);      // [5, 10, 20, 30]
    list->Insert(2, 15);     // [5, 10, 15, 20, 30]
    list->Insert(5, 35);     // at Count: appends
    EXPECT_EQ(Items(*list), (std::vector<int>{5, 10, 15, 20, 30, 35}));
    EXPECT_EQ(list->get_IsEmpty(), 0);
    list->RemoveAt(0);
    // The first removal moved everything down by one, so index 4 is now the last element, 35.
    list->RemoveAt(4);
    EXPECT_EQ(Items(*list), (std::vector<int>{10, 15, 20, 30}));
    // The arguments are an index and a count, not two indexes: this takes out 15 and 20.
    list->RemoveRange(1, 2);
    EXPECT_EQ(Items(*list), (std::vector<int>{10, 30}));
    list->set_Item(1, 99);
    EXPECT_EQ(list->get_Item(1), 99);
    list->get_Item(0) = 7;  // a writable reference into the storage
    EXPECT_EQ(Items(*list), (std::vector<int>{7, 99}));
}

TEST(ListTest, SearchesUseEqualityFromEitherEnd) {
    SmartPtr<List<String>> list = StringList({u"a", nullptr, u"b", u"", u"a", nullptr});
    EXPECT_EQ(list->IndexOf(u"a"), 0);
    EXPECT_EQ(list->LastIndexOf(u"a"), 4);
    EXPECT_EQ(list->IndexOf(String(nullptr)), 1);
    EXPECT_EQ(list->LastIndexOf(String(nullptr)), 5);
    // A null String and an empty one are different elements here: the null is found at 1 and the
    // empty text at 3.
    EXPECT_EQ(list->IndexOf(S(u"")), 3);
    EXPECT_EQ(list->IndexOf(u"A"), -1);  // case-sensitive
    EXPECT_EQ(list->Contains(u"b"), 1);
    EXPECT_EQ(list->Contains(u"c"), 0);
    // Removes the first match only; the second "a" stays.
    list->Remove(u"a");
    EXPECT_EQ(Items(*list), Strings({nullptr, u"b", u"", u"a", nullptr}));
}

TEST(ListTest, CapacityGrowsByHalfAfterAnExactFirstAllocation) {
    SmartPtr<List<int>> list = new List<int>();
    std::vector<int> capacities;
    for (int i = 0; i < 10; ++i) {
        list->Add(i);
        capacities.push_back(list->get_Capacity());
    }
    // The numbers fit a new capacity of old plus half of old, rounded down, but at least the count
    // needed. From 4 it goes to 4 + 2 = 6, from 6 to 9 and from 9 to 13. From 1 the half is 0, so
    // the needed 2 wins.
    EXPECT_EQ(capacities, (std::vector<int>{1, 2, 3, 4, 6, 6, 9, 9, 9, 13}));
    list->RemoveRange(0, 10);
    EXPECT_EQ(list->get_Capacity(), 13);  // never shrinks but through Clear
    list->Clear();
    EXPECT_EQ(list->get_Capacity(), 0);
    EXPECT_EQ(list->get_Count(), 0);
    // After Clear the growth starts over at 1 instead of returning to the old size.
    list->Add(1);
    EXPECT_EQ(list->get_Capacity(), 1);
}

TEST(ListTest, StringElementsShareTheirBuffer) {
    String text = S(u"shared text");
    SmartPtr<List<String>> list = new List<String>();
    list->Add(text);
    list->Insert(0, text);
    // Comparing addresses, not characters, shows that storing a String copies no text.
    EXPECT_EQ(list->get_Item(0).c_str(), text.c_str());
    EXPECT_EQ(list->get_Item(1).c_str(), text.c_str());
    SmartPtr<List<String>> range = list->GetRange(0, 2);
    EXPECT_EQ(range->get_Item(1).c_str(), text.c_str());
}

// ---- Element lifetime -----------------------------------------------------------------

TEST(ListTest, SharedObjectsAreHeldWhileInTheList) {
    std::vector<int> deaths;
    SmartPtr<Tracked> a = new Tracked(1, &deaths);
    {
        SmartPtr<List<SmartPtr<Tracked>>> list = new List<SmartPtr<Tracked>>();
        list->Add(a);
        list->Add(a);
        // One reference is held by a and one by each of the two elements.
        EXPECT_EQ(a->get_ReferenceCount(), 3);
        list->RemoveAt(0);
        EXPECT_EQ(a->get_ReferenceCount(), 2);
        list->set_Item(0, nullptr);  // overwriting releases the old value
        EXPECT_EQ(a->get_ReferenceCount(), 1);
        list->Add(a);
        // The list is now null and a. The range holds its own reference, so there are three
        // holders: a, the list and the range.
        SmartPtr<List<SmartPtr<Tracked>>> range = list->GetRange(0, 2);
        EXPECT_EQ(a->get_ReferenceCount(), 3);
    }
    // Both lists died with the block and gave back their references; the object lives on through
    // a, so no death is recorded.
    EXPECT_EQ(a->get_ReferenceCount(), 1);
    EXPECT_TRUE(deaths.empty());
}

TEST(ListTest, RemovalsAndDestructionDestroyElementsInIndexOrder) {
    std::vector<int> deaths;
    auto fill = [&](List<SmartPtr<Tracked>>& list) {
        // The list holds the sole reference to each object, so taking an element out destroys it
        // at once and its id is added to deaths.
        for (int i = 0; i < 6; ++i) list.Add(new Tracked(i, &deaths));
    };
    {
        SmartPtr<List<SmartPtr<Tracked>>> list = new List<SmartPtr<Tracked>>();
        fill(*list);
        list->RemoveRange(1, 2);
        EXPECT_EQ(deaths, (std::vector<int>{1, 2}));
        // What remains is 0, 3, 4, 5, so index 2 is id 4. The argument is the very element being
        // removed.
        list->Remove(list->get_Item(2));  // the element with id 4
        EXPECT_EQ(deaths, (std::vector<int>{1, 2, 4}));
        // Emptied before the block ends, so that the next check sees just the ids recorded by the
        // destructor.
        deaths.clear();
    }
    EXPECT_EQ(deaths, (std::vector<int>{0, 3, 5}));  // the list's destructor
    deaths.clear();
    SmartPtr<List<SmartPtr<Tracked>>> list = new List<SmartPtr<Tracked>>();
    fill(*list);
    list->Clear();
    EXPECT_EQ(deaths, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(ListTest, ListAsMemberOfAnotherObject) {
    struct Owner : public virtual Base::Object {
        // A plain member and not a heap object of its own: its lifetime is tied to Owner, so a
        // call that is handed its address must not end up deleting it.
        List<String> names;
    };
    SmartPtr<Owner> owner = new Owner();
    owner->names.Add(u"x");
    // The list is source and target at once; the one element present at the start is added once.
    owner->names.AddRange(&owner->names);
    EXPECT_EQ(Items(owner->names), Strings({u"x", u"x"}));
}

// ---- Argument checks ------------------------------------------------------------------

TEST(ListTest, FailedArgumentChecksThrowAndLeaveTheListAlone) {
    struct Case {
        const char* name;
        std::function<void(List<String>&)> call;
        bool nullArgument;  // ArgumentNullException, else ArgumentOutOfRangeException
        const char16_t* message;
    };
    const char16_t* kOutOfRange = u"index is out of range";
    // Two wordings are in use: get_Item and set_Item report the index as out of range, while the
    // inserting and removing calls report it as invalid.
    const char16_t* kInvalid = u"index is invalid";
    const char16_t* kRange = u"index and/or count are invalid";
    // Insert accepts Count as an index, but the range calls need an index below Count even when
    // the count is 0. InsertRange looks at the index before the collection, so 5 with NULL reports
    // the index. The INT_MAX rows guard against computing index + count in an int: 1 + INT_MAX
    // overflows, and a wrapped negative sum would pass a plain comparison with Count.
    const Case cases[] = {
        {"get_Item -1", [](List<String>& l) { (void)l.get_Item(-1); }, false, kOutOfRange},
        {"get_Item Count", [](List<String>& l) { (void)l.get_Item(3); }, false, kOutOfRange},
        {"const get_Item Count",
         [](List<String>& l) { (void)static_cast<const List<String>&>(l).get_Item(3); }, false, kOutOfRange},
        {"set_Item Count", [](List<String>& l) { l.set_Item(3, u"x"); }, false, kOutOfRange},
        {"set_Item -1", [](List<String>& l) { l.set_Item(-1, u"x"); }, false, kOutOfRange},
        {"Insert -1", [](List<String>& l) { l.Insert(-1, u"x"); }, false, kInvalid},
        {"Insert Count+1", [](List<String>& l) { l.Insert(4, u"x"); }, false, kInvalid},
        {"RemoveAt Count", [](List<String>& l) { l.RemoveAt(3); }, false, kInvalid},
        {"RemoveAt -1", [](List<String>& l) { l.RemoveAt(-1); }, false, kInvalid},
        {"InsertRange -1", [](List<String>& l) { l.InsertRange(-1, &l); }, false, kInvalid},
        {"InsertRange 5 of NULL", [](List<String>& l) { l.InsertRange(5, nullptr); }, false, kInvalid},
        {"InsertRange NULL", [](List<String>& l) { l.InsertRange(1, nullptr); }, true, u"collection is NULL"},
        {"AddRange NULL", [](List<String>& l) { l.AddRange(nullptr); }, true, u"collection cannot be NULL"},
        {"CopyTo NULL", [](List<String>& l) { l.CopyTo(nullptr); }, true, u"collection cannot be NULL"},
        {"GetRange Count,0", [](List<String>& l) { l.GetRange(3, 0); }, false, kRange},
        {"GetRange -1,1", [](List<String>& l) { l.GetRange(-1, 1); }, false, kRange},
        {"GetRange 0,-1", [](List<String>& l) { l.GetRange(0, -1); }, false, kRange},
        {"GetRange 1,3", [](List<String>& l) { l.GetRange(1, 3); }, false, kRange},
        {"GetRange 1,INT_MAX", [](List<String>& l) { l.GetRange(1, INT_MAX); }, false, kRange},
        {"RemoveRange 2,2", [](List<String>& l) { l.RemoveRange(2, 2); }, false, kRange},
        {"RemoveRange 2,INT_MAX", [](List<String>& l) { l.RemoveRange(2, INT_MAX); }, false, kRange},
        {"RemoveRange Count,0", [](List<String>& l) { l.RemoveRange(3, 0); }, false, kRange},
        {"Reverse 0,4", [](List<String>& l) { l.Reverse(0, 4); }, false, kRange},
        {"Reverse INT_MAX,INT_MAX", [](List<String>& l) { l.Reverse(INT_MAX, INT_MAX); }, false, kRange},
        {"Reverse 1,INT_MAX", [](List<String>& l) { l.Reverse(1, INT_MAX); }, false, kRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmartPtr<List<String>> list = StringList({u"a", u"b", u"c"});
        int32_t version = list->get_Version();
        auto call = [&] { c.call(*list); };
        if (c.nullArgument) {
            EXPECT_TRUE(Throws<ArgumentNullException>(call, c.message));
        } else {
            EXPECT_TRUE(Throws<ArgumentOutOfRangeException>(call, c.message));
        }
        EXPECT_EQ(Items(*list), Strings({u"a", u"b", u"c"}));
        // An unchanged version matters as much as unchanged elements, since a rise would break
        // enumerators although nothing was modified.
        EXPECT_EQ(list->get_Version(), version);
    }
}

TEST(ListTest, RangeOperationsOnAnEmptyList) {
    SmartPtr<List<int>> list = new List<int>();
    const char16_t* kRange = u"index and/or count are invalid";
    // With no elements there is no valid index, so even index 0 with count 0 is refused. Reverse()
    // and Sort() without arguments must therefore cope with an empty list instead of failing that
    // check.
    EXPECT_TRUE(Throws<ArgumentOutOfRangeException>([&] { list->GetRange(0, 0); }, kRange));
    EXPECT_TRUE(Throws<ArgumentOutOfRangeException>([&] { list->RemoveRange(0, 0); }, kRange));
    EXPECT_TRUE(Throws<ArgumentOutOfRangeException>([&] { list->Reverse(0, 0); }, kRange));
    list->Reverse();  // nothing, and nothing thrown
    EXPECT_EQ(list->get_Version(), 0);
    list->Sort();
    EXPECT_EQ(list->get_Version(), 0);
}

TEST(ListTest, GetRangeOfZeroInsideTheListIsEmpty) {
    SmartPtr<List<int>> list = new List<int>();
    for (int v : {1, 2, 3}) list->Add(v);
    // A count of 0 is accepted at each existing index, here 0 to 2; index 3 would throw.
    for (int i = 0; i < 3; ++i) {
        SmartPtr<List<int>> range = list->GetRange(i, 0);
        ASSERT_TRUE(range);
        EXPECT_EQ(range->get_Count(), 0);
    }
    EXPECT_EQ(Items(*list->GetRange(1, 2)), (std::vector<int>{2, 3}));
}

TEST(ListTest, ThrowsAreLoggedWithTheOperationsLocation) {
    basetest::LogCapture log;
    ASSERT_TRUE(log.Opened());
    SmartPtr<List<int>> list = new List<int>();
    try {
        list->RemoveAt(0);
        // Reached only when RemoveAt returns normally, which must count as a failure.
        ADD_FAILURE() << "nothing was thrown";
    } catch (ArgumentOutOfRangeException* e) {
        std::string location = e->get_Location().ToUtf8String();
        EXPECT_NE(location.find("RemoveAt"), std::string::npos) << location;
        // The location names the header and ends in some line number. The number is left open, so
        // edits to the header do not break this test.
        EXPECT_NE(location.find("List.h:"), std::string::npos) << location;
        delete e;
    }
    std::string line = log.LineContaining("index is invalid");
    EXPECT_NE(line.find("Throwing Exception (index is invalid) at ("), std::string::npos) << line;
}

// ---- Versions and enumerators -----------------------------------------------------------

TEST(ListTest, VersionRisesOnEveryChangeAndOnlyThen) {
    struct Case {
        const char* name;
        std::function<void(List<String>&)> call;
        int delta;
    };
    // Each row starts from a list of four. RemoveRange counts once per call, even for no elements,
    // while AddRange and InsertRange count once per element added. Reverse counts two for each
    // exchange, one per slot written: four elements need 2 exchanges and give 4, three need 1 and
    // give 2. A write through the reference from get_Item bypasses the list, so it is not counted.
    const Case cases[] = {
        {"Add", [](List<String>& l) { l.Add(u"x"); }, 1},
        {"Insert", [](List<String>& l) { l.Insert(1, u"x"); }, 1},
        {"set_Item", [](List<String>& l) { l.set_Item(0, u"x"); }, 1},
        {"RemoveAt", [](List<String>& l) { l.RemoveAt(0); }, 1},
        {"RemoveRange of 2", [](List<String>& l) { l.RemoveRange(0, 2); }, 1},
        {"RemoveRange of 0", [](List<String>& l) { l.RemoveRange(1, 0); }, 1},
        {"Remove found", [](List<String>& l) { l.Remove(u"c"); }, 1},
        {"Remove not found", [](List<String>& l) { l.Remove(u"z"); }, 0},
        {"Clear", [](List<String>& l) { l.Clear(); }, 1},
        {"AddRange of itself", [](List<String>& l) { l.AddRange(&l); }, 4},
        {"InsertRange of itself", [](List<String>& l) { l.InsertRange(2, &l); }, 4},
        {"Reverse of 4", [](List<String>& l) { l.Reverse(); }, 4},
        {"Reverse of 3", [](List<String>& l) { l.Reverse(1, 3); }, 2},
        {"Reverse of 1", [](List<String>& l) { l.Reverse(2, 1); }, 0},
        {"write through get_Item", [](List<String>& l) { l.get_Item(0) = u"w"; }, 0},
        {"reads", [](List<String>& l) { (void)l.get_Item(1); (void)l.IndexOf(u"b"); (void)l.LastIndexOf(u"b"); (void)l.Contains(u"q"); }, 0},
        {"GetRange", [](List<String>& l) { l.GetRange(0, 4); }, 0},
        {"CopyTo another list",
         [](List<String>& l) {
             // A separate target, so l is only read; copying into l itself would change it.
             SmartPtr<List<String>> other = new List<String>();
             l.CopyTo(other);
         },
         0},
        {"GetEnumerator", [](List<String>& l) { Enumerate(l); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmartPtr<List<String>> list = StringList({u"a", u"b", u"c", u"d"});
        // Filling the list can raise the version too, so the difference is compared and not the
        // value.
        int32_t before = list->get_Version();
        c.call(*list);
        EXPECT_EQ(list->get_Version() - before, c.delta);
    }
}

TEST(ListTest, EnumeratorWalksThenStaysAtTheEnd) {
    SmartPtr<List<String>> list = StringList({u"a", u"b"});
    SmartPtr<IEnumerator<String>> e = list->GetEnumerator();
    EXPECT_EQ(e->get_Current(), S(u""));  // the default element before MoveNext
    EXPECT_FALSE(e->get_Current().IsNull());
    EXPECT_EQ(e->MoveNext(), 1);
    EXPECT_EQ(e->get_Current(), S(u"a"));
    EXPECT_EQ(e->MoveNext(), 1);
    EXPECT_EQ(e->get_Current(), S(u"b"));
    EXPECT_EQ(e->MoveNext(), 0);
    // Calling again at the end is allowed and gives 0 once more, without throwing.
    EXPECT_EQ(e->MoveNext(), 0);
    EXPECT_EQ(e->get_Current(), S(u"b"));
    e->Reset();
    EXPECT_EQ(e->get_Current(), S(u"b"));  // Reset keeps the cached element
    EXPECT_EQ(e->MoveNext(), 1);
    EXPECT_EQ(e->get_Current(), S(u"a"));
}

TEST(ListTest, EnumeratorOverAnEmptyList) {
    SmartPtr<List<SmartPtr<Tracked>>> objects = new List<SmartPtr<Tracked>>();
    SmartPtr<IEnumerator<SmartPtr<Tracked>>> e = objects->GetEnumerator();
    EXPECT_EQ(e->MoveNext(), 0);
    // Before any element is reached, the current one is the default of its type: null for a
    // pointer and 0 for an int.
    EXPECT_TRUE(e->get_Current() == nullptr);
    SmartPtr<List<int>> numbers = new List<int>();
    SmartPtr<IEnumerator<int>> n = numbers->GetEnumerator();
    EXPECT_EQ(n->get_Current(), 0);
    EXPECT_EQ(n->MoveNext(), 0);
}

TEST(ListTest, EnumeratorOfANullListThrows) {
    // The enumerator is built directly, because one obtained from a list has a list by
    // construction.
    EXPECT_TRUE(Throws<ArgumentNullException>([] { Base::ListEnumerator<int> e(nullptr); }, u"list is NULL"));
}

TEST(ListTest, ChangesInvalidateEnumeratorsButNonChangesDoNot) {
    struct Case {
        const char* name;
        std::function<void(List<String>&)> change;
        bool invalidates;
    };
    // What counts is the version, not whether the contents differ: setting an element to its own
    // value invalidates. So does sorting a, b, c, already in order, because partitioning exchanges
    // elements anyway.
    const Case cases[] = {
        {"Add", [](List<String>& l) { l.Add(u"x"); }, true},
        {"set_Item of the same value", [](List<String>& l) { l.set_Item(0, l.get_Item(0)); }, true},
        {"Remove found", [](List<String>& l) { l.Remove(u"a"); }, true},
        {"Sort", [](List<String>& l) { l.Sort(); }, true},
        {"Remove not found", [](List<String>& l) { l.Remove(u"zzz"); }, false},
        {"write through get_Item", [](List<String>& l) { l.get_Item(1) = u"changed"; }, false},
        {"Reverse of one", [](List<String>& l) { l.Reverse(0, 1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmartPtr<List<String>> list = StringList({u"a", u"b", u"c"});
        SmartPtr<IEnumerator<String>> e = list->GetEnumerator();
        // Two enumerators are made before the change, so MoveNext and Reset are tested
        // independently of each other.
        SmartPtr<IEnumerator<String>> r = list->GetEnumerator();
        // Caches "a" in e, which must remain readable even after the list has changed.
        ASSERT_EQ(e->MoveNext(), 1);
        c.change(*list);
        if (c.invalidates) {
            EXPECT_TRUE(Throws<InvalidOperationException>([&] { e->MoveNext(); },
                                                          u"enumerator is invalidated, MoveNext() failed"));
            EXPECT_TRUE(
                Throws<InvalidOperationException>([&] { r->Reset(); }, u"enumerator is invalidated, Reset() failed"));
            EXPECT_EQ(e->get_Current(), S(u"a"));  // still the cached element
        } else {
            EXPECT_EQ(e->MoveNext(), 1);
            // Read after the change on purpose: in the row that writes through get_Item, the
            // enumerator has to deliver "changed", which shows that it reads the list and not a
            // copy.
            EXPECT_EQ(e->get_Current(), list->get_Item(1));
            // Must not throw; an exception that escapes from here fails the test.
            r->Reset();
        }
    }
}

// ---- Ranges ------------------------------------------------------------------------------

TEST(ListTest, RangesOfTheListItself) {
    struct Case {
        const char* name;
        std::function<void(List<String>&)> call;
        std::vector<String> expected;
    };
    // The source grows while it is read, so the calls must work from the elements present at the
    // start; a loop up to the current count would chase its own end. Inserting a, b at index 1 of
    // a, b gives a, then a, b, then b. CopyTo appends to its target, so here it acts like
    // AddRange.
    const Case cases[] = {
        {"AddRange", [](List<String>& l) { l.AddRange(&l); }, Strings({u"a", u"b", u"a", u"b"})},
        {"CopyTo", [](List<String>& l) { l.CopyTo(&l); }, Strings({u"a", u"b", u"a", u"b"})},
        {"InsertRange at 0", [](List<String>& l) { l.InsertRange(0, &l); }, Strings({u"a", u"b", u"a", u"b"})},
        {"InsertRange at 1", [](List<String>& l) { l.InsertRange(1, &l); }, Strings({u"a", u"a", u"b", u"b"})},
        {"InsertRange at Count", [](List<String>& l) { l.InsertRange(2, &l); }, Strings({u"a", u"b", u"a", u"b"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmartPtr<List<String>> list = StringList({u"a", u"b"});
        c.call(*list);
        EXPECT_EQ(Items(*list), c.expected);
    }
}

TEST(ListTest, RangesFromOtherCollections) {
    SmartPtr<List<int>> list = new List<int>();
    list->Add(100);
    list->Add(200);
    Counting three(3);
    list->AddRange(&three);  // walked with its enumerator
    EXPECT_EQ(Items(*list), (std::vector<int>{100, 200, 0, 1, 2}));
    list->InsertRange(1, &three);
    EXPECT_EQ(Items(*list), (std::vector<int>{100, 0, 1, 2, 200, 0, 1, 2}));
    SmartPtr<List<int>> other = new List<int>();
    other->Add(7);
    // The list has 8 elements, so index 8 is Count and the insertion appends.
    list->InsertRange(8, other);
    list->AddRange(other);
    EXPECT_EQ(Items(*list), (std::vector<int>{100, 0, 1, 2, 200, 0, 1, 2, 7, 7}));
    Counting none(0);
    int32_t version = list->get_Version();
    list->InsertRange(0, &none);
    list->AddRange(&none);
    // Unlike RemoveRange with a count of 0, adding an empty collection leaves the version alone.
    EXPECT_EQ(list->get_Version(), version);
}

TEST(ListTest, ReverseExchangesInPlace) {
    struct Case {
        int index;
        int count;
        std::vector<int> expected;
    };
    // Index and count again: 1 and 3 exchange the elements at 1 and 3 around the one at 2. With an
    // odd count the middle element stays put, and counts of 1 and 0 change nothing.
    const Case cases[] = {
        {0, 5, {5, 4, 3, 2, 1}},
        {1, 3, {1, 4, 3, 2, 5}},
        {0, 2, {2, 1, 3, 4, 5}},
        {4, 1, {1, 2, 3, 4, 5}},
        {2, 0, {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << "," << c.count);
        SmartPtr<List<int>> list = new List<int>();
        for (int v = 1; v <= 5; ++v) list->Add(v);
        list->Reverse(c.index, c.count);
        EXPECT_EQ(Items(*list), c.expected);
    }
    SmartPtr<List<int>> list = new List<int>();
    for (int v = 1; v <= 4; ++v) list->Add(v);
    list->Reverse();
    EXPECT_EQ(Items(*list), (std::vector<int>{4, 3, 2, 1}));
}

// ---- Equality ------------------------------------------------------------------------------

// A class derived from a list type: still that list type for Equals.
class NamedList : public List<String> {};

TEST(ListTest, EqualsComparesTypeCountAndElements) {
    SmartPtr<List<String>> ab = StringList({u"a", u"b"});
    SmartPtr<List<String>> empty = new List<String>();
    SmartPtr<List<int>> emptyInts = new List<int>();
    SmartPtr<NamedList> derived = new NamedList();
    derived->Add(u"a");
    derived->Add(u"b");
    // Another kind of object, so Equals has to test the type before it looks for elements.
    SmartPtr<Tracked> notAList = new Tracked(0, nullptr);
    struct Case {
        const char* name;
        // Borrowed pointers; the SmartPtr variables of this test keep the objects alive while the
        // table is used.
        Base::Object* a;
        Base::Object* b;
        int expected;
    };
    SmartPtr<List<String>> ab2 = StringList({u"a", u"b"});
    SmartPtr<List<String>> ba = StringList({u"b", u"a"});
    SmartPtr<List<String>> abc = StringList({u"a", u"b", u"c"});
    SmartPtr<List<String>> aNull = StringList({u"a", nullptr});
    SmartPtr<List<String>> aEmpty = StringList({u"a", u""});
    SmartPtr<List<String>> empty2 = new List<String>();
    // Two empty lists hold nothing that could differ, yet they are unequal when their element
    // types differ. A null and an empty string are unequal as elements as well.
    const Case cases[] = {
        {"itself", ab.Get(), ab.Get(), 1},
        {"same strings", ab.Get(), ab2.Get(), 1},
        {"other order", ab.Get(), ba.Get(), 0},
        {"other count", ab.Get(), abc.Get(), 0},
        {"null is not empty", aNull.Get(), aEmpty.Get(), 0},
        {"two empty", empty.Get(), empty2.Get(), 1},
        {"empty of other element type", empty.Get(), emptyInts.Get(), 0},
        {"derived list type", ab.Get(), derived.Get(), 1},
        {"not a list", ab.Get(), notAList.Get(), 0},
        {"NULL", ab.Get(), nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a->Equals(c.b), c.expected);
    }
}

TEST(ListTest, EqualityScansUseTheStoredElementsEquals) {
    SmartPtr<List<SmartPtr<Ranked>>> list = new List<SmartPtr<Ranked>>();
    list->Add(new Ranked(1, 0));
    // Stands before the match, so the scan for rank 2 has to get past a null element without
    // calling a method on it.
    list->Add(nullptr);
    list->Add(new Ranked(2, 0));
    SmartPtr<Ranked> other = new Ranked(2, 99);  // a different object of equal rank
    EXPECT_EQ(list->IndexOf(other), 2);
    EXPECT_EQ(list->Contains(other), 1);
    EXPECT_EQ(list->IndexOf(nullptr), 1);
    // Takes out the stored object that is equal, although it is not the object passed in.
    list->Remove(other);
    EXPECT_EQ(list->get_Count(), 2);
    EXPECT_EQ(list->Contains(other), 0);

    // Identity for a class without its own Equals.
    SmartPtr<List<SmartPtr<Tracked>>> tracked = new List<SmartPtr<Tracked>>();
    SmartPtr<Tracked> t = new Tracked(1, nullptr);
    tracked->Add(t);
    // The same id in another object does not count as equal; only the stored object itself is
    // found.
    EXPECT_EQ(tracked->Contains(new Tracked(1, nullptr)), 0);
    EXPECT_EQ(tracked->Contains(t), 1);
}

// ---- Sorting --------------------------------------------------------------------------------

TEST(ListTest, SortPutsNullAndEmptyStringsFirst) {
    SmartPtr<List<String>> list = StringList({u"b", nullptr, u"B", u"a", u""});
    list->Sort();
    // The order goes by character code and respects case: "B" is 0x42 and comes before "a", 0x61.
    EXPECT_EQ(Items(*list), Strings({nullptr, u"", u"B", u"a", u"b"}));
}

TEST(ListTest, SortOrdersPlainValuesLikeTheStandardSort) {
    // A fixed seed gives the same values in each run, so a failure can be repeated.
    std::mt19937 random(12345);
    for (int size : {0, 1, 2, 3, 10, 257, 1000}) {
        SCOPED_TRACE(size);
        SmartPtr<List<int>> list = new List<int>();
        std::vector<int> expected;
        for (int i = 0; i < size; ++i) {
            // The cast comes before the subtraction because the generator returns an unsigned
            // value, which would wrap below zero. The result lies in -25 to 24.
            int v = static_cast<int>(random() % 50) - 25;  // many duplicates
            list->Add(v);
            expected.push_back(v);
        }
        std::sort(expected.begin(), expected.end());
        list->Sort();
        EXPECT_EQ(Items(*list), expected);
    }
}

// The sort as the algorithm is defined, on a vector: the left part by
// recursion, the right part by the loop. It counts exchanges and depth.
struct ReferenceSort {
    std::vector<SmartPtr<Ranked>> items;
    // Includes exchanges of an element with itself, because the list's version counts those as
    // well.
    int exchanges = 0;
    int depth = 0;
    int maxDepth = 0;

    void Swap(int a, int b) {
        std::swap(items[a], items[b]);
        ++exchanges;
    }
    // Orders lo to hi, both included, around one element and returns its final index. The pivot is
    // parked at hi, and the slots from lo up to but not including store hold what is smaller. For
    // ranks 3, 1, 2 with pivot index 1, parking gives 3, 2, 1; nothing is below 1, so store stays
    // 0, and the last exchange gives 1, 2, 3 and returns 0.
    int Partition(int lo, int hi, int pivotIndex) {
        // A copy and not a reference into the vector, since the next exchange puts another element
        // into that slot.
        SmartPtr<Ranked> pivot = items[pivotIndex];
        Swap(pivotIndex, hi);
        int store = lo;
        for (int i = lo; i < hi; ++i) {
            // Strictly less: elements equal to the pivot stay on its right. Changing this would
            // alter both the order of equal elements and the exchange count.
            if (Base::Operations<SmartPtr<Ranked>>::Compare(items[i], pivot) < 0) {
                Swap(i, store);
                ++store;
            }
        }
        Swap(store, hi);
        return store;
    }
    // The two sides share no slots, so the result and the exchange count do not depend on which
    // side is sorted first; a sort that picks another sequence can still match this model exactly.
    void QuickSort(int lo, int hi) {
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        while (lo < hi) {
            int p = Partition(lo, hi, lo + (hi - lo) / 2);
            // When the pivot lands on lo this range is empty. The call then does nothing but still
            // counts as a level of depth.
            QuickSort(lo, p - 1);
            lo = p + 1;
        }
        --depth;
    }
};

TEST(ListTest, SortGivesExactlyTheDefinedUnstableOrder) {
    std::mt19937 random(777);
    for (int round = 0; round < 40; ++round) {
        int size = 2 + static_cast<int>(random() % 60);
        SCOPED_TRACE(testing::Message() << "round " << round << ", size " << size);
        ReferenceSort reference;
        SmartPtr<List<SmartPtr<Ranked>>> list = new List<SmartPtr<Ranked>>();
        for (int i = 0; i < size; ++i) {
            // Few ranks, so equal elements (told apart by tag) are common, and some nulls.
            SmartPtr<Ranked> r = random() % 8 == 0 ? nullptr : new Ranked(static_cast<int>(random() % 5), i);
            // The same object goes into both containers, which lets the comparison below go by
            // address.
            reference.items.push_back(r);
            list->Add(r);
        }
        reference.QuickSort(0, size - 1);
        int32_t before = list->get_Version();
        list->Sort();
        ASSERT_EQ(list->get_Count(), size);
        // Addresses and not ranks: two equal elements in swapped places would otherwise go
        // unnoticed.
        for (int i = 0; i < size; ++i) EXPECT_EQ(list->get_Item(i).Get(), reference.items[i].Get()) << i;
        // Each exchange writes two slots and raises the version by two, so a skipped self-exchange
        // would show up here even with the right order.
        EXPECT_EQ(list->get_Version() - before, 2 * reference.exchanges);
    }
}

TEST(ListTest, SortOfObjectsWithoutAnOrderMovesNullsToTheFront) {
    SmartPtr<List<SmartPtr<Tracked>>> list = new List<SmartPtr<Tracked>>();
    for (int i = 0; i < 9; ++i) list->Add(i % 3 == 1 ? nullptr : new Tracked(i, nullptr));
    list->Sort();
    // The nulls were added at 1, 4 and 7, three in all, so they must fill indexes 0 to 2. The
    // order of the other objects is left open.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(list->get_Item(i) == nullptr, i < 3) << i;
}

TEST(ListTest, SortWithoutATotalOrderThrows) {
    SmartPtr<List<double>> list = new List<double>();
    // NaN is neither less than, equal to nor greater than another number, so no order can be
    // found. It sits at index 1, the middle of 0 to 3 by the model's rule, and thus becomes the
    // first pivot.
    for (double v : {3.0, std::nan(""), 1.0, 2.0}) list->Add(v);
    EXPECT_TRUE(Throws<InvalidOperationException>([&] { list->Sort(); },
                                                  u"comparison operators did not work correctly"));
    // The list keeps its count after the throw, but the order of the elements is not promised.
    EXPECT_EQ(list->get_Count(), 4);
}

// Values for which every partition of the defined sort takes the largest
// element of its range as the pivot, so the left part is always all but one
// element: built by running the partitions backwards over slot numbers.
std::vector<int> LopsidedOrder(int n) {
    // Maps each current position to the index it had at the start, so that values are assigned to
    // the original order.
    std::vector<int> slot(n);
    std::vector<int> value(n, 0);
    for (int i = 0; i < n; ++i) slot[i] = i;
    // Each pass plays one partition of 0 to hi. The element now in the middle gets the largest
    // value still free, hi, and then moves to the end as the pivot. The other elements are all
    // smaller and are exchanged with themselves, so this one swap is the whole effect. For n = 4
    // the result is 1, 3, 0, 2: the pivots are 3, then 2, then 1, and the slot not visited keeps
    // 0.
    for (int hi = n - 1; hi >= 1; --hi) {
        int mid = hi / 2;
        value[slot[mid]] = hi;
        std::swap(slot[mid], slot[hi]);
    }
    return value;
}

void* SortOnThread(void* arg) {
    // The argument must have been passed as a List<int>*, since a void* can only be turned back
    // into the type it came from. The list is borrowed, not owned.
    static_cast<List<int>*>(arg)->Sort();
    return nullptr;
}

TEST(ListTest, SortOfALopsidedOrderNeedsLittleStack) {
    constexpr int kSize = 4000;
    std::vector<int> values = LopsidedOrder(kSize);
    // The order really is lopsided: the defined recursion goes kSize deep.
    ReferenceSort reference;
    for (int v : values) reference.items.push_back(new Ranked(v, 0));
    reference.QuickSort(0, kSize - 1);
    // Checks the test data itself: if the order stopped being lopsided, the small stack below
    // would prove nothing.
    ASSERT_EQ(reference.maxDepth, kSize);

    SmartPtr<List<int>> list = new List<int>();
    for (int v : values) list->Add(v);
    // A thread with a small stack: kSize nested frames would not fit in it.
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    // The size is set through pthreads because std::thread offers no way to do so. 256 KiB shared
    // by 4000 frames leaves about 65 bytes for each.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, &SortOnThread, list.Get()), 0);
    // The list must not be read or released before the thread has finished, so the join comes
    // ahead of the checks.
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
    // The values are 0 to kSize - 1, each once, so after sorting the element at i is i.
    for (int i = 0; i < kSize; ++i) ASSERT_EQ(list->get_Item(i), i);
}

// ---- Split -------------------------------------------------------------------------------------

TEST(StringSplitTest, KeepsEveryPart) {
    struct Case {
        const char16_t* text;  // nullptr: the null String
        const char16_t* separators;
        std::vector<String> expected;
    };
    // The separators are a set of single characters, each of which splits, so there is one part
    // more than there are separators found: "a,,b," has three commas and gives four parts. An
    // empty set leaves the text whole, and a null text gives one empty part.
    const Case cases[] = {
        {u"a,,b,", u",", Strings({u"a", u"", u"b", u""})},
        {u"a,b", u",", Strings({u"a", u"b"})},
        {u",", u",", Strings({u"", u""})},
        {u"a;b,c", u";,", Strings({u"a", u"b", u"c"})},
        {u"abc", u"", Strings({u"abc"})},
        {u"abc", u"x", Strings({u"abc"})},
        {u"", u",", Strings({u""})},
        {nullptr, u",", Strings({u""})},
        {u"Path=C:\\a;;C:\\b", u";", Strings({u"Path=C:\\a", u"", u"C:\\b"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(String(c.text).ToUtf8String());
        SmartPtr<List<String>> parts = S(c.text).Split(c.separators);
        ASSERT_TRUE(parts);
        EXPECT_EQ(Items(*parts), c.expected);
        for (int i = 0; i < parts->get_Count(); ++i) EXPECT_FALSE(parts->get_Item(i).IsNull()) << i;
    }
}

TEST(StringSplitTest, ResultBelongsToTheCaller) {
    List<String>* parts = S(u"x y").Split(u" ");
    // Split returns a raw pointer with a count of 0, so nobody owns the list yet. Putting it into
    // a SmartPtr raises the count to 1 and sees to its release.
    EXPECT_EQ(parts->get_ReferenceCount(), 0);
    SmartPtr<List<String>> owner = parts;
    EXPECT_EQ(parts->get_ReferenceCount(), 1);
}

TEST(StringSplitTest, NullSeparatorsThrow) {
    // A null separator text is refused, whereas an empty one is accepted and simply does not
    // split.
    EXPECT_TRUE(Throws<ArgumentNullException>([] { delete S(u"a,b").Split(nullptr); }, u"Argument Separators is NULL"));
}

}  // namespace
