// Feeds arbitrary byte streams to the frame reader, in pieces of varying
// size, through Feed and through direct reads, with the discard setting
// switching between frames. The reader must never crash, hang, read or write
// out of bounds, or take more bytes than it was given; every frame it
// accepts must serialize again to a frame that parses back to the same
// fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "TransportsEx/Engine/FrameReader.h"
#include "TransportsEx/Engine/Packet.h"

using namespace Transports;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void CheckRoundTrip(const Base::SmartPtr<CPacket>& packet) {
    if (!packet->IsSendable()) return;
    const uint32_t size = packet->GetFrameSize();
    if (size > (1u << 20)) return;  // the input is far smaller anyway
    uint8_t* wire = static_cast<uint8_t*>(std::malloc(size));
    Check(wire != nullptr);
    Check(packet->Serialize(wire, size) == 1);
    CFrameReader again;
    uint32_t used = 0;
    Check(again.Feed(wire, size, &used) == FrameReadResult::Frame);
    Check(used == size);
    Base::SmartPtr<CPacket> back = again.TakePacket();
    Check(back->m_Type == packet->m_Type);
    Check(back->m_CompressionType == packet->m_CompressionType);
    Check(back->m_Flags == packet->m_Flags);
    if (packet->m_Type == PacketType::Ping || packet->m_Type == PacketType::Pong) {
        Check(back->m_Value == packet->m_Value);
    } else {
        Check(back->m_CallNumber == packet->m_CallNumber);
        Check(back->m_Name == packet->m_Name);
        const uint64_t n = packet->m_Parameters->get_Length();
        Check(back->m_Parameters->get_Length() == n);
        if (n > 0) Check(std::memcmp(back->m_Parameters->get_Data(), packet->m_Parameters->get_Data(), n) == 0);
    }
    std::free(wire);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first byte chooses the piece sizes, the second the discard pattern.
    const uint8_t pieceSeed = data[0];
    const uint8_t discardBits = data[1];
    data += 2;
    size -= 2;

    CFrameReader reader;
    size_t at = 0;
    unsigned frames = 0;
    unsigned step = 0;
    while (at < size) {
        ++step;
        reader.set_DiscardLargeBodies((discardBits >> (frames % 8)) & 1);
        const size_t piece = 1 + ((pieceSeed * step) % 97);
        uint32_t n = static_cast<uint32_t>(piece < size - at ? piece : size - at);

        // Every third step inside a kept parameter block goes the direct way.
        uint32_t room = 0;
        uint8_t* direct = (step % 3 == 0) ? reader.GetDirectBuffer(n, &room) : nullptr;
        if (direct) {
            Check(room > 0);
            const uint32_t k = n < room ? n : room;
            std::memcpy(direct, data + at, k);
            Check(reader.CommitDirect(k));
            at += k;
            continue;
        }

        uint32_t used = 0;
        const FrameReadResult r = reader.Feed(data + at, n, &used);
        Check(used <= n);
        at += used;
        switch (r) {
            case FrameReadResult::NeedMore:
                Check(used == n);
                break;
            case FrameReadResult::Frame: {
                Base::SmartPtr<CPacket> packet = reader.TakePacket();
                Check(packet != nullptr);
                Check(reader.GetLastFrameSize() >= kPacketHeaderSize + 1);
                CheckRoundTrip(packet);
                ++frames;
                break;
            }
            case FrameReadResult::Discarded: {
                Base::SmartPtr<CPacket> packet = reader.TakePacket();
                Check(packet != nullptr);
                Check(packet->m_Parameters->get_Length() == 0);
                Check(reader.GetLastFrameSize() > kPacketHeaderSize + CFrameReader::kDiscardThreshold);
                ++frames;
                break;
            }
            case FrameReadResult::Malformed:
                Check(reader.TakePacket() == nullptr);
                ++frames;
                break;
            case FrameReadResult::Refused:
                Check(reader.IsRefused());
                Check(reader.Feed(data + at, n - used, &used) == FrameReadResult::Refused);
                Check(used == 0);
                reader.Reset();  // the engine closes the device and starts anew
                ++frames;
                break;
        }
    }
    if (step % 5 == 0) reader.ReportReadFailure();
    return 0;
}
