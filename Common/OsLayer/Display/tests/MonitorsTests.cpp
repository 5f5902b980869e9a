/*
 * Checks that a monitor name is read correctly out of raw EDID bytes, and that the monitors of a
 * live X server are listed with the right geometry and name. The parser cases run on blocks built
 * in memory and need no server. The server cases share a fixture that starts an 800 x 600 Xvfb and
 * then connects to it before each test. One of them writes a built block into the server's output
 * property and expects the name back through the enumeration.
 */
#include "OsLayer/Display/Monitors.h"

#include <array>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "DisplayTestSupport.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include "OsLayer/LastError.h"

using namespace Win32;

namespace {

// A 128-byte EDID base block with up to four 18-byte descriptors.
struct EdidBuilder {
    // Bytes not set below stay zero. The checksum in byte 127 is not computed, so the cases that
    // expect a name also rely on the parser not insisting on it.
    std::array<uint8_t, 128> bytes{};
    EdidBuilder() {
        const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
        std::memcpy(bytes.data(), header, 8);
        // Descriptor 1 is normally the preferred timing: a non-zero pixel clock.
        bytes[54] = 0x3A;
        bytes[55] = 0x02;
    }
    // A display descriptor of the given tag with up to 13 text bytes.
    EdidBuilder& Descriptor(int slot, uint8_t tag, const std::string& text, bool terminate = true) {
        // Descriptors start at byte 54 and take 18 bytes each, so slot must be 0 to 3: slot 3
        // covers bytes 108 to 125. Slot 0 would replace the timing set in the constructor.
        uint8_t* d = bytes.data() + 54 + 18 * slot;
        std::memset(d, 0, 18);
        // The zeroed first two bytes stand where a timing has its pixel clock, which is what marks
        // this as a display descriptor. The tag is byte 3 and the text starts at byte 5.
        d[3] = tag;
        std::memset(d + 5, ' ', 13);
        std::memcpy(d + 5, text.data(), std::min<size_t>(text.size(), 13));
        // A text of 13 characters fills the field and leaves no room for the line feed.
        if (terminate && text.size() < 13) d[5 + text.size()] = 0x0A;
        return *this;
    }
    std::vector<uint8_t> Vector() const { return {bytes.begin(), bytes.end()}; }
};

TEST(EdidMonitorName, ReadsTheProductNameDescriptor) {
    struct Case {
        const char* what;
        std::vector<uint8_t> edid;
        std::string expected;
    };
    std::vector<uint8_t> badHeader = EdidBuilder().Descriptor(1, 0xFC, "DELL U2720Q").Vector();
    badHeader[0] = 0x01;
    std::vector<uint8_t> withExtension = EdidBuilder().Descriptor(3, 0xFC, "LG HDR 4K").Vector();
    // The block grows from 128 to 256 bytes, so a length check has to be a minimum, not an exact
    // match.
    withExtension.resize(256, 0x02);
    std::vector<uint8_t> odd = EdidBuilder().Descriptor(1, 0xFC, "Bad\x01Name\x7F").Vector();
    const Case cases[] = {
        {"name in the second slot", EdidBuilder().Descriptor(1, 0xFC, "DELL U2720Q").Vector(), "DELL U2720Q"},
        {"name in the last slot after a serial", EdidBuilder().Descriptor(1, 0xFF, "SN123").Descriptor(3, 0xFC, "PHL 245E1").Vector(), "PHL 245E1"},
        {"thirteen characters, no line feed", EdidBuilder().Descriptor(2, 0xFC, "ABCDEFGHIJKLM", false).Vector(), "ABCDEFGHIJKLM"},
        {"trailing spaces without line feed", EdidBuilder().Descriptor(2, 0xFC, "Short", false).Vector(), "Short"},
        {"the first name wins", EdidBuilder().Descriptor(1, 0xFC, "First").Descriptor(2, 0xFC, "Second").Vector(), "First"},
        {"characters outside printable ASCII", odd, "Bad?Name?"},
        {"an extension block follows", withExtension, "LG HDR 4K"},
        {"no name descriptor", EdidBuilder().Descriptor(1, 0xFE, "TEXT").Vector(), ""},
        {"a timing descriptor is not a name", [] {
             auto v = EdidBuilder().Descriptor(1, 0xFC, "Hidden").Vector();
             // Byte 72 is the first byte of slot 1. The 0xFC tag is still there, so only the pixel
             // clock can tell the parser to pass it over.
             v[54 + 18] = 0x01;  // non-zero pixel clock
             return v;
         }(), ""},
        {"bad header", badHeader, ""},
        {"too short", [] {
             auto v = EdidBuilder().Descriptor(1, 0xFC, "X").Vector();
             v.pop_back();
             return v;
         }(), ""},
        {"empty", {}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Os::ParseEdidMonitorName(c.edid), c.expected) << c.what;
}

class MonitorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        HV_REQUIRE_XVFB();
        m_server = hvtest::StartXvfb(800, 600, 24);
        ASSERT_TRUE(m_server);
        m_connection = Os::DisplayConnection::Open(m_server->DisplayName());
        ASSERT_TRUE(m_connection) << Os::GetLastDisplayErrorText();
    }
    std::unique_ptr<hvtest::XvfbServer> m_server;
    // Declared after the server so that it is destroyed first, while the server still runs.
    std::shared_ptr<Os::DisplayConnection> m_connection;
};

TEST_F(MonitorsTest, OneMonitorAtTheOriginWithTheScreenSize) {
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(Os::GetRootSize(*m_connection, w, h));
    EXPECT_EQ(w, 800u);
    EXPECT_EQ(h, 600u);
    std::vector<Os::MonitorInfo> monitors;
    ASSERT_TRUE(Os::EnumerateMonitors(*m_connection, monitors)) << Os::GetLastDisplayErrorText();
    ASSERT_EQ(monitors.size(), 1u);
    const auto& m = monitors[0];
    EXPECT_EQ(m.rect.left, 0);
    EXPECT_EQ(m.rect.top, 0);
    EXPECT_EQ(m.rect.right, 800);
    EXPECT_EQ(m.rect.bottom, 600);
    EXPECT_TRUE(m.primary);
    EXPECT_EQ(m.rotation, Os::kMonitorRotationIdentity);
    EXPECT_TRUE(m.monitorName.empty());
    // A crtc of 0 means the server reports no XRandR CRTC, and then no output names are required.
    if (m.crtc != 0) {
        ASSERT_FALSE(m.outputNames.empty());
        EXPECT_FALSE(m.outputNames[0].empty());
    }
    EXPECT_EQ(m_connection->StrayErrorCount(), 0u);
}

// An EDID set on the server's output shows up as the monitor's name.
TEST_F(MonitorsTest, NameComesFromTheOutputsEdid) {
    std::vector<Os::MonitorInfo> monitors;
    ASSERT_TRUE(Os::EnumerateMonitors(*m_connection, monitors));
    if (monitors[0].crtc == 0) GTEST_SKIP() << "this server reports no XRandR CRTC";

    Display* dpy = XOpenDisplay(m_server->DisplayName().c_str());
    ASSERT_TRUE(dpy);
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, DefaultRootWindow(dpy));
    ASSERT_TRUE(res);
    ASSERT_GT(res->noutput, 0);
    const Atom edid = XInternAtom(dpy, RR_PROPERTY_RANDR_EDID, False);
    // The name is exactly 13 characters, so it has no line feed, and the serial in the slot before
    // it must be passed over.
    auto bytes = EdidBuilder().Descriptor(1, 0xFF, "0001").Descriptor(2, 0xFC, "HV Test Panel").Vector();
    // Every output gets the block, so it does not matter which one drives the monitor.
    for (int i = 0; i < res->noutput; ++i)
        XRRChangeOutputProperty(dpy, res->outputs[i], edid, XA_INTEGER, 8, PropModeReplace, bytes.data(),
                                static_cast<int>(bytes.size()));
    XRRFreeScreenResources(res);
    // The property is written on a second connection. Without this round trip the requests could
    // still sit in Xlib's buffer when m_connection asks for the name.
    XSync(dpy, False);

    ASSERT_TRUE(Os::EnumerateMonitors(*m_connection, monitors));
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].monitorName, "HV Test Panel");
    XCloseDisplay(dpy);
}

}  // namespace
