#pragma once
// CBroadcastTcpChannel: a channel that finds the other computer on a local
// network by UDP broadcast, then creates, starts and stands in front of an
// inner channel that carries all traffic (a plain TCP channel, a TLS channel
// when a certificate name is set, or a bundle of TCP connections when
// ConnectionCount is above 1).
//
//   Base::SmartPtr<CBroadcastTcpChannel> c = new CBroadcastTcpChannel(status, u"169.254.255.255", u"");
//   c->RegisterRPC(u"GetDrives", new CGetDrives());   // kept until the inner channel exists
//   c->set_PeerTimeout(45000);                        // recorded, applied to every inner channel
//   c->Start();                                       // discovery begins
//
// Discovery. Both computers run the same class. The broadcast task sends the
// 8-byte datagram (u32 magic 0x00135467, u32 priority, little-endian) to the
// broadcast address on UDP port 6548 every 213 ms, on a new socket each time
// (SO_BROADCAST, send and receive time-outs 417 ms), until the channel reports
// connected or the task is cancelled. The listening task receives on UDP port
// 6548 (receive buffer 102400 bytes, time-outs 417 ms, bound to
// GetListenAddress when not empty, and to the interface GetListenInterface
// names when not empty) and renews its socket after every fifth receive
// attempt and after any receive error that is not a time-out. A datagram of
// exactly 8 bytes with the magic and a priority other than this channel's own
// is offered to AllowConnection; when admitted, the side with the lower
// priority (unsigned) waits 322 ms and connects as client (ConnectToHost), the
// other starts the server (StartServer) on the host address that
// AllowConnection gave. The listening task then ends: discovery runs once per
// Start.
//
// Inner channel. ConnectToHost and StartServer hold the channel lock for
// their whole run: they create the inner channel on ServerPort (6547; a
// bundle uses ServerPort + i for member i and is plain TCP even with a
// certificate name), switch compression off on it, apply the settings record
// (so values the owner set win), register every procedure of the
// registration table, restrict a server to the peer that discovery found
// (connections from any other address are closed at once) and start it. A
// previous inner channel is stopped and released. The owner's status callback
// is handed to every inner channel, which reports to it directly.
//
// Forwarding. Every channel operation copies the inner-channel pointer under
// the channel lock and calls the inner channel outside it. Without an inner
// channel: GetStatus 0, SendRPC 0, GetStatistics zeros, GetQueuedRpcCount 0,
// Stop 0, SendResponse 0, a getter reads the settings record. Setters always write the record first, then the
// inner channel. GetName is "Broadcast Tcp Channel".
//
// Stop cancels and waits for the broadcast task, then the listening task
// (without the channel lock), resets them and stops the inner channel, which
// is kept. A later Start runs discovery again with the same priority; a new
// role replaces the inner channel.
//
// Registrations. The registration table keeps every procedure registered on
// this channel and not unregistered, whether or not an inner channel exists;
// RegisterRPC and UnregisterRPC update the table and, when there is one, the
// inner channel, all under the channel lock. So every inner channel, also one
// that replaces an earlier one after Stop and Start, serves the same
// procedures.
//
// For derived classes (the cable channel, the secure discovery channel): the
// two admission hooks AllowConnection and GetListenAddress, the datagram
// hooks (BeginBroadcastRun, BuildDatagram, CheckDatagram, AcceptPeer), the
// listening-socket hooks and the role operations are virtual. A class that
// overrides a hook must call StopDiscovery() first thing in its destructor,
// so that no task thread calls a hook of a partly destroyed object.
//
// Ports can be changed before Start (tests run two channels side by side).
// Log lines (level 256): "CBroadcastTcpChannel created.  Priority: %u, Server
// Port: %u, Broadcast Port: %u, Broadcast Address: %s",
// "CBroadcastTcpChannel::CListeningTask failed to create listening socket",
// and one line per connection made by ConnectToHost and StartServer.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Base/Dictionary.h"
#include "Base/Lock.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "Platform/AsyncTask.h"
#include "TransportsEx/Engine/CommunicationChannel.h"
#include "TransportsEx/Engine/CommunicationChannelSettings.h"
#include "TransportsEx/Engine/KeyingMaterial.h"
#include "TransportsEx/Engine/MultiChannel.h"

namespace Transports {

class CTcpServerDevice;

class CBroadcastTcpChannel : public virtual CCommunicationChannel, public CInnerChannelRelay {
public:
    static constexpr uint32_t DefaultServerPort = 6547;
    static constexpr uint32_t DefaultBroadcastPort = 6548;
    static constexpr uint32_t DatagramMagic = 0x00135467;
    static constexpr size_t DatagramSize = 8;
    static constexpr Win32::DWORD SocketTimeoutMs = 417;
    static constexpr Win32::DWORD BroadcastIntervalMs = 213;
    static constexpr Win32::DWORD ClientDelayMs = 322;
    static constexpr int ListeningRenewalCount = 5;
    static constexpr int ListeningReceiveBufferBytes = 102400;
    static constexpr size_t ReceiveBufferBytes = 1024;

    // Sends datagrams until the channel is connected or the task cancelled.
    class CBroadcastTask : public Platform::CAsyncTask {
    public:
        explicit CBroadcastTask(CBroadcastTcpChannel* channel) : m_Channel(channel) {}

    protected:
        int Run() override;

    private:
        CBroadcastTcpChannel* m_Channel;  // not owned: the channel owns the task
    };

    // Receives datagrams and takes the role.
    class CListeningTask : public Platform::CAsyncTask {
    public:
        explicit CListeningTask(CBroadcastTcpChannel* channel) : m_Channel(channel) {}

    protected:
        int Run() override;

    private:
        CBroadcastTcpChannel* m_Channel;  // not owned
    };

    // Null statusCallback: ArgumentNullException "Argument StatusCallback is
    // NULL". Draws the priority, creates the tasks, the empty registration table
    // and the empty settings record, logs the creation line; starts nothing.
    CBroadcastTcpChannel(Base::SmartPtr<CChannelStatusCallback> statusCallback, Base::String broadcastAddress,
                         Base::String certificateName);
    // Stop, then releases everything.
    ~CBroadcastTcpChannel() override;
    CBroadcastTcpChannel(const CBroadcastTcpChannel&) = delete;
    CBroadcastTcpChannel& operator=(const CBroadcastTcpChannel&) = delete;

    // ---- Admission hooks --------------------------------------------------
    // Asked for every acceptable datagram before a role is taken, on the
    // listening task's thread. Non-zero admits the peer; hostAddress is then
    // the local address the server binds to (empty: every address). The
    // default sets hostAddress to the empty String and returns 1.
    virtual int AllowConnection(Base::String peerAddress, Base::String& hostAddress);
    // The local IPv4 address the listening socket is bound to; the default
    // is the empty String (every address).
    virtual Base::String GetListenAddress();

    // ---- Roles (called by the listening task; always 1) --------------------
    virtual int ConnectToHost(Base::String peerAddress);
    virtual int StartServer(Base::String hostAddress);

    // ---- Discovery settings -------------------------------------------------
    // Connections of the inner channel (1 after construction; 0 and 1 both
    // mean one connection). Set before the role is taken.
    uint32_t get_ConnectionCount();
    void set_ConnectionCount(uint32_t count);
    uint32_t get_Priority();
    // Replaces the drawn priority (tests); before Start.
    void set_Priority(uint32_t priority);
    uint32_t get_ServerPort();
    void set_ServerPort(uint32_t port);
    // The destination port of the datagrams, and the listening port unless
    // set_ListenPort chose another one.
    uint32_t get_BroadcastPort();
    void set_BroadcastPort(uint32_t port);
    // The port of the listening socket (the broadcast port unless set).
    uint32_t get_ListenPort();
    void set_ListenPort(uint32_t port);
    Base::String get_BroadcastAddress();
    Base::String get_CertificateName();
    // The inner channel (null until a role was taken).
    Base::SmartPtr<CCommunicationChannel> GetInnerChannel();
    // The peer address of the last role decision (empty before one).
    Base::String GetDiscoveredPeer();

    // The plain datagram, and its check: true with `priority` when `size` is
    // exactly 8 and the magic matches.
    static std::vector<uint8_t> MakeDatagram(uint32_t priority);
    static bool ParseDatagram(const uint8_t* data, size_t size, uint32_t& priority);

    // ---- Channel operations ---------------------------------------------------
    int Start() override;
    int Stop() override;
    ChannelStatus GetStatus() override;
    ChannelStatistics GetStatistics() override;
    int SendRPC(const char16_t* name, CCallbackParams& params, Win32::DWORD timeoutMs) override;
    // Null or empty name: ArgumentNullException "Argument CallbackName is NULL
    // or empty"; null callback: "Argument Callback is NULL".
    void RegisterRPC(const char16_t* name, Base::SmartPtr<CChannelCallback> callback) override;
    // The same name check. 1 when the name was registered (the inner
    // channel's answer when there is one, else the table's).
    int UnregisterRPC(const char16_t* name) override;
    Base::String GetName() override;  // "Broadcast Tcp Channel"
    int IsAuthenticatedChannel() override;  // 0
    // The settings, the queue count, SendResponse and the keying material:
    // CInnerChannelRelay's, with the inner channel.

protected:
    // For derived classes with their own creation line: logCreation false
    // writes none.
    CBroadcastTcpChannel(Base::SmartPtr<CChannelStatusCallback> statusCallback, Base::String broadcastAddress,
                         Base::String certificateName, uint32_t serverPort, uint32_t broadcastPort,
                         bool logCreation);

    // ---- Datagram hooks (task threads) -------------------------------------
    // At the start of every broadcast run; false ends the run with result 0
    // and sends nothing. The default returns true.
    virtual bool BeginBroadcastRun();
    // The payload of one broadcast; the default is MakeDatagram(priority).
    virtual std::vector<uint8_t> BuildDatagram();
    // Whether a received datagram is a peer's discovery datagram (and not
    // this channel's own); on true, becomeClient says whether this side has
    // the lower priority. The default: ParseDatagram, a priority other than
    // the own one, becomeClient = own < peer.
    virtual bool CheckDatagram(const uint8_t* data, size_t size, bool& becomeClient);
    // A last check after AllowConnection admitted the peer; false ignores the
    // datagram. The default returns true.
    virtual bool AcceptPeer(const uint8_t* data, size_t size, const Base::String& peerAddress);
    // The network interface (by name) the listening socket is bound to
    // (SO_BINDTODEVICE), asked each time the socket is made; empty for none.
    virtual std::string GetListenInterface();
    // Extra options of a new listening socket, after the standard ones and
    // before bind; false fails the socket. The default returns true.
    virtual bool ConfigureListeningSocket(int fd);
    // Extra options of each new broadcast socket (after SO_BROADCAST and the
    // time-outs, before the send); false ends the run with result 0. The
    // default returns true.
    virtual bool ConfigureBroadcastSocket(int fd);
    // The line logged when the listening socket cannot be made.
    virtual const char16_t* GetListeningFailureMessage();

    // ---- For ConnectToHost / StartServer of derived classes ---------------
    // The channel lock (re-entrant).
    Base::Lock* GetChannelLock() { return &m_Lock; }
    // With the channel lock held: stops and replaces the previous inner
    // channel with `inner`, switches compression off on it, applies the
    // settings record, registers the table's procedures on it, restricts its
    // server devices to the discovered peer and starts it.
    void InstallInnerChannel(Base::SmartPtr<CCommunicationChannel> inner);
    // The inner channel of a role, not started (with the channel lock held):
    // ConnectionCount plain TCP channels on the ports from the server port
    // on, in one multi-channel, or one channel, over TLS when a certificate
    // is named; each logged as the role's line.
    enum class Role : int32_t { Client = 0, Server = 1 };
    Base::SmartPtr<CCommunicationChannel> MakeInnerChannel(Role role, const Base::String& address);
    // Cancels and waits for both tasks and resets them (no lock held).
    void StopDiscovery();
    // Which peers a server device of a new inner channel serves (with the
    // channel lock held, before the channel starts): the default, only the
    // discovered peer (every address while there is none).
    virtual void RestrictServer(CTcpServerDevice* server);
    // Stops the inner channel and closes its sockets, keeping it (call
    // without the channel lock: its threads may call the owner, who may
    // call this channel), as the listening task does before a new role.
    void RetireInner();
    // A new listening socket as the listening task makes it (its hooks
    // included); -1 when it cannot be made (the failure line is logged).
    int MakeListeningSocket();
    void SetDiscoveredPeer(Base::String peer);

private:
    void Construct(Base::String broadcastAddress, Base::String certificateName, uint32_t serverPort,
                   uint32_t broadcastPort, bool logCreation);
    Base::SmartPtr<CCommunicationChannel> Inner();
    Base::SmartPtr<CCommunicationChannel> RelayedChannel() override { return Inner(); }

    uint32_t m_ServerPort;
    Base::String m_BroadcastAddress;
    uint32_t m_BroadcastPort;
    uint32_t m_ListenPort;  // 0: the broadcast port
    Base::String m_CertificateName;
    uint32_t m_Priority;
    uint32_t m_ConnectionCount;
    Base::SmartPtr<Base::Dictionary<Base::String, Base::SmartPtr<CChannelCallback>>> m_Pending;  // the registration table
    Base::SmartPtr<CCommunicationChannel> m_Inner;
    Base::String m_DiscoveredPeer;
    Base::Lock m_Lock;
    Base::SmartPtr<CBroadcastTask> m_BroadcastTask;
    Base::SmartPtr<CListeningTask> m_ListeningTask;
};

}  // namespace Transports
