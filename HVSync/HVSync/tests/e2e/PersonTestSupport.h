#pragma once
// One host of the two-host rig as its user meets it: the test's own
// connection to that host's X server (its top-level windows, titles and
// icons, the window under the pointer, what is drawn) and the real pointer
// and keyboard through XTest (Os::InputInjector). The application's test
// control only says where things are (`rect`, `item-rect`) and reads what
// they show; every action goes through the pointer or the keys.
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include "AppInstance.h"
#include "AppTestSupport.h"
#include "OsLayer/Display/InputInjector.h"
#include "RemoteFrameTestSupport.h"
#include "TwoHostsTestSupport.h"

// Last: Xlib defines names such as None and Bool.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace apptest {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect&) const = default;
    bool Contains(const Rect& r) const { return r.x >= x && r.y >= y && r.x + r.w <= x + w && r.y + r.h <= y + h; }
};

// "ok X Y W H" of the test control's `rect` and `item-rect`; false for any other answer.
inline bool ParseRect(const std::string& answer, Rect& r) {
    return std::sscanf(answer.c_str(), "ok %d %d %d %d", &r.x, &r.y, &r.w, &r.h) == 4 && r.w > 0 && r.h > 0;
}

// The texts `rows P` answers (the shown rows), and the selected ones.
struct Rows {
    std::vector<std::string> shown, selected;
};
inline bool ParseRows(const std::string& answer, Rows& rows) {
    if (answer.rfind("ok ", 0) != 0) return false;
    const std::string body = answer.substr(3);
    const size_t marker = body.rfind("selected=");
    if (marker == std::string::npos) return false;
    auto split = [](const std::string& text) {
        std::vector<std::string> parts;
        size_t at = 0;
        while (at <= text.size() && !text.empty()) {
            const size_t tab = text.find('\t', at);
            parts.push_back(text.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        return parts;
    };
    std::string shown = body.substr(0, marker);
    if (!shown.empty() && shown.back() == '\t') shown.pop_back();
    rows.shown = split(shown);
    std::string selected = body.substr(marker + 9);
    if (!selected.empty() && selected.front() == '\t') selected.erase(0, 1);
    rows.selected = split(selected);
    return true;
}

// The test's own connection to one host's X server. The top-level windows
// are the root window's children, or, where a window manager runs, the
// client windows inside its frames (the windows that carry WM_STATE or a
// process id).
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
        for (Window top : Children(DefaultRootWindow(m_display))) {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(m_display, top, &attributes) || attributes.map_state != IsViewable) continue;
            const Window client = ClientOf(top);
            if (client && PidOf(client) == pid) out.push_back(client);
        }
        return out;
    }
    // The client window of the root window's child `top`: itself, or the
    // client a window manager's frame holds (0: none).
    Window ClientOf(Window top) {
        if (IsClient(top)) return top;
        for (Window child : Children(top)) {
            if (IsClient(child)) return child;
            for (Window inner : Children(child))
                if (IsClient(inner)) return inner;
        }
        return 0;
    }
    // The window manager's frame around the client `client` (the root
    // window's child that holds it; the client itself without one).
    Window FrameOf(Window client) {
        Window at = client;
        for (int depth = 0; depth < 8 && at; ++depth) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(m_display, at, &root, &parent, &children, &count)) return 0;
            if (children) XFree(children);
            if (parent == root) return at;
            at = parent;
        }
        return 0;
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
    // A window's place in root coordinates (inside its border).
    Rect Geometry(Window window) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(m_display, window, &attributes)) return Rect{};
        int x = 0, y = 0;
        Window child = 0;
        if (!XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child))
            return Rect{};
        return Rect{x, y, attributes.width, attributes.height};
    }
    Rect ScreenRect() {
        const int screen = DefaultScreen(m_display);
        return Rect{0, 0, DisplayWidth(m_display, screen), DisplayHeight(m_display, screen)};
    }
    // The top-level window under the pointer (0: the root itself); where a
    // window manager runs, the client inside the frame under it (0 over the
    // frame's title bar and borders).
    Window UnderPointer() {
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &rx, &ry, &wx, &wy, &mask);
        if (!child || IsClient(child)) return child;
        const Window client = ClientOf(child);
        return client && Geometry(client).Contains(Rect{rx, ry, 1, 1}) ? client : 0;
    }
    // The root window's property `name` as 32-bit values (empty when unset).
    std::vector<long> RootCardinals(const char* name) {
        const std::string value = Property(DefaultRootWindow(m_display), Intern(name), XA_CARDINAL);
        const long* data = reinterpret_cast<const long*>(value.data());
        return std::vector<long>(data, data + value.size() / sizeof(long));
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
    // What the screen shows.
    QImage Grab() {
        const Rect all = ScreenRect();
        XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), 0, 0, static_cast<unsigned>(all.w),
                                  static_cast<unsigned>(all.h), AllPlanes, ZPixmap);
        if (!image) return QImage();
        QImage copy = QImage(reinterpret_cast<const uchar*>(image->data), all.w, all.h, image->bytes_per_line,
                             QImage::Format_RGB32)
                          .copy();
        XDestroyImage(image);
        return copy;
    }

private:
    std::vector<Window> Children(Window window) {
        std::vector<Window> out;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_display, window, &root, &parent, &children, &count)) return out;
        out.assign(children, children + count);
        if (children) XFree(children);
        return out;
    }
    bool IsClient(Window window) {
        Atom actual = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const bool state = XGetWindowProperty(m_display, window, Intern("WM_STATE"), 0, 1, False, AnyPropertyType,
                                              &actual, &format, &items, &after, &data) == Success &&
                           actual != 0;
        if (data) XFree(data);
        return state || PidOf(window) != 0;
    }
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

// What an X server shows, saved as a PNG (for a failure's report and for
// looking at); the file's path.
inline std::string SaveScreen(const std::string& display, const std::string& file) {
    XScreen screen(display);
    if (!screen.ok()) return "(no display)";
    return screen.Grab().save(QString::fromStdString(file)) ? file : "(not saved)";
}

// Polls `condition` (every 20 ms, at most two minutes: a watchdog).
inline bool Eventually(const std::function<bool()>& condition) {
    for (auto deadline = Clock::now() + std::chrono::seconds(120); Clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(20)))
        if (condition()) return true;
    return condition();
}

inline bool Has(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// A window of one colour over the whole screen of an X server, on top of
// every other window while it lives (no window manager).
class ColourCover {
public:
    ~ColourCover() {
        if (m_display) XCloseDisplay(m_display);
    }
    bool Show(const std::string& displayName, unsigned long rgb) {
        m_display = XOpenDisplay(displayName.c_str());
        if (!m_display) return false;
        const int screen = DefaultScreen(m_display);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = rgb;  // the servers are TrueColor, depth 24
        const Window window =
            XCreateWindow(m_display, RootWindow(m_display, screen), 0, 0, DisplayWidth(m_display, screen),
                          DisplayHeight(m_display, screen), 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(m_display, window);
        XSync(m_display, False);
        return true;
    }

private:
    Display* m_display = nullptr;
};

// One host as its user sees it: its X server, with the pointer and keyboard.
struct Seat {
    hvtest::AppInstance& app;
    XScreen screen;
    Os::InputInjector input;
    Seat(hvtest::AppInstance& a, const std::string& display) : app(a), screen(display) { input.Initialize(display); }
    bool ok() const { return screen.ok() && input.IsInitialized(); }

    // Clicks the control `top`/`id` (`top` a top-level window or a wizard
    // page) with the left button at the centre of the place the test control
    // gives for it, once the control is enabled and the X server has a
    // top-level window of the process around it under the pointer there.
    // When `top` is a top-level window, the window under the pointer must be
    // that one: a window behind it (its owner) holds the same place.
    ::testing::AssertionResult Click(const std::string& top, const std::string& id) {
        const std::string path = top + "/" + id;
        return ClickWhere(
            "rect " + path, 1,
            [&] { return app.Control("state " + path).find("visible=1 enabled=1") != std::string::npos; }, top);
    }
    // The same for a list row or tree item (`item-rect`) of the view `view`
    // (a path as `top`/`id`): `clicks` 2 double-clicks.
    ::testing::AssertionResult ClickItem(const std::string& view, const std::string& item, int clicks = 1) {
        return ClickWhere("item-rect " + view + " " + item, clicks, nullptr);
    }
    // Clicks the middle of what `query` (`rect` or `item-rect`) answers, once
    // `ready` holds and a top-level window of the process that holds all of
    // that place is the one under the pointer there.
    // With `top` (a top-level window or a wizard page) that names a top-level
    // window, only that window counts as the one under the pointer.
    ::testing::AssertionResult ClickWhere(const std::string& query, int clicks, const std::function<bool()>& ready,
                                          const std::string& top = std::string()) {
        std::string last;
        for (auto deadline = Clock::now() + std::chrono::seconds(120); Clock::now() < deadline;) {
            Rect target;
            last = app.Control(query);
            if (ParseRect(last, target) && (!ready || ready())) {
                const int x = target.x + target.w / 2, y = target.y + target.h / 2;
                if (!input.MoveMouse(x, y) || !input.Flush())
                    return ::testing::AssertionFailure() << "the pointer cannot be moved";
                const Window under = screen.UnderPointer();
                Rect topPlace;
                bool topLevel = false;
                if (!top.empty() && ParseRect(app.Control("rect " + top), topPlace))
                    for (Window window : screen.WindowsOf(app.Pid()))
                        if (screen.Geometry(window) == topPlace) topLevel = true;
                if (under && screen.PidOf(under) == app.Pid() && screen.Geometry(under).Contains(target) &&
                    (!topLevel || screen.Geometry(under) == topPlace)) {
                    for (int i = 0; i < clicks; ++i)
                        if (!input.Button(Os::MouseButton::Left, true) || !input.Button(Os::MouseButton::Left, false) ||
                            !input.Flush())
                            return ::testing::AssertionFailure() << "the button cannot be pressed";
                    return ::testing::AssertionSuccess();
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ::testing::AssertionFailure() << query << " never came under the pointer: " << last;
    }
    // What the list or tree `view` shows (empty when it cannot be read).
    Rows RowsOf(const std::string& view) {
        Rows rows;
        ParseRows(app.Control("rows " + view), rows);
        return rows;
    }
    // Opens the folder at `path` ("T1/T2/..." from the top) of the tree
    // `view` as a user does: each item on the way clicked, and once it is
    // selected opened with the Right arrow key (unless the next one is shown
    // under it already), until the next one is shown; the last one clicked
    // until selected.
    ::testing::AssertionResult OpenInTree(const std::string& view, const std::string& path) {
        std::string at;
        for (size_t from = 0; from <= path.size();) {
            const size_t slash = path.find('/', from);
            const std::string text = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
            at += (at.empty() ? "" : "/") + text;
            if (!Eventually([&] { return Has(RowsOf(view).shown, text); }))
                return ::testing::AssertionFailure() << text << " is never shown in " << view << ": "
                                                     << app.Control("rows " + view);
            ::testing::AssertionResult clicked = ClickItem(view, at);
            if (!clicked) return clicked;
            if (!Eventually([&] { return Has(RowsOf(view).selected, text); }))
                return ::testing::AssertionFailure() << "the click did not select " << at << ": "
                                                     << app.Control("rows " + view);
            if (slash == std::string::npos) break;
            from = slash + 1;
            const size_t end = path.find('/', from);
            const std::string next = path.substr(from, end == std::string::npos ? std::string::npos : end - from);
            if (Has(RowsOf(view).shown, next)) continue;
            // The key goes where the keyboard is: to the tree once its window
            // is active (with no window manager, a click does not make it so).
            if (!Eventually([&] { return app.Control("has-focus " + view) == "ok 1"; }))
                return ::testing::AssertionFailure() << "the keyboard never came to " << view << ": "
                                                     << app.Control("focus");
            if (!Press(XK_Right)) return ::testing::AssertionFailure() << "the key cannot be pressed";
        }
        return ::testing::AssertionSuccess();
    }
    // A key (an X keysym) pressed and released with the modifiers held.
    bool Press(uint32_t keysym, std::initializer_list<uint32_t> modifiers = {}) {
        bool ok = true;
        for (uint32_t m : modifiers) ok = ok && input.Key(m, true);
        ok = ok && input.Key(keysym, true) && input.Key(keysym, false);
        for (auto m = std::rbegin(modifiers); m != std::rend(modifiers); ++m) ok = ok && input.Key(*m, false);
        return ok && input.Flush();
    }
    bool Type(std::u32string_view text) { return input.TypeText(text) && input.Flush(); }

    // A press on the middle of `from`, a move past the drag distance, a move
    // to (toX, toY) in steps and a few more over it, the release: what a
    // user's drag sends the X server. `pressed` gates the moves on the press
    // having been handled.
    bool Drag(const Rect& from, int toX, int toY, const std::function<bool()>& pressed) {
        const int x = from.x + from.w / 2, y = from.y + from.h / 2;
        bool ok = input.MoveMouse(x, y) && input.Flush() && input.Button(Os::MouseButton::Left, true) &&
                  input.Flush() && pressed();
        for (int step = 1; ok && step <= 8; ++step) ok = input.MoveMouse(x + step * 3, y + step * 3) && input.Flush();
        const int sx = x + 24, sy = y + 24;
        for (int step = 1; ok && step <= 20; ++step)
            ok = input.MoveMouse(sx + (toX - sx) * step / 20, sy + (toY - sy) * step / 20) && input.Flush();
        for (int step = 0; ok && step < 6; ++step) ok = input.MoveMouse(toX + step % 2, toY + step % 3) && input.Flush();
        return ok && input.Button(Os::MouseButton::Left, false) && input.Flush();
    }

    // What a window manager sends for the close box, to the top-level window
    // of the process at the place of `top`.
    ::testing::AssertionResult CloseWindow(const std::string& top) {
        Rect place;
        const std::string answer = app.Control("rect " + top);
        if (!ParseRect(answer, place)) return ::testing::AssertionFailure() << "rect " << top << ": " << answer;
        for (Window window : screen.WindowsOf(app.Pid()))
            if (screen.Geometry(window) == place) {
                screen.Close(window);
                return ::testing::AssertionSuccess();
            }
        return ::testing::AssertionFailure() << "no window of the process at the place of " << top;
    }
    // The one viewable top-level window of the process (0 unless there is exactly one).
    Window MainWindow() {
        const std::vector<Window> windows = screen.WindowsOf(app.Pid());
        return windows.size() == 1 ? windows.front() : 0;
    }
};

// The file-transfer explorer's window and panes, as the test control names them.
namespace explorer {

inline constexpr const char* kFrame = "CDragDropFrame";
inline constexpr const char* kLocalTree = "CDragDropFrame/59648/1053";
inline constexpr const char* kLocalList = "CDragDropFrame/59649/1054";
inline constexpr const char* kRemoteTree = "CDragDropFrame/59664/1053";
inline constexpr const char* kRemoteList = "CDragDropFrame/59665/1054";
inline constexpr const char* kDrive = "Local Disk (C:)";
inline constexpr const char* kStarted = "Drag and Drop file operation started";
inline constexpr const char* kCompleted = "Drag and Drop file operation completed in:";

// Presses on the row `item` of the list `list` and drags it onto the empty
// part of the list `target`, below its rows; the press selects the row
// (Copy is enabled) before the pointer moves.
inline ::testing::AssertionResult DragRowOnto(Seat& seat, const std::string& list, const std::string& item,
                                              const std::string& target) {
    Rect row, onto;
    if (!ParseRect(seat.app.Control("item-rect " + list + " " + item), row) ||
        !ParseRect(seat.app.Control("rect " + target), onto))
        return ::testing::AssertionFailure() << "no rectangle of " << item << " or of the list";
    auto pressed = [&] {
        return Eventually([&] {
            return seat.app.Control(std::string("state ") + kFrame + "/ID_EDIT_COPY").find("enabled=1") !=
                   std::string::npos;
        });
    };
    if (!seat.Drag(row, onto.x + onto.w / 2, onto.y + onto.h - 12, pressed))
        return ::testing::AssertionFailure() << "the pointer could not be driven, or the press selected nothing";
    return ::testing::AssertionSuccess();
}

}  // namespace explorer

}  // namespace apptest
