/*
 * Exercises a firewall rule object, the front end that adds, updates and finds rules by name, and
 * the backends below it: one that records rules, one that drives nft and one that talks to
 * firewalld over D-Bus. A rule starts from its name, is narrowed by setters and then goes through
 * the front end to its backend. The front end needs a successful Initialize first; it reports
 * failure as 0 or an empty pointer and throws for bad arguments. Text building and parsing are
 * checked as plain strings, while nft runs in a network namespace and firewalld is a mock. The
 * default backend is static state that tests share.
 */
#include "AdvancedPlatform/WindowsFirewall.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "Base/tests/ThrowCheck.h"
#include "DbusMock.h"
#include "NetNamespace.h"
#include "TempDir.h"
#include "TransportLog.h"

using AdvancedPlatform::CFirewallRule;
using AdvancedPlatform::CFirewallRuleObject;
using AdvancedPlatform::CNftFirewallBackend;
using AdvancedPlatform::CRecordingFirewallBackend;
using AdvancedPlatform::CWindowsFirewall;
using Base::SmartPtr;
using Base::String;

namespace {

// The description is set even when it is left out, so such a rule holds an empty text rather than
// a null one. The lookups below rely on this when they expect u"" for a rule that was given only a
// name.
SmartPtr<CFirewallRule> NamedRule(const char16_t* name, const char16_t* description = u"") {
    SmartPtr<CFirewallRule> rule = CFirewallRule::CreateNewRule(name);
    rule->set_Description(description);
    return rule;
}

// The separator is skipped while the result is still empty, so {"a", "b"} becomes "a b". An empty
// vector becomes "", which lets the argument table compare a refused rule with an empty expected
// text.
std::string Join(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) s += (s.empty() ? "" : " ") + a;
    return s;
}

}  // namespace

TEST(FirewallRule, CreateNewRuleSetsOnlyTheName) {
    SmartPtr<CFirewallRule> rule = CFirewallRule::CreateNewRule(u"Halvern Share");
    EXPECT_EQ(String(u"Halvern Share"), rule->get_Name());
    // This is the rule's own object, not a snapshot: it is fetched once here, and the set_Enabled
    // calls further down show through it.
    SmartPtr<CFirewallRuleObject> o = rule->get_Object();
    // Null marks a text that was not set, which differs from an empty text set on purpose.
    EXPECT_TRUE(o->Grouping.IsNull());
    EXPECT_TRUE(o->Description.IsNull());
    EXPECT_TRUE(o->ApplicationName.IsNull());
    // The address and interface type defaults match everything. A rule left like this limits
    // nothing, which is why the nft backend refuses it until an interface or an address is given.
    EXPECT_EQ(String(u"*"), o->LocalAddresses);
    EXPECT_EQ(String(u"*"), o->RemoteAddresses);
    EXPECT_EQ(String(u"All"), o->InterfaceTypes);
    EXPECT_EQ(0, o->Enabled);
    // A value other than 0 is stored as 1, so 5 reads back as 1 and callers can compare Enabled
    // with 1.
    rule->set_Enabled(5);
    EXPECT_EQ(1, o->Enabled);
    rule->set_Enabled(0);
    EXPECT_EQ(0, o->Enabled);
}

TEST(FirewallRule, ArgumentChecks) {
    using basetest::Throws;
    using Base::ArgumentNullException;
    // The braces matter: with parentheses this line would declare a function named r, no
    // constructor would run and nothing would be thrown.
    EXPECT_TRUE(Throws<ArgumentNullException>([] { CFirewallRule r{SmartPtr<CFirewallRuleObject>()}; },
                                              u"Argument fwRule is NULL"));
    EXPECT_TRUE(Throws<ArgumentNullException>([] { CFirewallRule::CreateNewRule(String(nullptr)); },
                                              u"Argument name is NULL or empty"));
    EXPECT_TRUE(Throws<ArgumentNullException>([] { CFirewallRule::CreateNewRule(u""); },
                                              u"Argument name is NULL or empty"));
    // The name is the one text that may be neither null nor empty, after creation as well, since
    // rules are looked up by it.
    SmartPtr<CFirewallRule> rule = CFirewallRule::CreateNewRule(u"r");
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { rule->set_Name(u""); }, u"Argument val is NULL or empty"));
    EXPECT_TRUE(Throws<ArgumentNullException>([&] { rule->set_Name(String(nullptr)); },
                                              u"Argument val is NULL or empty"));
    using Setter = void (CFirewallRule::*)(String);
    // Pointers to members let one loop run the same check on each of these setters. set_Name is
    // left out because it also refuses the empty text that these accept.
    const Setter setters[] = {&CFirewallRule::set_Group,          &CFirewallRule::set_Description,
                              &CFirewallRule::set_ApplicationName, &CFirewallRule::set_LocalAddresses,
                              &CFirewallRule::set_RemoteAddresses, &CFirewallRule::set_InterfaceTypes,
                              &CFirewallRule::set_InterfaceName,   &CFirewallRule::set_LocalPorts};
    for (Setter s : setters) {
        EXPECT_TRUE(Throws<ArgumentNullException>([&] { ((*rule).*s)(String(nullptr)); }, u"Argument val is NULL"));
        ((*rule).*s)(u"");  // an empty text is accepted
    }
    // The loop's last call on each setter passed an empty text, so Grouping is now empty instead
    // of null. The name is still "r": a refused set_Name changes nothing.
    EXPECT_EQ(String(u""), rule->get_Object()->Grouping);
    EXPECT_EQ(String(u"r"), rule->get_Name());
}

TEST(WindowsFirewall, BeforeInitializeNothingWorks) {
    // The test keeps its own pointer to the backend so that it can later look behind the front
    // end.
    SmartPtr<CRecordingFirewallBackend> backend = new CRecordingFirewallBackend();
    SmartPtr<CWindowsFirewall> fw = new CWindowsFirewall(backend.Get());
    EXPECT_EQ(0, fw->AddRule(NamedRule(u"a")));
    EXPECT_FALSE(fw->FindRule(u"a"));
    EXPECT_FALSE(fw->GetRules());
    EXPECT_EQ(0, fw->get_IsManaged());
    std::vector<SmartPtr<CFirewallRuleObject>> rules;
    // The backend is asked directly because the front end returns no list before Initialize. The
    // call succeeds with no rules, so the refused AddRule did not reach the backend.
    ASSERT_EQ(1, backend->GetRules(rules));
    EXPECT_TRUE(rules.empty());

    // A null backend is accepted by the constructor and shows up only as a failed Initialize.
    // AddRule afterwards returns 0 and does not crash.
    SmartPtr<CWindowsFirewall> none = new CWindowsFirewall(SmartPtr<AdvancedPlatform::IFirewallBackend>());
    EXPECT_EQ(0, none->Initialize());
    EXPECT_EQ(0, none->AddRule(NamedRule(u"a")));
}

// Bad arguments throw, unlike an unavailable rule set, which gives 0 or an empty pointer. The
// firewall is initialized first so that the checks are seen in its working state.
TEST(WindowsFirewall, ArgumentChecks) {
    SmartPtr<CWindowsFirewall> fw = new CWindowsFirewall(new CRecordingFirewallBackend());
    ASSERT_EQ(1, fw->Initialize());
    EXPECT_TRUE(basetest::Throws<Base::ArgumentNullException>([&] { fw->FindRule(String(nullptr)); },
                                                              u"Argument name is NULL or empty"));
    EXPECT_TRUE(basetest::Throws<Base::ArgumentNullException>([&] { fw->FindRule(u""); },
                                                              u"Argument name is NULL or empty"));
    EXPECT_TRUE(basetest::Throws<Base::ArgumentNullException>([&] { fw->AddRule(SmartPtr<CFirewallRule>()); },
                                                              u"Argument rule is NULL"));
}

TEST(WindowsFirewall, FindRuleIsExactAndTakesTheFirst) {
    SmartPtr<CWindowsFirewall> fw = new CWindowsFirewall(new CRecordingFirewallBackend());
    ASSERT_EQ(1, fw->Initialize());
    // Initialize can succeed without the firewall being managed: the recording backend only keeps
    // rules and applies none to the system.
    EXPECT_EQ(0, fw->get_IsManaged());
    ASSERT_EQ(1, fw->AddRule(NamedRule(u"Other")));
    // Adding a second rule with a name already in use succeeds and keeps both. UpdateRule is the
    // call that replaces by name.
    ASSERT_EQ(1, fw->AddRule(NamedRule(u"Halvern Share", u"first")));
    ASSERT_EQ(1, fw->AddRule(NamedRule(u"Halvern Share", u"second")));
    ASSERT_EQ(1, fw->AddRule(NamedRule(u"Halvern Share Extra")));

    // The description tells apart rules that share a name: "first" proves that the earlier of the
    // two was returned. Lookups differing in letter case, with a trailing space or with only a
    // prefix of the name must find nothing.
    struct Case {
        const char16_t* name;
        const char16_t* description;  // null: not found
    };
    const Case cases[] = {
        {u"Halvern Share", u"first"}, {u"halvern share", nullptr}, {u"HALVERN SHARE", nullptr},
        {u"Halvern Share ", nullptr}, {u"Halvern", nullptr},       {u"Other", u""},
        {u"Halvern Share Extra", u""},
    };
    for (const Case& c : cases) {
        SmartPtr<CFirewallRule> found = fw->FindRule(c.name);
        if (!c.description) {
            EXPECT_FALSE(found) << String(c.name).ToUtf8String();
        } else {
            // The test has to stop here on a missing rule, because the next lines dereference it.
            ASSERT_TRUE(found) << String(c.name).ToUtf8String();
            EXPECT_EQ(String(c.name), found->get_Name());
            EXPECT_EQ(String(c.description), found->get_Object()->Description);
        }
    }
    // The list keeps the order of adding and includes both rules of the same name: "Other" is at
    // index 0, the pair at 1 and 2, and "Halvern Share Extra" at 3.
    SmartPtr<Base::List<SmartPtr<CFirewallRule>>> all = fw->GetRules();
    ASSERT_TRUE(all);
    ASSERT_EQ(4, all->get_Count());
    EXPECT_EQ(String(u"Other"), all->get_Item(0)->get_Name());
    EXPECT_EQ(String(u"Halvern Share Extra"), all->get_Item(3)->get_Name());
}

TEST(WindowsFirewall, UnavailableRuleSetAndRetry) {
    SmartPtr<CRecordingFirewallBackend> backend = new CRecordingFirewallBackend();
    SmartPtr<CWindowsFirewall> fw = new CWindowsFirewall(backend.Get());
    ASSERT_EQ(1, fw->Initialize());
    SmartPtr<CFirewallRule> rule = NamedRule(u"r");
    // From here the backend fails although Initialize succeeded, so each call has to report the
    // failure itself.
    backend->set_Unavailable(1);
    EXPECT_EQ(0, fw->AddRule(rule));
    // An unreadable rule set gives a null list, whereas a readable one without rules gives a list
    // with a count of 0. Callers can tell the two apart.
    EXPECT_FALSE(fw->GetRules());
    EXPECT_FALSE(fw->FindRule(u"r"));
    backend->set_Unavailable(0);
    EXPECT_EQ(1, fw->AddRule(rule));  // the same rule object, again
    SmartPtr<CFirewallRule> found = fw->FindRule(u"r");
    ASSERT_TRUE(found);
    // A recorded rule is the object itself: later changes show.
    rule->set_Group(u"Group");
    EXPECT_EQ(String(u"Group"), found->get_Object()->Grouping);
}

TEST(WindowsFirewall, DefaultBackendFindsItsRulesAgain) {
    SmartPtr<CWindowsFirewall> fw = new CWindowsFirewall();
    ASSERT_EQ(1, fw->Initialize());
    // A rule with nothing but a name is refused by the nft backend, so the adding below can only
    // be expected to work where rules are merely recorded.
    if (fw->get_IsManaged()) GTEST_SKIP() << "nft runs here; its rules are tested in a network namespace";
    // The name ends in a letter outside ASCII, so the lookup also covers text that a narrow
    // conversion would damage.
    std::u16string name = u"Recorded rule " + std::u16string(u"\u00E9");
    ASSERT_EQ(1, fw->AddRule(NamedRule(name.c_str())));
    // A second firewall object finds the rule of the first, so the default store is shared between
    // objects and not owned by one of them.
    SmartPtr<CWindowsFirewall> again = new CWindowsFirewall();
    ASSERT_EQ(1, again->Initialize());
    EXPECT_TRUE(again->FindRule(String(name)));
}

// Only the argument list is built and compared; no nft program has to run. The rule's texts end up
// inside an nft command, so each one must pass a check, and one bad text refuses the whole rule.
TEST(NftBackend, AddRuleArguments) {
    struct Case {
        const char16_t* name;
        const char16_t* interfaceName;
        const char16_t* remote;
        const char16_t* local;
        const char16_t* ports;
        // 6 gives tcp and 17 gives udp. 256 gives both through "meta l4proto { tcp,udp }" with "th
        // dport", and 1 is refused.
        int protocol;
        // A disabled rule is still written, but with "continue" in place of "accept": nft lists
        // it, while the packet goes on to the next rule undecided.
        int enabled;
        const char* expected;  // empty: refused
    };
    const Case cases[] = {
        {u"Halvern Share", u"p2p0", u"*", u"*", u"5000,5001", 6, 1,
         "add rule inet t input iifname \"p2p0\" tcp dport { 5000,5001 } accept comment \"Halvern Share\""},
        {u"Subnet", u"", u"169.254.0.0/16", u"*", u"6000-6010", 17, 1,
         "add rule inet t input ip saddr { 169.254.0.0/16 } udp dport { 6000-6010 } accept comment \"Subnet\""},
        {u"Both", u"p2p0", u"169.254.1.2, 169.254.1.3", u"169.254.1.1", u"7000", 256, 0,
         "add rule inet t input iifname \"p2p0\" ip saddr { 169.254.1.2,169.254.1.3 } ip daddr { 169.254.1.1 } "
         "meta l4proto { tcp,udp } th dport { 7000 } continue comment \"Both\""},
        {u"Six", u"", u"FE80::0:1/64", u"*", u"80", 6, 1,
         "add rule inet t input ip6 saddr { fe80::1/64 } tcp dport { 80 } accept comment \"Six\""},
        // Refused: not limited, no ports, bad texts, injection attempts.
        {u"Open", u"", u"*", u"*", u"5000", 6, 1, ""},
        {u"NoPorts", u"p2p0", u"*", u"*", u"*", 6, 1, ""},
        {u"Zero", u"p2p0", u"*", u"*", u"0", 6, 1, ""},
        {u"Big", u"p2p0", u"*", u"*", u"65536", 6, 1, ""},
        {u"Range", u"p2p0", u"*", u"*", u"10-5", 6, 1, ""},
        {u"Quote\" ; flush ruleset ; \"", u"p2p0", u"*", u"*", u"5000", 6, 1, ""},
        {u"Back\\slash", u"p2p0", u"*", u"*", u"5000", 6, 1, ""},
        {u"Line\nbreak", u"p2p0", u"*", u"*", u"5000", 6, 1, ""},
        {u"If", u"p2p0\" accept ; flush ruleset", u"*", u"*", u"5000", 6, 1, ""},
        {u"If", u"much-too-long-name0", u"*", u"*", u"5000", 6, 1, ""},
        {u"Addr", u"", u"169.254.0.0/16 } accept", u"*", u"5000", 6, 1, ""},
        {u"Addr", u"", u"LocalSubnet", u"*", u"5000", 6, 1, ""},
        {u"Addr", u"", u"169.254.0.0/33", u"*", u"5000", 6, 1, ""},
        {u"Mixed", u"", u"169.254.0.1,fe80::1", u"*", u"5000", 6, 1, ""},
        {u"Ports", u"p2p0", u"*", u"*", u"5000;", 6, 1, ""},
        {u"Proto", u"p2p0", u"*", u"*", u"5000", 1, 1, ""},
    };
    CNftFirewallBackend nft("nft", "t");
    for (const Case& c : cases) {
        SmartPtr<CFirewallRule> rule = CFirewallRule::CreateNewRule(c.name);
        rule->set_InterfaceName(c.interfaceName);
        rule->set_RemoteAddresses(c.remote);
        rule->set_LocalAddresses(c.local);
        rule->set_LocalPorts(c.ports);
        rule->set_Protocol(c.protocol);
        rule->set_Enabled(c.enabled);
        // A refused rule gives an empty vector, which Join turns into the empty text of its row.
        EXPECT_EQ(c.expected, Join(nft.BuildAddRuleArguments(rule->get_Object().Get())))
            << String(c.name).ToUtf8String();
    }
    // A rule made by CreateNewRule alone is not limited: refused here.
    EXPECT_TRUE(nft.BuildAddRuleArguments(CFirewallRule::CreateNewRule(u"x")->get_Object().Get()).empty());
    // This pins the length limit from both sides: 128 characters are refused, and dropping one
    // leaves 127, which is accepted.
    std::string longName(128, 'n');
    EXPECT_FALSE(CNftFirewallBackend::IsValidRuleName(longName));
    EXPECT_TRUE(CNftFirewallBackend::IsValidRuleName(longName.substr(1)));
}

TEST(NftBackend, RulesInANetworkNamespace) {
    HV_REQUIRE_NET_NAMESPACES();
    hvtest::NetNamespace ns("fw");
    ASSERT_TRUE(ns.ok()) << ns.error();
    // An ASSERT inside the lambda leaves only the lambda, and the test goes on after Run. The
    // check of ran afterwards shows that the body was run at all.
    bool ran = ns.Run([&] {
        SmartPtr<CNftFirewallBackend> nft = new CNftFirewallBackend("nft", "halvern_share_test");
        if (!nft->IsAvailable()) {
            ADD_FAILURE() << "nft cannot be run in the namespace";
            return;
        }
        SmartPtr<CWindowsFirewall> fw = new CWindowsFirewall(nft.Get());
        ASSERT_EQ(1, fw->Initialize());
        EXPECT_EQ(1, fw->get_IsManaged());
        SmartPtr<Base::List<SmartPtr<CFirewallRule>>> before = fw->GetRules();
        ASSERT_TRUE(before);  // no table yet: an empty rule set
        EXPECT_EQ(0, before->get_Count());
        // Looking for a rule before the table exists is an ordinary miss, not an error.
        EXPECT_FALSE(fw->FindRule(u"Halvern Share"));

        SmartPtr<CFirewallRule> first = CFirewallRule::CreateNewRule(u"Halvern Share");
        first->set_InterfaceName(u"lo");
        first->set_LocalPorts(u"5000,5001");
        first->set_Protocol(AdvancedPlatform::NET_FW_IP_PROTOCOL_TCP);
        first->set_Enabled(1);
        ASSERT_EQ(1, fw->AddRule(first));
        // The second rule shares the name but is limited by a remote address and has no interface.
        // That makes it a valid rule, and lets InterfaceName show which of the two a lookup
        // returned.
        SmartPtr<CFirewallRule> second = CFirewallRule::CreateNewRule(u"Halvern Share");
        second->set_RemoteAddresses(u"169.254.0.0/16");
        second->set_LocalPorts(u"6000");
        ASSERT_EQ(1, fw->AddRule(second));
        // Without an interface or an address the rule would match traffic from anywhere, so it is
        // refused. The count of 2 at the end confirms that it left nothing behind.
        EXPECT_EQ(0, fw->AddRule(CFirewallRule::CreateNewRule(u"Unlimited")));

        SmartPtr<CFirewallRule> found = fw->FindRule(u"Halvern Share");
        ASSERT_TRUE(found);
        EXPECT_EQ(String(u"lo"), found->get_Object()->InterfaceName);  // the first of the two
        EXPECT_EQ(1, found->get_Object()->Enabled);
        EXPECT_FALSE(fw->FindRule(u"halvern share"));
        EXPECT_FALSE(fw->FindRule(u"Unlimited"));
        SmartPtr<Base::List<SmartPtr<CFirewallRule>>> after = fw->GetRules();
        ASSERT_TRUE(after);
        EXPECT_EQ(2, after->get_Count());
    });
    EXPECT_TRUE(ran);
}

// Updating means: put the new rule where the first of that name stands, remove the others of that
// name, and leave different names alone.
TEST(WindowsFirewall, UpdateRuleLeavesOneRuleOfTheName) {
    SmartPtr<CRecordingFirewallBackend> backend = new CRecordingFirewallBackend();
    SmartPtr<CWindowsFirewall> fw = new CWindowsFirewall(backend.Get());
    EXPECT_EQ(0, fw->UpdateRule(NamedRule(u"a")));  // before Initialize
    ASSERT_EQ(1, fw->Initialize());
    ASSERT_EQ(1, fw->AddRule(NamedRule(u"a", u"first")));
    ASSERT_EQ(1, fw->AddRule(NamedRule(u"b")));
    ASSERT_EQ(1, fw->AddRule(NamedRule(u"a", u"second")));
    // The rules a(first), b, a(second) become a(third), b. Two rules remain, so the later
    // duplicate went away too.
    ASSERT_EQ(1, fw->UpdateRule(NamedRule(u"a", u"third")));
    SmartPtr<Base::List<SmartPtr<CFirewallRule>>> rules = fw->GetRules();
    ASSERT_TRUE(rules);
    ASSERT_EQ(2, rules->get_Count());
    EXPECT_EQ(String(u"a"), rules->get_Item(0)->get_Name());  // in the place of the first
    EXPECT_EQ(String(u"third"), rules->get_Item(0)->get_Object()->Description);
    EXPECT_EQ(String(u"b"), rules->get_Item(1)->get_Name());
    // A name not there yet is added at the end.
    ASSERT_EQ(1, fw->UpdateRule(NamedRule(u"c")));
    EXPECT_EQ(String(u"c"), fw->GetRules()->get_Item(2)->get_Name());
    backend->set_Unavailable(1);
    EXPECT_EQ(0, fw->UpdateRule(NamedRule(u"a")));
    // The backend is still unavailable here, yet the null rule throws instead of returning 0: the
    // argument is checked before the backend's state matters.
    EXPECT_TRUE(basetest::Throws<Base::ArgumentNullException>([&] { fw->UpdateRule(nullptr); },
                                                              u"Argument rule is NULL"));
}

TEST(WindowsFirewall, TheDefaultBackendServesNewFirewallObjects) {
    SmartPtr<CRecordingFirewallBackend> backend = new CRecordingFirewallBackend();
    // The default has to be set before a firewall object is made without a backend, as on the next
    // line.
    CWindowsFirewall::SetDefaultBackend(backend.Get());
    SmartPtr<CWindowsFirewall> fw = new CWindowsFirewall();
    ASSERT_EQ(1, fw->Initialize());
    ASSERT_EQ(1, fw->AddRule(NamedRule(u"only here")));
    std::vector<SmartPtr<CFirewallRuleObject>> rules;
    // Reading the recorder directly proves that the rule went to this backend and not to one
    // chosen automatically.
    ASSERT_EQ(1, backend->GetRules(rules));
    EXPECT_EQ(1u, rules.size());
    // A firewall made for a backend of its own keeps it.
    SmartPtr<CRecordingFirewallBackend> other = new CRecordingFirewallBackend();
    SmartPtr<CWindowsFirewall> own = new CWindowsFirewall(other.Get());
    ASSERT_EQ(1, own->Initialize());
    EXPECT_FALSE(own->FindRule(u"only here"));
    // The default outlives the test. Without this reset, later firewall objects made without a
    // backend would share this recorder and see its rule.
    CWindowsFirewall::SetDefaultBackend(nullptr);
    EXPECT_FALSE(CWindowsFirewall::GetDefaultBackend());
}

TEST(NftBackend, RuleHandlesAreFoundByTheExactName) {
    // The shape is that of an nft listing with handles, where each rule ends in its number. The
    // chain line has a handle as well but no comment, so handle 1 must not be taken for a rule.
    const std::string listing =
        "table inet halvern_share {\n"
        "\tchain input { # handle 1\n"
        "\t\ttype filter hook input priority filter; policy accept;\n"
        "\t\tiifname \"p2p0\" accept comment \"Halvern Share\" # handle 4\n"
        "\t\tip saddr 169.254.0.0/16 accept comment \"Halvern Share Wifi/Lan\" # handle 5\n"
        "\t\tiifname \"p2p1\" accept comment \"Halvern Share\" # handle 17\n"
        "\t\tiifname \"p2p2\" accept comment \"Halvern\" # handle 18\n"
        "\t}\n"
        "}\n";
    // The whole quoted comment is compared. Handles 4 and 17 match; 5 is left out because its
    // comment goes on after the name, and 18 because its comment is shorter. A looser match would
    // make an update delete rules of other names.
    EXPECT_EQ((std::vector<std::string>{"4", "17"}), CNftFirewallBackend::FindRuleHandles(listing, "Halvern Share"));
    EXPECT_EQ((std::vector<std::string>{"5"}), CNftFirewallBackend::FindRuleHandles(listing, "Halvern Share Wifi/Lan"));
    EXPECT_TRUE(CNftFirewallBackend::FindRuleHandles(listing, "Other").empty());
    EXPECT_TRUE(CNftFirewallBackend::FindRuleHandles("", "Halvern Share").empty());
}

TEST(NftBackend, UpdateRuleReplacesInANetworkNamespace) {
    HV_REQUIRE_NET_NAMESPACES();
    hvtest::NetNamespace ns("fwu");
    ASSERT_TRUE(ns.ok()) << ns.error();
    bool ran = ns.Run([&] {
        SmartPtr<CNftFirewallBackend> nft = new CNftFirewallBackend("nft", "halvern_share_update");
        ASSERT_TRUE(nft->IsAvailable()) << "nft cannot be run in the namespace";
        SmartPtr<CWindowsFirewall> fw = new CWindowsFirewall(nft.Get());
        ASSERT_EQ(1, fw->Initialize());
        // The interface limits the rule enough to be accepted. Ports are the only other difference
        // between rules of one name, so they show in the listing which rule survived.
        auto make = [](const char16_t* name, const char16_t* ports) {
            SmartPtr<CFirewallRule> rule = CFirewallRule::CreateNewRule(name);
            rule->set_InterfaceName(u"lo");
            rule->set_LocalPorts(ports);
            rule->set_Enabled(1);
            return rule;
        };
        ASSERT_EQ(1, fw->AddRule(make(u"Halvern Share", u"5000")));
        ASSERT_EQ(1, fw->AddRule(make(u"Halvern Share", u"5001")));
        // This name begins with the name being updated, so it would be lost if the update matched
        // by prefix.
        ASSERT_EQ(1, fw->AddRule(make(u"Halvern Share Wifi/Lan", u"6550")));
        // The first update turns two rules into one. The second repeats it with identical content
        // and must again end with one rule, so running the program many times does not pile up
        // rules.
        ASSERT_EQ(1, fw->UpdateRule(make(u"Halvern Share", u"6547-6562")));
        ASSERT_EQ(1, fw->UpdateRule(make(u"Halvern Share", u"6547-6562")));
        // A refused rule deletes nothing.
        SmartPtr<CFirewallRule> open = CFirewallRule::CreateNewRule(u"Halvern Share");
        // The rule has a port but no interface and no address. It must be refused before the old
        // rules are removed, or a failed update would leave the name without a rule.
        open->set_LocalPorts(u"1");
        EXPECT_EQ(0, fw->UpdateRule(open));
        SmartPtr<Base::List<SmartPtr<CFirewallRule>>> rules = fw->GetRules();
        ASSERT_TRUE(rules);
        // Rules are counted by name, not by position, so the test does not depend on where an
        // update puts the new rule.
        int same = 0, other = 0;
        for (int i = 0; i < rules->get_Count(); ++i) {
            if (rules->get_Item(i)->get_Name() == String(u"Halvern Share")) ++same;
            if (rules->get_Item(i)->get_Name() == String(u"Halvern Share Wifi/Lan")) ++other;
        }
        EXPECT_EQ(1, same);
        EXPECT_EQ(1, other);
        std::string listing;
        // The chain is read with nft itself, so the result does not rest on what the backend
        // reports.
        ASSERT_EQ(0, hvtest::RunProgram({"nft", "list", "chain", "inet", "halvern_share_update", "input"}, &listing));
        EXPECT_NE(std::string::npos, listing.find("6547-6562")) << listing;
        // Port 5001 belonged to the second of the duplicates. Its absence shows that the update
        // deleted more than the first match.
        EXPECT_EQ(std::string::npos, listing.find("5001")) << listing;
    });
    EXPECT_TRUE(ran);
}

// ---- Another table's default-deny input chain ---------------------------------------

TEST(NftBackend, FindsTheInputChainOfAnotherTableThatDropsByPolicy) {
    // This is the family and name of the table to skip: a dropping chain of our own must not count
    // as an obstacle.
    const std::string own = "inet halvern_share";
    struct Case {
        const char* name;
        std::string listing;
        // The answer has the form "family table chain", as in "ip filter INPUT"; empty means that
        // no such chain was found. Only chains on the input hook count, so a forward chain that
        // drops next to an accepting input gives an empty answer.
        std::string chain;
    } const cases[] = {
        {"firewalld's table",
         "table inet firewalld {\n\tchain filter_INPUT {\n\t\ttype filter hook input priority filter + 10; policy "
         "drop;\n\t}\n\tchain filter_FORWARD {\n\t\ttype filter hook forward priority filter + 10; policy drop;\n\t}\n}\n",
         "inet firewalld filter_INPUT"},
        {"iptables-nft",
         "table ip filter {\n\tchain INPUT {\n\t\ttype filter hook input priority filter; policy drop;\n\t}\n}\n",
         "ip filter INPUT"},
        {"accepting input, dropping forward",
         "table inet filter {\n\tchain input {\n\t\ttype filter hook input priority filter; policy accept;\n\t}\n"
         "\tchain forward {\n\t\ttype filter hook forward priority filter; policy drop;\n\t}\n}\n",
         ""},
        {"our own table",
         "table inet halvern_share {\n\tchain input {\n\t\ttype filter hook input priority filter; policy drop;\n\t}\n}\n",
         ""},
        {"nothing", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CNftFirewallBackend::FindDroppingInputChain(c.listing, own), c.chain) << c.name;
}

// In nftables an accept ends only the chain it stands in. The packet still passes other chains on
// the same hook, and a drop there is final. A rule in our own table would therefore open nothing,
// so it is reported as not made.
TEST(NftBackend, UnderADefaultDenyChainARuleIsReportedNotMadeWithWhatToOpen) {
    HV_REQUIRE_NET_NAMESPACES();
    hvtest::NetNamespace ns("fwd");
    ASSERT_TRUE(ns.ok()) << ns.error();
    std::string out;
    // The host's table is created before the firewall object exists, as it would be on a machine
    // whose own firewall is already running.
    ASSERT_EQ(0, ns.Exec({"nft", "add", "table", "inet", "hostfw"}, &out)) << out;
    ASSERT_EQ(0, ns.Exec({"nft", "add", "chain", "inet", "hostfw", "input", "{", "type", "filter", "hook", "input",
                          "priority", "0", ";", "policy", "drop", ";", "}"},
                         &out))
        << out;
    // Each call makes a fresh rule, so the attempts do not share an object. No protocol is set,
    // which is why the message names both tcp and udp.
    auto cable = [] {
        SmartPtr<CFirewallRule> rule = CFirewallRule::CreateNewRule(u"Halvern Share");
        rule->set_InterfaceName(u"p2p0");
        rule->set_RemoteAddresses(u"169.254.0.0/16");
        rule->set_LocalPorts(u"6547-6562");
        rule->set_Enabled(1);
        return rule;
    };
    bool ran = ns.Run([&] {
        transporttest::TransportLog log;
        SmartPtr<CNftFirewallBackend> nft = new CNftFirewallBackend("nft", "halvern_share_deny");
        SmartPtr<CWindowsFirewall> fw = new CWindowsFirewall(nft.Get());
        ASSERT_EQ(1, fw->Initialize());
        EXPECT_EQ(0, fw->AddRule(cable()));
        EXPECT_EQ(0, fw->UpdateRule(cable()));
        // One message comes from AddRule and one from UpdateRule. Its ports, addresses and
        // interface are taken from the refused rule, so the user learns exactly what to open in
        // the other chain.
        EXPECT_EQ(2u, log.Count("Firewall rule 'Halvern Share' not made: the input chain 'inet hostfw input' drops "
                                "what it does not accept itself; open tcp and udp ports 6547-6562 from "
                                "169.254.0.0/16 on p2p0 there"));
        // The refusal must not leave a rule that a later lookup would take for a working one.
        EXPECT_FALSE(fw->FindRule(u"Halvern Share"));
    });
    EXPECT_TRUE(ran);
    // Once that chain accepts by policy, the rule is made.
    ASSERT_EQ(0, ns.Exec({"nft", "chain", "inet", "hostfw", "input", "{", "policy", "accept", ";", "}"}, &out)) << out;
    ran = ns.Run([&] {
        // A new firewall object with the same table name starts over, so the result depends on the
        // chain's present policy and not on the earlier refusal.
        SmartPtr<CWindowsFirewall> fw = new CWindowsFirewall(new CNftFirewallBackend("nft", "halvern_share_deny"));
        ASSERT_EQ(1, fw->Initialize());
        EXPECT_EQ(1, fw->AddRule(cable()));
        EXPECT_TRUE(fw->FindRule(u"Halvern Share"));
    });
    EXPECT_TRUE(ran);
}

// ---- firewalld -------------------------------------------------------------------------

namespace {

// A stand-in for firewalld's runtime zones: the calls the rules make, with
// firewalld's errors for a rich rule added twice or removed when absent.
// Parameters: "zones" (zone -> its interfaces), "default" (the default zone).
constexpr const char* kFirewalldTemplate = R"PY(import dbus

BUS_NAME = 'org.fedoraproject.FirewallD1'
MAIN_OBJ = '/org/fedoraproject/FirewallD1'
MAIN_IFACE = 'org.fedoraproject.FirewallD1'
ZONE_IFACE = 'org.fedoraproject.FirewallD1.zone'
SYSTEM_BUS = True


def load(mock, parameters):
    mock.zones = dict(parameters.get('zones', {'public': []}))
    mock.default_zone = parameters.get('default', 'public')
    mock.rich = {zone: [] for zone in mock.zones}
    mock.AddMethods(MAIN_IFACE, [('getDefaultZone', '', 's', 'ret = self.default_zone')])
    mock.AddMethods(ZONE_IFACE, [
        # (No comprehensions: the method bodies run where they cannot see
        # their own locals.)
        ('getZoneOfInterface', 's', 's',
         'ret = ""\n'
         'for z in self.zones:\n'
         '    if args[0] in self.zones[z]:\n'
         '        ret = z'),
        ('getActiveZones', '', 'a{sa{sas}}',
         'ret = dbus.Dictionary({}, signature="sa{sas}")\n'
         'for z in self.zones:\n'
         '    if self.zones[z]:\n'
         '        ret[z] = dbus.Dictionary({"interfaces": dbus.Array(self.zones[z], signature="s")}, '
         'signature="sas")'),
        ('getRichRules', 's', 'as', 'ret = dbus.Array(self.rich.get(args[0], []), signature="s")'),
        ('addRichRule', 'ssi', 's',
         'if args[0] not in self.rich:\n'
         '    raise dbus.exceptions.DBusException("INVALID_ZONE: " + args[0], '
         'name="org.fedoraproject.FirewallD1.Exception")\n'
         'if args[1] in self.rich[args[0]]:\n'
         '    raise dbus.exceptions.DBusException("ALREADY_ENABLED: " + args[1], '
         'name="org.fedoraproject.FirewallD1.Exception")\n'
         'self.rich[args[0]].append(args[1])\n'
         'ret = args[0]'),
        ('removeRichRule', 'ss', 's',
         'if args[1] not in self.rich.get(args[0], []):\n'
         '    raise dbus.exceptions.DBusException("NOT_ENABLED: " + args[1], '
         'name="org.fedoraproject.FirewallD1.Exception")\n'
         'self.rich[args[0]].remove(args[1])\n'
         'ret = args[0]'),
    ])
)PY";

// The template as a file of the test's folder.
std::string FirewalldTemplate(const hvtest::TempDir& folder) {
    // The mock loads its template from a file, so the text is written into the test's folder,
    // which has to outlive the mock's start.
    const std::string path = (folder / "firewalld_mock.py").string();
    hvtest::WriteFile(path, kFirewalldTemplate);
    return path;
}

// Asks the mock directly, past the backend under test, for the rich rules of one zone in the order
// they were added.
std::vector<std::string> RichRules(hvtest::DbusMock& mock, const std::string& zone) {
    std::vector<hvtest::BusValue> reply;
    // A failed call or an empty reply becomes one text with the error. It matches no expected list
    // and is not empty either, so a broken bus cannot pass for a zone without rules, and the
    // failure shows its reason.
    if (!mock.Call(hvtest::DbusMock::Bus::System, "org.fedoraproject.FirewallD1", "/org/fedoraproject/FirewallD1",
                   "org.fedoraproject.FirewallD1.zone", "getRichRules", {hvtest::BusValue::Str(zone)}, &reply) ||
        reply.empty())
        return {"(no answer: " + mock.error() + ")"};
    return reply[0].StringItems();
}

}  // namespace

TEST(FirewalldBackend, RulesAreRuntimeRichRulesInTheZoneOfTheirInterface) {
    HV_REQUIRE_DBUSMOCK();
    hvtest::DbusMock mock;
    hvtest::TempDir folder;
    // The zones cover the cases of interest: "trusted" holds the rule's interface, "public" and
    // "home" are active through others, and "block" has no interface and so does not count as
    // active.
    ASSERT_TRUE(mock.Start(hvtest::DbusMock::Bus::System, FirewalldTemplate(folder),
                           R"({"zones": {"public": ["eth0"], "trusted": ["p2p0"], "home": ["wlan0"], "block": []},
                               "default": "public"})"))
        << mock.error();
    // This comes before the firewall object is made and initialized, so that the search for
    // firewalld reaches the mock.
    mock.ExportEnvironment();
    // firewalld wins over nft where it runs.
    CWindowsFirewall::SetDefaultBackend(nullptr);
    SmartPtr<CWindowsFirewall> fw = new CWindowsFirewall();
    ASSERT_EQ(1, fw->Initialize());
    EXPECT_EQ(1, fw->get_IsManaged());

    SmartPtr<CFirewallRule> cable = CFirewallRule::CreateNewRule(u"Halvern Share");
    cable->set_InterfaceName(u"p2p0");
    cable->set_LocalAddresses(u"169.254.0.0/16");
    cable->set_RemoteAddresses(u"169.254.0.0/16");
    cable->set_LocalPorts(u"6547-6562");
    cable->set_Enabled(1);
    // One rule becomes two rich rules because no protocol was set and a rich rule names a single
    // one. They go only to the zone of p2p0.
    ASSERT_EQ(1, fw->AddRule(cable));
    const std::string base = "rule family=\"ipv4\" source address=\"169.254.0.0/16\" destination address=\"169.254.0.0/16\" "
                             "port port=\"6547-6562\" protocol=";
    EXPECT_EQ(RichRules(mock, "trusted"), (std::vector<std::string>{base + "\"tcp\" accept", base + "\"udp\" accept"}));
    EXPECT_TRUE(RichRules(mock, "public").empty());

    // The network rule names no interface: every active zone gets it.
    SmartPtr<CFirewallRule> network = CFirewallRule::CreateNewRule(u"Halvern Share Wifi/Lan");
    // Each source address needs a rich rule of its own: two addresses, one port entry and one
    // protocol give two rich rules per zone. The local address keeps its default, so no
    // destination part is written.
    network->set_RemoteAddresses(u"169.254.20.0/24,169.254.21.0/24");
    network->set_LocalPorts(u"6550");
    network->set_Protocol(AdvancedPlatform::NET_FW_IP_PROTOCOL_TCP);
    network->set_Enabled(1);
    ASSERT_EQ(1, fw->AddRule(network));
    const std::vector<std::string> lan = {
        "rule family=\"ipv4\" source address=\"169.254.20.0/24\" port port=\"6550\" protocol=\"tcp\" accept",
        "rule family=\"ipv4\" source address=\"169.254.21.0/24\" port port=\"6550\" protocol=\"tcp\" accept"};
    EXPECT_EQ(RichRules(mock, "public"), lan);
    EXPECT_EQ(RichRules(mock, "home"), lan);
    // Two rich rules from the cable rule plus two from the network rule.
    EXPECT_EQ(RichRules(mock, "trusted").size(), 4u);
    EXPECT_TRUE(RichRules(mock, "block").empty());  // no interface in it

    // Found again and replaced in place: the old rich rules go.
    SmartPtr<CFirewallRule> found = fw->FindRule(u"Halvern Share");
    ASSERT_TRUE(found);
    // The found rule itself is changed and passed back, so the old rich rules, for tcp and udp on
    // 6547-6562, must be removed although the object no longer describes them.
    found->set_LocalPorts(u"6547");
    found->set_Protocol(AdvancedPlatform::NET_FW_IP_PROTOCOL_UDP);
    ASSERT_EQ(1, fw->UpdateRule(found));
    // The mock appends, so the zone went from cable tcp, cable udp and the two network entries to
    // just the network entries, with the new udp entry after them.
    std::vector<std::string> trusted = lan;
    trusted.push_back("rule family=\"ipv4\" source address=\"169.254.0.0/16\" destination address=\"169.254.0.0/16\" "
                      "port port=\"6547\" protocol=\"udp\" accept");
    EXPECT_EQ(RichRules(mock, "trusted"), trusted);
    // Rules are counted, not rich rules: the network rule is one although it has two entries in
    // each of three zones.
    EXPECT_EQ(2, fw->GetRules()->get_Count());
    // The same rule again (another run of the program): firewalld holds it
    // already, which counts as made.
    SmartPtr<CWindowsFirewall> again = new CWindowsFirewall(new AdvancedPlatform::CFirewalldBackend());
    ASSERT_EQ(1, again->Initialize());
    // The new backend object did not add these entries, and the mock answers ALREADY_ENABLED for
    // each. The call still returns 1, and the zone's list stays without duplicates.
    EXPECT_EQ(1, again->AddRule(network));
    EXPECT_EQ(RichRules(mock, "home"), lan);
    // Rules that could open more than meant are refused before firewalld is asked.
    SmartPtr<CFirewallRule> open = CFirewallRule::CreateNewRule(u"Open");
    open->set_LocalPorts(u"1");
    EXPECT_EQ(0, fw->AddRule(open));
    SmartPtr<CFirewallRule> odd = CFirewallRule::CreateNewRule(u"Odd");
    // The quote would end the address value inside the rich rule's text and let the rest be read
    // as further words, so the address is refused as malformed.
    odd->set_RemoteAddresses(u"169.254.0.0/16\" accept rule");
    odd->set_LocalPorts(u"1");
    EXPECT_EQ(0, fw->AddRule(odd));
}

// A bus is running but nothing on it owns the firewalld name. The backend must report this as
// unavailable, so that another one can be picked, and not treat a reachable bus as enough.
TEST(FirewalldBackend, WithoutFirewalldItIsNotChosen) {
    HV_REQUIRE_DBUSMOCK();
    hvtest::DbusMock mock;
    ASSERT_TRUE(mock.StartBus(hvtest::DbusMock::Bus::System)) << mock.error();
    mock.ExportEnvironment();
    SmartPtr<AdvancedPlatform::CFirewalldBackend> backend = new AdvancedPlatform::CFirewalldBackend();
    EXPECT_EQ(0, backend->IsAvailable());
}
