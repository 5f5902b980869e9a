// TLS devices and the record layer over socket pairs: real handshakes with
// OpenSSL on both sides, records counted and shaped on the raw socket.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "Base/Exception.h"
#include "OsLayer/Sync/Wait.h"
#include "SslTestSupport.h"
#include "TransportLog.h"
#include "TransportsEx/Engine/SocketPairDevice.h"
#include "TransportsEx/Tls/SslClientDevice.h"
#include "TransportsEx/Tls/SslServerDevice.h"

using Base::SmartPtr;
using Transports::CSocketPairDevice;
using Transports::CSslBaseDevice;
using Transports::CSslClientDevice;
using Transports::CSslServerDevice;
using Transports::DeviceResult;
using namespace ssltest;

namespace {

// The length cases below are built from this so that they sit on a record boundary or just beside
// it: 2 * M fills two records exactly, while 3 * M + 1 spills one byte into a fourth.
constexpr uint32_t M = CSslBaseDevice::kMaximumMessage;

// A server device over a counting device over one end of a socket pair; the
// other end's socket is driven by a raw TLS client.
struct ServerRig {
    // The counting device sits between the TLS device and the socket, so it sees the transport
    // reads and writes the server makes, not the plaintext calls of the test. The certificate is
    // looked up by name in the given folder, and a name that is not there makes Initialize fail.
    explicit ServerRig(const std::string& folder, const char16_t* certName = TestStore::kSubject) {
        CSocketPairDevice::CreatePair(&near, &far);
        counting = new CCountingDevice(near);
        server = new CSslServerDevice(counting, u"", 0, certName, folder);
        server->set_HandshakePause(0);
    }
    // The descriptor belongs to the far device, so a rig has to be declared before the raw peer
    // that uses it. Closing and initialising the far end again means asking for the descriptor
    // again.
    int RawFd() { return far->GetDescriptor(); }

    SmartPtr<CSocketPairDevice> near, far;
    SmartPtr<CCountingDevice> counting;
    SmartPtr<CSslServerDevice> server;
};

// A client device over a counting device; the raw TLS server is on the other
// end.
struct ClientRig {
    // The default destination is a host name and not an address, because the server name test
    // expects to find it in the ClientHello.
    explicit ClientRig(const char16_t* destination = u"hvtest.example") {
        CSocketPairDevice::CreatePair(&near, &far);
        counting = new CCountingDevice(near);
        client = new CSslClientDevice(counting, destination, 4433);
        client->set_HandshakePause(0);
    }
    int RawFd() { return far->GetDescriptor(); }

    SmartPtr<CSocketPairDevice> near, far;
    SmartPtr<CCountingDevice> counting;
    SmartPtr<CSslClientDevice> client;
};

class SslDeviceTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test has to check the
    // certificate store itself.
    void SetUp() override { ASSERT_TRUE(m_Store.Made()) << m_Store.Why(); }

    // Brings a server rig up with a raw client that runs the whole handshake.
    void Connect(ServerRig& rig, RawTlsPeer& peer) {
        // Initialize succeeds without any byte from the client; the handshake runs inside
        // CheckConnection. Both sides wait for each other's flights, so the client needs a thread
        // of its own. A failed ASSERT in here returns from this helper only.
        ASSERT_EQ(rig.server->Initialize(3000), 1);
        // The future of std::async joins its thread when destroyed, so the lambda cannot outlive
        // the peer it refers to, even if the next line returns early.
        auto done = std::async(std::launch::async, [&] { return peer.Handshake(); });
        ASSERT_EQ(rig.server->CheckConnection(), 1);
        ASSERT_TRUE(done.get());
    }

    TestStore m_Store;
};

// Reads through the device with an overlapped record, waiting for a
// pending read to complete.
DeviceResult ReadWait(CSslBaseDevice* device, uint8_t* buffer, uint32_t length, Win32::DWORD* got,
                      Os::IoOperation& op) {
    // Read either finishes at once, with its result already in got, or returns Pending, and then
    // the outcome comes from GetAsyncResult once the event is signalled. Buffer and op stay with
    // the caller because a pending read still uses them after the call returns.
    DeviceResult r = device->Read(buffer, length, got, &op);
    if (r != DeviceResult::Pending) return r;
    if (Os::WaitForSingle(&op.CompletionEvent(), 10000) != Win32::WAIT_OBJECT_0) return DeviceResult::TimedOut;
    return device->GetAsyncResult(&op, got);
}

// Reads `count` plaintext bytes through the device.
std::vector<uint8_t> ReadAll(CSslBaseDevice* device, size_t count) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(0x40000);
    Os::IoOperation op;
    // A read that is Done with no bytes, as after half a record, simply goes round again. Any
    // other result ends the loop, and the short vector then fails the caller's comparison. The
    // reads are not limited to what is left of count, so surplus data shows up as well.
    while (out.size() < count) {
        Win32::DWORD got = 0;
        const DeviceResult r = ReadWait(device, buffer.data(), static_cast<uint32_t>(buffer.size()), &got, op);
        if (r != DeviceResult::Done) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    }
    return out;
}

// Writes through the device and waits for a pending write.
DeviceResult WriteWait(CSslBaseDevice* device, const std::vector<uint8_t>& data, Win32::DWORD* written) {
    Os::IoOperation op;
    DeviceResult r = device->Write(data.data(), static_cast<uint32_t>(data.size()), written, &op);
    if (r != DeviceResult::Pending) return r;
    if (Os::WaitForSingle(&op.CompletionEvent(), 20000) != Win32::WAIT_OBJECT_0) return DeviceResult::TimedOut;
    return device->GetAsyncResult(&op, written);
}

}  // namespace

TEST(SslStatusNames, NamedStatusesAndHexForTheRest) {
    // The last two statuses are real ones that have no name in the function under test. They show
    // the fallback format: eight hex digits with leading zeros, and an error with its top bit set
    // printed as its bits rather than as a negative number.
    const struct {
        Win32::SECURITY_STATUS status;
        const char* text;
    } cases[] = {
        {Win32::SEC_E_OK, "SEC_E_OK"},
        {Win32::SEC_I_CONTINUE_NEEDED, "SEC_I_CONTINUE_NEEDED"},
        {Win32::SEC_I_COMPLETE_NEEDED, "SEC_I_COMPLETE_NEEDED"},
        {Win32::SEC_I_COMPLETE_AND_CONTINUE, "SEC_I_COMPLETE_AND_CONTINUE"},
        {Win32::SEC_I_INCOMPLETE_CREDENTIALS, "SEC_I_INCOMPLETE_CREDENTIALS"},
        {Win32::SEC_E_INVALID_TOKEN, "SEC_E_INVALID_TOKEN"},
        {Win32::SEC_E_INCOMPLETE_MESSAGE, "SEC_E_INCOMPLETE_MESSAGE"},
        {Win32::SEC_I_RENEGOTIATE, "0x00090321"},
        {Win32::SEC_E_INTERNAL_ERROR, "0x80090304"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CSslBaseDevice::GetStatusName(c.status).ToUtf8String(), c.text) << c.text;
}

TEST(SslDeviceArguments, NullDevicesAndBuffersAreRefusedWithTheirTexts) {
    try {
        CSslClientDevice d(nullptr, u"x", 1);
        // Reached only when the constructor did not throw. The exceptions here are thrown as
        // pointers, so the handler catches a pointer and has to delete it after reading the text.
        FAIL();
    } catch (Base::ArgumentNullException* e) {
        EXPECT_EQ(e->get_Message().ToUtf8String(), "Argument tcpClientDevice is NULL");
        delete e;
    }
    try {
        CSslServerDevice d(nullptr, u"", 1, u"x");
        FAIL();
    } catch (Base::ArgumentNullException* e) {
        EXPECT_EQ(e->get_Message().ToUtf8String(), "Argument tcpServerDevice is NULL");
        delete e;
    }
    // This client has never been initialised, so the null checks in EncryptSegment must come
    // before any check of the connection; otherwise a plain failure would be returned instead of
    // the exception.
    ClientRig rig;
    uint8_t byte = 0;
    uint32_t size = 1000;
    try {
        rig.client->EncryptSegment(nullptr, 1, &byte, size);
        FAIL();
    } catch (Base::ArgumentNullException* e) {
        EXPECT_EQ(e->get_Message().ToUtf8String(), "Argument SourceBuffer is NULL");
        delete e;
    }
    try {
        rig.client->EncryptSegment(&byte, 1, nullptr, size);
        FAIL();
    } catch (Base::ArgumentNullException* e) {
        EXPECT_EQ(e->get_Message().ToUtf8String(), "Argument DestBuffer is NULL");
        delete e;
    }
}

TEST(SslDeviceArguments, NotInitializedDeviceRefusesWorkAndUnknownRecordsFail) {
    ClientRig rig;
    uint8_t buffer[16] = {};
    // The 99 is a marker: reading 0 afterwards proves that the failing call set the count itself
    // and did not leave the caller's old value in place.
    Win32::DWORD n = 99;
    Os::IoOperation op;
    EXPECT_EQ(rig.client->Read(buffer, 16, &n, &op), DeviceResult::Failed);
    EXPECT_EQ(n, 0u);
    n = 99;
    EXPECT_EQ(rig.client->Write(buffer, 16, &n, &op), DeviceResult::Failed);
    EXPECT_EQ(n, 0u);
    // The record was never accepted by a successful Read or Write, so there is no result to fetch.
    // A null record gets the same answer and, unlike a null buffer in EncryptSegment, no
    // exception.
    EXPECT_EQ(rig.client->GetAsyncResult(&op, &n), DeviceResult::Failed);
    EXPECT_EQ(rig.client->GetAsyncResult(nullptr, &n), DeviceResult::Failed);
    EXPECT_EQ(rig.client->EncryptBuffer(buffer, 16), nullptr);
    EXPECT_EQ(rig.client->GetTargetName().ToUtf8String(), "hvtest.example");
}

TEST(SslClientDevice, TargetNameIsTheDestinationCutTo1023Characters) {
    std::u16string longName(2000, u'a');
    ClientRig rig(longName.c_str());
    // Only the target name is shortened. The destination keeps its 2000 characters, so the two
    // must not be used in place of each other.
    EXPECT_EQ(rig.client->GetTargetName().get_Length(), 1023);
    EXPECT_EQ(rig.client->GetDestination().get_Length(), 2000);
}

TEST_F(SslDeviceTest, ClientAndServerDevicesHandshakeAndCarryDataBothWays) {
    SmartPtr<CSocketPairDevice> a, b;
    CSocketPairDevice::CreatePair(&a, &b);
    SmartPtr<CSslServerDevice> server = new CSslServerDevice(a, u"", 0, u"HVTEST", m_Store.Folder());
    SmartPtr<CSslClientDevice> client = new CSslClientDevice(b, u"127.0.0.1", 1);
    // The log has to exist before the handshake starts, since the lines counted further down are
    // written while it runs.
    transporttest::TransportLog log;
    ASSERT_EQ(server->Initialize(3000), 1);
    // Unlike the server, the client device runs its whole handshake inside Initialize, so that
    // call goes to another thread while this one drives the server's CheckConnection.
    auto clientUp = std::async(std::launch::async, [&] { return client->Initialize(3000); });
    ASSERT_EQ(server->CheckConnection(), 1);
    ASSERT_EQ(clientUp.get(), 1);
    EXPECT_EQ(server->GetProtocolName().ToUtf8String(), client->GetProtocolName().ToUtf8String());
    const auto sizes = server->GetStreamSizes();
    // A TLS record header is one byte of type, two of version and two of length.
    EXPECT_EQ(sizes.cbHeader, 5u);
    EXPECT_EQ(sizes.cbMaximumMessage, 16384u);
    EXPECT_GT(sizes.cbTrailer, 0u);
    EXPECT_GE(log.Count("InitializeSecurityContext (first call) returned SEC_I_CONTINUE_NEEDED"), 1u);
    EXPECT_GE(log.Count("InitializeSecurityContext returned SEC_E_OK"), 1u);
    EXPECT_GE(log.Count("AcceptSecurityContext returned SEC_E_OK"), 1u);

    // With 16384 bytes to a record, 100000 bytes make six full records and one of 1696, and 70000
    // make four full ones and one of 4464, so both directions cross several record boundaries.
    // Each write is waited for before the other side reads, so its sealed bytes must fit into the
    // socket pair's buffers.
    const auto toServer = Pattern(100000, 3);
    const auto toClient = Pattern(70000, 4);
    Win32::DWORD written = 0;
    ASSERT_EQ(WriteWait(client.Get(), toServer, &written), DeviceResult::Done);
    EXPECT_EQ(written, toServer.size());
    EXPECT_EQ(ReadAll(server.Get(), toServer.size()), toServer);
    ASSERT_EQ(WriteWait(server.Get(), toClient, &written), DeviceResult::Done);
    EXPECT_EQ(ReadAll(client.Get(), toClient.size()), toClient);

    // A Stop and Start of a channel initialises again: the connection is kept.
    EXPECT_EQ(client->Initialize(3000), 1);
    EXPECT_EQ(server->Initialize(3000), 1);
    EXPECT_EQ(server->CheckConnection(), 1);
    ASSERT_EQ(WriteWait(client.Get(), toClient, &written), DeviceResult::Done);
    EXPECT_EQ(ReadAll(server.Get(), toClient.size()), toClient);

    client->Close();
    // Close also resets the stream sizes, so a closed device reports a maximum message of zero
    // rather than the values of its last connection.
    EXPECT_EQ(client->IsInitialized(), 0);
    EXPECT_EQ(client->GetStreamSizes().cbMaximumMessage, 0u);
}

TEST_F(SslDeviceTest, WritesAreCutIntoRecordsOfTheMaximumMessage) {
    const struct {
        uint32_t length;
        std::vector<uint32_t> plainPerRecord;
    } cases[] = {
        {3 * M + 1, {M, M, M, 1}},
        {2 * M, {M, M}},
        {1, {1}},
        {M - 1, {M - 1}},
    };
    for (const auto& c : cases) {
        ServerRig rig(m_Store.Folder());
        RawTlsPeer peer(rig.RawFd(), false);
        Connect(rig, peer);
        // This drops the handshake's own writes, so that the single length expected below can only
        // be the data's. It must come after Connect and before the write.
        rig.counting->ClearWrites();
        const auto data = Pattern(c.length, c.length);
        Win32::DWORD written = 0;
        ASSERT_EQ(WriteWait(rig.server.Get(), data, &written), DeviceResult::Done);
        EXPECT_EQ(written, c.length);
        // One transport write holding exactly the records.
        const auto lengths = rig.counting->WriteLengths();
        ASSERT_EQ(lengths.size(), 1u) << c.length;
        std::vector<uint8_t> raw;
        // One receive may bring only part of the stream, so this repeats until the length of the
        // transport write is reached. A failed or timed out receive ends the loop too, and the
        // size comparison below then reports the shortfall.
        while (raw.size() < lengths[0] && peer.ReceiveRaw(raw, 5000)) {}
        size_t consumed = 0;
        const auto records = ParseRecords(raw, &consumed);
        EXPECT_EQ(consumed, raw.size());
        EXPECT_EQ(raw.size(), lengths[0]);
        ASSERT_EQ(records.size(), c.plainPerRecord.size()) << c.length;
        for (const auto& r : records) EXPECT_EQ(r.type, 23);  // application data
        peer.Feed(raw);
        std::vector<uint8_t> plain;
        // Each record decrypts to its share, in order.
        for (size_t i = 0; i < records.size(); ++i) {
            uint8_t buffer[16384];
            // SSL_read hands out the plaintext of at most one record per call, so its return value
            // is the share of that record. For 3 * M + 1 bytes the calls return M, M, M and 1.
            const int n = SSL_read(peer.Ssl(), buffer, sizeof(buffer));
            ASSERT_EQ(n, static_cast<int>(c.plainPerRecord[i])) << c.length << " record " << i;
            plain.insert(plain.end(), buffer, buffer + n);
        }
        EXPECT_EQ(plain, data);
    }
}

TEST_F(SslDeviceTest, EncryptSegmentMakesOneRecordAndRefusesTooLittleRoom) {
    ServerRig rig(m_Store.Folder());
    RawTlsPeer peer(rig.RawFd(), false);
    Connect(rig, peer);
    const auto sizes = rig.server->GetStreamSizes();
    const auto data = Pattern(1000);
    std::vector<uint8_t> dest(sizes.cbHeader + sizes.cbMaximumMessage + sizes.cbTrailer);
    // One byte less than the largest possible record is refused although 1000 bytes of data would
    // need far less: the room is checked against a full record, not against the data at hand.
    uint32_t destLength = static_cast<uint32_t>(dest.size()) - 1;
    EXPECT_EQ(rig.server->EncryptSegment(data.data(), 1000, dest.data(), destLength), 0);
    // The length is both input and output, the room before the call and the size of the record
    // after a success, so it is set again here. Empty data and M + 1 bytes are refused, since
    // neither makes exactly one record within the limit.
    destLength = static_cast<uint32_t>(dest.size());
    EXPECT_EQ(rig.server->EncryptSegment(data.data(), 0, dest.data(), destLength), 0);
    EXPECT_EQ(rig.server->EncryptSegment(data.data(), M + 1, dest.data(), destLength), 0);
    ASSERT_EQ(rig.server->EncryptSegment(data.data(), 1000, dest.data(), destLength), 1);
    dest.resize(destLength);
    const auto records = ParseRecords(dest);
    ASSERT_EQ(records.size(), 1u);
    // The parsed length leaves out the header, hence the five bytes added to reach the whole size
    // that EncryptSegment reported.
    EXPECT_EQ(records[0].length + 5, destLength);
    peer.Feed(dest);
    std::vector<uint8_t> plain;
    peer.DecryptFed(plain);
    EXPECT_EQ(plain, data);
}

TEST_F(SslDeviceTest, HalfARecordCompletesWithNothingAndTheRestCompletesIt) {
    ServerRig rig(m_Store.Folder());
    RawTlsPeer peer(rig.RawFd(), false);
    Connect(rig, peer);
    const auto data = Pattern(100);
    ASSERT_TRUE(peer.Encrypt(data));
    // Encrypt leaves the sealed record in the peer's output. Taking it out instead of flushing
    // lets the test send it in two parts.
    const auto record = peer.TakeOut();
    const size_t half = record.size() / 2;
    ASSERT_TRUE(peer.SendRaw(std::vector<uint8_t>(record.begin(), record.begin() + half)));
    uint8_t buffer[1000];
    Os::IoOperation op;
    Win32::DWORD got = 99;
    EXPECT_EQ(ReadWait(rig.server.Get(), buffer, sizeof(buffer), &got, op), DeviceResult::Done);
    // Done with zero bytes does not mean the end of the stream here. The device keeps the half
    // record and stays initialised, and the caller has to read again to get the data.
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(rig.server->IsInitialized(), 1);
    ASSERT_TRUE(peer.SendRaw(std::vector<uint8_t>(record.begin() + half, record.end())));
    EXPECT_EQ(ReadWait(rig.server.Get(), buffer, sizeof(buffer), &got, op), DeviceResult::Done);
    ASSERT_EQ(got, 100u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 100), data);
}

TEST_F(SslDeviceTest, TwoRecordsInOneSocketReadAreBothDecryptedByOneRead) {
    ServerRig rig(m_Store.Folder());
    RawTlsPeer peer(rig.RawFd(), false);
    Connect(rig, peer);
    const auto first = Pattern(300, 1);
    const auto second = Pattern(500, 2);
    ASSERT_TRUE(peer.Encrypt(first));
    ASSERT_TRUE(peer.Encrypt(second));
    ASSERT_TRUE(peer.Flush());  // one socket write with both records
    std::vector<uint8_t> buffer(4096);
    Os::IoOperation op;
    Win32::DWORD got = 0;
    // The handshake has made transport reads of its own, so only the difference counts. One read
    // has to return 300 + 500 = 800 bytes from a single transport read.
    const int readsBefore = rig.counting->m_Reads.load();
    ASSERT_EQ(ReadWait(rig.server.Get(), buffer.data(), 4096, &got, op), DeviceResult::Done);
    std::vector<uint8_t> expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    ASSERT_EQ(got, expected.size());
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + got), expected);
    EXPECT_EQ(rig.counting->m_Reads.load() - readsBefore, 1);
}

TEST_F(SslDeviceTest, HeldPlaintextServesSmallReadsWithoutTheTransport) {
    ServerRig rig(m_Store.Folder());
    RawTlsPeer peer(rig.RawFd(), false);
    Connect(rig, peer);
    const auto data = Pattern(100);
    ASSERT_TRUE(peer.Encrypt(data));
    ASSERT_TRUE(peer.Flush());
    uint8_t buffer[10];
    Os::IoOperation op;
    Win32::DWORD got = 0;
    // The transport read brings in the whole record, of which 10 bytes are handed out and 90 are
    // held. The nine reads in the loop take those, 10 + 9 * 10 = 100, and the transport's read
    // count must not move meanwhile.
    ASSERT_EQ(ReadWait(rig.server.Get(), buffer, 10, &got, op), DeviceResult::Done);
    ASSERT_EQ(got, 10u);
    const int readsAfterFirst = rig.counting->m_Reads.load();
    std::vector<uint8_t> all(buffer, buffer + 10);
    for (int i = 0; i < 9; ++i) {
        // Completed at once, with the event signalled and a record to ask for.
        ASSERT_EQ(rig.server->Read(buffer, 10, &got, &op), DeviceResult::Done);
        ASSERT_EQ(got, 10u);
        EXPECT_TRUE(op.CompletionEvent().IsSignalled());
        Win32::DWORD again = 0;
        EXPECT_EQ(rig.server->GetAsyncResult(&op, &again), DeviceResult::Done);
        EXPECT_EQ(again, 10u);
        all.insert(all.end(), buffer, buffer + 10);
    }
    EXPECT_EQ(rig.counting->m_Reads.load(), readsAfterFirst);
    EXPECT_EQ(all, data);
}

TEST_F(SslDeviceTest, ZeroLengthOperationsSignalTheirEventAndComplete) {
    ServerRig rig(m_Store.Folder());
    RawTlsPeer peer(rig.RawFd(), false);
    Connect(rig, peer);
    uint8_t byte = 0;
    Win32::DWORD n = 5;
    Os::IoOperation op;
    EXPECT_EQ(rig.server->Write(&byte, 0, &n, &op), DeviceResult::Done);
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(op.CompletionEvent().TryAcquire());
    // The client has sent no data, so a read of zero bytes must return without looking for a
    // record; otherwise it would stay pending.
    EXPECT_EQ(rig.server->Read(&byte, 0, &n, &op), DeviceResult::Done);
    EXPECT_TRUE(op.CompletionEvent().TryAcquire());
    EXPECT_TRUE(rig.counting->WriteLengths().size() >= 1);  // the handshake only
}

TEST_F(SslDeviceTest, CloseNotifyFailsTheNextReadAfterTheHeldData) {
    ServerRig rig(m_Store.Folder());
    RawTlsPeer peer(rig.RawFd(), false);
    Connect(rig, peer);
    const auto data = Pattern(64);
    ASSERT_TRUE(peer.Encrypt(data));
    // The alert is only queued here, and the flush sends it together with the data. Two reads of
    // 32 bytes use up the 64 held bytes before the close shows: the third fails and leaves the
    // device uninitialised, and later reads fail straight away.
    SSL_shutdown(peer.Ssl());  // close_notify right behind the data
    ASSERT_TRUE(peer.Flush());
    uint8_t buffer[32];
    Os::IoOperation op;
    Win32::DWORD got = 0;
    ASSERT_EQ(ReadWait(rig.server.Get(), buffer, 32, &got, op), DeviceResult::Done);
    EXPECT_EQ(got, 32u);
    ASSERT_EQ(ReadWait(rig.server.Get(), buffer, 32, &got, op), DeviceResult::Done);
    EXPECT_EQ(got, 32u);
    EXPECT_EQ(ReadWait(rig.server.Get(), buffer, 32, &got, op), DeviceResult::Failed);
    EXPECT_EQ(rig.server->IsInitialized(), 0);
    EXPECT_EQ(rig.server->Read(buffer, 32, &got, &op), DeviceResult::Failed);
}

TEST_F(SslDeviceTest, CorruptedRecordFailsTheRead) {
    ServerRig rig(m_Store.Folder());
    RawTlsPeer peer(rig.RawFd(), false);
    Connect(rig, peer);
    ASSERT_TRUE(peer.Encrypt(Pattern(200)));
    auto record = peer.TakeOut();
    // The changed bit lies in the authentication tag at the end of the record. Header and length
    // stay intact, so the device receives a complete record, fails to authenticate it and must
    // hand out no plaintext at all.
    record[record.size() - 3] ^= 0x40;
    ASSERT_TRUE(peer.SendRaw(record));
    uint8_t buffer[256];
    Os::IoOperation op;
    Win32::DWORD got = 0;
    EXPECT_EQ(ReadWait(rig.server.Get(), buffer, 256, &got, op), DeviceResult::Failed);
    EXPECT_EQ(got, 0u);
}

TEST_F(SslDeviceTest, ClientDataArrivingWithItsFinishedIsDecryptedByTheFirstRead) {
    ServerRig rig(m_Store.Folder());
    RawTlsPeer peer(rig.RawFd(), false);  // TLS 1.3: the client's Finished ends the handshake
    transporttest::TransportLog log;
    ASSERT_EQ(rig.server->Initialize(3000), 1);
    const auto data = Pattern(777);
    // Connect is no use here, because the handshake has to be stepped by hand. When Step returns 1
    // the client's Finished is still in its output, so encrypting before the flush puts the data
    // right behind it. A negative result is a failure, and anything else means that more has to
    // come from the server.
    auto clientSide = std::async(std::launch::async, [&] {
        for (;;) {
            const int r = peer.Step();
            if (r < 0) return false;
            if (r == 1) {
                // Finished and the first application data in one socket write.
                return peer.Encrypt(data) && peer.Flush();
            }
            if (!peer.Flush() || !peer.ReceiveSome(10000)) return false;
        }
    });
    ASSERT_EQ(rig.server->CheckConnection(), 1);
    ASSERT_TRUE(clientSide.get());
    EXPECT_EQ(rig.server->GetProtocolName().ToUtf8String(), "TLSv1.3");
    bool extraLogged = false;
    for (const auto& m : log.Messages())
        if (m.rfind("AcceptSecurityContext extra bytes available: ", 0) == 0) extraLogged = true;
    EXPECT_TRUE(extraLogged);
    const int readsBefore = rig.counting->m_Reads.load();
    std::vector<uint8_t> buffer(2000);
    Os::IoOperation op;
    Win32::DWORD got = 0;
    // The bytes left over from the handshake have to be decrypted without a transport read. The
    // read is therefore expected to be Done at once, and the read count to stay the same.
    ASSERT_EQ(rig.server->Read(buffer.data(), 2000, &got, &op), DeviceResult::Done);
    ASSERT_EQ(got, data.size());
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + got), data);
    EXPECT_EQ(rig.counting->m_Reads.load(), readsBefore);
}

TEST_F(SslDeviceTest, ProtocolVersionsBelowTls12AreRefusedAndTls12IsServed) {
    const struct {
        int version;
        bool served;
        const char* name;
    } cases[] = {
        {TLS1_VERSION, false, "TLSv1"},
        {TLS1_1_VERSION, false, "TLSv1.1"},
        {TLS1_2_VERSION, true, "TLSv1.2"},
        {TLS1_3_VERSION, true, "TLSv1.3"},
    };
    for (const auto& c : cases) {
        ServerRig rig(m_Store.Folder());
        // The same version as minimum and maximum pins the client, so the server can only accept
        // it or refuse; no other version can be agreed on.
        RawTlsPeer peer(rig.RawFd(), false, std::string(), c.version, c.version);
        transporttest::TransportLog log;
        ASSERT_EQ(rig.server->Initialize(3000), 1);
        auto clientSide = std::async(std::launch::async, [&] { return peer.Handshake(3000); });
        EXPECT_EQ(rig.server->CheckConnection(), c.served ? 1 : 0) << c.name;
        EXPECT_EQ(clientSide.get(), c.served) << c.name;
        if (c.served) {
            EXPECT_EQ(rig.server->GetProtocolName().ToUtf8String(), c.name);
        } else {
            EXPECT_EQ(log.Count("CSslServerDevice::InitializeInternal - AcceptSecurityContext() failed"), 1u);
            EXPECT_EQ(log.Count("AcceptSecurityContext failed, returned SEC_E_INVALID_TOKEN"), 1u) << c.name;
            EXPECT_EQ(rig.server->IsInitialized(), 0);  // closed, credentials freed
        }
    }
}

TEST_F(SslDeviceTest, MissingCertificateFailsEveryInitialisationWithBothLines) {
    ServerRig rig(m_Store.Folder(), u"no-such-subject");
    transporttest::TransportLog log;
    // Each round must try the certificate again and log both lines once. CheckConnection after a
    // failed Initialize returns 0 without logging them again, which is why the counts are 3 and
    // not 6.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rig.server->Initialize(3000), 0);
        EXPECT_EQ(rig.server->CheckConnection(), 0);
    }
    EXPECT_EQ(log.Count("Failed to load certificate"), 3u);
    EXPECT_EQ(log.Count("CSslServerDevice::InitializeInternal - LoadClientCredentials() failed"), 3u);
}

TEST_F(SslDeviceTest, SilentPeerIsAbandonedAtTheDeadline) {
    ServerRig rig(m_Store.Folder());
    // Set before the handshake starts. No raw peer is created in this test, so the server's wait
    // for a first flight can end only by this deadline.
    rig.server->set_HandshakeTimeout(150);
    transporttest::TransportLog log;
    ASSERT_EQ(rig.server->Initialize(3000), 1);
    EXPECT_EQ(rig.server->CheckConnection(), 0);  // nothing ever arrives
    EXPECT_EQ(log.Count("SslDevice - handshake deadline passed"), 1u);
    EXPECT_EQ(log.Count("CSslServerDevice::InitializeInternal - AcceptSecurityContext() failed"), 1u);
    // The transport's read was cancelled: the far end still works.
    EXPECT_EQ(rig.near->GetPairCount(), 1u);
}

TEST_F(SslDeviceTest, AbortEndsAWaitingHandshakeAndLaterOnesUntilAllowed) {
    ServerRig rig(m_Store.Folder());
    rig.server->set_HandshakeTimeout(60000);  // far away: only the abort ends it
    transporttest::TransportLog log;
    ASSERT_EQ(rig.server->Initialize(3000), 1);
    auto waiting = std::async(std::launch::async, [&] { return rig.server->CheckConnection(); });
    // The handshake is waiting for the client's first flight.
    for (int i = 0; i < 10000 && rig.counting->m_Reads.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    rig.server->AbortHandshake();
    EXPECT_EQ(waiting.get(), 0);
    EXPECT_EQ(log.Count("SslDevice - handshake stopped"), 1u);
    ASSERT_EQ(rig.server->Initialize(3000), 1);
    // An abort stays in force: Initialize still succeeds, but the handshake is refused until
    // AllowHandshake is called.
    EXPECT_EQ(rig.server->CheckConnection(), 0);  // still aborted
    rig.server->AllowHandshake();
    // Each failed handshake closed the link; the far end takes the new one.
    ASSERT_EQ(rig.server->Initialize(3000), 1);
    rig.far->Close();
    ASSERT_EQ(rig.far->Initialize(0), 1);
    // The peer is created only after the far end was opened again, since it must be given the
    // descriptor of the new link.
    RawTlsPeer peer(rig.RawFd(), false);
    auto clientSide = std::async(std::launch::async, [&] { return peer.Handshake(); });
    EXPECT_EQ(rig.server->CheckConnection(), 1);
    EXPECT_TRUE(clientSide.get());
}

TEST_F(SslDeviceTest, PeerClosingInTheMiddleOfTheHandshakeFailsIt) {
    ServerRig rig(m_Store.Folder());
    RawTlsPeer peer(rig.RawFd(), false);
    ASSERT_EQ(rig.server->Initialize(3000), 1);
    auto clientSide = std::async(std::launch::async, [&] {
        peer.Step();
        peer.Flush();            // ClientHello only
        std::vector<uint8_t> raw;
        // Waiting for the server's answer before closing makes sure that the handshake is under
        // way, with the server now waiting for a client flight that never comes.
        peer.ReceiveRaw(raw, 10000);  // the server's flight
        rig.far->Close();        // and gone
        return true;
    });
    EXPECT_EQ(rig.server->CheckConnection(), 0);
    clientSide.get();
}

TEST_F(SslDeviceTest, ClientDeviceAgainstARawServerSeesDataSentWithTheServerFinished) {
    ClientRig rig;
    // TLS 1.2 is pinned because in its full handshake the server sends the last Finished, so
    // application data can follow directly behind it. The server side receives first, as the
    // client opens the handshake.
    RawTlsPeer peer(rig.RawFd(), true, m_Store.Folder(), TLS1_2_VERSION, TLS1_2_VERSION);
    const auto data = Pattern(5000);
    auto serverSide = std::async(std::launch::async, [&] {
        for (;;) {
            if (!peer.ReceiveSome(10000)) return false;
            const int r = peer.Step();
            if (r < 0) return false;
            if (r == 1) return peer.Encrypt(data) && peer.Flush();  // Finished + data together
            if (!peer.Flush()) return false;
        }
    });
    ASSERT_EQ(rig.client->Initialize(3000), 1);
    ASSERT_TRUE(serverSide.get());
    EXPECT_EQ(rig.client->GetProtocolName().ToUtf8String(), "TLSv1.2");
    EXPECT_EQ(ReadAll(rig.client.Get(), data.size()), data);
    // Server name: a host name is sent.
    const char* sni = SSL_get_servername(peer.Ssl(), TLSEXT_NAMETYPE_host_name);
    ASSERT_NE(sni, nullptr);
    EXPECT_STREQ(sni, "hvtest.example");
}

TEST_F(SslDeviceTest, SecondWriteWhilePendingFailsAndACancelledWriteStillReachesThePeer) {
    ServerRig rig(m_Store.Folder());
    RawTlsPeer peer(rig.RawFd(), false);
    Connect(rig, peer);
    // Larger than the socket buffers: the transport write stays pending.
    const auto big = Pattern(8 << 20, 7);
    Os::IoOperation op;
    Win32::DWORD written = 0;
    ASSERT_EQ(rig.server->Write(big.data(), static_cast<uint32_t>(big.size()), &written, &op), DeviceResult::Pending);
    Os::IoOperation second;
    const auto small = Pattern(10, 8);
    EXPECT_EQ(rig.server->Write(small.data(), 10, &written, &second), DeviceResult::Failed);
    EXPECT_EQ(rig.server->IsInitialized(), 1);  // the first is untouched
    // Cancelled part way: reported as not completed with the whole plaintext
    // taken, the rest of its records go out ahead of the next write.
    std::vector<uint8_t> raw;
    // Taking some bytes first means that part of the stream has already reached the peer when the
    // write is cancelled. The records are sealed with consecutive sequence numbers, so dropping
    // the rest would leave the peer with a cut record and a gap it cannot decrypt across.
    peer.ReceiveRaw(raw, 5000);
    rig.server->CancelPendingOperations();
    ASSERT_EQ(Os::WaitForSingle(&op.CompletionEvent(), 5000), Win32::WAIT_OBJECT_0);
    Win32::DWORD n = 0;
    const DeviceResult cancelled = rig.server->GetAsyncResult(&op, &n);
    // The cancel may race with the completion of the write, so both results are accepted. In
    // either case the count must be the whole plaintext, which tells the caller not to send any of
    // it again.
    EXPECT_TRUE(cancelled == DeviceResult::TimedOut || cancelled == DeviceResult::Done);
    EXPECT_EQ(n, big.size());
    // The bytes taken before the cancel come first in the stream, so they must be fed before the
    // reader continues from the socket.
    peer.Feed(raw);
    // The reader has to run alongside the next write: the remaining records go out ahead of the
    // ten new bytes and do not fit into the socket buffers without someone taking them out.
    auto reader = std::async(std::launch::async, [&] {
        std::vector<uint8_t> plain;
        peer.ReadPlain(big.size() + small.size(), plain);
        return plain;
    });
    ASSERT_EQ(WriteWait(rig.server.Get(), small, &written), DeviceResult::Done);
    EXPECT_EQ(written, 10u);
    std::vector<uint8_t> expected = big;
    expected.insert(expected.end(), small.begin(), small.end());
    EXPECT_EQ(reader.get(), expected);
}
