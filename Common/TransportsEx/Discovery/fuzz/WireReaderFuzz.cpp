// Feeds arbitrary bytes to the link's other readers (the first byte picks
// one): a frame body through CPacket::Parse, the plain and the secure
// discovery datagrams, the authentication requests a server answers and the
// replies a client reads. None may crash, hang or read out of bounds; what a
// reader accepts must write back to a form that reads back the same (frames
// and datagrams byte for byte).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Base/Exception.h"
#include "TransportsEx/Auth/BasicAuthentication.h"
#include "TransportsEx/Discovery/BroadcastTcpChannel.h"
#include "TransportsEx/Engine/CommunicationChannel.h"
#include "TransportsEx/Engine/Packet.h"
#include "TransportsEx/Discovery/SecureBroadcastTcpChannel.h"

using namespace Transports;
using Base::SmartPtr;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// A channel whose every call is answered with the fuzzer's bytes, holding
// pairing codes so that both sides of the authentication run their checks.
class CScriptedChannel : public CCommunicationChannel, public virtual IAuthenticatedChannel {
public:
    CScriptedChannel(const uint8_t* reply, size_t size)
        : CCommunicationChannel(new CChannelStatusCallback()), m_Reply(reply, reply + size) {}

    int Start() override { return 1; }
    int Stop() override { return 1; }
    ChannelStatus GetStatus() override { return ChannelStatusPeerConnected; }
    ChannelStatistics GetStatistics() override { return ChannelStatistics{}; }
    int SendRPC(const char16_t*, CCallbackParams& params, Win32::DWORD) override {
        params.m_Output = new Base::ByteArray(m_Reply.data(), m_Reply.size());
        return 1;
    }
    void RegisterRPC(const char16_t*, SmartPtr<CChannelCallback>) override {}
    int UnregisterRPC(const char16_t*) override { return 1; }
    int GetQueuedRpcCount() override { return 0; }
    int SendResponse(SmartPtr<CRpcRequest>) override { return 1; }
    int IsAuthenticatedChannel() override { return 1; }
    int SetExpectedRemoteSecret(Base::String) override { return 1; }
    Base::String GetExpectedRemoteSecret() override { return Base::String(u"00654321"); }
    int SetLocalSecret(Base::String) override { return 1; }
    Base::String GetLocalSecret() override { return Base::String(u"00123456"); }

#define HV_SETTING(Name, Type)                          \
    Type get_##Name() override { return m_##Name; }     \
    void set_##Name(Type value) override { m_##Name = value; } \
    Type m_##Name{};
    HV_SETTING(PingIntervalIdle, int)
    HV_SETTING(PingIntervalConnected, int)
    HV_SETTING(MaxRoundTripTime, int)
    HV_SETTING(PeerTimeout, int)
    HV_SETTING(Queue0ThreadCount, int)
    HV_SETTING(Queue1ThreadCount, int)
    HV_SETTING(CompressionEnabled, int)
    HV_SETTING(CompressionType, CompressionType)
    HV_SETTING(CompressionLevel, int)
    HV_SETTING(Option10, int)
    HV_SETTING(AutoReconnect, int)
#undef HV_SETTING

private:
    std::vector<uint8_t> m_Reply;
};

std::vector<uint8_t> Frame(const CPacket& packet) {
    std::vector<uint8_t> wire(packet.GetFrameSize());
    Check(!wire.empty());
    Check(packet.Serialize(wire.data(), static_cast<uint32_t>(wire.size())) == 1);
    return wire;
}

// A 12-byte header from the input and the rest as body and trailer.
void ParseBody(const uint8_t* data, size_t size) {
    if (size < kPacketHeaderSize) return;
    SmartPtr<CPacket> packet = new CPacket();
    const uint32_t length = static_cast<uint32_t>(size - kPacketHeaderSize);
    if (!packet->Parse(data, data + kPacketHeaderSize, length)) return;
    if (!packet->IsSendable()) return;
    // Written again, read again and written again: the same frame.
    const std::vector<uint8_t> first = Frame(*packet);
    SmartPtr<CPacket> again = new CPacket();
    Check(again->Parse(first.data(), first.data() + kPacketHeaderSize,
                       static_cast<uint32_t>(first.size() - kPacketHeaderSize)) == 1);
    Check(Frame(*again) == first);
    Check(again->m_Type == packet->m_Type);
    Check(again->m_Parameters->get_Length() == packet->m_Parameters->get_Length());
}

void PlainDatagram(const uint8_t* data, size_t size) {
    uint32_t priority = 0;
    if (!CBroadcastTcpChannel::ParseDatagram(data, size, priority)) return;
    Check(size == CBroadcastTcpChannel::DatagramSize);
    const std::vector<uint8_t> again = CBroadcastTcpChannel::MakeDatagram(priority);
    Check(again.size() == size && std::memcmp(again.data(), data, size) == 0);
}

void SecureDatagram(const uint8_t* data, size_t size) {
    SecureBroadcastMessage message{};
    if (!CSecureBroadcastTcpChannel::ParseSecureDatagram(data, size, message)) return;
    Check(size == CSecureBroadcastTcpChannel::SecureDatagramSize);
    const std::vector<uint8_t> again = CSecureBroadcastTcpChannel::MakeSecureDatagram(message);
    Check(again.size() == size && std::memcmp(again.data(), data, size) == 0);
    (void)CSecureBroadcastTcpChannel::IsUsablePriority(message.Priority);
}

// A request to "BasicAuth_AuthenticateSecret" as a server reads it.
void SigningRequest(const uint8_t* data, size_t size) {
    SmartPtr<CScriptedChannel> channel = new CScriptedChannel(nullptr, 0);
    SmartPtr<CBasicAuthenticationServer> server = new CBasicAuthenticationServer();
    server->set_IssuedChallenges(new CIssuedChallenges());
    Check(server->UseChannel(channel.Get()) == 1);
    try {
        SmartPtr<Base::ByteArray> reply = server->Sign(new Base::ByteArray(data, size));
        Check(reply != nullptr);
        // A signed reply holds the flag, a length and the 32-byte signature.
        if (reply->get_Length() > 0) Check(reply->get_Length() == 4 || reply->get_Length() >= 4 + 32);
    } catch (Base::Exception* e) {
        delete e;
    }
    server->StopUsingChannel();
}

// The replies a client reads: echo, version and signature.
void ClientReplies(const uint8_t* data, size_t size) {
    SmartPtr<CScriptedChannel> channel = new CScriptedChannel(data, size);
    SmartPtr<CBasicAuthenticationClient> client = new CBasicAuthenticationClient();
    client->set_IssuedChallenges(new CIssuedChallenges());
    client->UseChannel(channel.Get());
    (void)client->SendEcho();
    (void)client->IsVersionCompatible(64);
    // A reply that is not the HMAC of this round's random challenge never
    // authenticates.
    Check(client->AuthenticateWithSecret(0, u"00654321") == 0);
    client->StopUsingChannel();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t which = data[0];
    ++data;
    --size;
    switch (which % 5) {
        case 0: ParseBody(data, size); break;
        case 1: PlainDatagram(data, size); break;
        case 2: SecureDatagram(data, size); break;
        case 3: SigningRequest(data, size); break;
        default: ClientReplies(data, size); break;
    }
    return 0;
}
