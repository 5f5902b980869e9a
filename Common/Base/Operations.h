#pragma once
// Operations<T>: the per-element-type rules that every container consults
// for equality (searches, dictionary keys), ordering (List::Sort) and hashing
// (dictionary keys). There are three element kinds:
//
//  - plain values (integers, enumerations, raw pointers, other scalars):
//    Equals is ==; Compare is -1 for a < b, 0 for a == b, 1 for b < a and
//    throws InvalidOperationException "comparison operators did not work
//    correctly" when none holds (a NaN, for example); the hash is the low 32
//    bits of the value.
//  - String: the null String equals only the null String; non-null strings
//    are equal when their UTF-16 units are identical up to the terminating
//    NUL (case-sensitive). Compare puts the null String first and otherwise
//    compares units as unsigned 16-bit numbers, a prefix sorting first. The
//    hash is HashString below.
//  - SmartPtr<X>: equal when both point to the same object (two nulls
//    included), or when both are non-null and the first object's Equals
//    (the Object virtual) says so. Compare puts null first and otherwise
//    gives the sign of the first object's CompareTo. The hash is the
//    object's GetHashCode, 0 for null.
//
// The first argument of Equals is the stored element (or stored key), the
// second the value searched for; for SmartPtr elements the stored object's
// own Equals therefore decides.
#include <bit>
#include <cstdint>
#include <type_traits>

#include "Base/Exception.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"

namespace Base {

namespace Detail {

// The low 32 bits of a plain value (enumerations through their underlying
// type, pointers through their address, floating values through their bits).
template <class T>
uint32_t LowBits(const T& value) noexcept {
    if constexpr (std::is_enum_v<T>) {
        return static_cast<uint32_t>(static_cast<std::underlying_type_t<T>>(value));
    } else if constexpr (std::is_pointer_v<T>) {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        if constexpr (sizeof(T) == 8) {
            return static_cast<uint32_t>(std::bit_cast<uint64_t>(value));
        } else if constexpr (sizeof(T) == 4) {
            return std::bit_cast<uint32_t>(value);
        } else {
            static_assert(sizeof(T) == 4 || sizeof(T) == 8, "no hash for this floating type");
        }
    } else {
        static_assert(std::is_integral_v<T>, "only plain values have a low-bits hash");
        return static_cast<uint32_t>(value);
    }
}

}  // namespace Detail

// The hash of a String key: h and n start at 0; for every UTF-16 unit u up
// to the terminating NUL, h = (h << 1) XOR u (32 bits) and n + 1; the result
// is ((h XOR (h >> 16)) AND 0xFFFF) OR (n << 17). The null and the empty
// string both give 0. Example: "abc" gives 0x60123.
uint32_t HashString(const char16_t* text) noexcept;

// Plain values.
template <class T>
struct Operations {
    static int Equals(const T& a, const T& b) { return a == b ? 1 : 0; }
    static int Compare(const T& a, const T& b) {
        if constexpr (std::is_pointer_v<T>) {
            uintptr_t x = reinterpret_cast<uintptr_t>(a);
            uintptr_t y = reinterpret_cast<uintptr_t>(b);
            return x < y ? -1 : (x == y ? 0 : 1);
        } else {
            if (a < b) return -1;
            if (a == b) return 0;
            if (b < a) return 1;
            HV_THROW(new InvalidOperationException(u"comparison operators did not work correctly"));
        }
    }
    static uint32_t GetHashCode(const T& value) { return Detail::LowBits(value); }
};

template <>
struct Operations<String> {
    static int Equals(const String& a, const String& b) noexcept;
    static int Compare(const String& a, const String& b) noexcept;
    static uint32_t GetHashCode(const String& value) noexcept { return HashString(value.c_str()); }
};

template <class X>
struct Operations<SmartPtr<X>> {
    static int Equals(const SmartPtr<X>& a, const SmartPtr<X>& b) {
        if (a.Get() == b.Get()) return 1;
        if (!a || !b) return 0;
        return AsObject(a)->Equals(AsObject(b)) != 0 ? 1 : 0;
    }
    static int Compare(const SmartPtr<X>& a, const SmartPtr<X>& b) {
        if (!a || !b) return !a ? (!b ? 0 : -1) : 1;
        int r = AsObject(a)->CompareTo(AsObject(b));
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    static uint32_t GetHashCode(const SmartPtr<X>& value) {
        return value ? AsObject(value)->GetHashCode() : 0u;
    }

private:
    static Object* AsObject(const SmartPtr<X>& p) noexcept {
        return static_cast<Object*>(const_cast<std::remove_const_t<X>*>(p.Get()));
    }
};

}  // namespace Base
