#pragma once
// The binary wire form: WritePrimitive / ReadPrimitive of fixed-size values
// and of String. A message body is the plain concatenation of its values in
// the order the service defines: no type tags, no alignment, no padding, no
// overall length. Integers are little-endian, two's complement where signed.
//
// Fixed-size types accepted (anything else does not compile):
//   int32_t / Win32::LONG / BOOL, uint32_t / DWORD     4 bytes
//   uint16_t (unsigned short)                          2 bytes
//   uint64_t, int64_t (LONGLONG), Win32::LARGE_INTEGER 8 bytes
//   void* and handles                                  8 bytes, the pointer value
//   every enumeration with a 32-bit base               4 bytes, as signed 32-bit
//   Win32::FILETIME (low, high) and Win32::POINT       8 bytes
//   Win32::GUID and Win32::RECT                        16 bytes
//   Win32::WAVEFORMATEXTENSIBLE                        40 bytes, byte for byte
//   records of other libraries that opt in through WireRecord<T> (below)
// A Windows `long` is 32 bits on the wire: write it as int32_t. Plain `long`,
// `size_t`, `wchar_t`, `bool`, `char` and floating-point values are refused
// by the compiler, except where `long` and `size_t` are the very types of
// int64_t / uint64_t on this platform (both 8 bytes, as on the wire).
//
// String form: a 4-byte count, 0 for the null string, else 2 x (length + 1);
// then, unless the count is 0, the UTF-16LE units and a 2-byte NUL. So the
// null string is 00 00 00 00, the empty one 02 00 00 00 00 00.
//
// Every read of a fixed-size value or a string that finds too few bytes
// throws IOException "ReadPrimitive failed" (logged at level 4 like every
// throw). A length read from a stream never causes an allocation larger than
// the bytes actually present: it is checked against the bytes left before
// anything is allocated.
#include <bit>
#include <concepts>
#include <cstdint>
#include <type_traits>

#include "Base/Stream.h"
#include "Base/String.h"
#include "OsLayer/Win32Values.h"

namespace Base {

static_assert(std::endian::native == std::endian::little,
              "the wire form is little-endian and is written as the in-memory bytes");

// A fixed-size record of another library that is written whole as its
// in-memory bytes. Opt in next to the record, with its size asserted:
//
//   #pragma pack(push, 1)
//   struct SerializedRect { int16_t x, y, w, h; };
//   #pragma pack(pop)
//   template <> struct Base::WireRecord<SerializedRect> : std::true_type {};
//   static_assert(sizeof(SerializedRect) == 8);
//
// The record must be trivially copyable with no padding of its own.
template <class T>
struct WireRecord : std::false_type {};

template <>
struct WireRecord<Win32::FILETIME> : std::true_type {};
template <>
struct WireRecord<Win32::GUID> : std::true_type {};
template <>
struct WireRecord<Win32::POINT> : std::true_type {};
template <>
struct WireRecord<Win32::RECT> : std::true_type {};
template <>
struct WireRecord<Win32::LARGE_INTEGER> : std::true_type {};
template <>
struct WireRecord<Win32::WAVEFORMATEXTENSIBLE> : std::true_type {};

// The fixed-size types of the wire (see the top).
template <class T>
concept WirePrimitive =
    std::same_as<T, int32_t> || std::same_as<T, uint32_t> || std::same_as<T, uint16_t> ||
    std::same_as<T, int64_t> || std::same_as<T, uint64_t> || std::same_as<T, long long> ||
    std::same_as<T, unsigned long long> || std::same_as<T, void*> || std::same_as<T, const void*> ||
    (std::is_enum_v<T> && sizeof(T) == 4) ||
    (WireRecord<T>::value && std::is_trivially_copyable_v<T> && std::has_unique_object_representations_v<T>);

// The types WritePrimitive / ReadPrimitive take: the fixed-size ones and String.
template <class T>
concept WireValue = WirePrimitive<T> || std::same_as<T, String>;

// Writes/reads `count` raw bytes; the reader throws IOException
// "ReadPrimitive failed" when fewer arrive. Null s: ArgumentNullException
// "Argument s is NULL".
void WriteRawBytes(Stream* s, const void* bytes, uint64_t count);
void ReadRawBytes(Stream* s, void* bytes, uint64_t count);

// The String form. On every exception `value` keeps what it held.
void WriteStringPrimitive(Stream* s, const String& value);
void ReadStringPrimitive(Stream* s, String& value);

// The bytes left after the position of a seekable stream; -1 when the stream
// cannot tell (then readers grow their buffers as bytes arrive).
int64_t RemainingBytes(Stream* s);

// Writes the value's bytes (its size) with the stream's two-argument Write.
template <class T>
    requires WireValue<T>
void WritePrimitive(Stream* s, const T& value) {
    if constexpr (std::same_as<T, String>) {
        WriteStringPrimitive(s, value);
    } else {
        WriteRawBytes(s, &value, sizeof(T));
    }
}

// Reads the value's bytes with the two-argument Read; fewer bytes: IOException
// "ReadPrimitive failed" and `value` keeps what it held.
template <class T>
    requires WireValue<T>
void ReadPrimitive(Stream* s, T& value) {
    if constexpr (std::same_as<T, String>) {
        ReadStringPrimitive(s, value);
    } else {
        T read;
        ReadRawBytes(s, &read, sizeof(T));
        value = read;
    }
}

}  // namespace Base
