/*
 * Exercises a hash table with chained bins: keys and values, bin layout and growth, pairs,
 * versions, enumerators and the release of stored objects. The tests build a table, change it, and
 * read it back by lookup or by walking an enumerator. Integer keys fall into predictable bins, so
 * the layout tests can compare whole key sequences. A version number links changes to enumerators:
 * once a change has raised it, an enumerator opened earlier throws on MoveNext or Reset. A closing
 * test runs random operations on the table and on a std::map and compares the two.
 */
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Box.h"
#include "Base/Dictionary.h"
#include "Base/Exception.h"
#include "CollectionTestTypes.h"
#include "LogCapture.h"
#include "StringPrint.h"
#include "ThrowCheck.h"

namespace {

using Base::ArgumentNullException;
using Base::Box;
using Base::Dictionary;
using Base::ICollection;
using Base::IEnumerator;
using Base::InvalidOperationException;
using Base::KeyNotFoundException;
using Base::KeyValuePair;
using Base::List;
using Base::SmartPtr;
using Base::String;
using basetest::Items;
using basetest::S;
using basetest::Strings;
using basetest::Throws;
using basetest::Tracked;

using IntMap = Dictionary<int, int>;
using IntPair = SmartPtr<KeyValuePair<int, int>>;
using TextMap = Dictionary<String, int>;
using TextPair = SmartPtr<KeyValuePair<String, int>>;

// The keys in enumeration order.
template <class K, class V>
std::vector<K> KeysInOrder(const Dictionary<K, V>& d) {
    // Keys are copied out at each step because the enumerator refills a single pair object.
    // Collecting the pairs themselves would show the last key over and over.
    std::vector<K> keys;
    SmartPtr<IEnumerator<SmartPtr<KeyValuePair<K, V>>>> e = d.GetEnumerator();
    while (e->MoveNext()) keys.push_back(e->get_Current()->Key);
    return keys;
}

// ---- Keys and values --------------------------------------------------------------------

TEST(DictionaryTest, NewDictionaryIsEmptyWithSeventeenBins) {
    SmartPtr<TextMap> d = new TextMap();
    EXPECT_EQ(d->get_Count(), 0);
    EXPECT_EQ(d->get_BinCount(), 17);
    EXPECT_EQ(d->get_Version(), 0);
    EXPECT_EQ(d->get_IsReadOnly(), 0);
    EXPECT_EQ(d->get_IsSynchronized(), 0);
    // ContainsKey on a table without entries answers 0 and does not throw.
    EXPECT_EQ(d->ContainsKey(u"a"), 0);
}

TEST(DictionaryTest, SetAddAndLookUp) {
    SmartPtr<TextMap> d = new TextMap();
    d->set_Item(u"one", 1);
    d->Add(u"two", 2);
    EXPECT_EQ(d->get_Count(), 2);
    EXPECT_EQ(d->get_Item(u"one"), 1);
    EXPECT_EQ(d->get_Item(u"two"), 2);
    EXPECT_EQ(d->ContainsKey(u"two"), 1);
    // TryGetValue returns 1 or 0 and hands the value back through this reference, whereas get_Item
    // throws for a missing key.
    int value = 0;
    EXPECT_EQ(d->TryGetValue(u"two", value), 1);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(d->ContainsValue(2), 1);
    EXPECT_EQ(d->ContainsValue(3), 0);
}

TEST(DictionaryTest, AddOfAPresentKeyReplacesItsValue) {
    SmartPtr<TextMap> d = new TextMap();
    d->Add(u"key", 1);
    // Add on a present key acts like set_Item. The .NET Dictionary throws in this case, so code
    // carried over from there must not count on Add to detect duplicates.
    d->Add(u"key", 2);  // nothing thrown
    EXPECT_EQ(d->get_Count(), 1);
    EXPECT_EQ(d->get_Item(u"key"), 2);
    d->set_Item(u"key", 3);
    EXPECT_EQ(d->get_Count(), 1);
    EXPECT_EQ(d->get_Item(u"key"), 3);
}

TEST(DictionaryTest, ReplacingAValueKeepsTheStoredKey) {
    SmartPtr<Dictionary<String, int>> d = new Dictionary<String, int>();
    String first = S(u"name");
    d->Add(first, 1);
    d->Add(S(u"name"), 2);  // an equal key in another buffer
    SmartPtr<ICollection<String>> keys = d->get_Keys();
    // get_Keys is declared to return an ICollection, which is used here as a List to reach an
    // element by index. The ASSERT stops the test if the object behind it is of another type.
    SmartPtr<List<String>> list = keys.DynamicCast<List<String>>();
    ASSERT_TRUE(list);
    // Compares buffer addresses, not text, since the two texts are equal anyway. The check relies
    // on copies of a String sharing one buffer.
    EXPECT_EQ(list->get_Item(0).c_str(), first.c_str());
}

TEST(DictionaryTest, NullAndEmptyStringsAreDistinctKeys) {
    SmartPtr<TextMap> d = new TextMap();
    d->Add(String(nullptr), 1);
    d->Add(S(u""), 2);
    EXPECT_EQ(d->get_Count(), 2);
    EXPECT_EQ(d->get_Item(String(nullptr)), 1);
    EXPECT_EQ(d->get_Item(S(u"")), 2);
    // Removing the empty string must leave the null entry alone, so neither the hash nor the
    // comparison may be trusted to treat the two as one key.
    EXPECT_EQ(d->Remove(S(u"")), 1);
    EXPECT_EQ(d->ContainsKey(String(nullptr)), 1);
    EXPECT_EQ(d->ContainsKey(S(u"")), 0);
}

TEST(DictionaryTest, KeysAreCaseSensitive) {
    SmartPtr<TextMap> d = new TextMap();
    d->Add(u"Path", 1);
    d->Add(u"PATH", 2);
    EXPECT_EQ(d->get_Count(), 2);
    EXPECT_EQ(d->get_Item(u"Path"), 1);
    EXPECT_EQ(d->get_Item(u"PATH"), 2);
    EXPECT_EQ(d->ContainsKey(u"path"), 0);
}

TEST(DictionaryTest, MissingKeyThrowsKeyNotFoundWithAnEmptyMessage) {
    // The capture has to be open before the throw, because the log line checked at the end is
    // written when the exception is raised.
    basetest::LogCapture log;
    ASSERT_TRUE(log.Opened());
    SmartPtr<TextMap> d = new TextMap();
    d->Add(u"present", 1);
    try {
        d->get_Item(u"absent");
        ADD_FAILURE() << "nothing was thrown";
    } catch (KeyNotFoundException* e) {
        // An empty String is expected and not a null one; the two are different values, as the
        // test of null and empty keys shows.
        EXPECT_EQ(e->get_Message(), S(u""));
        EXPECT_EQ(e->get_HResult(), 0u);
        std::string location = e->get_Location().ToUtf8String();
        EXPECT_NE(location.find("get_Item"), std::string::npos) << location;
        EXPECT_NE(location.find("Dictionary.h:"), std::string::npos) << location;
        // Exceptions are thrown as pointers to heap objects, so the handler that catches one also
        // has to delete it.
        delete e;
    }
    // The parentheses after the word Exception are empty because the message is empty.
    EXPECT_NE(log.Contents().find("Throwing Exception () at ("), std::string::npos);
}

TEST(DictionaryTest, TryGetValueOfAnAbsentKeyLeavesTheOutput) {
    SmartPtr<Dictionary<int, String>> d = new Dictionary<int, String>();
    d->Add(1, u"one");
    // A recognisable starting value shows that a failed lookup does not overwrite the output, not
    // even with a default.
    String out = S(u"before");
    EXPECT_EQ(d->TryGetValue(2, out), 0);
    EXPECT_EQ(out, S(u"before"));
}

TEST(DictionaryTest, RemoveReportsWhetherAnEntryWent) {
    SmartPtr<IntMap> d = new IntMap();
    d->Add(1, 10);
    // 18 % 17 is 1, and new nodes go to the head of a chain, so 18 now stands in front of 1.
    // Removing 1 must unlink the node behind it without losing 18.
    d->Add(18, 180);  // same bin as 1
    EXPECT_EQ(d->Remove(2), 0);
    EXPECT_EQ(d->Remove(1), 1);
    EXPECT_EQ(d->Remove(1), 0);
    EXPECT_EQ(d->get_Count(), 1);
    EXPECT_EQ(d->get_Item(18), 180);
}

// ---- Layout: bins, order and growth ----------------------------------------------------------

TEST(DictionaryTest, EnumerationFollowsBinsThenChainsNewestFirst) {
    SmartPtr<IntMap> d = new IntMap();
    // With 17 bins, 5, 22 and 39 all leave a remainder of 5. They are read back as 39, 22, 5,
    // after bins 1 and 3, which gives 1, 3, 39, 22, 5.
    for (int k : {5, 3, 22, 1, 39}) d->Add(k, k * 10);  // 22 and 39 share bin 5
    EXPECT_EQ(KeysInOrder(*d), (std::vector<int>{1, 3, 39, 22, 5}));
    // Keys, values and pairs follow the same walk, so position 2 holds 39 in one and 390 in the
    // other. Code that reads the snapshots side by side depends on this.
    SmartPtr<ICollection<int>> keys = d->get_Keys();
    EXPECT_EQ(basetest::Enumerate(*keys), (std::vector<int>{1, 3, 39, 22, 5}));
    SmartPtr<ICollection<int>> values = d->get_Values();
    EXPECT_EQ(basetest::Enumerate(*values), (std::vector<int>{10, 30, 390, 220, 50}));
    SmartPtr<List<IntPair>> pairs = d->GetPairs();
    ASSERT_EQ(pairs->get_Count(), 5);
    EXPECT_EQ(pairs->get_Item(2)->Key, 39);
    EXPECT_EQ(pairs->get_Item(2)->Value, 390);
}

TEST(DictionaryTest, TheThirtyNinthEntryGrowsTheTableAndKeepsEveryEntry) {
    SmartPtr<TextMap> d = new TextMap();
    // 17 bins allow 17 * 9 / 4 = 38 entries in integer arithmetic, so the table is now full but
    // has not grown yet.
    for (int i = 0; i < 38; ++i) d->Add(String::Format(u"key %d", i), i);
    EXPECT_EQ(d->get_BinCount(), 17);
    d->Add(u"key 38", 38);
    // 39 entries at a load of 0.75 need 52 bins, and the next prime is 53.
    EXPECT_EQ(d->get_BinCount(), 53);  // the smallest prime for a load of at most 0.75
    EXPECT_EQ(d->get_Count(), 39);
    // Growth puts entries into new bins, so every key is looked up again to show that none was
    // lost or left in the wrong chain.
    for (int i = 0; i < 39; ++i) EXPECT_EQ(d->get_Item(String::Format(u"key %d", i)), i) << i;
    EXPECT_EQ(KeysInOrder(*d).size(), 39u);
}

TEST(DictionaryTest, TableGrowsAndShrinksWithTheCount) {
    SmartPtr<IntMap> d = new IntMap();
    for (int i = 0; i < 5000; ++i) d->Add(i * 7, i);
    // The size reached is recorded and not written as a fixed number, so the shrink check further
    // down is relative to it.
    int grown = d->get_BinCount();
    EXPECT_GT(grown, 17);
    EXPECT_LE(d->get_Count(), grown * 9 / 4);  // never above the high limit
    // Leaves 100 of the 5000 entries, few enough for the table to shrink. The loop after it looks
    // up all the survivors to show that the rebuild kept them.
    for (int i = 0; i < 4900; ++i) ASSERT_EQ(d->Remove(i * 7), 1) << i;
    EXPECT_LT(d->get_BinCount(), grown);
    EXPECT_GE(d->get_BinCount(), 17);
    for (int i = 4900; i < 5000; ++i) EXPECT_EQ(d->get_Item(i * 7), i) << i;
    for (int i = 4900; i < 5000; ++i) d->Remove(i * 7);
    EXPECT_EQ(d->get_Count(), 0);
    // Below 68 bins the low limit is 0: a small table does not shrink further.
    EXPECT_LT(d->get_BinCount(), 68);
    // Adding after the table has been emptied shows that removal left no chain pointing at a freed
    // node.
    d->Add(1, 1);  // the nodes were all freed; new ones are made
    EXPECT_EQ(d->get_Item(1), 1);
}

TEST(DictionaryTest, HandlesThatDifferAboveBit31AreDistinctKeysInOneBin) {
    using HandleMap = Dictionary<SmartPtr<Box<void*>>, int>;
    SmartPtr<HandleMap> d = new HandleMap();
    // Both values have 5 in their low 32 bits and differ only above them. A comparison cut down to
    // 32 bits would merge the two entries. The addresses are used as plain numbers and are not
    // dereferenced.
    void* low = reinterpret_cast<void*>(uintptr_t{0x0000000100000005ull});
    void* high = reinterpret_cast<void*>(uintptr_t{0x0000000200000005ull});
    d->Add(new Box<void*>(low), 1);
    d->Add(new Box<void*>(high), 2);
    EXPECT_EQ(d->get_Count(), 2);
    // The lookup uses a newly made Box, so it succeeds only if keys are compared by the boxed
    // value and not by object address.
    EXPECT_EQ(d->get_Item(new Box<void*>(low)), 1);
    EXPECT_EQ(d->get_Item(new Box<void*>(high)), 2);
    // Both in bin 5 (hash 5), the newer first.
    std::vector<SmartPtr<Box<void*>>> keys = KeysInOrder(*d);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0]->Value, high);
    EXPECT_EQ(keys[1]->Value, low);
}

TEST(DictionaryTest, SharedObjectKeysUseTheirOwnEqualsAndHash) {
    using HandleMap = Dictionary<SmartPtr<Box<void*>>, String>;
    SmartPtr<HandleMap> byHandle = new HandleMap();
    void* handle = reinterpret_cast<void*>(uintptr_t{0x1234});
    byHandle->Add(new Box<void*>(handle), u"C:\\file.txt");
    // The second Box is another object with the same handle, so Add finds the existing entry and
    // replaces its value, leaving a Count of 1.
    byHandle->Add(new Box<void*>(handle), u"C:\\other.txt");  // the same entry
    EXPECT_EQ(byHandle->get_Count(), 1);
    EXPECT_EQ(byHandle->get_Item(new Box<void*>(handle)), S(u"C:\\other.txt"));
    EXPECT_EQ(byHandle->Remove(new Box<void*>(handle)), 1);

    using ObjectMap = Dictionary<SmartPtr<Tracked>, int>;
    SmartPtr<ObjectMap> byObject = new ObjectMap();
    // Tracked keeps Object's identity Equals, in contrast to Box. The null death list turns its
    // recording off, as lifetime does not matter in this test.
    SmartPtr<Tracked> a = new Tracked(1, nullptr);
    byObject->Add(a, 1);
    byObject->Add(new Tracked(1, nullptr), 2);  // identity: another key
    EXPECT_EQ(byObject->get_Count(), 2);
    EXPECT_EQ(byObject->get_Item(a), 1);
    // A null SmartPtr is an ordinary key, so hashing and comparing must handle null without
    // calling through it.
    byObject->Add(nullptr, 3);  // a null key hashes to 0
    EXPECT_EQ(byObject->get_Item(nullptr), 3);
}

// ---- Pairs ---------------------------------------------------------------------------------

TEST(DictionaryTest, PairOperations) {
    SmartPtr<TextMap> d = new TextMap();
    d->Add(TextPair(new KeyValuePair<String, int>(u"a", 1)));
    EXPECT_EQ(d->get_Item(u"a"), 1);
    // The argument is a new pair object, so Contains has to compare Key and Value and not the
    // identity of the pair.
    EXPECT_EQ(d->Contains(TextPair(new KeyValuePair<String, int>(u"a", 1))), 1);
    EXPECT_EQ(d->Contains(TextPair(new KeyValuePair<String, int>(u"a", 2))), 0);  // another value
    EXPECT_EQ(d->Contains(TextPair(new KeyValuePair<String, int>(u"b", 1))), 0);
    int32_t version = d->get_Version();
    // Removing by pair needs both the key and the value to match. With the wrong value even the
    // version stays put, unlike removal by an absent key, which raises it by 1.
    d->Remove(TextPair(new KeyValuePair<String, int>(u"a", 2)));  // not contained: nothing
    EXPECT_EQ(d->get_Count(), 1);
    EXPECT_EQ(d->get_Version(), version);
    d->Remove(TextPair(new KeyValuePair<String, int>(u"a", 1)));
    EXPECT_EQ(d->get_Count(), 0);
    EXPECT_EQ(d->get_Version(), version + 1);
}

TEST(DictionaryTest, NullArgumentsThrow) {
    SmartPtr<TextMap> d = new TextMap();
    d->Add(u"a", 1);
    struct Case {
        const char* name;
        std::function<void()> call;
        const char16_t* message;
    };
    // The lambdas share one dictionary across the cases. That works because each call is expected
    // to throw before it changes anything, which the version and Count checks confirm.
    const Case cases[] = {
        {"Add", [&] { d->Add(TextPair()); }, u"pair is NULL"},
        {"Contains", [&] { d->Contains(TextPair()); }, u"pair is NULL"},
        {"Remove", [&] { d->Remove(TextPair()); }, u"pair is NULL"},
        {"CopyTo", [&] { d->CopyTo(nullptr); }, u"Collection is NULL"},
        {"enumerator", [] { Base::DictionaryEnumerator<String, int> e(nullptr); }, u"dict is NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t version = d->get_Version();
        EXPECT_TRUE(Throws<ArgumentNullException>(c.call, c.message));
        EXPECT_EQ(d->get_Version(), version);
        EXPECT_EQ(d->get_Count(), 1);
    }
}

TEST(DictionaryTest, CopyToHandsOverNewPairsInOrder) {
    SmartPtr<IntMap> d = new IntMap();
    // 2 and 19 share bin 2, with the newer 19 at the head, while 4 sits alone in bin 4. The order
    // is therefore 19, 2, 4.
    for (int k : {2, 19, 4}) d->Add(k, -k);
    SmartPtr<List<IntPair>> target = new List<IntPair>();
    d->CopyTo(target);
    ASSERT_EQ(target->get_Count(), 3);
    EXPECT_EQ(target->get_Item(0)->Key, 19);
    EXPECT_EQ(target->get_Item(1)->Key, 2);
    EXPECT_EQ(target->get_Item(2)->Key, 4);
    // CopyTo creates a separate pair for each entry, so the target may keep them. Pairs taken from
    // an enumerator are one object refilled at each step.
    EXPECT_NE(target->get_Item(0).Get(), target->get_Item(1).Get());
    // Into a second dictionary: added in that order, so 2 now heads the chain
    // of bin 2. Then into itself (every key is present: values stay).
    SmartPtr<IntMap> other = new IntMap();
    d->CopyTo(other);
    EXPECT_EQ(KeysInOrder(*other), (std::vector<int>{2, 19, 4}));
    // Each Add raises the version, so a copy that walked a live enumerator of the same dictionary
    // would throw here. The pairs have to be taken independently of later changes.
    d->CopyTo(d);
    EXPECT_EQ(d->get_Count(), 3);
    EXPECT_EQ(d->get_Item(19), -19);
}

TEST(DictionaryTest, SnapshotsDoNotFollowLaterChanges) {
    SmartPtr<TextMap> d = new TextMap();
    d->Add(u"a", 1);
    SmartPtr<ICollection<String>> keys = d->get_Keys();
    SmartPtr<ICollection<int>> values = d->get_Values();
    SmartPtr<List<TextPair>> pairs = d->GetPairs();
    // One new key and one replaced value cover both kinds of change that could leak into snapshots
    // sharing data with the table.
    d->Add(u"b", 2);
    d->Add(u"a", 5);
    EXPECT_EQ(keys->get_Count(), 1);
    EXPECT_EQ(values->Contains(1), 1);
    EXPECT_EQ(pairs->get_Item(0)->Value, 1);
}

// ---- Versions and enumerators -------------------------------------------------------------------

TEST(DictionaryTest, VersionRisesOnEveryChange) {
    struct Case {
        const char* name;
        std::function<void(TextMap&)> call;
        int delta;
    };
    // Removing an absent key still counts as a change and adds 1, while lookups, snapshots and
    // CopyTo add nothing. Enumerators depend on these numbers to tell whether they are still
    // valid.
    const Case cases[] = {
        {"set_Item new", [](TextMap& d) { d.set_Item(u"n", 1); }, 1},
        {"set_Item present", [](TextMap& d) { d.set_Item(u"a", 9); }, 1},
        {"Add", [](TextMap& d) { d.Add(u"n", 1); }, 1},
        {"Add pair", [](TextMap& d) { d.Add(TextPair(new KeyValuePair<String, int>(u"n", 1))); }, 1},
        {"Remove present", [](TextMap& d) { d.Remove(u"a"); }, 1},
        {"Remove absent", [](TextMap& d) { d.Remove(u"zz"); }, 1},
        {"Remove contained pair", [](TextMap& d) { d.Remove(TextPair(new KeyValuePair<String, int>(u"a", 1))); }, 1},
        {"Clear", [](TextMap& d) { d.Clear(); }, 1},
        {"lookups",
         [](TextMap& d) {
             int v = 0;
             (void)d.get_Item(u"a");
             (void)d.ContainsKey(u"b");
             (void)d.TryGetValue(u"b", v);
             (void)d.ContainsValue(2);
             (void)d.Contains(TextPair(new KeyValuePair<String, int>(u"a", 1)));
         },
         0},
        {"snapshots",
         [](TextMap& d) {
             d.get_Keys();
             d.get_Values();
             d.GetPairs();
         },
         0},
        {"CopyTo", [](TextMap& d) { d.CopyTo(SmartPtr<List<TextPair>>(new List<TextPair>())); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new dictionary with the same two entries, so one call's effect cannot
        // carry over into the next.
        SmartPtr<TextMap> d = new TextMap();
        d->Add(u"a", 1);
        d->Add(u"b", 2);
        int32_t before = d->get_Version();
        c.call(*d);
        // Compares the difference and not the version itself, since the two Adds of the setup have
        // already raised it.
        EXPECT_EQ(d->get_Version() - before, c.delta);
    }
}

TEST(DictionaryTest, EnumeratorInvalidation) {
    struct Case {
        const char* name;
        std::function<void(IntMap&)> change;
        bool invalidates;
    };
    const Case cases[] = {
        {"Add", [](IntMap& d) { d.Add(100, 1); }, true},
        {"replace", [](IntMap& d) { d.set_Item(1, 7); }, true},
        {"Remove of an absent key", [](IntMap& d) { d.Remove(12345); }, true},
        {"Clear", [](IntMap& d) { d.Clear(); }, true},
        {"lookups", [](IntMap& d) { (void)d.get_Item(1); (void)d.ContainsKey(3); }, false},
        {"Remove of a pair not contained", [](IntMap& d) { d.Remove(IntPair(new KeyValuePair<int, int>(1, 999))); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmartPtr<IntMap> d = new IntMap();
        // Three entries leave something to visit after the first MoveNext, so in the harmless
        // cases the second call must return 1 and not reach the end.
        for (int k : {1, 2, 3}) d->Add(k, k);
        SmartPtr<IEnumerator<IntPair>> e = d->GetEnumerator();
        // A second enumerator is kept for Reset alone. It has not moved yet, which shows that
        // invalidation does not depend on a walk having begun.
        SmartPtr<IEnumerator<IntPair>> r = d->GetEnumerator();
        ASSERT_EQ(e->MoveNext(), 1);
        c.change(*d);
        if (c.invalidates) {
            EXPECT_TRUE(Throws<InvalidOperationException>([&] { e->MoveNext(); },
                                                          u"enumerator is invalidated, MoveNext() failed"));
            EXPECT_TRUE(
                Throws<InvalidOperationException>([&] { r->Reset(); }, u"enumerator is invalidated, Reset() failed"));
        } else {
            EXPECT_EQ(e->MoveNext(), 1);
            r->Reset();
        }
    }
}

TEST(DictionaryTest, EnumeratorRefillsOnePairObject) {
    SmartPtr<IntMap> d = new IntMap();
    for (int k : {1, 2, 3}) d->Add(k, k * 100);
    SmartPtr<IEnumerator<IntPair>> e = d->GetEnumerator();
    // There is no current pair before the first MoveNext, so callers must advance before they read
    // Key or Value.
    EXPECT_TRUE(e->get_Current() == nullptr);
    SmartPtr<List<IntPair>> kept = new List<IntPair>();
    while (e->MoveNext()) kept->Add(e->get_Current());
    ASSERT_EQ(kept->get_Count(), 3);
    // The list holds three references to one object. Whoever wants to keep entries has to copy Key
    // and Value or use GetPairs.
    EXPECT_EQ(kept->get_Item(0).Get(), kept->get_Item(2).Get());
    EXPECT_EQ(kept->get_Item(0)->Key, 3);  // all of them show the last entry
    EXPECT_EQ(kept->get_Item(1)->Value, 300);
    // Past the end: 0 again, the last pair stays current.
    EXPECT_EQ(e->MoveNext(), 0);
    EXPECT_EQ(e->get_Current()->Key, 3);
    // Reset releases the pair; the next walk makes a new one.
    e->Reset();
    EXPECT_TRUE(e->get_Current() == nullptr);
    ASSERT_EQ(e->MoveNext(), 1);
    // The list still holds the old pair, so its memory cannot have been reused. A different
    // address therefore proves that a new object was made.
    EXPECT_NE(e->get_Current().Get(), kept->get_Item(0).Get());
    EXPECT_EQ(e->get_Current()->Key, 1);
    // A list built from the dictionary through its enumerator shows the same effect.
    SmartPtr<List<IntPair>> added = new List<IntPair>();
    // AddRange stores whatever the enumerator hands out, so the list ends up with one pair three
    // times. CopyTo is the call that yields separate pairs.
    added->AddRange(d);
    ASSERT_EQ(added->get_Count(), 3);
    EXPECT_EQ(added->get_Item(0).Get(), added->get_Item(1).Get());
}

TEST(DictionaryTest, EnumeratorOverAnEmptyDictionary) {
    SmartPtr<IntMap> d = new IntMap();
    SmartPtr<IEnumerator<IntPair>> e = d->GetEnumerator();
    EXPECT_EQ(e->MoveNext(), 0);
    EXPECT_TRUE(e->get_Current() == nullptr);
    // A second call past the end answers 0 again and does not throw.
    EXPECT_EQ(e->MoveNext(), 0);
}

// ---- Clear and lifetime ----------------------------------------------------------------------

TEST(DictionaryTest, ClearEmptiesAndTheDictionaryStaysUsable) {
    SmartPtr<TextMap> d = new TextMap();
    // 100 entries exceed the 38 that 17 bins allow, so the table has grown before it is cleared.
    for (int i = 0; i < 100; ++i) d->Add(String::Format(u"%d", i), i);
    int bins = d->get_BinCount();
    d->Clear();
    EXPECT_EQ(d->get_Count(), 0);
    EXPECT_EQ(d->get_BinCount(), bins);  // Clear never rebuilds
    EXPECT_TRUE(Throws<KeyNotFoundException>([&] { d->get_Item(u"5"); }, u""));
    EXPECT_EQ(d->ContainsKey(u"5"), 0);
    EXPECT_EQ(d->Remove(u"5"), 0);
    // Only the size of the result is used, so it does not matter that the enumerator would hand
    // out one shared pair.
    EXPECT_EQ(basetest::Enumerate(*d).size(), 0u);
    // Adding again shows that Clear left bins a new chain can start from.
    d->Add(u"again", 1);
    EXPECT_EQ(d->get_Item(u"again"), 1);
    EXPECT_EQ(d->get_Count(), 1);
}

TEST(DictionaryTest, KeysAndValuesAreReleased) {
    std::vector<int> deaths;
    {
        SmartPtr<Dictionary<int, SmartPtr<Tracked>>> d = new Dictionary<int, SmartPtr<Tracked>>();
        for (int i = 0; i < 25; ++i) d->Add(i, new Tracked(i, &deaths));
        // The replacement has id 103 so that the log can tell it from the old value. The 3 in the
        // log shows that the old object is released at once and not at the next Clear.
        d->set_Item(3, new Tracked(103, &deaths));  // the old value goes
        EXPECT_EQ(deaths, (std::vector<int>{3}));
        d->Remove(4);
        EXPECT_EQ(deaths, (std::vector<int>{3, 4}));
        deaths.clear();
        d->Clear();
        // 25 entries less the removed key 4 make 24, with object 103 among them as the value of
        // key 3.
        EXPECT_EQ(deaths.size(), 24u);
        deaths.clear();
        // These five are left in place on purpose, so that the end of the scope tests the
        // destructor and not Clear.
        for (int i = 0; i < 5; ++i) d->Add(i, new Tracked(i, &deaths));
    }
    EXPECT_EQ(deaths.size(), 5u);  // the destructor
    deaths.clear();
    {
        SmartPtr<Dictionary<SmartPtr<Tracked>, int>> d = new Dictionary<SmartPtr<Tracked>, int>();
        SmartPtr<Tracked> key = new Tracked(1, &deaths);
        d->Add(key, 1);
        // One reference belongs to the local variable and one to the stored key. Remove must give
        // back the dictionary's share and leave the object alive for the variable.
        EXPECT_EQ(key->get_ReferenceCount(), 2);
        d->Remove(key);
        EXPECT_EQ(key->get_ReferenceCount(), 1);
    }
    EXPECT_EQ(deaths, (std::vector<int>{1}));
}

// ---- Against a model ---------------------------------------------------------------------------

TEST(DictionaryTest, RandomOperationsAgreeWithAStandardMap) {
    // The fixed seed replays the same sequence in every run, so a step number printed by a failure
    // can be reproduced.
    std::mt19937 random(2024);
    SmartPtr<Dictionary<String, int>> d = new Dictionary<String, int>();
    std::map<std::u16string, int> model;
    for (int step = 0; step < 20000; ++step) {
        // 600 possible keys over 20000 steps make each key come up again and again, so
        // replacements, removals and repeated inserts all occur.
        int key = static_cast<int>(random() % 600);
        String text = String::Format(u"k%d", key);
        std::u16string name(text.View());
        // Half the steps add, a quarter remove and a quarter look up. A key is then present about
        // two times in three, so the table settles near 400 entries, well past its first 17 bins.
        switch (random() % 4) {
            case 0:
            case 1:
                d->Add(text, step);
                model[name] = step;
                break;
            case 2:
                // The check also does the work: it removes the key from both containers and
                // compares whether each had it. erase returns the number of entries removed, here
                // 0 or 1.
                ASSERT_EQ(d->Remove(text), model.erase(name) ? 1 : 0) << step;
                break;
            default: {
                int value = -1;
                auto it = model.find(name);
                ASSERT_EQ(d->TryGetValue(text, value), it != model.end() ? 1 : 0) << step;
                if (it != model.end()) {
                    ASSERT_EQ(value, it->second) << step;
                }
            }
        }
        // Comparing the Count after each step pins a mismatch to the step that caused it and not
        // to the end of the run.
        ASSERT_EQ(d->get_Count(), static_cast<int>(model.size())) << step;
    }
    // Collecting into a std::map sorts the entries, so the bin order of the walk does not affect
    // the comparison.
    std::map<std::u16string, int> walked;
    SmartPtr<IEnumerator<TextPair>> e = d->GetEnumerator();
    while (e->MoveNext()) walked[std::u16string(e->get_Current()->Key.View())] = e->get_Current()->Value;
    EXPECT_EQ(walked, model);
}

}  // namespace
