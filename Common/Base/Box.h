#pragma once
// Box<T>: one plain value (a handle, a number, a pointer) in a
// reference-counted Object, so that it can live in the Object-based
// containers with value semantics:
//
//   SmartPtr<Box<void*>> key = new Box<void*>(handle);
//   files->Remove(SmartPtr<Box<void*>>(new Box<void*>(handle)));  // finds `key`
//
// Two boxes of the same type holding equal values are Equals and have the
// same GetHashCode (the low 32 bits of the value), which the list searches
// and the dictionary's SmartPtr keys rely on. Boxes of different types are
// never Equals, even when they hold the same number.
#include <type_traits>

#include "Base/Object.h"
#include "Base/Operations.h"

namespace Base {

template <class T>
class Box : public virtual Object {
    static_assert(std::is_scalar_v<T> && !std::is_member_pointer_v<T>,
                  "Box holds plain values: integers, enumerations, pointers and handles");

public:
    explicit Box(T value) : Value(value) {}
    ~Box() override = default;

    // 1 when other is a Box<T> (run-time type) whose Value == this Value;
    // 0 otherwise, also for NULL.
    int Equals(Object* other) override {
        const Box<T>* box = dynamic_cast<const Box<T>*>(other);
        return box && box->Value == Value ? 1 : 0;
    }
    // The low 32 bits of Value.
    unsigned int GetHashCode() override { return Detail::LowBits(Value); }

    // The boxed value; set by the constructor and never changed.
    const T Value;
};

}  // namespace Base
