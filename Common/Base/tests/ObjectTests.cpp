/*
 * Checks the reference count kept inside Base::Object and the way SmartPtr raises and lowers it,
 * using small classes that report their own destruction. An object made with new starts at count
 * 0, each SmartPtr that takes it adds one, and the drop back to 0 deletes it. The tests follow
 * that count through copies, moves, casts, self-assignment, threads and destructors, and the last
 * one runs callbacks held by SmartPtr. Counters and flags are declared before the pointers that
 * use them, because the destructors write to them.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Callback.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"

namespace {

using Base::Object;
using Base::SmartPtr;

// Counts destructions; the object's own address is remembered so that the
// test can tell which object died.
struct Tracked : public virtual Object {
    // Atomic because the thread test destroys the object on whichever thread drops the last
    // reference.
    explicit Tracked(std::atomic<int>* deaths) : m_Deaths(deaths) {}
    ~Tracked() override { m_Deaths->fetch_add(1); }
    std::atomic<int>* m_Deaths;
};

// Two Object-derived interfaces implemented by one class: one count.
struct IFirst : public virtual Object {
    virtual int First() = 0;
};
struct ISecond : public virtual Object {
    virtual int Second() = 0;
};
// Both interfaces derive virtually from Object, so there is one Object part and one count. With
// plain inheritance there would be two counts, and a pointer to one interface could delete the
// object while the other still used it.
struct Both : public IFirst, public ISecond {
    explicit Both(bool* destroyed) : m_Destroyed(destroyed) {}
    ~Both() override { *m_Destroyed = true; }
    int First() override { return 1; }
    int Second() override { return 2; }
    // Points to a flag in the test, which must outlive the object.
    bool* m_Destroyed;
};

TEST(ObjectTest, NewObjectStartsAtZeroAndFirstSmartPtrMakesOne) {
    std::atomic<int> deaths{0};
    Tracked* raw = new Tracked(&deaths);
    EXPECT_EQ(raw->get_ReferenceCount(), 0);
    {
        // Ownership passes to the SmartPtr here. From now on raw may only be used while some
        // SmartPtr still holds the object.
        SmartPtr<Tracked> p(raw);
        EXPECT_EQ(raw->get_ReferenceCount(), 1);
        SmartPtr<Tracked> q = p;
        EXPECT_EQ(raw->get_ReferenceCount(), 2);
        // Assigning null drops only q's reference, so the count goes from 2 to 1 and the object
        // lives on.
        q = nullptr;
        EXPECT_TRUE(q == nullptr);
        EXPECT_EQ(raw->get_ReferenceCount(), 1);
        EXPECT_EQ(deaths.load(), 0);
    }
    EXPECT_EQ(deaths.load(), 1);
}

TEST(ObjectTest, DefaultOperationsOfObject) {
    SmartPtr<Object> a = new Object();
    SmartPtr<Object> b = new Object();
    EXPECT_EQ(a->Equals(a), 1);
    EXPECT_EQ(a->Equals(b), 0);  // distinct objects with equal (no) content
    EXPECT_EQ(a->Equals(nullptr), 0);
    // A non-null object sorts after null.
    EXPECT_EQ(a->CompareTo(nullptr), 1);
    // CompareTo gives 0 for two distinct objects although Equals says they differ, so a result of
    // 0 does not mean equality here.
    EXPECT_EQ(a->CompareTo(b), 0);
    EXPECT_EQ(a->CompareTo(a), 0);

    Base::String s = a->ToString();
    EXPECT_FALSE(s.IsNull());
    EXPECT_EQ(s.get_Length(), 0);

    uintptr_t address = reinterpret_cast<uintptr_t>(static_cast<Object*>(a.Get()));
    // Folds the address onto itself shifted by 16 bits and keeps the low 32 bits. For example,
    // 0x500012340 gives 0x12340 ^ 0x50001 = 0x42341.
    unsigned int expected = static_cast<unsigned int>((address ^ (address >> 16)) & 0xFFFFFFFFu);
    EXPECT_EQ(a->GetHashCode(), expected);
    EXPECT_EQ(a->GetHashCode(), a->GetHashCode());
}

TEST(ObjectTest, CopyOfAnObjectHasItsOwnCount) {
    std::atomic<int> deaths{0};
    SmartPtr<Tracked> p = new Tracked(&deaths);
    // The count belongs to the object and not to its content. If the copy took it over, it would
    // start at 1 with no SmartPtr holding it.
    Tracked copy(*p);  // a stack copy is never counted
    EXPECT_EQ(copy.get_ReferenceCount(), 0);
    EXPECT_EQ(p->get_ReferenceCount(), 1);
}

TEST(SmartPtrTest, SelfAssignmentKeepsObjectAlive) {
    std::atomic<int> deaths{0};
    SmartPtr<Tracked> p = new Tracked(&deaths);
    SmartPtr<Tracked>& alias = p;
    // The count is 1, so releasing the old pointer before adding the new reference would delete
    // the object in the middle of the assignment.
    p = alias;
    EXPECT_EQ(p->get_ReferenceCount(), 1);
    // The same hazard through a raw pointer, where the source is no SmartPtr that could keep the
    // object alive.
    p = p.Get();
    EXPECT_EQ(p->get_ReferenceCount(), 1);
    // A move onto itself must not leave the pointer empty or drop the reference.
    p = std::move(alias);
    EXPECT_EQ(deaths.load(), 0);
    ASSERT_TRUE(p != nullptr);
    EXPECT_EQ(p->get_ReferenceCount(), 1);
}

TEST(SmartPtrTest, ReleaseThroughInterfaceDestroysWholeObject) {
    bool destroyed = false;
    Both* raw = new Both(&destroyed);
    {
        SmartPtr<IFirst> first = raw;
        SmartPtr<ISecond> second = raw;
        // Both interfaces reach the same single count.
        EXPECT_EQ(raw->get_ReferenceCount(), 2);
        EXPECT_EQ(first->First(), 1);
        EXPECT_EQ(second->Second(), 2);
        // Takes the count from 2 to 1 and clears first. The end of the scope then drops the last
        // reference through ISecond, and Both's destructor must still run.
        first.Release();
        EXPECT_FALSE(destroyed);
        EXPECT_TRUE(first == nullptr);
    }
    EXPECT_TRUE(destroyed);
}

TEST(SmartPtrTest, ConversionsAndMovesFollowTheCountingRules) {
    std::atomic<int> deaths{0};
    SmartPtr<Tracked> derived = new Tracked(&deaths);
    Tracked* raw = derived.Get();

    SmartPtr<Object> base = derived;  // converting copy
    EXPECT_EQ(raw->get_ReferenceCount(), 2);
    SmartPtr<Object> moved = std::move(base);  // move: no count change
    EXPECT_TRUE(base == nullptr);
    EXPECT_EQ(raw->get_ReferenceCount(), 2);
    // The temporary raises the count to 3 and is then moved in, so no fourth reference appears.
    SmartPtr<Object> convertedMove = SmartPtr<Tracked>(derived);
    EXPECT_EQ(raw->get_ReferenceCount(), 3);

    SmartPtr<Tracked> back = moved.DynamicCast<Tracked>();
    EXPECT_TRUE(back == raw);
    EXPECT_EQ(raw->get_ReferenceCount(), 4);
    // A failed cast gives an empty pointer and no exception.
    SmartPtr<Base::CCallback> wrong = moved.DynamicCast<Base::CCallback>();
    EXPECT_TRUE(wrong == nullptr);

    moved = nullptr;
    convertedMove = nullptr;
    back = nullptr;
    // Three of the four holders were cleared, so only derived is left.
    EXPECT_EQ(raw->get_ReferenceCount(), 1);
    derived = new Tracked(&deaths);  // assignment releases the old pointee
    EXPECT_EQ(deaths.load(), 1);
    derived.Release();
    EXPECT_EQ(deaths.load(), 2);
}

TEST(SmartPtrTest, ComparisonIsByRawPointer) {
    std::atomic<int> deaths{0};
    SmartPtr<Tracked> a = new Tracked(&deaths);
    SmartPtr<Tracked> b = new Tracked(&deaths);
    SmartPtr<Tracked> a2 = a;
    // A default-made SmartPtr is null.
    SmartPtr<Tracked> none;
    EXPECT_TRUE(a == a2);
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(none == nullptr);
    EXPECT_FALSE(a == nullptr);
    EXPECT_TRUE(a == a.Get());
    EXPECT_TRUE(static_cast<bool>(a));
    EXPECT_FALSE(static_cast<bool>(none));
}

TEST(SmartPtrTest, ObjectHeldByManyThreadsIsDestroyedExactlyOnce) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    for (int trial = 0; trial < 5; ++trial) {
        std::atomic<int> deaths{0};
        std::vector<std::thread> threads;
        // Holds the threads at the start until all of them exist, so that they really overlap.
        std::atomic<bool> go{false};
        {
            // This scope ends before the start signal, so by then the count is 8 and only the
            // threads hold the object.
            SmartPtr<Tracked> shared = new Tracked(&deaths);
            for (int t = 0; t < kThreads; ++t) {
                SmartPtr<Tracked> mine = shared;  // each thread gets its own reference
                // The lambda owns its reference by move, and it is mutable so that the thread can
                // clear that reference itself.
                threads.emplace_back([mine = std::move(mine), &go]() mutable {
                    while (!go.load()) std::this_thread::yield();
                    for (int i = 0; i < kRounds; ++i) {
                        SmartPtr<Tracked> copy = mine;
                        // Each round adds and drops two references through two pointer types,
                        // which puts the shared count under heavy contention.
                        SmartPtr<Object> asObject = copy;
                        copy = nullptr;
                    }
                    mine = nullptr;  // the threads race to drop the last references
                });
            }
        }
        go.store(true);
        // Joining first makes the count of deaths final and keeps deaths and go alive while
        // threads use them.
        for (auto& th : threads) th.join();
        EXPECT_EQ(deaths.load(), 1) << "trial " << trial;
    }
}

// Asks for a reference to itself while it is being destroyed.
struct SelfReferencing : public virtual Object {
    explicit SelfReferencing(bool* revived) : m_Revived(revived) {}
    // Runs when the count has already reached 0. A new reference taken here would lead to a second
    // delete when it was dropped.
    ~SelfReferencing() override { *m_Revived = SmartPtr<Object>::IfAlive(this) != nullptr; }
    bool* m_Revived;
};

TEST(SmartPtrTest, IfAliveCountsALiveObjectAndRefusesADyingOne) {
    std::atomic<int> deaths{0};
    SmartPtr<Tracked> held = new Tracked(&deaths);
    {
        SmartPtr<Tracked> more = SmartPtr<Tracked>::IfAlive(held.Get());
        EXPECT_EQ(more.Get(), held.Get());
        EXPECT_EQ(held->get_ReferenceCount(), 2);
    }
    EXPECT_EQ(held->get_ReferenceCount(), 1);
    EXPECT_FALSE(SmartPtr<Tracked>::IfAlive(nullptr));
    Tracked* unowned = new Tracked(&deaths);  // count 0: nobody holds it yet
    // A count of 0 looks the same for a new object and a dying one, so IfAlive refuses both and
    // leaves the count unchanged.
    EXPECT_FALSE(SmartPtr<Tracked>::IfAlive(unowned));
    EXPECT_EQ(unowned->get_ReferenceCount(), 0);
    // No SmartPtr ever owned it, so it has to be deleted by hand.
    delete unowned;

    // In its destructor the count is 0: no reference is made, the object dies once.
    bool revived = true;
    // The flag starts as true, so it can turn false only if the destructor ran and IfAlive
    // returned null.
    SmartPtr<SelfReferencing> dying = new SelfReferencing(&revived);
    dying = nullptr;
    EXPECT_FALSE(revived);
    held = nullptr;
    // One death is the object deleted by hand and the other is held's.
    EXPECT_EQ(deaths.load(), 2);
}

struct CountingCallback : public Base::CCallback {
    void Invoke() override { ++calls; }
    int calls = 0;
};

struct StatusCallback : public Base::CTypedCallback2<int, Object*> {
    void Invoke(int status, Object* source) override {
        lastStatus = status;
        lastSource = source;
    }
    int lastStatus = -1;
    // A plain pointer that adds no reference, so it is valid only while the caller keeps the
    // source alive.
    Object* lastSource = nullptr;
};

TEST(CallbackTest, BaseInvokeDoesNothingAndOverridesRun) {
    SmartPtr<Base::CCallback> plain = new Base::CCallback();
    plain->Invoke();
    SmartPtr<Base::CTypedCallback2<int, Object*>> plain2 = new Base::CTypedCallback2<int, Object*>();
    plain2->Invoke(1, nullptr);
    EXPECT_EQ(plain->get_ReferenceCount(), 1);

    CountingCallback* counting = new CountingCallback();
    // asBase owns the object. The raw pointer is kept only to read the counter that the base type
    // does not show.
    SmartPtr<Base::CCallback> asBase = counting;
    asBase->Invoke();
    asBase->Invoke();
    EXPECT_EQ(counting->calls, 2);

    StatusCallback* status = new StatusCallback();
    SmartPtr<Base::CTypedCallback2<int, Object*>> asBase2 = status;
    asBase2->Invoke(1, plain.Get());
    EXPECT_EQ(status->lastStatus, 1);
    EXPECT_EQ(status->lastSource, plain.Get());
}

}  // namespace
