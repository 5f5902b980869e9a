// The devices' own TLS 1.3 records against OpenSSL's record layer: a device
// straight over one end of a socket pair (the readiness path the channel
// engine drives) and a peer that uses plain OpenSSL on the other end, in
// both directions, for every suite, with records split across reads,
// padding, alerts, corrupted records, KeyUpdate and NewSessionTicket
// messages, and a socket that takes no more.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <poll.h>
#include <thread>

#include "RecordTestSupport.h"
#include "SslTestSupport.h"
#include "TransportsEx/Engine/SocketPairDevice.h"
#include "TransportsEx/Tls/SslClientDevice.h"
#include "TransportsEx/Tls/SslServerDevice.h"

using Base::SmartPtr;
using Transports::CBaseDevice;
using Transports::CSocketPairDevice;
using Transports::CSslBaseDevice;
using Transports::CSslClientDevice;
using Transports::CSslServerDevice;
using Transports::DeviceResult;
using namespace ssltest;
using namespace recordtest;

namespace {

constexpr uint32_t M = CSslBaseDevice::kMaximumMessage;

class SslRecordLayerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Store.Made()) << m_Store.Why(); }

    // A server device over `pair` with a raw client that runs the whole
    // handshake.
    SmartPtr<CSslServerDevice> Server(Pair& pair, RawTlsPeer& peer, uint32_t helpers = 2) {
        SmartPtr<CSslServerDevice> server = new CSslServerDevice(pair.near, u"", 0, TestStore::kSubject,
                                                                 m_Store.Folder());
        server->set_HandshakePause(0);
        server->set_RecordHelpers(helpers);
        EXPECT_EQ(server->Initialize(3000), 1);
        auto done = std::async(std::launch::async, [&] { return peer.Handshake(); });
        EXPECT_EQ(server->CheckConnection(), 1);
        EXPECT_TRUE(done.get());
        return server;
    }
    // A client device over `pair` against a raw server.
    SmartPtr<CSslClientDevice> Client(Pair& pair, RawTlsPeer& peer, uint32_t helpers = 2) {
        SmartPtr<CSslClientDevice> client = new CSslClientDevice(pair.near, u"hvtest.example", 4433);
        client->set_HandshakePause(0);
        client->set_RecordHelpers(helpers);
        auto done = std::async(std::launch::async, [&] { return peer.Handshake(); });
        EXPECT_EQ(client->Initialize(3000), 1);
        EXPECT_TRUE(done.get());
        return client;
    }

    TestStore m_Store;
};

// The peer receives and decrypts `count` bytes on a thread of its own.
std::future<std::vector<uint8_t>> PeerReads(RawTlsPeer& peer, size_t count, int timeoutMs = 10000) {
    return std::async(std::launch::async, [&peer, count, timeoutMs] {
        std::vector<uint8_t> plain;
        peer.ReadPlain(count, plain, timeoutMs);
        return plain;
    });
}

// The device delivers `data` and then fails (and has closed itself).
void ExpectDataThenFailure(CSslBaseDevice* device, const std::vector<uint8_t>& data) {
    DeviceResult last = DeviceResult::Done;
    EXPECT_EQ(ReadNowAll(device, data.size() + 1, 1 << 20, &last), data);
    EXPECT_EQ(last, DeviceResult::Failed);
    EXPECT_EQ(device->IsInitialized(), 0);
}

std::vector<uint8_t> Joined(const std::vector<std::vector<uint8_t>>& pieces) {
    std::vector<uint8_t> all;
    for (const auto& p : pieces) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A frame-like write: a small head, a large body and a small tail, as the
// engine hands them over.
std::vector<std::vector<uint8_t>> FramePieces(size_t body, uint32_t seed) {
    return {Pattern(41, seed), Pattern(body, seed + 1), Pattern(6, seed + 2)};
}

}  // namespace

TEST_F(SslRecordLayerTest, EverySuiteInterworksWithOpenSslRecordsBothWaysAndSides) {
    const struct {
        const char* suite;
        bool deviceIsServer;
    } cases[] = {
        {"TLS_AES_128_GCM_SHA256", true},        {"TLS_AES_256_GCM_SHA384", true},
        {"TLS_CHACHA20_POLY1305_SHA256", true},  {"TLS_AES_128_GCM_SHA256", false},
        {"TLS_AES_256_GCM_SHA384", false},       {"TLS_CHACHA20_POLY1305_SHA256", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.suite) + (c.deviceIsServer ? " server" : " client"));
        Pair pair;
        RawTlsPeer peer(pair.RawFd(), !c.deviceIsServer, m_Store.Folder());
        ASSERT_EQ(SSL_set_ciphersuites(peer.Ssl(), c.suite), 1);
        SmartPtr<CSslBaseDevice> device;
        if (c.deviceIsServer) device = Server(pair, peer).Get();
        else device = Client(pair, peer).Get();
        ASSERT_EQ(device->GetProtocolName().ToUtf8String(), "TLSv1.3");
        EXPECT_EQ(device->HasOwnRecords(), 1);
        EXPECT_STREQ(SSL_get_cipher_name(peer.Ssl()), c.suite);

        // Device to peer: 3 MiB as frames, sealed on the helpers too.
        const auto toPeer = FramePieces(3 << 20, 10);
        auto reader = PeerReads(peer, Joined(toPeer).size());
        ASSERT_TRUE(WriteNowAll(device.Get(), toPeer));
        EXPECT_EQ(reader.get(), Joined(toPeer));

        // Peer to device: 2 MiB of records, opened on the helpers too.
        const auto toDevice = Pattern(2 << 20, 20);
        auto writer = std::async(std::launch::async, [&] { return peer.Encrypt(toDevice) && peer.Flush(); });
        EXPECT_EQ(ReadNowAll(device.Get(), toDevice.size(), 1 << 20), toDevice);
        EXPECT_TRUE(writer.get());
    }
}

TEST_F(SslRecordLayerTest, WithoutHelpersAndWithTwoTheStreamsAreTheSame) {
    for (uint32_t helpers : {0u, 1u, 2u}) {
        SCOPED_TRACE(helpers);
        Pair pair;
        RawTlsPeer peer(pair.RawFd(), false);
        SmartPtr<CSslServerDevice> server = Server(pair, peer, helpers);
        ASSERT_EQ(server->HasOwnRecords(), 1);
        std::vector<std::vector<uint8_t>> pieces;
        for (uint32_t i = 0; i < 5; ++i) {
            const auto frame = FramePieces(1024000 + 77 * i, 100 + 3 * i);
            pieces.insert(pieces.end(), frame.begin(), frame.end());
        }
        auto reader = PeerReads(peer, Joined(pieces).size());
        ASSERT_TRUE(WriteNowAll(server.Get(), pieces));
        EXPECT_EQ(reader.get(), Joined(pieces));
        const auto back = Pattern(3 * M + 5, 9);
        ASSERT_TRUE(peer.Encrypt(back));
        ASSERT_TRUE(peer.Flush());
        EXPECT_EQ(ReadNowAll(server.Get(), back.size(), 4096), back);
    }
}

TEST_F(SslRecordLayerTest, ReadTargetsOfEverySizeGetTheStreamInOrderAndTheSurplusIsHeld) {
    for (uint32_t room : {1u, 100u, M - 1, M, M + 1, 5 * M + 3, 1u << 20}) {
        SCOPED_TRACE(room);
        Pair pair;
        RawTlsPeer peer(pair.RawFd(), false);
        SmartPtr<CSslServerDevice> server = Server(pair, peer);
        // Records of every size in one socket write.
        std::vector<uint8_t> all;
        for (uint32_t length : {1u, M, 7u, M, M, M - 1, 300u, M, M, M, M, M, 2u}) {
            const auto piece = Pattern(length, length + room);
            ASSERT_TRUE(peer.Encrypt(piece));
            all.insert(all.end(), piece.begin(), piece.end());
        }
        ASSERT_TRUE(peer.Flush());
        std::vector<uint8_t> first(room);
        uint32_t got = 0;
        ASSERT_EQ(server->ReadNow(first.data(), room, &got), DeviceResult::Done);
        ASSERT_GT(got, 0u);
        // What did not fit stays for the next reads, as plaintext or
        // whole records.
        EXPECT_EQ(server->HoldsInput(), got < all.size());
        first.resize(got);
        auto rest = ReadNowAll(server.Get(), all.size() - got, room);
        first.insert(first.end(), rest.begin(), rest.end());
        EXPECT_EQ(first, all);
        EXPECT_FALSE(server->HoldsInput());
    }
}

TEST_F(SslRecordLayerTest, RecordsSplitAcrossReadsAndTicketsOfAnEarlierServerArriveWhole) {
    // A server that sends session tickets after the handshake (as one of an
    // earlier build does) and then data; its bytes reach the client device
    // in pieces of every size.
    for (size_t step : {size_t(1), size_t(2), size_t(7), size_t(4099), size_t(M + 25)}) {
        SCOPED_TRACE(step);
        Pair pair;
        RawTlsPeer peer(pair.RawFd(), true, m_Store.Folder());
        SSL_set_num_tickets(peer.Ssl(), 2);
        SmartPtr<CSslClientDevice> client;
        {
            // The tickets follow the client's Finished: keep them back.
            client = new CSslClientDevice(pair.near, u"hvtest.example", 4433);
            client->set_HandshakePause(0);
            auto serverSide = std::async(std::launch::async, [&] {
                for (;;) {
                    if (!peer.ReceiveSome(10000)) return false;
                    const int r = peer.Step();
                    if (r < 0) return false;
                    if (r == 1) return true;
                    if (!peer.Flush()) return false;
                }
            });
            ASSERT_EQ(client->Initialize(3000), 1);
            ASSERT_TRUE(serverSide.get());
        }
        ASSERT_EQ(client->HasOwnRecords(), 1);
        const auto data = Pattern(3 * M + 1000, static_cast<uint32_t>(step));
        ASSERT_TRUE(peer.Encrypt(data));
        const auto raw = peer.TakeOut();  // tickets, then the data records
        ASSERT_GT(ParseRecords(raw).size(), 4u);
        std::vector<uint8_t> plain;
        std::vector<uint8_t> buffer(2 * M);
        for (size_t at = 0; at < raw.size(); at += step) {
            ASSERT_TRUE(peer.SendRaw(std::vector<uint8_t>(raw.begin() + at,
                                                          raw.begin() + std::min(raw.size(), at + step))));
            for (;;) {
                uint32_t got = 0;
                const DeviceResult r = client->ReadNow(buffer.data(), static_cast<uint32_t>(buffer.size()), &got);
                if (r == DeviceResult::Pending) break;
                ASSERT_EQ(r, DeviceResult::Done);
                plain.insert(plain.end(), buffer.begin(), buffer.begin() + got);
            }
        }
        EXPECT_EQ(plain, data);
        // The client still writes to the server.
        const auto back = Pattern(500, 3);
        ASSERT_TRUE(WriteNowAll(client.Get(), {back}));
        std::vector<uint8_t> echoed;
        ASSERT_TRUE(peer.ReadPlain(back.size(), echoed));
        EXPECT_EQ(echoed, back);
    }
}

TEST_F(SslRecordLayerTest, PaddedRecordsOfAPeerAreRead) {
    Pair pair;
    RawTlsPeer peer(pair.RawFd(), false);
    SmartPtr<CSslServerDevice> server = Server(pair, peer);
    std::vector<uint8_t> all;
    for (size_t padding : {size_t(0), size_t(512), size_t(16), size_t(0)}) {
        SSL_set_block_padding(peer.Ssl(), padding);
        for (uint32_t length : {10u, M - 100, 3000u, M}) {
            const auto piece = Pattern(length, static_cast<uint32_t>(length + padding));
            ASSERT_TRUE(peer.Encrypt(piece));
            all.insert(all.end(), piece.begin(), piece.end());
        }
    }
    ASSERT_TRUE(peer.Flush());
    EXPECT_EQ(ReadNowAll(server.Get(), all.size(), 1 << 20), all);
}

TEST_F(SslRecordLayerTest, KeyUpdatesOfThePeerAreFollowedAndAnsweredWhenAsked) {
    const struct {
        int type;
        size_t answers;  // our KeyUpdate records ahead of the next data
    } cases[] = {{SSL_KEY_UPDATE_REQUESTED, 1}, {SSL_KEY_UPDATE_NOT_REQUESTED, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        Pair pair;
        RawTlsPeer peer(pair.RawFd(), false);
        SmartPtr<CSslServerDevice> server = Server(pair, peer);
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(SSL_key_update(peer.Ssl(), c.type), 1);
            // The peer's KeyUpdate, then a batch under its next secret.
            const auto toServer = Pattern(20 * M + 3, 40 + round);
            ASSERT_TRUE(peer.Encrypt(toServer));
            ASSERT_TRUE(peer.Flush());
            EXPECT_EQ(ReadNowAll(server.Get(), toServer.size(), 1 << 20), toServer);
            // Our answer goes ahead of the next records and the peer reads
            // both.
            const auto toPeer = Pattern(2 * M, 50 + round);
            ASSERT_TRUE(WriteNowAll(server.Get(), {toPeer}));
            std::vector<uint8_t> raw;
            while (raw.size() < 2 * (M + 22) + c.answers * 27 && peer.ReceiveRaw(raw, 5000)) {}
            EXPECT_EQ(ParseRecords(raw).size(), 2 + c.answers);
            peer.Feed(raw);
            std::vector<uint8_t> plain;
            peer.DecryptFed(plain);
            EXPECT_EQ(plain, toPeer);
        }
    }
}

TEST_F(SslRecordLayerTest, CloseNotifyAndAlertsEndTheReadingAfterTheDataBeforeThem) {
    for (bool closeNotify : {true, false}) {
        SCOPED_TRACE(closeNotify);
        Pair pair;
        RawTlsPeer peer(pair.RawFd(), false);
        SmartPtr<CSslServerDevice> server = Server(pair, peer);
        const auto data = Pattern(3 * M, 5);
        ASSERT_TRUE(peer.Encrypt(data));
        if (closeNotify) {
            SSL_shutdown(peer.Ssl());
        } else {
            // A record the peer cannot open makes it send a fatal alert
            // (bad_record_mac) behind the data.
            std::vector<uint8_t> forged = {0x17, 0x03, 0x03, 0x00, 0x20};
            forged.resize(5 + 0x20, 0xA5);
            peer.Feed(forged);
            std::vector<uint8_t> none;
            peer.DecryptFed(none);
            EXPECT_TRUE(none.empty());
        }
        const auto raw = peer.TakeOut();
        ASSERT_EQ(ParseRecords(raw).size(), 4u);  // the data and the alert
        ASSERT_TRUE(peer.SendRaw(raw));
        ExpectDataThenFailure(server.Get(), data);
    }
}

TEST_F(SslRecordLayerTest, RecordsAPeerDoesNotSendFailTheConnectionAfterTheGoodOnesBeforeThem) {
    // Each spoils the last of ten records (nine whole ones of data before it).
    const struct {
        const char* name;
        void (*spoil)(uint8_t* record, size_t length);
    } cases[] = {
        {"body byte", [](uint8_t* r, size_t) { r[5 + 100] ^= 0x01; }},
        {"tag byte", [](uint8_t* r, size_t n) { r[n - 3] ^= 0x80; }},
        {"outer type handshake", [](uint8_t* r, size_t) { r[0] = 22; }},
        {"outer type 20, the cipher change record", [](uint8_t* r, size_t) { r[0] = 20; }},
        {"version 3.1", [](uint8_t* r, size_t) { r[2] = 1; }},
        {"longer than any record", [](uint8_t* r, size_t) { r[3] = 0x48; }},
        {"shorter than a tag", [](uint8_t* r, size_t) { r[3] = 0, r[4] = 10; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair;
        RawTlsPeer peer(pair.RawFd(), false);
        SmartPtr<CSslServerDevice> server = Server(pair, peer);
        const auto good = Pattern(9 * M, 1);
        ASSERT_TRUE(peer.Encrypt(good));
        ASSERT_TRUE(peer.Encrypt(Pattern(300, 2)));
        auto raw = peer.TakeOut();
        const size_t last = 5 + 300 + 1 + 16;
        c.spoil(raw.data() + raw.size() - last, last);
        ASSERT_TRUE(peer.SendRaw(raw));
        ExpectDataThenFailure(server.Get(), good);
    }
}

TEST_F(SslRecordLayerTest, WhileTheSocketTakesNoMoreTheSealedRecordsAreOwedAndNothingNewIsTaken) {
    Pair pair;
    RawTlsPeer peer(pair.RawFd(), false);
    SmartPtr<CSslServerDevice> server = Server(pair, peer);
    // Far more than the socket buffers hold, and nobody reads yet.
    std::vector<std::vector<uint8_t>> pieces;
    for (uint32_t i = 0; i < 40; ++i) {
        const auto frame = FramePieces(1024000, 7 * i);
        pieces.insert(pieces.end(), frame.begin(), frame.end());
    }
    const auto all = Joined(pieces);
    size_t taken = 0;
    bool owed = false;
    for (int call = 0; call < 64 && !owed; ++call) {
        CBaseDevice::Slice slice{all.data() + taken, static_cast<uint32_t>(all.size() - taken)};
        uint32_t written = 0;
        ASSERT_EQ(server->WriteNow(&slice, 1, &written), DeviceResult::Done);
        EXPECT_LE(written, CSslBaseDevice::kOwnWriteNowChunk);
        taken += written;
        owed = server->HoldsOutput();
    }
    ASSERT_TRUE(owed);
    CBaseDevice::Slice slice{all.data() + taken, static_cast<uint32_t>(all.size() - taken)};
    uint32_t written = 99;
    EXPECT_EQ(server->WriteNow(&slice, 1, &written), DeviceResult::Pending);
    EXPECT_EQ(written, 0u);
    // The reader starts; everything arrives once, in order.
    auto reader = PeerReads(peer, all.size(), 20000);
    ASSERT_TRUE(WriteNowAll(server.Get(), {std::vector<uint8_t>(all.begin() + taken, all.end())}));
    EXPECT_EQ(reader.get(), all);
}

TEST_F(SslRecordLayerTest, Tls12KeepsOpenSslRecordsOnTheReadinessPath) {
    Pair pair;
    RawTlsPeer peer(pair.RawFd(), false, std::string(), TLS1_2_VERSION, TLS1_2_VERSION);
    SmartPtr<CSslServerDevice> server = Server(pair, peer);
    ASSERT_EQ(server->GetProtocolName().ToUtf8String(), "TLSv1.2");
    EXPECT_EQ(server->HasOwnRecords(), 0);
    const auto toPeer = FramePieces(600000, 3);
    auto reader = PeerReads(peer, Joined(toPeer).size());
    ASSERT_TRUE(WriteNowAll(server.Get(), toPeer));
    EXPECT_EQ(reader.get(), Joined(toPeer));
    const auto toServer = Pattern(300000, 4);
    ASSERT_TRUE(peer.Encrypt(toServer));
    ASSERT_TRUE(peer.Flush());
    EXPECT_EQ(ReadNowAll(server.Get(), toServer.size(), 65536), toServer);
}

// ---- Other servers and peers of their own making -------------------------------------

namespace {

// The peer these tests play is a hostile or faulty other computer with a
// TLS stack of its own: OpenSSL makes the handshake, and from then on the
// test seals the peer's records itself, with any content, content type,
// padding, size and sequence number, and hands their bytes to the socket
// in any pieces.
struct HostilePeer {
    HostilePeer(Pair& pair, bool deviceIsServer, const std::string& folder)
        : peer(pair.RawFd(), !deviceIsServer, folder), records(peer.Ssl(), !deviceIsServer) {}
    RawTlsPeer peer;
    CPeerRecords records;
};

// What the device made of a stream of records: the plaintext it delivered
// to reads of some size, and whether the connection then failed.
struct Verdict {
    std::vector<uint8_t> plain;
    bool failed = false;
};

// Sends `stream` and reads through the readiness path, `room` bytes at a
// time, until the device has nothing more for now or fails.
Verdict Deliver(CSslBaseDevice* device, RawTlsPeer& peer, const std::vector<uint8_t>& stream, uint32_t room) {
    Verdict v;
    EXPECT_TRUE(peer.SendRaw(stream));
    std::vector<uint8_t> buffer(room);
    for (;;) {
        uint32_t got = 0;
        const DeviceResult r = device->ReadNow(buffer.data(), room, &got);
        if (r == DeviceResult::Pending) break;
        if (r != DeviceResult::Done) {
            v.failed = true;
            break;
        }
        v.plain.insert(v.plain.end(), buffer.begin(), buffer.begin() + got);
    }
    return v;
}

std::vector<uint8_t>& operator+=(std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A server device whose credentials send two session tickets after the
// handshake, as another build or configuration of libssl may.
class CTicketServerDevice : public CSslServerDevice {
public:
    CTicketServerDevice(SmartPtr<CBaseDevice> transport, const std::string& folder)
        : CSslBaseDevice(transport), CSslServerDevice(transport, u"", 0, TestStore::kSubject, folder) {}

protected:
    int AcceptConnection() override {
        {
            Os::MutexLock guard(m_SslLock);
            if (m_Credentials) SSL_CTX_set_num_tickets(m_Credentials, 2);
        }
        return CSslServerDevice::AcceptConnection();
    }
};

void CountTickets(int writing, int, int contentType, const void* data, size_t length, SSL*, void* count) {
    if (!writing && contentType == SSL3_RT_HANDSHAKE && length > 0 &&
        static_cast<const uint8_t*>(data)[0] == kNewSessionTicketType)
        ++*static_cast<int*>(count);
}

}  // namespace

TEST_F(SslRecordLayerTest, AServerThatSendsTicketsSealsItsOwnRecordsBehindThem) {
    // Against a computer on the same LAN that records the link: two records
    // under one nonce would give it GCM's authentication key. The client is
    // OpenSSL and opens every record, and a record sealed under a nonce the
    // tickets used already would not open.
    for (uint32_t helpers : {0u, 2u}) {
        SCOPED_TRACE(helpers);
        Pair pair;
        RawTlsPeer peer(pair.RawFd(), false);
        int tickets = 0;
        SSL_set_msg_callback(peer.Ssl(), &CountTickets);
        SSL_set_msg_callback_arg(peer.Ssl(), &tickets);
        SmartPtr<CTicketServerDevice> server = new CTicketServerDevice(pair.near, m_Store.Folder());
        server->set_HandshakePause(0);
        server->set_RecordHelpers(helpers);
        ASSERT_EQ(server->Initialize(3000), 1);
        auto done = std::async(std::launch::async, [&] { return peer.Handshake(); });
        ASSERT_EQ(server->CheckConnection(), 1);
        ASSERT_TRUE(done.get());
        ASSERT_EQ(server->HasOwnRecords(), 1);

        const auto first = Pattern(100, 1);
        ASSERT_TRUE(WriteNowAll(server.Get(), {first}));
        std::vector<uint8_t> plain;
        EXPECT_TRUE(peer.ReadPlain(first.size(), plain));
        EXPECT_EQ(plain, first);
        EXPECT_EQ(tickets, 2);
        // A batch sealed on the helpers and an overlapped write go on from there.
        const auto batch = FramePieces(2 << 20, 2);
        auto reader = PeerReads(peer, Joined(batch).size());
        ASSERT_TRUE(WriteNowAll(server.Get(), batch));
        EXPECT_EQ(reader.get(), Joined(batch));
        const auto last = Pattern(3 * M + 7, 3);
        Win32::DWORD written = 0;
        Os::IoOperation op;
        DeviceResult r = server->Write(last.data(), static_cast<uint32_t>(last.size()), &written, &op);
        if (r == DeviceResult::Pending) r = server->GetAsyncResult(&op, &written);
        EXPECT_EQ(r, DeviceResult::Done);
        plain.clear();
        EXPECT_TRUE(peer.ReadPlain(last.size(), plain));
        EXPECT_EQ(plain, last);
    }
}

TEST_F(SslRecordLayerTest, RecordsOverTheProtocolsLimitsFailTheConnectionAfterTheDataBeforeThem) {
    // A hostile or faulty other computer (HostilePeer; the differential test
    // gives it the rest of its powers): at most 2^14 bytes of plaintext, and
    // at most 2^14 + 1 bytes with the content type and padding (RFC 8446
    // 5.2, 5.4), whichever way the record is opened: straight into a read
    // large enough (the first room) or alone (the second).
    const struct {
        const char* name;
        size_t content;
        size_t padding;
        bool taken;
    } cases[] = {
        {"the most plaintext", 16384, 0, true},
        {"one byte more", 16385, 0, false},
        {"as much as the largest body holds", 16623, 0, false},
        {"padding up to the limit", 16000, 384, true},
        {"padding one byte over it", 16000, 385, false},
        {"an empty record padded over it", 0, 16385, false},
    };
    for (bool deviceIsServer : {true, false}) {
        for (uint32_t room : {1u << 20, 4096u}) {
            for (const auto& c : cases) {
                SCOPED_TRACE(testing::Message() << c.name << (deviceIsServer ? ", server" : ", client") << ", room "
                                                << room);
                Pair pair;
                HostilePeer hostile(pair, deviceIsServer, m_Store.Folder());
                SmartPtr<CSslBaseDevice> device;
                if (deviceIsServer) device = Server(pair, hostile.peer).Get();
                else device = Client(pair, hostile.peer).Get();
                ASSERT_TRUE(hostile.records.Start());
                const auto before = Pattern(2 * M, 1);
                const auto content = Pattern(c.content, 2);
                const auto after = Pattern(500, 3);
                std::vector<uint8_t> stream;
                stream += hostile.records.Seal({before.begin(), before.begin() + M}, kApplicationDataType);
                stream += hostile.records.Seal({before.begin() + M, before.end()}, kApplicationDataType);
                stream += hostile.records.Seal(content, kApplicationDataType, c.padding);
                stream += hostile.records.Seal(after, kApplicationDataType);
                const Verdict v = Deliver(device.Get(), hostile.peer, stream, room);
                std::vector<uint8_t> expected = before;
                if (c.taken) {
                    expected += content;
                    expected += after;
                }
                EXPECT_EQ(v.plain, expected);
                EXPECT_EQ(v.failed, !c.taken);
            }
        }
    }
}

TEST_F(SslRecordLayerTest, UserCanceledAlertsAndEmptyRecordsPassOnlyAFewInARow) {
    // A hostile or faulty other computer (HostilePeer): empty records without
    // end must not keep the reader busy, user_canceled alerts spread over a
    // long link must not end it. As OpenSSL counts them, four user_canceled
    // alerts in a row pass (a record that is neither empty nor an alert ends
    // the row) and 32 empty records in a row (any record that is not empty
    // ends the row).
    // d: 100 bytes of data, u: user_canceled, e: an empty record, p: an
    // empty record with padding, k: a KeyUpdate.
    auto repeat = [](char what, int n) { return std::string(static_cast<size_t>(n), what); };
    const struct {
        std::string records;
        bool failed;
    } cases[] = {
        {"duuuud", false},
        {"duuuuu", true},
        {"duuuuduuuuduuuud", false},
        {"duuuuuu", true},
        {"duuuueu", true},
        {"duuuukuuuud", false},
        {"d" + repeat('e', 32) + "d", false},
        {"d" + repeat('e', 33), true},
        {"d" + repeat('e', 16) + repeat('p', 16) + "d", false},
        {"d" + repeat('e', 16) + repeat('p', 17), true},
        {"d" + repeat('e', 30) + "d" + repeat('e', 30) + "d" + repeat('p', 30) + "d", false},
        {"d" + repeat('e', 20) + "u" + repeat('e', 20) + "d", false},
        {"d" + repeat('e', 20) + "k" + repeat('p', 20) + "d", false},
    };
    for (bool deviceIsServer : {true, false}) {
        for (uint32_t room : {1u << 20, 50u}) {
            for (const auto& c : cases) {
                SCOPED_TRACE(testing::Message() << c.records << (deviceIsServer ? ", server" : ", client")
                                                << ", room " << room);
                Pair pair;
                HostilePeer hostile(pair, deviceIsServer, m_Store.Folder());
                SmartPtr<CSslBaseDevice> device;
                if (deviceIsServer) device = Server(pair, hostile.peer).Get();
                else device = Client(pair, hostile.peer).Get();
                ASSERT_TRUE(hostile.records.Start());
                std::vector<uint8_t> stream, expected;
                uint32_t seed = 10;
                for (char what : c.records) {
                    switch (what) {
                        case 'd': {
                            const auto data = Pattern(100, seed++);
                            stream += hostile.records.Seal(data, kApplicationDataType);
                            expected += data;
                            break;
                        }
                        case 'u': stream += hostile.records.Seal({1, kUserCanceledAlert}, kAlertType); break;
                        case 'e': stream += hostile.records.Seal({}, kApplicationDataType); break;
                        case 'p': stream += hostile.records.Seal({}, kApplicationDataType, 40); break;
                        case 'k':
                            stream += hostile.records.Seal(HandshakeMessage(kKeyUpdateType, {0}),
                                                           kHandshakeType);
                            ASSERT_TRUE(hostile.records.Update());
                            break;
                    }
                }
                const Verdict v = Deliver(device.Get(), hostile.peer, stream, room);
                EXPECT_EQ(v.plain, expected);
                EXPECT_EQ(v.failed, c.failed);
            }
        }
    }
}

TEST_F(SslRecordLayerTest, AWriteOfMoreRecordsThanOneBatchHoldsIsTakenInRounds) {
    // 70,000 slices of one byte each are 70,000 records, more than one
    // batch of the helpers holds.
    Pair pair;
    RawTlsPeer peer(pair.RawFd(), false);
    SmartPtr<CSslServerDevice> server = Server(pair, peer, 2);
    ASSERT_EQ(server->HasOwnRecords(), 1);
    const auto data = Pattern(70000, 5);
    std::vector<std::vector<uint8_t>> pieces;
    for (uint8_t b : data) pieces.push_back({b});
    auto reader = PeerReads(peer, data.size(), 60000);
    auto writer = std::async(std::launch::async, [&] { return WriteNowAll(server.Get(), pieces); });
    // A watchdog only: a write that never ends keeps the device's lock for
    // good, and nothing else could end this test.
    if (writer.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        std::fprintf(stderr, "WriteNow of 70,000 records did not return\n");
        std::_Exit(1);
    }
    EXPECT_TRUE(writer.get());
    EXPECT_EQ(reader.get(), data);
}

TEST_F(SslRecordLayerTest, AForgedRecordLeavesNoneOfItsPlaintextInTheReadersBuffer) {
    // A computer on the same LAN (or a relay in the middle) changes the last
    // byte of the tag of the tenth record: its cipher text still decrypts to
    // the real plaintext, which must not stay in the buffer the read was
    // given.
    for (const char* suite : {"TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256"}) {
        for (uint32_t helpers : {0u, 2u}) {
            SCOPED_TRACE(testing::Message() << suite << ", " << helpers << " helpers");
            Pair pair;
            RawTlsPeer peer(pair.RawFd(), false);
            ASSERT_EQ(SSL_set_ciphersuites(peer.Ssl(), suite), 1);
            SmartPtr<CSslServerDevice> server = Server(pair, peer, helpers);
            ASSERT_EQ(server->HasOwnRecords(), 1);
            for (int i = 0; i < 9; ++i) ASSERT_TRUE(peer.Encrypt(std::vector<uint8_t>(1000, 0x11)));
            ASSERT_TRUE(peer.Encrypt(std::vector<uint8_t>(1000, 0x5A)));
            auto raw = peer.TakeOut();
            ASSERT_EQ(ParseRecords(raw).size(), 10u);
            raw.back() ^= 0x01;
            ASSERT_TRUE(peer.SendRaw(raw));
            std::vector<uint8_t> buffer(1 << 20, 0xEE);
            uint32_t got = 0;
            ASSERT_EQ(server->ReadNow(buffer.data(), static_cast<uint32_t>(buffer.size()), &got), DeviceResult::Done);
            EXPECT_EQ(got, 9000u);
            EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + got, 0x11), 9000);
            EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0x5A), 0);
            EXPECT_EQ(server->ReadNow(buffer.data(), static_cast<uint32_t>(buffer.size()), &got), DeviceResult::Failed);
            EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0x5A), 0);
        }
    }
}
