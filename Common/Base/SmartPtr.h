#pragma once
// SmartPtr<T>: the one owner type of reference-counted objects (T is Object or
// any class or interface derived from it). While it holds a non-null pointer,
// that pointer accounts for exactly one unit of the object's count.
//
//   SmartPtr<CFoo> foo = new CFoo();      // count 1
//   SmartPtr<IBar> bar = foo;             // count 2, same object
//   foo = nullptr;                        // count 1
//   // bar's destruction deletes the whole CFoo through its virtual destructor.
//
// Assignment increments the new pointee before it releases the old one, so
// self-assignment is harmless. None of the operations throws. A single
// SmartPtr variable is not thread-safe; copies of one object may be made and
// released on many threads at once.
#include <atomic>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "Base/Object.h"
#include "OsLayer/Text/WideFormat.h"

namespace Base {

template <class T>
class SmartPtr {
public:
    using element_type = T;

    SmartPtr() noexcept : m_p(nullptr) {}
    SmartPtr(std::nullptr_t) noexcept : m_p(nullptr) {}
    SmartPtr(T* p) noexcept : m_p(p) { AddRef(m_p); }
    SmartPtr(const SmartPtr& other) noexcept : m_p(other.m_p) { AddRef(m_p); }
    SmartPtr(SmartPtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    template <class U>
        requires std::is_convertible_v<U*, T*>
    SmartPtr(const SmartPtr<U>& other) noexcept : m_p(other.Get()) {
        AddRef(m_p);
    }
    template <class U>
        requires std::is_convertible_v<U*, T*>
    SmartPtr(SmartPtr<U>&& other) noexcept : m_p(other.m_p) {
        other.m_p = nullptr;  // the reference moves over, the count stays
    }

    ~SmartPtr() { Release(); }

    SmartPtr& operator=(const SmartPtr& other) noexcept {
        Assign(other.m_p);
        return *this;
    }
    SmartPtr& operator=(SmartPtr&& other) noexcept {
        if (this != &other) {
            T* old = m_p;
            m_p = other.m_p;
            other.m_p = nullptr;
            ReleaseRaw(old);
        }
        return *this;
    }
    template <class U>
        requires std::is_convertible_v<U*, T*>
    SmartPtr& operator=(const SmartPtr<U>& other) noexcept {
        Assign(other.Get());
        return *this;
    }
    SmartPtr& operator=(T* p) noexcept {
        Assign(p);
        return *this;
    }
    SmartPtr& operator=(std::nullptr_t) noexcept {
        Release();
        return *this;
    }

    // Drops the held reference (deleting the object when it was the last)
    // and leaves this SmartPtr null. The pointer is cleared before the object
    // is deleted, so the object's destructor never sees a dangling owner.
    void Release() noexcept {
        T* old = m_p;
        m_p = nullptr;
        ReleaseRaw(old);
    }

    T* Get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    T& operator*() const noexcept { return *m_p; }
    operator T*() const noexcept { return m_p; }

    bool operator==(const SmartPtr& other) const noexcept { return m_p == other.m_p; }
    bool operator==(std::nullptr_t) const noexcept { return m_p == nullptr; }
    bool operator==(T* p) const noexcept { return m_p == p; }

    // A new reference to p's object while it is alive (count above 0), else
    // null: for plain back-pointers that the object's destructor clears, so
    // that a reader racing the last release never revives an object whose
    // destruction has begun.
    static SmartPtr IfAlive(T* p) noexcept {
        SmartPtr held;
        if (!p) return held;
        std::atomic<int32_t>& count = AsObject(p)->m_RefCount;
        int32_t now = count.load();
        while (now > 0) {
            if (count.compare_exchange_weak(now, now + 1)) {
                held.m_p = p;
                break;
            }
        }
        return held;
    }

    // A SmartPtr<U> to the same object when it is a U (dynamic_cast), else null.
    template <class U>
    SmartPtr<U> DynamicCast() const noexcept {
        return SmartPtr<U>(dynamic_cast<U*>(m_p));
    }

private:
    template <class U>
    friend class SmartPtr;

    static Object* AsObject(T* p) noexcept {
        return static_cast<Object*>(const_cast<std::remove_const_t<T>*>(p));
    }
    static void AddRef(T* p) noexcept {
        if (p) AsObject(p)->m_RefCount.fetch_add(1);
    }
    static void ReleaseRaw(T* p) noexcept {
        if (!p) return;
        Object* o = AsObject(p);
        if (o->m_RefCount.fetch_sub(1) == 1) delete o;
    }
    void Assign(T* p) noexcept {
        AddRef(p);
        T* old = m_p;
        m_p = p;
        ReleaseRaw(old);
    }

    T* m_p;
};

// Lets a SmartPtr be passed to "%p" in formats.
template <class T>
inline Os::FormatArg MakeFormatArg(const SmartPtr<T>& p) {
    Os::FormatArg a;
    a.kind = Os::FormatArg::Kind::Pointer;
    a.p = static_cast<const void*>(p.Get());
    return a;
}

}  // namespace Base
