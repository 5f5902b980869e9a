#pragma once
// Drawing on a test X server with plain Xlib, and a model of what was drawn.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

// Before the X headers, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "XvfbServer.h"

namespace hvtest {

// One channel of a TrueColor visual: a value of the mask's width and back.
struct MaskChannel {
    unsigned long mask;
    int shift = 0;
    int bits = 0;
    explicit MaskChannel(unsigned long m) : mask(m) {
        while (m && !(m & 1)) {
            m >>= 1;
            ++shift;
        }
        while (m & 1) {
            m >>= 1;
            ++bits;
        }
    }
    unsigned long Max() const { return (1ul << bits) - 1; }
    // The 8-bit value a capture gives for a raw channel value.
    uint8_t To8(unsigned long raw) const {
        return static_cast<uint8_t>(std::lround(static_cast<double>(raw) * 255.0 / static_cast<double>(Max())));
    }
};

// A client of the test server that draws on a window (the root window by
// default) and keeps a model of its pixels as the bytes a capture must give:
// 0x00RRGGBB values, that is the bytes B, G, R, 0 in memory.
class Painter {
public:
    explicit Painter(const std::string& display) {
        m_dpy = XOpenDisplay(display.c_str());
        if (!m_dpy) return;
        m_window = DefaultRootWindow(m_dpy);
        XWindowAttributes attrs;
        XGetWindowAttributes(m_dpy, m_window, &attrs);
        Setup(attrs.visual, static_cast<uint32_t>(attrs.width), static_cast<uint32_t>(attrs.height));
    }
    ~Painter() {
        if (!m_dpy) return;
        if (m_gc) XFreeGC(m_dpy, m_gc);
        if (m_ownWindow) XDestroyWindow(m_dpy, m_window);
        if (m_colormap) XFreeColormap(m_dpy, m_colormap);
        XCloseDisplay(m_dpy);
    }
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    bool ok() const { return m_dpy != nullptr; }
    Display* dpy() const { return m_dpy; }
    Window window() const { return m_window; }
    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    const std::vector<uint32_t>& model() const { return m_model; }

    // Makes a mapped child window of the root with the given visual and
    // draws on it from now on.
    bool UseNewWindow(int depth, int x, int y, uint32_t width, uint32_t height) {
        XVisualInfo info;
        if (!XMatchVisualInfo(m_dpy, DefaultScreen(m_dpy), depth, TrueColor, &info)) return false;
        m_colormap = XCreateColormap(m_dpy, DefaultRootWindow(m_dpy), info.visual, AllocNone);
        XSetWindowAttributes swa{};
        swa.colormap = m_colormap;
        swa.border_pixel = 0;
        swa.background_pixel = 0;
        swa.override_redirect = True;
        Window w = XCreateWindow(m_dpy, DefaultRootWindow(m_dpy), x, y, width, height, 0, depth,
                                 InputOutput, info.visual,
                                 CWColormap | CWBorderPixel | CWBackPixel | CWOverrideRedirect, &swa);
        if (!w) return false;
        XMapWindow(m_dpy, w);
        XSync(m_dpy, False);
        if (m_gc) XFreeGC(m_dpy, m_gc);
        m_gc = nullptr;
        m_window = w;
        m_ownWindow = true;
        Setup(info.visual, width, height);
        return true;
    }

    // Resizes the window made by UseNewWindow; the model starts anew (black).
    void Resize(uint32_t width, uint32_t height) {
        XResizeWindow(m_dpy, m_window, width, height);
        XSync(m_dpy, False);
        Setup(m_visual, width, height);
    }

    // The raw pixel value for 8-bit channels, scaled to the visual's masks.
    unsigned long PixelFor(uint8_t r, uint8_t g, uint8_t b) const {
        auto scale = [](const MaskChannel& c, uint8_t v) {
            return (static_cast<unsigned long>(std::lround(v * static_cast<double>(c.Max()) / 255.0)))
                   << c.shift;
        };
        return scale(m_r, r) | scale(m_g, g) | scale(m_b, b);
    }
    // What a capture gives for a raw pixel value.
    uint32_t ExpectedFor(unsigned long pixel) const {
        auto ch = [](const MaskChannel& c, unsigned long p) {
            return static_cast<uint32_t>(c.To8((p & c.mask) >> c.shift));
        };
        return ch(m_r, pixel) << 16 | ch(m_g, pixel) << 8 | ch(m_b, pixel);
    }

    void FillRaw(int x, int y, uint32_t w, uint32_t h, unsigned long pixel) {
        XSetForeground(m_dpy, Gc(), pixel);
        XFillRectangle(m_dpy, m_window, Gc(), x, y, w, h);
        const uint32_t expected = ExpectedFor(pixel);
        for (uint32_t yy = 0; yy < h; ++yy)
            for (uint32_t xx = 0; xx < w; ++xx) {
                int64_t px = x + int64_t(xx), py = y + int64_t(yy);
                if (px >= 0 && py >= 0 && px < m_width && py < m_height)
                    m_model[static_cast<size_t>(py) * m_width + static_cast<size_t>(px)] = expected;
            }
    }
    void Fill(int x, int y, uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
        FillRaw(x, y, w, h, PixelFor(r, g, b));
    }

    // Covers the whole window with pixels of random raw values.
    void Noise(uint32_t seed) {
        std::mt19937 rng(seed);
        const unsigned long all = m_r.mask | m_g.mask | m_b.mask;
        XImage* image = XCreateImage(m_dpy, m_visual, static_cast<unsigned>(m_depth), ZPixmap, 0, nullptr,
                                     m_width, m_height, 32, 0);
        image->data = static_cast<char*>(std::malloc(static_cast<size_t>(image->bytes_per_line) * m_height));
        for (uint32_t y = 0; y < m_height; ++y)
            for (uint32_t x = 0; x < m_width; ++x) {
                unsigned long p = rng() & all;
                XPutPixel(image, static_cast<int>(x), static_cast<int>(y), p);
                m_model[static_cast<size_t>(y) * m_width + x] = ExpectedFor(p);
            }
        XPutImage(m_dpy, m_window, Gc(), image, 0, 0, 0, 0, m_width, m_height);
        XDestroyImage(image);
    }

    // Waits until the server has drawn everything asked so far.
    void Sync() { XSync(m_dpy, False); }

    // Checks a captured rectangle against the model: every pixel of every
    // row, and that the row padding (bytes beyond width * 4) kept `pad`.
    ::testing::AssertionResult Matches(const std::vector<uint8_t>& buffer, size_t stride, int left, int top,
                                       uint32_t w, uint32_t h, uint8_t pad) const {
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* row = buffer.data() + y * stride;
            for (uint32_t x = 0; x < w; ++x) {
                uint32_t got;
                std::memcpy(&got, row + x * 4, 4);
                uint32_t want = m_model[static_cast<size_t>(top + y) * m_width + static_cast<size_t>(left) + x];
                if (got != want) {
                    char text[160];
                    std::snprintf(text, sizeof text, "pixel (%d, %d): got 0x%08X, drew 0x%08X",
                                  left + static_cast<int>(x), top + static_cast<int>(y), got, want);
                    return ::testing::AssertionFailure() << text;
                }
            }
            for (size_t i = w * 4; i < stride && y * stride + i < buffer.size(); ++i)
                if (row[i] != pad)
                    return ::testing::AssertionFailure() << "padding byte " << i << " of row " << y
                                                         << " was written";
        }
        return ::testing::AssertionSuccess();
    }

private:
    void Setup(Visual* visual, uint32_t width, uint32_t height) {
        m_visual = visual;
        m_r = MaskChannel(visual->red_mask);
        m_g = MaskChannel(visual->green_mask);
        m_b = MaskChannel(visual->blue_mask);
        m_width = width;
        m_height = height;
        XWindowAttributes attrs;
        XGetWindowAttributes(m_dpy, m_window, &attrs);
        m_depth = attrs.depth;
        m_model.assign(static_cast<size_t>(width) * height, 0);
    }
    GC Gc() {
        if (!m_gc) m_gc = XCreateGC(m_dpy, m_window, 0, nullptr);
        return m_gc;
    }

    Display* m_dpy = nullptr;
    Window m_window = 0;
    bool m_ownWindow = false;
    Colormap m_colormap = 0;
    Visual* m_visual = nullptr;
    int m_depth = 0;
    GC m_gc = nullptr;
    MaskChannel m_r{0xFF0000}, m_g{0xFF00}, m_b{0xFF};
    uint32_t m_width = 0, m_height = 0;
    std::vector<uint32_t> m_model;
};

// Starts a server for a test or test suite, or says why it cannot.
inline std::unique_ptr<XvfbServer> StartXvfb(uint32_t w, uint32_t h, uint32_t depth,
                                              std::vector<std::string> extra = {}) {
    auto server = std::make_unique<XvfbServer>();
    XvfbServer::Options options;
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

}  // namespace hvtest
