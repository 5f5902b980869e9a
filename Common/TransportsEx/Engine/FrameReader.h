#pragma once
// CFrameReader: the receive side of the wire form (Packet.h), as an
// incremental parser. The channel engine feeds it whatever bytes its device
// delivered, in pieces of any size, and gets back one event at a time: a
// frame, a frame whose parameters were dropped, a malformed frame, or a
// refused header.
//
//   uint32_t at = 0;
//   while (at < got) {
//       uint32_t used = 0;
//       FrameReadResult r = reader.Feed(buffer + at, got - at, &used);
//       at += used;
//       switch (r) {
//           case FrameReadResult::NeedMore: break;               // all bytes taken
//           case FrameReadResult::Frame: handle(reader.TakePacket()); break;
//           case FrameReadResult::Discarded: logDiscard(reader.TakePacket()); break;
//           case FrameReadResult::Malformed: break;              // already logged
//           case FrameReadResult::Refused: failDevice(); break;  // already logged
//       }
//       if (r == FrameReadResult::Refused) break;
//   }
//
// Header checks, in this order, each refusing the header with its line:
//   fewer than 12 bytes (only through ReportReadFailure)
//                          "CBaseChannel::ValidateHeader - Other error"
//   Signature != 0x1234    "CBaseChannel::ValidateHeader - Invalid header signature"
//   Type outside 1..4      "CBaseChannel::ValidateHeader - Invalid header type"
//   Length outside 1..0x1F400000
//                          "CBaseChannel::ValidateHeader - Invalid header size"
// CompressionType, Flags and the reserved bytes are not checked.
//
// Logging: the reader writes the lines of the format itself, at level 256
// (CLog::LevelTransport), so the engine must not write them again:
//   - a refused header: its ValidateHeader line, then
//     "CBaseChannel - Error Receiving Header.";
//   - a malformed body: "CBaseChannel - Error Receiving Payload.".
// Every other line (discards while not connected, state changes) is the
// engine's.
//
// A refused header leaves the stream out of step: there is no way to find the
// next frame. The reader then stays refused (every Feed returns Refused and
// takes no bytes) until Reset. The engine treats it as a device failure:
// it closes the device, goes back to NotInitialized and calls Reset before
// it reads from the device again.
//
// A malformed body does not break the stream: its Length was valid, so the
// reader takes exactly Length bytes (without keeping them once the frame is
// known to be bad), reports Malformed and goes on with the next header.
//
// Memory: nothing is reserved from a header's Length. The name and the
// parameter block grow as their bytes arrive (geometrically, never beyond
// what the frame announced); ping and pong bodies and any bytes past the
// fields are checked and dropped without being kept. A large parameter block
// takes its storage from the process-wide block pool (Base/BufferPool.h):
// when the pool already holds a block of the block's size class, that block
// is taken at once (it costs no new memory, and the block never grows or
// copies); otherwise the steps of growth come from the pool's classes, and
// the storage goes back to the pool when the packet's array is freed.
//
// While this side is not connected (calls and responses are discarded then
// anyway) the engine sets set_DiscardLargeBodies(1): a call or response whose
// header announces a Length above kDiscardThreshold (64 KiB) is read in pieces
// and its parameter bytes (and a name longer than 64 KiB) are dropped, not
// kept. It is still checked; when well formed it is reported as Discarded
// with its type, call number and name (empty when dropped), and an empty
// parameter block, so the engine can write its "not connected, discarding"
// line. The setting is read when a header is accepted, so changing it
// between Feed calls affects the next frame, never the current one. Frames of
// 64 KiB or less are always kept whole; the engine discards them by itself.
//
// Large parameter blocks can also be read without a copy: while the reader
// is inside a kept parameter block, GetDirectBuffer hands out the place
// where the next bytes of that block go; the engine reads into it and then
// calls CommitDirect with the count that arrived. Any other time Feed is the
// way in. Either way the reader must not be touched while a device read into
// a direct buffer is pending (the buffer may move at the next growth).
//
// Stop and Start: the reader holds the position in the stream. An engine that
// stops with a read pending should cancel it (CBaseDevice::
// CancelPendingOperations), feed any bytes that completed before the cancel,
// and keep the reader as it is, so a later Start continues the stream where
// it was; only a device failure (or a refused header) calls for Reset.
//
// The reader has no lock; it belongs to the thread that holds the channel's
// read role (ChannelReader.h).
#include <cstdint>
#include <string>

#include "Base/ByteArray.h"
#include "Base/SmartPtr.h"
#include "TransportsEx/Engine/Packet.h"

namespace Transports {

enum class FrameReadResult : int32_t {
    NeedMore = 0,   // every byte given was taken; no frame ended in them
    Frame = 1,      // a well-formed frame ended: TakePacket
    Discarded = 2,  // a well-formed call or response whose parameters were dropped: TakePacket
    Malformed = 3,  // a frame with a valid header and a bad body ended; already logged
    Refused = 4,    // the header was refused; already logged; Reset before going on
};

enum class HeaderCheck : int32_t {
    Valid = 0,
    OtherError = 1,    // not exactly 12 bytes
    BadSignature = 2,
    BadType = 3,
    BadSize = 4,
};

class CFrameReader {
public:
    // Bodies above this size are dropped while DiscardLargeBodies is set.
    static constexpr uint32_t kDiscardThreshold = 0x10000;

    CFrameReader();
    ~CFrameReader();
    CFrameReader(const CFrameReader&) = delete;
    CFrameReader& operator=(const CFrameReader&) = delete;

    // Takes bytes from `data` until a frame ends (or the header is refused)
    // or all `size` bytes are taken; `consumed` receives the count taken.
    // NeedMore means all were taken. Refused takes the header's bytes and
    // nothing after them; in the refused state it takes nothing. Null data
    // with a non-zero size takes nothing and gives NeedMore.
    FrameReadResult Feed(const uint8_t* data, uint32_t size, uint32_t* consumed);

    // The packet of the last Frame or Discarded result (null once taken or
    // when there is none).
    Base::SmartPtr<CPacket> TakePacket();
    // 12 + Length of the frame that ended last (also for Malformed), for the
    // received-bytes statistic.
    uint32_t GetLastFrameSize() const { return m_LastFrameSize; }

    // Where the next bytes of a kept parameter block go, with room for up to
    // `wanted` of them (at most the bytes the block still lacks). Null, with
    // *room 0, when the reader is not inside a kept parameter block or when
    // the room cannot be allocated.
    uint8_t* GetDirectBuffer(uint32_t wanted, uint32_t* room);
    // Reports `count` bytes read into the buffer of GetDirectBuffer (at most
    // its room; more is refused: the reader then takes nothing and returns
    // false).
    bool CommitDirect(uint32_t count);

    // Drops the frame in progress and waits for a new header; clears the
    // refused state. For a device that was closed and brought up again.
    void Reset();

    // The engine's read of the device failed: writes the line the engine's
    // receive path logs for it ("CBaseChannel::ValidateHeader - Other error"
    // and "CBaseChannel - Error Receiving Header." while waiting for or
    // inside a header, "CBaseChannel - Error Receiving Payload." inside a
    // body), then Reset.
    void ReportReadFailure();

    int get_DiscardLargeBodies() const { return m_DiscardLargeBodies ? 1 : 0; }
    void set_DiscardLargeBodies(int discard) { m_DiscardLargeBodies = discard != 0; }

    // True between a refused header and Reset.
    bool IsRefused() const { return m_Stage == Stage::Refused; }
    // True when no frame is in progress (the next byte starts a header).
    bool IsAtFrameStart() const { return m_Stage == Stage::Header && m_HeaderFill == 0; }

    // The header checks (see the top) of `size` bytes at `header`.
    static HeaderCheck ValidateHeader(const uint8_t* header, uint32_t size);
    // The log line of a refusal; null for Valid.
    static const char16_t* HeaderCheckText(HeaderCheck check);

    // Starts a body with the given type byte, compression type and flags and
    // `length` bytes (body and trailer), as if a header announcing them had
    // just been accepted, without header checks and with nothing dropped.
    // Used by CPacket::Parse.
    void BeginBody(uint8_t type, uint8_t compressionType, uint8_t flags, uint32_t length);

private:
    enum class Stage : int32_t {
        Header,      // collecting the 12 header bytes
        Small,       // collecting a fixed-size field into m_Small
        Name,        // name bytes
        Params,      // parameter bytes
        Rest,        // bytes after the fields, up to the end of the body
        Refused,
    };
    // Which fixed-size field m_Small is collecting.
    enum class Field : int32_t { Value, PingCheck, CallNumber, NameLength, ParamLength, Check };

    void AcceptHeader();
    void StartBody(uint8_t type, uint8_t compressionType, uint8_t flags, uint32_t length, bool dropParams);
    void StartField(Field field, uint32_t size);
    // A fixed-size field is complete.
    void FieldDone();
    // The name or parameter block is complete.
    void NameDone();
    void ParamsDone();
    // From here the body is known to be bad: drop the rest of it.
    void MarkBad();
    // Takes `n` body bytes (tracking the last two of them).
    void CountBody(const uint8_t* data, uint32_t n);
    // The whole body has been taken: decides the result.
    FrameReadResult FinishFrame();
    bool GrowParams(uint64_t needed);

    Stage m_Stage;
    bool m_DiscardLargeBodies;

    uint8_t m_Header[kPacketHeaderSize];
    uint32_t m_HeaderFill;

    // The frame in progress.
    Base::SmartPtr<CPacket> m_Packet;
    uint32_t m_Length;         // body bytes announced (trailer included)
    uint32_t m_BodyTaken;      // body bytes taken so far
    uint8_t m_Last[2];         // the last two body bytes taken
    bool m_Bad;                // the body is malformed; the rest is dropped
    bool m_DropParams;         // large body while discarding
    bool m_Quiet;              // no log lines (CPacket::Parse)
    Field m_Field;
    uint8_t m_Small[4];
    uint32_t m_SmallSize;
    uint32_t m_SmallFill;
    uint32_t m_NameLength;     // N
    uint32_t m_NameTaken;
    bool m_KeepName;
    bool m_SeenNul;            // a NUL was among the name bytes so far
    bool m_NonAscii;           // a byte above 127 or below 0x20 came before the NUL
    std::string m_Name;        // the name bytes kept so far
    uint32_t m_ParamLength;    // M
    uint32_t m_ParamTaken;
    Base::SmartPtr<Base::ByteArray> m_Params;

    Base::SmartPtr<CPacket> m_Ready;
    FrameReadResult m_ReadyKind;
    uint32_t m_LastFrameSize;
    uint32_t m_DirectRoom;     // room handed out by the last GetDirectBuffer
};

}  // namespace Transports
