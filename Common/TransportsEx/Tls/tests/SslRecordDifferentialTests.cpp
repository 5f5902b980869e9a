// A short differential run of the devices' own TLS 1.3 records against
// OpenSSL's record layer, so that a change of either side shows.
//
// The peer is a hostile or faulty other computer with a TLS stack of its
// own: OpenSSL makes the handshake, and from then on the test seals the
// peer's records itself (CPeerRecords): data of any size, padding, empty
// records, KeyUpdates, session tickets and other handshake messages split
// over records as it likes, alerts, hidden content types, headers no peer
// sends, wrong sequence numbers, the key of the generation before, changed
// bytes; it hands the stream over in pieces of any size, and vanishes at
// the end, in the middle of a record or not. Each stream, made from a fixed
// seed, goes once to a device and once to an OpenSSL connection in the same
// role (each over a connection of its own: the keys differ, the records are
// the same). Both must deliver the same plaintext and then both end or both
// go on; when they go on, both answer with data, which OpenSSL on the other
// side reads, and the device's next read after the peer vanished fails.
//
// What the generator leaves out, as the two are known to differ there and
// neither way is wrong: an alert between the pieces of a split handshake
// message (RFC 8446 5.1 forbids any; OpenSSL lets a user_canceled one pass
// between the pieces of a message's body, the device between any pieces),
// padding beyond 2^14 + 1 bytes of inner plaintext (the device refuses it
// as RFC 8446 5.4 asks, OpenSSL takes it), a changed length in a header (the
// device refuses an impossible length at once, OpenSSL waits for the body
// first), malformed extensions inside a session ticket (OpenSSL parses the
// extensions of a ticket it keeps; the device drops well-framed tickets).
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "RecordTestSupport.h"
#include "SslTestSupport.h"
#include "TransportsEx/Tls/SslClientDevice.h"
#include "TransportsEx/Tls/SslServerDevice.h"

using Base::SmartPtr;
using Transports::CBaseDevice;
using Transports::CSslBaseDevice;
using Transports::CSslClientDevice;
using Transports::CSslServerDevice;
using Transports::DeviceResult;
using namespace ssltest;
using namespace recordtest;

namespace {

constexpr uint32_t kSeed = 20260118;
constexpr int kStreamsPerRole = 24;
constexpr size_t kMaxPlain = 16384;

class CRandom {
public:
    explicit CRandom(uint32_t seed) : m_Engine(seed) {}
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : std::uniform_int_distribution<uint32_t>(0, n - 1)(m_Engine); }
    uint32_t Between(uint32_t low, uint32_t high) { return low + Below(high - low + 1); }
    bool Percent(uint32_t p) { return Below(100) < p; }
    std::vector<uint8_t> Bytes(size_t n) {
        std::vector<uint8_t> v(n);
        for (uint8_t& b : v) b = static_cast<uint8_t>(m_Engine());
        return v;
    }
    template <class T>
    const T& Pick(const std::vector<T>& from) {
        return from[Below(static_cast<uint32_t>(from.size()))];
    }

private:
    std::mt19937 m_Engine;
};

// One record of a stream, as the peer seals it.
struct PlannedRecord {
    std::vector<uint8_t> inner;  // content, type and padding, or any bytes
    RecordShape shape;
    bool updateAfter = false;  // the peer's next secret follows this record
    int changedByte = -1;      // a byte of the sealed record (not of its length) changed
    bool clean = true;         // nothing in it a TLS 1.3 peer would not send
    std::string what;
};

struct Stream {
    std::vector<PlannedRecord> records;
    size_t cutTail = 0;              // bytes of the last record that never come
    std::vector<size_t> pieces;      // the sizes the stream is handed over in
    std::vector<uint32_t> rooms;     // the sizes of the device's reads, in turn
    std::vector<size_t> replySlices; // the answer, as the slices of one write
};

class CStreamMaker {
public:
    CStreamMaker(CRandom& random, bool toServer) : m_Random(random), m_ToServer(toServer) {}

    // A stream of one of three kinds: what a TLS 1.3 peer may send; the
    // same with one hostile record at the end; hostile records anywhere.
    Stream Make() {
        Stream s;
        const uint32_t kind = m_Random.Below(10);
        m_Friendly = kind < 7;
        const int events = static_cast<int>(m_Random.Between(1, 30));
        for (int i = 0; i < events; ++i) Event(s);
        if (kind >= 4 && kind < 7) {
            m_Friendly = false;
            while (s.records.empty() || s.records.back().clean) Event(s);
        }
        if (!s.records.empty() && s.records.back().clean && m_Random.Percent(15))
            s.cutTail = m_Random.Between(1, static_cast<uint32_t>(s.records.back().inner.size() + 16 + 4));
        for (int i = 0, n = static_cast<int>(m_Random.Between(1, 12)); i < n; ++i)
            s.pieces.push_back(m_Random.Pick<size_t>({1, 2, 5, 17, 300, 4096, 16400, 70000, 1 << 20}));
        for (int i = 0; i < 8; ++i)
            s.rooms.push_back(m_Random.Pick<uint32_t>({1, 7, 100, 16383, 16384, 16385, 65536, 1 << 20}));
        for (int i = 0, n = static_cast<int>(m_Random.Below(6)); i < n; ++i)
            s.replySlices.push_back(m_Random.Pick<size_t>({0, 1, 40, 3000, 16384, 16385, 70000}));
        return s;
    }

private:
    void Add(Stream& s, PlannedRecord r) {
        if (!m_Friendly) Hostile(r);
        s.records.push_back(std::move(r));
    }
    PlannedRecord Plain(std::vector<uint8_t> content, uint8_t type, size_t padding, std::string what) {
        PlannedRecord r;
        r.inner = std::move(content);
        r.inner.push_back(type);
        r.inner.resize(r.inner.size() + padding, 0);
        r.what = std::move(what);
        return r;
    }
    // Padding that keeps the inner plaintext within 2^14 + 1 bytes.
    size_t Padding(size_t content) {
        const size_t room = kMaxPlain - std::min(content, kMaxPlain);
        switch (m_Random.Below(4)) {
            case 0: return m_Random.Below(static_cast<uint32_t>(std::min<size_t>(room, 40) + 1));
            case 1: return room;
            default: return 0;
        }
    }
    size_t DataLength() {
        switch (m_Random.Below(5)) {
            case 0: return m_Random.Between(1, 16);
            case 1: return m_Random.Between(17, 2000);
            case 2: return kMaxPlain;
            case 3: return m_Random.Between(kMaxPlain - 100, kMaxPlain);
            default: return m_Random.Between(1, kMaxPlain);
        }
    }

    void Event(Stream& s) {
        const uint32_t kind = m_Random.Below(m_Friendly ? 76 : 100);
        if (kind < 40) {
            const size_t n = DataLength();
            const size_t padding = Padding(n);
            Add(s, Plain(m_Random.Bytes(n), kApplicationDataType, padding,
                         "data " + std::to_string(n) + "+" + std::to_string(padding)));
        } else if (kind < 48) {
            // A row of empty records, some padded.
            for (uint32_t i = 0, n = m_Random.Between(1, m_Friendly ? 32 : 36); i < n; ++i)
                Add(s, Plain({}, kApplicationDataType, m_Random.Percent(30) ? m_Random.Between(1, 50) : 0, "empty"));
            if (m_Friendly) Add(s, Plain(m_Random.Bytes(1), kApplicationDataType, 0, "data 1"));
        } else if (kind < 56) {
            // A row of user_canceled alerts of any level byte.
            for (uint32_t i = 0, n = m_Random.Between(1, m_Friendly ? 4 : 6); i < n; ++i)
                Add(s, Plain({m_Random.Pick<uint8_t>({1, 2, 0, 255}), kUserCanceledAlert}, kAlertType,
                             m_Random.Percent(20) ? m_Random.Between(1, 30) : 0, "user_canceled"));
            if (m_Friendly) Add(s, Plain(m_Random.Bytes(1), kApplicationDataType, 0, "data 1"));
        } else if (kind < 76) {
            Handshake(s);
        } else if (kind < 79) {
            // Any other alert, or an alert of another length.
            std::vector<uint8_t> alert = {m_Random.Pick<uint8_t>({1, 2}),
                                          m_Random.Pick<uint8_t>({0, 10, 20, 40, 50, 80, 100, 109, 116})};
            if (m_Random.Percent(30)) alert.resize(m_Random.Pick<size_t>({1, 3, 4}), 0);
            PlannedRecord r = Plain(alert, kAlertType, 0, "alert " + std::to_string(alert[0]) + "/" +
                                                              std::to_string(alert.size() > 1 ? alert[1] : -1));
            r.clean = alert.size() == 2 && alert[1] == 0;
            Add(s, std::move(r));
        } else if (kind < 84) {
            // A hidden content type: whatever the last byte that is not zero
            // says, or none at all.
            std::vector<uint8_t> inner = m_Random.Bytes(m_Random.Between(0, 300));
            if (!inner.empty() && m_Random.Percent(50))
                inner.back() = m_Random.Pick<uint8_t>({0, 20, 24, 25, 99, 255, kAlertType, kHandshakeType,
                                                       kApplicationDataType});
            inner.resize(inner.size() + m_Random.Between(0, 40), 0);
            PlannedRecord r;
            r.inner = std::move(inner);
            r.clean = false;
            r.what = "hidden type";
            Add(s, std::move(r));
        } else if (kind < 87) {
            // More plaintext than a record may carry.
            const size_t n = m_Random.Between(kMaxPlain + 1, kMaxPlain + 256 - 17);
            PlannedRecord r = Plain(m_Random.Bytes(n), kApplicationDataType, 0, "oversized " + std::to_string(n));
            r.clean = false;
            Add(s, std::move(r));
        } else {
            const size_t n = m_Random.Between(0, 500);
            Add(s, Plain(m_Random.Bytes(n), kApplicationDataType, 0, "data " + std::to_string(n)));
        }
    }

    // A few handshake messages, each well-formed or not, cut into records
    // anywhere.
    void Handshake(Stream& s) {
        std::vector<uint8_t> bytes;
        std::vector<size_t> keyUpdateEnds;  // where a KeyUpdate the peer follows ends
        std::string what = "handshake:";
        bool clean = true;
        for (uint32_t i = 0, n = m_Random.Between(1, 3); i < n; ++i) {
            const uint32_t kind = m_Random.Below(m_Friendly ? 90 : 100);
            std::vector<uint8_t> message;
            if (kind < 45 || (m_Friendly && m_ToServer)) {
                const uint8_t request =
                    m_Friendly || m_Random.Percent(85) ? static_cast<uint8_t>(m_Random.Below(2)) : 2;
                message = HandshakeMessage(kKeyUpdateType, {request});
                if (!m_Friendly && m_Random.Percent(5)) {
                    message = HandshakeMessage(kKeyUpdateType, {request, 0});
                    clean = false;
                }
                if (request == 2) clean = false;
                what += " key_update(" + std::to_string(request) + ")";
                bytes.insert(bytes.end(), message.begin(), message.end());
                if (request < 2) keyUpdateEnds.push_back(bytes.size());
                continue;
            }
            if (kind < 90) {
                message = Ticket(&clean);
                what += " ticket";
                if (m_ToServer) clean = false;
            } else {
                message = HandshakeMessage(m_Random.Pick<uint8_t>({0, 1, 2, 5, 8, 11, 13, 15, 20, 254}),
                                           m_Random.Bytes(m_Random.Between(0, 40)));
                what += " type " + std::to_string(message[0]);
                clean = false;
            }
            bytes.insert(bytes.end(), message.begin(), message.end());
        }
        // Cut into records anywhere; the peer moves to its next secret
        // behind the record a KeyUpdate ends in (one that does not end its
        // record fails both readers).
        std::vector<size_t> cuts = {0, bytes.size()};
        for (uint32_t i = 0, n = m_Random.Below(4); i < n; ++i)
            cuts.push_back(m_Random.Between(1, static_cast<uint32_t>(bytes.size())));
        for (size_t end : keyUpdateEnds)
            if (m_Friendly || m_Random.Percent(80)) cuts.push_back(end);
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        for (size_t i = 0; i + 1 < cuts.size(); ++i) {
            std::vector<uint8_t> piece(bytes.begin() + static_cast<ptrdiff_t>(cuts[i]),
                                       bytes.begin() + static_cast<ptrdiff_t>(cuts[i + 1]));
            PlannedRecord r = Plain(std::move(piece), kHandshakeType,
                                    m_Random.Percent(20) ? m_Random.Between(1, 30) : 0, what);
            r.clean = clean;
            for (size_t end : keyUpdateEnds)
                if (end > cuts[i] && end <= cuts[i + 1]) r.updateAfter = true;
            Add(s, std::move(r));
            // App data between the pieces of a message.
            if (!m_Friendly && i + 2 < cuts.size() && m_Random.Percent(4))
                Add(s, Plain(m_Random.Bytes(m_Random.Between(0, 20)), kApplicationDataType, 0, "data inside"));
        }
    }

    // A NewSessionTicket: lifetime, age add, nonce, ticket, extensions (none
    // or one this system does not know), well-framed or not.
    std::vector<uint8_t> Ticket(bool* clean) {
        std::vector<uint8_t> body = m_Random.Bytes(8);
        body[0] = 0;  // a lifetime within a week
        body[1] = static_cast<uint8_t>(m_Random.Below(9));
        const auto nonce = m_Random.Bytes(m_Random.Below(4) == 0 ? 0 : m_Random.Between(1, 255));
        body.push_back(static_cast<uint8_t>(nonce.size()));
        body.insert(body.end(), nonce.begin(), nonce.end());
        size_t ticket = m_Random.Percent(90) ? m_Random.Between(1, 400) : m_Random.Between(16000, 40000);
        const bool badTicket = !m_Friendly && m_Random.Percent(5);
        if (badTicket) ticket = 0;
        body.push_back(static_cast<uint8_t>(ticket >> 8));
        body.push_back(static_cast<uint8_t>(ticket));
        const auto t = m_Random.Bytes(ticket);
        body.insert(body.end(), t.begin(), t.end());
        std::vector<uint8_t> extensions;
        if (m_Random.Percent(30)) {
            const auto data = m_Random.Bytes(m_Random.Below(20));
            extensions = {0xFA, static_cast<uint8_t>(m_Random.Below(256)), 0, static_cast<uint8_t>(data.size())};
            extensions.insert(extensions.end(), data.begin(), data.end());
        }
        const int framing = !m_Friendly && m_Random.Percent(5) ? static_cast<int>(m_Random.Between(1, 3)) : 0;
        const size_t declared = extensions.size() + (framing == 1 ? 1 : 0);
        body.push_back(static_cast<uint8_t>(declared >> 8));
        body.push_back(static_cast<uint8_t>(declared));
        body.insert(body.end(), extensions.begin(), extensions.end());
        if (framing == 2) body.push_back(0);                      // a byte behind the extensions
        if (framing == 3) body.resize(body.size() - std::min<size_t>(body.size(), 3));  // cut short
        if (badTicket || framing) *clean = false;
        return HandshakeMessage(kNewSessionTicketType, body);
    }

    // Now and then a record is not what a TLS 1.3 peer sends.
    void Hostile(PlannedRecord& r) {
        if (!m_Random.Percent(4)) return;
        r.clean = false;
        switch (m_Random.Below(6)) {
            case 0:
                r.shape.outerType = m_Random.Pick<uint8_t>({20, 21, 22, 24, 0});
                r.what += " outer type " + std::to_string(r.shape.outerType);
                break;
            case 1:
                r.shape.version = m_Random.Pick<uint16_t>({0x0301, 0x0302, 0x0304, 0x0203});
                r.what += " version";
                break;
            case 2:
                r.shape.sequenceShift = m_Random.Pick<int64_t>({-1, 1, 2, 1000});
                r.what += " sequence " + std::to_string(r.shape.sequenceShift);
                break;
            case 3:
                r.shape.previousKey = true;
                r.what += " previous key";
                break;
            default: {
                // Any byte of the record but those of its length.
                const int size = static_cast<int>(5 + r.inner.size() + 16);
                int at = static_cast<int>(m_Random.Below(static_cast<uint32_t>(size - 2)));
                if (at >= 3) at += 2;
                r.changedByte = at;
                r.what += " byte " + std::to_string(at) + " changed";
                break;
            }
        }
    }

    CRandom& m_Random;
    bool m_ToServer;
    bool m_Friendly = true;
};

// The stream's bytes under one connection's keys.
std::vector<uint8_t> Seal(const Stream& s, CPeerRecords& records, bool* everUpdated) {
    std::vector<uint8_t> bytes;
    bool updated = false;
    for (const PlannedRecord& planned : s.records) {
        RecordShape shape = planned.shape;
        if (shape.previousKey && !updated) {
            // No generation before: a sequence number used already.
            shape.previousKey = false;
            shape.sequenceShift = -1;
        }
        if (shape.sequenceShift < 0 && records.Sequence() == 0) shape.sequenceShift = 1;
        auto record = records.SealInner(planned.inner, shape);
        if (planned.changedByte >= 0) record[static_cast<size_t>(planned.changedByte)] ^= 0x20;
        bytes.insert(bytes.end(), record.begin(), record.end());
        if (planned.updateAfter) {
            EXPECT_TRUE(records.Update());
            updated = true;
        }
    }
    bytes.resize(bytes.size() - std::min(bytes.size(), s.cutTail));
    if (everUpdated) *everUpdated = updated;
    return bytes;
}

struct Outcome {
    std::vector<uint8_t> plain;
    bool ended = false;
    bool answered = false;
};

bool operator==(const Outcome& a, const Outcome& b) {
    return a.plain == b.plain && a.ended == b.ended && a.answered == b.answered;
}

std::string Describe(const Stream& s, const Outcome& device, const Outcome& openssl) {
    std::ostringstream out;
    out << s.records.size() << " records (" << s.cutTail << " bytes of the last never come):";
    for (const PlannedRecord& r : s.records) out << "\n  " << r.what;
    auto line = [&](const char* who, const Outcome& o) {
        out << "\n" << who << ": " << o.plain.size() << " bytes, " << (o.ended ? "ended" : "goes on")
            << (o.answered ? ", answered" : "");
    };
    line("device", device);
    line("OpenSSL", openssl);
    return out.str();
}

std::vector<std::vector<uint8_t>> ReplyPieces(const Stream& s, uint32_t seed) {
    std::vector<std::vector<uint8_t>> pieces;
    for (size_t i = 0; i < s.replySlices.size(); ++i) pieces.push_back(Pattern(s.replySlices[i], seed + i));
    return pieces;
}

class SslRecordDifferential : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Store.Made()) << m_Store.Why(); }

    // The device's outcome: the stream in its pieces, the device's reads in
    // their sizes in between; then its answer, read by OpenSSL; then the
    // peer vanishes.
    Outcome OnDevice(const Stream& s, bool deviceIsServer, const char* suite, uint32_t helpers, uint32_t seed) {
        Outcome o;
        Pair pair;
        RawTlsPeer peer(pair.RawFd(), !deviceIsServer, m_Store.Folder());
        EXPECT_EQ(SSL_set_ciphersuites(peer.Ssl(), suite), 1);
        CPeerRecords records(peer.Ssl(), !deviceIsServer);
        SmartPtr<CSslBaseDevice> device;
        auto done = std::async(std::launch::async, [&] { return peer.Handshake(); });
        if (deviceIsServer) {
            SmartPtr<CSslServerDevice> server =
                new CSslServerDevice(pair.near, u"", 0, TestStore::kSubject, m_Store.Folder());
            server->set_HandshakePause(0);
            EXPECT_EQ(server->Initialize(3000), 1);
            EXPECT_EQ(server->CheckConnection(), 1);
            device = server.Get();
        } else {
            SmartPtr<CSslClientDevice> client = new CSslClientDevice(pair.near, u"hvtest.example", 4433);
            client->set_HandshakePause(0);
            EXPECT_EQ(client->Initialize(3000), 1);
            device = client.Get();
        }
        device->set_RecordHelpers(helpers);
        EXPECT_TRUE(done.get());
        EXPECT_EQ(device->HasOwnRecords(), 1);
        EXPECT_TRUE(records.Start());
        const std::vector<uint8_t> bytes = Seal(s, records, nullptr);

        size_t at = 0, room = 0;
        std::vector<uint8_t> buffer(1 << 20);
        for (size_t piece = 0; at < bytes.size() || piece == 0; ++piece) {
            const size_t n = std::min(bytes.size() - at, s.pieces[piece % s.pieces.size()]);
            if (!o.ended && n > 0) {
                EXPECT_TRUE(peer.SendRaw({bytes.begin() + static_cast<ptrdiff_t>(at),
                                          bytes.begin() + static_cast<ptrdiff_t>(at + n)}));
            }
            at += n;
            while (!o.ended) {
                const uint32_t size = s.rooms[room++ % s.rooms.size()];
                uint32_t got = 0;
                const DeviceResult r = device->ReadNow(buffer.data(), size, &got);
                if (r == DeviceResult::Pending) break;
                if (r != DeviceResult::Done) o.ended = true;
                else o.plain.insert(o.plain.end(), buffer.begin(), buffer.begin() + got);
            }
        }
        if (!o.ended) {
            const auto pieces = ReplyPieces(s, seed);
            size_t total = 0;
            for (const auto& p : pieces) total += p.size();
            auto reader = std::async(std::launch::async, [&] {
                std::vector<uint8_t> plain;
                return peer.ReadPlain(total, plain) && plain == [&] {
                    std::vector<uint8_t> all;
                    for (const auto& p : pieces) all.insert(all.end(), p.begin(), p.end());
                    return all;
                }();
            });
            const bool wrote = WriteNowAll(device.Get(), pieces);
            o.answered = reader.get() && wrote;
            // The peer vanishes: the next read fails (at once, not later).
            pair.far->Close();
            uint32_t got = 0;
            DeviceResult r = DeviceResult::Done;
            for (int i = 0; i < 100 && r == DeviceResult::Done; ++i)
                r = device->ReadNow(buffer.data(), static_cast<uint32_t>(buffer.size()), &got);
            if (r == DeviceResult::Pending && recordtest::WaitFor(device->GetWaitDescriptor(), POLLIN))
                r = device->ReadNow(buffer.data(), static_cast<uint32_t>(buffer.size()), &got);
            EXPECT_EQ(r, DeviceResult::Failed) << "a read after the peer vanished";
        }
        return o;
    }

    // OpenSSL's outcome on a connection of its own in the device's role.
    Outcome OnOpenSsl(const Stream& s, bool deviceIsServer, const char* suite, uint32_t seed) {
        Outcome o;
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
        {
            RawTlsPeer mine(fds[0], deviceIsServer, m_Store.Folder());
            RawTlsPeer peer(fds[1], !deviceIsServer, m_Store.Folder());
            EXPECT_EQ(SSL_set_ciphersuites(peer.Ssl(), suite), 1);
            CPeerRecords records(peer.Ssl(), !deviceIsServer);
            auto done = std::async(std::launch::async, [&] { return peer.Handshake(); });
            EXPECT_TRUE(mine.Handshake());
            EXPECT_TRUE(done.get());
            EXPECT_TRUE(records.Start());
            mine.Feed(Seal(s, records, nullptr));
            std::vector<uint8_t> buffer(1 << 20);
            for (size_t room = 0;; ++room) {
                const int n = SSL_read(mine.Ssl(), buffer.data(), static_cast<int>(s.rooms[room % s.rooms.size()]));
                if (n > 0) {
                    o.plain.insert(o.plain.end(), buffer.begin(), buffer.begin() + n);
                    continue;
                }
                o.ended = SSL_get_error(mine.Ssl(), n) != SSL_ERROR_WANT_READ;
                ERR_clear_error();
                break;
            }
            if (!o.ended) {
                std::vector<uint8_t> all;
                for (const auto& p : ReplyPieces(s, seed)) all.insert(all.end(), p.begin(), p.end());
                // OpenSSL writes nothing while a handshake message it reads is
                // not whole yet (the device does): that is no failure of its
                // records.
                const int n = all.empty() ? 0 : SSL_write(mine.Ssl(), all.data(), static_cast<int>(all.size()));
                const bool waits = n <= 0 && !all.empty() && SSL_get_error(mine.Ssl(), n) == SSL_ERROR_WANT_READ;
                ERR_clear_error();
                peer.Feed(mine.TakeOut());
                std::vector<uint8_t> plain;
                peer.DecryptFed(plain);
                o.answered = waits || (plain == all && (all.empty() || n == static_cast<int>(all.size())));
            }
        }
        ::close(fds[0]);
        ::close(fds[1]);
        return o;
    }

    TestStore m_Store;
};

}  // namespace

TEST_F(SslRecordDifferential, DevicesAndOpenSslMakeTheSameOfHostileRecordStreams) {
    const char* suites[] = {"TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256"};
    CRandom random(kSeed);
    int differences = 0, ended = 0, answered = 0;
    for (bool deviceIsServer : {true, false}) {
        for (int i = 0; i < kStreamsPerRole && differences < 3; ++i) {
            CStreamMaker maker(random, deviceIsServer);
            const Stream stream = maker.Make();
            const char* suite = suites[i % 3];
            const uint32_t helpers = (i / 3) % 2 == 0 ? 0 : 2;
            const uint32_t seed = random.Below(1000000);
            const Outcome device = OnDevice(stream, deviceIsServer, suite, helpers, seed);
            const Outcome openssl = OnOpenSsl(stream, deviceIsServer, suite, seed);
            if (!(device == openssl)) {
                ++differences;
                ADD_FAILURE() << "stream " << i << (deviceIsServer ? " to a server" : " to a client") << ", " << suite
                              << ", " << helpers << " helpers: " << Describe(stream, device, openssl);
            }
            ended += openssl.ended;
            answered += openssl.answered;
        }
    }
    // The streams are hostile and friendly both: some end, some go on.
    EXPECT_GT(ended, kStreamsPerRole / 4);
    EXPECT_GT(answered, kStreamsPerRole / 4);
}
