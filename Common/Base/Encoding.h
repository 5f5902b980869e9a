#pragma once
// Text encodings: conversions between String text (UTF-16) and byte arrays.
//
//   AsciiEncoding   one byte per code unit; units from 128 up become '?'.
//                   Decoding maps each byte to the unit of the same value and
//                   stops at the first zero byte.
//   UTF8Encoding    the UTF-8 form of String::ToUtf8 without its terminating
//                   zero; decoding is not supported.
//
// Neither writes a byte-order mark: GetPreamble is always an empty array.
#include <cstdint>

#include "Base/ByteArray.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"

namespace Base {

class Encoding : public virtual Object {
public:
    // A new array with the encoded text (no terminator).
    virtual SmartPtr<ByteArray> GetBytes(const char16_t* text) = 0;
    virtual uint64_t GetByteCount(const char16_t* text) = 0;
    // A new string decoded from the array.
    virtual String GetString(ByteArray* bytes) = 0;
    // A new empty array: no byte-order mark.
    virtual SmartPtr<ByteArray> GetPreamble();
};

class AsciiEncoding : public virtual Encoding {
public:
    // Null text: ArgumentNullException "Argument Str is NULL".
    SmartPtr<ByteArray> GetBytes(const char16_t* text) override;
    // The number of code units. Null text: ArgumentNullException "Argument Str is NULL".
    uint64_t GetByteCount(const char16_t* text) override;
    // A non-null string, one unit per byte up to the first zero byte. Null
    // array: ArgumentNullException "Argument Bytes is NULL".
    String GetString(ByteArray* bytes) override;
};

class UTF8Encoding : public virtual Encoding {
public:
    // Null text: ArgumentNullException "Argument Str is NULL". When the UTF-8
    // conversion yields nothing, the ASCII bytes of the same text.
    SmartPtr<ByteArray> GetBytes(const char16_t* text) override;
    // The Length of GetBytes(text). Null text: ArgumentNullException
    // "Argument Str is NULL"; no array: InvalidArgumentException "Str".
    uint64_t GetByteCount(const char16_t* text) override;
    // NotImplementedException (empty message).
    String GetString(ByteArray* bytes) override;
};

}  // namespace Base
