#include <climits>
#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "Base/BasicList.h"
#include "Base/Exception.h"
#include "ThrowCheck.h"

namespace {

using Base::ArgumentOutOfRangeException;
using Base::BasicList;
using Base::SmartPtr;
using basetest::Throws;

// A plain record like the input records the list is made for.
struct Record {
    uint32_t type;
    uint16_t key;
    uint32_t flags;
    uint64_t extra;
};

std::vector<uint16_t> Keys(const BasicList<Record>& list) {
    std::vector<uint16_t> keys;
    for (int i = 0; i < list.get_Count(); ++i) keys.push_back(list.get_Item(i).key);
    return keys;
}

SmartPtr<BasicList<Record>> Make(std::initializer_list<uint16_t> keys) {
    SmartPtr<BasicList<Record>> list = new BasicList<Record>();
    for (uint16_t k : keys) list->Add(Record{1, k, 0, k * 1000ull});
    return list;
}

TEST(BasicListTest, AddInsertRemoveAndOverwrite) {
    SmartPtr<BasicList<Record>> list = Make({1, 2, 3});
    EXPECT_EQ(list->get_Count(), 3);
    EXPECT_EQ(list->get_IsEmpty(), 0);
    list->Insert(3, Record{1, 4, 0, 4000});  // at Count: appends
    list->Insert(0, Record{1, 0, 0, 0});
    EXPECT_EQ(Keys(*list), (std::vector<uint16_t>{0, 1, 2, 3, 4}));
    list->RemoveAt(2);
    EXPECT_EQ(Keys(*list), (std::vector<uint16_t>{0, 1, 3, 4}));
    list->RemoveRange(1, 2);
    EXPECT_EQ(Keys(*list), (std::vector<uint16_t>{0, 4}));
    list->set_Item(0, Record{2, 9, 5, 6});
    list->get_Item(1).flags = 77;  // a writable reference
    EXPECT_EQ(list->get_Item(0).type, 2u);
    EXPECT_EQ(list->get_Item(0).extra, 6u);
    EXPECT_EQ(list->get_Item(1).flags, 77u);
    EXPECT_EQ(list->get_Item(1).extra, 4000u);  // every byte moved with the record
}

TEST(BasicListTest, ArgumentChecks) {
    struct Case {
        const char* name;
        std::function<void(BasicList<Record>&)> call;
        const char16_t* message;
    };
    const char16_t* kOutOfRange = u"index is out of range";
    const char16_t* kInvalid = u"index is invalid";
    const char16_t* kRange = u"index and/or count are invalid";
    const Case cases[] = {
        {"get_Item -1", [](BasicList<Record>& l) { (void)l.get_Item(-1); }, kOutOfRange},
        {"const get_Item Count",
         [](BasicList<Record>& l) { (void)static_cast<const BasicList<Record>&>(l).get_Item(3); }, kOutOfRange},
        {"set_Item Count", [](BasicList<Record>& l) { l.set_Item(3, Record{}); }, kOutOfRange},
        {"Insert Count+1", [](BasicList<Record>& l) { l.Insert(4, Record{}); }, kInvalid},
        {"Insert -1", [](BasicList<Record>& l) { l.Insert(-1, Record{}); }, kInvalid},
        {"RemoveAt Count", [](BasicList<Record>& l) { l.RemoveAt(3); }, kInvalid},
        {"RemoveRange Count,0", [](BasicList<Record>& l) { l.RemoveRange(3, 0); }, kRange},
        {"RemoveRange 1,3", [](BasicList<Record>& l) { l.RemoveRange(1, 3); }, kRange},
        {"RemoveRange 1,INT_MAX", [](BasicList<Record>& l) { l.RemoveRange(1, INT_MAX); }, kRange},
        {"Reverse 0,-1", [](BasicList<Record>& l) { l.Reverse(0, -1); }, kRange},
        {"Reverse -1,2", [](BasicList<Record>& l) { l.Reverse(-1, 2); }, kRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmartPtr<BasicList<Record>> list = Make({1, 2, 3});
        EXPECT_TRUE(Throws<ArgumentOutOfRangeException>([&] { c.call(*list); }, c.message));
        EXPECT_EQ(Keys(*list), (std::vector<uint16_t>{1, 2, 3}));
    }
}

TEST(BasicListTest, Reverse) {
    struct Case {
        int index;
        int count;
        std::vector<uint16_t> expected;
    };
    const Case cases[] = {
        {0, 3, {3, 2, 1}},
        {1, 1, {1, 2, 3}},
        {1, 2, {1, 3, 2}},
        {0, 0, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << "," << c.count);
        SmartPtr<BasicList<Record>> list = Make({1, 2, 3});
        list->Reverse(c.index, c.count);
        EXPECT_EQ(Keys(*list), c.expected);
    }
    SmartPtr<BasicList<Record>> list = Make({1, 2, 3, 4});
    list->Reverse();
    EXPECT_EQ(Keys(*list), (std::vector<uint16_t>{4, 3, 2, 1}));
}

TEST(BasicListTest, EmptyList) {
    SmartPtr<BasicList<Record>> list = new BasicList<Record>();
    EXPECT_EQ(list->get_Count(), 0);
    EXPECT_EQ(list->get_IsEmpty(), 1);
    EXPECT_EQ(list->get_Capacity(), 0);
    list->Reverse();  // nothing
    EXPECT_TRUE(Throws<ArgumentOutOfRangeException>([&] { list->Reverse(0, 0); }, u"index and/or count are invalid"));
    EXPECT_TRUE(Throws<ArgumentOutOfRangeException>([&] { list->RemoveAt(0); }, u"index is invalid"));
    list->Insert(0, Record{1, 5, 0, 0});
    EXPECT_EQ(Keys(*list), (std::vector<uint16_t>{5}));
}

TEST(BasicListTest, ClearFreesAndTheListStaysUsable) {
    SmartPtr<BasicList<Record>> list = Make({1, 2, 3});
    list->Clear();
    EXPECT_EQ(list->get_Count(), 0);
    EXPECT_EQ(list->get_IsEmpty(), 1);
    EXPECT_EQ(list->get_Capacity(), 0);
    list->Add(Record{1, 8, 0, 0});
    EXPECT_EQ(Keys(*list), (std::vector<uint16_t>{8}));
}

TEST(BasicListTest, CapacityGrowsLikeTheList) {
    SmartPtr<BasicList<Record>> list = new BasicList<Record>();
    std::vector<int> capacities;
    for (uint16_t i = 0; i < 10; ++i) {
        list->Add(Record{0, i, 0, 0});
        capacities.push_back(list->get_Capacity());
    }
    EXPECT_EQ(capacities, (std::vector<int>{1, 2, 3, 4, 6, 6, 9, 9, 9, 13}));
    for (uint16_t i = 0; i < 10; ++i) EXPECT_EQ(list->get_Item(i).key, i);
}

}  // namespace
