#pragma once
// Firewall rules that let the other computer reach this one.
//
//   SmartPtr<CWindowsFirewall> fw = new CWindowsFirewall();
//   if (fw->Initialize() && !fw->FindRule(u"Halvern Share")) {
//       SmartPtr<CFirewallRule> rule = CFirewallRule::CreateNewRule(u"Halvern Share");
//       rule->set_InterfaceName(u"p2p0");        // or set_RemoteAddresses(u"169.254.0.0/16")
//       rule->set_LocalPorts(u"5000,5001");
//       rule->set_Enabled(1);
//       fw->AddRule(rule);
//   }
//
// Three backends keep the rule set, chosen in this order:
//   - where firewalld runs (org.fedoraproject.FirewallD1 on the system bus),
//     rules become its runtime rich rules in the zone of the rule's
//     interface (every active zone for a rule without one);
//   - where `nft` can be run, rules become nftables rules in the table
//     "inet halvern_share" (an input chain that accepts what a rule names
//     and leaves everything else to the system's own rules). An accept there
//     opens nothing while another table's input chain drops by policy (a
//     hand-written default-deny rule set): such a rule is reported as not
//     made, and the log names the ports and addresses to open;
//   - elsewhere the rules are only recorded in this process (the firewall is
//     reported as unmanaged, get_IsManaged 0) and FindRule finds them again.
// A rule for firewalld or nft must be limited to an interface or to remote
// addresses and name its local ports, and every text that goes into nft's
// command or a rich rule is checked first (nft is run with an argument
// array, never a shell).
// A process-wide default backend (SetDefaultBackend) replaces that choice for
// every firewall object made afterwards (tests, so that they never touch the
// host's rules). Failures give null or FALSE, never exceptions (argument
// checks aside).
//
// A rule found by FindRule and changed is put back with UpdateRule, which
// replaces every rule of that name by the changed one (nft: in one
// transaction), so a rule set never holds two rules of one name because the
// same rule was made twice.
#include <cstdint>
#include <string>
#include <vector>

#include "Base/List.h"
#include "Base/Lock.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"

namespace AdvancedPlatform {

constexpr int NET_FW_IP_PROTOCOL_TCP = 6;
constexpr int NET_FW_IP_PROTOCOL_UDP = 17;
constexpr int NET_FW_IP_PROTOCOL_ANY = 256;

// The properties of one rule (what the firewall keeps). A new one has a null
// name, null grouping, description and application, "*" for addresses and
// ports, "All" interface types, no interface name, any protocol, disabled.
class CFirewallRuleObject : public virtual Base::Object {
public:
    CFirewallRuleObject();

    Base::String Name;
    Base::String Grouping;
    Base::String Description;
    Base::String ApplicationName;
    Base::String LocalAddresses;
    Base::String RemoteAddresses;
    Base::String InterfaceTypes;
    Base::String InterfaceName;  // a network interface's name, empty for any
    Base::String LocalPorts;     // "5000", "5000,5001", "6000-6010", or "*"
    int Protocol;                // NET_FW_IP_PROTOCOL_*
    int Enabled;
};

class CFirewallRule : public virtual Base::Object {
public:
    // Null fwRule: ArgumentNullException "Argument fwRule is NULL".
    explicit CFirewallRule(Base::SmartPtr<CFirewallRuleObject> fwRule);

    // A new rule with only its name set, not yet in any rule set. Null or
    // empty name: ArgumentNullException "Argument name is NULL or empty".
    static Base::SmartPtr<CFirewallRule> CreateNewRule(Base::String name);

    // The name; a null String when the rule has none.
    Base::String get_Name();

    // Null or empty: ArgumentNullException "Argument val is NULL or empty".
    void set_Name(Base::String val);
    // Null: ArgumentNullException "Argument val is NULL" (empty is accepted).
    void set_Group(Base::String val);
    void set_Description(Base::String val);
    void set_ApplicationName(Base::String val);
    void set_LocalAddresses(Base::String val);
    void set_RemoteAddresses(Base::String val);
    void set_InterfaceTypes(Base::String val);
    void set_InterfaceName(Base::String val);
    void set_LocalPorts(Base::String val);
    void set_Protocol(int protocol);
    void set_Enabled(int enabled);

    Base::SmartPtr<CFirewallRuleObject> get_Object() const { return m_Rule; }

private:
    Base::SmartPtr<CFirewallRuleObject> m_Rule;
};

// Where rules are kept.
class IFirewallBackend : public virtual Base::Object {
public:
    // Every rule in enumeration order; FALSE when the rules cannot be read.
    virtual int GetRules(std::vector<Base::SmartPtr<CFirewallRuleObject>>& rules) = 0;
    // TRUE when the rule was accepted into the rule set.
    virtual int AddRule(CFirewallRuleObject* rule) = 0;
    // Replaces every rule named like `rule` by `rule` (adds it when there is
    // none); TRUE when the rule set now holds it. A refused rule changes
    // nothing.
    virtual int UpdateRule(CFirewallRuleObject* rule) = 0;
    // 1 when rules really filter traffic, 0 when they are only recorded.
    virtual int get_IsManaged() = 0;
};

// Rules recorded in memory. The shared instance serves every firewall object
// of the process that found no nft.
class CRecordingFirewallBackend : public IFirewallBackend {
public:
    CRecordingFirewallBackend();
    static Base::SmartPtr<CRecordingFirewallBackend> Shared();

    int GetRules(std::vector<Base::SmartPtr<CFirewallRuleObject>>& rules) override;
    // Keeps the rule object itself (later setters show in the rule set).
    int AddRule(CFirewallRuleObject* rule) override;
    // Drops the other objects of that name and keeps this one in the place
    // of the first of them (at the end when there was none).
    int UpdateRule(CFirewallRuleObject* rule) override;
    int get_IsManaged() override { return 0; }

    // Makes reading and adding fail (to stand for a rule set that cannot be
    // obtained).
    void set_Unavailable(int unavailable);

private:
    std::vector<Base::SmartPtr<CFirewallRuleObject>> m_Rules;
    int m_Unavailable;
    Base::Lock m_Lock;
};

// Rules kept by nftables through the `nft` program.
class CNftFirewallBackend : public IFirewallBackend {
public:
    // program: the nft program ("nft" is looked up in PATH); table: the name
    // of the table in the inet family.
    explicit CNftFirewallBackend(std::string program = "nft", std::string table = "halvern_share");

    // Whether nft can be run and list the rule set here.
    int IsAvailable();

    int GetRules(std::vector<Base::SmartPtr<CFirewallRuleObject>>& rules) override;
    // Refuses (FALSE) a rule without a usable name, without an interface name
    // or remote addresses to limit it, without local ports, or with any text
    // nft's command language could misread.
    int AddRule(CFirewallRuleObject* rule) override;
    // Deletes the rules whose comment is the rule's name (by their handles)
    // and adds the rule, all in one nft transaction; the same checks as
    // AddRule, made before anything is deleted.
    int UpdateRule(CFirewallRuleObject* rule) override;
    int get_IsManaged() override { return 1; }

    // The nft arguments (after the program name) that add the rule; empty
    // when the rule is refused.
    std::vector<std::string> BuildAddRuleArguments(const CFirewallRuleObject* rule) const;
    // The handles of the rules whose comment is `name`, read from the text of
    // "nft -a list chain" (lines ending in `comment "<name>" # handle <n>`).
    static std::vector<std::string> FindRuleHandles(const std::string& listing, const std::string& name);

    // The input chain of another table than `ownTable` ("inet <name>") that
    // drops by policy, read from the text of "nft list chains": "<family>
    // <table> <chain>", empty when there is none.
    static std::string FindDroppingInputChain(const std::string& listing, const std::string& ownTable);
    // "tcp and udp ports 6547-6562 from 169.254.0.0/16 on p2p0": what a rule
    // opens, for the log.
    static std::string DescribeOpening(const CFirewallRuleObject* rule);

    // The checks on texts bound for nft's command.
    static bool IsValidRuleName(const std::string& name);
    static bool IsValidInterfaceName(const std::string& name);
    // Comma-separated IPv4 or IPv6 addresses with optional prefix lengths,
    // all of one family; *family receives 4 or 6.
    static bool ParseAddresses(const std::string& text, std::vector<std::string>& out, int* family);
    // Comma-separated ports (1-65535) and ranges "a-b" with a <= b.
    static bool ParsePorts(const std::string& text, std::vector<std::string>& out);

private:
    int Run(const std::vector<std::string>& args, std::string* output);
    int EnsureChain();
    // False (and the log line) when another input chain drops by policy.
    bool OtherChainsLetThrough(const CFirewallRuleObject* rule);

    std::string m_Program;
    std::string m_Table;
};

// Rules kept by firewalld through its D-Bus interface (system bus). Each rule
// becomes runtime rich rules, one per remote address and port for each
// protocol ("rule family=\"ipv4\" source address=\"169.254.0.0/16\" port
// port=\"6547-6562\" protocol=\"tcp\" accept"), in the zone of its interface
// (getZoneOfInterface; the default zone when the interface has none), or in
// every active zone when the rule names no interface. Runtime rules last
// until firewalld reloads. Rich rules carry no name, so the backend keeps
// what it made (the shared instance serves the whole process): GetRules
// gives those rules, and UpdateRule removes the rich rules made for that
// name before it adds the new ones. A rich rule that firewalld holds
// already counts as made. A disabled rule adds no rich rule.
class CFirewalldBackend : public IFirewallBackend {
public:
    CFirewalldBackend();
    static Base::SmartPtr<CFirewalldBackend> Shared();

    // Whether firewalld answers on the system bus.
    int IsAvailable();

    int GetRules(std::vector<Base::SmartPtr<CFirewallRuleObject>>& rules) override;
    // The checks of CNftFirewallBackend::AddRule; then every rich rule of
    // the rule in each of its zones (TRUE when all were added).
    int AddRule(CFirewallRuleObject* rule) override;
    int UpdateRule(CFirewallRuleObject* rule) override;
    int get_IsManaged() override { return 1; }

    // The rich rules of a rule; empty when it is refused or disabled
    // (*refused tells which).
    static std::vector<std::string> BuildRichRules(const CFirewallRuleObject* rule, bool* refused = nullptr);

private:
    struct Made {
        Base::SmartPtr<CFirewallRuleObject> rule;
        std::vector<std::pair<std::string, std::string>> richRules;  // zone, rich rule
    };
    bool Zones(const CFirewallRuleObject* rule, std::vector<std::string>& zones);
    // Adds the rule's rich rules; what was added goes to *made. False (all
    // of them taken back) on a failure.
    bool Put(const CFirewallRuleObject* rule, std::vector<std::pair<std::string, std::string>>* made);
    void Take(const std::vector<std::pair<std::string, std::string>>& richRules);

    std::vector<Made> m_Made;
    Base::Lock m_Lock;
};

class CWindowsFirewall : public virtual Base::Object {
public:
    // Initialize picks the backend: firewalld where it runs, else nft when it
    // can be run, else the shared recording backend.
    CWindowsFirewall();
    // Initialize uses this backend (tests; a null backend makes Initialize fail).
    explicit CWindowsFirewall(Base::SmartPtr<IFirewallBackend> backend);

    // TRUE when a backend is ready; every other operation needs it.
    int Initialize();
    // Every rule, each in a new CFirewallRule; null before Initialize or when
    // the rules cannot be read.
    Base::SmartPtr<Base::List<Base::SmartPtr<CFirewallRule>>> GetRules();
    // The first rule whose name equals name exactly (code unit by code unit);
    // null when none does, before Initialize or when the rules cannot be
    // read. Null or empty name: ArgumentNullException "Argument name is NULL
    // or empty".
    Base::SmartPtr<CFirewallRule> FindRule(Base::String name);
    // Adds the rule to the rule set; TRUE when accepted. Null rule:
    // ArgumentNullException "Argument rule is NULL". FALSE before Initialize.
    int AddRule(Base::SmartPtr<CFirewallRule> rule);
    // Puts a changed rule back (IFirewallBackend::UpdateRule); TRUE when the
    // rule set holds it. Null rule: ArgumentNullException "Argument rule is
    // NULL". FALSE before Initialize.
    int UpdateRule(Base::SmartPtr<CFirewallRule> rule);
    // 1 when rules filter traffic, 0 when they are only recorded or before
    // Initialize.
    int get_IsManaged();

    // The backend that firewall objects made with the first constructor use
    // from now on instead of choosing one (null: choose again). Any thread.
    static void SetDefaultBackend(Base::SmartPtr<IFirewallBackend> backend);
    static Base::SmartPtr<IFirewallBackend> GetDefaultBackend();

private:
    Base::SmartPtr<IFirewallBackend> m_Requested;
    Base::SmartPtr<IFirewallBackend> m_Policy;  // null until Initialize succeeded
    bool m_Choose;
};

}  // namespace AdvancedPlatform
