// Two HVShare on two hosts, each on its own X server, used as a person would:
// the buttons are clicked with the pointer (XTest through Os::InputInjector)
// at the places the test control gives for them, the main window is closed
// as a window manager closes it (WM_DELETE_WINDOW), and the window titles are
// read from the X server. A agrees to the licence and goes on from the
// welcome page; B, started by the cable detection, finds it; both reach
// "Tools". Closing A asks first: No keeps it, Yes ends it and the remote
// cancel ends B. Both logs end, no process is left in either namespace.
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "OsLayer/Display/InputInjector.h"
#include "TwoHostsTestSupport.h"

// Last: Xlib defines names such as None and Bool.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using apptest::Clock;
using apptest::TwoHosts;
using hvtest::AppInstance;

constexpr const char* kConfirmClose =
    "Are you sure you want to close Halvern\u2122 Share?\\n\\nAll Halvern\u2122 Share applications that are currently "
    "open will close.";
constexpr const char* kTitle = "Halvern\u2122 Share";

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect&) const = default;
};

// "ok X Y W H" of the test control's `rect`; false for any other answer.
bool ParseRect(const std::string& answer, Rect& r) {
    return std::sscanf(answer.c_str(), "ok %d %d %d %d", &r.x, &r.y, &r.w, &r.h) == 4 && r.w > 0 && r.h > 0;
}

// The test's own connection to one host's X server. No window manager runs
// there: the top-level windows are the root window's children.
class XScreen {
public:
    explicit XScreen(const std::string& name) : m_display(XOpenDisplay(name.c_str())) {}
    ~XScreen() {
        if (m_display) XCloseDisplay(m_display);
    }
    XScreen(const XScreen&) = delete;
    XScreen& operator=(const XScreen&) = delete;
    bool ok() const { return m_display != nullptr; }

    // The viewable top-level windows of a process (by _NET_WM_PID).
    std::vector<Window> WindowsOf(pid_t pid) {
        std::vector<Window> out;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count)) return out;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(m_display, children[i], &attributes) && attributes.map_state == IsViewable &&
                PidOf(children[i]) == pid)
                out.push_back(children[i]);
        }
        if (children) XFree(children);
        return out;
    }
    pid_t PidOf(Window window) {
        const std::string value = Property(window, Intern("_NET_WM_PID"), XA_CARDINAL);
        return value.size() >= sizeof(long) ? static_cast<pid_t>(*reinterpret_cast<const long*>(value.data())) : 0;
    }
    // _NET_WM_NAME (UTF-8).
    std::string NetTitle(Window window) { return Property(window, Intern("_NET_WM_NAME"), Intern("UTF8_STRING")); }
    // WM_NAME, as UTF-8.
    std::string IcccmTitle(Window window) {
        XTextProperty text{};
        if (!XGetWMName(m_display, window, &text) || !text.value) return std::string();
        std::string out;
        if (text.encoding == Intern("UTF8_STRING")) {
            out.assign(reinterpret_cast<const char*>(text.value), text.nitems);
        } else if (text.encoding == XA_STRING) {  // Latin-1
            for (unsigned long i = 0; i < text.nitems; ++i) {
                const unsigned char c = text.value[i];
                if (c < 0x80) out += static_cast<char>(c);
                else out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
            }
        } else {
            char** list = nullptr;
            int n = 0;
            if (Xutf8TextPropertyToTextList(m_display, &text, &list, &n) == Success && n > 0) out = list[0];
            if (list) XFreeStringList(list);
        }
        XFree(text.value);
        return out;
    }
    // The sizes of the images in _NET_WM_ICON (width and height, then the pixels, for each).
    std::vector<std::pair<long, long>> IconSizes(Window window) {
        std::vector<std::pair<long, long>> out;
        const std::string value = Property(window, Intern("_NET_WM_ICON"), XA_CARDINAL, 1L << 20);
        const long* data = reinterpret_cast<const long*>(value.data());
        const size_t count = value.size() / sizeof(long);
        for (size_t i = 0; i + 2 <= count;) {
            const long w = data[i], h = data[i + 1];
            if (w <= 0 || h <= 0 || static_cast<size_t>(w * h) > count - i - 2) break;
            out.emplace_back(w, h);
            i += 2 + static_cast<size_t>(w * h);
        }
        return out;
    }
    Rect Geometry(Window window) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(m_display, window, &attributes)) return Rect{};
        return Rect{attributes.x, attributes.y, attributes.width, attributes.height};
    }
    // The top-level window under the pointer (0: the root itself).
    Window UnderPointer() {
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return child;
    }
    // What a window manager sends for the close box.
    void Close(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = Intern("WM_PROTOCOLS");
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(Intern("WM_DELETE_WINDOW"));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, window, False, NoEventMask, &event);
        XSync(m_display, False);
    }

private:
    Atom Intern(const char* name) { return XInternAtom(m_display, name, False); }
    std::string Property(Window window, Atom name, Atom type, long longs = 1024) {
        Atom actual = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        std::string out;
        if (XGetWindowProperty(m_display, window, name, 0, longs, False, type, &actual, &format, &items, &after,
                               &data) == Success &&
            data && actual == type) {
            // Format 32 comes as longs.
            const size_t size = format == 32 ? items * sizeof(long) : items * static_cast<size_t>(format / 8);
            out.assign(reinterpret_cast<const char*>(data), size);
        }
        if (data) XFree(data);
        return out;
    }

    Display* m_display;
};

// One host as its user sees it: its X server, with the pointer.
struct Seat {
    AppInstance& app;
    XScreen screen;
    Os::InputInjector input;
    Seat(AppInstance& a, const std::string& display) : app(a), screen(display) { input.Initialize(display); }
    bool ok() const { return screen.ok() && input.IsInitialized(); }

    // Clicks the control `top`/`id` with the left button at the centre of
    // the place the test control gives for it, once the X server shows that
    // control's top-level window of the process under the pointer there and
    // the control is enabled.
    ::testing::AssertionResult Click(const std::string& top, const std::string& id) {
        const std::string path = top + "/" + id;
        std::string last;
        for (auto deadline = Clock::now() + std::chrono::seconds(120); Clock::now() < deadline;) {
            Rect window, control;
            const std::string windowAnswer = app.Control("rect " + top), controlAnswer = app.Control("rect " + path);
            last = windowAnswer + " | " + controlAnswer;
            if (ParseRect(windowAnswer, window) && ParseRect(controlAnswer, control) &&
                app.Control("state " + path).find("visible=1 enabled=1") != std::string::npos) {
                const int x = control.x + control.w / 2, y = control.y + control.h / 2;
                if (!input.MoveMouse(x, y) || !input.Flush())
                    return ::testing::AssertionFailure() << "the pointer cannot be moved";
                const Window under = screen.UnderPointer();
                if (under && screen.PidOf(under) == app.Pid() && screen.Geometry(under) == window) {
                    if (!input.Button(Os::MouseButton::Left, true) || !input.Button(Os::MouseButton::Left, false) ||
                        !input.Flush())
                        return ::testing::AssertionFailure() << "the button cannot be pressed";
                    return ::testing::AssertionSuccess();
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ::testing::AssertionFailure() << path << " never came under the pointer: " << last;
    }

    // The one viewable top-level window of the process (0 unless there is exactly one).
    Window MainWindow() {
        const std::vector<Window> windows = screen.WindowsOf(app.Pid());
        return windows.size() == 1 ? windows.front() : 0;
    }
};

// The last line of a log.
std::string LastLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text.substr(text.rfind('\n') + 1);
}

TEST(HVShareClickedOnTwoHosts, AgreementAndWelcomeClickedBothReachToolsAndClosingAsksFirst) {
    HV_REQUIRE_TWO_HOSTS();
    TwoHosts hosts;
    hosts.screens.width = 1024;
    hosts.screens.height = 768;
    std::string error;
    ASSERT_TRUE(hosts.Prepare(error, false, false)) << error;
    // A is a first run: the licence not yet accepted, the welcome page shown.
    ASSERT_TRUE(hosts.a.SeedMachineDword(u"Software\\Halvern Share", u"EulaAccepted", 0));
    ASSERT_TRUE(hosts.a.SeedUserDword(u"Software\\Halvern Share\\General Settings", u"ShowIntroPage", 1));
    Seat a(hosts.a, hosts.xa.DisplayName());
    Seat b(hosts.b, hosts.xb.DisplayName());
    ASSERT_TRUE(a.ok() && b.ok()) << "no X connection or no XTEST";

    // A: "I Agree", then "Next >" on the welcome page.
    ASSERT_TRUE(hosts.a.Start());
    ASSERT_EQ(hosts.a.Control("wait-modal CEulaDialog 120000"), "ok CEulaDialog");
    ASSERT_TRUE(a.Click("CEulaDialog", "1113"));
    ASSERT_EQ(hosts.a.Control("wait-page Introduction 120000"), "ok Introduction") << hosts.a.Control("modal");
    EXPECT_EQ(hosts.a.MachineDword(u"Software\\Halvern Share", u"EulaAccepted"), std::optional<uint32_t>(1));
    ASSERT_TRUE(a.Click("COrvelleDlg", "1002"));
    ASSERT_EQ(hosts.a.Control("wait-page Connect 120000"), "ok Connect");

    // B, as the cable detection starts it: both check the link and reach "Tools".
    ASSERT_TRUE(hosts.b.Start({"/cabledetect"}));
    for (AppInstance* app : {&hosts.a, &hosts.b}) {
        const std::string page = app->Control("wait-page Tools 120000");
        ASSERT_EQ(page, "ok Tools") << app->HostName() << " (" << app->Control("modal") << ")\n"
                                    << apptest::Tail(app->Log());
    }
    EXPECT_EQ(hosts.b.Log().find("Entering Page: Introduction"), std::string::npos);

    // Each main window, as its X server has it: one top-level window of the process, with the title.
    for (Seat* seat : {&a, &b}) {
        SCOPED_TRACE(seat->app.HostName());
        const Window window = seat->MainWindow();
        ASSERT_NE(window, 0u);
        EXPECT_EQ(seat->screen.NetTitle(window), kTitle);
        EXPECT_EQ(seat->screen.IcccmTitle(window), kTitle);
        // The application icon, in each size it is drawn in.
        const std::vector<std::pair<long, long>> sizes = {{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}};
        std::vector<std::pair<long, long>> icon = seat->screen.IconSizes(window);
        std::sort(icon.begin(), icon.end());
        EXPECT_EQ(icon, sizes);
    }

    // Closing A asks first; No keeps it.
    const Window aWindow = a.MainWindow();
    a.screen.Close(aWindow);
    ASSERT_EQ(hosts.a.Control("wait-modal CMessageBox 120000"), "ok CMessageBox");
    EXPECT_EQ(hosts.a.Control("modal"), std::string("ok CMessageBox\t") + kTitle + "\t" + kConfirmClose);
    ASSERT_TRUE(a.Click("CMessageBox", "7"));
    // The box has gone: the main window's own loop is the active modal one again.
    ASSERT_EQ(hosts.a.Control("wait-modal COrvelleDlg 120000"), "ok COrvelleDlg");
    EXPECT_EQ(hosts.a.Control("page"), "ok Tools");
    EXPECT_EQ(hosts.a.Wait(0), -2);
    EXPECT_EQ(hosts.b.Control("page"), "ok Tools");
    // Yes ends it.
    a.screen.Close(aWindow);
    ASSERT_EQ(hosts.a.Control("wait-modal CMessageBox 120000"), "ok CMessageBox");
    ASSERT_TRUE(a.Click("CMessageBox", "6"));
    EXPECT_EQ(hosts.a.Wait(120000), 0);

    // B ends by the remote cancel. Should it notice the lost link first, it
    // says so (102, answered with its button) and starts its waiting copy,
    // which is closed in turn.
    bool reportedLoss = false;
    for (auto deadline = Clock::now() + std::chrono::seconds(120); hosts.b.Wait(0) == -2 && Clock::now() < deadline;) {
        if (!reportedLoss && hosts.b.Log().find(apptest::kLostText) != std::string::npos &&
            hosts.b.Control("modal").rfind("ok CMessageBox", 0) == 0) {
            ASSERT_TRUE(b.Click("CMessageBox", "1"));
            reportedLoss = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(hosts.b.Wait(120000), 0);
    if (reportedLoss) {
        ASSERT_TRUE(hosts.b.WaitForLog("Log Started at:", 120000, 2));
        ASSERT_EQ(hosts.b.Control("wait-page Connect 120000"), "ok Connect");
        ASSERT_EQ(hosts.b.Control("close"), "ok");
        ASSERT_EQ(hosts.b.Control("wait-modal CMessageBox 120000"), "ok CMessageBox");
        ASSERT_EQ(hosts.b.Control("answer 6"), "ok");
    }

    // Nothing is left running in either namespace (a restarted copy is no child of the test).
    for (hvtest::NetNamespace* ns : {&hosts.link.a(), &hosts.link.b()}) {
        std::string left = TwoHosts::PidsIn(*ns);
        for (auto deadline = Clock::now() + std::chrono::seconds(120); !left.empty() && Clock::now() < deadline;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            left = TwoHosts::PidsIn(*ns);
        }
        EXPECT_EQ(left, "") << ns->name();
    }
    for (AppInstance* app : {&hosts.a, &hosts.b}) {
        SCOPED_TRACE(app->HostName());
        const std::string log = app->Log();
        EXPECT_NE(LastLine(log).find("Log Finished at:"), std::string::npos) << apptest::Tail(log);
        EXPECT_EQ(apptest::Count(log, "Log Started at:"), app == &hosts.b && reportedLoss ? 2 : 1);
    }
}

}  // namespace
