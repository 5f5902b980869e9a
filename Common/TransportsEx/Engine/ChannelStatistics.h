#pragma once
// ChannelStatistics: the ten counters every channel reports through
// GetStatistics. All start at zero when a channel is created and are never
// reset; the record is returned by value.
//
//   #  field                     counts
//   1  BytesSent                 bytes of whole frames (header and trailer
//                                included) written to the device, added when
//                                the write completes (a call's frame at the
//                                latest when its reply is handed back)
//   2  BytesReceived             12 + Length of every well-formed frame
//                                received
//   3  PacketsSent               completed frame writes (counted with
//                                BytesSent)
//   4  PacketsReceived           well-formed frames received
//   5  RpcBytesSent              parameter bytes of every call and response
//                                handed to the send queue, before compression
//   6  RpcBytesReceived          parameter bytes of every call and response
//                                received while connected, after decompression
//   7  CompressionInputBytes     parameter bytes given to the compressor
//   8  CompressionOutputBytes    parameter bytes after the compressor ran
//                                (unchanged when it failed)
//   9  DecompressionOutputBytes  parameter bytes after decompression
//                                (compressed packets only)
//  10  DecompressionInputBytes   parameter bytes of compressed packets as
//                                received
//
// Several threads add to the counters (a channel's I/O thread, its callers
// and dispatcher workers) and GetStatistics reads them without a lock: every
// access goes through std::atomic_ref (AddToStatistic).
#include <atomic>
#include <cstdint>

namespace Transports {

struct ChannelStatistics {
    uint64_t BytesSent = 0;
    uint64_t BytesReceived = 0;
    uint64_t PacketsSent = 0;
    uint64_t PacketsReceived = 0;
    uint64_t RpcBytesSent = 0;
    uint64_t RpcBytesReceived = 0;
    uint64_t CompressionInputBytes = 0;
    uint64_t CompressionOutputBytes = 0;
    uint64_t DecompressionOutputBytes = 0;
    uint64_t DecompressionInputBytes = 0;
};
static_assert(sizeof(ChannelStatistics) == 80, "ten 64-bit counters");

inline void AddToStatistic(uint64_t& counter, uint64_t value) {
    std::atomic_ref<uint64_t>(counter).fetch_add(value, std::memory_order_relaxed);
}

}  // namespace Transports
