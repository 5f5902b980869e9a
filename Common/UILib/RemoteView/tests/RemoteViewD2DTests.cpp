#include "UILib/RemoteView/RemoteViewD2D.h"

#include <cstring>
#include <memory>

#include <QPainter>

#include "Base/Exception.h"
#include "Platform/Util.h"
#include "RemoteDisplay/Model/BitmapConverter.h"
#include "RemoteViewTestSupport.h"

using namespace uitest;
using Base::String;

namespace {

constexpr QRgb kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu, kWhite = 0xFFFFFFFFu;

class DrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        client = new FakeRemoteClient();
        view = std::make_unique<TestView>(SmartPtr<CRemoteClientBase>(client.Get()), &clock);
        ASSERT_EQ(view->Create(), 1);
        tile = CRemoteViewD2D::MakeBackgroundTile();
    }
    void TearDown() override { view.reset(); }

    // Renders the state into a 640 x 480 image.
    QImage Render(SmartPtr<CDisplayState> s) {
        SetClientSize(view.get(), 640, 480);
        client->SetState(s);
        view->RefreshFromRemoteState();
        return Paint();
    }
    QImage Paint() {
        QImage out(640, 480, QImage::Format_RGB32);
        out.fill(Qt::magenta);
        QPainter p(&out);
        EXPECT_EQ(view->DrawCurrentState(&p, QRectF(0, 0, 640, 480)), 1);
        p.end();
        return out;
    }
    QRgb Tile(int x, int y) const { return tile.pixel(x % 400, y % 400); }
    // Every pixel of the rectangle (inclusive of left/top, exclusive of
    // right/bottom) has the colour.
    static bool All(const QImage& img, QRect r, QRgb c) {
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (img.pixel(x, y) != c) return false;
        return true;
    }
    bool IsTile(const QImage& img, QRect r) const {
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (img.pixel(x, y) != Tile(x, y)) return false;
        return true;
    }
    static int Count(const QImage& img, QRgb c) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) n += img.pixel(x, y) == c;
        return n;
    }

    Os::ManualClock clock{1000};
    SmartPtr<FakeRemoteClient> client;
    std::unique_ptr<TestView> view;
    QImage tile;
};

TEST(CD2DBitmapInfoTest, NullImagesThrow) {
    try {
        SmartPtr<CD2DBitmapInfo> i = new CD2DBitmapInfo(QImage(), nullptr);
        FAIL();
    } catch (Base::ArgumentNullException* e) {
        EXPECT_EQ(e->get_Message().ToUtf8String(), "Argument d2DBitmap is NULL");
        delete e;
    }
    SmartPtr<CD2DBitmapInfo> info = new CD2DBitmapInfo(QImage(2, 2, QImage::Format_RGB32), nullptr);
    try {
        info->set_D2DBitmap(QImage());
        FAIL();
    } catch (Base::ArgumentNullException* e) {
        EXPECT_EQ(e->get_Message().ToUtf8String(), "Argument val is NULL");
        delete e;
    }
}

TEST_F(DrawTest, NullTargetThrows) {
    try {
        view->DrawCurrentState(nullptr, QRectF(0, 0, 1, 1));
        FAIL();
    } catch (Base::ArgumentNullException* e) {
        EXPECT_EQ(e->get_Message().ToUtf8String(), "Argument pRT is NULL");
        delete e;
    }
}

TEST_F(DrawTest, ActualSizeMonitorIsCentredOnTheTile) {
    view->ScaleMode = CBaseRemoteView::ActualSize;
    const QImage img = Render(OneMonitor(320, 240, 0xFF0000));
    EXPECT_TRUE(All(img, QRect(160, 120, 320, 240), kRed));
    EXPECT_TRUE(IsTile(img, QRect(0, 0, 640, 120)));
    EXPECT_TRUE(IsTile(img, QRect(0, 360, 640, 120)));
    EXPECT_TRUE(IsTile(img, QRect(0, 120, 160, 240)));
    EXPECT_TRUE(IsTile(img, QRect(480, 120, 160, 240)));
}

TEST_F(DrawTest, TileIsDarkAndTextured) {
    int distinct = 0;
    QRgb first = tile.pixel(0, 0);
    for (int x = 0; x < 50; ++x) distinct += tile.pixel(x, 7) != first;
    EXPECT_GT(distinct, 10);
    for (int i = 0; i < 400; i += 37) EXPECT_LT(qGray(tile.pixel(i, (i * 7) % 400)), 60);
    EXPECT_EQ(tile.size(), QSize(400, 400));
}

// A landscape 320 x 240 image in four coloured quadrants.
SmartPtr<CBitmapImage> Quadrants() {
    SmartPtr<CBitmapImage> img = Solid(320, 240, 0);
    uint32_t* p = reinterpret_cast<uint32_t*>(img->get_Bits()->get_Data());
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            p[y * 320 + x] = y < 120 ? (x < 160 ? 0xFF0000 : 0x00FF00) : (x < 160 ? 0x0000FF : 0xFFFFFF);
    return img;
}

TEST_F(DrawTest, RotatedMonitorIsDrawnUprightInItsRectangleInEveryMode) {
    struct Case {
        int mode;
        QRect area;  // where the portrait monitor lands
    };
    const Case cases[] = {
        {CBaseRemoteView::ActualSize, QRect(200, 80, 240, 320)},
        {CBaseRemoteView::FitToWindow, QRect(140, 0, 360, 480)},
        {CBaseRemoteView::ShrinkOversized, QRect(200, 80, 240, 320)},
        {CBaseRemoteView::Zoom, QRect(200, 80, 240, 320)},
    };
    for (const Case& c : cases) {
        view->ScaleMode = c.mode;
        view->ZoomFactor = 1.0f;
        const QImage img =
            Render(MakeState({{Win32::RECT{0, 0, 240, 320}, Quadrants(), MONITOR_ROTATION_ROTATE90}}));
        const QRect a = c.area;
        const int qw = a.width() / 2, qh = a.height() / 2;
        // Quadrant centres, away from the edges that smoothing blends.
        auto at = [&](int qx, int qy) { return img.pixel(a.left() + qx * qw + qw / 2, a.top() + qy * qh + qh / 2); };
        // Turned a quarter clockwise: the image's top-left corner goes to
        // the top-right.
        EXPECT_EQ(at(1, 0), kRed) << c.mode;
        EXPECT_EQ(at(1, 1), kGreen) << c.mode;
        EXPECT_EQ(at(0, 0), kBlue) << c.mode;
        EXPECT_EQ(at(0, 1), kWhite) << c.mode;
        // The margins are the tile.
        if (a.left() > 0) {
            EXPECT_TRUE(IsTile(img, QRect(0, 0, a.left() - 1, 480))) << c.mode;
        }
        if (a.top() > 0) {
            EXPECT_TRUE(IsTile(img, QRect(0, 0, 640, a.top() - 1))) << c.mode;
        }
    }
}

TEST_F(DrawTest, Rotations180And270) {
    view->ScaleMode = CBaseRemoteView::ActualSize;
    QImage img = Render(MakeState({{Win32::RECT{0, 0, 320, 240}, Quadrants(), MONITOR_ROTATION_ROTATE180}}));
    EXPECT_EQ(img.pixel(160 + 80, 120 + 60), kWhite);   // top-left shows the bottom-right
    EXPECT_EQ(img.pixel(160 + 240, 120 + 180), kRed);
    img = Render(MakeState({{Win32::RECT{0, 0, 240, 320}, Quadrants(), MONITOR_ROTATION_ROTATE270}}));
    EXPECT_EQ(img.pixel(200 + 60, 80 + 240), kRed);     // top-left corner to the bottom-left
    EXPECT_EQ(img.pixel(200 + 180, 80 + 80), kWhite);
}

TEST_F(DrawTest, ThreeMonitorsWithAGapShowTheTileInTheGap) {
    view->ScaleMode = CBaseRemoteView::ActualSize;
    const QImage img = Render(MakeState({{Win32::RECT{0, 0, 100, 100}, Solid(100, 100, 0xFF0000)},
                                         {Win32::RECT{200, 0, 300, 100}, Solid(100, 100, 0x00FF00)},
                                         {Win32::RECT{300, 0, 400, 100}, Solid(100, 100, 0x0000FF)}}));
    // 400 x 100 centred: left 120, top 190.
    EXPECT_TRUE(All(img, QRect(120, 190, 100, 100), kRed));
    EXPECT_TRUE(IsTile(img, QRect(220, 190, 100, 100)));
    EXPECT_TRUE(All(img, QRect(320, 190, 100, 100), kGreen));
    EXPECT_TRUE(All(img, QRect(420, 190, 100, 100), kBlue));
    EXPECT_TRUE(IsTile(img, QRect(0, 0, 640, 190)));
    // Fitted: the same layout scaled by 640 / 400.
    view->ScaleMode = CBaseRemoteView::FitToWindow;
    const QImage fit = Render(MakeState({{Win32::RECT{0, 0, 100, 100}, Solid(100, 100, 0xFF0000)},
                                         {Win32::RECT{200, 0, 300, 100}, Solid(100, 100, 0x00FF00)},
                                         {Win32::RECT{300, 0, 400, 100}, Solid(100, 100, 0x0000FF)}}));
    // 640 x 160 at top 160.
    EXPECT_EQ(fit.pixel(80, 240), kRed);
    EXPECT_EQ(fit.pixel(240, 240), Tile(240, 240));
    EXPECT_EQ(fit.pixel(400, 240), kGreen);
    EXPECT_EQ(fit.pixel(560, 240), kBlue);
}

TEST_F(DrawTest, DriverIssueShowsTheMessageScreenAbove1920x1080) {
    view->set_DriverIssue(1);
    view->ScaleMode = CBaseRemoteView::FitToWindow;
    QImage img = Render(OneMonitor(2560, 1440, 0xFF0000));
    EXPECT_EQ(Count(img, kRed), 0);
    EXPECT_TRUE(IsTile(img, QRect(0, 300, 40, 180)));   // left of the texts
    EXPECT_FALSE(IsTile(img, QRect(50, 150, 590, 60)));  // the driver message is there
    img = Render(OneMonitor(1920, 1080, 0xFF0000));
    EXPECT_EQ(img.pixel(320, 240), kRed);
    // Without the issue a large screen is drawn.
    view->set_DriverIssue(0);
    img = Render(OneMonitor(2560, 1440, 0xFF0000));
    EXPECT_EQ(img.pixel(320, 240), kRed);
}

TEST_F(DrawTest, NoStateOrNoMonitorsShowsDesktopUnavailable) {
    for (SmartPtr<CDisplayState> s : {SmartPtr<CDisplayState>(), MakeState({})}) {
        const QImage img = Render(s);
        EXPECT_TRUE(IsTile(img, QRect(0, 0, 640, 45)));
        EXPECT_FALSE(IsTile(img, QRect(50, 50, 590, 70)));  // the title
        EXPECT_TRUE(IsTile(img, QRect(0, 300, 640, 180)));   // no sub-text
    }
    // The statistics of a state without monitors say 0 x 0.
    view->ShowDiagnostics = 1;
    client->SetState(MakeState({}));
    view->RefreshFromRemoteState();
    clock.AdvanceMs(900);
    Paint();
    EXPECT_TRUE(view->get_StatisticsText().ToUtf8String().rfind("0 x 0 pixels, Color Depth: 0\n", 0) == 0)
        << view->get_StatisticsText().ToUtf8String();
}

TEST_F(DrawTest, SixteenBitStateDrawsItsThirtyTwoBitConversion) {
    view->ScaleMode = CBaseRemoteView::ActualSize;
    // A gradient through all 16-bit channels.
    SmartPtr<CBitmapImage> src = Solid(320, 240, 0);
    uint32_t* p = reinterpret_cast<uint32_t*>(src->get_Bits()->get_Data());
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) p[y * 320 + x] = ((x * 255 / 319) << 16) | ((y * 255 / 239) << 8) | ((x + y) & 0xFF);
    SmartPtr<CBitmapImage> sixteen = CBitmapConverter::ConvertImageDepth(src, 16);
    ASSERT_TRUE(sixteen);
    SmartPtr<CBitmapImage> back = CBitmapConverter::ConvertImageDepth(sixteen, 32);
    ASSERT_TRUE(back);
    const QImage img = Render(MakeState({{Win32::RECT{0, 0, 320, 240}, sixteen}}));
    const uint32_t* expected = reinterpret_cast<const uint32_t*>(back->get_Bits()->get_Data());
    int wrong = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) wrong += img.pixel(160 + x, 120 + y) != (expected[y * 320 + x] | 0xFF000000u);
    EXPECT_EQ(wrong, 0);
}

TEST_F(DrawTest, DepthSwitchKeepsTheImageAndTheBuffer) {
    view->ScaleMode = CBaseRemoteView::FitToWindow;
    Render(OneMonitor(320, 240, 0x123456, 24));
    SmartPtr<CD2DBitmapInfo> info = view->get_MonitorBitmaps()->get_Item(0);
    ASSERT_TRUE(info && info->bitmapImage);
    const uchar* bits = info->get_D2DBitmap().constBits();
    CBitmapImage* buffer = info->bitmapImage.Get();
    QImage img = Render(OneMonitor(320, 240, 0x00FF00, 16));
    SmartPtr<CD2DBitmapInfo> after = view->get_MonitorBitmaps()->get_Item(0);
    EXPECT_EQ(after.Get(), info.Get());
    EXPECT_EQ(after->get_D2DBitmap().constBits(), bits);
    EXPECT_EQ(after->bitmapImage.Get(), buffer);
    // Green through 16 bits: six bits of green.
    EXPECT_EQ(qRed(img.pixel(320, 240)), 0);
    EXPECT_GE(qGreen(img.pixel(320, 240)), 0xF8);
    EXPECT_EQ(qBlue(img.pixel(320, 240)), 0);
    // A 32-bit image is copied without the buffer; a new size makes a new image.
    img = Render(OneMonitor(320, 240, 0x0000FF, 32));
    EXPECT_EQ(view->get_MonitorBitmaps()->get_Item(0)->bitmapImage.Get(), buffer);
    EXPECT_EQ(img.pixel(320, 240), kBlue);
    Render(OneMonitor(160, 120, 0x0000FF, 32));
    EXPECT_EQ(view->get_MonitorBitmaps()->get_Item(0)->get_D2DBitmap().size(), QSize(160, 120));
}

// A 24-bit frame of w x h: every byte from its position and a seed.
SmartPtr<CBitmapImage> Pattern24(uint32_t w, uint32_t h, uint8_t seed) {
    SmartPtr<CBitmapImage> img = new CBitmapImage(w, h, 24, CBitmapImage::NewZeroedBuffer(CBitmapImage::ImageSize(w, h, 24)));
    uint8_t* p = img->get_Bits()->get_Data();
    for (uint64_t i = 0; i < img->get_Bits()->get_Length(); ++i) p[i] = static_cast<uint8_t>(i * 37 + seed);
    return img;
}

// Paints a rectangle of a 24-bit frame in place with one colour: every
// channel (channel -1) or only channel 0 (blue), 1 or 2 (red).
void Fill24(CBitmapImage* img, int left, int top, int right, int bottom, uint32_t rgb, int channel = -1) {
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            uint8_t* px = img->get_Bits()->get_Data() + y * img->get_Stride() + x * 3;
            for (int c = 0; c < 3; ++c)
                if (channel < 0 || channel == c) px[c] = static_cast<uint8_t>(rgb >> (8 * c));
        }
}

TEST_F(DrawTest, EveryTwentyFourBitFrameIsDrawnExactlyWhateverChangedSinceTheLast) {
    view->ScaleMode = CBaseRemoteView::ActualSize;
    // 301 pixels a row: rows are not a multiple of four pixels, nor of the
    // blocks of pixels compared at a time.
    constexpr uint32_t w = 301, h = 37;
    // The view's image against the frame's own 32-bit conversion.
    auto wrongPixels = [&](const SmartPtr<CBitmapImage>& frame) {
        SmartPtr<CBitmapImage> expected = CBitmapConverter::ConvertImageDepth(frame, 32);
        const uint32_t* e = reinterpret_cast<const uint32_t*>(expected->get_Bits()->get_Data());
        const QImage& drawn = view->get_MonitorBitmaps()->get_Item(0)->get_D2DBitmap();
        int wrong = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) wrong += drawn.pixel(x, y) != (e[y * w + x] | 0xFF000000u);
        return wrong;
    };
    SmartPtr<CBitmapImage> first = Pattern24(w, h, 1);
    Render(MakeState({{Win32::RECT{0, 0, w, h}, first}}));
    EXPECT_EQ(wrongPixels(first), 0);
    const uchar* bits = view->get_MonitorBitmaps()->get_Item(0)->get_D2DBitmap().constBits();

    struct Change {
        const char* what;
        int left, top, right, bottom;  // the pixels changed
        int channel;                   // the channel changed, -1: all
    };
    const Change changes[] = {
        {"one pixel in the middle", 150, 18, 151, 19, -1},
        {"the first pixel of a row", 0, 5, 1, 6, -1},
        {"a rectangle at odd places", 13, 3, 208, 29, -1},
        {"a pixel near the start of a row", 3, 30, 4, 31, -1},
        {"one pixel near the end of a row", 290, 7, 291, 8, -1},
        {"the last pixel", 300, 36, 301, 37, -1},
        {"only the blue of pixels 120 to 130", 120, 8, 131, 9, 0},
        {"only the green of a pixel", 64, 8, 65, 12, 1},
        {"only the red of the first pixel", 0, 0, 1, 1, 2},
        {"the whole frame", 0, 0, 301, 37, -1},
        {"nothing", 0, 0, 0, 0, -1},
    };
    SmartPtr<CBitmapImage> previous = first;
    uint32_t colour = 0x102030;
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        // A new frame object: the previous pixels, the change on top.
        SmartPtr<CBitmapImage> next = new CBitmapImage(w, h, 24, CBitmapImage::NewZeroedBuffer(CBitmapImage::ImageSize(w, h, 24)));
        std::memcpy(next->get_Bits()->get_Data(), previous->get_Bits()->get_Data(), previous->get_Bits()->get_Length());
        Fill24(next.Get(), c.left, c.top, c.right, c.bottom, colour += 0x0A0B0C, c.channel);
        Render(MakeState({{Win32::RECT{0, 0, w, h}, next}}));
        EXPECT_EQ(wrongPixels(next), 0);
        // The same frame object changed in place and shown again, with two
        // more pixels far apart in one row.
        Fill24(next.Get(), c.left, c.top, c.right, c.bottom, colour += 0x0A0B0C, c.channel);
        Fill24(next.Get(), 7, 9, 8, 10, colour);
        Fill24(next.Get(), 250, 9, 251, 10, colour);
        Render(MakeState({{Win32::RECT{0, 0, w, h}, next}}));
        EXPECT_EQ(wrongPixels(next), 0);
        EXPECT_EQ(view->get_MonitorBitmaps()->get_Item(0)->get_D2DBitmap().constBits(), bits) << "the image is reused";
        previous = next;
    }
    // Another depth in between writes the image: the next 24-bit frame is
    // converted whole.
    Render(OneMonitor(w, h, 0x00FF00, 16));
    Render(MakeState({{Win32::RECT{0, 0, w, h}, previous}}));
    EXPECT_EQ(wrongPixels(previous), 0);
    Render(OneMonitor(w, h, 0x0000FF, 32));
    Render(MakeState({{Win32::RECT{0, 0, w, h}, previous}}));
    EXPECT_EQ(wrongPixels(previous), 0);
}

TEST_F(DrawTest, RemoteCursorAtItsMappedPointLessTheHotspot) {
    view->ScaleMode = CBaseRemoteView::ActualSize;
    // A 4 x 4 magenta shape with its hotspot at (1, 1), at remote (100, 100).
    SmartPtr<CBitmapImage> color = Solid(4, 4, 0xFFFF00FFu);
    SmartPtr<CBitmapImage> mask = Solid(4, 4, 0);
    SmartPtr<CCursorState> cursor = new CCursorState(100, 100, CURSOR_SHOWING, new CCustomCursorState(5, 1, 1, mask, color));
    clock.AdvanceMs(2000);  // the local mouse has not been used
    const QImage img = Render(MakeState({{Win32::RECT{0, 0, 320, 240}, Solid(320, 240, 0)}}, cursor));
    ASSERT_EQ(view->IsDrawingRemoteCursor(), 1);
    const QRgb magenta = 0xFFFF00FFu;
    EXPECT_TRUE(All(img, QRect(160 + 99, 120 + 99, 4, 4), magenta));
    EXPECT_EQ(img.pixel(160 + 98, 120 + 99), 0xFF000000u);
    EXPECT_EQ(img.pixel(160 + 103, 120 + 103), 0xFF000000u);
    EXPECT_EQ(Count(img, magenta), 16);
    // A hidden cursor is not drawn.
    const QImage hidden = Render(MakeState({{Win32::RECT{0, 0, 320, 240}, Solid(320, 240, 0)}},
                                           new CCursorState(100, 100, 0, new CCustomCursorState(5, 1, 1, mask, color))));
    EXPECT_EQ(Count(hidden, magenta), 0);
}

TEST_F(DrawTest, ThirtyPaintsASecondShowFps30AndTheRates) {
    view->ScaleMode = CBaseRemoteView::FitToWindow;
    view->ShowDiagnostics = 1;
    SetClientSize(view.get(), 640, 480);
    client->SetState(OneMonitor(320, 240, 0x808080, 24));
    view->RefreshFromRemoteState();
    client->statistics.BytesReceived = 1000005;
    client->statistics.BytesSent = 500003;
    for (int i = 0; i < 30; ++i) {
        clock.AdvanceNs(33333333);
        Paint();
        if (i == 23) {
            EXPECT_EQ(view->get_StatisticsText().get_Length(), 0);
        }
        if (i == 24) break;  // 833 ms: the first rebuild
    }
    const String expected = String::Format(
        u"%d x %d pixels, Color Depth: %d\nFPS: %.0f\nReceive: %s\nSend: %s\nBytes Received: %s, Sent: %s", 320, 240, 24,
        30.0, Platform::CUtil::FormatBitRate(1200006), Platform::CUtil::FormatBitRate(600003),
        Platform::CUtil::FormatByteSize(1000005), Platform::CUtil::FormatByteSize(500003));
    EXPECT_EQ(view->get_StatisticsText().ToUtf8String(), expected.ToUtf8String());
    // The overlay box is drawn in the top-left corner, 220 x 85 at least and
    // as large as its text: no text pixel (green) in its last column or row,
    // where a cut line would show.
    const QImage img = Paint();
    const QRect box = view->get_StatisticsBox();
    EXPECT_EQ(box.topLeft(), QPoint(0, 0));
    EXPECT_GE(box.width(), 220);
    EXPECT_GE(box.height(), 85);
    EXPECT_NE(img.pixel(box.right(), box.bottom()), 0xFF808080u);
    EXPECT_EQ(img.pixel(box.right() + 2, box.bottom() + 2), 0xFF808080u);
    auto text = [&](int x, int y) {
        const QRgb p = img.pixel(x, y);
        return qGreen(p) > 128 && qRed(p) < 100;
    };
    int textPixels = 0;
    for (int y = 0; y <= box.bottom(); ++y)
        for (int x = 0; x <= box.right(); ++x) textPixels += text(x, y) ? 1 : 0;
    EXPECT_GT(textPixels, 100);
    for (int y = 0; y <= box.bottom(); ++y) EXPECT_FALSE(text(box.right(), y)) << "cut at the right, line y " << y;
    for (int x = 0; x <= box.right(); ++x) EXPECT_FALSE(text(x, box.bottom())) << "cut at the bottom, x " << x;
}

TEST_F(DrawTest, PausedAndNotificationOverlays) {
    view->ScaleMode = CBaseRemoteView::FitToWindow;
    QImage plain = Render(OneMonitor(640, 480, 0xFFFFFF));
    EXPECT_EQ(plain.pixel(600, 460), kWhite);
    view->Paused = 1;
    QImage paused = Paint();
    EXPECT_LT(qRed(paused.pixel(600, 460)), 100);  // black at alpha 180 over white
    view->Paused = 0;
    view->ShowNotification(String(u"hello"));
    QImage note = Paint();
    EXPECT_LT(qRed(note.pixel(320, 70)), 100);    // inside the 550 x 100 box
    EXPECT_EQ(note.pixel(320, 200), kWhite);      // below it
    EXPECT_EQ(note.pixel(30, 70), kWhite);        // beside it
}

TEST_F(DrawTest, ANotificationTooLongForOneLineIsShownWhole) {
    // On a black screen the text is the only white: the words of a note that
    // wraps leave as much ink together as each drawn alone, so no line is cut
    // by the box.
    Render(OneMonitor(640, 480, 0x000000));
    auto ink = [&](const char16_t* text) {
        view->ShowNotification(String(text));
        const QImage img = Paint();
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb p = img.pixel(x, y);
                n += qRed(p) > 160 && qGreen(p) > 160 && qBlue(p) > 160;
            }
        return n;
    };
    const int whole = ink(u"Press [Esc] to exit full screen mode");
    int words = 0;
    for (const char16_t* word : {u"Press", u"[Esc]", u"to", u"exit", u"full", u"screen", u"mode"}) {
        const int one = ink(word);
        EXPECT_GT(one, 20) << "no ink for a word";
        words += one;
    }
    EXPECT_GE(whole, words * 9 / 10) << "whole " << whole << ", words alone " << words;
}

// The full-screen note stands on one line where the screen is wide enough
// for it (the box grows to its text, centred, never past the screen), and a
// note too long for any screen still wraps inside the box.
TEST_F(DrawTest, TheFullScreenNoteStandsOnOneLine) {
    // The rows that hold the note's white ink, as runs (lines of text).
    auto lines = [&](int width, int height, const char16_t* text, QRect* inked) {
        SetClientSize(view.get(), width, height);
        client->SetState(OneMonitor(width, height, 0x000000));
        view->RefreshFromRemoteState();
        view->ShowNotification(String(text));
        QImage img(width, height, QImage::Format_RGB32);
        img.fill(Qt::magenta);
        QPainter p(&img);
        EXPECT_EQ(view->DrawCurrentState(&p, QRectF(0, 0, width, height)), 1);
        p.end();
        int runs = 0;
        bool inRun = false;
        QRect ink;
        for (int y = 0; y < img.height(); ++y) {
            bool any = false;
            for (int x = 0; x < img.width(); ++x) {
                const QRgb c = img.pixel(x, y);
                if (qRed(c) > 160 && qGreen(c) > 160 && qBlue(c) > 160) {
                    any = true;
                    ink = ink.united(QRect(x, y, 1, 1));
                }
            }
            if (any && !inRun) ++runs;
            inRun = any;
        }
        if (inked) *inked = ink;
        return runs;
    };
    struct Case {
        int width, height;
    };
    for (const Case& c : {Case{1024, 768}, Case{1280, 800}, Case{1920, 1080}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        QRect ink;
        EXPECT_EQ(lines(c.width, c.height, u"Press [Esc] to exit full screen mode", &ink), 1);
        EXPECT_LE(std::abs(ink.center().x() - c.width / 2), 3) << ink.x() << " " << ink.width();
    }
    // Longer than any screen is wide: more lines, all inside the screen.
    std::u16string longer;
    for (int i = 0; i < 12; ++i) longer += u"Press [Esc] to exit full screen mode ";
    QRect ink;
    EXPECT_GT(lines(1024, 768, longer.c_str(), &ink), 1);
    EXPECT_GE(ink.left(), 20);
    EXPECT_LE(ink.right(), 1024 - 20);
}

}  // namespace
