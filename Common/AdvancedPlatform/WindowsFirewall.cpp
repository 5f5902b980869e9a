/*
 * Turns rule objects into nftables rules and picks the backend that a CWindowsFirewall works on. A
 * caller fills in a CFirewallRule, a thin wrapper that shares one CFirewallRuleObject, and hands
 * it to CWindowsFirewall, which passes the inner object to the chosen backend. Initialize has to
 * succeed first, because without a policy the list is null and adding or updating returns 0. The
 * nft backend checks each text it uses, builds an argument list and runs the program; the
 * recording backend only keeps the objects in memory under its lock. Rules are recognised by name,
 * which nft carries as the rule's comment. Backends report failure as 0, while null arguments to
 * the wrappers throw.
 */
#include "AdvancedPlatform/WindowsFirewall.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "Base/Exception.h"
#include "Base/Log.h"

extern char** environ;

using Base::SmartPtr;
using Base::String;

namespace AdvancedPlatform {

namespace {

// Null gives empty text, which the callers read as "not set". Text that cannot be converted must
// not look the same, so it becomes one control character that the name, interface, address and
// port checks all refuse.
std::string Utf8(const String& s) {
    if (s.IsNull()) return std::string();
    std::optional<std::string> t = String::ToUtf8Text(s.c_str());
    return t ? *t : std::string("\x01");  // unpaired surrogates: never valid for nft
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Empty pieces are kept, so "80,,443" gives "80", "" and "443", and empty text gives one empty
// piece. The parsers then refuse the whole list instead of silently passing over a gap.
std::vector<std::string> SplitComma(const std::string& text) {
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        size_t c = text.find(',', at);
        parts.push_back(Trim(text.substr(at, c == std::string::npos ? std::string::npos : c - at)));
        if (c == std::string::npos) break;
        at = c + 1;
    }
    return parts;
}

// Decimal digits only: no sign, no blanks. The limit of five characters keeps v at 99999 at most,
// so it cannot overflow before the comparison with max. Leading zeros count towards the five:
// "00080" gives 80, "000080" is refused. On failure *value is left as it was.
bool ParseNumber(const std::string& s, unsigned long max, unsigned long* value) {
    if (s.empty() || s.size() > 5) return false;
    unsigned long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    if (v > max) return false;
    *value = v;
    return true;
}

// Runs program with args (argv, never a shell); stdin is /dev/null, stdout and
// stderr go to *output. The exit status, or -1.
int RunProgram(const std::string& program, const std::vector<std::string>& args, std::string* output) {
    int pipeFds[2];
    // Both ends are close-on-exec, so the child keeps just the copies that dup2 makes as its
    // descriptors 1 and 2.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    std::vector<std::string> all;
    all.push_back(program);
    all.insert(all.end(), args.begin(), args.end());
    // The pointers refer to the strings inside `all`, which must not be changed or destroyed until
    // the spawn has returned.
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go before the loop below; while it is open, read
    // would never report the end of the output.
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return -1;
    }
    std::string text;
    char buffer[4096];
    // The pipe is drained before waitpid, since a child blocked on a full pipe would never exit.
    for (;;) {
        ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Past 4 MiB (1 << 22 bytes) the output is still read but dropped, so the child can finish
        // while memory stays bounded.
        if (text.size() < (1u << 22)) text.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (output) *output = text;
    // A child ended by a signal has no exit status and counts as -1, though its output has already
    // been handed over.
    if (!WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

// ---- CFirewallRuleObject / CFirewallRule ------------------------------------------

CFirewallRuleObject::CFirewallRuleObject()
    : Name(nullptr),
      Grouping(nullptr),
      Description(nullptr),
      ApplicationName(nullptr),
      LocalAddresses(u"*"),
      RemoteAddresses(u"*"),
      InterfaceTypes(u"All"),
      InterfaceName(u""),
      LocalPorts(u"*"),
      Protocol(NET_FW_IP_PROTOCOL_ANY),
      Enabled(0) {}

CFirewallRule::CFirewallRule(SmartPtr<CFirewallRuleObject> fwRule) : m_Rule(fwRule) {
    if (!fwRule) HV_THROW(new Base::ArgumentNullException(u"Argument fwRule is NULL"));
}

// The new rule starts disabled, for any protocol, with "*" as addresses and ports. The nft backend
// refuses it in that state: the ports must be given as numbers, and an interface or a remote
// address must be set.
SmartPtr<CFirewallRule> CFirewallRule::CreateNewRule(String name) {
    if (name.IsNull() || name.get_Length() == 0)
        HV_THROW(new Base::ArgumentNullException(u"Argument name is NULL or empty"));
    SmartPtr<CFirewallRule> rule = new CFirewallRule(new CFirewallRuleObject());
    rule->set_Name(name);
    return rule;
}

String CFirewallRule::get_Name() { return m_Rule->Name; }

namespace {
// Only null is refused. Empty text passes and has a meaning later: BuildAddRuleArguments takes an
// empty address as any address and an empty interface name as no limit by interface.
void RequireText(const String& val) {
    if (val.IsNull()) HV_THROW(new Base::ArgumentNullException(u"Argument val is NULL"));
}
}  // namespace

// Unlike the other texts the name may not be empty either, because updating and finding a rule
// both go by it.
void CFirewallRule::set_Name(String val) {
    if (val.IsNull() || val.get_Length() == 0)
        HV_THROW(new Base::ArgumentNullException(u"Argument val is NULL or empty"));
    m_Rule->Name = val;
}
void CFirewallRule::set_Group(String val) {
    RequireText(val);
    m_Rule->Grouping = val;
}
void CFirewallRule::set_Description(String val) {
    RequireText(val);
    m_Rule->Description = val;
}
void CFirewallRule::set_ApplicationName(String val) {
    RequireText(val);
    m_Rule->ApplicationName = val;
}
void CFirewallRule::set_LocalAddresses(String val) {
    RequireText(val);
    m_Rule->LocalAddresses = val;
}
void CFirewallRule::set_RemoteAddresses(String val) {
    RequireText(val);
    m_Rule->RemoteAddresses = val;
}
void CFirewallRule::set_InterfaceTypes(String val) {
    RequireText(val);
    m_Rule->InterfaceTypes = val;
}
void CFirewallRule::set_InterfaceName(String val) {
    RequireText(val);
    m_Rule->InterfaceName = val;
}
void CFirewallRule::set_LocalPorts(String val) {
    RequireText(val);
    m_Rule->LocalPorts = val;
}
// Stored unchecked; BuildAddRuleArguments refuses values other than TCP, UDP and ANY.
void CFirewallRule::set_Protocol(int protocol) { m_Rule->Protocol = protocol; }
void CFirewallRule::set_Enabled(int enabled) { m_Rule->Enabled = enabled ? 1 : 0; }

// ---- CRecordingFirewallBackend ----------------------------------------------------

CRecordingFirewallBackend::CRecordingFirewallBackend() : m_Unavailable(0) {}

// The pointer is allocated once and never deleted, so the shared backend is still usable by code
// that runs while the process exits. All users of it see the same rules.
SmartPtr<CRecordingFirewallBackend> CRecordingFirewallBackend::Shared() {
    static SmartPtr<CRecordingFirewallBackend>* shared = new SmartPtr<CRecordingFirewallBackend>(
        new CRecordingFirewallBackend());
    return *shared;
}

// While unavailable, it returns 0 and leaves `rules` untouched. Otherwise the caller gets the
// stored objects themselves, not copies of them, so changing one through a CFirewallRule changes
// the recorded rule without UpdateRule.
int CRecordingFirewallBackend::GetRules(std::vector<SmartPtr<CFirewallRuleObject>>& rules) {
    Base::ScopeLock lock(&m_Lock);
    if (m_Unavailable) return 0;
    rules = m_Rules;
    return 1;
}

// Names are not compared here, so adding the same name twice records two entries; UpdateRule later
// folds them into one.
int CRecordingFirewallBackend::AddRule(CFirewallRuleObject* rule) {
    Base::ScopeLock lock(&m_Lock);
    if (m_Unavailable || !rule) return 0;
    m_Rules.push_back(rule);
    return 1;
}

int CRecordingFirewallBackend::UpdateRule(CFirewallRuleObject* rule) {
    Base::ScopeLock lock(&m_Lock);
    if (m_Unavailable || !rule || rule->Name.IsNull()) return 0;
    // Without a match the rule goes to the end. With matches it takes the place of the first one:
    // for A, B, A and an update of A, index 2 is erased, then index 0, and the insert at 0 leaves
    // A, B.
    size_t place = m_Rules.size();
    // Walking from the back keeps the indexes still to be visited valid after an erase.
    for (size_t i = m_Rules.size(); i-- > 0;) {
        const SmartPtr<CFirewallRuleObject>& r = m_Rules[i];
        if (r && !r->Name.IsNull() && r->Name.View() == rule->Name.View()) {
            m_Rules.erase(m_Rules.begin() + static_cast<std::ptrdiff_t>(i));
            place = i;
        }
    }
    if (place > m_Rules.size()) place = m_Rules.size();
    m_Rules.insert(m_Rules.begin() + static_cast<std::ptrdiff_t>(place), rule);
    return 1;
}

void CRecordingFirewallBackend::set_Unavailable(int unavailable) {
    Base::ScopeLock lock(&m_Lock);
    m_Unavailable = unavailable;
}

// ---- CNftFirewallBackend ----------------------------------------------------------

CNftFirewallBackend::CNftFirewallBackend(std::string program, std::string table)
    : m_Program(std::move(program)), m_Table(std::move(table)) {}

// The name is written between double quotes as the nft comment, and the listing parsers take the
// next quote as its end, so quotes, backslashes and control characters are excluded. The limit of
// 127 counts bytes, not characters.
bool CNftFirewallBackend::IsValidRuleName(const std::string& name) {
    if (name.empty() || name.size() > 127) return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') return false;
    }
    // Must be valid UTF-8: the text round-trips.
    String wide = String::FromUtf8(name.c_str());
    return Utf8(wide) == name;
}

// The name goes into a quoted nft string. The permitted characters leave out "*", which nft would
// read as a wildcard matching further interfaces.
bool CNftFirewallBackend::IsValidInterfaceName(const std::string& name) {
    if (name.empty() || name.size() > 15) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

bool CNftFirewallBackend::ParseAddresses(const std::string& text, std::vector<std::string>& out, int* family) {
    out.clear();
    int seen = 0;
    for (const std::string& part : SplitComma(text)) {
        if (part.empty()) return false;
        std::string address = part;
        std::string prefix;
        size_t slash = part.find('/');
        if (slash != std::string::npos) {
            address = part.substr(0, slash);
            prefix = part.substr(slash + 1);
        }
        unsigned char buffer[16];
        int f = 0;
        if (inet_pton(AF_INET, address.c_str(), buffer) == 1) {
            f = 4;
        } else if (inet_pton(AF_INET6, address.c_str(), buffer) == 1) {
            f = 6;
        } else {
            return false;
        }
        if (seen && seen != f) return false;
        seen = f;
        char canonical[INET6_ADDRSTRLEN];
        // The address is written back from its binary form, so what reaches nft is inet_ntop's
        // spelling and never the caller's text.
        if (!inet_ntop(f == 4 ? AF_INET : AF_INET6, buffer, canonical, sizeof canonical)) return false;
        std::string result = canonical;
        if (slash != std::string::npos) {
            unsigned long length = 0;
            // The prefix is rebuilt from its number too: "/024" becomes "/24". A slash with
            // nothing after it fails, because ParseNumber refuses empty text.
            if (!ParseNumber(prefix, f == 4 ? 32 : 128, &length)) return false;
            result += "/" + std::to_string(length);
        }
        out.push_back(result);
    }
    if (family) *family = seen;
    return !out.empty();
}

// Accepts single ports and ranges from 1 to 65535: "80, 8000 - 8010" gives "80" and "8000-8010".
// Port 0, a range that runs backwards and "*" are refused, so a rule must name its ports. As with
// addresses, `out` may be partly filled on failure.
bool CNftFirewallBackend::ParsePorts(const std::string& text, std::vector<std::string>& out) {
    out.clear();
    for (const std::string& part : SplitComma(text)) {
        size_t dash = part.find('-');
        unsigned long a = 0, b = 0;
        if (dash == std::string::npos) {
            if (!ParseNumber(part, 65535, &a) || a == 0) return false;
            out.push_back(std::to_string(a));
        } else {
            if (!ParseNumber(Trim(part.substr(0, dash)), 65535, &a) ||
                !ParseNumber(Trim(part.substr(dash + 1)), 65535, &b) || a == 0 || a > b) {
                return false;
            }
            out.push_back(std::to_string(a) + "-" + std::to_string(b));
        }
    }
    return !out.empty();
}

// An empty result means the rule is refused, and AddRule and UpdateRule then return 0 before
// running anything. nft joins its arguments into one command text and parses that, so every value
// from the rule has to pass a check here first. TCP ports "80,443" on eth1, enabled and named Web,
// give: add rule inet <table> input iifname "eth1" tcp dport { 80,443 } accept comment "Web".
std::vector<std::string> CNftFirewallBackend::BuildAddRuleArguments(const CFirewallRuleObject* rule) const {
    std::vector<std::string> none;
    if (!rule) return none;
    std::string name = Utf8(rule->Name);
    if (!IsValidRuleName(name)) return none;
    std::string interfaceName = Utf8(rule->InterfaceName);
    std::string remote = Trim(Utf8(rule->RemoteAddresses));
    std::string local = Trim(Utf8(rule->LocalAddresses));
    bool anyRemote = remote.empty() || remote == "*";
    bool anyLocal = local.empty() || local == "*";
    if (interfaceName.empty() && anyRemote) return none;  // must be limited to a link or a subnet
    if (!interfaceName.empty() && !IsValidInterfaceName(interfaceName)) return none;
    std::vector<std::string> remoteList, localList, ports;
    int remoteFamily = 0, localFamily = 0;
    if (!anyRemote && !ParseAddresses(remote, remoteList, &remoteFamily)) return none;
    if (!anyLocal && !ParseAddresses(local, localList, &localFamily)) return none;
    // A packet has one IP family, so a rule with an IPv4 source and an IPv6 destination could
    // never match.
    if (remoteFamily && localFamily && remoteFamily != localFamily) return none;
    if (!ParsePorts(Utf8(rule->LocalPorts), ports)) return none;

    std::vector<std::string> args = {"add", "rule", "inet", m_Table, "input"};
    if (!interfaceName.empty()) {
        args.push_back("iifname");
        // The quotes are part of the nft syntax and are passed literally, as no shell is there to
        // remove them.
        args.push_back("\"" + interfaceName + "\"");
    }
    auto addSet = [&](const std::vector<std::string>& items) {
        args.push_back("{");
        std::string joined;
        for (size_t i = 0; i < items.size(); ++i) joined += (i ? "," : "") + items[i];
        args.push_back(joined);
        args.push_back("}");
    };
    if (!remoteList.empty()) {
        args.push_back(remoteFamily == 4 ? "ip" : "ip6");
        args.push_back("saddr");
        addSet(remoteList);
    }
    if (!localList.empty()) {
        args.push_back(localFamily == 4 ? "ip" : "ip6");
        args.push_back("daddr");
        addSet(localList);
    }
    switch (rule->Protocol) {
        case NET_FW_IP_PROTOCOL_TCP:
            args.push_back("tcp");
            args.push_back("dport");
            break;
        case NET_FW_IP_PROTOCOL_UDP:
            args.push_back("udp");
            args.push_back("dport");
            break;
        case NET_FW_IP_PROTOCOL_ANY:
            // Ports exist only in protocols that have them, so ANY is narrowed to TCP and UDP; "th
            // dport" then reads the port from whichever transport header is present.
            args.insert(args.end(), {"meta", "l4proto", "{", "tcp,udp", "}", "th", "dport"});
            break;
        default:
            return none;
    }
    addSet(ports);
    // A disabled rule is kept but decides nothing.
    args.push_back(rule->Enabled ? "accept" : "continue");
    args.push_back("comment");
    args.push_back("\"" + name + "\"");
    return args;
}

int CNftFirewallBackend::Run(const std::vector<std::string>& args, std::string* output) {
    return RunProgram(m_Program, args, output);
}

// Listing the tables needs both a program that can be started and the right to read the ruleset,
// so either one missing gives 0.
int CNftFirewallBackend::IsAvailable() {
    std::string out;
    return Run({"list", "tables"}, &out) == 0 ? 1 : 0;
}

// nft's "add" succeeds when the table or chain already exists, so this can run before every
// change. The chain's policy is accept, so creating it blocks nothing by itself.
int CNftFirewallBackend::EnsureChain() {
    std::string out;
    if (Run({"add", "table", "inet", m_Table}, &out) != 0) return 0;
    if (Run({"add", "chain", "inet", m_Table, "input", "{", "type", "filter", "hook", "input", "priority", "0", ";",
             "policy", "accept", ";", "}"},
            &out) != 0) {
        return 0;
    }
    return 1;
}

// Rebuilds rule objects from the text of the chain. Only lines with a comment count, as the
// comment is the rule's name. Addresses, ports and protocol are not read back and keep the
// constructor's values.
int CNftFirewallBackend::GetRules(std::vector<SmartPtr<CFirewallRuleObject>>& rules) {
    rules.clear();
    std::string out;
    int rc = Run({"list", "chain", "inet", m_Table, "input"}, &out);
    if (rc != 0) {
        // No table or chain yet: no rules.
        return out.find("No such file or directory") != std::string::npos ? 1 : 0;
    }
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        size_t c = line.find(" comment \"");
        if (c == std::string::npos) continue;
        // 10 is the length of the search text up to and including its opening quote, so `begin` is
        // the first character of the name. The 9 used for iifname below works the same way.
        size_t begin = c + 10;
        size_t close = line.find('"', begin);
        if (close == std::string::npos) continue;
        SmartPtr<CFirewallRuleObject> rule = new CFirewallRuleObject();
        rule->Name = String::FromUtf8(line.substr(begin, close - begin).c_str());
        rule->Enabled = line.find(" accept ") != std::string::npos ? 1 : 0;
        size_t iif = line.find("iifname \"");
        if (iif != std::string::npos) {
            size_t q = line.find('"', iif + 9);
            if (q != std::string::npos) rule->InterfaceName = String::FromUtf8(line.substr(iif + 9, q - iif - 9).c_str());
        }
        rules.push_back(rule);
    }
    return 1;
}

// Finds the first input chain of another table whose policy is drop and returns it as family,
// table and chain, such as "inet filter input"; empty when there is none. It relies on the order
// of the listing: a table line, then a chain line, then the line with hook and policy. Only the
// policy is judged, not the rules in the chain.
std::string CNftFirewallBackend::FindDroppingInputChain(const std::string& listing, const std::string& ownTable) {
    std::string table, chain;
    size_t at = 0;
    while (at < listing.size()) {
        size_t end = listing.find('\n', at);
        std::string line = Trim(listing.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? listing.size() : end + 1;
        if (line.rfind("table ", 0) == 0) {
            // "table inet filter {"
            table = Trim(line.substr(6, line.find('{') == std::string::npos ? std::string::npos : line.find('{') - 6));
            // A new table starts without a chain, so a chain name from the table before it cannot
            // be paired with this table.
            chain.clear();
        } else if (line.rfind("chain ", 0) == 0) {
            chain = Trim(line.substr(6, line.find('{') == std::string::npos ? std::string::npos : line.find('{') - 6));
        } else if (!chain.empty() && table != ownTable && line.find("hook input") != std::string::npos &&
                   line.find("policy drop") != std::string::npos) {
            return table + " " + chain;
        }
    }
    return std::string();
}

// Words for the log that tell an administrator what to open by hand, for example "tcp ports 80
// from any address on eth1".
std::string CNftFirewallBackend::DescribeOpening(const CFirewallRuleObject* rule) {
    if (!rule) return std::string();
    const char* protocols = rule->Protocol == NET_FW_IP_PROTOCOL_TCP   ? "tcp"
                            : rule->Protocol == NET_FW_IP_PROTOCOL_UDP ? "udp"
                                                                       : "tcp and udp";
    std::string text = std::string(protocols) + " ports " + Trim(Utf8(rule->LocalPorts));
    const std::string remote = Trim(Utf8(rule->RemoteAddresses));
    text += " from " + (remote.empty() || remote == "*" ? std::string("any address") : remote);
    const std::string local = Trim(Utf8(rule->LocalAddresses));
    if (!local.empty() && local != "*") text += " to " + local;
    const std::string interfaceName = Utf8(rule->InterfaceName);
    if (!interfaceName.empty()) text += " on " + interfaceName;
    return text;
}

// An accept in one nft chain does not end the matter: the packet still passes the other chains on
// the input hook, and a drop there wins. A rule in our chain would then have no effect, so it is
// refused and the reason logged.
bool CNftFirewallBackend::OtherChainsLetThrough(const CFirewallRuleObject* rule) {
    std::string listing;
    if (Run({"list", "chains"}, &listing) != 0) return true;  // nothing known to stand in the way
    // The table is compared with its family in front, because the listing names it that way.
    const std::string chain = FindDroppingInputChain(listing, "inet " + m_Table);
    if (chain.empty()) return true;
    Base::g_Log.Write(Base::CLog::LevelError,
                      u"Firewall rule '%s' not made: the input chain '%s' drops what it does not accept itself; "
                      u"open %s there",
                      rule->Name, String::FromUtf8(chain.c_str()), String::FromUtf8(DescribeOpening(rule).c_str()));
    return false;
}

// The checks that can refuse the rule come before EnsureChain, so a refused rule leaves no new
// table or chain behind. Rules of the same name are not replaced; that is UpdateRule's work.
int CNftFirewallBackend::AddRule(CFirewallRuleObject* rule) {
    std::vector<std::string> args = BuildAddRuleArguments(rule);
    if (args.empty()) return 0;
    if (!OtherChainsLetThrough(rule)) return 0;
    if (!EnsureChain()) return 0;
    std::string out;
    return Run(args, &out) == 0 ? 1 : 0;
}

// Needs a listing made with "-a", which appends the handles. For the name Web, the line tcp dport
// { 80 } accept comment "Web" # handle 7 gives "7". The whole name must match, so "Web 2" is not
// taken for "Web", and several rules of one name give several handles.
std::vector<std::string> CNftFirewallBackend::FindRuleHandles(const std::string& listing, const std::string& name) {
    std::vector<std::string> handles;
    size_t at = 0;
    while (at < listing.size()) {
        size_t end = listing.find('\n', at);
        std::string line = listing.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? listing.size() : end + 1;
        size_t c = line.find(" comment \"");
        if (c == std::string::npos) continue;
        size_t begin = c + 10;
        size_t close = line.find('"', begin);
        if (close == std::string::npos || line.compare(begin, close - begin, name) != 0 || close - begin != name.size())
            continue;
        // The search starts at the closing quote, so a name that itself contains "# handle "
        // cannot supply a false number.
        size_t h = line.find("# handle ", close);
        if (h == std::string::npos) continue;
        std::string digits;
        for (size_t i = h + 9; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) digits += line[i];
        if (!digits.empty() && digits.size() <= 12) handles.push_back(digits);
    }
    return handles;
}

// nft deletes a rule by its handle, so the chain is listed first and each rule of this name is
// deleted in the same run that adds the new one. With no match it simply adds. The new rule lands
// at the end of the chain, whereas the recording backend keeps the old place.
int CNftFirewallBackend::UpdateRule(CFirewallRuleObject* rule) {
    std::vector<std::string> add = BuildAddRuleArguments(rule);
    if (add.empty()) return 0;
    if (!OtherChainsLetThrough(rule)) return 0;
    if (!EnsureChain()) return 0;
    std::string listing;
    if (Run({"-a", "list", "chain", "inet", m_Table, "input"}, &listing) != 0) return 0;
    // One invocation is one transaction: the old rules go only when the new
    // one is accepted.
    std::vector<std::string> args;
    // Each ";" ends one nft command, so with handle 7 the text reads: delete rule inet <table>
    // input handle 7 ; add rule and so on.
    for (const std::string& handle : FindRuleHandles(listing, Utf8(rule->Name)))
        args.insert(args.end(), {"delete", "rule", "inet", m_Table, "input", "handle", handle, ";"});
    args.insert(args.end(), add.begin(), add.end());
    std::string out;
    return Run(args, &out) == 0 ? 1 : 0;
}

// ---- CWindowsFirewall -------------------------------------------------------------

namespace {
std::mutex& DefaultBackendLock() {
    static std::mutex* lock = new std::mutex();  // lives to process exit
    return *lock;
}
// Read or write the slot only while holding DefaultBackendLock.
SmartPtr<IFirewallBackend>& DefaultBackendSlot() {
    static SmartPtr<IFirewallBackend>* slot = new SmartPtr<IFirewallBackend>();
    return *slot;
}
}  // namespace

void CWindowsFirewall::SetDefaultBackend(SmartPtr<IFirewallBackend> backend) {
    std::lock_guard<std::mutex> guard(DefaultBackendLock());
    DefaultBackendSlot() = backend;
}

// Returns its own reference, taken under the lock, so a later SetDefaultBackend cannot release the
// backend while the caller uses it.
SmartPtr<IFirewallBackend> CWindowsFirewall::GetDefaultBackend() {
    std::lock_guard<std::mutex> guard(DefaultBackendLock());
    return DefaultBackendSlot();
}

CWindowsFirewall::CWindowsFirewall() : m_Choose(true) {}

// An explicit backend turns off the automatic choice. If it is null, Initialize fails rather than
// falling back to another one.
CWindowsFirewall::CWindowsFirewall(SmartPtr<IFirewallBackend> backend) : m_Requested(backend), m_Choose(false) {}

// The first success settles the backend for this object; later calls return 1 at once, and a later
// SetDefaultBackend does not affect it. The order is the default backend, then firewalld, then
// nft.
int CWindowsFirewall::Initialize() {
    if (m_Policy) return 1;
    if (!m_Choose) {
        m_Policy = m_Requested;
        return m_Policy ? 1 : 0;
    }
    if (SmartPtr<IFirewallBackend> chosen = GetDefaultBackend()) {
        m_Policy = chosen;
        return 1;
    }
    SmartPtr<CFirewalldBackend> firewalld = CFirewalldBackend::Shared();
    if (firewalld->IsAvailable()) {
        m_Policy = firewalld.Get();
        return 1;
    }
    SmartPtr<CNftFirewallBackend> nft = new CNftFirewallBackend();
    if (nft->IsAvailable()) {
        m_Policy = nft.Get();
    } else {
        // With neither firewalld nor nft at hand, rules are only remembered in this process and
        // filter no traffic, yet Initialize still reports success.
        m_Policy = CRecordingFirewallBackend::Shared().Get();
    }
    return 1;
}

// Null means not initialized or a failed backend; no rules at all gives an empty list. One null
// entry fails the whole call, because CFirewallRule cannot wrap it.
SmartPtr<Base::List<SmartPtr<CFirewallRule>>> CWindowsFirewall::GetRules() {
    if (!m_Policy) return nullptr;
    std::vector<SmartPtr<CFirewallRuleObject>> rules;
    if (!m_Policy->GetRules(rules)) return nullptr;
    SmartPtr<Base::List<SmartPtr<CFirewallRule>>> list = new Base::List<SmartPtr<CFirewallRule>>();
    for (const SmartPtr<CFirewallRuleObject>& r : rules) {
        if (!r) return nullptr;
        list->Add(new CFirewallRule(r));
    }
    return list;
}

// Returns the first rule of that name. Null stands both for "no such rule" and for a list that
// could not be read, so a caller who must tell them apart has to call GetRules.
SmartPtr<CFirewallRule> CWindowsFirewall::FindRule(String name) {
    if (name.IsNull() || name.get_Length() == 0)
        HV_THROW(new Base::ArgumentNullException(u"Argument name is NULL or empty"));
    SmartPtr<Base::List<SmartPtr<CFirewallRule>>> rules = GetRules();
    if (!rules) return nullptr;
    for (int i = 0; i < rules->get_Count(); ++i) {
        SmartPtr<CFirewallRule> rule = rules->get_Item(i);
        String ruleName = rule->get_Name();
        if (ruleName.IsNull()) continue;
        if (ruleName.View() == name.View()) return rule;
    }
    return nullptr;
}

// The backend receives the wrapped object itself. The recording backend keeps it, so setters
// called on the rule afterwards also change what is recorded; with nft such changes need
// UpdateRule.
int CWindowsFirewall::AddRule(SmartPtr<CFirewallRule> rule) {
    if (!rule) HV_THROW(new Base::ArgumentNullException(u"Argument rule is NULL"));
    if (!m_Policy) return 0;
    return m_Policy->AddRule(rule->get_Object().Get());
}

int CWindowsFirewall::UpdateRule(SmartPtr<CFirewallRule> rule) {
    if (!rule) HV_THROW(new Base::ArgumentNullException(u"Argument rule is NULL"));
    if (!m_Policy) return 0;
    return m_Policy->UpdateRule(rule->get_Object().Get());
}

int CWindowsFirewall::get_IsManaged() { return m_Policy ? m_Policy->get_IsManaged() : 0; }

}  // namespace AdvancedPlatform
