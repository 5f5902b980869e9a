#pragma once
// Element types for the container tests: shared objects that record their
// destruction, objects with their own equality and order, and helpers that
// read a list or a dictionary out into standard containers.
#include <string>
#include <vector>

#include "Base/Collections.h"
#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "StringPrint.h"

namespace basetest {

// Appends its id to a shared log when destroyed; keeps Object's identity
// Equals, CompareTo and GetHashCode.
class Tracked : public virtual Base::Object {
public:
    Tracked(int id, std::vector<int>* deaths) : m_Id(id), m_Deaths(deaths) {}
    ~Tracked() override {
        if (m_Deaths) m_Deaths->push_back(m_Id);
    }
    int Id() const { return m_Id; }

private:
    int m_Id;
    std::vector<int>* m_Deaths;
};

// Equal to and ordered like every other Ranked of the same rank; `tag` tells
// equal-ranked objects apart in tests of element order.
class Ranked : public virtual Base::Object {
public:
    Ranked(int rank, int tag) : m_Rank(rank), m_Tag(tag) {}
    int Equals(Base::Object* other) override {
        Ranked* r = dynamic_cast<Ranked*>(other);
        return r && r->m_Rank == m_Rank ? 1 : 0;
    }
    // Deliberately not normalised to -1/0/1.
    int CompareTo(Base::Object* other) override {
        Ranked* r = dynamic_cast<Ranked*>(other);
        if (!r) return 1;
        return (m_Rank - r->m_Rank) * 7;
    }
    unsigned int GetHashCode() override { return static_cast<unsigned int>(m_Rank); }
    int Rank() const { return m_Rank; }
    int Tag() const { return m_Tag; }

private:
    int m_Rank;
    int m_Tag;
};

// The elements of a list, in index order.
template <class T>
std::vector<T> Items(const Base::List<T>& list) {
    std::vector<T> out;
    for (int i = 0; i < list.get_Count(); ++i) out.push_back(list.get_Item(i));
    return out;
}

// Everything an enumerator yields from a fresh start.
template <class T>
std::vector<T> Enumerate(const Base::IEnumerable<T>& collection) {
    std::vector<T> out;
    Base::SmartPtr<Base::IEnumerator<T>> e = collection.GetEnumerator();
    while (e->MoveNext()) out.push_back(e->get_Current());
    return out;
}

// A list of strings from literals (nullptr gives the null String).
inline Base::SmartPtr<Base::List<Base::String>> StringList(std::initializer_list<const char16_t*> texts) {
    Base::SmartPtr<Base::List<Base::String>> list = new Base::List<Base::String>();
    for (const char16_t* t : texts) list->Add(S(t));
    return list;
}

inline std::vector<Base::String> Strings(std::initializer_list<const char16_t*> texts) {
    std::vector<Base::String> out;
    for (const char16_t* t : texts) out.push_back(S(t));
    return out;
}

}  // namespace basetest
