#pragma once
// BasicList<T>: a reference-counted growable array of plain structures that
// are copied bytewise (T must be trivially copyable), without the collection
// interfaces, enumerators, searches or sorting of List<T>:
//
//   SmartPtr<BasicList<Record>> records = new BasicList<Record>();
//   records->Add(record);
//   const Record& first = records->get_Item(0);
//
// Nothing is run when an element is overwritten or removed. Growth is that of
// List<T>: the first allocation is exactly the count needed, later ones the
// larger of the count needed and capacity + capacity / 2. When storage
// cannot be obtained, Add and Insert throw std::bad_alloc and the list keeps
// its elements.
//
// Argument tests (through HV_THROW, before the list is touched):
//   get_Item, set_Item            0 <= index < Count    "index is out of range"
//   Insert                        0 <= index <= Count   "index is invalid"
//   RemoveAt                      0 <= index < Count    "index is invalid"
//   RemoveRange, Reverse          index >= 0, count >= 0, index < Count,
//   (index, count)                index + count <= Count "index and/or count are invalid"
//
// Not thread-safe; only the reference count is atomic.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "Base/Exception.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"

namespace Base {

template <class T>
class BasicList : public virtual Object {
    static_assert(std::is_trivially_copyable_v<T>, "BasicList holds plain structures copied bytewise");

public:
    BasicList() noexcept = default;
    BasicList(const BasicList&) = delete;
    BasicList& operator=(const BasicList&) = delete;
    ~BasicList() override { std::free(m_Items); }

    virtual int get_Count() const { return m_Count; }
    virtual int get_IsEmpty() const { return m_Count == 0 ? 1 : 0; }
    virtual const T& get_Item(int index) const {
        if (index < 0 || index >= m_Count) HV_THROW(new ArgumentOutOfRangeException(u"index is out of range"));
        return m_Items[index];
    }
    virtual T& get_Item(int index) {
        if (index < 0 || index >= m_Count) HV_THROW(new ArgumentOutOfRangeException(u"index is out of range"));
        return m_Items[index];
    }
    virtual void set_Item(int index, T value) {
        if (index < 0 || index >= m_Count) HV_THROW(new ArgumentOutOfRangeException(u"index is out of range"));
        std::memcpy(static_cast<void*>(m_Items + index), &value, sizeof(T));
    }
    virtual void Add(T value) {
        EnsureCapacity(static_cast<int64_t>(m_Count) + 1);
        std::memcpy(static_cast<void*>(m_Items + m_Count), &value, sizeof(T));
        ++m_Count;
    }
    // Frees the storage; Count and capacity become 0.
    virtual void Clear() {
        std::free(m_Items);
        m_Items = nullptr;
        m_Count = 0;
        m_Capacity = 0;
    }
    virtual void Insert(int index, T value) {
        if (index < 0 || index > m_Count) HV_THROW(new ArgumentOutOfRangeException(u"index is invalid"));
        EnsureCapacity(static_cast<int64_t>(m_Count) + 1);
        std::memmove(static_cast<void*>(m_Items + index + 1), m_Items + index,
                     static_cast<size_t>(m_Count - index) * sizeof(T));
        std::memcpy(static_cast<void*>(m_Items + index), &value, sizeof(T));
        ++m_Count;
    }
    virtual void RemoveAt(int index) {
        if (index < 0 || index >= m_Count) HV_THROW(new ArgumentOutOfRangeException(u"index is invalid"));
        std::memmove(static_cast<void*>(m_Items + index), m_Items + index + 1,
                     static_cast<size_t>(m_Count - index - 1) * sizeof(T));
        --m_Count;
    }
    virtual void RemoveRange(int index, int count) {
        if (!RangeIsValid(index, count))
            HV_THROW(new ArgumentOutOfRangeException(u"index and/or count are invalid"));
        std::memmove(static_cast<void*>(m_Items + index), m_Items + index + count,
                     static_cast<size_t>(m_Count - index - count) * sizeof(T));
        m_Count -= count;
    }
    // Exchanges the elements at i = index + count - 1 and j = index while
    // j < i, each read through get_Item and written back through set_Item.
    virtual void Reverse(int index, int count) {
        if (!RangeIsValid(index, count))
            HV_THROW(new ArgumentOutOfRangeException(u"index and/or count are invalid"));
        for (int i = index + count - 1, j = index; j < i; --i, ++j) {
            T a = get_Item(i);
            T b = get_Item(j);
            set_Item(i, b);
            set_Item(j, a);
        }
    }
    // Nothing for an empty list, else Reverse (0, Count).
    virtual void Reverse() {
        if (m_Count != 0) Reverse(0, m_Count);
    }

    int get_Capacity() const noexcept { return m_Capacity; }

private:
    bool RangeIsValid(int index, int count) const noexcept {
        return index >= 0 && count >= 0 && index < m_Count &&
               static_cast<int64_t>(index) + static_cast<int64_t>(count) <= m_Count;
    }
    void EnsureCapacity(int64_t needed) {
        if (needed <= m_Capacity) return;
        constexpr int64_t kMax = 0x7FFFFFFF;
        if (needed > kMax) throw std::bad_alloc();
        int64_t grown = static_cast<int64_t>(m_Capacity) + m_Capacity / 2;
        int64_t capacity = m_Capacity == 0 ? needed : std::max(needed, std::min(grown, kMax));
        if (static_cast<uint64_t>(capacity) > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        // realloc keeps the old block (and the elements) when it fails.
        void* items = std::realloc(static_cast<void*>(m_Items), static_cast<size_t>(capacity) * sizeof(T));
        if (!items) throw std::bad_alloc();
        m_Items = static_cast<T*>(items);
        m_Capacity = static_cast<int>(capacity);
    }

    T* m_Items = nullptr;
    int m_Count = 0;
    int m_Capacity = 0;
};

}  // namespace Base
