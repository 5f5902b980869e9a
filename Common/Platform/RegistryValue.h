#pragma once
// Platform::CRegistryValue: one named registry value with its type and raw
// bytes, as read from or written to a key (RegistryKey.h).
//
// The bytes live in a buffer from AllocateBuffer: size + 2 bytes whose last
// two are zero, so string data always ends in a UTF-16 NUL even when the
// stored value lacks one. The null String as name stands for the key's
// default value. Typed reads (get_StringData, get_DwordData) look only at
// the `size` data bytes, never past them.
#include <cstdint>

#include "Base/Object.h"
#include "Base/String.h"

namespace Platform {

class CRegistryValue : public virtual Base::Object {
public:
    // REG_SZ: the text with its terminating NUL (size = 2 x length + 2).
    // Null name: ArgumentNullException "name is NULL"; a null String value:
    // "value is NULL".
    CRegistryValue(const char16_t* name, Base::String value);
    // REG_DWORD: 4 bytes, little-endian. Null name: "name is NULL".
    CRegistryValue(const char16_t* name, uint32_t value);
    // The given type and a copy of `size` bytes. Null buffer: "buffer is
    // NULL"; a size of 0 throws as AllocateBuffer does. A null name is the
    // default value.
    CRegistryValue(const char16_t* name, uint32_t type, const uint8_t* buffer, uint32_t size);
    // Takes over `buffer` (which must come from AllocateBuffer) when size > 0;
    // size 0 leaves the data null (and a buffer passed anyway is freed). Null
    // buffer with size > 0: "buffer is NULL".
    CRegistryValue(const char16_t* name, uint32_t type, uint8_t* buffer, uint32_t size, int adopt);
    ~CRegistryValue() override;

    CRegistryValue(const CRegistryValue&) = delete;
    CRegistryValue& operator=(const CRegistryValue&) = delete;

    // size + 2 bytes, the two after the data zero; free with delete[].
    // Size 0: ArgumentOutOfRangeException "size == 0".
    static uint8_t* AllocateBuffer(uint32_t size);

    Base::String get_Name() const { return m_Name; }
    uint32_t get_Type() const { return m_Type; }
    const uint8_t* get_Data() const { return m_Data; }
    uint32_t get_Size() const { return m_Size; }

    // REG_SZ or REG_EXPAND_SZ: the text up to the first NUL or the end of the
    // data (a trailing odd byte is ignored; no %-expansion); null data gives
    // the null String. Other types: InvalidOperationException
    // "Registry data type is not REG_SZ or REG_EXPAND_SZ".
    Base::String get_StringData() const;
    // REG_DWORD: the first four bytes, little-endian; shorter data is
    // zero-extended (only the bytes that exist are read). Other types:
    // InvalidOperationException "Registry data type is not REG_DWORD".
    uint32_t get_DwordData() const;

private:
    Base::String m_Name;
    uint32_t m_Type;
    uint8_t* m_Data;
    uint32_t m_Size;
};

}  // namespace Platform
