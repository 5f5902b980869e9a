#pragma once
// CChannelWriter: the send side of the channel engine (BaseChannel.h): whole
// frames from the send queue (PacketQueue.h) to the device's stream, in
// queue order, several in one gathered write (header, the parameter block
// from the packet's own array, trailer), at most kBatchFrames frames or
// kBatchBytes at a time, counting BytesSent and PacketsSent as each frame's
// last byte goes out.
//
// Two ways in, as libuv's uv__write and uv_try_write:
//   - The I/O thread writes what is queued (WriteReady) when the stream can
//     take bytes. A write the device does not take whole keeps the frame it
//     had begun (it has left the queue: the frame being written) and gives
//     the frames not begun back to the queue, where the queue's order rules
//     (a pong, then a ping, ahead of calls and replies) see them again; a
//     ping or pong queued meanwhile goes right after the frame being
//     written.
//   - A caller or a dispatcher worker whose call or reply has a parameter
//     block of at most kDirectWriteMaxBytes writes its frame itself, without
//     blocking (Send), on a device whose writes may run beside the I/O
//     thread's reads (CBaseDevice::WritesBesideReads), when nothing waits in
//     the queue or is being written and nobody else writes; what the device
//     does not take at once is left to the I/O thread as the frame being
//     written, and frames queued meanwhile follow it. Otherwise the frame is
//     queued for the I/O thread. So a call on an idle channel costs no
//     hand-off to the I/O thread, and frames still go out whole and in order.
//
// Threads: m_Lock (the write lock) guards the frames being written and the
// device while they are written; the I/O thread holds it while it writes
// and a sending thread holds it while it writes its own frame (it only
// tries it, and queues when it is held). The I/O thread's functions check in
// debug builds that the I/O role (given at construction) is held.
#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "Base/SmartPtr.h"
#include "OsLayer/Sync/ThreadAnnotations.h"
#include "TransportsEx/Engine/BaseDevice.h"
#include "TransportsEx/Engine/ChannelStatistics.h"
#include "TransportsEx/Engine/CheckedRole.h"
#include "TransportsEx/Engine/Packet.h"
#include "TransportsEx/Engine/PacketQueue.h"

namespace Transports {

class CChannelWriter {
public:
    // What the writer asks of its channel (I/O thread, under m_Lock).
    class Delegate {
    public:
        virtual ~Delegate() = default;
        // The stream is up: the I/O thread's writes stop when it is not.
        virtual bool IsStreamUp() = 0;
    };

    // Calls and replies with parameter blocks up to this size may be
    // written by the thread that sends them.
    static constexpr uint64_t kDirectWriteMaxBytes = 64 * 1024;
    // Parameter blocks from this size on are written from the packet's own
    // array (no copy into the frame's head).
    static constexpr uint64_t kGatherThreshold = 64 * 1024;
    // One gathered write takes at most this many frames (and no further
    // frame once this many bytes are gathered), in at most kBatchSlices
    // pieces.
    static constexpr size_t kBatchFrames = 16;
    static constexpr uint64_t kBatchBytes = 4 * 1024 * 1024;
    static constexpr uint32_t kBatchSlices = 48;
    // Gathered writes that the device takes whole follow each other up to
    // this many times before the I/O thread looks at its other work.
    static constexpr int kWriteRounds = 32;

    CChannelWriter(Delegate& delegate, CPacketQueue& queue, ChannelStatistics& statistics, const CCheckedRole& io);
    CChannelWriter(const CChannelWriter&) = delete;
    CChannelWriter& operator=(const CChannelWriter&) = delete;

    // ---- Any thread ----
    // A call or reply from the thread that sends it (see the top).
    void Send(const Base::SmartPtr<CPacket>& packet) HV_EXCLUDES(m_Lock);
    // Adds a frame whose last byte went out to BytesSent and PacketsSent,
    // unless it was counted already: by the thread that wrote it, or by the
    // caller that got the reply to it first.
    static void CountWritten(ChannelStatistics& statistics, CPacket* packet, uint64_t frameSize);

    // ---- The I/O thread ----
    // The stream came up on `device`; with direct, other threads may write
    // their own frames beside the I/O thread's reads.
    void BeginStream(CBaseDevice* device, bool direct) HV_EXCLUDES(m_Lock);
    // The stream ends: nobody else writes from here on.
    void EndStream() HV_EXCLUDES(m_Lock);
    enum class WriteResult {
        Idle,     // nothing (more) to write
        Blocked,  // the device takes no more for now: wait for the stream to be writable
        Again,    // the bound was reached with more to write
        Failed,   // the device failed
    };
    // Writes the frame being written and what is queued.
    WriteResult WriteReady() HV_EXCLUDES(m_Lock);
    // The stream failed: the frame being written is lost with it; the frames
    // behind it were never begun and go back to the queue.
    void DropStream() HV_EXCLUDES(m_Lock);
    // The channel stops: the frame being written stays (its rest goes first
    // once the stream is up again), the frames behind it go back to the queue.
    void KeepForRestart() HV_EXCLUDES(m_Lock);

private:
    struct OutFrame {
        Base::SmartPtr<CPacket> packet;
        std::vector<uint8_t> head;  // the serialised frame, or with a gathered block the fields before it
        CBaseDevice::Slice pieces[3];
        uint32_t pieceCount = 0;
        uint32_t size = 0;
    };

    // The frame's layout: `gather` when its parameter block is written from
    // the packet's own array; `headBytes` to serialise (with a gathered
    // block the fields before it, plus room for the trailer).
    static bool FrameLayout(const Base::SmartPtr<CPacket>& packet, bool* gather, uint32_t* headBytes, uint32_t* size);
    static bool WriteHead(const Base::SmartPtr<CPacket>& packet, bool gather, uint8_t* buffer, uint32_t headBytes,
                          uint32_t size);
    // Lays the packet out as a frame to write; false when it is dropped
    // (logged).
    bool MakeFrameLocked(const Base::SmartPtr<CPacket>& packet, OutFrame* frame) HV_REQUIRES(m_Lock);
    // Writes the frame; what does not go out at once is left to the I/O
    // thread as the frame being written.
    void WriteDirectLocked(const Base::SmartPtr<CPacket>& packet) HV_REQUIRES(m_Lock);
    WriteResult WriteReadyLocked() HV_REQUIRES(m_Lock);
    // Takes `written` bytes off the frames being written.
    void AdvanceLocked(uint64_t written) HV_REQUIRES(m_Lock);
    // Frames taken from the queue whose writing has not begun go back to it
    // (with keepFirst all but the one being written).
    void ReturnUnstartedLocked(bool keepFirst) HV_REQUIRES(m_Lock);

    Delegate& m_Delegate;
    CPacketQueue& m_Queue;
    ChannelStatistics& m_Statistics;
    const CCheckedRole& m_Io;

    Os::Mutex m_Lock;
    CBaseDevice* m_Device HV_GUARDED_BY(m_Lock) = nullptr;
    // Frames being written: the first may be partly written (m_OutDone
    // bytes); after WriteReady returns at most that one is left.
    std::deque<OutFrame> m_Out HV_GUARDED_BY(m_Lock);
    uint64_t m_OutDone HV_GUARDED_BY(m_Lock) = 0;
    std::vector<std::vector<uint8_t>> m_SpareHeads HV_GUARDED_BY(m_Lock);
    // Other threads may write their own frames (the stream is up on a device
    // that allows it); m_DirectSeen is the I/O thread's own copy, read
    // without the lock.
    bool m_Direct HV_GUARDED_BY(m_Lock) = false;
    bool m_DirectSeen HV_GUARDED_BY(m_Io) = false;
    // m_Out holds a frame (stored under m_Lock): with nothing queued either,
    // the I/O thread has nothing to write and does not wait for the lock
    // that a thread writing its own frame holds.
    std::atomic<bool> m_OutHeld{false};
};

}  // namespace Transports
