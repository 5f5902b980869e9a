#pragma once
// Compression algorithms and the factory that provides them.
//
// This system ships no algorithm and installs no factory: the process-wide
// factory reference CCompressionAlgorithmFactory::s_AlgorithmFactory is empty
// from start to exit, so every compression attempt of a CPacketCompressor
// (PacketCompressor.h) fails and frames go out uncompressed. A factory can be
// handed to one compressor directly (tests do that); production code never
// registers one.
#include <cstdint>

#include "Base/Object.h"
#include "Base/SmartPtr.h"

namespace Transports {

// An 8-bit code naming a compression algorithm; 0 means "not compressed".
// The meaning of the other values belongs to the factory; the channel setting
// CompressionType defaults to 3.
enum class CompressionType : uint8_t { None = 0 };

class CCompressionAlgorithm : public virtual Base::Object {
public:
    // An upper bound of the compressed size of `sourceLength` bytes.
    virtual uint64_t GetMaxCompressedSize(uint32_t sourceLength) = 0;
    // 1 on success with the compressed length in `written`, else 0.
    virtual int Compress(unsigned char* destination, uint32_t destinationCapacity, uint64_t* written,
                         const unsigned char* source, uint64_t sourceLength, int level) = 0;
    // 1 on success with the produced length in `written`, else 0.
    virtual int Decompress(unsigned char* destination, uint32_t destinationCapacity, uint64_t* written,
                           const unsigned char* source, uint64_t sourceLength) = 0;
};

class CCompressionAlgorithmFactory : public virtual Base::Object {
public:
    // The algorithm for `type`, or an empty reference when there is none.
    virtual Base::SmartPtr<CCompressionAlgorithm> CreateAlgorithm(CompressionType type) = 0;

    // The process-wide factory read by compressors built without one of their
    // own. Empty; nothing in this system sets it.
    static Base::SmartPtr<CCompressionAlgorithmFactory> s_AlgorithmFactory;
};

}  // namespace Transports
