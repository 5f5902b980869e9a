/*
 * Each algorithm answers with 1 or 0 and, on success, a byte count through `written`, so a test
 * that picks a type can drive its caller through a good result, a plain failure or an impossible
 * count. The factory makes a new object for every known type it is asked for. The algorithms hold
 * no state; the factory's call counter is the only thing that lasts between calls.
 */
#pragma once
// A compression factory for tests only (production registers none): it makes
// a run-length algorithm under type 3, an algorithm that always fails under
// type 4, and one that reports more bytes than its room under type 5; every
// other type gets no algorithm. It counts how often it was asked.
#include <atomic>
#include <cstdint>

#include "TransportsEx/Engine/CompressionAlgorithm.h"

namespace transporttest {

constexpr Transports::CompressionType kRunLength = static_cast<Transports::CompressionType>(3);
constexpr Transports::CompressionType kFailing = static_cast<Transports::CompressionType>(4);
constexpr Transports::CompressionType kOverrunning = static_cast<Transports::CompressionType>(5);

// Pairs of (count 1..255, byte).
class RunLengthAlgorithm : public Transports::CCompressionAlgorithm {
public:
    // Worst case: no two neighbours are equal, so each byte costs a pair. 3 source bytes need 6
    // and the bound is 8. The 64-bit factor keeps the doubling from wrapping for large lengths.
    uint64_t GetMaxCompressedSize(uint32_t sourceLength) override { return 2ull * sourceLength + 2; }
    int Compress(unsigned char* destination, uint32_t capacity, uint64_t* written, const unsigned char* source,
                 uint64_t sourceLength, int level) override {
        (void)level;
        uint64_t out = 0;
        // "aaab" becomes 3,'a',1,'b' with i going 0, 3, 4. An empty source skips the loop and
        // succeeds with 0 bytes written.
        for (uint64_t i = 0; i < sourceLength;) {
            // A run stops at 255 because its count must fit one byte: 300 equal bytes become runs
            // of 255 and 45.
            uint64_t run = 1;
            while (i + run < sourceLength && run < 255 && source[i + run] == source[i]) ++run;
            // Room is checked for the whole pair before either half is stored. On failure
            // `written` is left unset, though earlier pairs may already be in the destination.
            if (out + 2 > capacity) return 0;
            destination[out++] = static_cast<unsigned char>(run);
            destination[out++] = source[i];
            i += run;
        }
        *written = out;
        return 1;
    }
    int Decompress(unsigned char* destination, uint32_t capacity, uint64_t* written, const unsigned char* source,
                   uint64_t sourceLength) override {
        if (sourceLength % 2 != 0) return 0;
        uint64_t out = 0;
        for (uint64_t i = 0; i < sourceLength; i += 2) {
            const unsigned run = source[i];
            // Compress never emits a count of 0, so one marks bad input. The whole run is checked
            // before its first byte is copied, so nothing lands past capacity.
            if (run == 0 || out + run > capacity) return 0;
            for (unsigned k = 0; k < run; ++k) destination[out++] = source[i + 1];
        }
        *written = out;
        return 1;
    }
};

class FailingAlgorithm : public Transports::CCompressionAlgorithm {
public:
    uint64_t GetMaxCompressedSize(uint32_t sourceLength) override { return sourceLength + 16; }
    int Compress(unsigned char*, uint32_t, uint64_t*, const unsigned char*, uint64_t, int) override { return 0; }
    int Decompress(unsigned char*, uint32_t, uint64_t*, const unsigned char*, uint64_t) override { return 0; }
};

class OverrunningAlgorithm : public Transports::CCompressionAlgorithm {
public:
    uint64_t GetMaxCompressedSize(uint32_t sourceLength) override { return sourceLength + 16; }
    // Stores nothing in the destination; only the count lies. A capacity of 64 reports 65, and
    // widening before the addition keeps the largest capacity from wrapping to 0.
    int Compress(unsigned char*, uint32_t capacity, uint64_t* written, const unsigned char*, uint64_t, int) override {
        *written = static_cast<uint64_t>(capacity) + 1;
        return 1;
    }
    int Decompress(unsigned char*, uint32_t capacity, uint64_t* written, const unsigned char*, uint64_t) override {
        *written = static_cast<uint64_t>(capacity) + 1;
        return 1;
    }
};

class TestCompressionFactory : public Transports::CCompressionAlgorithmFactory {
public:
    Base::SmartPtr<Transports::CCompressionAlgorithm> CreateAlgorithm(Transports::CompressionType type) override {
        // Counted before the type is looked at, so requests that end in nullptr count too.
        ++calls;
        if (type == kRunLength) return new RunLengthAlgorithm();
        if (type == kFailing) return new FailingAlgorithm();
        if (type == kOverrunning) return new OverrunningAlgorithm();
        return nullptr;
    }
    std::atomic<int> calls{0};
};

}  // namespace transporttest
