#include "Platform/RegistryValue.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "Base/Exception.h"
#include "OsLayer/Registry/RegistryData.h"
#include "OsLayer/Win32Values.h"

namespace Platform {

namespace {

// The name as given: the null String for a null pointer, otherwise the text
// itself (never read as a string-table id).
Base::String NameFrom(const char16_t* name) {
    return name ? Base::String(std::u16string_view(name)) : Base::String(nullptr);
}

}  // namespace

uint8_t* CRegistryValue::AllocateBuffer(uint32_t size) {
    if (size == 0) HV_THROW(new Base::ArgumentOutOfRangeException(u"size == 0"));
    // Computed in size_t so that the two extra bytes never wrap around.
    const size_t total = static_cast<size_t>(size) + 2;
    uint8_t* buffer = new uint8_t[total];
    buffer[size] = 0;
    buffer[size + static_cast<size_t>(1)] = 0;
    return buffer;
}

CRegistryValue::CRegistryValue(const char16_t* name, Base::String value)
    : m_Name(nullptr), m_Type(Win32::REG_SZ), m_Data(nullptr), m_Size(0) {
    if (!name) HV_THROW(new Base::ArgumentNullException(u"name is NULL"));
    if (value.IsNull()) HV_THROW(new Base::ArgumentNullException(u"value is NULL"));
    m_Name = NameFrom(name);
    const std::u16string_view text = value.View();
    const size_t bytes = 2 * text.size() + 2;
    if (bytes > UINT32_MAX) HV_THROW(new Base::ArgumentOutOfRangeException(u"value is too long"));
    m_Data = AllocateBuffer(static_cast<uint32_t>(bytes));
    for (size_t i = 0; i < text.size(); ++i) {
        m_Data[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
        m_Data[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
    m_Data[bytes - 2] = 0;
    m_Data[bytes - 1] = 0;
    m_Size = static_cast<uint32_t>(bytes);
}

CRegistryValue::CRegistryValue(const char16_t* name, uint32_t value)
    : m_Name(nullptr), m_Type(Win32::REG_DWORD), m_Data(nullptr), m_Size(0) {
    if (!name) HV_THROW(new Base::ArgumentNullException(u"name is NULL"));
    m_Name = NameFrom(name);
    m_Data = AllocateBuffer(4);
    for (int i = 0; i < 4; ++i) m_Data[i] = static_cast<uint8_t>(value >> (8 * i));
    m_Size = 4;
}

CRegistryValue::CRegistryValue(const char16_t* name, uint32_t type, const uint8_t* buffer, uint32_t size)
    : m_Name(NameFrom(name)), m_Type(type), m_Data(nullptr), m_Size(0) {
    if (!buffer) HV_THROW(new Base::ArgumentNullException(u"buffer is NULL"));
    m_Data = AllocateBuffer(size);
    std::memcpy(m_Data, buffer, size);
    m_Size = size;
}

CRegistryValue::CRegistryValue(const char16_t* name, uint32_t type, uint8_t* buffer, uint32_t size, int adopt)
    : m_Name(NameFrom(name)), m_Type(type), m_Data(nullptr), m_Size(0) {
    (void)adopt;  // only tells this constructor apart from the copying one
    if (size > 0) {
        if (!buffer) HV_THROW(new Base::ArgumentNullException(u"buffer is NULL"));
        m_Data = buffer;
        m_Size = size;
    } else {
        delete[] buffer;  // ownership was handed over even though nothing is kept
    }
}

CRegistryValue::~CRegistryValue() {
    delete[] m_Data;
    m_Data = nullptr;
}

Base::String CRegistryValue::get_StringData() const {
    if (m_Type != Win32::REG_SZ && m_Type != Win32::REG_EXPAND_SZ)
        HV_THROW(new Base::InvalidOperationException(u"Registry data type is not REG_SZ or REG_EXPAND_SZ"));
    if (!m_Data) return Base::String(nullptr);
    return Base::String(std::u16string_view(Os::RegistryStringFromBytes(m_Data, m_Size)));
}

uint32_t CRegistryValue::get_DwordData() const {
    if (m_Type != Win32::REG_DWORD)
        HV_THROW(new Base::InvalidOperationException(u"Registry data type is not REG_DWORD"));
    return Os::RegistryDwordFromBytes(m_Data, m_Size);
}

}  // namespace Platform
