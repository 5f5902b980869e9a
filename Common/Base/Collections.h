#pragma once
// The collection interfaces of the Base library. Each is an abstract class
// with Object as a virtual base, so a container can be held and released
// through any of its interfaces (SmartPtr<ICollection<T>> and so on).
//
// Element arguments are passed by value: a String or SmartPtr argument is a
// counted copy. Operations that only read are const, so a const collection
// can be enumerated, counted, searched and copied out.
//
// The containers are not thread-safe; an owner that shares one between
// threads guards it with its own Lock.
#include "Base/Object.h"
#include "Base/SmartPtr.h"

namespace Base {

// Walks a collection. A new enumerator stands before the first element;
// MoveNext returns 1 when it is positioned on an element and 0 past the end.
// A container's enumerator notices (through the container's version) that
// the container changed since it was made and then throws
// InvalidOperationException from MoveNext and Reset.
template <class T>
class IEnumerator : public virtual Object {
public:
    virtual void Reset() = 0;
    virtual int MoveNext() = 0;
    // The element the enumerator stands on (a copy); no validity test.
    virtual T get_Current() const = 0;
};

template <class T>
class IEnumerable : public virtual Object {
public:
    // A new enumerator on every call.
    virtual SmartPtr<IEnumerator<T>> GetEnumerator() const = 0;
};

template <class T>
class ICollection : public virtual IEnumerable<T> {
public:
    virtual int get_IsReadOnly() const = 0;
    virtual int get_IsSynchronized() const = 0;
    virtual int get_Count() const = 0;
    virtual void Add(T value) = 0;
    virtual void Clear() = 0;
    virtual int Contains(T value) const = 0;
    // Calls target->Add with every element in order.
    virtual void CopyTo(ICollection<T>* target) const = 0;
    virtual void Remove(T value) = 0;
};

template <class T>
class IList : public virtual ICollection<T> {
public:
    // 0 <= index < Count, else ArgumentOutOfRangeException.
    virtual const T& get_Item(int index) const = 0;
    // A writable reference into the storage.
    virtual T& get_Item(int index) = 0;
    virtual void set_Item(int index, T value) = 0;
    // The first index of an equal element, else -1.
    virtual int IndexOf(T value) const = 0;
    virtual void Insert(int index, T value) = 0;
    virtual void RemoveAt(int index) = 0;
};

}  // namespace Base
