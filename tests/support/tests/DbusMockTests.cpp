// The fake system services: a logind with a seat0 session, a systemd whose
// LoadUnit answers unknown units as not found, a notification server that
// logs its calls, and signals that reach a subscriber on the private bus.
#include "DbusMock.h"

#include <poll.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

using hvtest::BusValue;
using hvtest::DbusMock;

// Each test owns one DbusMock and starts a single fake service on it, so no state passes from one
// test to the next. The service must be up before anything else, hence the ASSERT on every start.
// Requests then go in as a real client's would, through Call with full bus names or over a raw
// sd-bus connection. The fake is steered and its call log read through the mock's own methods,
// which name a service by a short key such as "logind".
TEST(DbusMock, LogindHasTheActiveSeatSessionOfTheUser) {
    HV_REQUIRE_DBUSMOCK();
    DbusMock mock;
    ASSERT_TRUE(mock.StartLogind(65534, "nobody", "7")) << mock.error();
    EXPECT_EQ(mock.BusName("logind"), "org.freedesktop.login1");

    std::vector<BusValue> reply;
    ASSERT_TRUE(mock.Call(DbusMock::Bus::System, "org.freedesktop.login1", "/org/freedesktop/login1/seat/seat0",
                          "org.freedesktop.DBus.Properties", "Get",
                          {BusValue::Str("org.freedesktop.login1.Seat"), BusValue::Str("ActiveSession")}, &reply))
        << mock.error();
    ASSERT_EQ(reply.size(), 1u);
    // Properties.Get answers with a variant, so the value has to be unwrapped before its fields,
    // the session id and its object path, can be read.
    const BusValue& active = reply[0].Unwrapped();
    ASSERT_EQ(active.Items().size(), 2u);
    EXPECT_EQ(active.Items()[0].AsString(), "7");
    // Copied out, because active refers into reply and the next Call writes to reply again. Taking
    // the path from the answer also proves that the seat points at a session object that exists.
    std::string sessionPath = active.Items()[1].AsString();

    ASSERT_TRUE(mock.Call(DbusMock::Bus::System, "org.freedesktop.login1", sessionPath,
                          "org.freedesktop.DBus.Properties", "Get",
                          {BusValue::Str("org.freedesktop.login1.Session"), BusValue::Str("User")}, &reply));
    EXPECT_EQ(reply[0].Unwrapped().Items()[0].AsUInt(), 65534u);

    // The environment names the private bus, not the machine's.
    std::vector<std::string> env = mock.Environment();
    // Only a system bus service was started, so one variable is expected.
    ASSERT_EQ(env.size(), 1u);
    EXPECT_EQ(env[0], "DBUS_SYSTEM_BUS_ADDRESS=" + mock.Address(DbusMock::Bus::System));
    EXPECT_EQ(mock.Address(DbusMock::Bus::System).rfind("unix:path=/", 0), 0u);
}

TEST(DbusMock, SystemdLoadsUnitsAndLogsAddedMethods) {
    HV_REQUIRE_DBUSMOCK();
    DbusMock mock;
    ASSERT_TRUE(mock.StartSystemd()) << mock.error();
    const std::string manager = "org.freedesktop.systemd1.Manager";
    // Takes two calls: LoadUnit gives the unit's object path, then LoadState is read from that
    // object. Failures come back as text, so a failed EXPECT_EQ shows the cause.
    auto loadState = [&](const std::string& unit) {
        std::vector<BusValue> reply;
        if (!mock.Call(DbusMock::Bus::System, "org.freedesktop.systemd1", "/org/freedesktop/systemd1", manager,
                       "LoadUnit", {BusValue::Str(unit)}, &reply))
            return std::string("call failed: ") + mock.error();
        std::vector<BusValue> state;
        mock.Call(DbusMock::Bus::System, "org.freedesktop.systemd1", reply[0].AsString(),
                  "org.freedesktop.DBus.Properties", "Get",
                  {BusValue::Str("org.freedesktop.systemd1.Unit"), BusValue::Str("LoadState")}, &state);
        return state.empty() ? std::string("no state") : state[0].Unwrapped().AsString();
    };
    EXPECT_EQ(loadState("missing.service"), "not-found");
    EXPECT_EQ(loadState("missing.service"), "not-found");  // asked twice: the same object
    ASSERT_TRUE(mock.MockCall("systemd", "", "AddMockUnit", {BusValue::Str("known.service")}));
    EXPECT_EQ(loadState("known.service"), "loaded");

    // A unit file in the folder given is loaded too.
    hvtest::TempDir units;
    hvtest::WriteFile(units / "file.service", "[Service]\n");
    ASSERT_TRUE(mock.SetSystemdUnitFolder(units.path().string()));
    EXPECT_EQ(loadState("file.service"), "loaded");
    // Naming a folder must not make every unit load: this one has no file there.
    EXPECT_EQ(loadState("other.service"), "not-found");

    ASSERT_TRUE(mock.AddMethod("systemd", "", manager, "Reload", "", "", ""));
    ASSERT_TRUE(mock.Call(DbusMock::Bus::System, "org.freedesktop.systemd1", "/org/freedesktop/systemd1", manager,
                          "Reload", {}));
    EXPECT_EQ(mock.GetMethodCalls("systemd", "", "Reload").size(), 1u);
    // The log over all methods, oldest first: the first loadState call leads and Reload ends it.
    // The size check keeps front() and back() valid.
    std::vector<hvtest::MockMethodCall> all = mock.GetCalls("systemd", "");
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all.front().method, "LoadUnit");
    EXPECT_EQ(all.front().args[0].AsString(), "missing.service");
    EXPECT_EQ(all.back().method, "Reload");
}

TEST(DbusMock, NotificationCallsAreLoggedWithTheirArguments) {
    HV_REQUIRE_DBUSMOCK();
    DbusMock mock;
    ASSERT_TRUE(mock.StartNotificationDaemon({"actions", "body"})) << mock.error();
    std::vector<BusValue> caps;
    ASSERT_TRUE(mock.Call(DbusMock::Bus::Session, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                          "org.freedesktop.Notifications", "GetCapabilities", {}, &caps));
    EXPECT_EQ(caps[0].StringItems(), (std::vector<std::string>{"actions", "body"}));

    std::vector<BusValue> id;
    // The arguments follow the Notify signature susssasa{sv}i. Replaces id 0 asks for a new
    // notification, "default" and "Open" are the key and label of one action, and -1 leaves the
    // timeout to the server.
    ASSERT_TRUE(mock.Call(
        DbusMock::Bus::Session, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        {BusValue::Str("app"), BusValue::UInt32(0), BusValue::Str("icon"), BusValue::Str("summary"),
         BusValue::Str("body"), BusValue::Strings({"default", "Open"}),
         BusValue::VariantDict({{"image-path", BusValue::Str("/x.png")}, {"urgency", BusValue::Byte(1)}}),
         BusValue::Int32(-1)},
        &id));
    ASSERT_TRUE(mock.WaitForMethodCalls("notification_daemon", "", "Notify", 1));
    auto calls = mock.GetMethodCalls("notification_daemon", "", "Notify");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].args.size(), 8u);
    EXPECT_EQ(calls[0].args[3].AsString(), "summary");
    EXPECT_EQ(calls[0].args[5].StringItems(), (std::vector<std::string>{"default", "Open"}));
    // ASSERT, since the next line dereferences the result; a key that is absent gives nullptr.
    ASSERT_NE(calls[0].args[6].Lookup("image-path"), nullptr);
    EXPECT_EQ(calls[0].args[6].Lookup("image-path")->AsString(), "/x.png");
    EXPECT_EQ(calls[0].args[6].Lookup("urgency")->AsUInt(), 1u);
    EXPECT_EQ(calls[0].args[6].Lookup("missing"), nullptr);
    EXPECT_EQ(calls[0].args[6].Text(), "{\"image-path\": \"/x.png\", \"urgency\": 1}");
}

TEST(DbusMock, EmittedSignalsReachASubscriber) {
    HV_REQUIRE_DBUSMOCK();
    DbusMock mock;
    ASSERT_TRUE(mock.StartLogind(0, "root")) << mock.error();
    sd_bus* bus = nullptr;
    ASSERT_GE(sd_bus_new(&bus), 0);
    std::string address = mock.Address(DbusMock::Bus::System);
    sd_bus_set_address(bus, address.c_str());
    // Makes the connection say Hello to the bus daemon, which a bus requires before other traffic.
    // Like the address, it has to be set before the start.
    sd_bus_set_bus_client(bus, 1);
    ASSERT_GE(sd_bus_start(bus), 0);
    std::string seen;
    // With no slot asked for, the match lives as long as the connection. The call waits for the
    // bus to accept the rule, so the signal emitted below cannot come too early and be lost.
    ASSERT_GE(sd_bus_add_match(
                  bus, nullptr,
                  "type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.login1.Manager',"
                  "member='SessionNew'",
                  [](sd_bus_message* m, void* user, sd_bus_error*) {
                      const char* id = nullptr;
                      const char* path = nullptr;
                      // The strings read belong to the message, so the id is copied into seen
                      // while the message is still alive.
                      if (sd_bus_message_read(m, "so", &id, &path) >= 0) *static_cast<std::string*>(user) = id;
                      return 0;
                  },
                  &seen),
              0);
    ASSERT_TRUE(mock.EmitSignal("logind", "", "org.freedesktop.login1.Manager", "SessionNew", "so",
                                {BusValue::Str("c9"), BusValue::Path("/org/freedesktop/login1/session/c9")}))
        << mock.error();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (seen.empty() && std::chrono::steady_clock::now() < deadline) {
        // A positive result means something was handled and more may be queued, so it tries again
        // before waiting.
        if (sd_bus_process(bus, nullptr) > 0) continue;
        // The timeout is in microseconds: after at most 100 ms the loop looks at the deadline
        // again.
        sd_bus_wait(bus, 100000);
    }
    sd_bus_flush_close_unref(bus);
    EXPECT_EQ(seen, "c9");
}

}  // namespace
