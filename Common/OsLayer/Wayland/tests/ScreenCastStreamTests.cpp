// The pictures and cursor of a screen-cast stream, from a video source of the
// test's own on a private PipeWire daemon.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "OsLayer/Wayland/ScreenCastStream.h"
#include "PairChannel.h"
#include "PipeWireProducer.h"
#include "WaylandSession.h"

namespace {

using hvtest::PipeWireProducer;
using Rect = PipeWireProducer::Rect;

constexpr int kBound = 30000;  // a watchdog, not a timing check
constexpr int32_t kBlock = static_cast<int32_t>(Os::ScreenCastStream::kBlockSize);

// One daemon for the whole suite: the bus, PipeWire and WirePlumber.
class ScreenCastStreamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string why;
        if (!hvtest::WaylandAvailable(&why)) return;
        hvtest::WaylandSession::Options options;
        options.compositor = false;
        s_daemon = new hvtest::WaylandSession(options);
        if (!s_daemon->Start()) {
            s_error = s_daemon->error();
            delete s_daemon;
            s_daemon = nullptr;
            return;
        }
        s_daemon->ExportEnvironment();
    }
    static void TearDownTestSuite() {
        delete s_daemon;
        s_daemon = nullptr;
    }
    void SetUp() override {
        HV_REQUIRE_WAYLAND();
        ASSERT_TRUE(s_daemon) << s_error;
    }
    void TearDown() override {
        m_stream.reset();
        m_source.reset();
    }

    // A source with these options, and the stream on it, with the source's
    // first picture (all `background`) in.
    void Connect(PipeWireProducer::Options options, uint32_t background = 0x336699) {
        m_width = options.width;
        m_height = options.height;
        m_source = std::make_unique<PipeWireProducer>(options);
        m_stream = std::make_unique<Os::ScreenCastStream>();
        ASSERT_TRUE(m_source->Start()) << m_source->error();
        m_connection = Os::PipeWireConnection::Connect();
        ASSERT_TRUE(m_connection);
        ASSERT_TRUE(m_stream->Start(m_connection, m_source->NodeId()));
        ASSERT_TRUE(m_source->WaitForConsumer());
        ASSERT_TRUE(m_source->Fill(background));
        // A buffer sent while the stream was still getting ready may be
        // dropped on the way: once the background is in, the rest all come.
        ASSERT_TRUE(hvtest::WaitUntil([&] { return m_stream->Width() != 0 && Pixel(0, 0) == background; }, kBound));
        m_dropped = m_source->BuffersSent() - m_stream->PicturesReceived();
    }

    // Every buffer the source queued has reached the stream.
    bool InStream() {
        return hvtest::WaitUntil(
            [&] { return m_stream->PicturesReceived() + m_dropped >= m_source->BuffersSent(); }, kBound);
    }

    // The mirror's pixel as 0x00RRGGBB (and its fourth byte in `x`).
    uint32_t Pixel(int32_t px, int32_t py, uint8_t* x = nullptr) {
        std::vector<Win32::RECT> ignored;
        uint32_t rgb = 0xFF000000u;
        m_stream->Take(ignored, true, [&](const uint8_t* p, size_t stride, uint32_t, uint32_t) {
            const uint8_t* q = p + size_t(py) * stride + size_t(px) * 4;
            rgb = uint32_t{q[2]} << 16 | uint32_t{q[1]} << 8 | q[0];
            if (x) *x = q[3];
            return true;
        });
        return rgb;
    }

    // The changed areas since the last take.
    std::vector<Win32::RECT> Changes() {
        std::vector<Win32::RECT> changed;
        EXPECT_TRUE(m_stream->Take(changed, false, nullptr));
        return changed;
    }

    static hvtest::WaylandSession* s_daemon;
    static std::string s_error;
    uint32_t m_width = 0, m_height = 0;
    uint64_t m_dropped = 0;
    std::unique_ptr<PipeWireProducer> m_source;
    std::shared_ptr<Os::PipeWireConnection> m_connection;
    std::unique_ptr<Os::ScreenCastStream> m_stream = std::make_unique<Os::ScreenCastStream>();
};

hvtest::WaylandSession* ScreenCastStreamTest::s_daemon = nullptr;
std::string ScreenCastStreamTest::s_error;

// The blocks a rectangle touches, clipped to the picture.
Win32::RECT BlocksOf(const Rect& r, uint32_t w, uint32_t h) {
    return Win32::RECT{r.x / kBlock * kBlock, r.y / kBlock * kBlock,
                       std::min<int32_t>((r.x + r.w + kBlock - 1) / kBlock * kBlock, static_cast<int32_t>(w)),
                       std::min<int32_t>((r.y + r.h + kBlock - 1) / kBlock * kBlock, static_cast<int32_t>(h))};
}

int64_t Area(const std::vector<Win32::RECT>& rects) {
    int64_t a = 0;
    for (const Win32::RECT& r : rects) a += int64_t{r.right - r.left} * (r.bottom - r.top);
    return a;
}

// Whether the rectangles together cover every pixel of `r` (they do not overlap).
bool Cover(const std::vector<Win32::RECT>& rects, const Win32::RECT& r) {
    int64_t inside = 0;
    for (const Win32::RECT& c : rects) {
        const int32_t l = std::max(c.left, r.left), t = std::max(c.top, r.top);
        const int32_t rr = std::min(c.right, r.right), b = std::min(c.bottom, r.bottom);
        if (rr > l && b > t) inside += int64_t{rr - l} * (b - t);
    }
    return inside == int64_t{r.right - r.left} * (r.bottom - r.top);
}

TEST_F(ScreenCastStreamTest, EveryPixelFormatArrivesAsBlueGreenRedAndZero) {
    const PipeWireProducer::Format formats[] = {PipeWireProducer::Format::BGRx, PipeWireProducer::Format::RGBx,
                                                PipeWireProducer::Format::BGRA, PipeWireProducer::Format::xRGB};
    for (PipeWireProducer::Format f : formats) {
        SCOPED_TRACE(static_cast<int>(f));
        PipeWireProducer::Options options;
        options.format = f;
        Connect(options, 0x123456);
        EXPECT_EQ(m_stream->Width(), 320u);
        EXPECT_EQ(m_stream->Height(), 240u);
        uint8_t x = 0xFF;
        EXPECT_EQ(Pixel(0, 0, &x), 0x123456u);
        EXPECT_EQ(x, 0) << "the filler byte is cleared";
        ASSERT_TRUE(m_source->Draw({100, 50, 10, 10}, 0xA0B0C0));
        ASSERT_TRUE(InStream());
        EXPECT_EQ(Pixel(105, 55), 0xA0B0C0u);
        EXPECT_EQ(Pixel(99, 55), 0x123456u);
        TearDown();
    }
}

// The damage each buffer reports: the changed blocks are found inside it.
TEST_F(ScreenCastStreamTest, AReportedChangeIsHandedOutAsTheBlocksItTouches) {
    PipeWireProducer::Options options;
    options.width = 330;  // neither side a multiple of the block
    options.height = 250;
    Connect(options);
    Changes();
    struct Case {
        const char* name;
        Rect r;
    } cases[] = {
        {"inside one block", {20, 20, 5, 5}},
        {"across four blocks", {30, 30, 10, 10}},
        {"at the right and bottom edges", {320, 240, 10, 10}},
        {"a row of blocks", {0, 100, 330, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_source->Draw(c.r, 0x0000FF ^ static_cast<uint32_t>(c.r.x)));
        ASSERT_TRUE(InStream());
        const std::vector<Win32::RECT> changed = Changes();
        const Win32::RECT blocks = BlocksOf(c.r, 330, 250);
        EXPECT_TRUE(Cover(changed, blocks));
        EXPECT_EQ(Area(changed), int64_t{blocks.right - blocks.left} * (blocks.bottom - blocks.top));
        EXPECT_GT(m_stream->PicturesWithDamage(), 0u);
    }
}

TEST_F(ScreenCastStreamTest, PixelsOutsideTheReportedDamageAreNotLookedAt) {
    Connect({});
    Changes();
    ASSERT_TRUE(m_source->DrawReporting({200, 200, 8, 8}, 0xFF0000, {{10, 10, 8, 8}}));
    ASSERT_TRUE(InStream());
    EXPECT_FALSE(m_stream->WaitForPicture(0)) << "nothing changed where the compositor said";
    EXPECT_EQ(Area(Changes()), 0);
    EXPECT_EQ(Pixel(202, 202), 0x336699u) << "the compositor said nothing changed there";
}

// An empty list says nothing: the buffer is compared whole.
TEST_F(ScreenCastStreamTest, ABufferWithAnEmptyDamageListIsComparedWhole) {
    Connect({});
    Changes();
    ASSERT_TRUE(m_source->DrawReporting({200, 200, 8, 8}, 0xFF0000, {}));
    ASSERT_TRUE(InStream());
    const std::vector<Win32::RECT> changed = Changes();
    EXPECT_TRUE(Cover(changed, Win32::RECT{192, 192, 208, 208}));
    EXPECT_EQ(Area(changed), int64_t{kBlock} * kBlock);
    EXPECT_EQ(Pixel(202, 202), 0xFF0000u);
}

TEST_F(ScreenCastStreamTest, WithoutDamageTheChangesAreFoundByComparing) {
    PipeWireProducer::Options options;
    options.damage = false;
    Connect(options);
    Changes();
    ASSERT_TRUE(m_source->Draw({40, 40, 20, 4}, 0xFFFFFF));
    ASSERT_TRUE(InStream());
    const std::vector<Win32::RECT> changed = Changes();
    const Win32::RECT blocks = BlocksOf({40, 40, 20, 4}, 320, 240);
    EXPECT_TRUE(Cover(changed, blocks));
    EXPECT_EQ(Area(changed), int64_t{blocks.right - blocks.left} * (blocks.bottom - blocks.top));
    EXPECT_EQ(m_stream->PicturesWithDamage(), 0u);
    // A buffer with the same picture changes nothing.
    ASSERT_TRUE(m_source->Draw({40, 40, 20, 4}, 0xFFFFFF));
    ASSERT_TRUE(InStream());
    EXPECT_FALSE(m_stream->WaitForPicture(0));
    EXPECT_EQ(Area(Changes()), 0);
}

TEST_F(ScreenCastStreamTest, ChangesBetweenTwoTakesAreGathered) {
    Connect({});
    Changes();
    ASSERT_TRUE(m_source->Draw({0, 0, 4, 4}, 0x111111));
    ASSERT_TRUE(m_source->Draw({300, 220, 4, 4}, 0x222222));
    ASSERT_TRUE(m_source->Draw({0, 0, 4, 4}, 0x336699));  // back as it was: still handed out
    ASSERT_TRUE(InStream());
    EXPECT_TRUE(m_stream->WaitForPicture(0));
    const std::vector<Win32::RECT> changed = Changes();
    EXPECT_TRUE(Cover(changed, Win32::RECT{0, 0, kBlock, kBlock}));
    EXPECT_TRUE(Cover(changed, Win32::RECT{288, 208, 304, 224}));
    EXPECT_EQ(Area(changed), 2 * int64_t{kBlock} * kBlock);
    EXPECT_FALSE(m_stream->WaitForPicture(0)) << "the take handed everything out";
}

TEST_F(ScreenCastStreamTest, ManyScatteredChangesComeAsTheirBoundingRectangle) {
    PipeWireProducer::Options options;
    options.damage = false;
    options.width = 640;
    options.height = 480;
    Connect(options);
    Changes();
    // Every other block of every other block row: 20 x 15 = 300 separate blocks.
    std::vector<Rect> dots;
    for (int32_t y = 0; y < 480; y += 2 * kBlock)
        for (int32_t x = 0; x < 640; x += 2 * kBlock) dots.push_back({x + 3, y + 3, 1, 1});
    ASSERT_GT(dots.size(), Os::ScreenCastStream::kMaxRects);
    ASSERT_TRUE(m_source->DrawMany(dots, 0xFFFFFF));
    ASSERT_TRUE(InStream());
    const std::vector<Win32::RECT> changed = Changes();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].left, 0);
    EXPECT_EQ(changed[0].top, 0);
    EXPECT_EQ(changed[0].right, 624);
    EXPECT_EQ(changed[0].bottom, 464);

    // Fewer than the limit stay separate.
    ASSERT_TRUE(m_source->DrawMany({{3, 3, 1, 1}, {300, 300, 1, 1}}, 0x000000));
    ASSERT_TRUE(InStream());
    EXPECT_EQ(Changes().size(), 2u);
}

TEST_F(ScreenCastStreamTest, TheCursorsShapeArrivesInEveryBitmapOrder) {
    const PipeWireProducer::CursorFormat formats[] = {
        PipeWireProducer::CursorFormat::BGRA, PipeWireProducer::CursorFormat::RGBA,
        PipeWireProducer::CursorFormat::ARGB, PipeWireProducer::CursorFormat::ABGR};
    // A 3 x 2 shape whose pixels differ in every channel.
    const std::vector<uint32_t> shape = {0xFF102030, 0x80405060, 0x00000000, 0xFFFFFFFF, 0x01020304, 0xC0A0B0D0};
    for (PipeWireProducer::CursorFormat f : formats) {
        SCOPED_TRACE(static_cast<int>(f));
        PipeWireProducer::Options options;
        options.cursorFormat = f;
        Connect(options);
        Os::CursorImage cursor;
        bool visible = true;
        EXPECT_FALSE(m_stream->GetCursor(cursor, visible)) << "no cursor metadata yet";
        ASSERT_TRUE(m_source->SetCursor(50, 60, 3, 2, 1, 1, shape));
        ASSERT_TRUE(InStream());
        ASSERT_TRUE(m_stream->GetCursor(cursor, visible));
        EXPECT_TRUE(visible);
        EXPECT_EQ(cursor.x, 50);
        EXPECT_EQ(cursor.y, 60);
        EXPECT_EQ(cursor.width, 3u);
        EXPECT_EQ(cursor.height, 2u);
        EXPECT_EQ(cursor.xhot, 1u);
        EXPECT_EQ(cursor.yhot, 1u);
        EXPECT_EQ(cursor.argb, shape);
        TearDown();
    }
}

TEST_F(ScreenCastStreamTest, APositionAloneKeepsTheShapeAndAnEmptyShapeHidesTheCursor) {
    Connect({});
    ASSERT_TRUE(m_source->SetCursor(10, 10, 2, 2, 0, 0, {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF}));
    ASSERT_TRUE(InStream());
    Os::CursorImage first, moved, hidden;
    bool visible = false;
    ASSERT_TRUE(m_stream->GetCursor(first, visible));

    ASSERT_TRUE(m_source->MoveCursor(-5, 300));  // off the stream: reported all the same
    ASSERT_TRUE(InStream());
    ASSERT_TRUE(m_stream->GetCursor(moved, visible));
    EXPECT_TRUE(visible);
    EXPECT_EQ(moved.x, -5);
    EXPECT_EQ(moved.y, 300);
    EXPECT_EQ(moved.serial, first.serial) << "the same shape";
    EXPECT_EQ(moved.argb, first.argb);

    ASSERT_TRUE(m_source->HideCursor());
    ASSERT_TRUE(InStream());
    ASSERT_TRUE(m_stream->GetCursor(hidden, visible));
    EXPECT_FALSE(visible);

    ASSERT_TRUE(m_source->SetCursor(1, 2, 1, 1, 0, 0, {0xFF00FF00}));
    ASSERT_TRUE(InStream());
    ASSERT_TRUE(m_stream->GetCursor(hidden, visible));
    EXPECT_TRUE(visible);
    EXPECT_NE(hidden.serial, first.serial);
}

TEST_F(ScreenCastStreamTest, WaitForPictureAnswersWhetherSomethingNewIsThere) {
    Connect({});
    Changes();
    EXPECT_FALSE(m_stream->WaitForPicture(0));
    EXPECT_FALSE(m_stream->WaitForPicture(20)) << "nothing was drawn";
    ASSERT_TRUE(m_source->Draw({1, 1, 1, 1}, 0));
    EXPECT_TRUE(m_stream->WaitForPicture(kBound));
    EXPECT_FALSE(m_stream->IsBroken());
}

TEST_F(ScreenCastStreamTest, TheStreamBreaksWhenItsSourceGoesAndKeepsItsLastPicture) {
    Connect({}, 0x445566);
    m_source.reset();
    EXPECT_TRUE(hvtest::WaitUntil([&] { return m_stream->IsBroken(); }, kBound));
    EXPECT_EQ(Pixel(5, 5), 0x445566u);
}

TEST_F(ScreenCastStreamTest, ANodeThatDoesNotExistGivesNoPicture) {
    m_connection = Os::PipeWireConnection::Connect();
    ASSERT_TRUE(m_connection);
    m_stream = std::make_unique<Os::ScreenCastStream>();
    // The connect itself may be accepted; no picture ever comes.
    if (m_stream->Start(m_connection, 999999)) {
        EXPECT_FALSE(m_stream->WaitForPicture(500));
    }
    EXPECT_EQ(m_stream->Width(), 0u);
    std::vector<Win32::RECT> changed;
    EXPECT_FALSE(m_stream->Take(changed, true, nullptr));
}

}  // namespace
