#include "Base/Object.h"

#include <cstdint>

namespace Base {

Object::~Object() = default;

int Object::Equals(Object* other) { return other == this ? 1 : 0; }

int Object::CompareTo(Object* other) { return other == nullptr ? 1 : 0; }

unsigned int Object::GetHashCode() {
    uintptr_t address = reinterpret_cast<uintptr_t>(this);
    return static_cast<unsigned int>((address ^ (address >> 16)) & 0xFFFFFFFFu);
}

String Object::ToString() { return String(); }

}  // namespace Base
