// The service framework: the control handler's table, the status reports
// with their check points, and what systemd is told.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HVService/ServiceDispatcher.h"
#include "HVService/SystemService.h"
#include "ServiceTestSupport.h"
#include "TempDir.h"

namespace {

using namespace Platform;

// Writes each event it receives to `calls` as a line of text, so a case can compare both the
// arguments and the order. OnStart and OnStop stay those of the base class.
class RecordingService : public CSystemService {
public:
    std::vector<std::string> calls;
    Base::String GetServiceName() override { return Base::String(u"Recording"); }
    void OnShutdown() override { calls.push_back("shutdown"); }
    void OnPowerEvent(DWORD eventType, void*) override { calls.push_back("power " + std::to_string(eventType)); }
    void OnSessionChange(DWORD reason, DWORD sessionId, WTSSESSION_NOTIFICATION*) override {
        calls.push_back("session " + std::to_string(reason) + " " + std::to_string(sessionId));
    }
    void OnDeviceEvent(DWORD eventType, DEV_BROADCAST_HDR* data) override {
        // The data may be null; the device type is then written as 0.
        calls.push_back("device " + std::to_string(eventType) + " " + std::to_string(data ? data->dbch_devicetype : 0));
    }
};

// Calls the handler directly, without a dispatcher or a running ServiceMain. What a case finds in
// the status record and the stop event therefore comes from the handler alone.
TEST(ServiceFramework, HandlerTable) {
    // The session id reaches the service through this structure: logon is reason 5, so the case
    // expects "session 5 3". With no structure there is no id to pass on, and the handler answers
    // 87 (ERROR_INVALID_PARAMETER) without calling OnSessionChange.
    WTSSESSION_NOTIFICATION session{sizeof(WTSSESSION_NOTIFICATION), 3};
    // DBT_DEVICEARRIVAL is 0x8000 and the device interface type is 5, which gives "device 32768
    // 5".
    DEV_BROADCAST_HDR device{sizeof(DEV_BROADCAST_HDR), DBT_DEVTYP_DEVICEINTERFACE, 0};
    struct Case {
        const char* what;
        DWORD control;
        DWORD eventType;
        void* data;
        DWORD result;
        std::vector<std::string> calls;
        // False also means that the state stays at its initial 0, which is none of the SERVICE_
        // states.
        bool stops;  // STOP_PENDING reported and the stop event set
    } cases[] = {
        {"stop", SERVICE_CONTROL_STOP, 0, nullptr, 0, {}, true},
        {"shutdown", SERVICE_CONTROL_SHUTDOWN, 0, nullptr, 0, {"shutdown"}, true},
        {"preshutdown", SERVICE_CONTROL_PRESHUTDOWN, 0, nullptr, 0, {"shutdown"}, true},
        {"device event", SERVICE_CONTROL_DEVICEEVENT, DBT_DEVICEARRIVAL, &device, 0, {"device 32768 5"}, false},
        {"power event", SERVICE_CONTROL_POWEREVENT, 10, nullptr, 0, {"power 10"}, false},
        {"session change", SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_LOGON, &session, 0, {"session 5 3"}, false},
        {"session change without data", SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_LOGON, nullptr, 87, {}, false},
        {"interrogate", SERVICE_CONTROL_INTERROGATE, 0, nullptr, 0, {}, false},
        {"pause", SERVICE_CONTROL_PAUSE, 0, nullptr, 0, {}, false},
        {"continue", SERVICE_CONTROL_CONTINUE, 0, nullptr, 0, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new service for each case, because a stop event set by one case would still be set in
        // the next.
        Base::SmartPtr<RecordingService> service = new RecordingService();
        EXPECT_EQ(CSystemService::HandlerExEntry(c.control, c.eventType, c.data, service.Get()), c.result);
        EXPECT_EQ(service->calls, c.calls);
        EXPECT_EQ(service->GetStatusRecord().dwCurrentState, c.stops ? SERVICE_STOP_PENDING : 0u);
        EXPECT_EQ(service->GetStopEvent().IsSignalled(), c.stops);
    }
    // Without a service object as context.
    EXPECT_EQ(CSystemService::HandlerExEntry(SERVICE_CONTROL_STOP, 0, nullptr, nullptr), 87u);
    // Interrogate does nothing even with a service, yet it fails here: the missing context is
    // refused whatever the control is.
    EXPECT_EQ(CSystemService::HandlerExEntry(SERVICE_CONTROL_INTERROGATE, 0, nullptr, nullptr), 87u);
}

// The index in the table is the reason. 0 and 10 lie just outside the named range 1 to 9 and show
// the fallback text on both sides.
TEST(ServiceFramework, SessionChangeNames) {
    const char* names[] = {"WTS 0",
                           "WTS_CONSOLE_CONNECT",
                           "WTS_CONSOLE_DISCONNECT",
                           "WTS_REMOTE_CONNECT",
                           "WTS_REMOTE_DISCONNECT",
                           "WTS_SESSION_LOGON",
                           "WTS_SESSION_LOGOFF",
                           "WTS_SESSION_LOCK",
                           "WTS_SESSION_UNLOCK",
                           "WTS_SESSION_REMOTE_CONTROL",
                           "WTS 10"};
    for (DWORD reason = 0; reason <= 10; ++reason)
        EXPECT_EQ(CSystemService::GetSessionChangeName(reason).ToUtf8String(), names[reason]) << reason;
    // The fallback prints the DWORD as a signed number, so a value with all bits set reads -1.
    EXPECT_EQ(CSystemService::GetSessionChangeName(0xFFFFFFFF).ToUtf8String(), "WTS -1");
}

// 0xFFFFFFFF is the answer for a name that is no usable id, which makes 4294967294 the highest id
// that can be told from it. Too large a number, a letter, a sign and an empty name all give that
// answer; nothing is cut down to its low 32 bits.
TEST(ServiceFramework, SessionIdsFromLogindNames) {
    struct Case {
        const char* name;
        DWORD id;
    } cases[] = {{"5", 5}, {"0", 0}, {"4294967294", 4294967294u}, {"4294967295", 0xFFFFFFFF},
                 {"99999999999", 0xFFFFFFFF}, {"c2", 0xFFFFFFFF}, {"", 0xFFFFFFFF}, {"-1", 0xFFFFFFFF}};
    for (const Case& c : cases) EXPECT_EQ(SessionIdFromName(c.name), c.id) << c.name;
}

// What the probe printed: its status lines and calls.
struct ProbeRun {
    // The lines are kept without their leading word, in the order they were printed or received.
    std::vector<std::string> statuses, calls, notifications;
    std::string result;
};

// Runs the probe program to its end in a fresh folder and sorts its output by the first word of
// each line. The checks are EXPECTs because ASSERT cannot be used in a function that returns a
// value.
ProbeRun RunProbe(const std::vector<std::string>& options) {
    hvtest::TempDir dir;
    servicetest::NotifySocket notify((dir / "notify").string());
    EXPECT_TRUE(notify.ok());
    std::vector<std::string> argv = {HV_SERVICE_PROBE_PATH};
    argv.insert(argv.end(), options.begin(), options.end());
    servicetest::ProgramRun run = servicetest::RunProgramAs(
        argv, {"NOTIFY_SOCKET=" + notify.path(), "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (dir / "none").string(),
               "XDG_DATA_HOME=" + (dir / "data").string()});
    EXPECT_EQ(run.exitCode, 0);
    ProbeRun probe;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        // The offset is the length of the word and its space: "status 4 0 129 0" is kept from
        // position 7 as "4 0 129 0". Lines that begin with none of the three words are dropped.
        if (line.rfind("status ", 0) == 0) probe.statuses.push_back(line.substr(7));
        else if (line.rfind("call ", 0) == 0) probe.calls.push_back(line.substr(5));
        else if (line.rfind("result ", 0) == 0) probe.result = line.substr(7);
    }
    // Read after the program has ended, so the messages sent while it was stopping are included.
    probe.notifications = notify.Lines();
    return probe;
}

// Pending states take the next check point while RUNNING and STOPPED report 0. The 0 does not
// restart the count: after 1 and 2 during the start, the first STOP_PENDING gets 3.
TEST(ServiceFramework, StatusReportsCheckPointsAndNotifications) {
    ProbeRun probe = RunProbe({"--extra-start"});
    // state, check point, controls accepted, wait hint
    EXPECT_EQ(probe.statuses, (std::vector<std::string>{
                                  "2 1 0 25000",  // START_PENDING: no controls yet
                                  "2 2 0 1000",   // again, from OnStart: the next check point
                                  "4 0 129 0",    // RUNNING: STOP and SESSIONCHANGE (0x81)
                                  "3 3 129 0",    // STOP_PENDING from the stop control
                                  "3 4 129 0",    // and again after the stop event
                                  "1 0 129 0",    // STOPPED
                              }));
    EXPECT_EQ(probe.calls, (std::vector<std::string>{"start 1", "stop"}));
    EXPECT_EQ(probe.result, "1");
    // The wait hint is in milliseconds and the message in microseconds, so 25000 becomes 25000000.
    // Both STOP_PENDING reports send STOPPING=1, and STOPPED sends nothing, so six reports make
    // five messages.
    EXPECT_EQ(probe.notifications,
              (std::vector<std::string>{"EXTEND_TIMEOUT_USEC=25000000", "EXTEND_TIMEOUT_USEC=1000000", "READY=1",
                                        "STOPPING=1", "STOPPING=1"}));
}

// When OnStart fails, neither RUNNING nor STOP_PENDING is reported and OnStop is not called.
// systemd gets no READY=1, so for a unit of Type=notify the start does not count as done.
TEST(ServiceFramework, AFailedStartGoesStraightToStopped) {
    ProbeRun probe = RunProbe({"--fail-start"});
    EXPECT_EQ(probe.statuses, (std::vector<std::string>{"2 1 0 25000", "1 0 129 0"}));
    EXPECT_EQ(probe.calls, (std::vector<std::string>{"start 1"}));
    // The result is 1 just as after a good run, so it does not tell a failed start from a normal
    // stop.
    EXPECT_EQ(probe.result, "1");
    EXPECT_EQ(probe.notifications, (std::vector<std::string>{"EXTEND_TIMEOUT_USEC=25000000"}));
}

}  // namespace
