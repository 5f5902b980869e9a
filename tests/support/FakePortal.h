#pragma once
// A desktop portal of the test's own on a session bus: the remote-desktop,
// screen-cast and clipboard interfaces of org.freedesktop.portal.Desktop as a
// sharing program meets them, with the local user's dialog reduced to a
// count. Its streams are nodes the test names (a PipeWireProducer's), and
// OpenPipeWireRemote hands out a connection to this session's PipeWire
// daemon. Every call is logged for the test.
//
//   hvtest::FakePortal portal(options);
//   ASSERT_TRUE(portal.Start()) << portal.error();   // the bus of DBUS_SESSION_BUS_ADDRESS
//   ... the code under test opens a portal session ...
//   EXPECT_EQ(portal.Dialogs(), 1);
//
// Its defaults are those of Debian 12's portal (xdg-desktop-portal 1.16):
// the first version of RemoteDesktop (no restoring: every start asks) and
// no Clipboard interface. A newer portal (RemoteDesktop version 2, the
// Clipboard interface) is a case of its own: Options::Newer().
//
// Restore tokens (version 2): a session that asked to persist (persist_mode
// 2) gets a new token with its Start answer; a later SelectDevices that
// offers the newest token given starts without a dialog (and gets a new
// token again); any other token, or none, means a dialog.
//
// Its own library (hv_fake_portal), linked to GIO.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hvtest {

class FakePortal {
public:
    struct Stream {
        uint32_t node = 0;
        int32_t x = 0, y = 0, width = 0, height = 0;
        // The answer names the stream's place (as KDE's portal does not for
        // its monitors).
        bool positioned = true;
    };
    struct Options {
        uint32_t remoteDesktopVersion = 1;
        uint32_t cursorModes = 7;  // hidden, embedded, metadata
        // org.freedesktop.portal.RemoteDesktop is there (a backend such as
        // xdg-desktop-portal-wlr offers the screen cast alone).
        bool remoteDesktop = true;
        bool clipboard = false;  // org.freedesktop.portal.Clipboard is there
        // The user's answer when a dialog is shown: 0 granted, 1 refused.
        uint32_t dialogAnswer = 0;
        std::vector<Stream> streams;

        // A newer portal: RemoteDesktop version 2 (restore tokens) and the
        // Clipboard interface.
        static Options Newer() {
            Options o;
            o.remoteDesktopVersion = 2;
            o.clipboard = true;
            return o;
        }
    };
    struct Call {
        std::string interface, method;
        std::string args;  // the arguments as GVariant text
    };

    FakePortal();
    explicit FakePortal(Options options);
    ~FakePortal();
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    // Connects to the session bus (DBUS_SESSION_BUS_ADDRESS) and takes the
    // portal's name. False with error().
    bool Start();
    const std::string& error() const { return m_error; }

    // The streams the next Start answers with.
    void SetStreams(std::vector<Stream> streams);

    // Every call, in order (a property read is org.freedesktop.DBus.Properties's Get).
    std::vector<Call> Calls() const;
    // The calls of `method` (any interface).
    std::vector<Call> CallsOf(const std::string& method) const;
    // Waits until `count` calls of `method` came (a watchdog bound).
    bool WaitForCalls(const std::string& method, size_t count,
                      std::chrono::milliseconds bound = std::chrono::seconds(30)) const;
    int Dialogs() const;
    // The restore tokens SelectDevices was offered ("" where none), and the
    // ones Start handed out, in order.
    std::vector<std::string> OfferedTokens() const;
    std::vector<std::string> GivenTokens() const;
    // The sessions made so far, and whether each was closed by its program.
    std::vector<std::string> Sessions() const;
    std::vector<std::string> ClosedSessions() const;

    // The portal ends the newest session (its Closed signal).
    bool CloseNewestSession();
    // Another program takes the clipboard with these types; a read of any
    // of them gets `content`.
    bool SetForeignSelection(const std::vector<std::string>& mimeTypes, const std::string& content);
    // A program pastes `mimeType` from the session's clipboard: the bytes the
    // session writes (false when it wrote none or said it failed).
    bool Paste(const std::string& mimeType, std::string& content);
    // The types of the session's last SetSelection.
    std::vector<std::string> SessionSelectionTypes() const;

    struct Internals;

private:
    std::unique_ptr<Internals> m_in;
    std::string m_error;
};

}  // namespace hvtest
