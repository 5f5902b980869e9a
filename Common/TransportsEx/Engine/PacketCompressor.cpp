/*
 * Packs a packet's parameter bytes for the wire and unpacks them again, swapping the packet's
 * block, type and flag only once the new block is complete. Compress and Decompress choose between
 * a path on the calling thread and one that spreads work items over m_Pool. Both rest on
 * CompressBlock and DecompressBlock, which tie the algorithm to the length prefix and turn its
 * failures into null. The parallel path wraps that same form in a second prefix per slice. No lock
 * covers the packet itself, so two threads must not work on one packet at once.
 */
#include "TransportsEx/Engine/PacketCompressor.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "Base/AlignedMalloc.h"
#include "Base/Exception.h"
#include "OsLayer/Sync/Wait.h"

namespace Transports {

namespace {

constexpr uint32_t kLengthPrefix = 4;

// Assembled byte by byte, so the result depends neither on the host's byte order nor on the
// alignment of p: 00 00 10 00 gives 0x100000. The caller has to make sure that four bytes are
// there.
uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void WriteU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

void RequirePacket(const Base::SmartPtr<CPacket>& packet) {
    if (!packet) HV_THROW(new Base::ArgumentNullException(u"Argument packet is NULL"));
}

// Besides null and empty arrays this rejects one without storage, so callers may read get_Data()
// after it without another check.
bool HasBytes(const Base::ByteArray* a) { return a && a->get_Length() > 0 && a->get_Data(); }

// The single-block form of `length` bytes: u32 uncompressed length, then the
// compressed bytes. Null on failure.
Base::SmartPtr<Base::ByteArray> CompressBlock(CCompressionAlgorithm* alg, const uint8_t* source, uint32_t length,
                                              int level) {
    const uint64_t bound = alg->GetMaxCompressedSize(length);
    // A bound of 0 counts as failure. The upper limit keeps bound plus prefix within 32 bits, so
    // the cast of bound in the Compress call below loses nothing.
    if (bound == 0 || bound > 0xFFFFFFFFull - kLengthPrefix) return nullptr;
    Base::SmartPtr<Base::ByteArray> out = Base::ByteArray::FromPool(bound + kLengthPrefix);
    if (!out->get_Data()) return nullptr;
    WriteU32(out->get_Data(), length);
    uint64_t written = 0;
    if (!alg->Compress(out->get_Data() + kLengthPrefix, static_cast<uint32_t>(bound), &written, source, length, level))
        return nullptr;
    if (written > bound) return nullptr;  // an algorithm that wrote past its room
    out->Resize(written + kLengthPrefix);  // shrinking keeps the storage
    return out;
}

// The bytes a single-block form stands for. Null on failure, also when the
// announced length is above MAX_PAYLOAD_SIZE (refused before allocating).
Base::SmartPtr<Base::ByteArray> DecompressBlock(CCompressionAlgorithm* alg, const uint8_t* source, uint64_t length) {
    // The shortest form accepted is the bare prefix: 4 bytes announcing 0 still go to the
    // algorithm, which must succeed and report 0 bytes written.
    if (length < kLengthPrefix) return nullptr;
    const uint32_t expected = ReadU32(source);
    if (expected > MAX_PAYLOAD_SIZE) return nullptr;
    Base::SmartPtr<Base::ByteArray> out = Base::ByteArray::FromPool(static_cast<uint64_t>(expected));
    if (expected > 0 && !out->get_Data()) return nullptr;
    uint64_t written = 0;
    if (!alg->Decompress(out->get_Data(), expected, &written, source + kLengthPrefix, length - kLengthPrefix))
        return nullptr;
    // A shorter result than announced is a failure too. DecompressParallel relies on this when it
    // adds up the announced lengths to size its output.
    if (written != expected) return nullptr;
    return out;
}

}  // namespace

// ---- CCompressionWorkItem ------------------------------------------------------

CPacketCompressor::CCompressionWorkItem::CCompressionWorkItem(Base::SmartPtr<CCompressionAlgorithm> alg, int compress,
                                                              Base::SmartPtr<Base::ByteArray> inputBuffer, int level)
    : m_Algorithm(alg), m_Compress(compress), m_Input(inputBuffer), m_Level(level) {
    // Execute uses the algorithm and the input without testing the pointers, so both are checked
    // here.
    if (!m_Algorithm) HV_THROW(new Base::ArgumentNullException(u"Argument alg is NULL"));
    if (!m_Input) HV_THROW(new Base::ArgumentNullException(u"Argument inputBuffer is NULL"));
}

// The cancel event is looked at once, before the work; a block already begun runs to its end. The
// parallel callers judge an item by m_Output, which stays empty on every path that returns 0.
int CPacketCompressor::CCompressionWorkItem::Execute(Os::Event* cancelEvent) {
    if (cancelEvent && cancelEvent->IsSignalled()) return 0;
    if (!HasBytes(m_Input)) return 0;
    Base::SmartPtr<Base::ByteArray> out;
    if (m_Compress) {
        // CompressBlock takes a 32-bit length; without this test an input of 0x100000001 bytes
        // would be cut to 1 byte by the cast.
        if (m_Input->get_Length() > 0xFFFFFFFFull) return 0;
        out = CompressBlock(m_Algorithm, m_Input->get_Data(), static_cast<uint32_t>(m_Input->get_Length()), m_Level);
    } else {
        out = DecompressBlock(m_Algorithm, m_Input->get_Data(), m_Input->get_Length());
    }
    if (!out) return 0;
    m_Output = out;
    return 1;
}

// ---- CPacketCompressor ----------------------------------------------------------

CPacketCompressor::CPacketCompressor() : CPacketCompressor(nullptr) { m_OwnFactory = false; }

// m_OwnFactory is true even when the factory passed is null: such a compressor finds no algorithm
// and does not fall back to the process-wide factory. The default constructor delegates here and
// then clears the flag.
CPacketCompressor::CPacketCompressor(Base::SmartPtr<CCompressionAlgorithmFactory> factory)
    : m_ProcessorCount(std::max(1u, Platform::GetProcessorCount())),
      m_PoolReady(0),
      m_BlockUnit(0x100000),
      m_Factory(factory),
      m_OwnFactory(true),
      m_Algorithms(new Base::Dictionary<CompressionType, Base::SmartPtr<CCompressionAlgorithm>>()) {}

CPacketCompressor::~CPacketCompressor() = default;

bool CPacketCompressor::ShouldOffer(int compressionEnabled, const CPacket* packet, const char16_t* name) {
    if (!compressionEnabled || !packet || !name) return false;
    if (packet->m_Type != PacketType::RpcCall && packet->m_Type != PacketType::RpcResponse) return false;
    const uint64_t length = packet->m_Parameters ? packet->m_Parameters->get_Length() : 0;
    // 856 bytes give 860 and pass; 855 give 859 and are refused. A missing parameter block counts
    // as 0 bytes.
    if (length + 4 < 860) return false;
    // An ordinal search: String::Contains ignores case, the rule does not.
    return std::u16string_view(name).find(u"VersionCheck") == std::u16string_view::npos;
}

// The lock is held across the factory call, so threads asking for the same new type at once cause
// one creation, and Add cannot meet a key that is already there. Since an empty answer is kept
// too, a process-wide factory registered later has no effect on types this compressor has already
// asked for.
Base::SmartPtr<CCompressionAlgorithm> CPacketCompressor::GetAlgorithm(CompressionType type) {
    Base::ScopeLock lock(&m_Lock);
    Base::SmartPtr<CCompressionAlgorithm> alg;
    if (m_Algorithms->TryGetValue(type, alg)) return alg;
    Base::SmartPtr<CCompressionAlgorithmFactory> factory =
        m_OwnFactory ? m_Factory : CCompressionAlgorithmFactory::s_AlgorithmFactory;
    if (factory) alg = factory->CreateAlgorithm(type);
    m_Algorithms->Add(type, alg);
    return alg;
}

int CPacketCompressor::GetCachedAlgorithmCount() {
    Base::ScopeLock lock(&m_Lock);
    return m_Algorithms->get_Count();
}

bool CPacketCompressor::PoolUsable() {
    if (!m_PoolReady.load()) return false;
    Base::SmartPtr<Platform::CWorkerParallelPool> pool = m_Pool;
    return pool && pool->IsRunning();
}

// With the default unit and several processors, a block of 0x100000 bytes goes to the pool and one
// of 0xFFFFF bytes stays on this thread. When the parallel path fails, its 0 is returned as it is;
// the single form is not tried afterwards.
int CPacketCompressor::Compress(Base::SmartPtr<CPacket> packet, CompressionType type, int level) {
    RequirePacket(packet);
    if (packet->m_CompressionType != CompressionType::None) return 1;
    if (!HasBytes(packet->m_Parameters)) return 1;
    if (PoolUsable() && m_ProcessorCount > 1 && packet->m_Parameters->get_Length() >= m_BlockUnit)
        return CompressParallel(packet, type, level);
    return CompressSingleBuffer(packet, type, level);
}

int CPacketCompressor::CompressSingleBuffer(Base::SmartPtr<CPacket> packet, CompressionType type, int level) {
    RequirePacket(packet);
    if (type == CompressionType::None) return 0;  // would not mark the packet compressed
    Base::SmartPtr<CCompressionAlgorithm> alg = GetAlgorithm(type);
    if (!alg) return 0;
    Base::ByteArray* params = packet->m_Parameters;
    if (!HasBytes(params) || params->get_Length() > 0xFFFFFFFFull) return 0;
    Base::SmartPtr<Base::ByteArray> block =
        CompressBlock(alg, params->get_Data(), static_cast<uint32_t>(params->get_Length()), level);
    if (!block) return 0;
    // Up to here the packet is unchanged, so after a failure it can still be sent uncompressed.
    // params is only borrowed from the packet and must not be used once this assignment has
    // replaced the block.
    packet->m_Parameters = block;
    packet->m_CompressionType = type;
    // Decompress picks the layout by this bit, so it has to be clear for a single block.
    packet->m_Flags = static_cast<uint8_t>(packet->m_Flags & ~kPacketFlagParallel);
    return 1;
}

int CPacketCompressor::CompressParallel(Base::SmartPtr<CPacket> packet, CompressionType type, int level) {
    RequirePacket(packet);
    if (type == CompressionType::None) return 0;
    Base::SmartPtr<CCompressionAlgorithm> alg = GetAlgorithm(type);
    if (!alg) return 0;
    Base::SmartPtr<Platform::CWorkerParallelPool> pool = m_Pool;
    // Tested again although Compress has asked PoolUsable: the pool may have stopped since, and
    // this method can be called directly.
    if (!m_PoolReady.load() || !pool || !pool->IsRunning()) return 0;
    Base::SmartPtr<Base::ByteArray> params = packet->m_Parameters;
    if (!HasBytes(params) || params->get_Length() > 0xFFFFFFFFull) return 0;
    const uint64_t length = params->get_Length();
    const uint64_t unit = std::max<uint32_t>(1, m_BlockUnit);
    // Example: 3670016 bytes (3.5 units of 1 MiB) on 8 processors give 3 slices, two of 1223338
    // bytes and a last one of 1223340; on 2 processors they give 2 slices of 1835008. The outer
    // max keeps one slice when the length is below a unit, so the division that follows never
    // divides by 0.
    const uint64_t slices = std::max<uint64_t>(1, std::min<uint64_t>(length / unit, std::max(1u, m_ProcessorCount)));
    const uint64_t sliceLength = length / slices;

    std::vector<Base::SmartPtr<CCompressionWorkItem>> items;
    Platform::WorkItemList list;
    for (uint64_t i = 0; i < slices; ++i) {
        const uint64_t start = i * sliceLength;
        const uint64_t size = (i + 1 == slices) ? length - start : sliceLength;
        Base::SmartPtr<Base::ByteArray> view = new Base::ByteArrayRef(params, params->get_Data() + start, size);
        Base::SmartPtr<CCompressionWorkItem> item = new CCompressionWorkItem(alg, 1, view, level);
        // items keeps slice order, and the outputs are joined in that order, whichever item
        // finishes first.
        items.push_back(item);
        list.push_back(item.Get());
    }
    if (!pool->ExecuteAll(list)) return 0;
    uint64_t total = 0;
    for (auto& item : items) {
        if (!item->m_Output) return 0;
        total += kLengthPrefix + item->m_Output->get_Length();
    }
    // This limit also makes the 32-bit cast of each slice's length below lossless, as each is
    // smaller than the total.
    if (total > 0xFFFFFFFFull) return 0;
    Base::SmartPtr<Base::ByteArray> block = Base::ByteArray::FromPool(total);
    if (!block->get_Data()) return 0;
    uint8_t* p = block->get_Data();
    for (auto& item : items) {
        const uint32_t n = static_cast<uint32_t>(item->m_Output->get_Length());
        // A slice carries two prefixes. If 1223338 bytes compress to 400000, this one says 400004,
        // the inner one written by CompressBlock says 1223338, and the slice takes 400008 bytes in
        // all.
        WriteU32(p, n);
        Base::CopyMemory(p + kLengthPrefix, item->m_Output->get_Data(), n);
        p += kLengthPrefix + n;
    }
    packet->m_Parameters = block;
    packet->m_CompressionType = type;
    packet->m_Flags = static_cast<uint8_t>(packet->m_Flags | kPacketFlagParallel);
    return 1;
}

int CPacketCompressor::Decompress(Base::SmartPtr<CPacket> packet) {
    RequirePacket(packet);
    if (packet->m_CompressionType == CompressionType::None) return 1;
    // Comes before the flag test, so an empty block marked parallel is accepted here instead of
    // failing in DecompressParallel for want of segments.
    if (!packet->m_Parameters || packet->m_Parameters->get_Length() == 0) {
        packet->m_CompressionType = CompressionType::None;
        packet->m_Flags = static_cast<uint8_t>(packet->m_Flags & ~kPacketFlagParallel);
        return 1;
    }
    if (packet->m_Flags & kPacketFlagParallel) return DecompressParallel(packet);
    return DecompressSingleBuffer(packet);
}

// m_Flags is left alone: Decompress comes here only when the parallel bit is already clear.
int CPacketCompressor::DecompressSingleBuffer(Base::SmartPtr<CPacket> packet) {
    RequirePacket(packet);
    Base::SmartPtr<CCompressionAlgorithm> alg = GetAlgorithm(packet->m_CompressionType);
    if (!alg) return 0;
    Base::ByteArray* params = packet->m_Parameters;
    if (!HasBytes(params)) return 0;
    Base::SmartPtr<Base::ByteArray> plain = DecompressBlock(alg, params->get_Data(), params->get_Length());
    if (!plain) return 0;
    packet->m_Parameters = plain;
    packet->m_CompressionType = CompressionType::None;
    return 1;
}

// This layout is decoded on the pool only; without a running pool the result is 0, however small
// the block.
int CPacketCompressor::DecompressParallel(Base::SmartPtr<CPacket> packet) {
    RequirePacket(packet);
    Base::SmartPtr<CCompressionAlgorithm> alg = GetAlgorithm(packet->m_CompressionType);
    if (!alg) return 0;
    Base::SmartPtr<Platform::CWorkerParallelPool> pool = m_Pool;
    if (!m_PoolReady.load() || !pool || !pool->IsRunning()) return 0;
    Base::SmartPtr<Base::ByteArray> params = packet->m_Parameters;
    if (!HasBytes(params)) return 0;

    // Walk the length-prefixed segments; it must end exactly at the end.
    const uint64_t length = params->get_Length();
    const uint8_t* data = params->get_Data();
    // A segment can be as small as 8 bytes and costs a view and a work item, so their number is
    // capped. The cap follows this side's m_BlockUnit: raising it here above the sender's unit can
    // make valid blocks fail.
    const uint64_t maxSegments = MAX_PAYLOAD_SIZE / std::max<uint32_t>(1, m_BlockUnit) + 1;
    std::vector<Base::SmartPtr<CCompressionWorkItem>> items;
    Platform::WorkItemList list;
    uint64_t total = 0;
    uint64_t at = 0;
    while (at < length) {
        if (length - at < kLengthPrefix) return 0;
        const uint32_t segment = ReadU32(data + at);
        at += kLengthPrefix;
        // The minimum guarantees the four bytes of the inner prefix read below. Comparing with the
        // remainder avoids overflow and makes the walk end exactly at length: in a block of 20
        // bytes a first segment of 16 fits, 17 is refused.
        if (segment < kLengthPrefix || segment > length - at) return 0;
        if (items.size() >= maxSegments) return 0;
        total += ReadU32(data + at);  // the segment's uncompressed length
        if (total > MAX_PAYLOAD_SIZE) return 0;
        Base::SmartPtr<Base::ByteArray> view = new Base::ByteArrayRef(params, params->get_Data() + at, segment);
        Base::SmartPtr<CCompressionWorkItem> item = new CCompressionWorkItem(alg, 0, view, 0);
        items.push_back(item);
        list.push_back(item.Get());
        at += segment;
    }
    if (items.empty()) return 0;
    // Runs only after the whole walk has succeeded, so a malformed last segment costs no
    // decompression.
    if (!pool->ExecuteAll(list)) return 0;
    for (auto& item : items)
        if (!item->m_Output) return 0;
    // The outputs fill this exactly, because each item succeeds only when it yields the length its
    // prefix announced, and total is the sum of those.
    Base::SmartPtr<Base::ByteArray> plain = Base::ByteArray::FromPool(total);
    if (total > 0 && !plain->get_Data()) return 0;
    uint8_t* p = plain->get_Data();
    for (auto& item : items) {
        const uint64_t n = item->m_Output->get_Length();
        if (n > 0) Base::CopyMemory(p, item->m_Output->get_Data(), n);
        p += n;
    }
    packet->m_Parameters = plain;
    packet->m_CompressionType = CompressionType::None;
    packet->m_Flags = static_cast<uint8_t>(packet->m_Flags & ~kPacketFlagParallel);
    return 1;
}

}  // namespace Transports
