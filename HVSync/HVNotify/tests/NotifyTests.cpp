// HVNotify: the notification identity it registers, the values it refuses,
// the toast a fake notification server receives, and the application's
// window brought forward on a click.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppStubRecords.h"
#include "Base/Exception.h"
#include "DbusMock.h"
#include "HVNotify/DesktopNotificationManagerCompat.h"
#include "HVNotify/NotifyApp.h"
#include "OsLayer/Registry/RegistryStore.h"
#include "Platform/Registry.h"
#include "TempDir.h"
#include "XvfbServer.h"

// Xlib last: its macros (None, Bool, Status) would clash with the others.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using Base::String;
using hvtest::BusValue;

constexpr int kWatchdogMs = 120000;

TEST(ToastIdentity, ActivationNeedsARegistrationFirst) {
    DesktopNotificationManagerCompat::ResetProcessState();
    bool thrown = false;
    try {
        DesktopNotificationManagerCompat::OnActivated([](const DesktopNotificationActivatedEventArgsCompat&) {});
    } catch (Base::Exception* e) {
        thrown = e->get_Message().ToUtf8String() == "Must call Register first.";
        delete e;
    }
    EXPECT_TRUE(thrown);
}

TEST(ToastIdentity, ClsidFromTheIdentity) {
    EXPECT_EQ(DesktopNotificationManagerCompat::ClsidFromAumid(u"Corvane.HalvernShare").ToUtf8String(),
              "17219500-3575-1717-5014-000000000000");
    // Any identity: 36 characters, dashes at 8, 13, 18 and 23, digits elsewhere.
    std::string other = DesktopNotificationManagerCompat::ClsidFromAumid(u"Another.Identity.Here").ToUtf8String();
    ASSERT_EQ(other.size(), 36u);
    for (size_t i = 0; i < other.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) EXPECT_EQ(other[i], '-') << other;
        else EXPECT_TRUE(other[i] >= '0' && other[i] <= '9') << other;
    }
    EXPECT_NE(other, "17219500-3575-1717-5014-000000000000");
}

TEST(ToastIdentity, SafeArguments) {
    struct Case {
        const char16_t* text;
        bool safe;
        bool safeImage;
    } cases[] = {
        {u"", true, true},
        {u"Connected via Halvern™ Share", true, true},
        {u"hero.png", true, true},
        {u"it's", false, false},
        {u"a & b", false, false},
        {u"C:\\x", false, false},
        {u"http://x", false, false},
        {u"../x", false, false},
        {u"<b>bold</b>", false, false},
        {u"a|b", false, false},
        {u"#1", false, false},
        {u"say \"hi\"", false, false},
        {u"sub/hero.png", true, false},  // the folder separator, in the image name only
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CNotifyApp::IsSafeArgument(String(c.text)), c.safe) << String(c.text).ToUtf8String();
        EXPECT_EQ(CNotifyApp::IsSafeImageName(String(c.text)), c.safeImage) << String(c.text).ToUtf8String();
    }
}

TEST(ToastIdentity, DesktopEntryExecLine) {
    struct Case {
        const char* program;
        const char* exec;  // null: refused
    } cases[] = {
        {"/opt/halvern-share/HVNotify", "Exec=\"/opt/halvern-share/HVNotify\" -ToastActivated\n"},
        {"/opt/Halvern Share/HVNotify", "Exec=\"/opt/Halvern Share/HVNotify\" -ToastActivated\n"},
        {"/opt/100%/a$b`c\"d\\e", "Exec=\"/opt/100%%/a\\\\$b\\\\`c\\\\\"d\\\\\\\\e\" -ToastActivated\n"},
        {"/opt/line\nbreak", nullptr},
    };
    for (const Case& c : cases) {
        std::string text;
        bool made = DesktopNotificationManagerCompat::MakeDesktopEntry(u"Corvane® Halvern™ Share", u"", c.program, text);
        ASSERT_EQ(made, c.exec != nullptr) << c.program;
        if (c.exec) {
            EXPECT_NE(text.find(c.exec), std::string::npos) << text;
        }
    }
}

// A copy of HVNotify in a folder of its own, run with private stores, a
// private session bus and an X server.
class NotifierRun : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_Dir / "bin");
        Copy(HV_NOTIFY_PATH, Program());
        m_Env = {"XDG_DATA_HOME=" + (m_Dir / "data").string(), "HOME=" + (m_Dir / "home").string(),
                 "HALVERN_SHARE_USER_STORE=" + (m_Dir / "user").string(),
                 "HALVERN_SHARE_MACHINE_STORE=" + (m_Dir / "machine").string(),
                 "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (m_Dir / "no-bus").string(),
                 "XDG_RUNTIME_DIR=" + Runtime()};
        fs::create_directories(Runtime());
        fs::permissions(Runtime(), fs::perms(0700));
    }
    std::string Runtime() const { return (m_Dir / "runtime").string(); }
    // The socket of the helper that shows this user's toasts and waits for their clicks.
    std::string HelperSocket() const { return Runtime() + "/halvern-share/HVNotify.sock"; }
    // Waits until the helper has ended (its socket is gone); false after the watchdog.
    bool HelperEnded() const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWatchdogMs);
        while (fs::exists(HelperSocket())) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    void TearDown() override {
        if (m_Child > 0) {
            ::kill(m_Child, SIGKILL);
            ::waitpid(m_Child, nullptr, 0);
        }
        Os::SetRegistryStoreOverride(std::nullopt);
    }
    static void Copy(const std::string& from, const std::string& to) {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        fs::permissions(to, fs::perms(0755));
    }
    std::string Program() const { return (m_Dir / "bin" / "HVNotify").string(); }
    // The records of the started application stub, once there are any (none
    // after the watchdog).
    std::vector<hvtest::AppStubRecord> WaitForRecords() const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWatchdogMs);
        std::vector<hvtest::AppStubRecord> records;
        while ((records = hvtest::ReadAppStubRecords((m_Dir / "records").string())).empty() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return records;
    }

    // Starts the program; Finish waits for it (the watchdog kills it).
    void Launch(const std::vector<std::string>& args) {
        m_Child = ::fork();
        if (m_Child == 0) {
            for (const std::string& e : m_Env) ::putenv(const_cast<char*>(e.c_str()));
            std::vector<std::string> argv = {Program()};
            argv.insert(argv.end(), args.begin(), args.end());
            std::vector<char*> a;
            for (std::string& s : argv) a.push_back(s.data());
            a.push_back(nullptr);
            ::execv(a[0], a.data());
            ::_exit(127);
        }
    }
    int Finish() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWatchdogMs);
        int status = 0;
        while (::waitpid(m_Child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(m_Child, SIGKILL);
                ::waitpid(m_Child, &status, 0);
                m_Child = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_Child = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int Run(const std::vector<std::string>& args) {
        Launch(args);
        return Finish();
    }
    std::string Registry(const char16_t* key, const char16_t* value) {
        Os::SetRegistryStoreOverride(Os::RegistryStoreLocations{m_Dir / "user", m_Dir / "machine"});
        String text = Platform::CRegistry::GetString(key, value);
        Os::SetRegistryStoreOverride(std::nullopt);
        return text.IsNull() ? std::string("(none)") : text.ToUtf8String();
    }

    hvtest::TempDir m_Dir;
    std::vector<std::string> m_Env;
    pid_t m_Child = -1;
};

TEST_F(NotifierRun, EveryRunRegistersTheSameIdentity) {
    ASSERT_EQ(Run({}), 0);
    const char16_t* identity = u"HKCU\\SOFTWARE\\Classes\\AppUserModelId\\Corvane.HalvernShare";
    EXPECT_EQ(Registry(identity, u"DisplayName"), "Corvane® Halvern™ Share");
    EXPECT_EQ(Registry(identity, u"CustomActivator"), "{17219500-3575-1717-5014-000000000000}");
    EXPECT_EQ(Registry(identity, u"IconBackgroundColor"), "FFFFFFFF");
    EXPECT_EQ(Registry(identity, u"IconUri"), "(none)");  // no icon beside the program
    EXPECT_EQ(Registry(u"HKCU\\SOFTWARE\\Classes\\CLSID\\{17219500-3575-1717-5014-000000000000}\\LocalServer32", u""),
              "\"" + Program() + "\" -ToastActivated");
    std::string entryPath = (m_Dir / "data" / "applications" / "Corvane.HalvernShare.desktop").string();
    std::string entry = hvtest::ReadFile(entryPath);
    EXPECT_EQ(entry, "[Desktop Entry]\n"
                     "Type=Application\n"
                     "Name=Corvane® Halvern™ Share\n"
                     "Exec=\"" + Program() + "\" -ToastActivated\n"
                     "NoDisplay=true\n");

    // With an icon beside the program; run twice: the same bytes.
    hvtest::WriteFile(m_Dir / "bin" / "hvnotify.ico", "icon");
    ASSERT_EQ(Run({"-toastactivated"}), 0);
    std::string withIcon = hvtest::ReadFile(entryPath);
    EXPECT_EQ(Registry(identity, u"IconUri"), (m_Dir / "bin" / "hvnotify.ico").string());
    EXPECT_NE(withIcon.find("Icon=" + (m_Dir / "bin" / "hvnotify.ico").string() + "\n"), std::string::npos);
    ASSERT_EQ(Run({"anything", "else"}), 0);
    EXPECT_EQ(hvtest::ReadFile(entryPath), withIcon);
    EXPECT_EQ(Registry(identity, u"IconUri"), (m_Dir / "bin" / "hvnotify.ico").string());
    // No temporary file is left beside the entry.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(m_Dir / "data" / "applications")) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
}

TEST_F(NotifierRun, ActivationStartsTheApplicationWhenNoWindowIsThere) {
    HV_REQUIRE_XVFB();
    hvtest::XvfbServer xvfb;
    ASSERT_TRUE(xvfb.Start()) << xvfb.error();
    m_Env.push_back("DISPLAY=" + xvfb.DisplayName());
    Copy(HV_APP_STUB_PATH, (m_Dir / "bin" / "HVShare").string());
    fs::create_directory(m_Dir / "records");
    ASSERT_TRUE(hvtest::SetAppStubRecordsFolder((m_Dir / "bin" / "HVShare").string(), (m_Dir / "records").string()));

    // The option in other letter case only registers.
    ASSERT_EQ(Run({"-toastactivated"}), 0);
    EXPECT_TRUE(fs::exists(m_Dir / "data" / "applications" / "Corvane.HalvernShare.desktop"));
    ASSERT_EQ(Run({"-ToastActivated", "-Embedding"}), 0);
    std::vector<hvtest::AppStubRecord> records = WaitForRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].argv, std::vector<std::string>{(m_Dir / "bin" / "HVShare").string()});
    EXPECT_EQ(records[0].uid, ::getuid());
    EXPECT_EQ(records[0].sid, records[0].pid);
}

// With a fake notification server that offers actions.
class ToastRun : public NotifierRun {
protected:
    void SetUp() override {
        NotifierRun::SetUp();
        HV_REQUIRE_DBUSMOCK();
        ASSERT_TRUE(m_Mock.StartNotificationDaemon({"actions", "body", "body-markup", "icon-static"})) << m_Mock.error();
        m_Env.push_back("DBUS_SESSION_BUS_ADDRESS=" + m_Mock.Address(hvtest::DbusMock::Bus::Session));
        hvtest::WriteFile(m_Dir / "bin" / "hero.png", "not really a picture");
    }
    std::vector<hvtest::MockMethodCall> Notifies() {
        return m_Mock.GetMethodCalls("notification_daemon", "", "Notify");
    }
    bool CloseToast(uint32_t id) {
        return m_Mock.EmitSignal("notification_daemon", "", "org.freedesktop.Notifications", "NotificationClosed", "uu",
                                 {BusValue::UInt32(id), BusValue::UInt32(2)});
    }

    hvtest::DbusMock m_Mock;
};

TEST_F(ToastRun, AToastWithTitleBodyImageAndClickAction) {
    Launch({"-ToastNotify", "Copy finished", "Halvern™ Share", "hero.png"});
    ASSERT_TRUE(m_Mock.WaitForMethodCalls("notification_daemon", "", "Notify", 1, kWatchdogMs));
    std::vector<hvtest::MockMethodCall> calls = Notifies();
    ASSERT_EQ(calls.size(), 1u);
    const std::vector<BusValue>& a = calls[0].args;
    ASSERT_EQ(a.size(), 8u);
    EXPECT_EQ(a[0].AsString(), "Corvane® Halvern™ Share");
    EXPECT_EQ(a[2].AsString(), "");  // no icon beside the program
    EXPECT_EQ(a[3].AsString(), "Halvern™ Share");
    EXPECT_EQ(a[4].AsString(), "Copy finished");
    std::vector<std::string> actions = a[5].StringItems();
    ASSERT_GE(actions.size(), 2u);
    EXPECT_EQ(actions[0], "default");
    ASSERT_NE(a[6].Lookup("image-path"), nullptr) << a[6].Text();
    EXPECT_EQ(a[6].Lookup("image-path")->AsString(), (m_Dir / "bin" / "hero.png").string());
    ASSERT_NE(a[6].Lookup("desktop-entry"), nullptr);
    EXPECT_EQ(a[6].Lookup("desktop-entry")->AsString(), "Corvane.HalvernShare");

    // The run has ended once its toast is shown; the helper ends with the toast.
    EXPECT_EQ(Finish(), 0);
    ASSERT_TRUE(CloseToast(1));
    EXPECT_TRUE(HelperEnded());
    EXPECT_EQ(Notifies().size(), 1u);
}

// Each run is short: it returns once its toast is shown, while one helper
// keeps the toasts and answers their clicks; it ends when they are closed.
TEST_F(ToastRun, RunsEndOnceTheirToastIsShownAndAClickStillStartsTheApplication) {
    Copy(HV_APP_STUB_PATH, (m_Dir / "bin" / "HVShare").string());
    fs::create_directory(m_Dir / "records");
    ASSERT_TRUE(hvtest::SetAppStubRecordsFolder((m_Dir / "bin" / "HVShare").string(), (m_Dir / "records").string()));
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(Run({"-ToastNotify", "body " + std::to_string(i), "title", "hero.png"}), 0) << i;
        EXPECT_EQ(Notifies().size(), static_cast<size_t>(i));  // shown before the run ended
    }
    EXPECT_TRUE(fs::exists(HelperSocket()));
    // A click on the second toast: no window of the application is there, so it is started.
    ASSERT_TRUE(m_Mock.EmitSignal("notification_daemon", "", "org.freedesktop.Notifications", "ActionInvoked", "us",
                                  {BusValue::UInt32(2), BusValue::Str("default")}));
    std::vector<hvtest::AppStubRecord> records = WaitForRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].argv, std::vector<std::string>{(m_Dir / "bin" / "HVShare").string()});
    for (uint32_t id = 1; id <= 5; ++id) ASSERT_TRUE(CloseToast(id));
    EXPECT_TRUE(HelperEnded());
    // A toast after that starts a helper again.
    EXPECT_EQ(Run({"-ToastNotify", "body", "title", "hero.png"}), 0);
    EXPECT_EQ(Notifies().size(), 6u);
    ASSERT_TRUE(CloseToast(6));
    EXPECT_TRUE(HelperEnded());
}

// The server's activation token of a click (sent just before the click, as
// a Wayland desktop does) goes with the start, for a running copy to take
// the focus with; the notifier's own environment otherwise.
TEST_F(ToastRun, AClicksActivationTokenGoesToTheStartedApplication) {
    Copy(HV_APP_STUB_PATH, (m_Dir / "bin" / "HVShare").string());
    fs::create_directory(m_Dir / "records");
    ASSERT_TRUE(hvtest::SetAppStubRecordsFolder((m_Dir / "bin" / "HVShare").string(), (m_Dir / "records").string()));
    m_Env.push_back("HV_NOTIFY_TEST_MARK=kept");
    EXPECT_EQ(Run({"-ToastNotify", "body", "title", "hero.png"}), 0);
    ASSERT_TRUE(m_Mock.EmitSignal("notification_daemon", "", "org.freedesktop.Notifications", "ActivationToken", "us",
                                  {BusValue::UInt32(1), BusValue::Str("click-token-7")}));
    ASSERT_TRUE(m_Mock.EmitSignal("notification_daemon", "", "org.freedesktop.Notifications", "ActionInvoked", "us",
                                  {BusValue::UInt32(1), BusValue::Str("default")}));
    std::vector<hvtest::AppStubRecord> records = WaitForRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Env("XDG_ACTIVATION_TOKEN"), "click-token-7");
    EXPECT_EQ(records[0].Env("HV_NOTIFY_TEST_MARK"), "kept");
    ASSERT_TRUE(CloseToast(1));
    EXPECT_TRUE(HelperEnded());
}

TEST_F(ToastRun, AMissingImageGivesAToastWithoutOne) {
    hvtest::WriteFile(m_Dir / "bin" / "hvnotify.ico", "icon");
    Launch({"-ToastNotify", "body", "title", "absent.png"});
    ASSERT_TRUE(m_Mock.WaitForMethodCalls("notification_daemon", "", "Notify", 1, kWatchdogMs));
    std::vector<hvtest::MockMethodCall> calls = Notifies();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[6].Lookup("image-path"), nullptr) << calls[0].args[6].Text();
    EXPECT_EQ(calls[0].args[2].AsString(), (m_Dir / "bin" / "hvnotify.ico").string());
    EXPECT_EQ(Finish(), 0);
    ASSERT_TRUE(CloseToast(1));
    EXPECT_TRUE(HelperEnded());
}

TEST_F(ToastRun, RefusedValuesShowNothing) {
    const std::vector<std::vector<std::string>> runs = {
        {"-ToastNotify", "body", "title", "hero.png", "extra"},  // four values
        {"-ToastNotify", "body", "title"},                       // two
        {"-ToastNotify", "it's", "title", "hero.png"},
        {"-ToastNotify", "body", "a & b", "hero.png"},
        {"-ToastNotify", "body", "title", "C:\\hero.png"},
        {"-ToastNotify", "see http://x", "title", "hero.png"},
        {"-ToastNotify", "body", "..", "hero.png"},
        {"-ToastNotify", "<b>body</b>", "title", "hero.png"},
        {"-ToastNotify", "body", "title", "sub/hero.png"},
        {"-toastnotify", "body", "title", "hero.png"},
    };
    for (const auto& args : runs) EXPECT_EQ(Run(args), 0) << args[1];
    // A toast after them all: the only one the server saw.
    EXPECT_EQ(Run({"-ToastNotify", "body", "title", "hero.png"}), 0);
    ASSERT_TRUE(CloseToast(1));
    EXPECT_TRUE(HelperEnded());
    std::vector<hvtest::MockMethodCall> calls = Notifies();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[3].AsString(), "title");
}

TEST_F(ToastRun, AClickBringsTheApplicationWindowForward) {
    HV_REQUIRE_XVFB();
    hvtest::XvfbServer xvfb;
    ASSERT_TRUE(xvfb.Start()) << xvfb.error();
    m_Env.push_back("DISPLAY=" + xvfb.DisplayName());
    Display* d = XOpenDisplay(xvfb.DisplayName().c_str());
    ASSERT_NE(d, nullptr);
    Window root = DefaultRootWindow(d);
    Window other = XCreateSimpleWindow(d, root, 0, 0, 50, 50, 0, 0, 0);
    Window app = XCreateSimpleWindow(d, root, 10, 10, 100, 80, 0, 0, 0);
    const std::string title = "Halvern™ Share Zephra";
    XChangeProperty(d, app, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    XMapWindow(d, other);
    XSync(d, False);
    XSetInputFocus(d, other, RevertToParent, CurrentTime);
    XSync(d, False);

    EXPECT_EQ(Run({"-ToastNotify", "body", "title", "hero.png"}), 0);
    ASSERT_TRUE(m_Mock.EmitSignal("notification_daemon", "", "org.freedesktop.Notifications", "ActionInvoked", "us",
                                  {BusValue::UInt32(1), BusValue::Str("default")}));
    // The click has been handled once the toast is closed: the helper then ends.
    ASSERT_TRUE(m_Mock.EmitSignal("notification_daemon", "", "org.freedesktop.Notifications", "NotificationClosed",
                                  "uu", {BusValue::UInt32(1), BusValue::UInt32(2)}));
    EXPECT_TRUE(HelperEnded());

    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(d, app, &attributes));
    EXPECT_EQ(attributes.map_state, IsViewable);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    EXPECT_EQ(focus, app);
    XCloseDisplay(d);
}

// The toast pictures are drawn for this program and built beside it: the
// icon (hvnotify.ico, several sizes) and the two hero images.
namespace pictures {

uint32_t Be32(const std::string& b, size_t at) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8) | static_cast<uint8_t>(b[at + 3]);
}
uint32_t Le(const std::string& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
    return v;
}
// Width and height of a PNG; false when it is none.
bool PngSize(const std::string& b, uint32_t& w, uint32_t& h) {
    if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || b.compare(12, 4, "IHDR") != 0) return false;
    w = Be32(b, 16);
    h = Be32(b, 20);
    return true;
}

}  // namespace pictures

TEST(NotifierPictures, DrawnAndBuiltBesideTheNotifier) {
    fs::path folder = fs::path(HV_NOTIFY_PATH).parent_path();
    struct Case {
        const char* name;
        uint32_t width, height;
    } images[] = {{"hero.png", 364, 180}, {"herosm.png", 182, 90}};
    for (const Case& c : images) {
        std::string bytes = hvtest::ReadFile(folder / c.name);
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(pictures::PngSize(bytes, w, h)) << c.name;
        EXPECT_EQ(w, c.width) << c.name;
        EXPECT_EQ(h, c.height) << c.name;
    }
    // An icon file: its directory names PNG pictures of 16 to 256 pixels.
    std::string ico = hvtest::ReadFile(folder / "hvnotify.ico");
    ASSERT_GE(ico.size(), 6u);
    EXPECT_EQ(pictures::Le(ico, 0, 2), 0u);
    EXPECT_EQ(pictures::Le(ico, 2, 2), 1u);
    uint32_t count = pictures::Le(ico, 4, 2);
    ASSERT_GE(count, 4u);
    ASSERT_GE(ico.size(), 6u + 16u * count);
    std::vector<uint32_t> sizes;
    for (uint32_t i = 0; i < count; ++i) {
        size_t entry = 6 + 16 * i;
        uint32_t side = static_cast<uint8_t>(ico[entry]) ? static_cast<uint8_t>(ico[entry]) : 256;
        uint32_t length = pictures::Le(ico, entry + 8, 4), offset = pictures::Le(ico, entry + 12, 4);
        ASSERT_LE(static_cast<size_t>(offset) + length, ico.size());
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(pictures::PngSize(ico.substr(offset, length), w, h)) << i;
        EXPECT_EQ(w, side);
        EXPECT_EQ(h, side);
        sizes.push_back(side);
    }
    EXPECT_EQ(sizes.front(), 16u);
    EXPECT_EQ(sizes.back(), 256u);
}

TEST_F(ToastRun, TheBuiltPicturesGoWithTheToast) {
    fs::path built = fs::path(HV_NOTIFY_PATH).parent_path();
    for (const char* name : {"hvnotify.ico", "hero.png", "herosm.png"})
        fs::copy_file(built / name, m_Dir / "bin" / name, fs::copy_options::overwrite_existing);
    EXPECT_EQ(Run({"-ToastNotify", "body", "title", "herosm.png"}), 0);
    std::vector<hvtest::MockMethodCall> calls = Notifies();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[2].AsString(), (m_Dir / "bin" / "hvnotify.ico").string());
    ASSERT_NE(calls[0].args[6].Lookup("image-path"), nullptr);
    EXPECT_EQ(calls[0].args[6].Lookup("image-path")->AsString(), (m_Dir / "bin" / "herosm.png").string());
    ASSERT_TRUE(CloseToast(1));
    EXPECT_TRUE(HelperEnded());
}

}  // namespace
