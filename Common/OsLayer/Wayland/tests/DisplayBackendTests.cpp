// Which screen layer serves the session: the session's variables and the
// names on a private session bus of the test's own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OsLayer/Wayland/DisplayBackend.h"
#include "OsLayer/Wayland/SessionBus.h"
#include "ScopedEnv.h"
#include "WaylandSession.h"

namespace {

using Os::DisplayBackend;

class DisplayBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        HV_REQUIRE_WAYLAND();
        hvtest::WaylandSession::Options options;
        options.compositor = false;
        m_session = std::make_unique<hvtest::WaylandSession>(options);
        ASSERT_TRUE(m_session->Start()) << m_session->error();
        m_session->ExportEnvironment();
    }

    // Takes `names` on the bus for the life of the returned connection.
    std::shared_ptr<Os::SessionBus> Own(const std::vector<std::string>& names) {
        std::shared_ptr<Os::SessionBus> bus = Os::SessionBus::Open();
        EXPECT_TRUE(bus);
        for (const std::string& n : names) {
            Os::Value reply = bus->Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "RequestName", Os::NewTuple({Os::NewString(n), Os::NewUInt32(4)}), 5000);
            EXPECT_EQ(reply.Child(0).Int(), 1) << n;  // the primary owner
        }
        return bus;
    }

    std::unique_ptr<hvtest::WaylandSession> m_session;
};

const std::vector<std::string> kMutter = {"org.gnome.Mutter.ScreenCast", "org.gnome.Mutter.RemoteDesktop"};
const std::vector<std::string> kPortal = {"org.freedesktop.portal.Desktop"};

TEST_F(DisplayBackendTest, TheSessionsDescriptionAndTheBusChooseTheLayer) {
    struct Case {
        const char* name;
        const char* xDisplay;
        const char* sessionType;  // "" stands for unset
        const char* waylandDisplay;
        std::vector<std::string> owned;
        DisplayBackend expected;
        const char* reasonHas;
    } cases[] = {
        {"an X display given wins", ":7", "wayland", "wayland-0", kMutter, DisplayBackend::X11, ":7 was given"},
        {"an X11 session", "", "x11", "wayland-0", kMutter, DisplayBackend::X11, "XDG_SESSION_TYPE is x11"},
        {"a tty session", "", "tty", "", {}, DisplayBackend::X11, "XDG_SESSION_TYPE is tty"},
        {"nothing said", "", "", "", {}, DisplayBackend::X11, "unset"},
        {"GNOME", "", "wayland", "wayland-0", kMutter, DisplayBackend::Gnome, "org.gnome.Mutter.ScreenCast"},
        {"GNOME without a session type", "", "", "wayland-0", kMutter, DisplayBackend::Gnome, "WAYLAND_DISPLAY is wayland-0"},
        {"GNOME and a portal", "", "wayland", "wayland-0", {kMutter[0], kMutter[1], kPortal[0]}, DisplayBackend::Gnome,
         "Mutter"},
        {"a portal", "", "wayland", "wayland-0", kPortal, DisplayBackend::Portal, "org.freedesktop.portal.Desktop"},
        {"screen cast without remote desktop", "", "wayland", "wayland-0", {kMutter[0]}, DisplayBackend::None,
         "neither"},
        {"an empty bus", "", "wayland", "wayland-0", {}, DisplayBackend::None, "neither"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hvtest::ScopedEnv type("XDG_SESSION_TYPE", c.sessionType);
        hvtest::ScopedEnv wayland("WAYLAND_DISPLAY", c.waylandDisplay);
        std::shared_ptr<Os::SessionBus> owner = Own(c.owned);
        const Os::DisplayBackendChoice choice = Os::ChooseDisplayBackend(c.xDisplay);
        EXPECT_EQ(choice.backend, c.expected) << Os::DisplayBackendName(choice.backend) << ": " << choice.reason;
        EXPECT_NE(choice.reason.find(c.reasonHas), std::string::npos) << choice.reason;
    }
}

TEST_F(DisplayBackendTest, AWaylandSessionWithoutABusSharesNothing) {
    hvtest::ScopedEnv type("XDG_SESSION_TYPE", "wayland");
    hvtest::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_session->RuntimeDir() + "/no-such-bus");
    const Os::DisplayBackendChoice choice = Os::ChooseDisplayBackend();
    EXPECT_EQ(choice.backend, DisplayBackend::None);
    EXPECT_NE(choice.reason.find("session bus"), std::string::npos) << choice.reason;
}

TEST(DisplayBackendName, NamesEveryLayer) {
    EXPECT_STREQ(Os::DisplayBackendName(DisplayBackend::X11), "X11");
    EXPECT_STREQ(Os::DisplayBackendName(DisplayBackend::Gnome), "GNOME");
    EXPECT_STREQ(Os::DisplayBackendName(DisplayBackend::Portal), "portal");
    EXPECT_STREQ(Os::DisplayBackendName(DisplayBackend::None), "none");
}

}  // namespace
