// CRegistryValue: constructors, byte forms and the typed getters.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Base/SmartPtr.h"
#include "Base/tests/StringPrint.h"
#include "Base/tests/ThrowCheck.h"
#include "OsLayer/Win32Values.h"
#include "Platform/RegistryValue.h"

namespace {

using Base::SmartPtr;
using basetest::S;
using basetest::Throws;
using Platform::CRegistryValue;

std::vector<uint8_t> Bytes(const CRegistryValue& v) {
    if (!v.get_Data()) return {};
    return std::vector<uint8_t>(v.get_Data(), v.get_Data() + v.get_Size());
}

// The two bytes after the data are always zero.
void ExpectTerminated(const CRegistryValue& v) {
    ASSERT_NE(v.get_Data(), nullptr);
    EXPECT_EQ(v.get_Data()[v.get_Size()], 0);
    EXPECT_EQ(v.get_Data()[v.get_Size() + 1], 0);
}

TEST(RegistryValue, StringValueHoldsUtf16TextWithItsNul) {
    SmartPtr<CRegistryValue> v = new CRegistryValue(u"Name", Base::String(u"ab\u00e9"));
    EXPECT_EQ(v->get_Name(), S(u"Name"));
    EXPECT_EQ(v->get_Type(), Win32::REG_SZ);
    EXPECT_EQ(v->get_Size(), 8u);
    EXPECT_EQ(Bytes(*v), (std::vector<uint8_t>{0x61, 0, 0x62, 0, 0xE9, 0, 0, 0}));
    ExpectTerminated(*v);
    EXPECT_EQ(v->get_StringData(), S(u"ab\u00e9"));

    SmartPtr<CRegistryValue> empty = new CRegistryValue(u"", Base::String(u""));
    EXPECT_EQ(empty->get_Size(), 2u);
    EXPECT_EQ(empty->get_StringData(), S(u""));
    EXPECT_EQ(empty->get_Name(), S(u""));
}

TEST(RegistryValue, DwordValueIsFourLittleEndianBytes) {
    SmartPtr<CRegistryValue> v = new CRegistryValue(u"Count", 0x01020304u);
    EXPECT_EQ(v->get_Type(), Win32::REG_DWORD);
    EXPECT_EQ(Bytes(*v), (std::vector<uint8_t>{4, 3, 2, 1}));
    ExpectTerminated(*v);
    EXPECT_EQ(v->get_DwordData(), 0x01020304u);
}

TEST(RegistryValue, CopyingConstructorKeepsItsOwnBytes) {
    uint8_t source[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    SmartPtr<CRegistryValue> v = new CRegistryValue(u"LastUpdateCheck", Win32::REG_BINARY, source, 8u);
    std::memset(source, 0xEE, sizeof(source));
    EXPECT_EQ(Bytes(*v), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(v->get_Type(), Win32::REG_BINARY);
    ExpectTerminated(*v);
    // Types without a meaning here are carried as they are.
    SmartPtr<CRegistryValue> other = new CRegistryValue(nullptr, 0x4242u, source, 3u);
    EXPECT_TRUE(other->get_Name().IsNull());  // the default value
    EXPECT_EQ(other->get_Type(), 0x4242u);
    EXPECT_EQ(other->get_Size(), 3u);
}

TEST(RegistryValue, AdoptingConstructorTakesTheBufferOrLeavesDataNull) {
    uint8_t* buffer = CRegistryValue::AllocateBuffer(4);
    std::memcpy(buffer, "\x61\x00\x62\x00", 4);
    SmartPtr<CRegistryValue> v = new CRegistryValue(u"Text", Win32::REG_SZ, buffer, 4u, 1);
    EXPECT_EQ(v->get_Data(), buffer);
    EXPECT_EQ(v->get_StringData(), S(u"ab"));  // no NUL stored: still a terminated text

    SmartPtr<CRegistryValue> none = new CRegistryValue(u"Nothing", Win32::REG_SZ, nullptr, 0u, 1);
    EXPECT_EQ(none->get_Data(), nullptr);
    EXPECT_EQ(none->get_Size(), 0u);
    EXPECT_TRUE(none->get_StringData().IsNull());
    // A buffer handed over with size 0 is not leaked (the sanitizer checks).
    SmartPtr<CRegistryValue> dropped =
        new CRegistryValue(u"Dropped", Win32::REG_BINARY, CRegistryValue::AllocateBuffer(16), 0u, 1);
    EXPECT_EQ(dropped->get_Data(), nullptr);
}

TEST(RegistryValue, StringDataStopsAtTheFirstNulOrTheEndOfTheData) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char16_t* expected;
    };
    const Case cases[] = {
        {"terminated", {0x61, 0, 0x62, 0, 0, 0}, u"ab"},
        {"no NUL", {0x61, 0, 0x62, 0}, u"ab"},
        {"embedded NUL", {0x61, 0, 0, 0, 0x62, 0, 0, 0}, u"a"},
        {"odd size: the last byte is ignored", {0x61, 0, 0x62}, u"a"},
        {"one byte", {0x61}, u""},
        {"surrogate pair", {0x3D, 0xD8, 0x00, 0xDE, 0, 0}, u"\U0001F600"},
    };
    for (const Case& c : cases) {
        for (uint32_t type : {Win32::REG_SZ, Win32::REG_EXPAND_SZ}) {
            SmartPtr<CRegistryValue> v =
                new CRegistryValue(u"v", type, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
            EXPECT_EQ(v->get_StringData(), S(c.expected)) << c.what;
        }
    }
    // Percent-sign variables are not expanded.
    SmartPtr<CRegistryValue> expand = new CRegistryValue(u"v", Base::String(u"%windir%\\x"));
    EXPECT_EQ(expand->get_StringData(), S(u"%windir%\\x"));
}

TEST(RegistryValue, DwordDataReadsOnlyTheBytesThatExist) {
    // Shorter data is zero-extended; under the address sanitizer a read past
    // the data would be reported here.
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t expected;
    };
    const Case cases[] = {
        {{0x7F}, 0x7Fu},
        {{0x34, 0x12}, 0x1234u},
        {{0x56, 0x34, 0x12}, 0x123456u},
        {{0x78, 0x56, 0x34, 0x12}, 0x12345678u},
        {{0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF}, 0x12345678u},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SmartPtr<CRegistryValue> v =
            new CRegistryValue(u"v", Win32::REG_DWORD, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        EXPECT_EQ(v->get_DwordData(), c.expected) << c.bytes.size() << " bytes";
    }
    SmartPtr<CRegistryValue> none = new CRegistryValue(u"v", Win32::REG_DWORD, nullptr, 0u, 1);
    EXPECT_EQ(none->get_DwordData(), 0u);
}

TEST(RegistryValue, TypedGettersRefuseOtherTypes) {
    SmartPtr<CRegistryValue> dword = new CRegistryValue(u"d", 5u);
    SmartPtr<CRegistryValue> text = new CRegistryValue(u"t", Base::String(u"x"));
    const uint8_t bytes[] = {1, 0, 0, 0};
    SmartPtr<CRegistryValue> binary = new CRegistryValue(u"b", Win32::REG_BINARY, bytes, 4u);
    const char16_t* notText = u"Registry data type is not REG_SZ or REG_EXPAND_SZ";
    const char16_t* notDword = u"Registry data type is not REG_DWORD";
    EXPECT_TRUE(Throws<Base::InvalidOperationException>([&] { dword->get_StringData(); }, notText));
    EXPECT_TRUE(Throws<Base::InvalidOperationException>([&] { binary->get_StringData(); }, notText));
    EXPECT_TRUE(Throws<Base::InvalidOperationException>([&] { text->get_DwordData(); }, notDword));
    EXPECT_TRUE(Throws<Base::InvalidOperationException>([&] { binary->get_DwordData(); }, notDword));
}

TEST(RegistryValue, NullArgumentsAndEmptyBuffersThrow) {
    const uint8_t bytes[] = {1};
    using Base::ArgumentNullException;
    using Base::ArgumentOutOfRangeException;
    EXPECT_TRUE(Throws<ArgumentNullException>([] { new CRegistryValue(nullptr, Base::String(u"x")); }, u"name is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([] { new CRegistryValue(u"n", Base::String(nullptr)); }, u"value is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([] { new CRegistryValue(nullptr, 1u); }, u"name is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>(
        [] { new CRegistryValue(u"n", Win32::REG_BINARY, static_cast<const uint8_t*>(nullptr), 1u); },
        u"buffer is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>(
        [] { new CRegistryValue(u"n", Win32::REG_BINARY, static_cast<uint8_t*>(nullptr), 1u, 1); },
        u"buffer is NULL"));
    EXPECT_TRUE(Throws<ArgumentOutOfRangeException>([&] { new CRegistryValue(u"n", Win32::REG_BINARY, bytes, 0u); },
                                                     u"size == 0"));
    EXPECT_TRUE(Throws<ArgumentOutOfRangeException>([] { CRegistryValue::AllocateBuffer(0); }, u"size == 0"));
}

TEST(RegistryValue, AllocatedBuffersEndInTwoZeroBytes) {
    for (uint32_t size : {1u, 2u, 7u, 4096u}) {
        uint8_t* buffer = CRegistryValue::AllocateBuffer(size);
        std::memset(buffer, 0xAB, size);  // the whole data part is writable
        EXPECT_EQ(buffer[size], 0) << size;
        EXPECT_EQ(buffer[size + 1], 0) << size;
        delete[] buffer;
    }
}

}  // namespace
