/*
 * Reads the pointer's image, hot spot, position and serial from a test X server and compares them
 * with a cursor built here. The connection under test does the reading, while a second, plain Xlib
 * client sets the cursor and moves the pointer, so its requests must be synced before each
 * reading. The failure test checks the error code left when XFIXES is switched off or the server
 * has stopped.
 */
#include "OsLayer/Display/Cursor.h"

#include <vector>

#include <gtest/gtest.h>

#include "DisplayTestSupport.h"
#include "OsLayer/LastError.h"

namespace {

// An 8 x 8 cursor: source bits set on the diagonal and the top row, the mask
// set everywhere but the bottom-right 2 x 2 corner; red foreground, blue
// background, hot spot (3, 2).
struct TestCursor {
    static bool Source(int x, int y) { return x == y || y == 0; }
    static bool Mask(int x, int y) { return !(x >= 6 && y >= 6); }
    // The mask decides first: (7, 7) lies on the diagonal but outside the mask, so it is
    // transparent. (3, 3) is red and (4, 3) blue.
    static uint32_t Expected(int x, int y) {
        if (!Mask(x, y)) return 0x00000000u;
        return Source(x, y) ? 0xFFFF0000u : 0xFF0000FFu;
    }
    // The caller owns the cursor and frees it with XFreeCursor on the same display.
    static Cursor Make(Display* dpy) {
        // X bitmaps: one byte per row of 8, the leftmost pixel in bit 0.
        char source[8] = {}, mask[8] = {};
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // Row 3 of the source gets only bit 3, so 0x08; row 6 of the mask gets bits 0 to
                // 5, so 0x3F.
                if (Source(x, y)) source[y] = static_cast<char>(source[y] | (1 << x));
                if (Mask(x, y)) mask[y] = static_cast<char>(mask[y] | (1 << x));
            }
        Window root = DefaultRootWindow(dpy);
        Pixmap s = XCreateBitmapFromData(dpy, root, source, 8, 8);
        Pixmap m = XCreateBitmapFromData(dpy, root, mask, 8, 8);
        XColor fg{}, bg{};
        fg.red = 0xFFFF;
        bg.blue = 0xFFFF;
        fg.flags = bg.flags = DoRed | DoGreen | DoBlue;
        Cursor c = XCreatePixmapCursor(dpy, s, m, &fg, &bg, 3, 2);
        // The bitmaps may go at once, since the cursor no longer needs the client's handles to
        // them.
        XFreePixmap(dpy, s);
        XFreePixmap(dpy, m);
        return c;
    }
};

TEST(CursorImage, ReadsShapeHotSpotPositionAndSerial) {
    HV_REQUIRE_XVFB();
    auto server = hvtest::StartXvfb(320, 240, 24);
    ASSERT_TRUE(server);
    auto connection = Os::DisplayConnection::Open(server->DisplayName());
    ASSERT_TRUE(connection);
    Display* dpy = XOpenDisplay(server->DisplayName().c_str());
    ASSERT_TRUE(dpy);
    Window root = DefaultRootWindow(dpy);

    // Taken before the cursor changes, to have a serial to compare with.
    Os::CursorImage before;
    ASSERT_TRUE(Os::GetCursorImage(*connection, before)) << Os::GetLastDisplayErrorText();
    EXPECT_EQ(before.argb.size(), static_cast<size_t>(before.width) * before.height);

    Cursor cursor = TestCursor::Make(dpy);
    XDefineCursor(dpy, root, cursor);
    XWarpPointer(dpy, None, root, 0, 0, 0, 0, 100, 120);
    // Without this the requests could still sit in this client's buffer while the other connection
    // asks for the cursor.
    XSync(dpy, False);

    Os::CursorImage image;
    ASSERT_TRUE(Os::GetCursorImage(*connection, image)) << Os::GetLastDisplayErrorText();
    // The position is that of the pointer itself, not of the image's corner, which lies at (97,
    // 118) with this hot spot.
    EXPECT_EQ(image.x, 100);
    EXPECT_EQ(image.y, 120);
    EXPECT_EQ(image.xhot, 3u);
    EXPECT_EQ(image.yhot, 2u);
    ASSERT_EQ(image.width, 8u);
    ASSERT_EQ(image.height, 8u);
    // The size is asserted, not just expected, because the loop below indexes 64 pixels.
    ASSERT_EQ(image.argb.size(), 64u);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(image.argb[static_cast<size_t>(y * 8 + x)], TestCursor::Expected(x, y))
                << "(" << x << ", " << y << ")";
    EXPECT_NE(image.serial, before.serial);

    int32_t px = 0, py = 0;
    ASSERT_TRUE(Os::GetPointerPosition(*connection, px, py));
    EXPECT_EQ(px, 100);
    EXPECT_EQ(py, 120);

    // The same shape keeps its serial; another shape gets a new one.
    Os::CursorImage again;
    ASSERT_TRUE(Os::GetCursorImage(*connection, again));
    EXPECT_EQ(again.serial, image.serial);
    XUndefineCursor(dpy, root);
    XSync(dpy, False);
    Os::CursorImage after;
    ASSERT_TRUE(Os::GetCursorImage(*connection, after));
    EXPECT_NE(after.serial, image.serial);

    XFreeCursor(dpy, cursor);
    XCloseDisplay(dpy);
    // A request that failed outside a trap would have been counted here.
    EXPECT_EQ(connection->StrayErrorCount(), 0u);
}

TEST(CursorImage, FailsWithoutXFixesAndOnALostConnection) {
    HV_REQUIRE_XVFB();
    {
        // Opening must still succeed without XFIXES; only reading the cursor image fails.
        auto server = hvtest::StartXvfb(64, 48, 24, {"-extension", "XFIXES"});
        ASSERT_TRUE(server);
        auto connection = Os::DisplayConnection::Open(server->DisplayName());
        ASSERT_TRUE(connection) << Os::GetLastDisplayErrorText() << " " << server->DisplayName();
        Os::CursorImage image;
        EXPECT_FALSE(Os::GetCursorImage(*connection, image));
        EXPECT_EQ(Os::GetLastError(), Win32::ERROR_NOT_SUPPORTED);
    }
    {
        auto server = hvtest::StartXvfb(64, 48, 24);
        ASSERT_TRUE(server);
        auto connection = Os::DisplayConnection::Open(server->DisplayName());
        ASSERT_TRUE(connection);
        // Stopped after opening, so the connection object outlives its server. The calls must
        // return false, where Xlib by default ends the process on a lost connection.
        server->Stop();
        Os::CursorImage image;
        EXPECT_FALSE(Os::GetCursorImage(*connection, image));
        EXPECT_EQ(Os::GetLastError(), Win32::ERROR_NOT_READY);
        int32_t x = 0, y = 0;
        EXPECT_FALSE(Os::GetPointerPosition(*connection, x, y));
        EXPECT_EQ(Os::GetLastError(), Win32::ERROR_NOT_READY);
    }
}

}  // namespace
