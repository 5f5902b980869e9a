/*
 * Runs the desktop duplicator against virtual X servers, draws on them through a second client and
 * compares the acquired frames with fresh grabs of the same area. A duplicator is initialised with
 * a shared connection and a monitor index, then asked for frames. AcquireFrame answers 0 with a
 * frame, 2 when nothing changed in the given time and 1 when the acquisition failed or the
 * duplication is lost. The first frame covers the whole monitor, and later ones list the changed
 * rectangles, or XOR records when differences are enabled.
 */
#include "RemoteDisplay/Sharing/DesktopDuplication.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <sys/wait.h>

#include "ScreenTestSupport.h"
#include "DisplayTestUtil.h"

#include "Base/MemoryStream.h"
#include "OsLayer/Display/Monitors.h"
#include "OsLayer/Display/ScreenCapture.h"
#include "OsLayer/LastError.h"
#include "RemoteDisplay/Model/BitmapConverter.h"
#include "RemoteDisplay/Model/FrameCounter.h"
#include "RemoteDisplay/Sharing/WinDisplayConfigLibrary.h"

using namespace RemoteDisplay;
using Base::SmartPtr;
using Base::String;

namespace {

// A null image gives an empty vector, so a failed grab shows up as a mismatch with a real frame
// instead of a crash.
std::vector<uint8_t> Bytes(CBitmapImage* img) {
    if (!img) return {};
    auto bits = img->get_Bits();
    return {bits->get_Data(), bits->get_Data() + bits->get_Length()};
}

// What a fresh grab of a root rectangle gives at a depth.
SmartPtr<CBitmapImage> GrabConverted(const std::string& display, const Win32::RECT& rect, unsigned depth) {
    Os::ScreenCapture capture;
    if (!capture.Initialize(display)) return nullptr;
    const uint32_t w = static_cast<uint32_t>(rect.right - rect.left), h = static_cast<uint32_t>(rect.bottom - rect.top);
    // Widening w to 64 bits before multiplying keeps the buffer size from wrapping at 32 bits;
    // 1920 x 1080 needs 8294400 bytes.
    SmartPtr<CBitmapImage> raw = new CBitmapImage(w, h, 32, CBitmapImage::NewZeroedBuffer(uint64_t{w} * h * 4));
    if (!capture.Grab(rect, std::span<uint8_t>(raw->get_Bits()->get_Data(), raw->get_Bits()->get_Length()), w * 4))
        return nullptr;
    // The grab is taken at 32 bits and then converted, so the expected image depends on the
    // converter but not on the duplicator under test.
    return CBitmapConverter::ConvertImageDepth(raw, depth);
}

std::string RectText(CDisplayRect* r) {
    return "(" + std::to_string(r->get_Left()) + ", " + std::to_string(r->get_Top()) + ", " +
           std::to_string(r->get_Right()) + ", " + std::to_string(r->get_Bottom()) + ")";
}

// Input rectangles exclude their right and bottom edges, the results include them: 1920 becomes
// 1919. The last two cases fix the edge behaviour: an edge at 0 or below stays as it is, so an
// empty width gives right = 0, not -1.
TEST(DesktopDuplicator, RectanglesGetInclusiveCorners) {
    struct Case {
        Win32::RECT in;
        const char* out;
    } cases[] = {{{0, 0, 1920, 1080}, "(0, 0, 1919, 1079)"},
                 {{10, 20, 110, 70}, "(10, 20, 109, 69)"},
                 {{0, 0, 0, 5}, "(0, 0, 0, 4)"},
                 {{-5, -5, -1, 0}, "(-5, -5, -1, 0)"}};
    for (const Case& c : cases) EXPECT_EQ(RectText(CDesktopDuplicator::InclusiveRect(c.in).Get()), c.out);
}

// Gives a test a 3840 x 1080 screen split into the monitors LEFT (primary, with an output) and
// RIGHT (without one), plus the connection that its duplicators share. The global configuration is
// one instance for the whole process, so the setting that tests alter is saved here and put back
// afterwards.
class SplitScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        HV_REQUIRE_XVFB();
        ASSERT_TRUE(m_split.Start());
        m_connection = Os::DisplayConnection::Open(m_split.Display());
        ASSERT_TRUE(m_connection) << Os::GetLastDisplayErrorText();
        m_config = CRemoteDisplayGlobalConfig::GetInstance();
        m_savedDiff = m_config->DiffEnabled.load();
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped early, and then m_config is still null.
        if (m_config) m_config->DiffEnabled = m_savedDiff;
    }
    screentest::Client& Draw() { return *m_split.client; }

    // The id is the number the duplicator reports, the index picks the monitor from the
    // enumeration; callers here pass id = index + 1. EXPECT is used because a fatal assertion
    // cannot stand in a function that returns a value.
    SmartPtr<CDesktopDuplicator> Make(unsigned id, unsigned index, int diff = 0) {
        SmartPtr<CDesktopDuplicator> d = new CDesktopDuplicator(diff);
        EXPECT_EQ(d->Initialize(id, m_connection, index), 1) << Os::GetLastDisplayErrorText();
        return d;
    }

    // Declared first and therefore destroyed last: the connection below is let go before the
    // server it talks to.
    screentest::SplitServer m_split;
    std::shared_ptr<Os::DisplayConnection> m_connection;
    SmartPtr<CRemoteDisplayGlobalConfig> m_config;
    uint32_t m_savedDiff = 1;
};

TEST_F(SplitScreenTest, MonitorsAreListedPrimaryFirstWithHandlesAndNames) {
    std::vector<Os::MonitorInfo> monitors;
    ASSERT_TRUE(Os::EnumerateMonitors(*m_connection, monitors));
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_TRUE(monitors[0].primary);
    EXPECT_EQ(monitors[0].rect.left, 0);
    EXPECT_EQ(monitors[0].rect.right, 1920);
    // A monitor's handle is the X atom of its name, which is what lets the name lookup below find
    // the monitor again.
    EXPECT_EQ(monitors[0].handle, Draw().MonitorAtom("LEFT"));
    EXPECT_EQ(monitors[0].monitorName, "HV Test Panel");
    EXPECT_EQ(monitors[0].outputs.size(), 1u);
    EXPECT_FALSE(monitors[1].primary);
    EXPECT_EQ(monitors[1].rect.left, 1920);
    EXPECT_EQ(monitors[1].handle, Draw().MonitorAtom("RIGHT"));
    EXPECT_TRUE(monitors[1].outputs.empty());
    EXPECT_EQ(monitors[1].monitorName, "");

    CWinDisplayConfigLibrary names(m_split.Display());
    ASSERT_EQ(names.IsAvailable(), 1);
    EXPECT_EQ(names.GetMonitorName(monitors[0].handle), String(u"HV Test Panel"));
    EXPECT_TRUE(names.GetMonitorName(monitors[1].handle).IsNull()) << "a monitor without output has no name";
    EXPECT_TRUE(names.GetMonitorName(12345).IsNull()) << "no monitor has this handle";

    // An EDID without a name gives the empty, not the null, name.
    Draw().SetEdid(m_split.output, screentest::MakeEdid(""));
    // The same library object must see the new EDID, and further down the deletion, so an answer
    // from an earlier lookup may not be kept and reused.
    const String unnamed = names.GetMonitorName(monitors[0].handle);
    EXPECT_FALSE(unnamed.IsNull());
    EXPECT_EQ(unnamed, String(u""));

    Draw().DeleteMonitor("LEFT");
    EXPECT_TRUE(names.GetMonitorName(monitors[0].handle).IsNull()) << "a deleted monitor";
}

TEST(DisplayConfigLibrary, UnavailableWithoutRandrOrDisplay) {
    HV_REQUIRE_XVFB();
    auto server = screentest::StartXvfb(640, 480, 24, {"-extension", "RANDR"});
    ASSERT_TRUE(server);
    CWinDisplayConfigLibrary names(server->DisplayName());
    EXPECT_EQ(names.IsAvailable(), 0);
    EXPECT_TRUE(names.GetMonitorName(1).IsNull());
    // Unsplit and without RandR, the root window is the one monitor.
    auto connection = Os::DisplayConnection::Open(server->DisplayName());
    ASSERT_TRUE(connection);
    std::vector<Os::MonitorInfo> monitors;
    ASSERT_TRUE(Os::EnumerateMonitors(*connection, monitors));
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].handle, Os::kRootWindowMonitorHandle);

    // A display that cannot be opened must leave a usable object that reports itself unavailable.
    CWinDisplayConfigLibrary none(":999999");
    EXPECT_EQ(none.IsAvailable(), 0);
}

TEST_F(SplitScreenTest, FirstFrameIsTheWholeMonitorAtEveryDepth) {
    Draw().Noise(0, 0, 3840, 1080, 7);
    for (unsigned depth : {32u, 24u, 16u, 15u, 8u, 4u, 2u}) {
        for (unsigned index : {0u, 1u}) {
            SmartPtr<CDesktopDuplicator> d = Make(index + 1, index);
            SmartPtr<CFrameInfo> frame;
            // A timeout of 0 suffices because the first frame does not depend on any drawing after
            // Initialize.
            ASSERT_EQ(d->AcquireFrame(frame, 1, depth, 0), 0) << "depth " << depth;
            ASSERT_TRUE(frame);
            ASSERT_TRUE(frame->image);
            EXPECT_EQ(frame->image->get_BitsPerPixel(), depth);
            // The expected image is grabbed in root coordinates, where the right monitor starts at
            // x = 1920.
            const Win32::RECT root = index == 0 ? Win32::RECT{0, 0, 1920, 1080} : Win32::RECT{1920, 0, 3840, 1080};
            SmartPtr<CBitmapImage> expected = GrabConverted(m_split.Display(), root, depth);
            ASSERT_TRUE(expected);
            EXPECT_TRUE(Bytes(frame->image.Get()) == Bytes(expected.Get())) << "depth " << depth << " monitor " << index;
            ASSERT_EQ(frame->changedRects->get_Count(), 1);
            // Reported rectangles are relative to their monitor, so the right one also gives 0 to
            // 1919 and not 1920 to 3839.
            EXPECT_EQ(RectText(frame->changedRects->get_Item(0)->get_Rect().Get()), "(0, 0, 1919, 1079)");
            EXPECT_EQ(frame->moveRects->get_Count(), 0);
            EXPECT_EQ(frame->diffRects->get_Count(), 0);
        }
    }
}

TEST_F(SplitScreenTest, ADrawnRectangleIsExactlyTheChange) {
    SmartPtr<CDesktopDuplicator> d = Make(1, 0);
    EXPECT_EQ(d->get_Rotation(), 1u);
    SmartPtr<CFrameInfo> frame;
    ASSERT_EQ(d->AcquireFrame(frame, 1, 24, 0), 0);
    // This reference keeps the first image alive, so an equal pointer further down proves reuse
    // and cannot be a new image at a freed address.
    SmartPtr<CBitmapImage> first = frame->image;

    Draw().Fill(10, 20, 100, 50, 0x123456);
    ASSERT_EQ(d->AcquireFrame(frame, 1, 24, 5000), 0);
    ASSERT_EQ(frame->changedRects->get_Count(), 1);
    // Fill takes a position and a size: the last column is 10 + 100 - 1 = 109 and the last row 20
    // + 50 - 1 = 69.
    EXPECT_EQ(RectText(frame->changedRects->get_Item(0)->get_Rect().Get()), "(10, 20, 109, 69)");
    EXPECT_EQ(frame->image.Get(), first.Get()) << "the frame image is reused";
    SmartPtr<CBitmapImage> expected = GrabConverted(m_split.Display(), {0, 0, 1920, 1080}, 24);
    EXPECT_TRUE(Bytes(frame->image.Get()) == Bytes(expected.Get()));

    // The record writes the rectangle's pixels alone.
    SmartPtr<Base::MemoryStream> s = new Base::MemoryStream();
    ASSERT_EQ(frame->changedRects->get_Item(0)->Serialize(s.Get()), 1);
}

// Scattered areas, and more areas than the tracker lists one by one (their
// bounding rectangle then), reach the frame at every kind of depth, whether
// the duplicator reads them from its mirror or grabs them (a server without
// MIT-SHM): the frame is the screen and every drawn area is reported.
TEST(DesktopDuplicatorAreas, ScatteredAreasReachTheFrameFromTheMirrorOrByGrabs) {
    HV_REQUIRE_XVFB();
    struct Server {
        const char* what;
        std::vector<std::string> args;
        bool mirror;
    } servers[] = {{"mirror", {}, true}, {"grabs", {"-extension", "MIT-SHM"}, false}};
    std::vector<Win32::RECT> twelve, specks;
    for (int i = 0; i < 12; ++i) {
        // The modulo keeps each 160 x 108 area inside the 1280 x 720 screen. Some areas overlap:
        // number 3 starts at (1191 % 1120, 633 % 612) = (71, 21), inside number 0.
        const int x = (i * 397) % (1280 - 160), y = (i * 211) % (720 - 108);
        twelve.push_back({x, y, x + 160, y + 108});
    }
    for (int i = 0; i < 300; ++i) {
        // A grid of 20 columns and 15 rows whose 7 x 5 specks never touch, so they cannot merge
        // into fewer areas. The last one starts at (1143, 632), still on the screen.
        const int x = (i % 20) * 60 + 3, y = (i / 20) * 45 + 2;
        specks.push_back({x, y, x + 7, y + 5});
    }
    struct Case {
        const char* what;
        const std::vector<Win32::RECT>* areas;
    } cases[] = {{"twelve", &twelve}, {"three hundred specks", &specks}, {"two far apart", nullptr}};
    // Stands in for the null areas pointer in the case table; it lies near two opposite corners,
    // so a bounding rectangle would span the whole screen.
    const std::vector<Win32::RECT> two = {{0, 0, 8, 8}, {1270, 710, 1280, 720}};
    for (const Server& server : servers) {
        auto xvfb = screentest::StartXvfb(1280, 720, 24, server.args);
        ASSERT_TRUE(xvfb);
        screentest::Client draw(xvfb->DisplayName());
        ASSERT_TRUE(draw.ok());
        auto connection = Os::DisplayConnection::Open(xvfb->DisplayName());
        ASSERT_TRUE(connection);
        for (unsigned depth : {32u, 24u, 16u}) {
            for (const Case& c : cases) {
                const std::vector<Win32::RECT>& areas = c.areas ? *c.areas : two;
                SCOPED_TRACE(std::string(server.what) + ", " + c.what + " at depth " + std::to_string(depth));
                // A new duplicator for each case starts with a whole frame, so changes left from
                // the case before cannot count as reported in this one.
                SmartPtr<CDesktopDuplicator> d = new CDesktopDuplicator(0);
                ASSERT_EQ(d->Initialize(1, connection, 0), 1) << Os::GetLastDisplayErrorText();
                EXPECT_EQ(d->get_UsesMirror(), server.mirror);
                SmartPtr<CFrameInfo> frame;
                ASSERT_EQ(d->AcquireFrame(frame, 1, depth, 0), 0);
                // Area i is drawn with seed depth + i + 1. The same areas are drawn again at the
                // next depth, and the same noise twice would change no pixel.
                uint32_t seed = depth;
                for (const Win32::RECT& r : areas)
                    draw.Noise(r.left, r.top, static_cast<unsigned>(r.right - r.left),
                               static_cast<unsigned>(r.bottom - r.top), ++seed);
                // Until nothing new comes: every pixel drawn was inside a
                // rectangle some frame reported (overlapping areas come as
                // bands of the server's region).
                std::vector<bool> reported(1280 * 720, false);
                int result = d->AcquireFrame(frame, 1, depth, 5000);
                ASSERT_EQ(result, 0);
                SmartPtr<CBitmapImage> image;
                while (result == 0) {
                    image = frame->image;
                    for (int k = 0; k < frame->changedRects->get_Count(); ++k) {
                        SmartPtr<CDisplayRect> rect = frame->changedRects->get_Item(k)->get_Rect();
                        // Corners are inclusive, hence <=. Clipping to the screen keeps the index
                        // within the 1280 * 720 flags.
                        for (int y = std::max(rect->get_Top(), 0); y <= std::min(rect->get_Bottom(), 719); ++y)
                            for (int x = std::max(rect->get_Left(), 0); x <= std::min(rect->get_Right(), 1279); ++x)
                                reported[static_cast<size_t>(y) * 1280 + x] = true;
                    }
                    // 200 ms without a change counts as the end of the drawing. A result of 1
                    // leaves the loop too and is caught by the assertion after it.
                    result = d->AcquireFrame(frame, 1, depth, 200);
                }
                ASSERT_EQ(result, 2);
                size_t missed = 0;
                // Only drawn pixels that went unreported are counted. A rectangle larger than the
                // drawing is accepted, which the bounding rectangle of many specks needs.
                for (const Win32::RECT& r : areas)
                    for (int y = r.top; y < r.bottom; ++y)
                        for (int x = r.left; x < r.right; ++x) missed += !reported[static_cast<size_t>(y) * 1280 + x];
                EXPECT_EQ(missed, 0u) << "drawn pixels no frame reported";
                ASSERT_TRUE(image);
                SmartPtr<CBitmapImage> expected = GrabConverted(xvfb->DisplayName(), {0, 0, 1280, 720}, depth);
                EXPECT_TRUE(Bytes(image.Get()) == Bytes(expected.Get()));
            }
        }
    }
}

// Nothing drawn: the wait lasts its time, and does not spin meanwhile (it
// looks at the connection when it starts and when something arrives, not
// again and again until its time is up), down to the 1 ms frame wait.
TEST_F(SplitScreenTest, NothingDrawnTimesOutNoSoonerThanAskedWithoutSpinning) {
    SmartPtr<CDesktopDuplicator> d = Make(1, 0);
    SmartPtr<CFrameInfo> frame;
    ASSERT_EQ(d->AcquireFrame(frame, 1, 32, 0), 0);
    for (unsigned timeout : {1u, 2u, 5u, 150u}) {
        SCOPED_TRACE(testing::Message() << timeout << " ms");
        // The count belongs to the connection and already includes the first frame, so the
        // difference is what matters.
        const uint64_t looks = m_connection->EventLookCount();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(d->AcquireFrame(frame, 1, 32, timeout), 2);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(timeout));
        // A timeout must also clear the caller's pointer, which in the first round still holds the
        // frame acquired before the loop.
        EXPECT_FALSE(frame);
        EXPECT_LE(m_connection->EventLookCount() - looks, 2u);
    }
}

TEST_F(SplitScreenTest, DrawingOnTheRightReachesOnlyTheRightMonitor) {
    SmartPtr<CDesktopDuplicator> left = Make(1, 0);
    SmartPtr<CDesktopDuplicator> right = Make(2, 1);
    EXPECT_EQ(right->get_DesktopRect().left, 1920);
    SmartPtr<CFrameInfo> frame;
    ASSERT_EQ(left->AcquireFrame(frame, 1, 32, 0), 0);
    ASSERT_EQ(right->AcquireFrame(frame, 1, 32, 0), 0);
    Draw().Fill(2000, 100, 30, 40, 0xFF0000);
    ASSERT_EQ(right->AcquireFrame(frame, 1, 32, 5000), 0);
    ASSERT_EQ(frame->changedRects->get_Count(), 1);
    // Root x 2000 is 2000 - 1920 = 80 on the right monitor; the right edge is 80 + 30 - 1 = 109
    // and the bottom 100 + 40 - 1 = 139.
    EXPECT_EQ(RectText(frame->changedRects->get_Item(0)->get_Rect().Get()), "(80, 100, 109, 139)");
    EXPECT_EQ(Bytes(frame->image.Get()), Bytes(GrabConverted(m_split.Display(), {1920, 0, 3840, 1080}, 32).Get()));
    // Both duplicators share one connection, so the event for the right monitor must neither wake
    // the left one with a frame nor be handed to it.
    EXPECT_EQ(left->AcquireFrame(frame, 1, 32, 50), 2);
}

TEST_F(SplitScreenTest, XorRecordsTurnThePreviousImageIntoTheNew) {
    SmartPtr<CDesktopDuplicator> d = Make(1, 0, 1);
    Draw().Noise(0, 0, 1920, 1080, 3);
    SmartPtr<CFrameInfo> frame;
    ASSERT_EQ(d->AcquireFrame(frame, 1, 16, 0), 0);
    EXPECT_EQ(frame->changedRects->get_Count(), 1) << "full-size records first";
    EXPECT_EQ(frame->diffRects->get_Count(), 0);
    // A copy is needed because the duplicator reuses its frame image; without it the viewer's
    // starting image would change along with the next frame.
    SmartPtr<CBitmapImage> before = frame->image->Clone();

    Draw().Noise(300, 200, 64, 33, 9);
    Draw().Fill(5, 5, 10, 10, 0x00FF00);
    SmartPtr<CMonitorState> viewer = new CMonitorState(1, static_cast<MONITOR_ROTATION>(1), Win32::RECT{0, 0, 1920, 1080}, before);
    // Collect until both areas came (the server may report them apart).
    for (int round = 0; round < 4; ++round) {
        ASSERT_EQ(d->AcquireFrame(frame, 1, 16, round == 0 ? 5000 : 100), round == 0 ? 0 : frame ? 0 : 2);
        if (!frame) break;
        // From the second frame on, a duplicator with differences enabled reports through
        // diffRects alone.
        EXPECT_EQ(frame->changedRects->get_Count(), 0);
        ASSERT_GT(frame->diffRects->get_Count(), 0);
        for (int i = 0; i < frame->diffRects->get_Count(); ++i)
            ASSERT_EQ(frame->diffRects->get_Item(i)->Apply(viewer), 1);
        if (Bytes(viewer->get_Image().Get()) == Bytes(frame->image.Get())) break;
    }
    EXPECT_TRUE(Bytes(viewer->get_Image().Get()) ==
                Bytes(GrabConverted(m_split.Display(), {0, 0, 1920, 1080}, 16).Get()));
}

TEST_F(SplitScreenTest, AFailedAcquisitionMakesTheNextFrameWhole) {
    SmartPtr<CDesktopDuplicator> d = Make(1, 0);
    SmartPtr<CFrameInfo> frame;
    ASSERT_EQ(d->AcquireFrame(frame, 1, 24, 0), 0);
    Draw().Fill(10, 20, 100, 50, 0xABCDEF);
    // A depth no conversion knows fails after the changes were taken.
    EXPECT_EQ(d->AcquireFrame(frame, 1, 12, 1000), 1);
    EXPECT_FALSE(frame);
    // Nothing is drawn and no time is allowed here, yet a whole frame must come. The failed call
    // had already taken the change at (10, 20), so a frame with newer changes alone would leave
    // that area stale at the receiver.
    ASSERT_EQ(d->AcquireFrame(frame, 1, 24, 0), 0);
    ASSERT_EQ(frame->changedRects->get_Count(), 1);
    EXPECT_EQ(RectText(frame->changedRects->get_Item(0)->get_Rect().Get()), "(0, 0, 1919, 1079)");
    EXPECT_TRUE(Bytes(frame->image.Get()) == Bytes(GrabConverted(m_split.Display(), {0, 0, 1920, 1080}, 24).Get()));
}

TEST_F(SplitScreenTest, AMovedMonitorLosesTheDuplication) {
    SmartPtr<CDesktopDuplicator> d = Make(2, 1);
    SmartPtr<CFrameInfo> frame;
    ASSERT_EQ(d->AcquireFrame(frame, 1, 32, 0), 0);
    Draw().SetMonitor("RIGHT", false, 1920, 100, 1920, 980, 0);
    int result = 2;
    const auto start = std::chrono::steady_clock::now();
    // The news of the changed layout arrives at some later moment, so a result of 2 means trying
    // again, for at most 20 seconds.
    while (result == 2 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
        result = d->AcquireFrame(frame, 1, 32, 50);
    EXPECT_EQ(result, 1);
}

TEST_F(SplitScreenTest, AKilledServerLosesTheDuplication) {
    SmartPtr<CDesktopDuplicator> d = Make(1, 0);
    SmartPtr<CFrameInfo> frame;
    ASSERT_EQ(d->AcquireFrame(frame, 1, 32, 0), 0);
    m_split.client.reset();  // a plain Xlib client would end the process with the server
    ::kill(m_split.server->Pid(), SIGKILL);
    int result = 2;
    const auto start = std::chrono::steady_clock::now();
    while (result == 2 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
        result = d->AcquireFrame(frame, 1, 32, 50);
    EXPECT_EQ(result, 1);
    // The loss is final: a further call, even without waiting, fails again instead of reporting
    // that nothing changed.
    EXPECT_EQ(d->AcquireFrame(frame, 1, 32, 0), 1);
}

// Bit n of the mask selects monitor n + 1, so 2 gives monitor 2. Mask 0 stands for the first
// monitor, and bits without a monitor are ignored: 4 on two monitors gives an empty list, not
// null.
TEST_F(SplitScreenTest, MasksSelectMonitors) {
    struct Case {
        unsigned mask;
        std::vector<unsigned> ids;
    } cases[] = {{0, {1}}, {1, {1}}, {2, {2}}, {0xFFFFFFFFu, {1, 2}}, {0x80000000u, {}}, {4, {}}};
    for (const Case& c : cases) {
        SmartPtr<DesktopDuplicatorList> list = CDesktopDuplicator::CreateDuplicators(c.mask, m_connection);
        ASSERT_TRUE(list) << c.mask;
        std::vector<unsigned> ids;
        for (int i = 0; i < list->get_Count(); ++i) ids.push_back(list->get_Item(i)->get_MonitorId());
        EXPECT_EQ(ids, c.ids) << "mask " << c.mask;
    }
    // The setting is read when the duplicators are created, so each list takes the value stored
    // just before it.
    m_config->DiffEnabled = 0;
    EXPECT_EQ(CDesktopDuplicator::CreateDuplicators(0, m_connection)->get_Item(0)->get_DiffEnabled(), 0);
    m_config->DiffEnabled = 1;
    EXPECT_EQ(CDesktopDuplicator::CreateDuplicators(0, m_connection)->get_Item(0)->get_DiffEnabled(), 1);
}

TEST_F(SplitScreenTest, MonitorDetailsNameEveryMonitor) {
    SmartPtr<MonitorDetailsList> list = CDesktopDuplicator::GetMonitorDetails(m_connection);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->get_Count(), 2);
    struct Want {
        uint32_t adapter;
        uint32_t monitor;
        const char16_t* name;
    } want[] = {{1, 1, u"HV Test Panel"}, {1, 2, u""}};
    SmartPtr<Base::MemoryStream> s = new Base::MemoryStream();
    for (int i = 0; i < 2; ++i) {
        SmartPtr<CMonitorDetails> m = list->get_Item(i);
        EXPECT_EQ(m->get_AdapterIndex(), want[i].adapter);
        EXPECT_EQ(m->get_AdapterName(), String(u""));
        EXPECT_EQ(m->get_MonitorIndex(), want[i].monitor);
        EXPECT_EQ(m->get_MonitorName(), String(want[i].name));
        // Both records go into one stream back to back, to be compared as a whole with the bytes
        // built by hand below.
        m->Serialize(s.Get());
    }
    std::vector<uint8_t> expected;
    // Numbers are written as four bytes, lowest first: 28 becomes 1C 00 00 00.
    auto u32 = [&](uint32_t v) {
        for (int b = 0; b < 4; ++b) expected.push_back(static_cast<uint8_t>(v >> (8 * b)));
    };
    // A string is its length in bytes, terminator included, followed by UTF-16 units with the low
    // byte first. "HV Test Panel" has 13 characters and gets the length (13 + 1) * 2 = 28; an
    // empty string still has length 2.
    auto str = [&](const std::u16string& t) {
        u32(static_cast<uint32_t>((t.size() + 1) * 2));
        for (char16_t c : t) {
            expected.push_back(static_cast<uint8_t>(c));
            expected.push_back(static_cast<uint8_t>(c >> 8));
        }
        expected.push_back(0);
        expected.push_back(0);
    };
    u32(1), str(u""), u32(1), str(u"HV Test Panel");
    u32(1), str(u""), u32(2), str(u"");
    EXPECT_EQ(disptest::Bytes(s.Get()), expected);
}

TEST(DesktopDuplicator, InitializeFailuresAreReported) {
    HV_REQUIRE_XVFB();
    SmartPtr<CDesktopDuplicator> d = new CDesktopDuplicator(0);
    EXPECT_EQ(d->Initialize(1, nullptr, 0), 0);
    // The id passed to a failed Initialize is not taken over.
    EXPECT_EQ(d->get_MonitorId(), 0u);
    auto server = screentest::StartXvfb(640, 480, 24, {"-extension", "DAMAGE"});
    ASSERT_TRUE(server);
    auto connection = Os::DisplayConnection::Open(server->DisplayName());
    ASSERT_TRUE(connection);
    EXPECT_EQ(d->Initialize(1, connection, 0), 0) << "no DAMAGE";
    SmartPtr<CDesktopDuplicator> gone = new CDesktopDuplicator(0);
    EXPECT_EQ(gone->Initialize(5, connection, 4), 0) << "no fifth monitor";
    // With mask 0 the failure of the one wanted monitor gives no list. With every bit set,
    // monitors that cannot be duplicated are left out and an empty list remains.
    EXPECT_FALSE(CDesktopDuplicator::CreateDuplicators(0, connection));
    SmartPtr<DesktopDuplicatorList> none = CDesktopDuplicator::CreateDuplicators(0xFFFFFFFFu, connection);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->get_Count(), 0);
    SmartPtr<CFrameInfo> frame;
    EXPECT_EQ(d->AcquireFrame(frame, 1, 32, 0), 1) << "not initialised";
    EXPECT_EQ(disptest::ThrownMessage<Base::ArgumentNullException>([&] { d->GetChangedRects(nullptr); }),
              "Argument currentImage is NULL");
}

}  // namespace
