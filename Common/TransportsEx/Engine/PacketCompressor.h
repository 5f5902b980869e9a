#pragma once
// CPacketCompressor: compression of the parameter blocks of calls and
// responses. Every channel engine owns one. The engine offers it the
// parameter block of each outgoing call or response that is large enough
// (856 bytes or more, compression switched on, the name not containing
// "VersionCheck") and hands it every incoming call or response whose header
// marks it compressed.
//
// The compressor does not compress by itself: it obtains a
// CCompressionAlgorithm for the requested type from a factory
// (CompressionAlgorithm.h) and keeps the answer, empty or not, in a
// per-compressor cache, so the factory is asked at most once per type. This
// system ships no algorithm and registers no factory, so every compression
// fails (the engine logs it and sends the packet uncompressed: compression
// type 0, flags 0 on the wire) and a packet marked compressed cannot be
// decompressed (the engine drops it).
//
// Layouts a working algorithm produces (peers that compress must agree):
//   single block (flags bit 0 clear): u32 little-endian uncompressed length,
//     then the compressed bytes;
//   parallel blocks (flags bit 0 set): the block cut into
//     n = min(length / m_BlockUnit, m_ProcessorCount) slices (at least 1),
//     each length / n bytes but the last, which takes the remainder; each
//     slice in the single-block form; the new block is, slice after slice,
//     a u32 little-endian length of the slice's form followed by that form.
// The compression type byte and flags bit 0 are written only by a successful
// compression and cleared only by a successful decompression. An
// uncompressed length read from the peer above MAX_PAYLOAD_SIZE is refused
// before anything is allocated for it; so is a parallel block with more
// segments than a sender can make (MAX_PAYLOAD_SIZE / m_BlockUnit + 1).
// The blocks the compressor makes take large storage from the block pool
// (ByteArray::FromPool), so repeated large packets reuse the same pages.
//
// Threads: Compress runs on sending threads (callers of SendRPC, dispatcher
// workers), several at once; Decompress on the IO thread. Only the cache
// lookup is under m_Lock; the rest works on the caller's packet. The
// parallel forms block in Platform::CWorkerParallelPool::ExecuteAll.
//
// The engine owns the pool: its Start creates a CWorkerParallelPool, stores
// it in m_Pool, starts it with m_ProcessorCount threads and sets m_PoolReady
// (only when compression is switched on); its Stop stops the pool and clears
// m_PoolReady.
#include <atomic>
#include <cstdint>

#include "Base/ByteArray.h"
#include "Base/Dictionary.h"
#include "Base/Lock.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Platform/QueueWorkItem.h"
#include "Platform/WorkerParallelPool.h"
#include "TransportsEx/Engine/CompressionAlgorithm.h"
#include "TransportsEx/Engine/Packet.h"

namespace Transports {

class CPacketCompressor : public virtual Base::Object {
public:
    // One block of a parallel operation.
    class CCompressionWorkItem : public Platform::CQueueWorkItem {
    public:
        // Null alg: ArgumentNullException "Argument alg is NULL"; null input:
        // "Argument inputBuffer is NULL".
        CCompressionWorkItem(Base::SmartPtr<CCompressionAlgorithm> alg, int compress,
                             Base::SmartPtr<Base::ByteArray> inputBuffer, int level);
        // 1 when m_Output was produced: the single-block form of the input
        // (compress), or the bytes it stands for (decompress). 0, without
        // output, when the cancel event is already signalled, the input is
        // empty or the algorithm fails.
        int Execute(Os::Event* cancelEvent) override;

        Base::SmartPtr<Base::ByteArray> m_Output;
        Base::SmartPtr<CCompressionAlgorithm> m_Algorithm;
        int m_Compress;
        Base::SmartPtr<Base::ByteArray> m_Input;
        int m_Level;
    };

    // Empty cache, no pool, the factory CCompressionAlgorithmFactory::
    // s_AlgorithmFactory (empty in this system).
    CPacketCompressor();
    // The same with a factory of its own instead of the process-wide one
    // (tests; production code never passes one).
    explicit CPacketCompressor(Base::SmartPtr<CCompressionAlgorithmFactory> factory);
    ~CPacketCompressor() override;
    CPacketCompressor(const CPacketCompressor&) = delete;
    CPacketCompressor& operator=(const CPacketCompressor&) = delete;

    // 1 when nothing had to be done (the packet is already marked compressed,
    // or its parameter block is empty) or the block was compressed (the
    // packet then carries the new block, `type` and, for the parallel form,
    // flags bit 0); 0 when compression failed (no algorithm, the algorithm
    // failed, or `type` is 0, which cannot mark a packet compressed), the
    // packet untouched. Null packet: ArgumentNullException
    // "Argument packet is NULL".
    int Compress(Base::SmartPtr<CPacket> packet, CompressionType type, int level);
    // 1 when the packet is (now) uncompressed: type 0 (nothing to do), an
    // empty block (the type and flags bit 0 are cleared), or a block that was
    // decompressed; 0 on failure, the packet untouched. Null packet:
    // "Argument packet is NULL".
    int Decompress(Base::SmartPtr<CPacket> packet);
    // The single-block case of Decompress. Null packet: "Argument packet is NULL".
    int DecompressSingleBuffer(Base::SmartPtr<CPacket> packet);
    // Internal steps of Compress and Decompress (null packet: the same throw).
    int CompressSingleBuffer(Base::SmartPtr<CPacket> packet, CompressionType type, int level);
    int CompressParallel(Base::SmartPtr<CPacket> packet, CompressionType type, int level);
    int DecompressParallel(Base::SmartPtr<CPacket> packet);

    // The engine's offer rule, for a packet about to be queued: true when
    // compressionEnabled is non-zero, the packet is a call or response, its
    // parameter block's length plus 4 is at least 860 (856 bytes or more),
    // and `name` does not contain "VersionCheck" (case-sensitive: a name with
    // the same letters in another case is offered). A null packet or name
    // gives false.
    static bool ShouldOffer(int compressionEnabled, const CPacket* packet, const char16_t* name);

    // The algorithm for `type` from the cache, or from the factory on the
    // first request (the answer is cached even when it is empty).
    Base::SmartPtr<CCompressionAlgorithm> GetAlgorithm(CompressionType type);
    // Entries in the cache.
    int GetCachedAlgorithmCount();

    // Processors of the machine at construction, at least 1.
    uint32_t m_ProcessorCount;
    // The engine's compression pool (empty until the engine makes one).
    Base::SmartPtr<Platform::CWorkerParallelPool> m_Pool;
    // Set by the engine once the pool runs, cleared when it stops.
    std::atomic<int32_t> m_PoolReady;
    // 0x100000 (1 MiB): the smallest slice of the parallel form.
    uint32_t m_BlockUnit;

private:
    bool PoolUsable();

    Base::Lock m_Lock;  // guards the cache
    Base::SmartPtr<CCompressionAlgorithmFactory> m_Factory;
    bool m_OwnFactory;
    Base::SmartPtr<Base::Dictionary<CompressionType, Base::SmartPtr<CCompressionAlgorithm>>> m_Algorithms;
};

}  // namespace Transports
