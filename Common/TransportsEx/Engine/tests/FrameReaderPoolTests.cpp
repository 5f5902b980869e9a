// CFrameReader with the process-wide block pool: a large parameter block
// takes a kept block when the pool has one and gives it back when the packet
// goes; a header alone never makes the reader allocate; dropped and bad
// frames give their block back.
#include <gtest/gtest.h>

#include <cstring>

#include "Base/BufferPool.h"
#include "TransportLog.h"
#include "TransportsEx/Engine/FrameReader.h"
#include "WireBytes.h"

using namespace Transports;
using Base::BufferPool;
using transporttest::Bytes;

namespace {

constexpr uint32_t MiB = 1024 * 1024;
// Header, call number, N, "Big\0", M: where the parameters start in a frame
// of CallFrame(.., "Big", ..).
constexpr size_t kParamsAt = 12 + 2 + 4 + 4 + 4;

struct PoolScope {
    PoolScope() { BufferPool::Process().Clear(); }
    ~PoolScope() { BufferPool::Process().Clear(); }
};

Bytes BytesOf(Base::ByteArray* a) { return Bytes(a->get_Data(), a->get_Data() + a->get_Length()); }

// The head of a call frame announcing `m` parameter bytes, up to M.
Bytes CallHead(uint32_t m) {
    Bytes head = transporttest::Header(3, 2 + 4 + 4 + 4 + m + 2);
    transporttest::Put16(head, 1);
    transporttest::Put32(head, 4);
    for (char c : std::string("Big")) head.push_back(static_cast<uint8_t>(c));
    head.push_back(0);
    transporttest::Put32(head, m);
    return head;
}

// Reads the parameters of `frame` with direct reads of at most `piece`
// bytes, from the first parameter byte on; the first direct buffer's
// address in *first. Then feeds the trailer; returns the packet.
Base::SmartPtr<CPacket> ReadDirect(CFrameReader& reader, const Bytes& frame, uint32_t piece, uint8_t** first) {
    uint32_t used = 0;
    EXPECT_EQ(reader.Feed(frame.data(), static_cast<uint32_t>(kParamsAt), &used), FrameReadResult::NeedMore);
    size_t at = kParamsAt;
    uint32_t room = 0;
    *first = nullptr;
    while (uint8_t* p = reader.GetDirectBuffer(piece, &room)) {
        if (!*first) *first = p;
        const uint32_t n = std::min(room, piece);
        std::memcpy(p, frame.data() + at, n);
        EXPECT_TRUE(reader.CommitDirect(n));
        at += n;
    }
    EXPECT_EQ(reader.Feed(frame.data() + at, static_cast<uint32_t>(frame.size() - at), &used), FrameReadResult::Frame);
    return reader.TakePacket();
}

}  // namespace

TEST(FrameReaderPoolTest, ALargeBlockReusesTheStorageOfTheLastOne) {
    PoolScope scope;
    BufferPool& pool = BufferPool::Process();
    const uint64_t capacity = BufferPool::ClassCapacity(300000);
    const Bytes paramsA = transporttest::Pattern(300000, 1);
    const Bytes paramsB = transporttest::Pattern(300000, 2);
    const Bytes frameA = transporttest::CallFrame(3, 1, "Big", paramsA);
    const Bytes frameB = transporttest::CallFrame(3, 2, "Big", paramsB);

    // Nothing kept yet: the block grows in steps as its bytes come, through
    // the pool's classes, and ends in a block of its class.
    CFrameReader reader;
    uint32_t used = 0;
    for (size_t at = 0; at < frameA.size(); at += used) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(70000, frameA.size() - at));
        const FrameReadResult r = reader.Feed(frameA.data() + at, n, &used);
        ASSERT_EQ(r, at + used == frameA.size() ? FrameReadResult::Frame : FrameReadResult::NeedMore);
    }
    Base::SmartPtr<CPacket> a = reader.TakePacket();
    ASSERT_TRUE(a);
    EXPECT_EQ(BytesOf(a->m_Parameters), paramsA);
    EXPECT_TRUE(a->m_Parameters->IsPooled());
    EXPECT_EQ(a->m_Parameters->get_Capacity(), capacity);
    uint8_t* storage = a->m_Parameters->get_Data();
    EXPECT_EQ(pool.GetKeptBlocks(capacity), 0u);
    a = nullptr;  // the packet goes: its block is kept
    EXPECT_EQ(pool.GetKeptBlocks(capacity), 1u);

    // The next block of that class is read straight into the kept block,
    // which is taken at its full size: no new block, no growth.
    const uint64_t made = pool.GetCounters().made;
    uint8_t* first = nullptr;
    Base::SmartPtr<CPacket> b = ReadDirect(reader, frameB, 65536, &first);
    ASSERT_TRUE(b);
    EXPECT_EQ(first, storage);
    EXPECT_EQ(b->m_Parameters->get_Data(), storage);
    EXPECT_EQ(BytesOf(b->m_Parameters), paramsB);
    EXPECT_EQ(b->m_CallNumber, 2);
    EXPECT_EQ(pool.GetCounters().made, made);
    b = nullptr;
    EXPECT_EQ(pool.GetKeptBlocks(capacity), 1u);
}

TEST(FrameReaderPoolTest, AHeaderAloneNeverAllocates) {
    // Announced sizes inside and outside the pool's classes, with nothing
    // kept: the reader holds only room for what arrived (plus a small first
    // step) and makes no pool block.
    for (uint32_t m : {8 * MiB, 8 * MiB + 4096, 400000000u}) {
        PoolScope scope;
        BufferPool& pool = BufferPool::Process();
        const uint64_t made = pool.GetCounters().made;
        CFrameReader reader;
        const Bytes head = CallHead(m);
        uint32_t used = 0;
        ASSERT_EQ(reader.Feed(head.data(), static_cast<uint32_t>(head.size()), &used), FrameReadResult::NeedMore);
        const Bytes some = transporttest::Pattern(100);
        ASSERT_EQ(reader.Feed(some.data(), 100, &used), FrameReadResult::NeedMore);
        uint32_t room = 0;
        ASSERT_NE(reader.GetDirectBuffer(16, &room), nullptr);
        EXPECT_LE(room, 8192u) << m;
        EXPECT_EQ(pool.GetCounters().made, made) << m;
    }
}

TEST(FrameReaderPoolTest, AKeptBlockIsTakenOnlyForItsClassAndComesBackFromEveryEnd) {
    PoolScope scope;
    BufferPool& pool = BufferPool::Process();
    const uint64_t capacity = BufferPool::ClassCapacity(8 * MiB);
    Base::SmartPtr<Base::ByteArray> seed = Base::ByteArray::FromPool(8 * MiB);
    uint8_t* block = seed->get_Data();
    seed = nullptr;
    ASSERT_EQ(pool.GetKeptBlocks(capacity), 1u);
    const Bytes some = transporttest::Pattern(100);
    uint32_t used = 0;
    uint32_t room = 0;

    struct Case {
        const char* what;
        uint32_t m;
        bool discarding;
        bool takes;
    };
    const Case cases[] = {
        {"an oversize block", 400000000u, false, false},
        {"a smaller class", 2 * MiB, false, false},
        {"a block dropped while discarding", 8 * MiB, true, false},
        {"its class", 8 * MiB, false, true},
    };
    for (const Case& c : cases) {
        CFrameReader reader;
        reader.set_DiscardLargeBodies(c.discarding ? 1 : 0);
        const Bytes head = CallHead(c.m);
        ASSERT_EQ(reader.Feed(head.data(), static_cast<uint32_t>(head.size()), &used), FrameReadResult::NeedMore);
        EXPECT_EQ(pool.GetKeptBlocks(capacity), c.takes ? 0u : 1u) << c.what;
        ASSERT_EQ(reader.Feed(some.data(), 100, &used), FrameReadResult::NeedMore);
        uint8_t* p = reader.GetDirectBuffer(16, &room);
        if (c.takes) {
            EXPECT_EQ(p, block + 100) << c.what;
        }
        if (!c.discarding) {
            EXPECT_NE(p, nullptr) << c.what;
        }
        reader.Reset();  // the frame in progress is dropped: its block comes back
        EXPECT_EQ(pool.GetKeptBlocks(capacity), 1u) << c.what;
    }

    // A malformed frame (bad trailer) and a read failure give the block back too.
    transporttest::TransportLog log;
    Bytes bad = transporttest::CallFrame(3, 1, "Big", transporttest::Pattern(8 * MiB));
    bad[bad.size() - 1] = 0;
    CFrameReader reader;
    ASSERT_EQ(reader.Feed(bad.data(), static_cast<uint32_t>(bad.size()), &used), FrameReadResult::Malformed);
    EXPECT_EQ(pool.GetKeptBlocks(capacity), 1u);
    const Bytes head = CallHead(8 * MiB);
    ASSERT_EQ(reader.Feed(head.data(), static_cast<uint32_t>(head.size()), &used), FrameReadResult::NeedMore);
    EXPECT_EQ(pool.GetKeptBlocks(capacity), 0u);
    reader.ReportReadFailure();
    EXPECT_EQ(pool.GetKeptBlocks(capacity), 1u);

    // Two readers at once: the second finds nothing kept and grows its own
    // block; both come back when their packets go.
    const Bytes params1 = transporttest::Pattern(8 * MiB, 5);
    const Bytes params2 = transporttest::Pattern(8 * MiB, 6);
    const Bytes frame1 = transporttest::CallFrame(3, 1, "Big", params1);
    const Bytes frame2 = transporttest::CallFrame(3, 2, "Big", params2);
    CFrameReader one, two;
    uint8_t* first2 = nullptr;
    ASSERT_EQ(one.Feed(frame1.data(), static_cast<uint32_t>(kParamsAt), &used), FrameReadResult::NeedMore);
    Base::SmartPtr<CPacket> p2 = ReadDirect(two, frame2, MiB, &first2);
    ASSERT_EQ(one.Feed(frame1.data() + kParamsAt, static_cast<uint32_t>(frame1.size() - kParamsAt), &used),
              FrameReadResult::Frame);
    Base::SmartPtr<CPacket> p1 = one.TakePacket();
    ASSERT_TRUE(p1);
    ASSERT_TRUE(p2);
    EXPECT_EQ(p1->m_Parameters->get_Data(), block);
    EXPECT_NE(p2->m_Parameters->get_Data(), block);
    EXPECT_EQ(BytesOf(p1->m_Parameters), params1);
    EXPECT_EQ(BytesOf(p2->m_Parameters), params2);
    p1 = nullptr;
    p2 = nullptr;
    EXPECT_EQ(pool.GetKeptBlocks(capacity), 2u);
}
