/*
 * Runs ScreenCapture against real Xvfb servers: a Painter draws known or seeded pixels, the
 * capture copies a rectangle into the test's buffer by shared memory or plain reads, and the
 * Painter compares the result. The fixture's tests share one 640 x 480 server, while those that
 * need another depth, a missing extension or a server that dies start their own. Painter and
 * capture are each given the display name, so drawing is synced before a grab is expected to show
 * it. Failed grabs are checked by error code and, in several tests, by a buffer left untouched.
 */
#include "OsLayer/Display/ScreenCapture.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <gtest/gtest.h>

#include "DisplayTestSupport.h"
#include "OsLayer/Display/DamageTracker.h"
#include "OsLayer/Display/Monitors.h"
#include "OsLayer/LastError.h"

#include <X11/extensions/Xfixes.h>

using namespace Win32;
using hvtest::Painter;

namespace {

constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 480;
// Buffers are filled with this value before a grab, so bytes that should not be written, such as
// row padding, can be recognised afterwards.
constexpr uint8_t kPad = 0xCD;

// Used only to label failures. Any method other than SharedMemory, Automatic included, would read
// "plain".
const char* MethodName(Os::CaptureMethod m) {
    return m == Os::CaptureMethod::SharedMemory ? "shared memory" : "plain";
}

// One server (640 x 480 x 24) for the whole suite; each test draws what it
// needs over the whole screen first.
class ScreenCaptureTest : public ::testing::Test {
protected:
    // Leaves s_server null when Xvfb is missing or fails to start; SetUp deals with both cases for
    // each test.
    static void SetUpTestSuite() {
        if (!hvtest::XvfbAvailable()) return;
        s_server = hvtest::StartXvfb(kWidth, kHeight, 24);
    }
    // Ends the server with the suite instead of leaving it to static destruction at process exit.
    static void TearDownTestSuite() { s_server.reset(); }

    void SetUp() override {
        HV_REQUIRE_XVFB();
        ASSERT_TRUE(s_server) << "the suite's Xvfb did not start";
        // The Painter is new for each test, but what is on the shared screen carries over from the
        // test before.
        m_painter = std::make_unique<Painter>(s_server->DisplayName());
        ASSERT_TRUE(m_painter->ok());
    }

    // Known rectangles over a black screen, some at odd places and sizes.
    void DrawRectangles() {
        // The order of the fills matters, since later ones lie on top. The four quadrants meet at
        // (320, 240).
        Painter& p = *m_painter;
        p.Fill(0, 0, kWidth, kHeight, 0, 0, 0);
        p.Fill(0, 0, 320, 240, 0xFF, 0, 0);
        p.Fill(320, 0, 320, 240, 0, 0xFF, 0);
        p.Fill(0, 240, 320, 240, 0, 0, 0xFF);
        p.Fill(320, 240, 320, 240, 0xFF, 0xFF, 0xFF);
        p.Fill(13, 17, 101, 57, 0x12, 0x34, 0x56);
        // Covers x 311 to 329 and y 229 to 251, so it straddles the point where the quadrants meet
        // and touches all four colours.
        p.Fill(311, 229, 19, 23, 0xFE, 0x01, 0x80);
        // Single pixels in the two bottom corners show up a copy that is one row or column short.
        p.Fill(kWidth - 1, kHeight - 1, 1, 1, 0x7F, 0x80, 0x81);
        p.Fill(0, kHeight - 1, 1, 1, 0x01, 0x02, 0x03);
        // Without this the fills could still be on their way when a capture reads the screen.
        p.Sync();
    }

    std::unique_ptr<Painter> m_painter;
    static std::unique_ptr<hvtest::XvfbServer> s_server;
};

std::unique_ptr<hvtest::XvfbServer> ScreenCaptureTest::s_server;

TEST_F(ScreenCaptureTest, GrabsDrawnRectanglesExactlyByBothMethods) {
    DrawRectangles();
    struct Case {
        RECT rect;
        size_t extraStride;
    };
    // The right and bottom edges are exclusive: the drawn rectangle at (13, 17) of 101 x 57 is
    // {13, 17, 114, 74}.
    const Case cases[] = {
        {{0, 0, 640, 480}, 0},      // the whole screen, tight rows
        {{0, 0, 640, 480}, 36},     // a wider stride
        {{13, 17, 114, 74}, 0},     // exactly one drawn rectangle
        {{7, 3, 338, 251}, 4},      // odd offset across four colours
        {{311, 229, 330, 252}, 13}, // odd width, stride not a multiple of 4
        {{639, 479, 640, 480}, 0},  // the last pixel
        {{0, 479, 640, 480}, 8},    // the last row
        {{1, 1, 2, 480}, 0},        // a one-pixel column
    };
    for (auto method : {Os::CaptureMethod::SharedMemory, Os::CaptureMethod::Plain}) {
        Os::ScreenCapture capture;
        ASSERT_TRUE(capture.Initialize(s_server->DisplayName(), method)) << Os::GetLastDisplayErrorText();
        // A method asked for by name has to be the one in use, or both rounds of the loop could be
        // testing the same path.
        EXPECT_EQ(capture.ActiveMethod(), method);
        EXPECT_EQ(capture.Width(), kWidth);
        EXPECT_EQ(capture.Height(), kHeight);
        for (const Case& c : cases) {
            const uint32_t w = static_cast<uint32_t>(c.rect.right - c.rect.left);
            const uint32_t h = static_cast<uint32_t>(c.rect.bottom - c.rect.top);
            // The extra bytes are padding after each row. For the rectangle 19 pixels wide the
            // stride is 76 + 13 = 89.
            const size_t stride = Os::Bgrx32Stride(w) + c.extraStride;
            std::vector<uint8_t> buffer(stride * h, kPad);
            SCOPED_TRACE(std::string(MethodName(method)) + " rect " + std::to_string(c.rect.left) + "," +
                         std::to_string(c.rect.top) + "," + std::to_string(c.rect.right) + "," +
                         std::to_string(c.rect.bottom) + " stride " + std::to_string(stride));
            ASSERT_TRUE(capture.Grab(c.rect, buffer, stride)) << Os::GetLastDisplayErrorText();
            EXPECT_TRUE(m_painter->Matches(buffer, stride, c.rect.left, c.rect.top, w, h, kPad));
        }
    }
}

// A mirror of part of the screen takes the server's copy of exactly the
// region it is given: copied alongside the taking of the drawn areas, in the
// same round trip, the drawn pixels are in it and every other pixel is as the
// last copy left it.
TEST_F(ScreenCaptureTest, AMirrorHoldsWhatWasCopiedIntoItAndNothingElse) {
    // Capture and tracker share this connection, so the region handed over by the tracker and the
    // copy that uses it travel in one ordered stream of requests.
    auto connection = Os::DisplayConnection::Open(s_server->DisplayName());
    ASSERT_TRUE(connection);
    Os::ScreenCapture capture;
    ASSERT_TRUE(capture.Initialize(connection, Os::CaptureMethod::SharedMemory));
    Os::DamageTracker tracker;
    // The tracker has to be running before anything is drawn, or there would be no changes for it
    // to hand over.
    ASSERT_TRUE(tracker.Initialize(connection));
    const RECT area{100, 50, 600, 450};
    // The size of area: 600 - 100 by 450 - 50.
    const uint32_t w = 500, h = 400;
    ASSERT_TRUE(capture.StartMirror(area)) << Os::GetLastDisplayErrorText();
    ASSERT_TRUE(capture.HasMirror());
    EXPECT_TRUE(capture.MirrorIsBgrx()) << "a 24-bit TrueColor screen";
    EXPECT_EQ(capture.MirrorStride(), Os::Bgrx32Stride(w));
    EXPECT_TRUE(capture.StartMirror(area)) << "the same area again keeps the mirror";

    DrawRectangles();
    std::vector<RECT> drawn;
    int calls = 0;
    // The callback is where the copy gets queued, between the taking of the changes and their
    // return in drawn. Although DrawRectangles makes nine fills, it runs once for the whole batch.
    ASSERT_TRUE(tracker.TakeChanges(drawn, 256, [&](unsigned long region) {
        ++calls;
        EXPECT_NE(region, 0ul);
        capture.QueueMirrorCopy(0);  // the whole area
    }));
    EXPECT_EQ(calls, 1);
    // The rows of the output buffer are 12 bytes wider than those of the mirror, so ReadMirror has
    // to step through the two with different strides.
    const size_t stride = Os::Bgrx32Stride(w) + 12;
    std::vector<uint8_t> before(stride * h, kPad);
    ASSERT_TRUE(capture.ReadMirror(area, before, stride)) << Os::GetLastDisplayErrorText();
    EXPECT_TRUE(m_painter->Matches(before, stride, area.left, area.top, w, h, kPad));

    // Two areas drawn; only the one inside the mirror's first half is copied.
    m_painter->Fill(150, 60, 80, 40, 0x21, 0x43, 0x65);
    m_painter->Fill(400, 300, 50, 30, 0x87, 0xA9, 0xCB);
    m_painter->Sync();
    ASSERT_TRUE(tracker.TakeChanges(drawn, 256, [&](unsigned long) {
        // The region is in screen coordinates, not relative to the mirror, whose left top corner
        // is at (100, 50). The region offered by the tracker is ignored here on purpose, to copy
        // less than was drawn.
        XRectangle part{150, 60, 80, 40};
        const unsigned long one = XFixesCreateRegion(connection->Native(), &part, 1);
        capture.QueueMirrorCopy(one);
        // The region is gone as soon as the copy is queued, so QueueMirrorCopy must not need it
        // later.
        XFixesDestroyRegion(connection->Native(), one);
    }));
    // The tracker reports both areas, whichever of them was copied: taking changes and filling the
    // mirror are independent.
    ASSERT_EQ(drawn.size(), 2u);
    std::vector<uint8_t> after(stride * h, kPad);
    ASSERT_TRUE(capture.ReadMirror(area, after, stride));
    // Matches are counted instead of tested one by one, so a failure gives one line and not up to
    // 200,000.
    size_t inside = 0, outsideSame = 0, outside = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // From the mirror's own coordinates back to the screen's, in which the copied region
            // was given.
            const int sx = area.left + static_cast<int>(x), sy = area.top + static_cast<int>(y);
            const uint8_t* a = &after[y * stride + x * 4];
            const uint8_t* b = &before[y * stride + x * 4];
            if (sx >= 150 && sx < 230 && sy >= 60 && sy < 100) {
                // The fill colour was given as red 0x21, green 0x43, blue 0x65, and the bytes lie
                // in the order blue, green, red, zero.
                inside += a[0] == 0x65 && a[1] == 0x43 && a[2] == 0x21 && a[3] == 0;
            } else {
                ++outside;
                // Compared with the earlier read and not with the screen, because the second area
                // has changed on the screen but not in the mirror.
                outsideSame += std::memcmp(a, b, 4) == 0;
            }
        }
    EXPECT_EQ(inside, 80u * 40u) << "the copied region";
    EXPECT_EQ(outsideSame, outside) << "the area drawn but not copied keeps the old pixels";
    // A part of the mirror at an offset, with padding left alone.
    const RECT part{140, 55, 241, 106};
    std::vector<uint8_t> small(Os::Bgrx32Stride(101) * 51, kPad);
    ASSERT_TRUE(capture.ReadMirror(part, small, Os::Bgrx32Stride(101)));
    // Pixel (150, 60) lies in row 5, column 10 of this part, so its red byte is at 5 * 404 + 10 *
    // 4 + 2 = 2062. It is the first pixel of the copied region.
    EXPECT_EQ(small[(60 - 55) * Os::Bgrx32Stride(101) + (150 - 140) * 4 + 2], 0x21);

    struct Bad {
        const char* what;
        RECT rect;
    } bad[] = {{"left of the area", {99, 50, 200, 100}}, {"below it", {100, 440, 200, 451}}, {"empty", {200, 60, 200, 90}}};
    // The first two miss by a single pixel: 99 is one left of the area and 451 is one below its
    // bottom edge of 450. The third has equal left and right edges.
    for (const Bad& b : bad) {
        EXPECT_FALSE(capture.ReadMirror(b.rect, after, stride)) << b.what;
        EXPECT_EQ(Os::GetLastError(), ERROR_INVALID_PARAMETER) << b.what;
    }
    std::vector<uint8_t> tiny(16);
    EXPECT_FALSE(capture.ReadMirror(area, tiny, stride));
    EXPECT_EQ(Os::GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // The width of 641 is one more than the screen has. The mirror that existed before this call
    // is given up as well, which is why the read that follows reports ERROR_NOT_READY.
    EXPECT_FALSE(capture.StartMirror({0, 0, 641, 480}));
    EXPECT_EQ(Os::GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(capture.HasMirror()) << "a failed start leaves no mirror";
    EXPECT_FALSE(capture.ReadMirror(area, after, stride));
    EXPECT_EQ(Os::GetLastError(), ERROR_NOT_READY);

    // A mirror depends on the shared memory method. A capture forced to plain reads refuses it,
    // even on a server where the mirror above worked.
    Os::ScreenCapture plain;
    ASSERT_TRUE(plain.Initialize(connection, Os::CaptureMethod::Plain));
    EXPECT_FALSE(plain.StartMirror(area));
    EXPECT_EQ(Os::GetLastError(), ERROR_NOT_SUPPORTED);
    tracker.Release();
}

TEST_F(ScreenCaptureTest, BothMethodsGiveIdenticalBytesForRandomPixels) {
    m_painter->Noise(12345);
    m_painter->Sync();
    Os::ScreenCapture shm, plain;
    ASSERT_TRUE(shm.Initialize(s_server->DisplayName(), Os::CaptureMethod::SharedMemory));
    ASSERT_TRUE(plain.Initialize(s_server->DisplayName(), Os::CaptureMethod::Plain));
    // The whole screen, a rectangle with odd offsets and the odd size 255 x 127, and a column one
    // pixel wide.
    const RECT rects[] = {{0, 0, 640, 480}, {3, 5, 258, 132}, {101, 77, 102, 400}};
    for (const RECT& r : rects) {
        const uint32_t w = static_cast<uint32_t>(r.right - r.left);
        const uint32_t h = static_cast<uint32_t>(r.bottom - r.top);
        const size_t stride = Os::Bgrx32Stride(w) + 20;
        std::vector<uint8_t> a(stride * h, kPad), b(stride * h, kPad);
        ASSERT_TRUE(shm.Grab(r, a, stride)) << Os::GetLastDisplayErrorText();
        ASSERT_TRUE(plain.Grab(r, b, stride)) << Os::GetLastDisplayErrorText();
        // Compares the padding as well, since both buffers started out with the same filler.
        EXPECT_TRUE(a == b);
        EXPECT_TRUE(m_painter->Matches(a, stride, r.left, r.top, w, h, kPad));
    }
}

TEST_F(ScreenCaptureTest, SegmentGrowsWhenNeededAndIsReusedWhenSmaller) {
    Os::ScreenCapture capture;
    ASSERT_TRUE(capture.Initialize(s_server->DisplayName(), Os::CaptureMethod::SharedMemory));
    // Initialize makes no segment; that waits for the first grab, when the size needed is known.
    EXPECT_EQ(capture.SharedSegmentId(), -1);
    EXPECT_EQ(capture.SharedSegmentsCreated(), 0u);

    // The seed also serves as the step number. Each step draws new noise, so pixels left in a
    // reused segment by an earlier grab cannot pass for the current ones.
    struct Step {
        uint32_t seed;
        RECT rect;
        uint32_t segmentsAfter;
        bool sameSegmentAsBefore;
    };
    // At four bytes per pixel the steps need 400 bytes, 400 again, 240,000 and then 1,228,800. The
    // sixth needs 1,221,768 and so still fits into the segment of the fourth.
    const Step steps[] = {
        {1, {10, 10, 20, 20}, 1, false},       // first grab makes a segment
        {2, {5, 6, 15, 16}, 1, true},          // same size: reused
        {3, {0, 0, 300, 200}, 2, false},       // larger: made anew
        {4, {0, 0, 640, 480}, 3, false},       // larger again
        {5, {100, 100, 101, 101}, 3, true},    // much smaller: reused
        {6, {1, 2, 640, 480}, 3, true},        // back up, still fits
        {7, {0, 0, 640, 480}, 3, true},
    };
    // These starting values let the first step go through the same comparison as later ones: any
    // new segment is larger than 0 bytes.
    int previousId = -1;
    size_t previousBytes = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE("step " + std::to_string(s.seed));
        m_painter->Noise(s.seed);
        m_painter->Sync();
        const uint32_t w = static_cast<uint32_t>(s.rect.right - s.rect.left);
        const uint32_t h = static_cast<uint32_t>(s.rect.bottom - s.rect.top);
        std::vector<uint8_t> buffer(Os::Bgrx32Stride(w) * h, kPad);
        ASSERT_TRUE(capture.Grab(s.rect, buffer, Os::Bgrx32Stride(w))) << Os::GetLastDisplayErrorText();
        EXPECT_TRUE(m_painter->Matches(buffer, Os::Bgrx32Stride(w), s.rect.left, s.rect.top, w, h, kPad));
        EXPECT_EQ(capture.SharedSegmentsCreated(), s.segmentsAfter);
        EXPECT_NE(capture.SharedSegmentId(), -1);
        EXPECT_GE(capture.SharedSegmentBytes(), Os::Bgrx32Stride(w) * h);
        if (s.sameSegmentAsBefore) {
            // Both id and size must be unchanged, so a segment replaced by another of equal size
            // would be noticed.
            EXPECT_EQ(capture.SharedSegmentId(), previousId);
            EXPECT_EQ(capture.SharedSegmentBytes(), previousBytes);
        } else {
            EXPECT_GT(capture.SharedSegmentBytes(), previousBytes);
        }
        previousId = capture.SharedSegmentId();
        previousBytes = capture.SharedSegmentBytes();
    }
    capture.Release();
    EXPECT_EQ(capture.SharedSegmentId(), -1);
    EXPECT_FALSE(capture.IsInitialized());
}

TEST_F(ScreenCaptureTest, BadRectanglesAndBuffersFailCleanly) {
    DrawRectangles();
    Os::ScreenCapture capture;
    ASSERT_TRUE(capture.Initialize(s_server->DisplayName()));
    struct Case {
        const char* what;
        RECT rect;
        size_t stride;  // 0: width * 4
        size_t size;    // 0: stride * height
        DWORD error;
    };
    // The stride of 39 and the size of 399 are each one short of what a 10 x 10 rectangle needs,
    // 40 and 400. SIZE_MAX / 2 times ten rows no longer fits in size_t, so the size check must not
    // rely on a wrapped product.
    const Case cases[] = {
        {"right beyond the screen", {600, 0, 641, 10}, 0, 0, ERROR_INVALID_PARAMETER},
        {"bottom beyond the screen", {0, 470, 10, 481}, 0, 0, ERROR_INVALID_PARAMETER},
        {"wholly outside", {700, 500, 710, 510}, 0, 0, ERROR_INVALID_PARAMETER},
        {"negative left", {-1, 0, 10, 10}, 0, 0, ERROR_INVALID_PARAMETER},
        {"negative top", {0, -5, 10, 10}, 0, 0, ERROR_INVALID_PARAMETER},
        {"empty", {10, 10, 10, 20}, 0, 0, ERROR_INVALID_PARAMETER},
        {"inverted", {20, 20, 10, 10}, 0, 0, ERROR_INVALID_PARAMETER},
        {"huge", {0, 0, 0x7FFFFFFF, 0x7FFFFFFF}, 0, 0, ERROR_INVALID_PARAMETER},
        {"stride below width * 4", {0, 0, 10, 10}, 39, 400, ERROR_INSUFFICIENT_BUFFER},
        {"buffer one byte short", {0, 0, 10, 10}, 40, 399, ERROR_INSUFFICIENT_BUFFER},
        {"stride that overflows", {0, 0, 10, 10}, SIZE_MAX / 2, 400, ERROR_INSUFFICIENT_BUFFER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Works in 64 bits and turns negative extents into 0. The inverted rectangle thus comes
        // with an empty buffer, and the expected code shows that the rectangle is judged before
        // the buffer.
        const int64_t w = std::max<int64_t>(0, int64_t{c.rect.right} - c.rect.left);
        const int64_t h = std::max<int64_t>(0, int64_t{c.rect.bottom} - c.rect.top);
        // The limit of 1000 keeps the "huge" case to a buffer of 4,000 x 1,000 bytes.
        const size_t stride = c.stride ? c.stride : static_cast<size_t>(std::min<int64_t>(w, 1000)) * 4;
        const size_t size = c.size ? c.size : stride * static_cast<size_t>(std::min<int64_t>(h, 1000));
        std::vector<uint8_t> buffer(size, kPad);
        // Clears the code left by the case before, which is often the same one.
        Os::SetLastError(0);
        EXPECT_FALSE(capture.Grab(c.rect, buffer, stride));
        EXPECT_EQ(Os::GetLastError(), c.error);
        EXPECT_FALSE(Os::GetLastDisplayErrorText().empty());
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == kPad; }));
    }
    // The capture still works afterwards.
    std::vector<uint8_t> buffer(40 * 10, kPad);
    EXPECT_TRUE(capture.Grab({13, 17, 23, 27}, buffer, 40));
    EXPECT_TRUE(m_painter->Matches(buffer, 40, 13, 17, 10, 10, kPad));
    // The refused calls did not leave X errors behind on the connection either.
    EXPECT_EQ(capture.Connection()->StrayErrorCount(), 0u);
}

TEST_F(ScreenCaptureTest, UninitialisedCaptureAndBadDisplayNamesFail) {
    Os::ScreenCapture capture;
    std::vector<uint8_t> buffer(16, 0);
    EXPECT_FALSE(capture.Grab({0, 0, 1, 1}, buffer, 4));
    EXPECT_EQ(Os::GetLastError(), ERROR_NOT_READY);

    // Display numbers nobody listens on, and names that are not display names.
    for (const char* name : {":64999", ":64998.0", "not a display", "unix:64997", "/nonexistent/socket"}) {
        SCOPED_TRACE(name);
        // The grab above has already left ERROR_NOT_READY, so without this reset a call that set
        // no error at all would pass.
        Os::SetLastError(0);
        EXPECT_FALSE(capture.Initialize(name));
        EXPECT_EQ(Os::GetLastError(), ERROR_NOT_READY);
        // The message has to name the display that could not be opened.
        EXPECT_NE(Os::GetLastDisplayErrorText().find(name), std::string::npos);
        EXPECT_FALSE(capture.IsInitialized());
    }
    // The explicit type selects the overload that takes a connection. A null connection counts as
    // a bad argument, whereas a display that cannot be reached counts as not ready.
    EXPECT_FALSE(capture.Initialize(std::shared_ptr<Os::DisplayConnection>()));
    EXPECT_EQ(Os::GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ScreenCaptureTest, UnknownWindowIsRefused) {
    Os::ScreenCapture capture;
    // Xlib's default handler would end the process on BadWindow. Here the error has to come back
    // as a failed call with its name in the text.
    EXPECT_FALSE(capture.Initialize(s_server->DisplayName(), Os::CaptureMethod::Automatic, 0x3FFFFFF));
    EXPECT_EQ(Os::GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_NE(Os::GetLastDisplayErrorText().find("BadWindow"), std::string::npos)
        << Os::GetLastDisplayErrorText();
}

TEST_F(ScreenCaptureTest, GrabsOneMonitor) {
    m_painter->Noise(99);
    m_painter->Sync();
    auto connection = Os::DisplayConnection::Open(s_server->DisplayName());
    ASSERT_TRUE(connection);
    std::vector<Os::MonitorInfo> monitors;
    ASSERT_TRUE(Os::EnumerateMonitors(*connection, monitors));
    ASSERT_FALSE(monitors.empty());
    Os::ScreenCapture capture;
    ASSERT_TRUE(capture.Initialize(connection));
    const RECT r = monitors[0].rect;
    const uint32_t w = static_cast<uint32_t>(r.right - r.left), h = static_cast<uint32_t>(r.bottom - r.top);
    std::vector<uint8_t> buffer(Os::Bgrx32Stride(w) * h, kPad);
    // The monitor's rectangle goes to Grab unchanged: both use the coordinates of the whole screen
    // with exclusive right and bottom edges.
    ASSERT_TRUE(capture.Grab(r, buffer, Os::Bgrx32Stride(w)));
    EXPECT_TRUE(m_painter->Matches(buffer, Os::Bgrx32Stride(w), r.left, r.top, w, h, kPad));
}

// A window of the 32-bit (ARGB) visual: the alpha channel is dropped and X is 0.
TEST_F(ScreenCaptureTest, GrabsWindowOfThe32BitVisual) {
    Painter argb(s_server->DisplayName());
    ASSERT_TRUE(argb.ok());
    if (!argb.UseNewWindow(32, 40, 30, 97, 61)) GTEST_SKIP() << "the server offers no 32-bit TrueColor visual";
    argb.Noise(7);
    // The raw pixel reads alpha 0x80, red 0xFF, green 0x80, blue 0x40, hence the 0x40 expected in
    // the blue byte and 0x00 in the fourth.
    argb.FillRaw(10, 10, 20, 20, 0x80FF8040ul);  // with alpha 0x80
    argb.Sync();
    for (auto method : {Os::CaptureMethod::SharedMemory, Os::CaptureMethod::Plain}) {
        SCOPED_TRACE(MethodName(method));
        Os::ScreenCapture capture;
        // With a window given, rectangles count from the window's own corner. The grab below
        // starts at (0, 0) although the window was placed at (40, 30).
        ASSERT_TRUE(capture.Initialize(s_server->DisplayName(), method, argb.window()))
            << Os::GetLastDisplayErrorText();
        EXPECT_EQ(capture.Width(), 97u);
        EXPECT_EQ(capture.Height(), 61u);
        EXPECT_EQ(capture.Layout().bitsPerPixel, 32u);
        const size_t stride = Os::Bgrx32Stride(97) + 4;
        std::vector<uint8_t> buffer(stride * 61, kPad);
        ASSERT_TRUE(capture.Grab({0, 0, 97, 61}, buffer, stride)) << Os::GetLastDisplayErrorText();
        EXPECT_TRUE(argb.Matches(buffer, stride, 0, 0, 97, 61, kPad));
        // Pixel (10, 10) is the first one of the raw fill. With a stride of 392 its blue byte is
        // at 3,920 + 40.
        EXPECT_EQ(buffer[(10 * stride) + 10 * 4 + 0], 0x40);
        EXPECT_EQ(buffer[(10 * stride) + 10 * 4 + 3], 0x00);
    }
}

// Servers of other depths: 30 bits (10-bit channels) is converted; 16 bits
// and the 8-bit PseudoColor visual are refused with a clear reason.
TEST(ScreenCaptureDepths, ConvertsTenBitChannelsAndRefusesOtherVisuals) {
    HV_REQUIRE_XVFB();
    {
        auto server = hvtest::StartXvfb(64, 48, 30);
        ASSERT_TRUE(server);
        Painter p(server->DisplayName());
        ASSERT_TRUE(p.ok());
        p.Noise(3);
        // Channel values whose 8-bit forms round in both directions.
        p.FillRaw(0, 0, 4, 4, (0x3FFul << 20) | (0x200ul << 10) | 0x001ul);
        // Red 6 gives 1.496 and so 1, green 511 gives 127.4 and so 127, and blue 1019 gives 254.0.
        // Cutting off the two low bits instead would turn green into 127 too, but red into 1 and
        // blue into 254, so it is the first fill whose values matter less here than the full
        // comparison.
        p.FillRaw(4, 0, 4, 4, (0x006ul << 20) | (0x1FFul << 10) | 0x3FBul);
        p.Sync();
        for (auto method : {Os::CaptureMethod::SharedMemory, Os::CaptureMethod::Plain}) {
            SCOPED_TRACE(MethodName(method));
            Os::ScreenCapture capture;
            ASSERT_TRUE(capture.Initialize(server->DisplayName(), method)) << Os::GetLastDisplayErrorText();
            EXPECT_EQ(capture.Layout().redMask, 0x3FF00000u);
            std::vector<uint8_t> buffer(64 * 4 * 48, kPad);
            ASSERT_TRUE(capture.Grab({0, 0, 64, 48}, buffer, 64 * 4));
            EXPECT_TRUE(p.Matches(buffer, 64 * 4, 0, 0, 64, 48, kPad));
            EXPECT_EQ(buffer[0], 0x00);  // B 1/1023
            EXPECT_EQ(buffer[1], 0x80);  // G 512/1023
            EXPECT_EQ(buffer[2], 0xFF);  // R
            // Byte 16 is pixel 4 of the first row, where the second raw fill begins.
            EXPECT_EQ(buffer[16 + 0], 0xFE);
            EXPECT_EQ(buffer[16 + 1], 0x7F);
            EXPECT_EQ(buffer[16 + 2], 0x01);
        }
    }
    for (uint32_t depth : {16u, 8u}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        auto server = hvtest::StartXvfb(64, 48, depth);
        ASSERT_TRUE(server);
        Os::ScreenCapture capture;
        // The refusal comes from Initialize, so a capture that cannot convert the screen's pixels
        // never reaches a grab.
        EXPECT_FALSE(capture.Initialize(server->DisplayName()));
        EXPECT_EQ(Os::GetLastError(), ERROR_NOT_SUPPORTED);
        EXPECT_FALSE(Os::GetLastDisplayErrorText().empty());
        EXPECT_FALSE(capture.IsInitialized());
    }
}

// A server without MIT-SHM: automatic capture reads plainly, forced shared
// memory is refused.
TEST(ScreenCaptureFallback, WithoutSharedMemoryExtension) {
    HV_REQUIRE_XVFB();
    // The extra arguments make Xvfb start with the extension switched off.
    auto server = hvtest::StartXvfb(120, 90, 24, {"-extension", "MIT-SHM"});
    ASSERT_TRUE(server);
    Painter p(server->DisplayName());
    ASSERT_TRUE(p.ok());
    p.Noise(11);
    p.Sync();

    Os::ScreenCapture forced;
    // A missing extension is known as soon as the server is asked, so the forced method fails here
    // and not at the first grab.
    EXPECT_FALSE(forced.Initialize(server->DisplayName(), Os::CaptureMethod::SharedMemory));
    EXPECT_EQ(Os::GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_NE(Os::GetLastDisplayErrorText().find("MIT-SHM"), std::string::npos);

    Os::ScreenCapture automatic;
    ASSERT_TRUE(automatic.Initialize(server->DisplayName()));
    EXPECT_EQ(automatic.ActiveMethod(), Os::CaptureMethod::Plain);
    std::vector<uint8_t> buffer(120 * 4 * 90, kPad);
    ASSERT_TRUE(automatic.Grab({0, 0, 120, 90}, buffer, 480));
    EXPECT_TRUE(p.Matches(buffer, 480, 0, 0, 120, 90, kPad));
    // The fallback was chosen before any grab, so no segment was ever made.
    EXPECT_EQ(automatic.SharedSegmentsCreated(), 0u);
}

// The server goes away under an open capture: grabs fail with
// ERROR_NOT_READY and the process goes on.
TEST(ScreenCaptureLostServer, GrabFailsAfterTheServerIsGone) {
    HV_REQUIRE_XVFB();
    auto server = hvtest::StartXvfb(64, 48, 24);
    ASSERT_TRUE(server);
    for (auto method : {Os::CaptureMethod::SharedMemory, Os::CaptureMethod::Plain}) {
        SCOPED_TRACE(MethodName(method));
        // The first round stops the server, so the second has to start a new one.
        if (!server->IsRunning()) {
            server = hvtest::StartXvfb(64, 48, 24);
            ASSERT_TRUE(server);
        }
        Os::ScreenCapture capture;
        ASSERT_TRUE(capture.Initialize(server->DisplayName(), method));
        std::vector<uint8_t> buffer(64 * 4 * 48, kPad);
        // Shows that the capture was working before the server stopped, so the failure below has
        // no other cause.
        ASSERT_TRUE(capture.Grab({0, 0, 64, 48}, buffer, 256));
        server->Stop();
        std::fill(buffer.begin(), buffer.end(), kPad);
        // Xlib's default I/O error handler ends the process when the connection is lost. That this
        // line returns at all is part of what is tested.
        EXPECT_FALSE(capture.Grab({0, 0, 64, 48}, buffer, 256));
        EXPECT_EQ(Os::GetLastError(), ERROR_NOT_READY);
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == kPad; }));
        EXPECT_TRUE(capture.Connection()->IsBroken());
        // A second grab meets a connection already known to be broken and has to fail with the
        // same code.
        EXPECT_FALSE(capture.Grab({0, 0, 8, 8}, buffer, 256));
        EXPECT_EQ(Os::GetLastError(), ERROR_NOT_READY);
        std::vector<Os::MonitorInfo> monitors;
        // The loss belongs to the connection, so other calls that use it report it as well.
        EXPECT_FALSE(Os::EnumerateMonitors(*capture.Connection(), monitors));
        EXPECT_EQ(Os::GetLastError(), ERROR_NOT_READY);
        // Releasing must also work when no server is left to answer.
        capture.Release();
    }
}

}  // namespace

namespace {

// The server cannot attach our segment when it lives in another IPC
// namespace (as with a server in another container): the automatic capture
// falls back to plain reads, forced shared memory reports the failure.
TEST(ScreenCaptureFallback, WhenTheServerCannotAttachTheSegment) {
    HV_REQUIRE_XVFB();
    auto server = hvtest::StartXvfb(80, 60, 24);
    ASSERT_TRUE(server);
    Painter p(server->DisplayName());
    ASSERT_TRUE(p.ok());
    p.Noise(21);
    p.Sync();

    // Carries the reason for a skip out of the thread: GTEST_SKIP inside the lambda would return
    // only from the lambda. It is read after join, so it needs no lock.
    std::string skip;
    std::thread worker([&] {
        // The new namespace belongs to this thread only.
        if (::unshare(CLONE_NEWIPC) != 0) {
            skip = std::string("cannot make an IPC namespace: ") + std::strerror(errno);
            return;
        }
        // Move the namespace's segment ids far from those of the server's
        // namespace, so that the server cannot attach some other segment.
        for (int i = 0; i < 41; ++i) {
            // Each segment is removed at once. Only the advance of the ids is wanted, not the
            // memory.
            int id = ::shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
            if (id >= 0) ::shmctl(id, IPC_RMID, nullptr);
        }
        Os::ScreenCapture automatic;
        ASSERT_TRUE(automatic.Initialize(server->DisplayName()));
        // Initialize still settles on shared memory, because the extension is present. That the
        // server cannot attach the segment comes out at the first grab.
        EXPECT_EQ(automatic.ActiveMethod(), Os::CaptureMethod::SharedMemory);
        std::vector<uint8_t> buffer(80 * 4 * 60, kPad);
        // The grab that discovers the failure must itself succeed by plain reads, so the caller
        // loses no frame.
        ASSERT_TRUE(automatic.Grab({0, 0, 80, 60}, buffer, 320)) << Os::GetLastDisplayErrorText();
        EXPECT_EQ(automatic.ActiveMethod(), Os::CaptureMethod::Plain);
        EXPECT_EQ(automatic.SharedSegmentId(), -1);
        EXPECT_TRUE(p.Matches(buffer, 320, 0, 0, 80, 60, kPad));
        std::fill(buffer.begin(), buffer.end(), kPad);
        // A second grab checks that the capture stays usable after the switch. The area is 77 x
        // 56, so each row of 320 bytes ends in 12 bytes of padding.
        ASSERT_TRUE(automatic.Grab({3, 4, 80, 60}, buffer, 320));
        EXPECT_TRUE(p.Matches(buffer, 320, 3, 4, 77, 56, kPad));

        Os::ScreenCapture forced;
        ASSERT_TRUE(forced.Initialize(server->DisplayName(), Os::CaptureMethod::SharedMemory));
        // Forced shared memory has nothing to fall back on, so the same condition is an error
        // here.
        EXPECT_FALSE(forced.Grab({0, 0, 80, 60}, buffer, 320));
        EXPECT_EQ(Os::GetLastError(), ERROR_NOT_SUPPORTED);
        EXPECT_NE(Os::GetLastDisplayErrorText().find("attach"), std::string::npos)
            << Os::GetLastDisplayErrorText();
        // The failure changes neither the method nor the connection: the capture does not quietly
        // turn to plain reads.
        EXPECT_EQ(forced.ActiveMethod(), Os::CaptureMethod::SharedMemory);
        EXPECT_FALSE(forced.Connection()->IsBroken());
    });
    // The main thread waits here, so the Painter and the server are not used by two threads at
    // once.
    worker.join();
    if (!skip.empty()) GTEST_SKIP() << skip;
}

}  // namespace

namespace {

// The captured window changes size under an open capture: a larger area is
// grabbed once it exists; an area that no longer exists fails cleanly (first
// refused by the server, then by the capture's own check).
TEST_F(ScreenCaptureTest, FollowsAWindowThatChangesSize) {
    for (auto method : {Os::CaptureMethod::SharedMemory, Os::CaptureMethod::Plain}) {
        SCOPED_TRACE(MethodName(method));
        Painter win(s_server->DisplayName());
        ASSERT_TRUE(win.ok());
        ASSERT_TRUE(win.UseNewWindow(24, 5, 5, 50, 40));
        Os::ScreenCapture capture;
        ASSERT_TRUE(capture.Initialize(s_server->DisplayName(), method, win.window()));
        EXPECT_EQ(capture.Width(), 50u);

        win.Resize(90, 70);
        win.Noise(31);
        win.Sync();
        const size_t stride = Os::Bgrx32Stride(90);
        std::vector<uint8_t> buffer(stride * 70, kPad);
        // The capture was opened on a window of 50 x 40, so it has to learn the new size during
        // this call instead of refusing the rectangle by the old one.
        ASSERT_TRUE(capture.Grab({0, 0, 90, 70}, buffer, stride)) << Os::GetLastDisplayErrorText();
        EXPECT_TRUE(win.Matches(buffer, stride, 0, 0, 90, 70, kPad));
        EXPECT_EQ(capture.Width(), 90u);
        EXPECT_EQ(capture.Height(), 70u);

        win.Resize(30, 20);
        std::fill(buffer.begin(), buffer.end(), kPad);
        // The capture still holds 90 x 70 and lets the rectangle through; the server then refuses
        // it with BadMatch, which is reported as ERROR_GEN_FAILURE.
        EXPECT_FALSE(capture.Grab({0, 0, 90, 70}, buffer, stride));
        EXPECT_EQ(Os::GetLastError(), ERROR_GEN_FAILURE);
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == kPad; }));
        EXPECT_NE(Os::GetLastDisplayErrorText().find("BadMatch"), std::string::npos)
            << Os::GetLastDisplayErrorText();
        // The failed grab has brought the stored size up to date, so the same rectangle is now
        // stopped by the capture's own check with a different code.
        EXPECT_EQ(capture.Width(), 30u);
        EXPECT_FALSE(capture.Grab({0, 0, 90, 70}, buffer, stride));
        EXPECT_EQ(Os::GetLastError(), ERROR_INVALID_PARAMETER);
        // The capture goes on working, with the same method.
        win.Noise(32);
        win.Sync();
        std::fill(buffer.begin(), buffer.end(), kPad);
        // The stride stays at 360 although a row now has only 120 bytes of pixels; the rest of
        // each row must keep its filler.
        ASSERT_TRUE(capture.Grab({0, 0, 30, 20}, buffer, stride)) << Os::GetLastDisplayErrorText();
        EXPECT_TRUE(win.Matches(buffer, stride, 0, 0, 30, 20, kPad));
        // The refused grab must not be taken as a sign that shared memory does not work, which
        // would change the method.
        EXPECT_EQ(capture.ActiveMethod(), method);
    }
}

}  // namespace
