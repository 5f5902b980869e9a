#include <cstdint>

#include <gtest/gtest.h>

#include "Base/Box.h"
#include "Base/List.h"
#include "CollectionTestTypes.h"
#include "OsLayer/Sync/Messages.h"

namespace {

using Base::Box;
using Base::List;
using Base::SmartPtr;
using Os::HWND;

void* Handle(uint64_t value) { return reinterpret_cast<void*>(static_cast<uintptr_t>(value)); }

TEST(BoxTest, BoxesOfOneValueAreEqualAndHashAlike) {
    struct Case {
        const char* name;
        uint64_t a;
        uint64_t b;
        int equals;
        bool sameHash;
    };
    const Case cases[] = {
        {"same handle", 0x1234, 0x1234, 1, true},
        {"other handle", 0x1234, 0x1235, 0, false},
        {"NULL handles", 0, 0, 1, true},
        {"differ above bit 31", 0x100000007ull, 0x200000007ull, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmartPtr<Box<void*>> a = new Box<void*>(Handle(c.a));
        SmartPtr<Box<void*>> b = new Box<void*>(Handle(c.b));
        EXPECT_EQ(a->Equals(b), c.equals);
        EXPECT_EQ(b->Equals(a), c.equals);
        EXPECT_EQ(a->GetHashCode() == b->GetHashCode(), c.sameHash);
        EXPECT_EQ(a->GetHashCode(), static_cast<uint32_t>(c.a));
        EXPECT_EQ(a->Value, Handle(c.a));
    }
    SmartPtr<Box<HWND>> w1 = new Box<HWND>(42);
    SmartPtr<Box<HWND>> w2 = new Box<HWND>(42);
    EXPECT_EQ(w1->Equals(w2), 1);
    EXPECT_EQ(w1->GetHashCode(), 42u);
    EXPECT_EQ(SmartPtr<Box<HWND>>(new Box<HWND>(0))->GetHashCode(), 0u);
}

TEST(BoxTest, OtherTypesAndNullAreNeverEqual) {
    SmartPtr<Box<void*>> handle = new Box<void*>(Handle(42));
    SmartPtr<Box<HWND>> window = new Box<HWND>(42);
    SmartPtr<basetest::Tracked> object = new basetest::Tracked(42, nullptr);
    EXPECT_EQ(handle->Equals(window), 0);
    EXPECT_EQ(window->Equals(handle), 0);
    EXPECT_EQ(handle->Equals(nullptr), 0);
    EXPECT_EQ(handle->Equals(object), 0);
    EXPECT_EQ(handle->CompareTo(window), 0);  // Object's order
    EXPECT_EQ(handle->ToString(), basetest::S(u""));
}

TEST(BoxTest, ListsFindBoxesByValue) {
    SmartPtr<List<SmartPtr<Box<HWND>>>> windows = new List<SmartPtr<Box<HWND>>>();
    SmartPtr<Box<HWND>> stored = new Box<HWND>(7);
    windows->Add(new Box<HWND>(5));
    windows->Add(stored);
    EXPECT_EQ(windows->Contains(new Box<HWND>(7)), 1);
    EXPECT_EQ(windows->IndexOf(new Box<HWND>(7)), 1);
    EXPECT_EQ(windows->Contains(new Box<HWND>(8)), 0);
    EXPECT_EQ(stored->get_ReferenceCount(), 2);
    windows->Remove(new Box<HWND>(7));
    EXPECT_EQ(windows->get_Count(), 1);
    EXPECT_EQ(stored->get_ReferenceCount(), 1);  // the stored box was the one removed
    EXPECT_EQ(windows->get_Item(0)->Value, 5u);
}

}  // namespace
