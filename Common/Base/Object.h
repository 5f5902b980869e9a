#pragma once
// The root of every reference-counted heap object. The count is intrusive and
// changed only by SmartPtr<T> (SmartPtr.h), with sequentially consistent
// atomic increments and decrements. A new object has count 0; the first
// SmartPtr that receives it makes the count 1, and the SmartPtr that drops it
// from 1 to 0 deletes the object through the virtual destructor.
//
// Every reference-counted class derives from Object as a *virtual* base, so an
// object that implements several Object-derived interfaces has exactly one
// count. The exception family (Exception.h) is the one exception to this rule:
// it derives non-virtually and is never held in a SmartPtr.
#include <atomic>
#include <cstdint>

#include "Base/String.h"

namespace Base {

template <class T>
class SmartPtr;

class Object {
public:
    Object() noexcept : m_RefCount(0) {}
    // A copy is a new object: it starts with its own count of 0.
    Object(const Object&) noexcept : m_RefCount(0) {}
    Object& operator=(const Object&) noexcept { return *this; }

    virtual ~Object();
    // 1 when `other` is this very object (pointer identity), else 0.
    virtual int Equals(Object* other);
    // 1 when `other` is null, else 0 (negative: this orders first).
    virtual int CompareTo(Object* other);
    // The low 32 bits of (address XOR (address >> 16)).
    virtual unsigned int GetHashCode();
    // The empty, non-null string.
    virtual String ToString();

    // The current count, for diagnostics and tests; never use it to decide
    // about an object's life.
    int32_t get_ReferenceCount() const noexcept { return m_RefCount.load(); }

private:
    template <class T>
    friend class SmartPtr;

    std::atomic<int32_t> m_RefCount;
};

}  // namespace Base
