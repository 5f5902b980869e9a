// Network mode inside a namespace: which adapters get a secure channel and
// the lines that say so, the pairing codes the core keeps (and never logs),
// the firewall rule of the local network, and the machine's set-up of its
// certificates.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Base/tests/ThrowCheck.h"
#include "CoreTestSupport.h"
#include "HVSyncLib/CoreUiState.h"
#include "NetNamespace.h"
#include "TransportLog.h"
#include "TransportsEx/Tls/MachineCertificateStore.h"

namespace {

using namespace coretest;
using Base::SmartPtr;
using Base::String;
using HVSyncLib::CCoreUiState;

// One namespace with a LAN veth pair (two addresses on lan0) and two pairs
// named like adapters network mode leaves alone.
bool BuildAdapters(hvtest::NetNamespace& ns, std::string& out) {
    struct Pair {
        const char *a, *b, *alias;
    };
    // The alias set on an interface is what the log later prints as its description, and it is how
    // network mode recognises the adapters to skip. Both ends of a pair get it, so each skip line
    // appears twice.
    const Pair pairs[] = {{"lan0", "lan1", "Test LAN Adapter"},
                          {"hv0", "hv1", "Hyper-V Virtual Ethernet Adapter"},
                          {"us0", "us1", "usb4(tm) p2p network adapter"}};
    for (const Pair& p : pairs) {
        if (!ns.AddVethPair(p.a, p.b, &out)) return false;
        for (const char* end : {p.a, p.b}) {
            if (ns.Ip({"link", "set", end, "alias", p.alias}, &out) != 0) return false;
            // A veth end counts as running only when its peer is up as well, so both ends are
            // raised here and waited for at the end.
            if (!ns.SetUp(end, true, &out)) return false;
        }
    }
    if (!ns.AddAddress("lan0", "169.254.20.1/16", &out) || !ns.AddAddress("lan0", "169.254.21.1/16", &out))
        return false;
    for (const char* end : {"lan0", "lan1", "hv0", "hv1", "us0", "us1"})
        if (!ns.WaitRunning(end, 120000)) return false;
    return true;
}

// Counts lines by their beginning, for messages whose rest differs from adapter to adapter.
size_t CountStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0) ++n;
    return n;
}

TEST(NetworkLink, OneSecureChannelPerAddressOfEveryOrdinaryAdapter) {
    HV_REQUIRE_NET_NAMESPACES();
    hvtest::NetNamespace ns("netmode");
    ASSERT_TRUE(ns.ok()) << ns.error();
    std::string out;
    ASSERT_TRUE(BuildAdapters(ns, out)) << out;
    PrivateComputer computer;
    transporttest::TransportLog log;
    ASSERT_TRUE(log.Opened());
    // Two different codes, so that the checks can tell the own one from the other computer's, and
    // each can be looked for in the log.
    const std::string code = "00482913", other = "00771205";
    ASSERT_TRUE(ns.Run([&] {
        InstalledCore core(new CCoreUiState());
        ASSERT_EQ(1, core->Initialize(0));
        // The other computer's code typed before there is a channel: kept, 0.
        EXPECT_EQ(0, core->SetExpectedRemoteSecret(String::FromUtf8(other.c_str())));
        EXPECT_EQ(String::FromUtf8(other.c_str()), core->get_ExpectedRemoteSecret());
        // Connecting discards the expected code that was kept before, so a caller has to set the
        // other computer's code again afterwards.
        ASSERT_EQ(1, core->ConnectSecureNetworkChannel(String::FromUtf8(code.c_str())));
        // The connect emptied it again; the own code is kept.
        EXPECT_EQ(String(u""), core->get_ExpectedRemoteSecret());
        EXPECT_EQ(String::FromUtf8(code.c_str()), core->get_LocalSecret());
        SmartPtr<Transports::CMultiChannel> network = core->get_NetworkChannel();
        ASSERT_TRUE(network);
        // One candidate for each of the two addresses on lan0.
        EXPECT_EQ(2, network->GetCandidates()->get_Count());
        EXPECT_EQ(1, network->IsAuthenticatedChannel());
        ASSERT_TRUE(core->get_AuthenticationServer());
        EXPECT_EQ(64u, core->get_AuthenticationServer()->get_Version());
        // The same call gave 0 before the connect. Now there is a channel to pass the code to, and
        // the next line reads it back from there.
        EXPECT_EQ(1, core->SetExpectedRemoteSecret(String::FromUtf8(other.c_str())));
        EXPECT_EQ(String::FromUtf8(other.c_str()), network->GetExpectedRemoteSecret());
        EXPECT_TRUE(basetest::Throws<Base::ArgumentNullException>(
            [&] { core->SetExpectedRemoteSecret(String(nullptr)); }, u"Argument remoteSecret is NULL"));
        // An empty code throws and changes nothing.
        for (String bad : {String(u""), String(nullptr)}) {
            EXPECT_TRUE(basetest::Throws<Base::ArgumentNullException>(
                [&] { core->ConnectSecureNetworkChannel(bad); }, u"Argument localSecret is NULL or empty"));
            EXPECT_TRUE(basetest::Throws<Base::ArgumentNullException>(
                [&] { core->CreateSecureNetworkChannel(bad); }, u"Argument localSecret is NULL or empty"));
        }
        // Compares the objects themselves: the refused calls neither replaced nor closed the
        // channel that was open.
        EXPECT_EQ(network.Get(), core->get_NetworkChannel().Get());
        EXPECT_EQ(String::FromUtf8(other.c_str()), core->get_ExpectedRemoteSecret());
        // Closing drops the channel, the server and both codes.
        EXPECT_EQ(1, core->CloseSecureNetworkChannel());
        EXPECT_FALSE(core->get_NetworkChannel());
        EXPECT_FALSE(core->get_AuthenticationServer());
        EXPECT_EQ(String(u""), core->get_LocalSecret());
        EXPECT_EQ(String(u""), core->get_ExpectedRemoteSecret());
    }));
    const std::vector<std::string> lines = log.Messages();
    // Three pairs with two ends each. The adapters that are skipped are listed as found too.
    EXPECT_EQ(6u, CountStartingWith(lines, "Found Network Adapter.  "));
    EXPECT_EQ(1u, log.Count("Found Network Adapter.  Name: lan0, Friendly Name: lan0, Description: Test LAN Adapter"));
    EXPECT_EQ(1u, log.Count("Adding network channel.  IP Address: 169.254.20.1, Mask: 255.255.0.0, Brocast: "
                            "169.254.255.255, Description: Test LAN Adapter"));
    EXPECT_EQ(1u, log.Count("Adding network channel.  IP Address: 169.254.21.1, Mask: 255.255.0.0, Brocast: "
                            "169.254.255.255, Description: Test LAN Adapter"));
    EXPECT_EQ(2u, CountStartingWith(lines, "Adding network channel."));
    EXPECT_EQ(2u, log.Count("Skipping well known network adapter 'Hyper-V Virtual Ethernet Adapter'"));
    EXPECT_EQ(2u, log.Count("Skipping well known network adapter 'usb4(tm) p2p network adapter'"));
    // No code is ever written to the log.
    for (const std::string& l : lines) {
        EXPECT_EQ(std::string::npos, l.find(code)) << l;
        EXPECT_EQ(std::string::npos, l.find(other)) << l;
    }
    // The rule of the local network, limited to the members' subnet.
    std::vector<SmartPtr<AdvancedPlatform::CFirewallRuleObject>> rules;
    ASSERT_TRUE(computer.firewall()->GetRules(rules));
    const AdvancedPlatform::CFirewallRuleObject* rule = nullptr;
    // rule points into an object owned by the rules vector, so it stays valid only as long as that
    // vector does.
    for (const auto& r : rules)
        if (r->Name == String(u"Halvern Share Wifi/Lan")) rule = r.Get();
    ASSERT_TRUE(rule);
    EXPECT_EQ(String(u"For allowing access to the local network"), rule->Description);
    // Both addresses fall into the same /16, so the subnet is listed once.
    EXPECT_EQ(String(u"169.254.0.0/16"), rule->RemoteAddresses);
    EXPECT_EQ(String(u""), rule->LocalAddresses);
    EXPECT_EQ(String(u"6550"), rule->LocalPorts);
    EXPECT_EQ(String(u""), rule->InterfaceName);
    EXPECT_EQ(AdvancedPlatform::NET_FW_IP_PROTOCOL_ANY, rule->Protocol);
    EXPECT_EQ(1, rule->Enabled);
}

TEST(NetworkLink, NoOrdinaryAdapterGivesNoRuleAndAnEmptyMultiChannel) {
    HV_REQUIRE_NET_NAMESPACES();
    hvtest::NetNamespace ns("noadapter");
    ASSERT_TRUE(ns.ok()) << ns.error();
    PrivateComputer computer;
    ASSERT_TRUE(ns.Run([&] {
        EXPECT_FALSE(CCoreUiState::AddNetworkFirewallRule());
        InstalledCore core(new CCoreUiState());
        // No status callback before Initialize: no channel.
        EXPECT_FALSE(core->CreateSecureNetworkChannel(u"00123456"));
        EXPECT_EQ(0, core->ConnectSecureNetworkChannel(u"00123456"));
        ASSERT_EQ(1, core->Initialize(0));
        // With a status callback but no adapter the result is an object without candidates, not
        // null as before Initialize. A caller must look at the count to know whether there is
        // anything to connect through.
        SmartPtr<Transports::CMultiChannel> multi = core->CreateSecureNetworkChannel(u"00123456");
        ASSERT_TRUE(multi);
        EXPECT_EQ(0, multi->GetCandidates()->get_Count());
    }));
    std::vector<SmartPtr<AdvancedPlatform::CFirewallRuleObject>> rules;
    ASSERT_TRUE(computer.firewall()->GetRules(rules));
    for (const auto& r : rules) EXPECT_NE(String(u"Halvern Share Wifi/Lan"), r->Name);
}

TEST(MachineSetUp, MakesTheMachineKeyAndTheCertificates) {
    PrivateComputer computer;
    const std::filesystem::path certificates = computer.dir() / "certificates";
    hvtest::ScopedEnv folder(Transports::CMachineCertificateStore::kFolderVariable, certificates.string());
    // Lets go of the registry stores this process holds, so that SetUpMachine has to open the
    // machine's store anew and make the file the next line finds missing.
    Os::ReleaseRegistryStores();
    ASSERT_FALSE(std::filesystem::exists(computer.machineStoreFile()));
    ASSERT_EQ(1, CCoreUiState::SetUpMachine());
    EXPECT_TRUE(std::filesystem::exists(computer.machineStoreFile()));
    EXPECT_TRUE(Platform::CRegistry::OpenKey(HVSyncLib::CApplicationSettings::KeyName, Win32::KEY_READ));
    Transports::CMachineCertificateStore store;
    EXPECT_TRUE(store.Find(u"hvnshare", nullptr));
    struct stat st {};
    ASSERT_EQ(0, ::stat((certificates / "hvnshare.key.pem").c_str(), &st));
    // The private key may be read and written by its owner only.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // Only the default certificate is made so far. The second name has to be set in the registry
    // first.
    EXPECT_FALSE(store.Find(u"hvcable", nullptr));
    // With a certificate name of its own for the cable, that one too; the
    // first pair is kept as it was.
    const std::string firstKey = hvtest::ReadFile(certificates / "hvnshare.key.pem");
    ASSERT_TRUE(SetRawValue(HVSyncLib::CApplicationSettings::KeyName, u"HalvernCertificateName", Win32::REG_SZ,
                            TextBytes(u"hvcable")));
    ASSERT_EQ(1, CCoreUiState::SetUpMachine());
    EXPECT_TRUE(store.Find(u"hvcable", nullptr));
    // Running the set-up again must not make a new key, so the contents are compared and not just
    // the file's presence.
    EXPECT_EQ(firstKey, hvtest::ReadFile(certificates / "hvnshare.key.pem"));
}

TEST(MachineSetUp, AFolderThatCannotHoldCertificatesFails) {
    PrivateComputer computer;
    // An ordinary file stands where the folder should be. This stops even root, whom a folder
    // without write permission would not.
    hvtest::WriteFile(computer.dir() / "not-a-folder", "x");
    hvtest::ScopedEnv folder(Transports::CMachineCertificateStore::kFolderVariable,
                             (computer.dir() / "not-a-folder").string());
    EXPECT_EQ(0, CCoreUiState::SetUpMachine());
}

}  // namespace
