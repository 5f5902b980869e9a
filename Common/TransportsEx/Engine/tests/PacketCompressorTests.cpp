// CPacketCompressor: without an algorithm (this system) every offer fails and
// leaves the packet as it was; through the test-only factory both layouts,
// single block and parallel blocks, round-trip byte for byte and malformed
// compressed blocks from a peer are refused.
#include <gtest/gtest.h>

#include <cstring>

#include "Base/Exception.h"
#include "Platform/WorkerParallelPool.h"
#include "TestCompressionFactory.h"
#include "TransportsEx/Engine/PacketCompressor.h"
#include "WireBytes.h"

using namespace Transports;
using transporttest::Bytes;
using transporttest::kFailing;
using transporttest::kOverrunning;
using transporttest::kRunLength;
using transporttest::TestCompressionFactory;

namespace {

Base::SmartPtr<Base::ByteArray> ArrayOf(const Bytes& b) { return new Base::ByteArray(b.data(), b.size()); }

Bytes BytesOf(Base::ByteArray* a) {
    if (!a || a->get_Length() == 0) return Bytes();
    return Bytes(a->get_Data(), a->get_Data() + a->get_Length());
}

// Runs of bytes, so the run-length algorithm has something to do.
Bytes Runs(size_t n, uint32_t seed = 1) {
    Bytes b(n);
    uint32_t x = seed;
    size_t i = 0;
    while (i < n) {
        x = x * 1103515245u + 12345u;
        const size_t run = 1 + (x >> 16) % 40;
        const uint8_t value = static_cast<uint8_t>(x >> 8);
        for (size_t k = 0; k < run && i < n; ++k) b[i++] = value;
    }
    return b;
}

Base::SmartPtr<CPacket> CallWith(const Bytes& params, PacketType type = PacketType::RpcCall) {
    Base::SmartPtr<CPacket> p = new CPacket();
    p->InitRpcCallPacket(2, u"FS_Write", ArrayOf(params));
    p->m_Type = type;
    return p;
}

uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

std::string ThrowMessage(const std::function<void()>& f) {
    try {
        f();
    } catch (Base::ArgumentNullException* e) {
        std::string m = e->get_Message().ToUtf8String();
        delete e;
        return m;
    }
    return "<no throw>";
}

// A compressor with the test factory and a running pool.
struct ParallelFixture {
    explicit ParallelFixture(uint32_t processors) : factory(new TestCompressionFactory()), compressor(factory.Get()) {
        compressor.m_ProcessorCount = processors;
        pool = new Platform::CWorkerParallelPool();
        EXPECT_EQ(pool->Start(processors), 1);
        compressor.m_Pool = pool;
        compressor.m_PoolReady = 1;
    }
    ~ParallelFixture() { pool->Stop(); }
    Base::SmartPtr<TestCompressionFactory> factory;
    CPacketCompressor compressor;
    Base::SmartPtr<Platform::CWorkerParallelPool> pool;
};

}  // namespace

TEST(PacketCompressorTest, WithoutAnAlgorithmEveryOfferFailsAndChangesNothing) {
    CPacketCompressor compressor;  // the process-wide factory: empty
    EXPECT_GE(compressor.m_ProcessorCount, 1u);
    EXPECT_EQ(compressor.m_BlockUnit, 0x100000u);
    EXPECT_EQ(compressor.m_PoolReady.load(), 0);
    EXPECT_EQ(compressor.m_Pool.Get(), nullptr);
    EXPECT_EQ(CCompressionAlgorithmFactory::s_AlgorithmFactory.Get(), nullptr);

    Base::SmartPtr<CPacket> p = CallWith(Runs(856));
    Base::ByteArray* before = p->m_Parameters;
    EXPECT_EQ(compressor.Compress(p, static_cast<CompressionType>(3), 3), 0);
    EXPECT_EQ(p->m_Parameters.Get(), before);
    EXPECT_EQ(p->m_CompressionType, CompressionType::None);
    EXPECT_EQ(p->m_Flags, 0);
    EXPECT_EQ(compressor.GetCachedAlgorithmCount(), 1);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(compressor.Compress(p, static_cast<CompressionType>(3), 3), 0);
    EXPECT_EQ(compressor.GetCachedAlgorithmCount(), 1);

    // A received packet marked compressed cannot be decompressed.
    Base::SmartPtr<CPacket> in = CallWith({1, 2, 3, 4, 5});
    in->m_CompressionType = static_cast<CompressionType>(3);
    EXPECT_EQ(compressor.Decompress(in), 0);
    EXPECT_EQ(in->m_CompressionType, static_cast<CompressionType>(3));
    EXPECT_EQ(BytesOf(in->m_Parameters), Bytes({1, 2, 3, 4, 5}));
    in->m_Flags = kPacketFlagParallel;
    EXPECT_EQ(compressor.Decompress(in), 0);
    // Nor one that announces the largest frame: refused as it stands, before
    // anything of the announced size is made.
    for (uint8_t flags : {uint8_t{0}, kPacketFlagParallel}) {
        transporttest::Bytes announced;
        if (flags) transporttest::Put32(announced, 6);
        transporttest::Put32(announced, MAX_PAYLOAD_SIZE);
        announced.push_back(1);
        announced.push_back('a');
        Base::SmartPtr<CPacket> huge = CallWith(announced);
        huge->m_CompressionType = static_cast<CompressionType>(3);
        huge->m_Flags = flags;
        EXPECT_EQ(compressor.Decompress(huge), 0);
        EXPECT_EQ(BytesOf(huge->m_Parameters), announced);
    }
}

TEST(PacketCompressorTest, TheFactoryIsAskedOncePerTypeEvenForAnEmptyAnswer) {
    Base::SmartPtr<TestCompressionFactory> factory = new TestCompressionFactory();
    CPacketCompressor compressor(factory.Get());
    const CompressionType none = static_cast<CompressionType>(9);  // no algorithm for it
    Base::SmartPtr<CPacket> p = CallWith(Runs(2000));
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(compressor.Compress(p, none, 3), 0);
    EXPECT_EQ(factory->calls.load(), 1);
    EXPECT_EQ(compressor.GetCachedAlgorithmCount(), 1);
    EXPECT_EQ(compressor.GetAlgorithm(none).Get(), nullptr);
    EXPECT_NE(compressor.GetAlgorithm(kRunLength).Get(), nullptr);
    EXPECT_EQ(compressor.GetAlgorithm(kRunLength).Get(), compressor.GetAlgorithm(kRunLength).Get());
    EXPECT_EQ(factory->calls.load(), 2);
    EXPECT_EQ(compressor.GetCachedAlgorithmCount(), 2);
}

TEST(PacketCompressorTest, NothingToDo) {
    Base::SmartPtr<TestCompressionFactory> factory = new TestCompressionFactory();
    CPacketCompressor compressor(factory.Get());
    Base::SmartPtr<CPacket> marked = CallWith(Runs(2000));
    marked->m_CompressionType = static_cast<CompressionType>(7);
    Base::ByteArray* before = marked->m_Parameters;
    EXPECT_EQ(compressor.Compress(marked, kRunLength, 3), 1);
    EXPECT_EQ(marked->m_Parameters.Get(), before);
    EXPECT_EQ(marked->m_CompressionType, static_cast<CompressionType>(7));

    Base::SmartPtr<CPacket> empty = CallWith({});
    EXPECT_EQ(compressor.Compress(empty, kRunLength, 3), 1);
    EXPECT_EQ(empty->m_CompressionType, CompressionType::None);
    EXPECT_EQ(factory->calls.load(), 0);

    Base::SmartPtr<CPacket> plain = CallWith({1, 2});
    EXPECT_EQ(compressor.Decompress(plain), 1);
    EXPECT_EQ(BytesOf(plain->m_Parameters), Bytes({1, 2}));

    // Type 0 cannot mark a packet compressed.
    Base::SmartPtr<CPacket> p = CallWith(Runs(2000));
    EXPECT_EQ(compressor.Compress(p, CompressionType::None, 3), 0);
    EXPECT_EQ(p->m_CompressionType, CompressionType::None);
}

TEST(PacketCompressorTest, AReceivedPacketMarkedCompressedWithAnEmptyBlockIsAccepted) {
    CPacketCompressor compressor;
    Base::SmartPtr<CPacket> p = CallWith({});
    p->m_CompressionType = static_cast<CompressionType>(3);
    p->m_Flags = kPacketFlagParallel;
    EXPECT_EQ(compressor.Decompress(p), 1);
    EXPECT_EQ(p->m_CompressionType, CompressionType::None);
    EXPECT_EQ(p->m_Flags, 0);
}

TEST(PacketCompressorTest, SingleBlockRoundTrip) {
    Base::SmartPtr<TestCompressionFactory> factory = new TestCompressionFactory();
    CPacketCompressor compressor(factory.Get());
    const Bytes original = Runs(5000, 7);
    Base::SmartPtr<CPacket> p = CallWith(original);
    ASSERT_EQ(compressor.Compress(p, kRunLength, 3), 1);
    EXPECT_EQ(p->m_CompressionType, kRunLength);
    EXPECT_EQ(p->m_Flags & kPacketFlagParallel, 0);
    const Bytes block = BytesOf(p->m_Parameters);
    ASSERT_GE(block.size(), 4u);
    EXPECT_EQ(U32(block.data()), 5000u);  // the uncompressed length first
    EXPECT_LT(block.size(), original.size());
    EXPECT_EQ(block.size() % 2, 0u);  // 4 + pairs

    ASSERT_EQ(compressor.Decompress(p), 1);
    EXPECT_EQ(p->m_CompressionType, CompressionType::None);
    EXPECT_EQ(BytesOf(p->m_Parameters), original);
}

TEST(PacketCompressorTest, ParallelBlocksRoundTrip) {
    // 3.5 MiB on 3 processors: three slices of length / 3, the last with the
    // remainder; 2.5 MiB on 8 processors: two slices (at least 1 MiB each).
    struct Case {
        size_t length;
        uint32_t processors;
        size_t slices;
    };
    for (Case c : {Case{3 * 0x100000 + 0x80000 + 1, 3, 3}, Case{2 * 0x100000 + 0x80000, 8, 2},
                   Case{0x100000, 4, 1}}) {
        SCOPED_TRACE(c.length);
        ParallelFixture f(c.processors);
        const Bytes original = Runs(c.length, 11);
        Base::SmartPtr<CPacket> p = CallWith(original);
        ASSERT_EQ(f.compressor.Compress(p, kRunLength, 3), 1);
        EXPECT_EQ(p->m_CompressionType, kRunLength);
        EXPECT_EQ(p->m_Flags & kPacketFlagParallel, kPacketFlagParallel);

        // Walk the layout: u32 segment length, then u32 slice length and the
        // compressed bytes, slice after slice, ending exactly at the end.
        const Bytes block = BytesOf(p->m_Parameters);
        std::vector<uint32_t> sliceLengths;
        size_t at = 0;
        while (at < block.size()) {
            ASSERT_LE(at + 8, block.size());
            const uint32_t segment = U32(block.data() + at);
            sliceLengths.push_back(U32(block.data() + at + 4));
            at += 4 + segment;
        }
        EXPECT_EQ(at, block.size());
        ASSERT_EQ(sliceLengths.size(), c.slices);
        const size_t each = c.length / c.slices;
        for (size_t i = 0; i + 1 < c.slices; ++i) EXPECT_EQ(sliceLengths[i], each);
        EXPECT_EQ(sliceLengths.back(), c.length - each * (c.slices - 1));

        ASSERT_EQ(f.compressor.Decompress(p), 1);
        EXPECT_EQ(p->m_CompressionType, CompressionType::None);
        EXPECT_EQ(p->m_Flags & kPacketFlagParallel, 0);
        EXPECT_EQ(BytesOf(p->m_Parameters), original);
    }
}

TEST(PacketCompressorTest, TheParallelFormNeedsAPoolSeveralProcessorsAndOneBlockUnit) {
    struct Case {
        const char* what;
        uint32_t processors;
        size_t length;
        bool poolReady;
        bool stopPool;
    };
    for (Case c : {Case{"one processor", 1, 0x200000, true, false},
                   Case{"below one block unit", 4, 0x100000 - 1, true, false},
                   Case{"pool not ready", 4, 0x200000, false, false},
                   Case{"pool stopped", 4, 0x200000, true, true}}) {
        SCOPED_TRACE(c.what);
        ParallelFixture f(c.processors);
        f.compressor.m_PoolReady = c.poolReady ? 1 : 0;
        if (c.stopPool) f.pool->Stop();
        const Bytes original = Runs(c.length, 3);
        Base::SmartPtr<CPacket> p = CallWith(original);
        ASSERT_EQ(f.compressor.Compress(p, kRunLength, 3), 1);  // the single-block form instead
        EXPECT_EQ(p->m_Flags & kPacketFlagParallel, 0);
        EXPECT_EQ(U32(p->m_Parameters->get_Data()), c.length);
        ASSERT_EQ(f.compressor.Decompress(p), 1);
        EXPECT_EQ(BytesOf(p->m_Parameters), original);
    }
}

TEST(PacketCompressorTest, ParallelDecompressionNeedsTheRunningPool) {
    ParallelFixture f(2);
    Base::SmartPtr<CPacket> p = CallWith(Runs(0x200000, 5));
    ASSERT_EQ(f.compressor.Compress(p, kRunLength, 3), 1);
    ASSERT_TRUE(p->m_Flags & kPacketFlagParallel);
    const Bytes block = BytesOf(p->m_Parameters);
    f.compressor.m_PoolReady = 0;
    EXPECT_EQ(f.compressor.Decompress(p), 0);
    EXPECT_EQ(BytesOf(p->m_Parameters), block);  // untouched
    EXPECT_EQ(p->m_CompressionType, kRunLength);
    f.compressor.m_PoolReady = 1;
    f.pool->Stop();
    EXPECT_EQ(f.compressor.Decompress(p), 0);
}

TEST(PacketCompressorTest, FailingAlgorithmsLeaveThePacketUntouched) {
    for (CompressionType type : {kFailing, kOverrunning}) {
        SCOPED_TRACE(static_cast<int>(type));
        Base::SmartPtr<TestCompressionFactory> factory = new TestCompressionFactory();
        CPacketCompressor compressor(factory.Get());
        Base::SmartPtr<CPacket> p = CallWith(Runs(3000));
        Base::ByteArray* before = p->m_Parameters;
        EXPECT_EQ(compressor.Compress(p, type, 3), 0);
        EXPECT_EQ(p->m_Parameters.Get(), before);
        EXPECT_EQ(p->m_CompressionType, CompressionType::None);

        Base::SmartPtr<CPacket> in = CallWith({10, 0, 0, 0, 1, 2});
        in->m_CompressionType = type;
        EXPECT_EQ(compressor.Decompress(in), 0);
        EXPECT_EQ(in->m_CompressionType, type);
    }
}

namespace {

// A received block marked with the run-length type, single or parallel.
Base::SmartPtr<CPacket> Received(const Bytes& block, bool parallel) {
    Base::SmartPtr<CPacket> p = CallWith(block, PacketType::RpcResponse);
    p->m_CompressionType = kRunLength;
    p->m_Flags = parallel ? kPacketFlagParallel : 0;
    return p;
}

Bytes Segment(const Bytes& single) {
    Bytes b;
    transporttest::Put32(b, static_cast<uint32_t>(single.size()));
    transporttest::Append(b, single);
    return b;
}

}  // namespace

TEST(PacketCompressorTest, MalformedCompressedBlocksFromThePeerAreRefused) {
    // A good single-block form of 6 bytes: length 6, pairs (3,'a') (3,'b').
    const Bytes good = {6, 0, 0, 0, 3, 'a', 3, 'b'};
    struct Case {
        const char* what;
        Bytes block;
        bool parallel;
    };
    transporttest::Bytes huge;
    transporttest::Put32(huge, MAX_PAYLOAD_SIZE + 1);
    huge.push_back(1);
    huge.push_back('a');
    Bytes twoHuge = Segment(Bytes{0, 0, 0x30, 0x1F, 1, 'a'});  // 0x1F300000 each
    transporttest::Append(twoHuge, Segment(Bytes{0, 0, 0x30, 0x1F, 1, 'a'}));
    Bytes trailing = Segment(good);
    trailing.push_back(0);
    trailing.push_back(0);
    Bytes overrun = Segment(good);
    overrun[0] = 200;
    const std::vector<Case> cases = {
        {"single: fewer than 4 bytes", {6, 0, 0}, false},
        {"single: fewer bytes than announced", {7, 0, 0, 0, 3, 'a', 3, 'b'}, false},
        {"single: more bytes than announced", {5, 0, 0, 0, 3, 'a', 3, 'b'}, false},
        {"single: announced length above MAX_PAYLOAD_SIZE", huge, false},
        {"parallel: the walk does not end at the end", trailing, true},
        {"parallel: a segment runs past the block", overrun, true},
        {"parallel: a segment too short for its length", Segment(Bytes{6, 0}), true},
        {"parallel: a count cut short", Bytes{8, 0}, true},
        {"parallel: lengths that add up past MAX_PAYLOAD_SIZE", twoHuge, true},
        {"parallel: a bad segment among good ones", [&] {
             Bytes b = Segment(good);
             transporttest::Append(b, Segment(Bytes{9, 0, 0, 0, 3, 'a'}));
             return b;
         }(), true},
    };
    ParallelFixture f(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Base::SmartPtr<CPacket> p = Received(c.block, c.parallel);
        EXPECT_EQ(f.compressor.Decompress(p), 0);
        EXPECT_EQ(BytesOf(p->m_Parameters), c.block);
        EXPECT_EQ(p->m_CompressionType, kRunLength);
    }
    // The good forms are accepted.
    Base::SmartPtr<CPacket> single = Received(good, false);
    ASSERT_EQ(f.compressor.Decompress(single), 1);
    EXPECT_EQ(BytesOf(single->m_Parameters), Bytes({'a', 'a', 'a', 'b', 'b', 'b'}));
    Bytes two = Segment(good);
    transporttest::Append(two, Segment(good));
    Base::SmartPtr<CPacket> parallel = Received(two, true);
    ASSERT_EQ(f.compressor.Decompress(parallel), 1);
    EXPECT_EQ(BytesOf(parallel->m_Parameters), Bytes({'a', 'a', 'a', 'b', 'b', 'b', 'a', 'a', 'a', 'b', 'b', 'b'}));
    EXPECT_EQ(parallel->m_Flags, 0);
}

TEST(PacketCompressorTest, TheOfferRule) {
    struct Case {
        const char* what;
        int enabled;
        PacketType type;
        size_t length;
        const char16_t* name;
        bool offered;
    };
    const Case cases[] = {
        {"856 bytes", 1, PacketType::RpcCall, 856, u"FS_Write", true},
        {"855 bytes", 1, PacketType::RpcCall, 855, u"FS_Write", false},
        {"a response of 856 bytes", 1, PacketType::RpcResponse, 856, u"FS_Read", true},
        {"compression off", 0, PacketType::RpcCall, 100000, u"FS_Write", false},
        {"a ping", 1, PacketType::Ping, 100000, u"FS_Write", false},
        {"VersionCheck in the name", 1, PacketType::RpcCall, 100000, u"UI_VersionCheck", false},
        {"VersionCheck alone", 1, PacketType::RpcCall, 856, u"VersionCheck", false},
        {"the same letters in lower case", 1, PacketType::RpcCall, 856, u"ui_versioncheck", true},
        {"the same letters in upper case", 1, PacketType::RpcCall, 856, u"UI_VERSIONCHECK", true},
        {"a null name", 1, PacketType::RpcCall, 856, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Base::SmartPtr<CPacket> p = CallWith(Bytes(c.length, 1), c.type);
        EXPECT_EQ(CPacketCompressor::ShouldOffer(c.enabled, p, c.name), c.offered);
    }
    EXPECT_FALSE(CPacketCompressor::ShouldOffer(1, nullptr, u"x"));
}

TEST(PacketCompressorTest, WorkItems) {
    Base::SmartPtr<CCompressionAlgorithm> alg = new transporttest::RunLengthAlgorithm();
    Base::SmartPtr<Base::ByteArray> input = ArrayOf(Runs(1000));
    EXPECT_EQ(ThrowMessage([&] { Base::SmartPtr<CPacketCompressor::CCompressionWorkItem> w =
                                     new CPacketCompressor::CCompressionWorkItem(nullptr, 1, input, 3); }),
              "Argument alg is NULL");
    EXPECT_EQ(ThrowMessage([&] { Base::SmartPtr<CPacketCompressor::CCompressionWorkItem> w =
                                     new CPacketCompressor::CCompressionWorkItem(alg, 1, nullptr, 3); }),
              "Argument inputBuffer is NULL");

    Os::Event cancel(Os::EventReset::Manual, false);
    Base::SmartPtr<CPacketCompressor::CCompressionWorkItem> w = new CPacketCompressor::CCompressionWorkItem(alg, 1, input, 3);
    EXPECT_EQ(w->m_Compress, 1);
    EXPECT_EQ(w->m_Level, 3);
    ASSERT_EQ(w->Execute(&cancel), 1);
    ASSERT_NE(w->m_Output.Get(), nullptr);
    Base::SmartPtr<CPacketCompressor::CCompressionWorkItem> back =
        new CPacketCompressor::CCompressionWorkItem(alg, 0, w->m_Output, 0);
    ASSERT_EQ(back->Execute(&cancel), 1);
    EXPECT_EQ(BytesOf(back->m_Output), BytesOf(input));

    cancel.Set();
    Base::SmartPtr<CPacketCompressor::CCompressionWorkItem> cancelled =
        new CPacketCompressor::CCompressionWorkItem(alg, 1, input, 3);
    EXPECT_EQ(cancelled->Execute(&cancel), 0);
    EXPECT_EQ(cancelled->m_Output.Get(), nullptr);
    Base::SmartPtr<CPacketCompressor::CCompressionWorkItem> empty =
        new CPacketCompressor::CCompressionWorkItem(alg, 1, ArrayOf({}), 3);
    EXPECT_EQ(empty->Execute(nullptr), 0);
    EXPECT_EQ(empty->m_Output.Get(), nullptr);
}

TEST(PacketCompressorTest, NullPacketsThrow) {
    CPacketCompressor compressor;
    EXPECT_EQ(ThrowMessage([&] { compressor.Compress(nullptr, kRunLength, 3); }), "Argument packet is NULL");
    EXPECT_EQ(ThrowMessage([&] { compressor.Decompress(nullptr); }), "Argument packet is NULL");
    EXPECT_EQ(ThrowMessage([&] { compressor.DecompressSingleBuffer(nullptr); }), "Argument packet is NULL");
}
