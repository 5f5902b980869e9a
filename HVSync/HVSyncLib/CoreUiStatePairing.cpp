// Network-mode pairing after the link came up: the authentication of the
// other computer (both codes), the confirmation number the two users
// compare, and what their answer does (the services registered, or the link
// closed).
#include "Base/Log.h"
#include "HVSyncLib/CoreUiState.h"
#include "TransportsEx/Discovery/BroadcastTcpChannel.h"

using Base::SmartPtr;
using Base::String;

namespace HVSyncLib {

CCoreUiState::NetworkPeerCheck CCoreUiState::CheckNetworkPeer() {
    SmartPtr<Transports::CMultiChannel> network = get_NetworkChannel();
    if (!network) return NetworkPeerCheck::NoChannel;
    SmartPtr<Transports::CBasicAuthenticationClient> client = new Transports::CBasicAuthenticationClient();
    if (!client->UseChannel(network.Get())) return NetworkPeerCheck::NoChannel;
    NetworkPeerCheck result = NetworkPeerCheck::Proven;
    if (!client->CheckRemoteSideResponding(nullptr)) {
        result = NetworkPeerCheck::NotResponding;
    } else if (!client->IsVersionCompatible(ProtocolVersion)) {
        result = network->GetStatus() == Transports::ChannelStatusPeerConnected ? NetworkPeerCheck::VersionMismatch
                                                                                : NetworkPeerCheck::LinkGone;
    } else if (!client->AuthenticateRemoteSide()) {
        result = NetworkPeerCheck::Refused;
    }
    client->StopUsingChannel();
    if (result == NetworkPeerCheck::Proven) {
        // The number both users compare; a failed exchange has ended the link.
        SmartPtr<Transports::CLinkConfirmation> confirmation = Get(m_LinkConfirmation);
        String number = confirmation ? confirmation->Confirm() : String();
        if (number.IsNull() || number.get_Length() == 0) result = NetworkPeerCheck::Refused;
    }
    return result;
}

String CCoreUiState::GetLinkConfirmationCode() {
    SmartPtr<Transports::CLinkConfirmation> confirmation = Get(m_LinkConfirmation);
    return confirmation ? confirmation->GetNumber() : String(static_cast<const char16_t*>(nullptr));
}

String CCoreUiState::GetNetworkPeerAddress() {
    SmartPtr<Transports::CMultiChannel> network = get_NetworkChannel();
    SmartPtr<Transports::CCommunicationChannel> active = network ? network->GetActiveChannel() : nullptr;
    auto* member = dynamic_cast<Transports::CBroadcastTcpChannel*>(active.Get());
    String address = member ? member->GetDiscoveredPeer() : String();
    return address.IsNull() ? String(u"") : address;
}

int CCoreUiState::ConfirmNetworkPeer() {
    SmartPtr<Transports::CMultiChannel> network = get_NetworkChannel();
    if (!network || network->GetStatus() != Transports::ChannelStatusPeerConnected) return 0;
    Base::g_Log.Write(Base::CLog::LevelInformation,
                      u"CCoreUiState::ConfirmNetworkPeer() - the user confirmed the link to %s", GetNetworkPeerAddress());
    if (!RegisterServices(network.Get())) return 0;
    if (SmartPtr<Transports::CCommunicationChannel> cable = get_CableChannel()) cable->Stop();
    return 1;
}

int CCoreUiState::RefuseNetworkPeer() {
    Base::g_Log.Write(Base::CLog::LevelInformation,
                      u"CCoreUiState::RefuseNetworkPeer() - the link to %s was not confirmed by this computer's user; "
                      u"it is closed",
                      GetNetworkPeerAddress());
    CloseSecureNetworkChannel();
    // The next link is checked afresh: its connection is reported, and so
    // is its loss (the closed one's were posted before this point).
    if (auto* callback = dynamic_cast<CUiChannelStatusCallback*>(get_StatusCallback().Get())) callback->Rearm();
    ConnectionChecked = 0;
    return 1;
}

}  // namespace HVSyncLib
