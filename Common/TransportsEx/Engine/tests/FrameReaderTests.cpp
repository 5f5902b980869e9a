// CFrameReader: header checks with their log lines, bodies fed in pieces of
// any size, malformed bodies that keep the stream in step, refused headers,
// dropped large bodies while not connected, and direct reads.
#include <gtest/gtest.h>

#include <cstring>

#include "TransportLog.h"
#include "TransportsEx/Engine/FrameReader.h"
#include "WireBytes.h"

using namespace Transports;
using transporttest::Bytes;
using transporttest::TransportLog;

namespace {

struct Event {
    FrameReadResult result;
    Base::SmartPtr<CPacket> packet;
    uint32_t frameSize;
};

// Feeds `stream` in pieces of `piece` bytes and collects every event.
std::vector<Event> FeedAll(CFrameReader& reader, const Bytes& stream, size_t piece) {
    std::vector<Event> events;
    size_t at = 0;
    while (at < stream.size()) {
        const uint32_t n = static_cast<uint32_t>(std::min(piece, stream.size() - at));
        uint32_t offset = 0;
        while (offset < n) {
            uint32_t used = 0;
            FrameReadResult r = reader.Feed(stream.data() + at + offset, n - offset, &used);
            EXPECT_LE(used, n - offset);
            offset += used;
            if (r == FrameReadResult::NeedMore) {
                EXPECT_EQ(offset, n);
                break;
            }
            events.push_back({r, reader.TakePacket(), reader.GetLastFrameSize()});
            if (r == FrameReadResult::Refused) return events;
        }
        at += n;
    }
    return events;
}

Bytes BytesOf(Base::ByteArray* a) {
    if (a->get_Length() == 0) return Bytes();
    return Bytes(a->get_Data(), a->get_Data() + a->get_Length());
}

const char* kHeaderError = "CBaseChannel - Error Receiving Header.";
const char* kPayloadError = "CBaseChannel - Error Receiving Payload.";

}  // namespace

TEST(FrameReaderTest, ReadsPingsAndCallsFedInAnyPieces) {
    const Bytes params = transporttest::Pattern(70000, 3);
    Bytes stream = transporttest::PingFrame(1, 1000);
    transporttest::Append(stream, transporttest::CallFrame(3, 2, "GetDrives", {}));
    transporttest::Append(stream, transporttest::CallFrame(4, 9, "FS_Read", params, 3, 1));
    transporttest::Append(stream, transporttest::PingFrame(2, 77));

    for (size_t piece : {size_t(1), size_t(2), size_t(5), size_t(12), size_t(13), size_t(4096), stream.size()}) {
        SCOPED_TRACE(piece);
        CFrameReader reader;
        auto events = FeedAll(reader, stream, piece);
        ASSERT_EQ(events.size(), 4u);
        for (auto& e : events) ASSERT_EQ(e.result, FrameReadResult::Frame);
        EXPECT_EQ(events[0].packet->m_Type, PacketType::Ping);
        EXPECT_EQ(events[0].packet->m_Value, 1000u);
        EXPECT_EQ(events[0].frameSize, 18u);
        EXPECT_EQ(events[1].packet->m_Type, PacketType::RpcCall);
        EXPECT_EQ(events[1].packet->m_CallNumber, 2);
        EXPECT_EQ(events[1].packet->m_Name, Base::String(u"GetDrives"));
        EXPECT_EQ(events[1].packet->m_Parameters->get_Length(), 0u);
        EXPECT_EQ(events[1].frameSize, 34u);
        EXPECT_EQ(events[2].packet->m_Type, PacketType::RpcResponse);
        EXPECT_EQ(events[2].packet->m_CallNumber, 9);
        EXPECT_EQ(events[2].packet->m_Name, Base::String(u"FS_Read"));
        EXPECT_EQ(events[2].packet->m_CompressionType, static_cast<CompressionType>(3));
        EXPECT_EQ(events[2].packet->m_Flags, 1);
        EXPECT_EQ(BytesOf(events[2].packet->m_Parameters), params);
        EXPECT_EQ(events[3].packet->m_Type, PacketType::Pong);
        EXPECT_EQ(events[3].packet->m_Value, 77u);
        EXPECT_TRUE(reader.IsAtFrameStart());
        EXPECT_EQ(reader.TakePacket().Get(), nullptr);  // taken already
    }
}

TEST(FrameReaderTest, FeedStopsAtTheEndOfEachFrame) {
    Bytes stream = transporttest::PingFrame(1, 5);
    transporttest::Append(stream, transporttest::PingFrame(1, 6));
    CFrameReader reader;
    uint32_t used = 0;
    EXPECT_EQ(reader.Feed(stream.data(), static_cast<uint32_t>(stream.size()), &used), FrameReadResult::Frame);
    EXPECT_EQ(used, 18u);
    EXPECT_EQ(reader.TakePacket()->m_Value, 5u);
    EXPECT_EQ(reader.Feed(stream.data() + 18, 18, &used), FrameReadResult::Frame);
    EXPECT_EQ(used, 18u);
    EXPECT_EQ(reader.TakePacket()->m_Value, 6u);
    EXPECT_EQ(reader.Feed(stream.data(), 0, &used), FrameReadResult::NeedMore);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(reader.Feed(nullptr, 5, &used), FrameReadResult::NeedMore);
    EXPECT_EQ(used, 0u);
}

struct Refusal {
    const char* what;
    Bytes header;
    const char* line;
};

class FrameReaderRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(FrameReaderRefusal, RefusesTheHeaderWithItsLinesAndStaysRefusedUntilReset) {
    const Refusal& c = GetParam();
    TransportLog log;
    ASSERT_TRUE(log.Opened());
    EXPECT_EQ(CFrameReader::ValidateHeader(c.header.data(), 12) == HeaderCheck::Valid, false);

    CFrameReader reader;
    Bytes stream = c.header;
    transporttest::Append(stream, transporttest::PingFrame(1, 1));  // a good frame right behind it
    uint32_t used = 0;
    EXPECT_EQ(reader.Feed(stream.data(), static_cast<uint32_t>(stream.size()), &used), FrameReadResult::Refused);
    EXPECT_EQ(used, 12u);  // the header, nothing after it
    EXPECT_TRUE(reader.IsRefused());
    EXPECT_EQ(log.TransportMessages(), (std::vector<std::string>{c.line, kHeaderError}));

    // The next 12 bytes are not taken as a header: the stream is out of step.
    EXPECT_EQ(reader.Feed(stream.data() + 12, 18, &used), FrameReadResult::Refused);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(reader.Feed(stream.data() + 12, 0, &used), FrameReadResult::Refused);
    EXPECT_EQ(log.TransportMessages().size(), 2u);

    reader.Reset();
    EXPECT_FALSE(reader.IsRefused());
    EXPECT_EQ(reader.Feed(stream.data() + 12, 18, &used), FrameReadResult::Frame);
    EXPECT_EQ(reader.TakePacket()->m_Value, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, FrameReaderRefusal,
    ::testing::Values(
        Refusal{"signature 0x1235", transporttest::Header(1, 6, 0x1235),
                "CBaseChannel::ValidateHeader - Invalid header signature"},
        Refusal{"signature bytes swapped", transporttest::Header(1, 6, 0x3412),
                "CBaseChannel::ValidateHeader - Invalid header signature"},
        Refusal{"type 0", transporttest::Header(0, 6), "CBaseChannel::ValidateHeader - Invalid header type"},
        Refusal{"type 5", transporttest::Header(5, 6), "CBaseChannel::ValidateHeader - Invalid header type"},
        Refusal{"length 0", transporttest::Header(3, 0), "CBaseChannel::ValidateHeader - Invalid header size"},
        Refusal{"length 0x1F400001", transporttest::Header(3, 0x1F400001),
                "CBaseChannel::ValidateHeader - Invalid header size"},
        Refusal{"signature checked before type", transporttest::Header(9, 0, 0x1111),
                "CBaseChannel::ValidateHeader - Invalid header signature"},
        Refusal{"type checked before length", transporttest::Header(7, 0),
                "CBaseChannel::ValidateHeader - Invalid header type"}));

TEST(FrameReaderTest, HeaderChecksAcceptTheLimitsAndIgnoreTheOtherBytes) {
    EXPECT_EQ(CFrameReader::ValidateHeader(transporttest::Header(1, 1).data(), 12), HeaderCheck::Valid);
    EXPECT_EQ(CFrameReader::ValidateHeader(transporttest::Header(4, 0x1F400000).data(), 12), HeaderCheck::Valid);
    Bytes odd = transporttest::Header(2, 6, 0x1234, 0xFF, 0xFF);
    odd[5] = odd[6] = odd[7] = 0xEE;
    EXPECT_EQ(CFrameReader::ValidateHeader(odd.data(), 12), HeaderCheck::Valid);
    EXPECT_EQ(CFrameReader::ValidateHeader(odd.data(), 11), HeaderCheck::OtherError);
    EXPECT_EQ(CFrameReader::ValidateHeader(nullptr, 12), HeaderCheck::OtherError);
    EXPECT_EQ(Base::String(CFrameReader::HeaderCheckText(HeaderCheck::OtherError)).ToUtf8String(),
              "CBaseChannel::ValidateHeader - Other error");
    EXPECT_EQ(CFrameReader::HeaderCheckText(HeaderCheck::Valid), nullptr);
}

TEST(FrameReaderTest, MalformedBodiesAreDroppedAndTheStreamStaysInStep) {
    TransportLog log;
    ASSERT_TRUE(log.Opened());
    // A ping whose trailer is wrong, a call whose M runs past its body, a call
    // with N = 0, a name without NUL, a non-ASCII name: each is followed by a
    // good ping that must still be read.
    std::vector<Bytes> bad;
    {
        Bytes b = transporttest::Header(1, 6);
        transporttest::Put32(b, 1);
        transporttest::Put16(b, 0x5679);
        bad.push_back(b);
    }
    auto call = [](uint32_t n, const std::string& name, uint32_t m, const Bytes& params) {
        Bytes body;
        transporttest::Put16(body, 4);
        transporttest::Put32(body, n);
        body.insert(body.end(), name.begin(), name.end());
        transporttest::Put32(body, m);
        transporttest::Append(body, params);
        transporttest::Put16(body, 0x5678);
        Bytes b = transporttest::Header(3, static_cast<uint32_t>(body.size()));
        transporttest::Append(b, body);
        return b;
    };
    bad.push_back(call(2, std::string("A\0", 2), 500, transporttest::Pattern(40)));
    bad.push_back(call(0, "", 0, {}));
    bad.push_back(call(2, "AB", 0, {}));
    bad.push_back(call(2, std::string("\x80\0", 2), 0, {}));

    for (size_t i = 0; i < bad.size(); ++i) {
        for (size_t piece : {size_t(1), size_t(7), size_t(1000)}) {
            SCOPED_TRACE(testing::Message() << "case " << i << " piece " << piece);
            const size_t before = log.Count(kPayloadError);
            CFrameReader reader;
            Bytes stream = bad[i];
            transporttest::Append(stream, transporttest::PingFrame(1, 42));
            auto events = FeedAll(reader, stream, piece);
            ASSERT_EQ(events.size(), 2u);
            EXPECT_EQ(events[0].result, FrameReadResult::Malformed);
            EXPECT_EQ(events[0].packet.Get(), nullptr);
            EXPECT_EQ(events[0].frameSize, bad[i].size());
            EXPECT_EQ(events[1].result, FrameReadResult::Frame);
            EXPECT_EQ(events[1].packet->m_Value, 42u);
            EXPECT_EQ(log.Count(kPayloadError), before + 1);
        }
    }
    EXPECT_EQ(log.Count(kHeaderError), 0u);
}

TEST(FrameReaderTest, NothingIsReservedFromTheAnnouncedLength) {
    // A header announcing a 400 MB parameter block: the reader holds room only
    // for what has arrived (plus a small first step), never the whole block.
    const uint32_t m = 400000000;
    Bytes head = transporttest::Header(3, 2 + 4 + 2 + 4 + m + 2);
    transporttest::Put16(head, 1);
    transporttest::Put32(head, 2);
    head.push_back('A');
    head.push_back(0);
    transporttest::Put32(head, m);
    CFrameReader reader;
    uint32_t used = 0;
    ASSERT_EQ(reader.Feed(head.data(), static_cast<uint32_t>(head.size()), &used), FrameReadResult::NeedMore);
    const Bytes some = transporttest::Pattern(100);
    ASSERT_EQ(reader.Feed(some.data(), 100, &used), FrameReadResult::NeedMore);
    uint32_t room = 0;
    uint8_t* p = reader.GetDirectBuffer(16, &room);
    ASSERT_NE(p, nullptr);
    EXPECT_GE(room, 16u);
    EXPECT_LE(room, 8192u);
    // Asking for more gives at most what was asked beyond the doubling.
    p = reader.GetDirectBuffer(1u << 20, &room);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(room, 1u << 20);
}

TEST(FrameReaderTest, DirectReadsFillAParameterBlockWithoutFeed) {
    const Bytes params = transporttest::Pattern(300000, 9);
    const Bytes frame = transporttest::CallFrame(4, 3, "Big", params);
    const size_t paramsAt = 12 + 2 + 4 + 4 + 4;  // header, call number, N, "Big\0", M
    CFrameReader reader;
    uint32_t used = 0;
    ASSERT_EQ(reader.Feed(frame.data(), static_cast<uint32_t>(paramsAt + 10), &used), FrameReadResult::NeedMore);
    size_t at = paramsAt + 10;
    uint32_t room = 0;
    int steps = 0;
    while (uint8_t* p = reader.GetDirectBuffer(65536, &room)) {
        ASSERT_GT(room, 0u);
        const uint32_t n = std::min<uint32_t>(room, 50000);  // a device read may deliver less than the room
        std::memcpy(p, frame.data() + at, n);
        ASSERT_TRUE(reader.CommitDirect(n));
        at += n;
        ++steps;
    }
    EXPECT_EQ(at, paramsAt + params.size());
    EXPECT_GT(steps, 5);
    EXPECT_FALSE(reader.CommitDirect(1));  // no room was handed out
    ASSERT_EQ(reader.Feed(frame.data() + at, static_cast<uint32_t>(frame.size() - at), &used), FrameReadResult::Frame);
    Base::SmartPtr<CPacket> packet = reader.TakePacket();
    EXPECT_EQ(packet->m_Name, Base::String(u"Big"));
    EXPECT_EQ(BytesOf(packet->m_Parameters), params);
}

TEST(FrameReaderTest, NoDirectBufferOutsideAParameterBlock) {
    CFrameReader reader;
    uint32_t room = 99;
    EXPECT_EQ(reader.GetDirectBuffer(100, &room), nullptr);
    EXPECT_EQ(room, 0u);
    const Bytes ping = transporttest::PingFrame(1, 1);
    uint32_t used = 0;
    reader.Feed(ping.data(), 14, &used);  // inside a ping body
    EXPECT_EQ(reader.GetDirectBuffer(100, &room), nullptr);
    EXPECT_FALSE(reader.CommitDirect(5));
    EXPECT_TRUE(reader.CommitDirect(0));
}

TEST(FrameReaderTest, LargeBodiesAreDroppedWhileDiscarding) {
    TransportLog log;
    const Bytes big = transporttest::Pattern(CFrameReader::kDiscardThreshold + 1, 5);
    const Bytes small = transporttest::Pattern(1000, 6);
    Bytes stream = transporttest::CallFrame(3, 11, "Huge", big);
    transporttest::Append(stream, transporttest::CallFrame(4, 12, "Small", small));
    transporttest::Append(stream, transporttest::PingFrame(1, 3));

    CFrameReader reader;
    reader.set_DiscardLargeBodies(1);
    EXPECT_EQ(reader.get_DiscardLargeBodies(), 1);
    uint32_t used = 0;
    // Once inside the dropped block, no direct buffer is handed out.
    ASSERT_EQ(reader.Feed(stream.data(), 40, &used), FrameReadResult::NeedMore);
    uint32_t room = 0;
    EXPECT_EQ(reader.GetDirectBuffer(4096, &room), nullptr);
    auto events = FeedAll(reader, Bytes(stream.begin() + 40, stream.end()), 999);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].result, FrameReadResult::Discarded);
    EXPECT_EQ(events[0].packet->m_Type, PacketType::RpcCall);
    EXPECT_EQ(events[0].packet->m_CallNumber, 11);
    EXPECT_EQ(events[0].packet->m_Name, Base::String(u"Huge"));
    EXPECT_EQ(events[0].packet->m_Parameters->get_Length(), 0u);
    EXPECT_EQ(events[0].frameSize, 12u + 2 + 4 + 5 + 4 + big.size() + 2);
    // Bodies of 64 KiB or less are kept: the engine discards them itself.
    EXPECT_EQ(events[1].result, FrameReadResult::Frame);
    EXPECT_EQ(BytesOf(events[1].packet->m_Parameters), small);
    EXPECT_EQ(events[2].result, FrameReadResult::Frame);
    EXPECT_EQ(log.Count(kPayloadError), 0u);
}

TEST(FrameReaderTest, DroppedBodiesAreStillChecked) {
    TransportLog log;
    Bytes frame = transporttest::CallFrame(3, 1, "Huge", transporttest::Pattern(100000));
    frame[frame.size() - 1] = 0x00;  // bad trailer
    CFrameReader reader;
    reader.set_DiscardLargeBodies(1);
    auto events = FeedAll(reader, frame, 4096);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].result, FrameReadResult::Malformed);
    EXPECT_EQ(log.Count(kPayloadError), 1u);
}

TEST(FrameReaderTest, TheDiscardSettingIsTakenWhenAHeaderIsAccepted) {
    const Bytes big = transporttest::Pattern(100000, 2);
    const Bytes frame = transporttest::CallFrame(3, 1, "Huge", big);
    CFrameReader reader;
    uint32_t used = 0;
    ASSERT_EQ(reader.Feed(frame.data(), 100, &used), FrameReadResult::NeedMore);
    reader.set_DiscardLargeBodies(1);  // too late for this frame
    ASSERT_EQ(reader.Feed(frame.data() + 100, static_cast<uint32_t>(frame.size() - 100), &used),
              FrameReadResult::Frame);
    EXPECT_EQ(BytesOf(reader.TakePacket()->m_Parameters), big);

    ASSERT_EQ(reader.Feed(frame.data(), 100, &used), FrameReadResult::NeedMore);
    reader.set_DiscardLargeBodies(0);  // too late again: this one is dropped
    ASSERT_EQ(reader.Feed(frame.data() + 100, static_cast<uint32_t>(frame.size() - 100), &used),
              FrameReadResult::Discarded);
}

TEST(FrameReaderTest, PingBodiesLongerThanTheirFieldsAreAcceptedWithoutBeingKept) {
    // Value, the trailer right after it, then bytes, then the trailer at the
    // body's end: well formed, as the format allows.
    Bytes body;
    transporttest::Put32(body, 1234);
    transporttest::Put16(body, 0x5678);
    transporttest::Append(body, transporttest::Pattern(200000));
    transporttest::Put16(body, 0x5678);
    Bytes frame = transporttest::Header(2, static_cast<uint32_t>(body.size()));
    transporttest::Append(frame, body);
    CFrameReader reader;
    auto events = FeedAll(reader, frame, 65536);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].result, FrameReadResult::Frame);
    EXPECT_EQ(events[0].packet->m_Value, 1234u);
}

TEST(FrameReaderTest, ReadFailuresWriteTheLinesOfTheReceivePath) {
    TransportLog log;
    CFrameReader reader;
    reader.ReportReadFailure();  // waiting for a header
    EXPECT_EQ(log.TransportMessages(),
              (std::vector<std::string>{"CBaseChannel::ValidateHeader - Other error", kHeaderError}));

    const Bytes frame = transporttest::CallFrame(3, 1, "A", transporttest::Pattern(50));
    uint32_t used = 0;
    reader.Feed(frame.data(), 5, &used);  // inside a header
    reader.ReportReadFailure();
    EXPECT_EQ(log.Count("CBaseChannel::ValidateHeader - Other error"), 2u);

    reader.Feed(frame.data(), 20, &used);  // inside a body
    reader.ReportReadFailure();
    EXPECT_EQ(log.Count(kPayloadError), 1u);
    EXPECT_TRUE(reader.IsAtFrameStart());
    ASSERT_EQ(reader.Feed(frame.data(), static_cast<uint32_t>(frame.size()), &used), FrameReadResult::Frame);
}

TEST(FrameReaderTest, ResetDropsAFrameInProgress) {
    const Bytes frame = transporttest::CallFrame(3, 1, "A", transporttest::Pattern(50));
    CFrameReader reader;
    uint32_t used = 0;
    reader.Feed(frame.data(), 30, &used);
    EXPECT_FALSE(reader.IsAtFrameStart());
    reader.Reset();
    EXPECT_TRUE(reader.IsAtFrameStart());
    ASSERT_EQ(reader.Feed(frame.data(), static_cast<uint32_t>(frame.size()), &used), FrameReadResult::Frame);
    EXPECT_EQ(used, frame.size());
}
