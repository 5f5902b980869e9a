// core_peer: one computer's application core as its own process (test
// support, not a feature): the core of the desktop application with an
// in-memory main window that stands for the user interface.
//
//   core_peer [--listen A:P] [--network CODE] [--expect CODE] [--confirm yes|no]
//             [--firewall nft|record] [--machine-dword NAME=VALUE]... [--setup-machine 1]
//             [--version N] [--drop-echo K] [--refuse PROCEDURE]... [--swallow PROCEDURE]...
//
// The core runs with what the process is given (HOME, XDG folders, registry
// stores, drive map, HV_MACHINE_CERTIFICATES): initialised and its cable
// channel started; with --listen a plain TCP server channel on A:P carries the
// link instead (loopback rigs; port 0 picks one) and "listening <port>" is
// printed. --network starts network mode with that pairing code, --expect sets
// the other computer's code. --firewall nft lets the core change the
// nftables rules (inside a test namespace); by default rules are only
// recorded. --machine-dword stores a DWORD under HKLM\Software\Halvern Share
// before the core starts; --setup-machine 1 runs the machine's one-time
// set-up (certificates) first. Prints "ready" once the core is initialised
// (and its cable firewall rule set).
//
// Switches that make this computer a faulty other side, for the other
// computer's connection check: --version N answers "UI_VersionCheck" with N
// instead of 64; --drop-echo K answers every K-th "TEST_Echo" with nothing
// (1: every one); --refuse answers that procedure with nothing; --swallow
// never answers it (the caller waits for as long as it lets itself; "swallowed
// <procedure>" is printed for each call).
//
// Printed as it happens: every message of the main window, "<msg> <wParam>
// <lParam>" in decimal, once handled ("1325 0 0"); "remote-cancel" for
// OnRemoteCancel; "transfer <idle> <old> <new>" for
// OnRemoteTransferStateChanged. On 1325 the window does what the wizard page
// base does first: on the cable (lParam 0) RegisterServices with the link's
// channel; in network mode (lParam 1) the authentication checks
// ("auth-failed <step>" when one fails), then "confirm-number <six digits>
// <peer address>": the services are registered only once the user confirms
// (the command "confirm", or at once with --confirm yes); "refuse" closes
// the link instead.
//
// Commands, one a line on standard input, each answered by one line that
// starts with the command's word (the table `kCommands` below). Commands and
// window messages run on one thread, the user interface's. One runs on a
// thread of its own, as the explorer's transfers do: "copy to FILE FOLDER"
// (FILE on this computer, FOLDER on the other) or "copy from FILE FOLDER"
// (FILE on the other, FOLDER here) copies one file with the explorer's file
// copy over the link's file systems (Windows-form paths, "C:\\big.bin");
// it answers "copy 1" when the copy began (0: none, or one runs already),
// and "copied <result>" once it ended (0 done, 1 failed, 2 cancelled).
//
// SIGTERM, SIGINT or the end of standard input: the core shuts down, exit 0.
// Bad arguments: the usage on standard error, exit 2; a core that does not
// start: exit 1.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AdvancedPlatform/WindowsFirewall.h"
#include "Base/ByteArray.h"
#include "Base/Exception.h"
#include "Base/Log.h"
#include "HVSyncLib/CoreUiState.h"
#include "HVSyncLib/StressTester.h"
#include "OrvelleLib/FileOperations/ParallelFileCopy.h"
#include "OrvelleLib/FileSystems/Folder.h"
#include "OrvelleLib/Sync/SyncEngine.h"
#include "OsLayer/Sync/Event.h"
#include "OsLayer/Sync/Messages.h"
#include "OsLayer/Sync/Wait.h"
#include "PeerSupport.h"
#include "Platform/Registry.h"
#include "Platform/Util.h"
#include "TransportsEx/Auth/BasicAuthentication.h"
#include "TransportsEx/Tcp/TcpChannel.h"

namespace {

using Base::SmartPtr;
using Base::String;
using HVSyncLib::CCoreUiState;

const peer::Program kProgram{
    "core_peer",
    "usage: core_peer [--listen A:P] [--network CODE] [--expect CODE] [--confirm yes|no]\n"
    "                 [--firewall nft|record] [--machine-dword NAME=VALUE]... [--setup-machine 1]\n"
    "                 [--version N] [--drop-echo K] [--refuse PROCEDURE]... [--swallow PROCEDURE]...\n"};

struct Options {
    bool listen = false;
    peer::Endpoint endpoint;
    std::string network;
    std::string expect;
    bool nft = false;
    bool setUpMachine = false;
    std::vector<std::pair<std::string, uint32_t>> machineDwords;
    int64_t version = -1;  // -1: the core's own
    unsigned long dropEcho = 0;
    std::vector<std::string> refused;
    std::vector<std::string> swallowed;
    bool confirm = false;
};

// The options, one row each: name and what its value does.
struct OptionRow {
    const char* name;
    std::function<const char*(Options&, const std::string&)> take;
};

bool ParseEndpoint(const std::string& value, peer::Endpoint& endpoint) {
    const size_t colon = value.rfind(':');
    if (colon == std::string::npos) return false;
    char* end = nullptr;
    const long port = std::strtol(value.c_str() + colon + 1, &end, 10);
    if (end == value.c_str() + colon + 1 || *end != '\0' || port < 0 || port > 65535) return false;
    endpoint.address = value.substr(0, colon);
    endpoint.port = static_cast<int>(port);
    return !endpoint.address.empty();
}

const std::vector<OptionRow> kOptions = {
    {"--listen",
     [](Options& o, const std::string& v) -> const char* {
         o.listen = true;
         return ParseEndpoint(v, o.endpoint) ? nullptr : "--listen is not ADDRESS:PORT";
     }},
    {"--network",
     [](Options& o, const std::string& v) -> const char* {
         o.network = v;
         return v.empty() ? "--network needs a code" : nullptr;
     }},
    {"--expect",
     [](Options& o, const std::string& v) -> const char* {
         o.expect = v;
         return nullptr;
     }},
    {"--firewall",
     [](Options& o, const std::string& v) -> const char* {
         if (v != "nft" && v != "record") return "--firewall is nft or record";
         o.nft = v == "nft";
         return nullptr;
     }},
    {"--machine-dword",
     [](Options& o, const std::string& v) -> const char* {
         const size_t eq = v.find('=');
         if (eq == std::string::npos || eq == 0) return "--machine-dword is NAME=VALUE";
         char* end = nullptr;
         const unsigned long value = std::strtoul(v.c_str() + eq + 1, &end, 0);
         if (end == v.c_str() + eq + 1 || *end != '\0' || value > 0xFFFFFFFFul) return "--machine-dword is NAME=VALUE";
         o.machineDwords.emplace_back(v.substr(0, eq), static_cast<uint32_t>(value));
         return nullptr;
     }},
    {"--setup-machine",
     [](Options& o, const std::string& v) -> const char* {
         o.setUpMachine = v == "1";
         return v == "1" || v == "0" ? nullptr : "--setup-machine is 0 or 1";
     }},
    {"--version",
     [](Options& o, const std::string& v) -> const char* {
         char* end = nullptr;
         const unsigned long n = std::strtoul(v.c_str(), &end, 10);
         if (v.empty() || *end != '\0' || n > 0xFFFFFFFFul) return "--version is a number";
         o.version = static_cast<int64_t>(n);
         return nullptr;
     }},
    {"--drop-echo",
     [](Options& o, const std::string& v) -> const char* {
         char* end = nullptr;
         o.dropEcho = std::strtoul(v.c_str(), &end, 10);
         return v.empty() || *end != '\0' || o.dropEcho == 0 ? "--drop-echo is a number from 1" : nullptr;
     }},
    {"--refuse",
     [](Options& o, const std::string& v) -> const char* {
         o.refused.push_back(v);
         return v.empty() ? "--refuse needs a procedure name" : nullptr;
     }},
    {"--swallow",
     [](Options& o, const std::string& v) -> const char* {
         o.swallowed.push_back(v);
         return v.empty() ? "--swallow needs a procedure name" : nullptr;
     }},
    {"--confirm",
     [](Options& o, const std::string& v) -> const char* {
         o.confirm = v == "yes";
         return v == "yes" || v == "no" ? nullptr : "--confirm is yes or no";
     }},
};

int Parse(int argc, char** argv, Options& o) {
    return peer::ParseNamedOptions(kProgram, argc, argv, [&](const std::string& name, const std::string& value) -> const char* {
        for (const OptionRow& row : kOptions)
            if (name == row.name) return row.take(o, value);
        return "unknown option";
    });
}

// An answer of nothing, which the caller counts as a failed call.
class CRefusingCallback : public Transports::CChannelCallback {
public:
    void Invoke(Transports::CCallbackParams& params) override {
        params.m_Output = new Base::ByteArray(static_cast<uint64_t>(0));
    }
};

// No answer at all: the call is taken ("swallowed <procedure>" is printed)
// and never replied to.
class CSwallowingCallback : public Transports::CChannelCallback {
public:
    explicit CSwallowingCallback(std::string name) : m_Name(std::move(name)) {}
    void Invoke(Transports::CCallbackParams&) override { peer::PrintLine("swallowed %s", m_Name.c_str()); }
    int SendsReply() override { return 0; }

private:
    std::string m_Name;
};

// "UI_VersionCheck" answered with another protocol version (u32, little-endian).
class CVersionCallback : public Transports::CChannelCallback {
public:
    explicit CVersionCallback(uint32_t version) : m_Version(version) {}
    void Invoke(Transports::CCallbackParams& params) override {
        params.m_Output = new Base::ByteArray(static_cast<uint64_t>(4));
        for (int i = 0; i < 4; ++i) params.m_Output->get_Data()[i] = static_cast<uint8_t>(m_Version >> (8 * i));
    }

private:
    uint32_t m_Version;
};

// The standard echo, except every K-th call, which gets nothing.
class CDroppingEchoCallback : public Transports::CChannelCallback {
public:
    CDroppingEchoCallback(SmartPtr<Transports::CChannelCallback> echo, unsigned long every)
        : m_Echo(echo), m_Every(every) {}
    void Invoke(Transports::CCallbackParams& params) override {
        if (++m_Calls % m_Every == 0) {
            params.m_Output = new Base::ByteArray(static_cast<uint64_t>(0));
            return;
        }
        m_Echo->Invoke(params);
    }
    int GetQueueIndex() override { return m_Echo->GetQueueIndex(); }

private:
    SmartPtr<Transports::CChannelCallback> m_Echo;
    unsigned long m_Every;
    std::atomic<unsigned long> m_Calls{0};
};

// The core with the user interface's notification slots printed, serving
// the procedures as the switches say.
class CPeerCore : public CCoreUiState {
public:
    explicit CPeerCore(const Options& options) : m_Options(options) {}
    void OnRemoteCancel() override { peer::PrintLine("remote-cancel"); }
    void OnRemoteTransferStateChanged(int idle, unsigned oldFlags, unsigned newFlags) override {
        peer::PrintLine("transfer %d %u %u", idle, oldFlags, newFlags);
    }
    SmartPtr<Transports::CChannelCallback> ServiceCallback(const char16_t* name,
                                                           SmartPtr<Transports::CChannelCallback> standard) override {
        const std::string procedure = String(name).ToUtf8String();
        for (const std::string& refused : m_Options.refused)
            if (procedure == refused) return new CRefusingCallback();
        for (const std::string& swallowed : m_Options.swallowed)
            if (procedure == swallowed) return new CSwallowingCallback(procedure);
        if (procedure == "UI_VersionCheck" && m_Options.version >= 0)
            return new CVersionCallback(static_cast<uint32_t>(m_Options.version));
        if (procedure == "TEST_Echo" && m_Options.dropEcho > 0) return new CDroppingEchoCallback(standard, m_Options.dropEcho);
        return standard;
    }

private:
    const Options& m_Options;
};

unsigned long Number(const std::vector<std::string>& words, size_t i) {
    return i < words.size() ? std::strtoul(words[i].c_str(), nullptr, 0) : 0;
}

// Everything the window thread works with.
class Peer {
public:
    Peer(const Options& options, SmartPtr<CPeerCore> core) : m_Options(options), m_Core(core) {}

    SmartPtr<CPeerCore> core() const { return m_Core; }
    void set_ListenChannel(SmartPtr<Transports::CTcpChannel> channel) { m_Listen = channel; }

    // The channel the link runs on in this mode.
    SmartPtr<Transports::CCommunicationChannel> LinkChannel() const {
        if (m_Listen) return m_Listen.Get();
        return m_Core->get_CableChannel();
    }

    // What the wizard page base does first with WM_PEER_CONNECTED.
    void OnPeerConnected(Win32::LPARAM authenticated) {
        if (authenticated <= 0) {
            SmartPtr<Transports::CCommunicationChannel> channel = LinkChannel();
            if (channel) m_Core->RegisterServices(channel);
            return;
        }
        using Check = CCoreUiState::NetworkPeerCheck;
        switch (m_Core->CheckNetworkPeer()) {
        case Check::NoChannel: peer::PrintLine("auth-failed channel"); return;
        case Check::NotResponding: peer::PrintLine("auth-failed responding"); return;
        case Check::VersionMismatch:
        case Check::LinkGone: peer::PrintLine("auth-failed version"); return;
        case Check::Refused: peer::PrintLine("auth-failed secret"); return;
        case Check::Proven: break;
        }
        peer::PrintLine("confirm-number %s %s", m_Core->GetLinkConfirmationCode().ToUtf8String().c_str(),
                        m_Core->GetNetworkPeerAddress().ToUtf8String().c_str());
        if (m_Options.confirm) peer::PrintLine("confirm %d", m_Core->ConfirmNetworkPeer());
    }

    // One command line: its one reply line.
    void RunCommand(const std::string& line);

    // Before the core shuts down: the stress tester's calls end, a copy is
    // cancelled and waited for, and the listening channel stops.
    void Stop() {
        if (m_Tester) m_Tester->Stop();
        m_CopyCancel->m_Canceled.store(1);
        if (m_Copy.joinable()) m_Copy.join();
        if (m_Listen) m_Listen->Stop();
    }

private:
    struct Command {
        const char* word;
        const char* arguments;
        std::function<void(Peer&, const std::vector<std::string>&)> run;
    };
    static const std::vector<Command> kCommands;

    // "copy": one file copied with the explorer's file copy, on its own thread.
    class CCopyCancel : public Platform::ICanceled {
    public:
        int IsCanceled() override { return m_Canceled.load(); }
        std::atomic<int> m_Canceled{0};
    };
    int StartCopy(const std::vector<std::string>& words);

    const Options& m_Options;
    SmartPtr<CPeerCore> m_Core;
    SmartPtr<Transports::CTcpChannel> m_Listen;
    SmartPtr<HVSyncLib::CStressTester> m_Tester;
    std::thread m_Copy;
    std::atomic<bool> m_CopyRunning{false};
    SmartPtr<CCopyCancel> m_CopyCancel = new CCopyCancel();

    static int EchoBytes(size_t n) {
        SmartPtr<Base::ByteArray> request = new Base::ByteArray(static_cast<uint64_t>(n));
        for (size_t i = 0; i < n; ++i) request->get_Data()[i] = static_cast<uint8_t>(std::rand());
        SmartPtr<Base::ByteArray> reply;
        if (!CCoreUiState::MakeRemoteCall(u"TEST_Echo", request, reply, 1, 10000)) return 0;
        return reply->get_Length() == n && std::equal(request->get_Data(), request->get_Data() + n, reply->get_Data())
                   ? 1
                   : 0;
    }
    static Transports::ChannelStatistics Statistics() {
        SmartPtr<Transports::CCommunicationChannel> channel = CCoreUiState::GetCallChannel();
        return channel ? channel->GetStatistics() : Transports::ChannelStatistics{};
    }
};

const std::vector<Peer::Command> Peer::kCommands = {
    {"echo", "", [](Peer& p, const auto&) { peer::PrintLine("echo %d", p.m_Core->TestEcho() ? 1 : 0); }},
    {"version", "", [](Peer&, const auto&) { peer::PrintLine("version %d", CCoreUiState::VersionCheck() ? 1 : 0); }},
    {"connid", "",
     [](Peer& p, const auto&) {
         const int ok = p.m_Core->GetRemoteConnectionID() ? 1 : 0;
         SmartPtr<AdvancedPlatform::CMetricsReporter> reporter = p.m_Core->get_MetricsReporter();
         peer::PrintLine("connid %d %s %s", ok,
                         Platform::CUtil::GuidToString(p.m_Core->get_ConnectionID()).ToUtf8String().c_str(),
                         reporter ? reporter->get_ConnectionID().ToUtf8String().c_str() : "");
     }},
    {"locked", "", [](Peer& p, const auto&) { peer::PrintLine("locked %d", p.m_Core->IsRemoteSessionLocked()); }},
    {"cancel", "",
     [](Peer&, const auto&) {
         CCoreUiState::RemoteCancel();
         peer::PrintLine("cancel");
     }},
    {"busy", "FLAGS",
     [](Peer& p, const auto& w) {
         peer::PrintLine("busy %d", p.m_Core->NotifyRemoteBusy(static_cast<unsigned>(Number(w, 1))));
     }},
    {"idle", "", [](Peer& p, const auto&) { peer::PrintLine("idle %d", p.m_Core->NotifyRemoteIdle()); }},
    {"adjust", "0|1",
     [](Peer&, const auto& w) {
         peer::PrintLine("adjust %d", CCoreUiState::AdjustRemoteSystemSettings(static_cast<int>(Number(w, 1))));
     }},
    {"echo-bytes", "N", [](Peer&, const auto& w) { peer::PrintLine("echo-bytes %d", EchoBytes(Number(w, 1))); }},
    {"connected", "", [](Peer&, const auto&) { peer::PrintLine("connected %d", CCoreUiState::IsConnected() ? 1 : 0); }},
    {"disconnect", "", [](Peer&, const auto&) { peer::PrintLine("disconnect %d", CCoreUiState::Disconnect()); }},
    {"stress-start", "THREADS BYTES",
     [](Peer& p, const auto& w) {
         if (!p.m_Tester) p.m_Tester = new HVSyncLib::CStressTester();
         peer::PrintLine("stress-start %d", p.m_Tester->Start(static_cast<Win32::DWORD>(Number(w, 1)),
                                                             static_cast<Win32::DWORD>(Number(w, 2))));
     }},
    {"stress-stop", "",
     [](Peer& p, const auto&) {
         if (p.m_Tester) p.m_Tester->Stop();
         peer::PrintLine("stress-stop");
     }},
    {"burst", "",
     [](Peer& p, const auto&) {
         // The page base's burst after a connection check, waited for here.
         SmartPtr<HVSyncLib::CStressTesterBurstTask> burst = p.m_Core->get_StressBurstTask();
         int result = 0;
         if (burst && burst->Start(nullptr)) burst->Wait(&result);
         peer::PrintLine("burst %d", result);
     }},
    {"stats", "",
     [](Peer&, const auto&) {
         const Transports::ChannelStatistics s = Statistics();
         peer::PrintLine("stats %llu %llu", static_cast<unsigned long long>(s.BytesSent),
                         static_cast<unsigned long long>(s.BytesReceived));
     }},
    {"connect", "CODE",
     [](Peer& p, const auto& w) {
         peer::PrintLine("connect %d",
                         w.size() > 1 ? p.m_Core->ConnectSecureNetworkChannel(String::FromUtf8(w[1].c_str())) : 0);
     }},
    {"confirm", "", [](Peer& p, const auto&) { peer::PrintLine("confirm %d", p.m_Core->ConfirmNetworkPeer()); }},
    {"refuse", "", [](Peer& p, const auto&) { peer::PrintLine("refuse %d", p.m_Core->RefuseNetworkPeer()); }},
    {"raw-call", "PROCEDURE MS",
     [](Peer& p, const auto& w) {
         // An empty request straight on the link's channel, as any peer
         // could send it: what this computer's channel gets back.
         SmartPtr<Transports::CCommunicationChannel> channel = p.m_Core->get_NetworkChannel().Get();
         if (!channel) channel = p.LinkChannel();
         SmartPtr<Base::ByteArray> reply;
         const int ok = channel && w.size() > 1
                            ? channel->MakeRemoteCall(String::FromUtf8(w[1].c_str()).c_str(),
                                                      new Base::ByteArray(static_cast<uint64_t>(0)), reply,
                                                      static_cast<Win32::DWORD>(Number(w, 2)))
                            : 0;
         peer::PrintLine("raw-call %d %llu", ok,
                         static_cast<unsigned long long>(ok && reply ? reply->get_Length() : 0));
     }},
    {"copy", "to|from FILE FOLDER", [](Peer& p, const auto& w) { peer::PrintLine("copy %d", p.StartCopy(w)); }},
    {"expect", "CODE",
     [](Peer& p, const auto& w) {
         peer::PrintLine("expect %d",
                         p.m_Core->SetExpectedRemoteSecret(String::FromUtf8(w.size() > 1 ? w[1].c_str() : "")));
     }},
};

int Peer::StartCopy(const std::vector<std::string>& words) {
    if (words.size() != 4 || (words[1] != "to" && words[1] != "from") || m_CopyRunning.load()) return 0;
    SmartPtr<OrvelleLib::CSyncEngine> engine = m_Core->GetSyncEngine();
    if (!engine) return 0;
    SmartPtr<OrvelleLib::ISystem> local, remote;
    {
        Base::ScopeLock lock(engine->get_Lock());
        local = engine->LocalSystem.Get();
        remote = engine->RemoteSystem.Get();
    }
    if (!local || !remote) return 0;
    // As the explorer has them: this computer's file system, and the other
    // one's without exceptions.
    const bool toRemote = words[1] == "to";
    SmartPtr<OrvelleLib::IFileSystem> here = local->get_FileSystem();
    SmartPtr<OrvelleLib::IFileSystem> there = remote->get_ExceptionlessFileSystem();
    SmartPtr<OrvelleLib::IFileSystem> from = toRemote ? here : there;
    SmartPtr<OrvelleLib::IFileSystem> into = toRemote ? there : here;
    const String file = String::FromUtf8(words[2].c_str());
    SmartPtr<OrvelleLib::CFileInfo> info = from->GetFileInfo(file.c_str());
    if (!info) return 0;
    SmartPtr<OrvelleLib::CFileOperation> copy = new OrvelleLib::CCopyFileParallelOperation(
        new OrvelleLib::CFolder(from->GetParentPath(file.c_str()), from.Get()), info,
        new OrvelleLib::CFolder(String::FromUtf8(words[3].c_str()), into.Get()));
    if (m_Copy.joinable()) m_Copy.join();
    m_CopyRunning.store(true);
    m_Copy = std::thread([this, copy, from, into] {
        SmartPtr<OrvelleLib::CDefaultErrorHandler> handler = new OrvelleLib::CDefaultErrorHandler();
        int result = 1;
        try {
            result = static_cast<int>(copy->Execute(nullptr, m_CopyCancel.Get(), handler.Get()));
        } catch (Base::Exception* e) {
            delete e;
        }
        peer::PrintLine("copied %d", result);
        m_CopyRunning.store(false);
    });
    return 1;
}

void Peer::RunCommand(const std::string& line) {
    const std::vector<std::string> words = peer::Words(line);
    if (words.empty()) return;
    for (const Command& c : kCommands) {
        if (words[0] != c.word) continue;
        try {
            c.run(*this, words);
        } catch (Base::Exception* e) {
            peer::PrintLine("%s error %s", c.word, e->get_Message().ToUtf8String().c_str());
            delete e;
        }
        return;
    }
    peer::PrintLine("error unknown command '%s'", words[0].c_str());
}

// Messages of the window thread that are not the application's.
constexpr Win32::UINT kCommandMessage = Win32::WM_USER + 900;
constexpr Win32::UINT kQuitMessage = Win32::WM_USER + 901;

struct CommandText : Os::MessagePayload {
    explicit CommandText(std::string l) : line(std::move(l)) {}
    std::string line;
};

// The in-memory main window: prints every application message once handled.
class MainWindow : public Os::MessageTarget {
public:
    explicit MainWindow(Peer* peer) : m_Peer(peer) {}
    Win32::LRESULT HandleMessage(Os::Message& m) override {
        if (m.msg == HVSyncLib::WM_CORE_RUN) return CCoreUiState::HandleCoreMessage(m);
        if (m.msg == kQuitMessage) {
            quit.store(true);
            return 0;
        }
        if (m.msg == kCommandMessage) {
            if (auto* text = dynamic_cast<CommandText*>(m.payload.get())) m_Peer->RunCommand(text->line);
            return 0;
        }
        if (m.msg == HVSyncLib::WM_PEER_CONNECTED) m_Peer->OnPeerConnected(m.lParam);
        peer::PrintLine("%u %llu %lld", m.msg, static_cast<unsigned long long>(m.wParam), static_cast<long long>(m.lParam));
        return 0;
    }
    std::atomic<bool> quit{false};

private:
    Peer* m_Peer;
};

int Run(const Options& o, peer::StopInput& input) {
    Platform::CUtil::OpenLogFile();
    Base::g_Log.set_Flags(Base::CLog::FlagTime | Base::CLog::FlagThread | Base::CLog::FlagFlush);
    if (!o.nft) AdvancedPlatform::CWindowsFirewall::SetDefaultBackend(new AdvancedPlatform::CRecordingFirewallBackend());
    for (const auto& [name, value] : o.machineDwords) {
        SmartPtr<Platform::CRegistryKey> key =
            Platform::CRegistry::CreateKey(HVSyncLib::CApplicationSettings::KeyName, Win32::KEY_ALL_ACCESS);
        if (!key || !key->SetValue(String::FromUtf8(name.c_str()), value)) {
            std::fprintf(stderr, "core_peer: the machine setting %s cannot be stored\n", name.c_str());
            return 1;
        }
    }
    if (o.setUpMachine && !CCoreUiState::SetUpMachine()) {
        std::fprintf(stderr, "core_peer: the machine cannot be set up\n");
        return 1;
    }
    SmartPtr<CPeerCore> core = new CPeerCore(o);
    CCoreUiState::SetInstance(core.Get());
    Peer peer(o, core);

    // The user interface's thread: the main window and every command.
    std::shared_ptr<MainWindow> target = std::make_shared<MainWindow>(&peer);
    std::atomic<Os::HWND> window{0};
    Os::Event windowMade(Os::EventReset::Manual, false);
    int code = 0;
    std::thread ui([&] {
        const Os::HWND hwnd = Os::RegisterWindow(target);
        window.store(hwnd);
        windowMade.Set();
        std::shared_ptr<Os::Event> queued = Os::GetMessageEvent(hwnd);
        while (!target->quit.load()) {
            Os::WaitForSingle(queued.get(), Win32::INFINITE);
            Os::DispatchMessages(hwnd);
        }
        Os::UnregisterWindow(hwnd);
    });
    Os::WaitForSingle(&windowMade, Win32::INFINITE);
    const Os::HWND hwnd = window.load();

    core->LoadSettings();
    if (!core->Initialize(o.listen ? 0 : 1)) {
        std::fprintf(stderr, "core_peer: the core does not start\n");
        code = 1;
    } else {
        core->set_MainWindow(hwnd);
        if (o.listen) {
            SmartPtr<Transports::CTcpChannel> server = new Transports::CTcpChannel(
                core->get_StatusCallback(), o.endpoint.port, String::FromUtf8(o.endpoint.address.c_str()));
            peer.set_ListenChannel(server);
            if (!peer::StartListening(kProgram, server.Get(), o.endpoint)) code = 1;
        }
        if (!o.network.empty()) Os::PostMessage(hwnd, kCommandMessage, 0, 0, std::make_unique<CommandText>("connect " + o.network));
        if (!o.expect.empty()) Os::PostMessage(hwnd, kCommandMessage, 0, 0, std::make_unique<CommandText>("expect " + o.expect));
        // "ready" also means the cable firewall rule is in place.
        core->WaitForCableFirewallRule();
        if (code == 0) {
            peer::PrintLine("ready");
            input.OnLine([&](const std::string& line) {
                Os::PostMessage(hwnd, kCommandMessage, 0, 0, std::make_unique<CommandText>(line));
            });
            input.StopRequested(-1);
            input.OnLine(nullptr);
        }
    }
    Os::PostMessage(hwnd, kQuitMessage);
    ui.join();
    peer.Stop();
    core->set_MainWindow(0);
    core->Shutdown();
    CCoreUiState::SetInstance(nullptr);
    Base::g_Log.Close();
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (int code = Parse(argc, argv, options)) return code;
    return peer::Main(kProgram, [&](peer::StopInput& input) { return Run(options, input); });
}
