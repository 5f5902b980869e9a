#pragma once
// List<T>: the growable array list of the Base library, and its enumerator.
//
//   SmartPtr<List<String>> names = new List<String>();
//   names->Add(u"b");
//   names->Insert(0, u"a");                  // [a, b]
//   for (SmartPtr<IEnumerator<String>> e = names->GetEnumerator(); e->MoveNext();)
//       use(e->get_Current());
//
// Elements are stored by value in one contiguous block: a String element
// shares its buffer with the value it was copied from, a SmartPtr element
// holds one reference for as long as it sits in the list, plain values are
// copied. Equality, ordering and hashing follow Operations<T>
// (Operations.h).
//
// Version: 0 at construction and raised by every change (Add, Insert, each
// element of InsertRange and AddRange, set_Item, RemoveAt, RemoveRange (also
// of 0 elements), Remove when it removed something, Clear, and 2 for every
// exchange made by Reverse and Sort). Reads, writes through the reference
// that get_Item returns, CopyTo and GetRange (for the source list) and a
// Remove that found nothing leave it. An enumerator made at one version
// throws InvalidOperationException from MoveNext and Reset once the version
// moved on. The enumerator holds no reference on its list: the list must
// outlive its enumerators.
//
// Argument tests come first and throw (through HV_THROW) before the list is
// touched:
//   get_Item, set_Item            0 <= index < Count    "index is out of range"
//   Insert, InsertRange           0 <= index <= Count   "index is invalid"
//   RemoveAt                      0 <= index < Count    "index is invalid"
//   GetRange, RemoveRange,        index >= 0, count >= 0, index < Count,
//   Reverse (index, count)        index + count <= Count "index and/or count are invalid"
//   AddRange, CopyTo              NULL                  "collection cannot be NULL"
//   InsertRange                   NULL (after the index) "collection is NULL"
// When the storage cannot grow, std::bad_alloc is thrown: the element that
// found no room is not added, the version has already been raised and the
// elements already present (also those added earlier by the same AddRange or
// InsertRange) stay.
//
// Capacity: the first allocation is exactly the count needed, later ones the
// larger of the count needed and capacity + capacity / 2. It shrinks only
// through Clear, which frees the storage.
//
// Not thread-safe: the owner serialises every use. Only the reference count
// is atomic.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "Base/Collections.h"
#include "Base/Exception.h"
#include "Base/Object.h"
#include "Base/Operations.h"
#include "Base/SmartPtr.h"

namespace Base {

template <class T>
class List;

template <class T>
class ListEnumerator : public virtual IEnumerator<T>, public virtual Object {
public:
    // NULL list: ArgumentNullException "list is NULL".
    explicit ListEnumerator(const List<T>* list);
    ~ListEnumerator() override = default;

    // Version changed: InvalidOperationException "enumerator is invalidated,
    // MoveNext() failed". At or past the last element: 0, the position stays.
    // Otherwise the next element is copied into the current one: 1.
    int MoveNext() override;
    // Version changed: InvalidOperationException "enumerator is invalidated,
    // Reset() failed". Otherwise back before the first element (the cached
    // current element stays).
    void Reset() override;
    // The cached element: a default T (the empty String, a null SmartPtr, 0)
    // before the first MoveNext, the last element after the end.
    T get_Current() const override { return m_Current; }

private:
    const List<T>* m_List;
    int32_t m_Index;
    int32_t m_LastIndex;
    T m_Current;
    int32_t m_Version;
};

template <class T>
class List : public virtual Object, public virtual IList<T> {
    static_assert(std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_assignable_v<T>,
                  "List elements must move without throwing");

public:
    List() noexcept = default;
    List(const List&) = delete;  // copies are made with GetRange, AddRange or CopyTo
    List& operator=(const List&) = delete;
    // Destroys the elements in index order and frees the storage.
    ~List() override;

    // ---- The list's own operations ---------------------------------------------
    virtual int get_IsEmpty() const { return m_Count == 0 ? 1 : 0; }
    // Appends every element of the collection in order. A collection that is
    // an IList is read by index with its count taken once, so AddRange of the
    // list itself appends one copy of each element it had.
    virtual void AddRange(const IEnumerable<T>* collection);
    // Always -1: the list is not searched.
    virtual int BinarySearch(T value) const;
    // A new list with copies of the elements index .. index + count - 1.
    virtual SmartPtr<List<T>> GetRange(int index, int count) const;
    // Inserts the collection's elements one at a time at index, index + 1, ...
    // in enumeration order (version + 1 for each). The list itself is first
    // copied into a temporary list, so [a, b] inserted into itself at 1 gives
    // [a, a, b, b].
    virtual void InsertRange(int index, const IEnumerable<T>* collection);
    virtual int LastIndexOf(T value) const;
    virtual void RemoveRange(int index, int count);
    virtual void Reverse(int index, int count);
    // Nothing for an empty list, else Reverse (0, Count).
    virtual void Reverse();
    // In-place quicksort by Operations<T>::Compare, not stable: the pivot is
    // the middle of each range and is moved to its end, the elements below
    // it are gathered at the front and the pivot is put after them. Every
    // exchange goes through set_Item (version + 2). Lists of 0 or 1 element
    // are left as they are, version included.
    virtual void Sort();

    // ---- Object --------------------------------------------------------------
    // 1 when other is a List<T> (or derived from it) with the same count whose
    // elements are Operations<T>::Equals to this list's at every index (this
    // list's element first); two empty lists are equal. Else 0.
    int Equals(Object* other) override;

    // ---- IEnumerable / ICollection / IList ----------------------------------------
    SmartPtr<IEnumerator<T>> GetEnumerator() const override;

    int get_IsReadOnly() const override { return 0; }
    int get_IsSynchronized() const override { return 0; }
    int get_Count() const override { return m_Count; }
    void Add(T value) override;
    void Clear() override;
    int Contains(T value) const override { return Find(value) >= 0 ? 1 : 0; }
    void CopyTo(ICollection<T>* target) const override;
    // Removes the first equal element, if any.
    void Remove(T value) override;

    const T& get_Item(int index) const override;
    T& get_Item(int index) override;
    void set_Item(int index, T value) override;
    int IndexOf(T value) const override;
    void Insert(int index, T value) override;
    void RemoveAt(int index) override;

    // ---- Inspection ----------------------------------------------------------
    int32_t get_Version() const noexcept { return m_Version; }
    int get_Capacity() const noexcept { return m_Capacity; }

private:
    int Find(const T& value) const;
    void Bump() noexcept { m_Version = static_cast<int32_t>(static_cast<uint32_t>(m_Version) + 1u); }
    void EnsureCapacity(int64_t needed);
    static bool RangeIsValid(int index, int count, int total) noexcept {
        return index >= 0 && count >= 0 && index < total &&
               static_cast<int64_t>(index) + static_cast<int64_t>(count) <= total;
    }
    void Swap(int a, int b);
    void QuickSort(int lo, int hi);
    int Partition(int lo, int hi, int pivotIndex);

    T* m_Items = nullptr;
    int m_Count = 0;
    int m_Capacity = 0;
    int32_t m_Version = 0;
};

// ---- ListEnumerator ----------------------------------------------------------------

template <class T>
ListEnumerator<T>::ListEnumerator(const List<T>* list) : m_List(list), m_Index(-1), m_LastIndex(-1), m_Current(),
                                                         m_Version(0) {
    if (!list) HV_THROW(new ArgumentNullException(u"list is NULL"));
    m_LastIndex = list->get_Count() - 1;
    m_Version = list->get_Version();
}

template <class T>
int ListEnumerator<T>::MoveNext() {
    if (m_List->get_Version() != m_Version)
        HV_THROW(new InvalidOperationException(u"enumerator is invalidated, MoveNext() failed"));
    if (m_Index >= m_LastIndex) return 0;
    ++m_Index;
    m_Current = m_List->get_Item(m_Index);
    return 1;
}

template <class T>
void ListEnumerator<T>::Reset() {
    if (m_List->get_Version() != m_Version)
        HV_THROW(new InvalidOperationException(u"enumerator is invalidated, Reset() failed"));
    m_Index = -1;
}

// ---- List: storage -------------------------------------------------------------------

template <class T>
List<T>::~List() {
    for (int i = 0; i < m_Count; ++i) std::destroy_at(m_Items + i);
    if (m_Items) std::allocator<T>().deallocate(m_Items, static_cast<size_t>(m_Capacity));
}

template <class T>
void List<T>::EnsureCapacity(int64_t needed) {
    if (needed <= m_Capacity) return;
    constexpr int64_t kMax = 0x7FFFFFFF;
    if (needed > kMax) throw std::bad_alloc();
    int64_t grown = static_cast<int64_t>(m_Capacity) + m_Capacity / 2;
    int64_t capacity = m_Capacity == 0 ? needed : std::max(needed, std::min(grown, kMax));
    T* items = std::allocator<T>().allocate(static_cast<size_t>(capacity));  // may throw
    for (int i = 0; i < m_Count; ++i) {
        std::construct_at(items + i, std::move(m_Items[i]));
        std::destroy_at(m_Items + i);
    }
    if (m_Items) std::allocator<T>().deallocate(m_Items, static_cast<size_t>(m_Capacity));
    m_Items = items;
    m_Capacity = static_cast<int>(capacity);
}

// ---- List: element access ----------------------------------------------------------

template <class T>
const T& List<T>::get_Item(int index) const {
    if (index < 0 || index >= m_Count) HV_THROW(new ArgumentOutOfRangeException(u"index is out of range"));
    return m_Items[index];
}

template <class T>
T& List<T>::get_Item(int index) {
    if (index < 0 || index >= m_Count) HV_THROW(new ArgumentOutOfRangeException(u"index is out of range"));
    return m_Items[index];
}

template <class T>
void List<T>::set_Item(int index, T value) {
    if (index < 0 || index >= m_Count) HV_THROW(new ArgumentOutOfRangeException(u"index is out of range"));
    Bump();
    // The old element is released only after the list holds the new one.
    [[maybe_unused]] T old = std::move(m_Items[index]);
    m_Items[index] = std::move(value);
}

// ---- List: changes ------------------------------------------------------------------

template <class T>
void List<T>::Add(T value) {
    Bump();
    EnsureCapacity(static_cast<int64_t>(m_Count) + 1);
    std::construct_at(m_Items + m_Count, std::move(value));
    ++m_Count;
}

template <class T>
void List<T>::Insert(int index, T value) {
    if (index < 0 || index > m_Count) HV_THROW(new ArgumentOutOfRangeException(u"index is invalid"));
    Bump();
    EnsureCapacity(static_cast<int64_t>(m_Count) + 1);
    if (index == m_Count) {
        std::construct_at(m_Items + m_Count, std::move(value));
    } else {
        std::construct_at(m_Items + m_Count, std::move(m_Items[m_Count - 1]));
        std::move_backward(m_Items + index, m_Items + m_Count - 1, m_Items + m_Count);
        m_Items[index] = std::move(value);
    }
    ++m_Count;
}

template <class T>
void List<T>::RemoveAt(int index) {
    if (index < 0 || index >= m_Count) HV_THROW(new ArgumentOutOfRangeException(u"index is invalid"));
    // The removed element is released only after the list is consistent again.
    [[maybe_unused]] T removed = std::move(m_Items[index]);
    std::move(m_Items + index + 1, m_Items + m_Count, m_Items + index);
    std::destroy_at(m_Items + m_Count - 1);
    --m_Count;
    Bump();
}

template <class T>
void List<T>::RemoveRange(int index, int count) {
    if (!RangeIsValid(index, count, m_Count))
        HV_THROW(new ArgumentOutOfRangeException(u"index and/or count are invalid"));
    std::move(m_Items + index + count, m_Items + m_Count, m_Items + index);
    for (int i = m_Count - count; i < m_Count; ++i) std::destroy_at(m_Items + i);
    m_Count -= count;
    Bump();
}

template <class T>
void List<T>::Remove(T value) {
    int index = Find(value);
    if (index >= 0) RemoveAt(index);
}

template <class T>
void List<T>::Clear() {
    Bump();
    T* items = m_Items;
    int count = m_Count;
    int capacity = m_Capacity;
    m_Items = nullptr;
    m_Count = 0;
    m_Capacity = 0;
    for (int i = 0; i < count; ++i) std::destroy_at(items + i);
    if (items) std::allocator<T>().deallocate(items, static_cast<size_t>(capacity));
}

template <class T>
void List<T>::AddRange(const IEnumerable<T>* collection) {
    if (!collection) HV_THROW(new ArgumentNullException(u"collection cannot be NULL"));
    if (const IList<T>* list = dynamic_cast<const IList<T>*>(collection)) {
        int count = list->get_Count();
        for (int i = 0; i < count; ++i) Add(list->get_Item(i));  // the argument is a copy
        return;
    }
    SmartPtr<IEnumerator<T>> e = collection->GetEnumerator();
    while (e->MoveNext()) Add(e->get_Current());
}

template <class T>
void List<T>::InsertRange(int index, const IEnumerable<T>* collection) {
    if (index < 0 || index > m_Count) HV_THROW(new ArgumentOutOfRangeException(u"index is invalid"));
    if (!collection) HV_THROW(new ArgumentNullException(u"collection is NULL"));
    std::unique_ptr<List<T>> copy;  // destroyed when the insertion ends
    const IEnumerable<T>* source = collection;
    if (collection == static_cast<const IEnumerable<T>*>(this)) {
        copy.reset(new List<T>());
        CopyTo(copy.get());
        source = copy.get();
    }
    SmartPtr<IEnumerator<T>> e = source->GetEnumerator();
    int at = index;
    while (e->MoveNext()) Insert(at++, e->get_Current());
}

template <class T>
void List<T>::CopyTo(ICollection<T>* target) const {
    if (!target) HV_THROW(new ArgumentNullException(u"collection cannot be NULL"));
    int count = m_Count;
    // The element is copied into Add's argument before Add runs, so the
    // target may be this list.
    for (int i = 0; i < count; ++i) target->Add(m_Items[i]);
}

template <class T>
SmartPtr<List<T>> List<T>::GetRange(int index, int count) const {
    if (!RangeIsValid(index, count, m_Count))
        HV_THROW(new ArgumentOutOfRangeException(u"index and/or count are invalid"));
    // Owned plainly until it is complete; a failed Add deletes it.
    std::unique_ptr<List<T>> result(new List<T>());
    for (int i = 0; i < count; ++i) result->Add(m_Items[index + i]);
    return SmartPtr<List<T>>(result.release());
}

// ---- List: searches -----------------------------------------------------------------

template <class T>
int List<T>::Find(const T& value) const {
    for (int i = 0; i < m_Count; ++i)
        if (Operations<T>::Equals(m_Items[i], value)) return i;
    return -1;
}

template <class T>
int List<T>::IndexOf(T value) const {
    return Find(value);
}

template <class T>
int List<T>::LastIndexOf(T value) const {
    for (int i = m_Count - 1; i >= 0; --i)
        if (Operations<T>::Equals(m_Items[i], value)) return i;
    return -1;
}

template <class T>
int List<T>::BinarySearch(T) const {
    return -1;
}

template <class T>
int List<T>::Equals(Object* other) {
    const List<T>* list = dynamic_cast<const List<T>*>(other);
    if (!list || list->m_Count != m_Count) return 0;
    if (list == this || m_Count == 0) return 1;
    for (int i = 0; i < m_Count; ++i)
        if (!Operations<T>::Equals(m_Items[i], list->m_Items[i])) return 0;
    return 1;
}

template <class T>
SmartPtr<IEnumerator<T>> List<T>::GetEnumerator() const {
    return SmartPtr<IEnumerator<T>>(new ListEnumerator<T>(this));
}

// ---- List: reordering -----------------------------------------------------------------

template <class T>
void List<T>::Swap(int a, int b) {
    T tmp = m_Items[a];
    set_Item(a, m_Items[b]);
    set_Item(b, std::move(tmp));
}

template <class T>
void List<T>::Reverse(int index, int count) {
    if (!RangeIsValid(index, count, m_Count))
        HV_THROW(new ArgumentOutOfRangeException(u"index and/or count are invalid"));
    for (int i = index + count - 1, j = index; j < i; --i, ++j) Swap(i, j);
}

template <class T>
void List<T>::Reverse() {
    if (m_Count != 0) Reverse(0, m_Count);
}

template <class T>
void List<T>::Sort() {
    QuickSort(0, m_Count - 1);
}

// Each partition touches only its own range and picks its pivot from that
// range alone, so the order in which the two sides are finished does not
// change the result. The smaller side is finished by recursion and the larger
// one by the loop, which keeps the recursion depth logarithmic even for an
// order that makes every partition lopsided.
template <class T>
void List<T>::QuickSort(int lo, int hi) {
    while (lo < hi) {
        int p = Partition(lo, hi, lo + (hi - lo) / 2);
        if (p - lo < hi - p) {
            QuickSort(lo, p - 1);
            lo = p + 1;
        } else {
            QuickSort(p + 1, hi);
            hi = p - 1;
        }
    }
}

template <class T>
int List<T>::Partition(int lo, int hi, int pivotIndex) {
    T pivot = m_Items[pivotIndex];
    Swap(pivotIndex, hi);
    int store = lo;
    for (int i = lo; i < hi; ++i) {
        if (Operations<T>::Compare(m_Items[i], pivot) < 0) {
            Swap(i, store);
            ++store;
        }
    }
    Swap(store, hi);
    return store;
}

}  // namespace Base
