#pragma once
// A test X server split into XRandR 1.5 monitors, an EDID for its output, and
// a drawing client on its own connection.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Before the X headers, whose macros clash with gtest names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "XvfbServer.h"

namespace screentest {

// A 128-byte EDID base block; with a name, its product-name descriptor.
inline std::vector<uint8_t> MakeEdid(const std::string& name) {
    std::array<uint8_t, 128> b{};
    const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(b.data(), header, 8);
    b[54] = 0x3A;  // a timing descriptor first (non-zero pixel clock)
    b[55] = 0x02;
    uint8_t* d = b.data() + 54 + 18;
    d[3] = name.empty() ? 0xFE : 0xFC;  // an unnamed EDID carries a text descriptor instead
    std::memset(d + 5, ' ', 13);
    const std::string text = name.empty() ? std::string("NOTNAME") : name;
    std::memcpy(d + 5, text.data(), std::min<size_t>(text.size(), 13));
    if (text.size() < 13) d[5 + text.size()] = 0x0A;
    return {b.begin(), b.end()};
}

// Starts a plain server for a test, or says why it cannot.
inline std::unique_ptr<hvtest::XvfbServer> StartXvfb(uint32_t w, uint32_t h, uint32_t depth,
                                                     std::vector<std::string> extra = {}) {
    auto server = std::make_unique<hvtest::XvfbServer>();
    hvtest::XvfbServer::Options options;
    options.width = w;
    options.height = h;
    options.depth = depth;
    options.extraArgs = std::move(extra);
    if (!server->Start(options)) {
        ADD_FAILURE() << "cannot start Xvfb: " << server->error();
        return nullptr;
    }
    return server;
}

// A plain Xlib client of the test server.
class Client {
public:
    explicit Client(const std::string& display) : m_dpy(XOpenDisplay(display.c_str())) {
        if (m_dpy) m_gc = XCreateGC(m_dpy, DefaultRootWindow(m_dpy), 0, nullptr);
    }
    ~Client() {
        if (!m_dpy) return;
        XFreeGC(m_dpy, m_gc);
        XCloseDisplay(m_dpy);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool ok() const { return m_dpy != nullptr; }
    Display* dpy() const { return m_dpy; }
    Window root() const { return DefaultRootWindow(m_dpy); }

    // Fills a rectangle of the root window with 0x00RRGGBB and waits until drawn.
    void Fill(int x, int y, unsigned w, unsigned h, uint32_t rgb) {
        XSetForeground(m_dpy, m_gc, rgb);
        XFillRectangle(m_dpy, root(), m_gc, x, y, w, h);
        XSync(m_dpy, False);
    }
    // Random pixels over the rectangle.
    void Noise(int x, int y, unsigned w, unsigned h, uint32_t seed) {
        XImage* image = XCreateImage(m_dpy, DefaultVisual(m_dpy, DefaultScreen(m_dpy)),
                                     static_cast<unsigned>(DefaultDepth(m_dpy, DefaultScreen(m_dpy))), ZPixmap, 0,
                                     nullptr, w, h, 32, 0);
        image->data = static_cast<char*>(std::malloc(static_cast<size_t>(image->bytes_per_line) * h));
        uint32_t v = seed * 2654435761u + 1;
        for (unsigned yy = 0; yy < h; ++yy)
            for (unsigned xx = 0; xx < w; ++xx) {
                v ^= v << 13;
                v ^= v >> 17;
                v ^= v << 5;
                XPutPixel(image, static_cast<int>(xx), static_cast<int>(yy), v & 0xFFFFFF);
            }
        XPutImage(m_dpy, root(), m_gc, image, 0, 0, x, y, w, h);
        XDestroyImage(image);
        XSync(m_dpy, False);
    }

    // The server's first output (0 when it has none).
    RROutput FirstOutput() {
        XRRScreenResources* res = XRRGetScreenResourcesCurrent(m_dpy, root());
        RROutput out = res && res->noutput > 0 ? res->outputs[0] : 0;
        if (res) XRRFreeScreenResources(res);
        return out;
    }
    void SetEdid(RROutput output, const std::vector<uint8_t>& edid) {
        const Atom atom = XInternAtom(m_dpy, RR_PROPERTY_RANDR_EDID, False);
        XRRChangeOutputProperty(m_dpy, output, atom, XA_INTEGER, 8, PropModeReplace, edid.data(),
                                static_cast<int>(edid.size()));
        XSync(m_dpy, False);
    }
    // Adds (or, after deleting it, replaces) an XRandR 1.5 monitor.
    void SetMonitor(const char* name, bool primary, int x, int y, int w, int h, RROutput output) {
        const Atom atom = XInternAtom(m_dpy, name, False);
        if (HasMonitor(atom)) XRRDeleteMonitor(m_dpy, root(), atom);
        XRRMonitorInfo* m = XRRAllocateMonitor(m_dpy, output ? 1 : 0);
        m->name = atom;
        m->primary = primary;
        m->x = x;
        m->y = y;
        m->width = w;
        m->height = h;
        m->mwidth = w / 4;
        m->mheight = h / 4;
        if (output) m->outputs[0] = output;
        XRRSetMonitor(m_dpy, root(), m);
        XRRFreeMonitors(m);
        XSync(m_dpy, False);
    }
    void DeleteMonitor(const char* name) {
        XRRDeleteMonitor(m_dpy, root(), XInternAtom(m_dpy, name, False));
        XSync(m_dpy, False);
    }
    bool HasMonitor(Atom atom) {
        int n = 0;
        XRRMonitorInfo* list = XRRGetMonitors(m_dpy, root(), False, &n);
        bool found = false;
        for (int i = 0; i < n; ++i) found = found || list[i].name == atom;
        if (list) XRRFreeMonitors(list);
        return found;
    }
    uint64_t MonitorAtom(const char* name) { return XInternAtom(m_dpy, name, False); }
    void MovePointer(int x, int y) {
        XWarpPointer(m_dpy, None, root(), 0, 0, 0, 0, x, y);
        XSync(m_dpy, False);
    }

private:
    Display* m_dpy;
    GC m_gc = nullptr;
};

// A server of (2 * half) x height split into "LEFT" (root x 0) and "RIGHT"
// (root x half). The primary one is given the server's output, named by an
// EDID "HV Test Panel"; the other has no output.
struct SplitServer {
    std::unique_ptr<hvtest::XvfbServer> server;
    std::unique_ptr<Client> client;
    RROutput output = 0;

    bool Start(bool primaryLeft = true, uint32_t half = 1920, uint32_t height = 1080, uint32_t depth = 24,
               std::vector<std::string> extra = {}) {
        server = std::make_unique<hvtest::XvfbServer>();
        hvtest::XvfbServer::Options options;
        options.width = half * 2;
        options.height = height;
        options.depth = depth;
        options.extraArgs = std::move(extra);
        if (!server->Start(options)) {
            ADD_FAILURE() << "cannot start Xvfb: " << server->error();
            return false;
        }
        client = std::make_unique<Client>(server->DisplayName());
        if (!client->ok()) return false;
        output = client->FirstOutput();
        if (!output) return false;
        client->SetEdid(output, MakeEdid("HV Test Panel"));
        const int h = static_cast<int>(height), w = static_cast<int>(half);
        client->SetMonitor("LEFT", primaryLeft, 0, 0, w, h, primaryLeft ? output : 0);
        client->SetMonitor("RIGHT", !primaryLeft, w, 0, w, h, primaryLeft ? 0 : output);
        return true;
    }
    const std::string& Display() const { return server->DisplayName(); }
};

}  // namespace screentest
