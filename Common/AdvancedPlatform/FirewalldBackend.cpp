// Firewall rules as firewalld's runtime rich rules, over the system bus
// (WindowsFirewall.h describes the backend).
#include <systemd/sd-bus.h>

#include <cstring>
#include <optional>

#include "AdvancedPlatform/WindowsFirewall.h"
#include "Base/Log.h"

using Base::SmartPtr;
using Base::String;

namespace AdvancedPlatform {

namespace {

// This name serves twice: as the bus name, and as the interface for calls on firewalld as a whole,
// such as getDefaultZone. Calls about zones use kZoneInterface.
constexpr const char* kService = "org.fedoraproject.FirewallD1";
constexpr const char* kPath = "/org/fedoraproject/FirewallD1";
constexpr const char* kZoneInterface = "org.fedoraproject.FirewallD1.zone";

std::string Utf8(const String& s) {
    if (s.IsNull()) return std::string();
    std::optional<std::string> t = String::ToUtf8Text(s.c_str());
    return t ? *t : std::string("\x01");  // unpaired surrogates: refused by the checks
}

// Strips spaces and tabs at both ends and keeps those inside: " a b\t" has b = 1 and its last kept
// character at 3, so 3 characters, "a b", remain. Blank text returns early because substr would
// throw at npos.
std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// One connection to the system bus for the calls of one operation.
class Bus {
public:
    // A failed open leaves the pointer null. ok() then answers false and the call methods return
    // false at once, so a caller that skips ok() still gets an ordinary failure.
    Bus() {
        if (sd_bus_open_system(&m_Bus) < 0) m_Bus = nullptr;
    }
    ~Bus() {
        if (m_Bus) sd_bus_flush_close_unref(m_Bus);
    }
    // The destructor closes the connection, so a copy would close it a second time.
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;
    bool ok() const { return m_Bus != nullptr; }

    // A method of firewalld that answers one string ("" on a failure);
    // *errorText gets the D-Bus error's message.
    bool CallForString(const char* interface, const char* method, std::string* out, std::string* errorText,
                       const char* types = nullptr, const char* a = nullptr, const char* b = nullptr,
                       int32_t timeout = 0) {
        if (!m_Bus) return false;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int r;
        // types selects the arguments that go out: null sends none, "s" sends a, "ss" sends a and
        // b, and other values are sent as "ssi" with the timeout as the integer.
        if (!types) r = sd_bus_call_method(m_Bus, kService, kPath, interface, method, &error, &reply, "");
        else if (std::strcmp(types, "s") == 0)
            r = sd_bus_call_method(m_Bus, kService, kPath, interface, method, &error, &reply, "s", a);
        else if (std::strcmp(types, "ss") == 0)
            r = sd_bus_call_method(m_Bus, kService, kPath, interface, method, &error, &reply, "ss", a, b);
        else r = sd_bus_call_method(m_Bus, kService, kPath, interface, method, &error, &reply, "ssi", a, b, timeout);
        bool ok = r >= 0;
        // The reply is read only when the caller wants its string; addRichRule passes a null out,
        // and the success of the call is enough. The text belongs to the reply message, so it is
        // copied before the unref below.
        if (ok && out) {
            const char* text = nullptr;
            ok = sd_bus_message_read(reply, "s", &text) >= 0 && text;
            if (ok) *out = text;
        }
        // A reply that arrives without a readable string leaves the error empty, and the message
        // is then "no answer".
        if (!ok && errorText) *errorText = error.message ? error.message : (error.name ? error.name : "no answer");
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return ok;
    }

    // The zones that hold an interface or a source (getActiveZones).
    bool ActiveZones(std::vector<std::string>& zones) {
        if (!m_Bus) return false;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        // The reply is a table from zone name to that zone's interfaces and sources. Only the name
        // is kept, but the inner table still has to be skipped, because an entry can be left only
        // once it is read to its end.
        bool ok = sd_bus_call_method(m_Bus, kService, kPath, kZoneInterface, "getActiveZones", &error, &reply, "") >= 0 &&
                  sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "{sa{sas}}") >= 0;
        while (ok) {
            // A result of 0 is the normal end of the array and a negative one is an error. Zones
            // appended before an error stay in the vector, so it counts only when the return is
            // true.
            const int entered = sd_bus_message_enter_container(reply, SD_BUS_TYPE_DICT_ENTRY, "sa{sas}");
            if (entered <= 0) {
                ok = entered == 0;
                break;
            }
            const char* zone = nullptr;
            ok = sd_bus_message_read(reply, "s", &zone) >= 0 && zone && sd_bus_message_skip(reply, "a{sas}") >= 0 &&
                 sd_bus_message_exit_container(reply) >= 0;
            if (ok) zones.push_back(zone);
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return ok;
    }

private:
    sd_bus* m_Bus = nullptr;
};

bool Holds(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

}  // namespace

CFirewalldBackend::CFirewalldBackend() = default;

// One backend for the process, made on the first call. The pointer is never deleted, so its list
// of made rules outlives the destruction of static objects at exit.
SmartPtr<CFirewalldBackend> CFirewalldBackend::Shared() {
    static SmartPtr<CFirewalldBackend>* shared = new SmartPtr<CFirewalldBackend>(new CFirewalldBackend());
    return *shared;
}

// An open bus is not enough: firewalld itself has to answer a harmless question, which it does not
// when it is not running.
int CFirewalldBackend::IsAvailable() {
    Bus bus;
    std::string zone;
    return bus.ok() && bus.CallForString(kService, "getDefaultZone", &zone, nullptr) ? 1 : 0;
}

// An empty result has two meanings, and refused tells them apart: true for a rule that cannot be
// expressed, false for a valid rule that is disabled. The flag starts as true and is cleared after
// the last check, so each earlier return counts as a refusal.
std::vector<std::string> CFirewalldBackend::BuildRichRules(const CFirewallRuleObject* rule, bool* refused) {
    std::vector<std::string> rules;
    if (refused) *refused = true;
    if (!rule || !CNftFirewallBackend::IsValidRuleName(Utf8(rule->Name))) return rules;
    const std::string interfaceName = Utf8(rule->InterfaceName);
    const std::string remote = Trim(Utf8(rule->RemoteAddresses)), local = Trim(Utf8(rule->LocalAddresses));
    const bool anyRemote = remote.empty() || remote == "*", anyLocal = local.empty() || local == "*";
    if (interfaceName.empty() && anyRemote) return rules;  // must be limited to a link or a subnet
    if (!interfaceName.empty() && !CNftFirewallBackend::IsValidInterfaceName(interfaceName)) return rules;
    std::vector<std::string> sources, destinations, ports;
    int remoteFamily = 0, localFamily = 0;
    if (!anyRemote && !CNftFirewallBackend::ParseAddresses(remote, sources, &remoteFamily)) return rules;
    if (!anyLocal && !CNftFirewallBackend::ParseAddresses(local, destinations, &localFamily)) return rules;
    // A side without addresses keeps family 0. When both sides are limited they must agree,
    // because the rule text has room for one family.
    if (remoteFamily && localFamily && remoteFamily != localFamily) return rules;
    if (!CNftFirewallBackend::ParsePorts(Utf8(rule->LocalPorts), ports)) return rules;
    std::vector<const char*> protocols;
    switch (rule->Protocol) {
        case NET_FW_IP_PROTOCOL_TCP: protocols = {"tcp"}; break;
        case NET_FW_IP_PROTOCOL_UDP: protocols = {"udp"}; break;
        // The port clause names one protocol, so ANY becomes a TCP rule and a UDP rule.
        case NET_FW_IP_PROTOCOL_ANY: protocols = {"tcp", "udp"}; break;
        default: return rules;
    }
    if (refused) *refused = false;
    if (!rule->Enabled) return rules;
    const int family = remoteFamily ? remoteFamily : localFamily;
    // An empty string stands for a side without limit: the loops below still run once for it, and
    // the text leaves its clause out. Two sources, no destination, three ports and both protocols
    // give 2 * 1 * 3 * 2 = 12 rules.
    if (sources.empty()) sources.push_back(std::string());
    // firewalld takes one destination address; several make one rule each.
    if (destinations.empty()) destinations.push_back(std::string());
    for (const std::string& source : sources)
        for (const std::string& destination : destinations)
            for (const std::string& port : ports)
                for (const char* protocol : protocols) {
                    // The interface name does not appear in the text; Zones applies it by choosing
                    // the zone the rule goes into.
                    std::string text = "rule";
                    if (family) text += family == 4 ? " family=\"ipv4\"" : " family=\"ipv6\"";
                    if (!source.empty()) text += " source address=\"" + source + "\"";
                    if (!destination.empty()) text += " destination address=\"" + destination + "\"";
                    text += " port port=\"" + port + "\" protocol=\"" + protocol + "\" accept";
                    rules.push_back(text);
                }
    return rules;
}

// A rule with an interface goes into that interface's one zone. A rule without one goes into each
// active zone, or into the default zone when none is active.
bool CFirewalldBackend::Zones(const CFirewallRuleObject* rule, std::vector<std::string>& zones) {
    Bus bus;
    if (!bus.ok()) return false;
    const std::string interfaceName = Utf8(rule->InterfaceName);
    if (!interfaceName.empty()) {
        std::string zone, why;
        if (!bus.CallForString(kZoneInterface, "getZoneOfInterface", &zone, &why, "s", interfaceName.c_str()))
            return false;
        // An interface that no zone names is in the default zone.
        if (zone.empty() && !bus.CallForString(kService, "getDefaultZone", &zone, &why)) return false;
        zones.push_back(zone);
        return true;
    }
    if (!bus.ActiveZones(zones)) return false;
    if (zones.empty()) {
        std::string zone, why;
        if (!bus.CallForString(kService, "getDefaultZone", &zone, &why)) return false;
        zones.push_back(zone);
    }
    return true;
}

// Adds each rich rule to each zone and records in made what was really added, which Take needs
// later. A disabled rule has no rich rules, so no zone is looked up, no call is sent and the
// result is true.
bool CFirewalldBackend::Put(const CFirewallRuleObject* rule, std::vector<std::pair<std::string, std::string>>* made) {
    const std::vector<std::string> richRules = BuildRichRules(rule);
    std::vector<std::string> zones;
    if (!richRules.empty() && !Zones(rule, zones)) return false;
    Bus bus;
    for (const std::string& zone : zones) {
        for (const std::string& richRule : richRules) {
            std::string why;
            // The timeout of 0 makes a rule that does not expire by itself. A rule firewalld
            // already holds is no error, but it is not recorded either, so a later Take leaves it
            // in place.
            if (bus.CallForString(kZoneInterface, "addRichRule", nullptr, &why, "ssi", zone.c_str(), richRule.c_str(),
                                  0)) {
                made->emplace_back(zone, richRule);
            } else if (!Holds(why, "ALREADY_ENABLED")) {
                Base::g_Log.Write(Base::CLog::LevelError, u"Firewall rule '%s' not made: firewalld refused '%s' in zone '%s': %s",
                                  rule->Name, String::FromUtf8(richRule.c_str()), String::FromUtf8(zone.c_str()),
                                  String::FromUtf8(why.c_str()));
                // All or nothing: what was added before the refusal is withdrawn, and the emptied
                // list leaves the caller no record of it.
                Take(*made);
                made->clear();
                return false;
            }
        }
    }
    return true;
}

// Removal is best effort. A refusal, for instance because a reload of firewalld has already
// dropped the runtime rule, is ignored.
void CFirewalldBackend::Take(const std::vector<std::pair<std::string, std::string>>& richRules) {
    Bus bus;
    for (const auto& [zone, richRule] : richRules) {
        std::string why;
        bus.CallForString(kZoneInterface, "removeRichRule", nullptr, &why, "ss", zone.c_str(), richRule.c_str());
    }
}

// Answers from this object's own list, in its order. Rules that others gave to firewalld do not
// appear.
int CFirewalldBackend::GetRules(std::vector<SmartPtr<CFirewallRuleObject>>& rules) {
    Base::ScopeLock lock(&m_Lock);
    rules.clear();
    for (const Made& m : m_Made) rules.push_back(m.rule);
    return 1;
}

// The first BuildRichRules call serves only to learn whether the rule is refused, before the lock
// is taken; Put builds the texts again. m_Made grows only after Put succeeded. Names are not
// compared here, so two rules may share one until UpdateRule replaces both.
int CFirewalldBackend::AddRule(CFirewallRuleObject* rule) {
    bool refused = true;
    BuildRichRules(rule, &refused);
    if (refused) return 0;
    Base::ScopeLock lock(&m_Lock);
    Made made;
    made.rule = rule;
    if (!Put(rule, &made.richRules)) return 0;
    m_Made.push_back(made);
    return 1;
}

int CFirewalldBackend::UpdateRule(CFirewallRuleObject* rule) {
    bool refused = true;
    BuildRichRules(rule, &refused);
    // A null rule comes back as refused, and the order of this test keeps it from being
    // dereferenced.
    if (refused || rule->Name.IsNull()) return 0;
    Base::ScopeLock lock(&m_Lock);
    // The rules of that name go first: the new rule's rich rules may be the
    // same ones, and firewalld holds each rich rule once.
    size_t place = m_Made.size();
    // Walking backwards keeps the lower indexes valid across an erase and leaves place at the
    // first match. With the names A, B, A, C and an update of A, indexes 2 and 0 go, place is 0,
    // and the new rule stands before B and C. Without a match place stays at the end, so the rule
    // is appended.
    for (size_t i = m_Made.size(); i-- > 0;) {
        const SmartPtr<CFirewallRuleObject>& r = m_Made[i].rule;
        if (r && !r->Name.IsNull() && r->Name.View() == rule->Name.View()) {
            Take(m_Made[i].richRules);
            m_Made.erase(m_Made.begin() + static_cast<std::ptrdiff_t>(i));
            place = i;
        }
    }
    Made made;
    made.rule = rule;
    if (!Put(rule, &made.richRules)) return 0;
    if (place > m_Made.size()) place = m_Made.size();
    m_Made.insert(m_Made.begin() + static_cast<std::ptrdiff_t>(place), made);
    return 1;
}

}  // namespace AdvancedPlatform
