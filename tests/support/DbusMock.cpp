/*
 * Runs private dbus-daemon processes and python dbusmock servers for tests, and talks to them
 * through sd-bus. Starting a template brings up its bus if needed, asks Python for the template's
 * bus name and main object, spawns the server and waits until that name has an owner. Later
 * requests look the server up by template name and travel through one blocking call routine, with
 * BusValue trees converted to and from messages. A bus or template must therefore be started
 * before it is called. Failing steps leave their reason in m_Error, which later failures
 * overwrite.
 */
#include "DbusMock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "NetNamespace.h"  // RunProgram
#include "SpawnLogged.h"

extern char** environ;

namespace hvtest {

namespace {

constexpr const char* kMockInterface = "org.freedesktop.DBus.Mock";
// In microseconds, the unit sd_bus_call takes: 60 seconds.
constexpr uint64_t kCallTimeoutUsec = 60ull * 1000 * 1000;

// The first python3 that has the dbusmock module; "" when none.
const std::string& MockPython(std::string* reason) {
    // The probe starts an interpreter, so its outcome is kept for the life of the process, a
    // failure included. A module installed while the tests run is not noticed.
    static std::string found;
    static std::string why;
    static bool done = false;
    if (!done) {
        done = true;
        for (const char* candidate : {"/usr/bin/python3", "python3"}) {
            if (RunProgram({candidate, "-c", "import dbusmock"}) == 0) {
                found = candidate;
                break;
            }
        }
        if (found.empty()) why = "no python3 with the dbusmock module (package python3-dbusmock)";
    }
    if (reason) *reason = why;
    return found;
}

bool HaveProgram(const char* name) {
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/bin:/bin";
    // For "/usr/bin:/bin" the first entry ends at 8 and the next starts at 9; that one ends at 13,
    // the length, so start becomes 14 and the loop stops.
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string candidate = list.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Besides showing strings in BusValue text, this builds the JSON parameter of the notification
// daemon and the folder literal in the LoadUnit Python code. A change to the escaping has to suit
// all of these.
std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Starts argv with the environment and the standard streams on `logFile`;
// `extraFd` (when >= 0) becomes descriptor 3. The pid, or -1.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& logFile,
            int extraFd) {
    SpawnOptions options;
    options.extraFd = extraFd;
    return SpawnLogged(argv, env, logFile, options);
}

void EndProcess(pid_t pid) {
    // kill() with 0 or -1 would signal the whole process group or every process it may reach, so a
    // process that was not started must stop here.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // Allows 500 rounds of 10 ms, about 5 seconds, for a clean exit. After that SIGKILL is sent,
    // and the blocking wait reaps the child so that no zombie stays.
    for (int i = 0; i < 500; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

std::vector<std::string> CurrentEnvironment(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // The name is compared together with its "=", so an override of PATHS does not drop PATH.
        // Dropping the inherited entry matters because with duplicates the program might read the
        // old value.
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& o : overrides)
            if (o.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

bool DbusMockAvailable(std::string* reason) {
    if (!HaveProgram("dbus-daemon")) {
        if (reason) *reason = "dbus-daemon is not installed (package dbus)";
        return false;
    }
    // MockPython fills in the reason: the missing module, or an empty text when a Python was
    // found.
    return !MockPython(reason).empty();
}

// ---- BusValue ---------------------------------------------------------------------------

#define HV_BUS_BASIC(NAME, TYPE, LETTER, FIELD_ASSIGN) \
    BusValue BusValue::NAME(TYPE v) {                 \
        BusValue b;                                    \
        b.m_Type = LETTER;                             \
        FIELD_ASSIGN;                                  \
        return b;                                      \
    }

// The integer kinds fill both the signed and the unsigned field, so a reader can use either one.
// Negative values wrap in the unsigned field: Int16(-1) stores 18446744073709551615 there, and the
// signed field keeps -1.
HV_BUS_BASIC(Str, std::string, 's', b.m_Text = std::move(v))
HV_BUS_BASIC(Path, std::string, 'o', b.m_Text = std::move(v))
HV_BUS_BASIC(Sig, std::string, 'g', b.m_Text = std::move(v))
HV_BUS_BASIC(Bool, bool, 'b', b.m_Bool = v; b.m_Int = v ? 1 : 0; b.m_UInt = v ? 1 : 0)
HV_BUS_BASIC(Byte, uint8_t, 'y', b.m_Int = v; b.m_UInt = v)
HV_BUS_BASIC(Int16, int16_t, 'n', b.m_Int = v; b.m_UInt = static_cast<uint64_t>(v))
HV_BUS_BASIC(UInt16, uint16_t, 'q', b.m_Int = v; b.m_UInt = v)
HV_BUS_BASIC(Int32, int32_t, 'i', b.m_Int = v; b.m_UInt = static_cast<uint64_t>(v))
HV_BUS_BASIC(UInt32, uint32_t, 'u', b.m_Int = v; b.m_UInt = v)
HV_BUS_BASIC(Int64, int64_t, 'x', b.m_Int = v; b.m_UInt = static_cast<uint64_t>(v))
HV_BUS_BASIC(UInt64, uint64_t, 't', b.m_Int = static_cast<int64_t>(v); b.m_UInt = v)
HV_BUS_BASIC(Double, double, 'd', b.m_Double = v)
#undef HV_BUS_BASIC

BusValue BusValue::Array(std::string elementSignature, std::vector<BusValue> items) {
    // The element signature is passed in because an empty array has no item to derive it from. It
    // is not compared with the items here; a mismatch shows when the value is appended to a
    // message.
    BusValue b;
    b.m_Type = 'a';
    b.m_Element = std::move(elementSignature);
    b.m_Items = std::move(items);
    return b;
}

BusValue BusValue::Struct(std::vector<BusValue> items) {
    BusValue b;
    // sd-bus names a struct 'r' and a dict entry 'e' when opening containers, whereas signatures
    // spell them with brackets. Signature() translates between the two.
    b.m_Type = 'r';
    b.m_Items = std::move(items);
    return b;
}

BusValue BusValue::Variant(BusValue inner) {
    BusValue b;
    b.m_Type = 'v';
    b.m_Items.push_back(std::move(inner));
    return b;
}

BusValue BusValue::DictEntry(BusValue key, BusValue value) {
    BusValue b;
    b.m_Type = 'e';
    b.m_Items.push_back(std::move(key));
    b.m_Items.push_back(std::move(value));
    return b;
}

BusValue BusValue::Strings(const std::vector<std::string>& items) {
    std::vector<BusValue> values;
    for (const std::string& s : items) values.push_back(Str(s));
    return Array("s", std::move(values));
}

BusValue BusValue::VariantDict(const std::vector<std::pair<std::string, BusValue>>& items) {
    std::vector<BusValue> entries;
    // Entries keep the given order and duplicate keys are not merged; Lookup() later returns the
    // first one.
    for (const auto& item : items) entries.push_back(DictEntry(Str(item.first), Variant(item.second)));
    return Array("{sv}", std::move(entries));
}

std::string BusValue::Signature() const {
    // Built recursively: a struct of a string and an Int32 gives "(si)", and a VariantDict gives
    // "a{sv}". A variant is just "v", as its inner type is not part of the outer signature. A
    // default-constructed value gives "".
    switch (m_Type) {
        case 'a':
            return "a" + m_Element;
        case 'r': {
            std::string s = "(";
            for (const BusValue& i : m_Items) s += i.Signature();
            return s + ")";
        }
        case 'e':
            return "{" + m_Items[0].Signature() + m_Items[1].Signature() + "}";
        case 0:
            return "";
        default:
            return std::string(1, m_Type);
    }
}

std::string BusValue::ItemText() const {
    // Strings are quoted only inside a container: Str("a") reads a by itself but ["a"] in an
    // array. Variants are looked through, so they leave no mark in the text.
    if (m_Type == 's' || m_Type == 'o' || m_Type == 'g') return Quote(m_Text);
    if (m_Type == 'v') return m_Items.empty() ? "" : m_Items[0].ItemText();
    return Text();
}

std::string BusValue::Text() const {
    switch (m_Type) {
        case 's':
        case 'o':
        case 'g':
            return m_Text;
        case 'b':
            return m_Bool ? "true" : "false";
        case 'y':
        case 'q':
        case 'u':
        case 't':
            return std::to_string(m_UInt);
        case 'n':
        case 'i':
        case 'x':
        case 'h':
            return std::to_string(m_Int);
        case 'd': {
            // A stream prints up to six significant digits without trailing zeros, so 0.5 reads
            // "0.5", where std::to_string would give "0.500000".
            std::ostringstream s;
            s << m_Double;
            return s.str();
        }
        case 'v':
            return m_Items.empty() ? "" : m_Items[0].Text();
        case 'e':
            return m_Items[0].ItemText() + ": " + m_Items[1].ItemText();
        case 'a':
        case 'r': {
            // Decided from the element signature and not from the items, so an empty dictionary
            // still reads {} and not []. A VariantDict with "a" set to Int32(1) reads {"a": 1}.
            bool dict = m_Type == 'a' && !m_Element.empty() && m_Element[0] == '{';
            std::string s = m_Type == 'r' ? "(" : dict ? "{" : "[";
            for (size_t i = 0; i < m_Items.size(); ++i) {
                if (i) s += ", ";
                s += m_Items[i].ItemText();
            }
            return s + (m_Type == 'r' ? ")" : dict ? "}" : "]");
        }
        default:
            return "";
    }
}

const BusValue& BusValue::Unwrapped() const {
    // Nested variants are peeled one after another. The result refers into this value, so it must
    // not outlive it; a variant without an item is returned as it is.
    if (m_Type == 'v' && !m_Items.empty()) return m_Items[0].Unwrapped();
    return *this;
}

// Works on a dictionary that may itself sit in a variant, and unwraps the found value too. The
// pointer refers into this tree and is valid only while the tree exists unchanged; null means no
// such key or not an array.
const BusValue* BusValue::Lookup(const std::string& key) const {
    const BusValue& self = Unwrapped();
    if (self.m_Type != 'a') return nullptr;
    for (const BusValue& entry : self.m_Items) {
        if (entry.m_Type == 'e' && entry.m_Items[0].Unwrapped().m_Text == key) return &entry.m_Items[1].Unwrapped();
    }
    return nullptr;
}

std::vector<std::string> BusValue::StringItems() const {
    std::vector<std::string> out;
    // An item that is not text contributes an empty string, so positions in the result match
    // positions in the array.
    for (const BusValue& i : Unwrapped().m_Items) out.push_back(i.Unwrapped().m_Text);
    return out;
}

// Appends this value and, for containers, everything below it. After a failure the message may
// hold an unfinished container, so the caller has to drop it, as Call() does.
bool BusValue::AppendTo(sd_bus_message* m) const {
    int r = 0;
    switch (m_Type) {
        case 's':
        case 'o':
        case 'g':
            // For text types sd-bus takes the character pointer itself; for the other basic types
            // it takes a pointer to the value.
            r = sd_bus_message_append_basic(m, m_Type, m_Text.c_str());
            break;
        case 'b': {
            // sd-bus reads a boolean through an int pointer, so passing the address of a bool
            // would make it read beyond the variable.
            int v = m_Bool ? 1 : 0;
            r = sd_bus_message_append_basic(m, 'b', &v);
            break;
        }
        case 'y': {
            // sd-bus reads exactly as many bytes as the type code implies. Hence each numeric case
            // copies the wide field into a local of the matching width.
            uint8_t v = static_cast<uint8_t>(m_UInt);
            r = sd_bus_message_append_basic(m, 'y', &v);
            break;
        }
        case 'n': {
            int16_t v = static_cast<int16_t>(m_Int);
            r = sd_bus_message_append_basic(m, 'n', &v);
            break;
        }
        case 'q': {
            uint16_t v = static_cast<uint16_t>(m_UInt);
            r = sd_bus_message_append_basic(m, 'q', &v);
            break;
        }
        case 'i': {
            int32_t v = static_cast<int32_t>(m_Int);
            r = sd_bus_message_append_basic(m, 'i', &v);
            break;
        }
        case 'u': {
            uint32_t v = static_cast<uint32_t>(m_UInt);
            r = sd_bus_message_append_basic(m, 'u', &v);
            break;
        }
        case 'x': {
            int64_t v = m_Int;
            r = sd_bus_message_append_basic(m, 'x', &v);
            break;
        }
        case 't': {
            uint64_t v = m_UInt;
            r = sd_bus_message_append_basic(m, 't', &v);
            break;
        }
        case 'd': {
            double v = m_Double;
            r = sd_bus_message_append_basic(m, 'd', &v);
            break;
        }
        case 'a':
        case 'r':
        case 'e':
        case 'v': {
            std::string contents;
            if (m_Type == 'a') contents = m_Element;
            else if (m_Type == 'v') contents = m_Items.empty() ? "" : m_Items[0].Signature();
            else contents = Signature().substr(1, Signature().size() - 2);
            r = sd_bus_message_open_container(m, m_Type, contents.c_str());
            for (size_t i = 0; r >= 0 && i < m_Items.size(); ++i)
                if (!m_Items[i].AppendTo(m)) return false;
            if (r >= 0) r = sd_bus_message_close_container(m);
            break;
        }
        default:
            // A default-constructed value has no type to append. A descriptor ('h') also ends
            // here, though ReadFrom() accepts one.
            return false;
    }
    return r >= 0;
}

// Reads one complete value and moves the message past it. False means the end of the current
// container or a read error; after an error `out` may be partly filled.
bool BusValue::ReadFrom(sd_bus_message* m, BusValue& out) {
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(m, &type, &contents) <= 0) return false;
    out = BusValue();
    out.m_Type = type;
    int r = 0;
    switch (type) {
        case 's':
        case 'o':
        case 'g': {
            const char* s = nullptr;
            r = sd_bus_message_read_basic(m, type, &s);
            // The characters belong to the message, so they are copied before the message is
            // released.
            out.m_Text = s ? s : "";
            break;
        }
        case 'b': {
            int v = 0;
            r = sd_bus_message_read_basic(m, type, &v);
            out.m_Bool = v != 0;
            out.m_Int = out.m_UInt = v ? 1 : 0;
            break;
        }
        case 'y': {
            uint8_t v = 0;
            r = sd_bus_message_read_basic(m, type, &v);
            out.m_Int = v;
            out.m_UInt = v;
            break;
        }
        case 'n': {
            int16_t v = 0;
            r = sd_bus_message_read_basic(m, type, &v);
            out.m_Int = v;
            out.m_UInt = static_cast<uint64_t>(v);
            break;
        }
        case 'q': {
            uint16_t v = 0;
            r = sd_bus_message_read_basic(m, type, &v);
            out.m_Int = v;
            out.m_UInt = v;
            break;
        }
        case 'i':
        case 'h': {
            // For 'h' only the descriptor's number is kept. The message owns the descriptor
            // itself, so the number is good for display but not for use after the message is
            // freed.
            int32_t v = 0;
            r = sd_bus_message_read_basic(m, type, &v);
            out.m_Int = v;
            out.m_UInt = static_cast<uint64_t>(v);
            break;
        }
        case 'u': {
            uint32_t v = 0;
            r = sd_bus_message_read_basic(m, type, &v);
            out.m_Int = v;
            out.m_UInt = v;
            break;
        }
        case 'x': {
            int64_t v = 0;
            r = sd_bus_message_read_basic(m, type, &v);
            out.m_Int = v;
            out.m_UInt = static_cast<uint64_t>(v);
            break;
        }
        case 't': {
            uint64_t v = 0;
            r = sd_bus_message_read_basic(m, type, &v);
            out.m_Int = static_cast<int64_t>(v);
            out.m_UInt = v;
            break;
        }
        case 'd': {
            double v = 0;
            r = sd_bus_message_read_basic(m, type, &v);
            out.m_Double = v;
            break;
        }
        case 'a':
        case 'r':
        case 'e':
        case 'v': {
            std::string inner = contents ? contents : "";
            // Kept so that an array that arrives empty still has its full signature and is
            // recognised as a dictionary by Text().
            if (type == 'a') out.m_Element = inner;
            r = sd_bus_message_enter_container(m, type, inner.c_str());
            if (r < 0) return false;
            // The 0 asks about the end of the current container only, so the loop stops at its
            // last item even when the message goes on.
            while (sd_bus_message_at_end(m, 0) == 0) {
                BusValue item;
                if (!ReadFrom(m, item)) return false;
                out.m_Items.push_back(std::move(item));
            }
            // Returns to the enclosing container; without this the caller's next read would still
            // look inside this one.
            r = sd_bus_message_exit_container(m);
            break;
        }
        default:
            return false;
    }
    return r >= 0;
}

// ---- DbusMock -------------------------------------------------------------------------------

struct DbusMock::BusState {
    // Owns one daemon and the connection to it. StartDaemon() relies on the destructor: an early
    // return after the spawn drops the state and thereby ends the daemon.
    pid_t daemon = -1;
    std::string address;
    sd_bus* bus = nullptr;
    ~BusState() {
        // The connection is flushed and closed while the daemon still runs; ending the daemon
        // first would leave nobody to take pending messages.
        if (bus) sd_bus_flush_close_unref(bus);
        EndProcess(daemon);
    }
};

DbusMock::DbusMock() {
    // Other users (a program the test starts as another user) may reach the buses.
    ::chmod(m_Dir.path().c_str(), 0755);
}

DbusMock::~DbusMock() {
    // The order matters: exported addresses are dropped first, then the mock servers end, and the
    // buses they are connected to go last.
    m_Exported.clear();
    for (auto& entry : m_Servers) EndProcess(entry.second.pid);
    m_Servers.clear();
    m_Buses.clear();
}

std::string DbusMock::Address(Bus bus) const {
    auto it = m_Buses.find(bus);
    return it == m_Buses.end() ? std::string() : it->second->address;
}

std::vector<std::string> DbusMock::Environment() const {
    // Lists only the buses running at this moment. A server started before the second bus does not
    // learn that bus's address.
    std::vector<std::string> env;
    if (!Address(Bus::System).empty()) env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + Address(Bus::System));
    if (!Address(Bus::Session).empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + Address(Bus::Session));
    return env;
}

void DbusMock::ExportEnvironment() {
    if (!Address(Bus::System).empty())
        m_Exported.push_back(std::make_unique<ScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS", Address(Bus::System)));
    if (!Address(Bus::Session).empty())
        m_Exported.push_back(std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", Address(Bus::Session)));
}

bool DbusMock::StartDaemon(Bus bus) {
    const char* role = bus == Bus::System ? "system" : "session";
    std::string socket = (m_Dir.path() / (std::string(role) + "_bus_socket")).string();
    std::string config = (m_Dir.path() / (std::string(role) + ".conf")).string();
    {
        std::ofstream out(config);
        // dbus-daemon refuses names and messages that no rule allows, so the policy opens owning,
        // sending and receiving to all users. Without these rules the mocks could not claim their
        // names.
        out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>" << role << "</type>\n"
               "  <listen>unix:path=" << socket << "</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow user=\"*\"/>\n"
               "    <allow own=\"*\"/>\n"
               "    <allow send_type=\"method_call\"/>\n"
               "    <allow send_type=\"signal\"/>\n"
               "    <allow send_requested_reply=\"true\" send_type=\"method_return\"/>\n"
               "    <allow send_requested_reply=\"true\" send_type=\"error\"/>\n"
               "    <allow receive_type=\"method_call\"/>\n"
               "    <allow receive_type=\"method_return\"/>\n"
               "    <allow receive_type=\"error\"/>\n"
               "    <allow receive_type=\"signal\"/>\n"
               "    <allow send_destination=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n";
        if (!out) {
            m_Error = "cannot write " + config;
            return false;
        }
    }
    int p[2];
    // Close-on-exec keeps the pipe ends out of other programs. A stray copy of the write end would
    // keep the pipe open after the daemon has died.
    if (::pipe2(p, O_CLOEXEC) != 0) {
        m_Error = "pipe failed";
        return false;
    }
    std::string log = (m_Dir.path() / (std::string(role) + "-daemon.log")).string();
    auto state = std::make_unique<BusState>();
    // With --nofork the spawned pid is the daemon itself, which is the process EndProcess() must
    // signal later. The address goes to descriptor 3, the pipe's write end, apart from the log.
    state->daemon = Spawn({"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=3"},
                          CurrentEnvironment({}), log, p[1]);
    ::close(p[1]);
    if (state->daemon < 0) {
        ::close(p[0]);
        m_Error = "dbus-daemon could not be started";
        return false;
    }
    // The daemon prints its address once it listens.
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd f{p[0], POLLIN, 0};
        // Waits at most 100 ms at a time, so the 60 second deadline is checked even when the
        // daemon prints nothing.
        if (::poll(&f, 1, 100) <= 0) continue;
        char buf[512];
        ssize_t n = ::read(p[0], buf, sizeof buf);
        // Zero means that no write end is open any more. As the parent closed its own copy above,
        // a daemon that dies ends the wait at once, and its log goes into the error.
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    ::close(p[0]);
    if (line.find('\n') == std::string::npos) {
        m_Error = "dbus-daemon did not start: " + ReadText(log);
        return false;
    }
    // The printed line serves only as the sign that the daemon listens. The address is built from
    // the known socket path, without the guid that dbus-daemon adds to its output.
    state->address = "unix:path=" + socket;
    // Marking the connection as a bus client makes sd-bus register with the daemon, which it needs
    // before it can call names on the bus.
    if (sd_bus_new(&state->bus) < 0 || sd_bus_set_address(state->bus, state->address.c_str()) < 0 ||
        sd_bus_set_bus_client(state->bus, 1) < 0 || sd_bus_start(state->bus) < 0) {
        m_Error = "cannot connect to the private " + std::string(role) + " bus";
        return false;
    }
    // Stored only after the connection has started, so Address() and Connection() never report a
    // bus that failed halfway.
    m_Buses[bus] = std::move(state);
    return true;
}

bool DbusMock::StartBus(Bus bus) {
    // Starting a running bus again succeeds and changes nothing, which lets Start() call this for
    // each template.
    if (m_Buses.count(bus)) return true;
    std::string reason;
    if (!DbusMockAvailable(&reason)) {
        m_Error = reason;
        return false;
    }
    return StartDaemon(bus);
}

DbusMock::BusState* DbusMock::Connection(Bus bus) {
    auto it = m_Buses.find(bus);
    return it == m_Buses.end() ? nullptr : it->second.get();
}

bool DbusMock::WaitForName(Bus bus, const std::string& name, pid_t pid) {
    BusState* state = Connection(bus);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Asks the bus every 20 ms for up to 120 seconds whether the name has an owner. The child is
    // checked as well, so a server that exits early fails at once instead of using up the time.
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<BusValue> reply;
        if (Call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                 {BusValue::Str(name)}, &reply) &&
            !reply.empty() && reply[0].AsBool())
            return true;
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            m_Error = "the mock of " + name + " ended at start";
            return false;
        }
        (void)state;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_Error = "the mock of " + name + " did not appear on the bus";
    return false;
}

bool DbusMock::Start(Bus bus, const std::string& templateName, const std::string& parametersJson) {
    // Servers are keyed by template name alone, so one template cannot run on both buses of the
    // same object.
    if (m_Servers.count(templateName)) {
        m_Error = templateName + " runs already";
        return false;
    }
    if (!StartBus(bus)) return false;
    const std::string& python = MockPython(nullptr);
    // The template's bus name and main object.
    std::string names;
    // A name ending in ".py" is loaded as a file; other names are taken from dbusmock's own
    // templates. The script prints the bus name and the main object on two lines, which are read
    // back below in that order.
    std::string query =
        "import importlib, importlib.util, sys\n"
        "t = sys.argv[1]\n"
        "if t.endswith('.py'):\n"
        "    s = importlib.util.spec_from_file_location('tmpl', t); m = importlib.util.module_from_spec(s); "
        "s.loader.exec_module(m)\n"
        "else:\n"
        "    m = importlib.import_module('dbusmock.templates.' + t)\n"
        "print(m.BUS_NAME); print(m.MAIN_OBJ)\n";
    if (RunProgram({python, "-c", query, templateName}, &names) != 0) {
        m_Error = "unknown dbusmock template " + templateName + ": " + names;
        return false;
    }
    Server server;
    server.bus = bus;
    std::istringstream lines(names);
    std::getline(lines, server.busName);
    std::getline(lines, server.mainPath);

    // Keeps the part after the last slash, so "/x/my.py" logs to "my.py.log". Without a slash
    // rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
    std::string log = (m_Dir.path() / (templateName.substr(templateName.rfind('/') + 1) + ".log")).string();
    std::vector<std::string> argv = {python, "-m", "dbusmock", bus == Bus::System ? "--system" : "--session",
                                     "-t", templateName, "-p", parametersJson, "-l", log};
    // The addresses of the private buses replace inherited ones, so the server does not join the
    // real bus. Its own output goes to ".log.out", beside the call log given with -l.
    server.pid = Spawn(argv, CurrentEnvironment(Environment()), log + ".out", -1);
    if (server.pid < 0) {
        m_Error = "python3 -m dbusmock could not be started";
        return false;
    }
    if (!WaitForName(bus, server.busName, server.pid)) {
        m_Error += ": " + ReadText(log + ".out");
        EndProcess(server.pid);
        return false;
    }
    // Recorded only when the name is owned, so a server found here was reachable. A failed start
    // leaves no entry and can be tried again.
    m_Servers[templateName] = server;
    return true;
}

bool DbusMock::StartLogind(uint32_t uid, const std::string& userName, const std::string& sessionId) {
    if (!Start(Bus::System, "logind")) return false;
    // Adds the session to the main object, since the path is empty. The last argument marks it as
    // active.
    return MockCall("logind", "", "AddSession",
                    {BusValue::Str(sessionId), BusValue::Str("seat0"), BusValue::UInt32(uid), BusValue::Str(userName),
                     BusValue::Bool(true)});
}

bool DbusMock::AddLoadUnit(const std::string& unitFolder) {
    // Python that the mock runs for each LoadUnit call, with the unit name in args[0] and the
    // reply in ret. A known unit gives its path, and a unit with a file in the folder is created
    // first. Other names get a "not-found" object: "a.service" lands at ".../unit/a_2eservice".
    std::string code =
        "import os\n"
        "name = str(args[0])\n"
        "folder = " + std::string(unitFolder.empty() ? "''" : Quote(unitFolder)) + "\n"
        "if name not in self.units and folder and os.path.isfile(os.path.join(folder, name)):\n"
        "    self.AddMockUnit(name)\n"
        "if name in self.units:\n"
        "    ret = self.units[name]\n"
        "else:\n"
        "    path = '/org/freedesktop/systemd1/unit/' + ''.join(c if c.isalnum() else '_%02x' % ord(c) for c in name)\n"
        "    if path not in objects:\n"
        "        self.AddObject(path, 'org.freedesktop.systemd1.Unit', {'Id': name, 'Names': [name], "
        "'LoadState': 'not-found', 'ActiveState': 'inactive'}, [])\n"
        "    ret = path\n";
    return AddMethod("systemd", "", "org.freedesktop.systemd1.Manager", "LoadUnit", "s", "o", code);
}

bool DbusMock::StartSystemd() {
    if (!Start(Bus::System, "systemd")) return false;
    std::vector<BusValue> xml;
    if (!Call(Bus::System, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
              "org.freedesktop.DBus.Introspectable", "Introspect", {}, &xml) ||
        xml.empty())
        return false;
    // The template may already provide LoadUnit, which the introspection XML shows; it is added
    // only when missing. The quotes in the search keep longer names that begin the same way from
    // matching.
    if (xml[0].AsString().find("\"LoadUnit\"") != std::string::npos) return true;
    return AddLoadUnit("");
}

bool DbusMock::SetSystemdUnitFolder(const std::string& folder) { return AddLoadUnit(folder); }

bool DbusMock::StartNotificationDaemon(const std::vector<std::string>& capabilities) {
    std::string caps;
    // Joined with single spaces: "body" and "actions" become {"capabilities": "body actions"}.
    for (const std::string& c : capabilities) caps += (caps.empty() ? "" : " ") + c;
    return Start(Bus::Session, "notification_daemon", "{\"capabilities\": " + Quote(caps) + "}");
}

// The pointer refers into m_Servers and stays valid while that entry exists. Unlike BusName() and
// MainPath(), an unknown template also sets m_Error.
const DbusMock::Server* DbusMock::Find(const std::string& templateName) {
    auto it = m_Servers.find(templateName);
    if (it == m_Servers.end()) {
        m_Error = templateName + " is not started";
        return nullptr;
    }
    return &it->second;
}

std::string DbusMock::BusName(const std::string& templateName) const {
    auto it = m_Servers.find(templateName);
    return it == m_Servers.end() ? std::string() : it->second.busName;
}

std::string DbusMock::MainPath(const std::string& templateName) const {
    auto it = m_Servers.find(templateName);
    return it == m_Servers.end() ? std::string() : it->second.mainPath;
}

// Sends one call and blocks until the answer, an error or the timeout. `reply` may be null when
// only success matters; it is cleared once an answer has arrived, so a failed call leaves its old
// contents.
bool DbusMock::Call(Bus bus, const std::string& destination, const std::string& path, const std::string& interface,
                    const std::string& method, const std::vector<BusValue>& args, std::vector<BusValue>* reply) {
    BusState* state = Connection(bus);
    if (!state) {
        m_Error = "the bus is not started";
        return false;
    }
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(state->bus, &m, destination.c_str(), path.c_str(), interface.c_str(),
                                       method.c_str()) < 0) {
        m_Error = "cannot make a call of " + method;
        return false;
    }
    for (const BusValue& a : args) {
        if (!a.AppendTo(m)) {
            sd_bus_message_unref(m);
            m_Error = "cannot append the arguments of " + method;
            return false;
        }
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* answer = nullptr;
    int r = sd_bus_call(state->bus, m, kCallTimeoutUsec, &error, &answer);
    sd_bus_message_unref(m);
    if (r < 0) {
        // Prefers the error name and message from the bus. Without a message the text comes from
        // r, which is a negative errno value.
        m_Error = method + " failed: " + std::string(error.name ? error.name : "") + " " +
                  std::string(error.message ? error.message : std::strerror(-r));
        sd_bus_error_free(&error);
        return false;
    }
    sd_bus_error_free(&error);
    bool ok = true;
    if (reply) {
        reply->clear();
        // The 1 asks about the end of the whole message, so each top-level value becomes one entry
        // of the reply.
        while (sd_bus_message_at_end(answer, 1) == 0) {
            BusValue v;
            if (!BusValue::ReadFrom(answer, v)) {
                ok = false;
                m_Error = "cannot read the reply of " + method;
                break;
            }
            reply->push_back(std::move(v));
        }
    }
    sd_bus_message_unref(answer);
    return ok;
}

bool DbusMock::MockCall(const std::string& templateName, const std::string& path, const std::string& method,
                        const std::vector<BusValue>& args, std::vector<BusValue>* reply) {
    const Server* server = Find(templateName);
    if (!server) return false;
    // An empty path stands for the template's main object. The call goes to dbusmock's control
    // interface, not to the interface being imitated.
    return Call(server->bus, server->busName, path.empty() ? server->mainPath : path, kMockInterface, method, args,
                reply);
}

bool DbusMock::AddMethod(const std::string& templateName, const std::string& path, const std::string& interface,
                         const std::string& name, const std::string& inSignature, const std::string& outSignature,
                         const std::string& code) {
    return MockCall(templateName, path, "AddMethod",
                    {BusValue::Str(interface), BusValue::Str(name), BusValue::Str(inSignature),
                     BusValue::Str(outSignature), BusValue::Str(code)});
}

bool DbusMock::EmitSignal(const std::string& templateName, const std::string& path, const std::string& interface,
                          const std::string& name, const std::string& signature, const std::vector<BusValue>& args) {
    std::vector<BusValue> variants;
    // The mock takes signal arguments as an array of variants, which lets one array carry mixed
    // types. `signature` tells it the types to emit them with.
    for (const BusValue& a : args) variants.push_back(BusValue::Variant(a));
    return MockCall(templateName, path, "EmitSignal",
                    {BusValue::Str(interface), BusValue::Str(name), BusValue::Str(signature),
                     BusValue::Array("v", std::move(variants))});
}

std::vector<MockMethodCall> DbusMock::GetMethodCalls(const std::string& templateName, const std::string& path,
                                               const std::string& method) {
    std::vector<MockMethodCall> calls;
    std::vector<BusValue> reply;
    // A failed query and a method that was not called both give an empty list; on failure m_Error
    // holds the reason.
    if (!MockCall(templateName, path, "GetMethodCalls", {BusValue::Str(method)}, &reply) || reply.empty())
        return calls;
    for (const BusValue& row : reply[0].Items()) {
        // Each row is a timestamp and an array of arguments. Rows of another shape are skipped, so
        // the indexing below stays in range.
        if (row.Items().size() != 2) continue;
        MockMethodCall call;
        call.method = method;
        call.timestamp = row.Items()[0].AsUInt();
        // Arguments arrive as variants and are unwrapped, so a test sees the plain values.
        for (const BusValue& a : row.Items()[1].Items()) call.args.push_back(a.Unwrapped());
        calls.push_back(std::move(call));
    }
    return calls;
}

std::vector<MockMethodCall> DbusMock::GetCalls(const std::string& templateName, const std::string& path) {
    std::vector<MockMethodCall> calls;
    std::vector<BusValue> reply;
    if (!MockCall(templateName, path, "GetCalls", {}, &reply) || reply.empty()) return calls;
    for (const BusValue& row : reply[0].Items()) {
        // These rows carry the method name between the timestamp and the arguments, hence three
        // fields where GetMethodCalls() has two.
        if (row.Items().size() != 3) continue;
        MockMethodCall call;
        call.timestamp = row.Items()[0].AsUInt();
        call.method = row.Items()[1].AsString();
        for (const BusValue& a : row.Items()[2].Items()) call.args.push_back(a.Unwrapped());
        calls.push_back(std::move(call));
    }
    return calls;
}

bool DbusMock::ClearCalls(const std::string& templateName, const std::string& path) {
    // Calls logged earlier count towards WaitForMethodCalls(), so clear them first to wait for new
    // ones only.
    return MockCall(templateName, path, "ClearCalls", {});
}

bool DbusMock::WaitForMethodCalls(const std::string& templateName, const std::string& path, const std::string& method,
                                  size_t count, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Checked before the deadline, so even a timeout of 0 makes one query. `count` is a
        // minimum over all logged calls of the method, and a failed query counts as zero calls and
        // is retried.
        if (GetMethodCalls(templateName, path, method).size() >= count) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace hvtest
