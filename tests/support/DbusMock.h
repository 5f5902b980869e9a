#pragma once
// Fake system services on private D-Bus buses, for tests of code that talks
// to systemd, logind or a notification server.
//
// A DbusMock starts, on demand, a private dbus-daemon per bus role (the
// system bus and the session bus), each listening on a unix:path= socket in
// a temporary folder (abstract sockets would be private to one network
// namespace), and on them python3-dbusmock servers loaded with templates
// ("logind", "systemd", "notification_daemon", ...). The test drives them
// through the mock interface org.freedesktop.DBus.Mock (AddMethod,
// EmitSignal, GetMethodCalls, ...), and everything it started ends with the
// object (also when the test fails).
//
//   hvtest::DbusMock mock;
//   ASSERT_TRUE(mock.StartLogind(65534, "nobody")) << mock.error();
//   ASSERT_TRUE(mock.StartSystemd()) << mock.error();
//   mock.ExportEnvironment();        // DBUS_SYSTEM_BUS_ADDRESS for this process
//   ... run the code under test, or children with mock.Environment() ...
//   auto calls = mock.GetMethodCalls("systemd", "/org/freedesktop/systemd1", "Reload");
//
// The systemd template gets a LoadUnit method when it lacks one: a unit it
// knows (AddMockUnit) is answered with its object, any other with an object
// whose LoadState is "not-found" (or, with SetSystemdUnitFolder, one found
// as a file in that folder is added as an inactive loaded unit first).
//
// An object is used from one thread at a time.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ScopedEnv.h"
#include "TempDir.h"

struct sd_bus;
struct sd_bus_message;

namespace hvtest {

// Whether dbus-daemon and a python3 with the dbusmock module are here;
// `reason` says what is missing.
bool DbusMockAvailable(std::string* reason = nullptr);

#define HV_REQUIRE_DBUSMOCK()                                                                      \
    do {                                                                                           \
        std::string hv_dbusmock_reason_;                                                           \
        if (!::hvtest::DbusMockAvailable(&hv_dbusmock_reason_))                                    \
            GTEST_SKIP() << "D-Bus mocks cannot run here: " << hv_dbusmock_reason_;                \
    } while (0)

// One D-Bus value: what a test sends and what it reads back.
class BusValue {
public:
    BusValue() = default;

    static BusValue Str(std::string s);          // s
    static BusValue Path(std::string s);         // o
    static BusValue Sig(std::string s);          // g
    static BusValue Bool(bool b);                // b
    static BusValue Byte(uint8_t v);             // y
    static BusValue Int16(int16_t v);            // n
    static BusValue UInt16(uint16_t v);          // q
    static BusValue Int32(int32_t v);            // i
    static BusValue UInt32(uint32_t v);          // u
    static BusValue Int64(int64_t v);            // x
    static BusValue UInt64(uint64_t v);          // t
    static BusValue Double(double v);            // d
    // An array of elements of the given signature ("s", "(so)", "{sv}", ...).
    static BusValue Array(std::string elementSignature, std::vector<BusValue> items);
    static BusValue Struct(std::vector<BusValue> items);
    static BusValue Variant(BusValue inner);
    static BusValue DictEntry(BusValue key, BusValue value);
    // as
    static BusValue Strings(const std::vector<std::string>& items);
    // a{sv}: each value put into a variant.
    static BusValue VariantDict(const std::vector<std::pair<std::string, BusValue>>& items);

    char Type() const { return m_Type; }
    std::string Signature() const;
    // Readable text: strings as they are (quoted inside containers),
    // numbers in decimal, true/false, [a, b], {k: v}, (a, b); a variant shows
    // its value.
    std::string Text() const;

    const std::string& AsString() const { return m_Text; }
    bool AsBool() const { return m_Bool; }
    int64_t AsInt() const { return m_Int; }
    uint64_t AsUInt() const { return m_UInt; }
    double AsDouble() const { return m_Double; }
    // Items of an array or struct; key and value of a dict entry; the value
    // of a variant (one item).
    const std::vector<BusValue>& Items() const { return m_Items; }
    // The value itself, or the value inside a variant.
    const BusValue& Unwrapped() const;
    // In an array of dict entries: the value (unwrapped) of `key`, null when missing.
    const BusValue* Lookup(const std::string& key) const;
    // Array of strings (or of variants holding strings) as texts.
    std::vector<std::string> StringItems() const;

    // Appends to / reads from a message (the read one is the next complete value).
    bool AppendTo(sd_bus_message* m) const;
    static bool ReadFrom(sd_bus_message* m, BusValue& out);

private:
    std::string ItemText() const;

    char m_Type = 0;
    std::string m_Text;           // s, o, g
    bool m_Bool = false;          // b
    int64_t m_Int = 0;            // y n q i u x t h (signed view)
    uint64_t m_UInt = 0;          // the same, unsigned view
    double m_Double = 0;          // d
    std::string m_Element;        // a: element signature
    std::vector<BusValue> m_Items;
};

// One logged call of a mocked method.
struct MockMethodCall {
    std::string method;
    uint64_t timestamp = 0;
    std::vector<BusValue> args;
};

class DbusMock {
public:
    enum class Bus { System, Session };

    DbusMock();
    ~DbusMock();  // ends every mock, then the buses
    DbusMock(const DbusMock&) = delete;
    DbusMock& operator=(const DbusMock&) = delete;

    // Starts the bus of that role when needed, then a dbusmock server with
    // the template (a name from dbusmock's templates or a path to a template
    // file) and its JSON parameters, and waits until its bus name is taken.
    // False with error() when something could not start.
    bool Start(Bus bus, const std::string& templateName, const std::string& parametersJson = "{}");
    // The system bus's logind with seat0 whose active session `sessionId`
    // belongs to the given user.
    bool StartLogind(uint32_t uid, const std::string& userName, const std::string& sessionId = "c1");
    // The system bus's systemd (LoadUnit added where the template lacks it).
    bool StartSystemd();
    // The session bus's notification server with these capabilities.
    bool StartNotificationDaemon(const std::vector<std::string>& capabilities);
    // Only the bus (no mock on it yet).
    bool StartBus(Bus bus);

    // LoadUnit of the systemd mock also adds units whose file is in `folder`.
    bool SetSystemdUnitFolder(const std::string& folder);

    // "unix:path=..." of a started bus, else "".
    std::string Address(Bus bus) const;
    // The variables that point a process at the started buses
    // ("DBUS_SYSTEM_BUS_ADDRESS=...", "DBUS_SESSION_BUS_ADDRESS=...").
    std::vector<std::string> Environment() const;
    // Sets those variables in this process for the life of the object.
    void ExportEnvironment();
    const std::string& error() const { return m_Error; }

    // The bus name and main object of a started template ("" when not started).
    std::string BusName(const std::string& templateName) const;
    std::string MainPath(const std::string& templateName) const;

    // A method call on a bus; the reply's values in `reply`, a D-Bus error's
    // name and text in error().
    bool Call(Bus bus, const std::string& destination, const std::string& path, const std::string& interface,
              const std::string& method, const std::vector<BusValue>& args, std::vector<BusValue>* reply = nullptr);
    // A call of org.freedesktop.DBus.Mock on `path` (empty: the main object)
    // of the template's server.
    bool MockCall(const std::string& templateName, const std::string& path, const std::string& method,
                  const std::vector<BusValue>& args, std::vector<BusValue>* reply = nullptr);

    bool AddMethod(const std::string& templateName, const std::string& path, const std::string& interface,
                   const std::string& name, const std::string& inSignature, const std::string& outSignature,
                   const std::string& code);
    // Emits a signal from `path` (signature and values of its arguments).
    bool EmitSignal(const std::string& templateName, const std::string& path, const std::string& interface,
                    const std::string& name, const std::string& signature, const std::vector<BusValue>& args);
    std::vector<MockMethodCall> GetMethodCalls(const std::string& templateName, const std::string& path,
                                         const std::string& method);
    // Every logged call of the object, in the order they came.
    std::vector<MockMethodCall> GetCalls(const std::string& templateName, const std::string& path);
    bool ClearCalls(const std::string& templateName, const std::string& path);
    // Waits until at least `count` calls of `method` are logged; false after
    // `timeoutMs` (a watchdog, not a measure).
    bool WaitForMethodCalls(const std::string& templateName, const std::string& path, const std::string& method,
                            size_t count, int timeoutMs = 120000);

private:
    struct BusState;
    struct Server {
        Bus bus = Bus::System;
        std::string busName;
        std::string mainPath;
        pid_t pid = -1;
    };
    BusState* Connection(Bus bus);
    bool StartDaemon(Bus bus);
    bool WaitForName(Bus bus, const std::string& name, pid_t pid);
    bool AddLoadUnit(const std::string& unitFolder);
    const Server* Find(const std::string& templateName);

    TempDir m_Dir;
    std::string m_Error;
    std::map<Bus, std::unique_ptr<BusState>> m_Buses;
    std::map<std::string, Server> m_Servers;
    std::vector<std::unique_ptr<ScopedEnv>> m_Exported;
};

}  // namespace hvtest
