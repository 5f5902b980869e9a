// The service as systemd runs it, in a network namespace of its own, with a
// fake logind (seat0's active session belongs to nobody), a private machine
// store and app_stub standing in for the application: cable arrivals, logons
// and the policy decide what is started, as whom and with what.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppStubRecords.h"
#include "DbusMock.h"
#include "NetNamespace.h"
#include "OsLayer/Registry/Registry.h"
#include "OsLayer/Registry/RegistryStore.h"
#include "Platform/Registry.h"
#include "ServiceTestSupport.h"
#include "SilentSocket.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;
using hvtest::BusValue;

constexpr const char* kLaunched = "CHalvernSyncService Finished Launching Application";
constexpr uid_t kNobody = 65534;

class ServiceEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the service runs as root and starts programs as other users";
        HV_REQUIRE_NET_NAMESPACES();
        HV_REQUIRE_DBUSMOCK();
        ASSERT_TRUE(m_Mock.StartLogind(kNobody, "nobody", "c1")) << m_Mock.error();
        ::chmod(m_Dir.path().c_str(), 0755);
        fs::create_directory(Bin());
        ::chmod(Bin().c_str(), 0755);
        Copy(HV_SERVICE_PATH, Bin() + "/HVService");
        fs::create_directory(Records());
        ::chmod(Records().c_str(), 01777);
        InstallStub(Bin() + "/HVShare");
        ASSERT_TRUE(m_Ns.ok()) << m_Ns.error();
        // The test writes the policy into the service's machine store.
        fs::create_directories(m_Dir / "machine");
        Os::SetRegistryStoreOverride(Os::RegistryStoreLocations{m_Dir / "user", m_Dir / "machine"});
        m_Overridden = true;
    }
    void TearDown() override {
        StopService();
        if (m_Overridden) Os::SetRegistryStoreOverride(std::nullopt);
    }

    std::string Bin() const { return (m_Dir / "bin").string(); }
    std::string Records() const { return (m_Dir / "records").string(); }
    static void Copy(const std::string& from, const std::string& to) {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        ::chmod(to.c_str(), 0755);
    }
    void InstallStub(const std::string& path) {
        Copy(HV_APP_STUB_PATH, path);
        ASSERT_TRUE(hvtest::SetAppStubRecordsFolder(path, Records()));
    }

    void StartService() {
        std::vector<std::string> argv = {"env",
                                         "XDG_DATA_HOME=" + (m_Dir / "data").string(),
                                         "HALVERN_SHARE_MACHINE_STORE=" + (m_Dir / "machine").string(),
                                         "HALVERN_SHARE_RUN_DIR=" + (m_Dir / "run").string(),
                                         "NOTIFY_SOCKET=" + m_Notify.path()};
        for (const std::string& e : m_Mock.Environment()) argv.push_back(e);
        for (const std::string& e : m_ServiceEnv) argv.push_back(e);
        argv.push_back(Bin() + "/HVService");
        argv.push_back("/runservice");
        ASSERT_TRUE(m_Notify.ok());
        m_Service = m_Ns.Spawn(argv);
        ASSERT_GT(m_Service, 0);
        ASSERT_TRUE(m_Notify.WaitFor("READY=1")) << m_Log.Text();
    }
    // SIGTERM; the exit code (-1 when it ended otherwise).
    int StopService() {
        if (m_Service <= 0) return -1;
        ::kill(m_Service, SIGTERM);
        int status = 0;
        ::waitpid(m_Service, &status, 0);
        m_Service = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // A veth pair in the service's namespace; its arrival lines are the gate.
    void AddLink(const std::string& name, const std::string& peer) {
        ASSERT_TRUE(m_Ns.AddVethPair(name, peer));
        WaitForArrivals(name, peer);
    }
    // The same for the cable: `name` appears with the cable adapter's alias
    // (as root's udev rule would give it), its peer without.
    void AddCable(const std::string& name, const std::string& peer) {
        std::string out;
        ASSERT_TRUE(m_Ns.AddAliasedVethPair(name, peer, "USB4(TM) P2P Network Adapter", &out)) << out;
        WaitForArrivals(name, peer);
    }
    void WaitForArrivals(const std::string& name, const std::string& peer) {
        ASSERT_TRUE(m_Log.WaitFor("Device Arrival: " + name + "\r\n", ++m_Arrivals[name])) << m_Log.Text();
        ASSERT_TRUE(m_Log.WaitFor("Device Arrival: " + peer + "\r\n", ++m_Arrivals[peer])) << m_Log.Text();
    }
    void RemoveLink(const std::string& name) { ASSERT_EQ(m_Ns.Ip({"link", "delete", name}), 0); }
    // Once a later event has been handled, everything before it has been.
    void Settle() { AddLink("eth" + std::to_string(++m_Settles), "peer-s" + std::to_string(m_Settles)); }

    std::vector<hvtest::AppStubRecord> WaitForRecords(size_t count) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(servicetest::kWatchdogMs);
        std::vector<hvtest::AppStubRecord> records;
        while ((records = hvtest::ReadAppStubRecords(Records())).size() < count &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return records;
    }

    void SetPolicy(const char* kind) {
        Base::SmartPtr<Platform::CRegistryKey> key =
            Platform::CRegistry::CreateKey(u"HKLM\\Software\\Policies\\Halvern Share", Win32::KEY_ALL_ACCESS);
        ASSERT_TRUE(key);
        std::string k = kind;
        if (k == "absent") Os::RegDeleteValueW(key->get_Handle(), u"DisableCableDetection");
        else if (k == "dword 1") key->SetValue(u"DisableCableDetection", 1u);
        else if (k == "dword 0") key->SetValue(u"DisableCableDetection", 0u);
        else if (k == "text 1") key->SetValue(u"DisableCableDetection", Base::String(u"1"));
    }

    hvtest::TempDir m_Dir;
    hvtest::DbusMock m_Mock;
    hvtest::NetNamespace m_Ns{"svc"};
    servicetest::NotifySocket m_Notify{(m_Dir / "notify").string()};
    servicetest::LogFile m_Log{(m_Dir / "data" / "Halvern Share" / "Logs" / "HVService.log").string()};
    pid_t m_Service = -1;
    std::vector<std::string> m_ServiceEnv;  // more of the service's environment
    bool m_Overridden = false;
    std::map<std::string, size_t> m_Arrivals;
    int m_Settles = 0;
};

TEST_F(ServiceEndToEnd, ACableArrivalStartsTheApplicationAsTheSessionUser) {
    StartService();
    AddCable("HVP2P0", "peer0");
    ASSERT_TRUE(m_Log.WaitFor(kLaunched)) << m_Log.Text();
    std::vector<hvtest::AppStubRecord> records = WaitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    const hvtest::AppStubRecord& r = records[0];
    EXPECT_EQ(r.argv, (std::vector<std::string>{Bin() + "/HVShare", "/cabledetect"}));
    EXPECT_EQ(r.uid, kNobody);
    EXPECT_EQ(r.euid, kNobody);
    EXPECT_EQ(r.gid, kNobody);
    EXPECT_EQ(r.sid, r.pid);  // a session of its own
    // The session's environment, not the service's.
    EXPECT_EQ(r.Env("USER"), "nobody");
    EXPECT_EQ(r.Env("XDG_SESSION_ID"), "c1");
    EXPECT_EQ(r.Env("XDG_SEAT"), "seat0");
    EXPECT_FALSE(r.HasEnv("HALVERN_SHARE_MACHINE_STORE"));
    EXPECT_FALSE(r.HasEnv("NOTIFY_SOCKET"));
    EXPECT_NE(m_Log.Text().find("Launching process as user: \"" + Bin() + "/HVShare\" /cabledetect"),
              std::string::npos);

    // A link that is not the cable starts nothing.
    AddLink("eth9", "peer9");
    EXPECT_EQ(m_Log.Count(kLaunched), 1u);

    EXPECT_EQ(StopService(), 0);
    EXPECT_TRUE(m_Notify.WaitFor("STOPPING=1"));
    EXPECT_EQ(WaitForRecords(1).size(), 1u);
}

// A local network card that systemd named in PCI domain 2, and links only
// named like the cable, are no cable: their arrival starts nothing, nor does
// a logon while they are present. The cable adapter itself (its alias) starts
// the application whatever its name.
TEST_F(ServiceEndToEnd, ALinkOnlyNamedLikeTheCableStartsNothing) {
    StartService();
    int peer = 0;
    for (const char* name : {"enP2p33s0", "p2p0", "prot_usb4net0", "p2p-wlan0-0"}) {
        SCOPED_TRACE(name);
        AddLink(name, "peer-n" + std::to_string(peer++));
    }
    auto logon = [&](const std::string& id) {
        return m_Mock.EmitSignal("logind", "", "org.freedesktop.login1.Manager", "SessionNew", "so",
                                 {BusValue::Str(id), BusValue::Path("/org/freedesktop/login1/session/" + id)});
    };
    ASSERT_TRUE(logon("7")) << m_Mock.error();
    ASSERT_TRUE(m_Log.WaitFor("Session Change: WTS_SESSION_LOGON 7")) << m_Log.Text();
    AddCable("enP2p34s0", "peer-cable");
    ASSERT_TRUE(m_Log.WaitFor(kLaunched)) << m_Log.Text();
    Settle();
    EXPECT_EQ(m_Log.Count(kLaunched), 1u);
    EXPECT_EQ(m_Log.Count("Detected Halvern P2P device on login"), 0u);
    std::vector<hvtest::AppStubRecord> records = WaitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].argv, (std::vector<std::string>{Bin() + "/HVShare", "/cabledetect"}));
}

TEST_F(ServiceEndToEnd, EveryArrivalStartsItAgainAndRemovalsNothing) {
    StartService();
    for (size_t i = 1; i <= 10; ++i) {
        AddCable("HVP2P0", "peer0");
        ASSERT_TRUE(m_Log.WaitFor(kLaunched, i)) << m_Log.Text();
        RemoveLink("HVP2P0");
    }
    Settle();
    EXPECT_EQ(m_Log.Count(kLaunched), 10u);
    EXPECT_EQ(WaitForRecords(10).size(), 10u);
}

TEST_F(ServiceEndToEnd, ThePolicyDecides) {
    StartService();
    struct Case {
        const char* policy;
        bool launches;
    } cases[] = {{"dword 1", false}, {"dword 0", true}, {"text 1", true}, {"absent", true}};
    size_t launches = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.policy);
        SetPolicy(c.policy);
        AddCable("p2p0", "peer0");
        if (c.launches) {
            ASSERT_TRUE(m_Log.WaitFor(kLaunched, ++launches)) << m_Log.Text();
        } else {
            ASSERT_TRUE(m_Log.WaitFor("CHalvernSyncService - cannot launch application since it is disabled from group policy"));
            EXPECT_EQ(m_Log.Count(kLaunched), launches);
        }
        RemoveLink("p2p0");
    }
    EXPECT_EQ(WaitForRecords(launches).size(), launches);
}

TEST_F(ServiceEndToEnd, TheAppFolderIsPreferredAndAProgramOthersCanChangeIsNeverStarted) {
    fs::create_directory(Bin() + "/app");
    ::chmod((Bin() + "/app").c_str(), 0755);
    InstallStub(Bin() + "/app/HalvernShare");
    StartService();
    AddCable("p2p0", "peer0");
    ASSERT_TRUE(m_Log.WaitFor(kLaunched)) << m_Log.Text();
    std::vector<hvtest::AppStubRecord> records = WaitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].argv[0], Bin() + "/app/HalvernShare");
    RemoveLink("p2p0");

    // A folder its user may write, then a program that belongs to that user.
    struct Case {
        const char* what;
        std::function<void()> spoil;
    } cases[] = {
        {"folder writable by others", [&] { ::chmod((Bin() + "/app").c_str(), 0777); }},
        {"program owned by nobody", [&] {
             ::chmod((Bin() + "/app").c_str(), 0755);
             ASSERT_EQ(::chown((Bin() + "/app/HalvernShare").c_str(), kNobody, kNobody), 0);
         }},
        // Every folder from "/" counts: here the one above the program's own.
        {"a folder above owned by nobody", [&] {
             ASSERT_EQ(::chown((Bin() + "/app/HalvernShare").c_str(), 0, 0), 0);
             ASSERT_EQ(::chown(Bin().c_str(), kNobody, kNobody), 0);
         }},
    };
    size_t refusals = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil();
        AddCable("p2p0", "peer0");
        ASSERT_TRUE(m_Log.WaitFor("CHalvernSyncService will not launch '" + Bin() + "/app/HalvernShare'", ++refusals))
            << m_Log.Text();
        RemoveLink("p2p0");
    }
    Settle();
    EXPECT_EQ(m_Log.Count(kLaunched), 1u);
    EXPECT_EQ(hvtest::ReadAppStubRecords(Records()).size(), 1u);
}

TEST_F(ServiceEndToEnd, ALogonStartsTheApplicationOnlyWithACablePresent) {
    StartService();
    ASSERT_NE(m_Log.Text().find("Watching logind sessions"), std::string::npos);
    auto logon = [&](const std::string& id) {
        return m_Mock.EmitSignal("logind", "", "org.freedesktop.login1.Manager", "SessionNew", "so",
                                 {BusValue::Str(id), BusValue::Path("/org/freedesktop/login1/session/" + id)});
    };
    ASSERT_TRUE(logon("5")) << m_Mock.error();
    ASSERT_TRUE(m_Log.WaitFor("Session Change: WTS_SESSION_LOGON 5")) << m_Log.Text();
    EXPECT_EQ(m_Log.Count(kLaunched), 0u);

    // A cable (its own arrival launches once), then a logon launches again.
    AddCable("p2p0", "peer0");
    ASSERT_TRUE(m_Log.WaitFor(kLaunched, 1));
    ASSERT_TRUE(logon("6"));
    ASSERT_TRUE(m_Log.WaitFor("Detected Halvern P2P device on login, launching...")) << m_Log.Text();
    ASSERT_TRUE(m_Log.WaitFor(kLaunched, 2));
    EXPECT_NE(m_Log.Text().find("CHalvernP2PDetector found device: p2p0"), std::string::npos);

    // Other session changes are logged only; a session name that is not a number has no id.
    ASSERT_TRUE(m_Mock.EmitSignal("logind", "/org/freedesktop/login1/session/c1", "org.freedesktop.login1.Session",
                                  "Lock", "", {}));
    ASSERT_TRUE(m_Log.WaitFor("Session Change: WTS_SESSION_LOCK -1")) << m_Log.Text();
    ASSERT_TRUE(m_Mock.EmitSignal("logind", "", "org.freedesktop.login1.Manager", "SessionRemoved", "so",
                                  {BusValue::Str("6"), BusValue::Path("/org/freedesktop/login1/session/6")}));
    ASSERT_TRUE(m_Log.WaitFor("Session Change: WTS_SESSION_LOGOFF 6")) << m_Log.Text();
    EXPECT_EQ(m_Log.Count(kLaunched), 2u);
    EXPECT_EQ(WaitForRecords(2).size(), 2u);
}

TEST_F(ServiceEndToEnd, WithoutAConsoleSessionNothingStarts) {
    // The fake logind's seat loses its session.
    ASSERT_TRUE(m_Mock.Call(hvtest::DbusMock::Bus::System, "org.freedesktop.login1", "/org/freedesktop/login1/seat/seat0",
                            "org.freedesktop.DBus.Properties", "Set",
                            {BusValue::Str("org.freedesktop.login1.Seat"), BusValue::Str("ActiveSession"),
                             BusValue::Variant(BusValue::Struct({BusValue::Str(""), BusValue::Path("/")}))}))
        << m_Mock.error();
    StartService();
    AddCable("p2p0", "peer0");
    ASSERT_TRUE(m_Log.WaitFor("CHalvernSyncService failed to launch application")) << m_Log.Text();
    EXPECT_EQ(m_Log.Count(kLaunched), 0u);
    EXPECT_EQ(StopService(), 0);
}

// The login screen's session (class "greeter") is nobody's desktop: with no
// user's session at the console nothing starts.
TEST_F(ServiceEndToEnd, NothingStartsOnTheLoginScreen) {
    auto setClass = [&](const char* sessionClass) {
        return m_Mock.Call(hvtest::DbusMock::Bus::System, "org.freedesktop.login1", "/org/freedesktop/login1/session/c1",
                           "org.freedesktop.DBus.Properties", "Set",
                           {BusValue::Str("org.freedesktop.login1.Session"), BusValue::Str("Class"),
                            BusValue::Variant(BusValue::Str(sessionClass))});
    };
    ASSERT_TRUE(setClass("greeter")) << m_Mock.error();
    StartService();
    AddCable("p2p0", "peer0");
    ASSERT_TRUE(m_Log.WaitFor("CHalvernSyncService failed to launch application")) << m_Log.Text();
    EXPECT_EQ(m_Log.Count(kLaunched), 0u);
    RemoveLink("p2p0");
    // A user logs on: the next arrival starts the application as that user.
    ASSERT_TRUE(setClass("user")) << m_Mock.error();
    AddCable("p2p0", "peer0");
    ASSERT_TRUE(m_Log.WaitFor(kLaunched)) << m_Log.Text();
    std::vector<hvtest::AppStubRecord> records = WaitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].uid, kNobody);
}

// The application runs in a transient scope of the user's own service
// manager (a fake one here, on the user's bus in the user's runtime folder),
// not in the service's control group.
TEST_F(ServiceEndToEnd, TheApplicationRunsInTheUsersOwnScope) {
    hvtest::DbusMock manager;
    ASSERT_TRUE(manager.Start(hvtest::DbusMock::Bus::Session, "systemd")) << manager.error();
    fs::create_directories(m_Dir / "user-runtime" / "65534");
    ::chmod((m_Dir / "user-runtime").c_str(), 0755);
    ASSERT_EQ(::chown((m_Dir / "user-runtime" / "65534").c_str(), kNobody, kNobody), 0);
    std::string address = manager.Address(hvtest::DbusMock::Bus::Session);
    ASSERT_EQ(address.rfind("unix:path=", 0), 0u);
    fs::create_symlink(address.substr(10), m_Dir / "user-runtime" / "65534" / "bus");
    m_ServiceEnv.push_back("HALVERN_SHARE_USER_RUNTIME_ROOT=" + (m_Dir / "user-runtime").string());
    StartService();
    AddCable("p2p0", "peer0");
    ASSERT_TRUE(m_Log.WaitFor(kLaunched)) << m_Log.Text();
    std::vector<hvtest::AppStubRecord> records = WaitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    std::vector<hvtest::MockMethodCall> calls = manager.GetMethodCalls("systemd", "", "StartTransientUnit");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].args.size(), 4u);
    EXPECT_EQ(calls[0].args[0].AsString(), "app-HVShare-" + std::to_string(records[0].pid) + ".scope");
    const BusValue* pids = nullptr;
    for (const BusValue& p : calls[0].args[2].Items())
        if (p.Items().size() == 2 && p.Items()[0].AsString() == "PIDs") pids = &p.Items()[1].Unwrapped();
    ASSERT_NE(pids, nullptr);
    ASSERT_EQ(pids->Items().size(), 1u);
    EXPECT_EQ(pids->Items()[0].AsUInt(), static_cast<uint64_t>(records[0].pid));
    EXPECT_EQ(records[0].Env("XDG_RUNTIME_DIR"), (m_Dir / "user-runtime" / "65534").string());
}

// A local user without rights owns its runtime folder: it plants a socket
// where its service manager's belongs that accepts and never answers, and
// stops its own processes for as long as it likes. The service never talks
// to that socket itself: the process that asks there is the application's
// own, as the user; while those are stopped the service answers the next
// arrival at once and launches again, and the application runs in the end.
TEST_F(ServiceEndToEnd, AUsersSocketThatNeverAnswersHoldsNothingUp) {
    const fs::path user = m_Dir / "user-runtime" / "65534";
    fs::create_directories(user / "systemd");
    ::chmod((m_Dir / "user-runtime").c_str(), 0755);
    for (const fs::path& p : {user, user / "systemd"}) ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0);
    hvtest::SilentSocket manager((user / "systemd" / "private").string(), static_cast<int>(kNobody), true);
    ASSERT_TRUE(manager.ok());
    m_ServiceEnv.push_back("HALVERN_SHARE_USER_RUNTIME_ROOT=" + (m_Dir / "user-runtime").string());
    StartService();
    AddCable("p2p0", "peer0");
    ASSERT_TRUE(manager.WaitForPeers(1));
    RemoveLink("p2p0");
    AddCable("p2p0", "peer0");
    ASSERT_TRUE(manager.WaitForPeers(2));
    ASSERT_TRUE(m_Log.WaitFor(kLaunched, 2)) << m_Log.Text();
    for (const hvtest::SilentSocket::Peer& peer : manager.Peers()) {
        EXPECT_EQ(peer.uid, kNobody);  // never root
        EXPECT_TRUE(peer.stopped);
    }
    EXPECT_TRUE(hvtest::ReadAppStubRecords(Records()).empty());  // both still held by their user
    manager.ContinuePeers();
    std::vector<hvtest::AppStubRecord> records = WaitForRecords(2);
    ASSERT_EQ(records.size(), 2u);
    for (const hvtest::AppStubRecord& r : records) {
        EXPECT_EQ(r.argv, (std::vector<std::string>{Bin() + "/HVShare", "/cabledetect"}));
        EXPECT_EQ(r.uid, kNobody);
    }
    EXPECT_EQ(manager.Peers().size(), 2u);
}

}  // namespace
