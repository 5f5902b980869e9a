// CPacket: the wire form byte for byte, Serialize and Parse, and the argument
// rules of the Init operations.
#include <gtest/gtest.h>

#include <cstring>

#include "Base/Exception.h"
#include "TransportsEx/Engine/Packet.h"
#include "WireBytes.h"

using namespace Transports;
using transporttest::Bytes;

namespace {

Base::SmartPtr<Base::ByteArray> ArrayOf(const Bytes& b) {
    return new Base::ByteArray(b.data(), b.size());
}

Bytes BytesOf(Base::ByteArray* a) {
    if (a->get_Length() == 0) return Bytes();
    return Bytes(a->get_Data(), a->get_Data() + a->get_Length());
}

Bytes SerializeAll(const CPacket& p) {
    Bytes out(p.GetFrameSize());
    EXPECT_EQ(p.Serialize(out.data(), static_cast<uint32_t>(out.size())), 1);
    return out;
}

// Parses a whole frame (header, then Length bytes).
int ParseFrame(CPacket& p, const Bytes& frame) {
    uint32_t length = 0;
    std::memcpy(&length, frame.data() + 8, 4);
    return p.Parse(frame.data(), frame.data() + 12, length);
}

std::string ThrowMessage(const std::function<void()>& f) {
    try {
        f();
    } catch (Base::ArgumentNullException* e) {
        std::string m = e->get_Message().ToUtf8String();
        delete e;
        return m;
    }
    return "<no throw>";
}

}  // namespace

TEST(PacketTest, FreshPacketIsEmpty) {
    CPacket p;
    EXPECT_EQ(p.m_Type, PacketType::None);
    EXPECT_EQ(p.m_CompressionType, CompressionType::None);
    EXPECT_EQ(p.m_Flags, 0);
    EXPECT_EQ(p.m_Value, 0u);
    EXPECT_EQ(p.m_CallNumber, 0);
    EXPECT_FALSE(p.m_Name.IsNull());
    EXPECT_EQ(p.m_Name.get_Length(), 0);
    ASSERT_NE(p.m_Parameters.Get(), nullptr);
    EXPECT_EQ(p.m_Parameters->get_Length(), 0u);
    EXPECT_EQ(p.GetFrameSize(), 0u);
    uint8_t buf[64];
    EXPECT_EQ(p.Serialize(buf, sizeof buf), 0);  // no frame type
}

TEST(PacketTest, PingWithValue1000IsTheEighteenBytesOfTheExample) {
    CPacket p;
    p.m_Type = PacketType::Ping;
    p.m_Value = 1000;
    EXPECT_EQ(p.GetFrameSize(), 18u);
    const Bytes expected = {0x34, 0x12, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06,
                            0x00, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x00, 0x78, 0x56};
    const Bytes wire = SerializeAll(p);
    EXPECT_EQ(wire, expected);

    CPacket back;
    ASSERT_EQ(ParseFrame(back, wire), 1);
    EXPECT_EQ(back.m_Type, PacketType::Ping);
    EXPECT_EQ(back.m_Value, 1000u);
}

TEST(PacketTest, PongCarriesItsValue) {
    CPacket p;
    p.m_Type = PacketType::Pong;
    p.m_Value = 0xDEADBEEF;
    const Bytes wire = SerializeAll(p);
    EXPECT_EQ(wire, transporttest::PingFrame(2, 0xDEADBEEF));
    CPacket back;
    ASSERT_EQ(ParseFrame(back, wire), 1);
    EXPECT_EQ(back.m_Type, PacketType::Pong);
    EXPECT_EQ(back.m_Value, 0xDEADBEEFu);
}

TEST(PacketTest, GetDrivesCallIsThirtyFourBytes) {
    CPacket p;
    p.InitRpcCallPacket(2, u"GetDrives", new Base::ByteArray(static_cast<uint64_t>(0)));
    EXPECT_EQ(p.GetFrameSize(), 34u);
    const Bytes wire = SerializeAll(p);
    const Bytes expected = {0x34, 0x12, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 22,   0x00, 0x00, 0x00,  // header
                            0x02, 0x00,                                                              // call number
                            10,   0x00, 0x00, 0x00,                                                  // N
                            'G',  'e',  't',  'D',  'r',  'i',  'v',  'e',  's',  0x00,              // name
                            0x00, 0x00, 0x00, 0x00,                                                  // M
                            0x78, 0x56};
    EXPECT_EQ(wire, expected);

    CPacket back;
    ASSERT_EQ(ParseFrame(back, wire), 1);
    EXPECT_EQ(back.m_Type, PacketType::RpcCall);
    EXPECT_EQ(back.m_CallNumber, 2);
    EXPECT_EQ(back.m_Name, Base::String(u"GetDrives"));
    ASSERT_NE(back.m_Parameters.Get(), nullptr);
    EXPECT_EQ(back.m_Parameters->get_Length(), 0u);
}

TEST(PacketTest, ResponseWithParametersRoundTrips) {
    const Bytes params = transporttest::Pattern(3000);
    CPacket p;
    p.InitRpcResponsePacket(0xFFFF, u"FS_ReadFile", ArrayOf(params));
    p.m_CompressionType = static_cast<CompressionType>(3);
    p.m_Flags = kPacketFlagParallel;
    EXPECT_EQ(p.GetFrameSize(), 25u + 11u + 3000u);
    const Bytes wire = SerializeAll(p);
    EXPECT_EQ(wire, transporttest::CallFrame(4, 0xFFFF, "FS_ReadFile", params, 3, 1));

    CPacket back;
    ASSERT_EQ(ParseFrame(back, wire), 1);
    EXPECT_EQ(back.m_Type, PacketType::RpcResponse);
    EXPECT_EQ(back.m_CallNumber, 0xFFFF);
    EXPECT_EQ(back.m_CompressionType, static_cast<CompressionType>(3));
    EXPECT_EQ(back.m_Flags, kPacketFlagParallel);
    EXPECT_EQ(back.m_Name, Base::String(u"FS_ReadFile"));
    EXPECT_EQ(BytesOf(back.m_Parameters), params);
}

TEST(PacketTest, CallSharesTheCallersArray) {
    Base::SmartPtr<Base::ByteArray> input = ArrayOf({1, 2, 3});
    CPacket p;
    p.InitRpcCallPacket(7, u"X", input);
    EXPECT_EQ(p.m_Parameters.Get(), input.Get());
}

TEST(PacketTest, EmptyNameIsASingleNul) {
    CPacket p;
    p.InitRpcCallPacket(5, u"", ArrayOf({9}));
    const Bytes wire = SerializeAll(p);
    EXPECT_EQ(wire.size(), 26u);
    EXPECT_EQ(wire[14], 1);  // N = 1
    EXPECT_EQ(wire[18], 0);  // the NUL
    CPacket back;
    ASSERT_EQ(ParseFrame(back, wire), 1);
    EXPECT_FALSE(back.m_Name.IsNull());
    EXPECT_EQ(back.m_Name.get_Length(), 0);
    EXPECT_EQ(BytesOf(back.m_Parameters), Bytes({9}));
}

TEST(PacketTest, NullNameIsWrittenAsEmptyText) {
    CPacket p;
    p.m_Type = PacketType::RpcCall;
    p.m_Name = Base::String(nullptr);
    EXPECT_EQ(p.GetFrameSize(), 25u);
    const Bytes wire = SerializeAll(p);
    EXPECT_EQ(wire, transporttest::CallFrame(3, 0, "", {}));
}

TEST(PacketTest, NonAsciiNameCharactersAreWrittenAsQuestionMarks) {
    CPacket p;
    p.InitRpcCallPacket(1, u"A\u00e9\u4e2dB", ArrayOf({}));
    EXPECT_EQ(p.GetFrameSize(), 25u + 4u);
    const Bytes wire = SerializeAll(p);
    EXPECT_EQ(wire, transporttest::CallFrame(3, 1, "A??B", {}));
    // An embedded NUL would end the name early on the other side.
    CPacket q;
    q.InitRpcCallPacket(1, u"", ArrayOf({}));
    q.m_Name = Base::String(std::u16string_view(u"a\0b", 3));
    EXPECT_EQ(SerializeAll(q), transporttest::CallFrame(3, 1, "a?b", {}));
}

TEST(PacketTest, SerializeRefusesASmallBufferAndWritesNothing) {
    CPacket p;
    p.InitRpcCallPacket(2, u"GetDrives", ArrayOf({1, 2, 3}));
    const uint32_t size = p.GetFrameSize();
    Bytes buf(size, 0xAA);
    EXPECT_EQ(p.Serialize(buf.data(), size - 1), 0);
    EXPECT_EQ(buf, Bytes(size, 0xAA));
    EXPECT_EQ(p.Serialize(nullptr, size), 0);
    EXPECT_EQ(p.Serialize(buf.data(), size), 1);

    CPacket ping;
    ping.m_Type = PacketType::Ping;
    uint8_t small[17];
    std::memset(small, 0xAA, sizeof small);
    EXPECT_EQ(ping.Serialize(small, sizeof small), 0);
    for (uint8_t b : small) EXPECT_EQ(b, 0xAA);
}

namespace {

// An array that reports a length without holding storage, to size frames
// near the limits without allocating them.
class LengthOnly : public Base::ByteArray {
public:
    explicit LengthOnly(uint64_t length) : Base::ByteArray(static_cast<uint64_t>(0)) { m_Length = length; }
    ~LengthOnly() override { m_Length = 0; }
};

}  // namespace

TEST(PacketTest, FrameLargerThanTheLimitIsNotSendable) {
    // A Length above 0x1F400000 would be refused by the peer's header check.
    // Length = N + M + 12, here N = 2.
    CPacket p;
    p.InitRpcResponsePacket(1, u"A", new LengthOnly(kMaxPacketLength - 14));
    EXPECT_TRUE(p.IsSendable());
    EXPECT_EQ(p.GetFrameSize(), kMaxPacketLength + 12);
    uint8_t buf[64];
    EXPECT_EQ(p.Serialize(buf, sizeof buf), 0);  // buffer too small

    p.m_Parameters = new LengthOnly(kMaxPacketLength - 13);
    EXPECT_FALSE(p.IsSendable());
    EXPECT_EQ(p.Serialize(buf, 0xFFFFFFFFu), 0);  // refused before the buffer is touched

    p.m_Parameters = new LengthOnly(0x140000000ull);  // 5 GiB: the size does not fit 32 bits
    EXPECT_EQ(p.GetFrameSize(), 0xFFFFFFFFu);
    EXPECT_FALSE(p.IsSendable());
}

TEST(PacketTest, InitArgumentErrors) {
    CPacket p;
    Base::SmartPtr<Base::ByteArray> a = ArrayOf({});
    EXPECT_EQ(ThrowMessage([&] { p.InitRpcCallPacket(1, nullptr, a); }), "Argument FunctionName is NULL");
    EXPECT_EQ(ThrowMessage([&] { p.InitRpcCallPacket(1, u"x", nullptr); }), "Argument InputParameters is NULL");
    EXPECT_EQ(ThrowMessage([&] { p.InitRpcResponsePacket(1, nullptr, a); }), "Argument FunctionName is NULL");
    EXPECT_EQ(ThrowMessage([&] { p.InitRpcResponsePacket(1, u"x", nullptr); }), "Argument OutputParameters is NULL");
    EXPECT_EQ(p.m_Type, PacketType::None);  // nothing was changed
}

// Bodies that Parse must refuse, each built by hand.
struct BadBody {
    const char* what;
    uint8_t type;
    Bytes body;
};

class PacketParseRefusal : public ::testing::TestWithParam<BadBody> {};

TEST_P(PacketParseRefusal, IsMalformed) {
    const BadBody& c = GetParam();
    const Bytes header = transporttest::Header(c.type, static_cast<uint32_t>(c.body.size()));
    CPacket p;
    EXPECT_EQ(p.Parse(header.data(), c.body.data(), static_cast<uint32_t>(c.body.size())), 0) << c.what;
}

namespace {

Bytes WithTrailer(Bytes b) {
    transporttest::Put16(b, 0x5678);
    return b;
}

Bytes CallWithCounts(uint32_t n, const std::string& name, uint32_t m, const Bytes& params, bool trailer = true) {
    Bytes b;
    transporttest::Put16(b, 2);
    transporttest::Put32(b, n);
    b.insert(b.end(), name.begin(), name.end());
    transporttest::Put32(b, m);
    transporttest::Append(b, params);
    if (trailer) transporttest::Put16(b, 0x5678);
    return b;
}

std::vector<BadBody> BadBodies() {
    using std::string;
    return {
        {"ping trailer 78 57", 1, {0xE8, 0x03, 0, 0, 0x78, 0x57}},
        {"ping body too short for its value", 1, {0x78, 0x56}},
        {"ping without the trailer after the value", 1, {0xE8, 0x03, 0, 0, 0, 0, 0x78, 0x56}},
        {"call trailer 00 00", 3, CallWithCounts(2, string("A\0", 2), 0, {}, false)},
        {"call whose M runs past the body", 3, CallWithCounts(2, string("A\0", 2), 10, {1, 2, 3})},
        {"call whose M leaves no room for the trailer", 3, CallWithCounts(2, string("A\0", 2), 4, {1, 2, 3})},
        {"call whose trailer after the parameters is wrong", 3, CallWithCounts(2, string("A\0", 2), 3, {1, 2, 3, 0x78})},
        {"call whose N runs past the body", 3, CallWithCounts(100, string("A\0", 2), 0, {})},
        {"call with N = 0", 3, CallWithCounts(0, "", 0, {})},
        {"call whose name has no NUL", 3, CallWithCounts(3, "Abc", 0, {})},
        {"call whose name is not ASCII", 4, CallWithCounts(3, string("\xC3\xA9\0", 3), 0, {})},
        {"call whose name holds CR LF", 3, CallWithCounts(5, string("A\r\nB\0", 5), 0, {})},
        {"response whose name holds a tab", 4, CallWithCounts(3, string("A\tB\0", 4), 0, {})},
        {"call whose name begins with 0x1F", 3, CallWithCounts(3, string("\x1F" "A\0", 3), 0, {})},
        {"call whose name holds 0x01", 3, CallWithCounts(3, string("A\x01\0", 3), 0, {})},
        {"call body of only a call number", 3, WithTrailer({2, 0})},
        {"call whose last bytes are not the trailer", 3,
         [] {
             Bytes b = CallWithCounts(2, string("A\0", 2), 0, {});
             b.push_back(0x11);
             return b;
         }()},
    };
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Bodies, PacketParseRefusal, ::testing::ValuesIn(BadBodies()));

TEST(PacketTest, ParseAcceptsBytesAfterTheFieldsWhenTheBodyEndsInTheTrailer) {
    // The trailer right after the parameters and the body's last two bytes are
    // both checked; bytes between them are not part of any field.
    Bytes body = CallWithCounts(3, std::string("Ab\0", 3), 1, {7});
    body.push_back(0x00);
    transporttest::Put16(body, 0x5678);
    const Bytes header = transporttest::Header(3, static_cast<uint32_t>(body.size()));
    CPacket p;
    ASSERT_EQ(p.Parse(header.data(), body.data(), static_cast<uint32_t>(body.size())), 1);
    EXPECT_EQ(p.m_Name, Base::String(u"Ab"));
    EXPECT_EQ(BytesOf(p.m_Parameters), Bytes({7}));
}

TEST(PacketTest, ParseTakesTheNameUpToItsFirstNul) {
    const Bytes body = CallWithCounts(4, std::string("Ab\0z", 4), 0, {});
    const Bytes header = transporttest::Header(3, static_cast<uint32_t>(body.size()));
    CPacket p;
    ASSERT_EQ(p.Parse(header.data(), body.data(), static_cast<uint32_t>(body.size())), 1);
    EXPECT_EQ(p.m_Name, Base::String(u"Ab"));
}

TEST(PacketTest, ParseRefusesUnknownTypesAndEmptyBodies) {
    const Bytes body = {0, 0, 0, 0, 0x78, 0x56};
    for (uint8_t type : {0, 5, 0xFF}) {
        const Bytes header = transporttest::Header(type, 6);
        CPacket p;
        EXPECT_EQ(p.Parse(header.data(), body.data(), 6), 0) << int(type);
    }
    const Bytes header = transporttest::Header(1, 0);
    CPacket p;
    EXPECT_EQ(p.Parse(header.data(), body.data(), 0), 0);
    EXPECT_EQ(p.Parse(nullptr, body.data(), 6), 0);
}
