#include "RemoteDisplay/Model/CaptureContext.h"

#include <cstring>

// Before the X headers, whose macros clash with gtest names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "RemoteDisplay/Model/BitmapImage.h"
#include "XvfbServer.h"

using namespace RemoteDisplay;
using Base::SmartPtr;

namespace {

// Fills rectangles of the root window of a 24-bit TrueColor server.
class RootPainter {
public:
    explicit RootPainter(const std::string& name) : m_dpy(XOpenDisplay(name.c_str())) {
        if (m_dpy) m_gc = XCreateGC(m_dpy, DefaultRootWindow(m_dpy), 0, nullptr);
    }
    ~RootPainter() {
        if (!m_dpy) return;
        XFreeGC(m_dpy, m_gc);
        XCloseDisplay(m_dpy);
    }
    bool ok() const { return m_dpy != nullptr; }
    void Fill(int x, int y, unsigned w, unsigned h, uint32_t rgb) {
        XSetForeground(m_dpy, m_gc, rgb);
        XFillRectangle(m_dpy, DefaultRootWindow(m_dpy), m_gc, x, y, w, h);
        XSync(m_dpy, False);
    }

private:
    Display* m_dpy;
    GC m_gc = nullptr;
};

uint32_t PixelAt(CBitmapImage* img, uint32_t x, uint32_t y) {
    uint32_t p;
    std::memcpy(&p, img->get_Bits()->get_Data() + y * img->get_Stride() + x * 4, 4);
    return p;
}

}  // namespace

class CaptureContextTest : public ::testing::TestWithParam<Os::CaptureMethod> {};

TEST_P(CaptureContextTest, GrabsWhatWasDrawn) {
    HV_REQUIRE_XVFB();
    hvtest::XvfbServer server;
    hvtest::XvfbServer::Options options;
    options.width = 320;
    options.height = 200;
    if (GetParam() == Os::CaptureMethod::Plain) options.extraArgs = {"-extension", "MIT-SHM"};
    ASSERT_TRUE(server.Start(options)) << server.error();
    RootPainter painter(server.DisplayName());
    ASSERT_TRUE(painter.ok());
    painter.Fill(0, 0, 320, 200, 0x000000);
    painter.Fill(10, 20, 30, 40, 0xFF0000);
    painter.Fill(100, 50, 7, 3, 0x123456);

    SmartPtr<CGDICaptureContext> ctx = new CGDICaptureContext();
    Win32::RECT area{5, 10, 5 + 151, 10 + 61};  // an area whose width is odd
    ASSERT_EQ(ctx->Initialize(server.DisplayName(), &area, Os::CaptureMethod::Automatic), 1);
    EXPECT_EQ(ctx->ActiveMethod(), GetParam());

    SmartPtr<CBitmapImage> img = new CBitmapImage();
    ASSERT_EQ(img->CopyFromCaptureContext(ctx), 1);
    EXPECT_EQ(img->get_Width(), 151u);
    EXPECT_EQ(img->get_Height(), 61u);
    EXPECT_EQ(img->get_BitsPerPixel(), 32u);
    EXPECT_EQ(img->get_Bits()->get_Length(), 151u * 61u * 4u);
    for (uint32_t y = 0; y < 61; ++y)
        for (uint32_t x = 0; x < 151; ++x) {
            int sx = static_cast<int>(x) + 5, sy = static_cast<int>(y) + 10;
            uint32_t want = 0;
            if (sx >= 10 && sx < 40 && sy >= 20 && sy < 60) want = 0xFF0000;
            if (sx >= 100 && sx < 107 && sy >= 50 && sy < 53) want = 0x123456;
            ASSERT_EQ(PixelAt(img, x, y), want) << "at " << sx << "," << sy;
        }

    // A second frame sees the change.
    painter.Fill(5, 10, 1, 1, 0x00FF00);
    ASSERT_EQ(img->CopyFromCaptureContext(ctx), 1);
    EXPECT_EQ(PixelAt(img, 0, 0), 0x00FF00u);
}

INSTANTIATE_TEST_SUITE_P(Methods, CaptureContextTest,
                         ::testing::Values(Os::CaptureMethod::SharedMemory, Os::CaptureMethod::Plain),
                         [](const auto& info) {
                             return std::string(info.param == Os::CaptureMethod::Plain ? "Plain" : "SharedMemory");
                         });

TEST(CaptureContext, FailuresLeaveTheImageAlone) {
    SmartPtr<CBitmapImage> img = new CBitmapImage();
    EXPECT_EQ(img->CopyFromCaptureContext(nullptr), 0);
    SmartPtr<CGDICaptureContext> ctx = new CGDICaptureContext();
    EXPECT_EQ(img->CopyFromCaptureContext(ctx), 0);  // not initialised
    Win32::RECT empty{10, 10, 10, 20};
    EXPECT_EQ(ctx->Initialize(std::string(":none"), &empty), 0);
    EXPECT_EQ(ctx->Initialize(std::string(":none"), nullptr), 0);
    EXPECT_EQ(ctx->IsInitialized(), 0);
    EXPECT_EQ(img->get_Width(), 0u);

    HV_REQUIRE_XVFB();
    hvtest::XvfbServer server;
    ASSERT_TRUE(server.Start()) << server.error();
    Win32::RECT outside{600, 400, 700, 500};  // beyond the 640 x 480 screen
    ASSERT_EQ(ctx->Initialize(server.DisplayName(), &outside), 1);
    EXPECT_EQ(img->CopyFromCaptureContext(ctx), 0);
    EXPECT_EQ(img->get_Width(), 0u);
    EXPECT_EQ(ctx->Release(), 1);
    EXPECT_EQ(ctx->IsInitialized(), 0);
}
