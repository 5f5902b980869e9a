#pragma once
// CPacket: one frame of the link's byte stream, in memory.
//
// The wire form (all integers little-endian) is a 12-byte header, a body and
// a 2-byte trailer:
//
//   offset  size  field
//   0       2     Signature 0x1234 (bytes 34 12)
//   2       1     Type: 1 ping, 2 pong, 3 call, 4 response
//   3       1     CompressionType (0: parameter block not compressed)
//   4       1     Flags (bit 0: parameter block compressed in parallel blocks)
//   5       3     reserved, 0
//   8       4     Length: the bytes after the header, trailer included
//                 (1 .. 0x1F400000)
//   12      ...   body
//   10+Length 2   Trailer 0x5678 (bytes 78 56)
//
// Ping and pong body: Value (u32), so Length is 6 and the frame 18 bytes. A
// pong carries the Value of the ping it answers.
// Call and response body: CallNumber (u16), N (u32, the name's byte count with
// its NUL), the name as N 8-bit characters ending in NUL, M (u32), M parameter
// bytes; Length = N + M + 12. A response repeats the call's number and name.
//
// Example: the ping with Value 1000 is
//   34 12 01 00 00 00 00 00 06 00 00 00 E8 03 00 00 78 56.
//
// Receiving is done incrementally by CFrameReader (FrameReader.h), which also
// holds the header checks; Parse below applies the same body rules to a body
// that is already complete.
//
// A packet carries no lock: it is built by one thread and handed over through
// the send queue (PacketQueue.h). The one field two threads may touch at once
// is m_WriteCounted, an atomic flag outside the frame.
#include <atomic>
#include <cstdint>

#include "Base/ByteArray.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "TransportsEx/Engine/CompressionAlgorithm.h"

namespace Transports {

enum class PacketType : uint8_t { None = 0, Ping = 1, Pong = 2, RpcCall = 3, RpcResponse = 4 };

constexpr uint16_t kPacketSignature = 0x1234;
constexpr uint16_t kPacketTrailer = 0x5678;
constexpr uint32_t kPacketHeaderSize = 12;
constexpr uint32_t kPacketTrailerSize = 2;
// The largest Length a header may announce (body and trailer).
constexpr uint32_t kMaxPacketLength = 0x1F400000;
// The largest parameter block a call may carry (523,239,424 bytes).
constexpr uint32_t MAX_PAYLOAD_SIZE = 0x1F300000;
// The frame size of a ping or pong.
constexpr uint32_t kPingFrameSize = 18;
// Flags bit 0: the parameter block is compressed in parallel blocks.
constexpr uint8_t kPacketFlagParallel = 0x01;

class CPacket : public virtual Base::Object {
public:
    // Type 0, no compression, flags 0, Value 0, call number 0, empty name and
    // a new empty parameter array.
    CPacket();
    ~CPacket() override;

    // A call (type 3) or response (type 4) that shares the given array (no
    // copy). Null name: ArgumentNullException "Argument FunctionName is NULL";
    // null array: "Argument InputParameters is NULL" (call) or
    // "Argument OutputParameters is NULL" (response).
    void InitRpcCallPacket(uint16_t callNumber, const char16_t* functionName,
                           Base::SmartPtr<Base::ByteArray> inputParameters);
    void InitRpcResponsePacket(uint16_t callNumber, const char16_t* functionName,
                               Base::SmartPtr<Base::ByteArray> outputParameters);

    // 18 for a ping or pong; 25 + (characters of the name) + (parameter
    // bytes) for a call or response; 0 for any other type. A size that does
    // not fit 32 bits gives 0xFFFFFFFF.
    uint32_t GetFrameSize() const;
    // Whether the frame may go on the wire: a known type and a Length of at
    // most kMaxPacketLength (a peer refuses a larger header).
    bool IsSendable() const;

    // Writes the whole frame and returns 1. Returns 0 and writes nothing when
    // bufferSize is below GetFrameSize, when the buffer is null, or when the
    // frame is not sendable (unknown type, or Length above kMaxPacketLength).
    // Name characters outside 1..127 are written as '?', so the name is
    // always exactly N bytes ending in one NUL; a null name is written as the
    // empty text.
    int Serialize(uint8_t* buffer, uint32_t bufferSize) const;

    // Fills the packet from a received 12-byte header and its `length` bytes
    // (body plus trailer); 1 when the frame is well formed, else 0 (the
    // packet's fields are then unspecified). Only the type byte, compression
    // type and flags of the header are used. The rules are CFrameReader's:
    // a ping or pong needs its Value and the trailer right after it; a call
    // or response needs a name of N >= 1 bytes holding a NUL, the text before
    // it printable ASCII (no byte below 0x20 or above 0x7F), a
    // parameter block that, like the name, fits the bytes that remain, the
    // trailer right after the parameters, and 78 56 as the body's last bytes.
    // m_Parameters becomes a new array (the old one is not written to).
    int Parse(const uint8_t* header, const uint8_t* body, uint32_t length);

    // The frame, field by field (see the top). Public: the engine, the
    // compressor and the frame reader fill and read them.
    PacketType m_Type;
    CompressionType m_CompressionType;
    uint8_t m_Flags;
    uint32_t m_Value;
    uint16_t m_CallNumber;
    Base::String m_Name;
    // Never null.
    Base::SmartPtr<Base::ByteArray> m_Parameters;

    // Not part of the frame: set by the channel engine once the write of this
    // frame has been counted in its statistics (BaseChannel.cpp,
    // CountFrameWritten), so that it is counted exactly once.
    std::atomic<bool> m_WriteCounted{false};
};

}  // namespace Transports
