#include "TransportsEx/Engine/ChannelWriter.h"

#include <new>

#include "TransportsEx/Engine/EngineLog.h"

namespace Transports {

namespace {

// The trailer every gathered frame ends with.
const uint8_t kTrailer[kPacketTrailerSize] = {static_cast<uint8_t>(kPacketTrailer & 0xFF),
                                              static_cast<uint8_t>(kPacketTrailer >> 8)};

void PutU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}


}  // namespace

CChannelWriter::CChannelWriter(Delegate& delegate, CPacketQueue& queue, ChannelStatistics& statistics,
                               const CCheckedRole& io)
    : m_Delegate(delegate), m_Queue(queue), m_Statistics(statistics), m_Io(io) {}

void CChannelWriter::CountWritten(ChannelStatistics& statistics, CPacket* packet, uint64_t frameSize) {
    if (packet && packet->m_WriteCounted.exchange(true, std::memory_order_relaxed)) return;
    AddToStatistic(statistics.BytesSent, frameSize);
    AddToStatistic(statistics.PacketsSent, 1);
}

// ---- Sending threads ------------------------------------------------------------------

void CChannelWriter::Send(const Base::SmartPtr<CPacket>& packet) {
    if (!m_Queue.HasPackets() && packet->m_Parameters && packet->m_Parameters->get_Length() <= kDirectWriteMaxBytes &&
        m_Lock.try_lock()) {
        const bool direct = m_Direct && m_Out.empty() && !m_Queue.HasPackets();
        if (direct) WriteDirectLocked(packet);
        m_Lock.unlock();
        if (direct) return;
    }
    m_Queue.QueuePacket(packet);
}

void CChannelWriter::WriteDirectLocked(const Base::SmartPtr<CPacket>& packet) {
    OutFrame frame;
    if (!MakeFrameLocked(packet, &frame)) return;  // dropped, as the I/O thread would
    uint32_t written = 0;
    const DeviceResult r = m_Device->WriteNow(frame.pieces, frame.pieceCount, &written);
    if (r == DeviceResult::Done && written == frame.size) {
        CountWritten(m_Statistics, packet.Get(), frame.size);
        m_SpareHeads.push_back(std::move(frame.head));
        return;
    }
    // The rest is the I/O thread's: the frame becomes the one being written
    // (a failed device closed itself, and the I/O thread finds it closed and
    // drops the frame with the stream).
    m_OutDone = r == DeviceResult::Done ? written : 0;
    m_Out.push_back(std::move(frame));
    m_OutHeld.store(true, std::memory_order_release);
    m_Queue.GetEvent()->Set();
}

// ---- Frames ---------------------------------------------------------------------------

bool CChannelWriter::FrameLayout(const Base::SmartPtr<CPacket>& packet, bool* gather, uint32_t* headBytes,
                                 uint32_t* size) {
    if (!packet->IsSendable()) {
        LogTransport(u"CBaseChannel - frame of type %d too large to send, dropped", static_cast<int32_t>(packet->m_Type));
        return false;
    }
    *size = packet->GetFrameSize();
    const uint64_t params = packet->m_Parameters->get_Length();
    *gather = (packet->m_Type == PacketType::RpcCall || packet->m_Type == PacketType::RpcResponse) &&
              params >= kGatherThreshold;
    *headBytes = *gather ? *size - static_cast<uint32_t>(params) : *size;
    return true;
}

bool CChannelWriter::WriteHead(const Base::SmartPtr<CPacket>& packet, bool gather, uint8_t* buffer,
                               uint32_t headBytes, uint32_t size) {
    if (!gather) {
        if (packet->Serialize(buffer, size)) return true;
        LogTransport(u"CBaseChannel - frame could not be serialized, dropped");
        return false;
    }
    // The fields before the parameters, from the same packet without its
    // parameters, with Length and M set to the real ones.
    CPacket head;
    head.m_Type = packet->m_Type;
    head.m_CompressionType = packet->m_CompressionType;
    head.m_Flags = packet->m_Flags;
    head.m_CallNumber = packet->m_CallNumber;
    head.m_Name = packet->m_Name;
    const uint32_t headSize = head.GetFrameSize();  // fields + empty block + trailer
    if (headSize != headBytes || !head.Serialize(buffer, headSize)) {
        LogTransport(u"CBaseChannel - frame could not be serialized, dropped");
        return false;
    }
    PutU32(buffer + 8, size - kPacketHeaderSize);
    PutU32(buffer + headSize - kPacketTrailerSize - 4, static_cast<uint32_t>(packet->m_Parameters->get_Length()));
    return true;
}

bool CChannelWriter::MakeFrameLocked(const Base::SmartPtr<CPacket>& packet, OutFrame* frame) {
    bool gather = false;
    uint32_t headBytes = 0;
    if (!FrameLayout(packet, &gather, &headBytes, &frame->size)) return false;
    if (!m_SpareHeads.empty()) {
        frame->head = std::move(m_SpareHeads.back());
        m_SpareHeads.pop_back();
    }
    try {
        frame->head.resize(headBytes);
    } catch (const std::bad_alloc&) {
        LogTransport(u"CBaseChannel - no memory for a frame of %u bytes, dropped", frame->size);
        return false;
    }
    if (!WriteHead(packet, gather, frame->head.data(), headBytes, frame->size)) return false;
    if (gather) {
        frame->pieces[0] = {frame->head.data(), headBytes - kPacketTrailerSize};
        frame->pieces[1] = {packet->m_Parameters->get_Data(), static_cast<uint32_t>(packet->m_Parameters->get_Length())};
        frame->pieces[2] = {kTrailer, kPacketTrailerSize};
        frame->pieceCount = 3;
    } else {
        frame->pieces[0] = {frame->head.data(), frame->size};
        frame->pieceCount = 1;
    }
    frame->packet = packet;
    return true;
}

void CChannelWriter::AdvanceLocked(uint64_t written) {
    while (written > 0 && !m_Out.empty()) {
        OutFrame& frame = m_Out.front();
        const uint64_t left = frame.size - m_OutDone;
        if (written < left) {
            m_OutDone += written;
            return;
        }
        written -= left;
        CountWritten(m_Statistics, frame.packet.Get(), frame.size);
        m_SpareHeads.push_back(std::move(frame.head));
        m_Out.pop_front();
        m_OutDone = 0;
    }
}

void CChannelWriter::ReturnUnstartedLocked(bool keepFirst) {
    // The first frame is the one being written (even when none of it went
    // out yet: it has left the queue); the ones behind it were not begun.
    const size_t keep = keepFirst && !m_Out.empty() ? 1 : 0;
    if (m_Out.size() <= keep) return;
    std::vector<Base::SmartPtr<CPacket>> back;
    while (m_Out.size() > keep) {
        back.push_back(m_Out[keep].packet);
        m_SpareHeads.push_back(std::move(m_Out[keep].head));
        m_Out.erase(m_Out.begin() + static_cast<ptrdiff_t>(keep));
    }
    m_Queue.ReturnPackets(back);
}

// ---- The I/O thread -------------------------------------------------------------------

void CChannelWriter::BeginStream(CBaseDevice* device, bool direct) {
    m_Io.AssertHeld();
    Os::MutexLock hold(m_Lock);
    m_Device = device;
    m_Direct = direct;
    m_DirectSeen = direct;
}

void CChannelWriter::EndStream() {
    m_Io.AssertHeld();
    Os::MutexLock hold(m_Lock);
    m_Direct = false;
    m_DirectSeen = false;
}

CChannelWriter::WriteResult CChannelWriter::WriteReady() {
    m_Io.AssertHeld();
    // Where other threads write their own frames, nothing to write here
    // means the lock need not be waited for: a thread that leaves part of
    // its frame to this one stores m_OutHeld and then sets the queue's event.
    if (m_DirectSeen && !m_Queue.HasPackets() && !m_OutHeld.load(std::memory_order_acquire)) return WriteResult::Idle;
    Os::MutexLock hold(m_Lock);
    const WriteResult result = WriteReadyLocked();
    m_OutHeld.store(!m_Out.empty(), std::memory_order_release);
    return result;
}

CChannelWriter::WriteResult CChannelWriter::WriteReadyLocked() {
    for (int round = 0; round < kWriteRounds; ++round) {
        if (!m_Delegate.IsStreamUp()) return WriteResult::Idle;
        // A ping or pong queued since the batch was gathered goes next: the
        // frames of the batch not begun go back behind it.
        if (m_Out.size() > 1 && m_Queue.HasKeepAlive()) ReturnUnstartedLocked(true);
        // Whole frames in queue order: the one being written, then more
        // from the queue while the batch has room.
        uint64_t gathered = 0;
        for (const OutFrame& frame : m_Out) gathered += frame.size;
        gathered -= m_OutDone;
        while (m_Out.size() < kBatchFrames && gathered < kBatchBytes) {
            Base::SmartPtr<CPacket> packet = m_Queue.DequeuePacket();
            if (!packet) break;
            OutFrame frame;
            if (!MakeFrameLocked(packet, &frame)) continue;  // dropped
            gathered += frame.size;
            m_Out.push_back(std::move(frame));
        }
        // The slices, the first frame's from where its writing stands.
        CBaseDevice::Slice slices[kBatchSlices];
        uint32_t count = 0;
        uint64_t offered = 0;
        uint64_t skip = m_OutDone;
        for (const OutFrame& frame : m_Out) {
            if (count + frame.pieceCount > kBatchSlices) break;
            for (uint32_t p = 0; p < frame.pieceCount; ++p) {
                CBaseDevice::Slice piece = frame.pieces[p];
                if (skip >= piece.size) {
                    skip -= piece.size;
                    continue;
                }
                piece.data += skip;
                piece.size -= static_cast<uint32_t>(skip);
                skip = 0;
                slices[count++] = piece;
                offered += piece.size;
            }
        }
        if (count == 0) {
            // Nothing of this engine's left; bytes the device still owes go
            // out when it can write.
            if (!m_Device->HoldsOutput()) return WriteResult::Idle;
            uint32_t ignored = 0;
            if (m_Device->WriteNow(nullptr, 0, &ignored) == DeviceResult::Failed) return WriteResult::Failed;
            return m_Device->HoldsOutput() ? WriteResult::Blocked : WriteResult::Idle;
        }
        uint32_t written = 0;
        const DeviceResult r = m_Device->WriteNow(slices, count, &written);
        if (r == DeviceResult::Failed) return WriteResult::Failed;
        if (r == DeviceResult::Done) AdvanceLocked(written);
        if (r == DeviceResult::Pending || (written < offered && m_Device->HoldsOutput())) {
            // The device takes no more for now: the frame being written
            // stays, the ones not begun go back to the queue (where the
            // order rules see them again), and the epoll tells when to go on.
            ReturnUnstartedLocked(true);
            return WriteResult::Blocked;
        }
    }
    return WriteResult::Again;
}

void CChannelWriter::DropStream() {
    m_Io.AssertHeld();
    Os::MutexLock hold(m_Lock);
    if (!m_Out.empty()) {
        m_SpareHeads.push_back(std::move(m_Out.front().head));
        m_Out.pop_front();
    }
    ReturnUnstartedLocked(false);
    m_OutDone = 0;
    m_OutHeld.store(!m_Out.empty(), std::memory_order_release);
}

void CChannelWriter::KeepForRestart() {
    m_Io.AssertHeld();
    Os::MutexLock hold(m_Lock);
    ReturnUnstartedLocked(true);
    m_OutHeld.store(!m_Out.empty(), std::memory_order_release);
}

}  // namespace Transports
