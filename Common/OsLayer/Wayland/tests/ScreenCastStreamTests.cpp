// The pictures and cursor of a screen-cast stream, from a video source of the
// test's own on a private PipeWire daemon.
//
// PipeWire hands a consumer that falls behind the newest buffer only, so the
// tests wait for what the stream shows (a picture, a change, a cursor), never
// for a count of buffers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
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
        // Waited for as a reader waits.
        ASSERT_TRUE(hvtest::WaitUntil(
            [&] {
                m_stream->WaitForPicture(100);
                return m_stream->Width() != 0 && Pixel(0, 0) == background;
            },
            kBound));
    }

    // A change not taken yet is in the stream.
    bool ChangeIn() { return m_stream->WaitForPicture(kBound); }

    // The cursor as the stream describes it, once `shows` holds for it.
    bool CursorWhen(const std::function<bool(const Os::CursorImage&, bool visible)>& shows, Os::CursorImage& cursor,
                    bool& visible) {
        return hvtest::WaitUntil([&] { return m_stream->GetCursor(cursor, visible) && shows(cursor, visible); }, kBound);
    }

    // The mirror's pixel as 0x00RRGGBB (and its fourth byte in `x`); the
    // take hands out the changes.
    uint32_t Pixel(int32_t px, int32_t py, uint8_t* x = nullptr) { return Read(px, py, x, true); }
    // The same, the changes left for the next take (a take whose read fails
    // takes nothing).
    uint32_t Peek(int32_t px, int32_t py) { return Read(px, py, nullptr, false); }
    uint32_t Read(int32_t px, int32_t py, uint8_t* x, bool take) {
        std::vector<Win32::RECT> ignored;
        uint32_t rgb = 0xFF000000u;
        m_stream->Take(ignored, true, [&](const uint8_t* p, size_t stride, uint32_t, uint32_t) {
            const uint8_t* q = p + size_t(py) * stride + size_t(px) * 4;
            rgb = uint32_t{q[2]} << 16 | uint32_t{q[1]} << 8 | q[0];
            if (x) *x = q[3];
            return take;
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
        EXPECT_TRUE(hvtest::WaitUntil([&] { return Pixel(105, 55) == 0xA0B0C0u; }, kBound));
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
        ASSERT_TRUE(ChangeIn());
        const std::vector<Win32::RECT> changed = Changes();
        const Win32::RECT blocks = BlocksOf(c.r, 330, 250);
        EXPECT_TRUE(Cover(changed, blocks));
        EXPECT_EQ(Area(changed), int64_t{blocks.right - blocks.left} * (blocks.bottom - blocks.top));
        EXPECT_GT(m_stream->PicturesWithDamage(), 0u);
    }
}

// The damage of a buffer that follows the one before it (its header's
// sequence number says so) is believed: pixels outside it are not looked at.
// Without the numbers a buffer may follow one the stream never got (PipeWire
// hands a consumer that falls behind the newest buffer only), whose damage
// would be lost: the buffer is compared whole.
TEST_F(ScreenCastStreamTest, PixelsOutsideTheReportedDamageAreLookedAtOnlyWithoutSequenceNumbers) {
    for (const bool numbered : {true, false}) {
        SCOPED_TRACE(numbered ? "numbered buffers" : "buffers without numbers");
        PipeWireProducer::Options options;
        options.numbered = numbered;
        Connect(options);
        Changes();
        // Drawn in two places, reported in one.
        ASSERT_TRUE(m_source->DrawReporting({{10, 10, 8, 8}, {200, 200, 8, 8}}, 0xFF0000, {{10, 10, 8, 8}}));
        ASSERT_TRUE(ChangeIn());
        const std::vector<Win32::RECT> changed = Changes();
        EXPECT_TRUE(Cover(changed, Win32::RECT{0, 0, 2 * kBlock, 2 * kBlock}));
        EXPECT_EQ(Cover(changed, Win32::RECT{192, 192, 208, 208}), !numbered);
        EXPECT_EQ(Pixel(202, 202), numbered ? 0x336699u : 0xFF0000u);
        TearDown();
    }
}

// An empty list says nothing: the buffer is compared whole.
TEST_F(ScreenCastStreamTest, ABufferWithAnEmptyDamageListIsComparedWhole) {
    Connect({});
    Changes();
    ASSERT_TRUE(m_source->DrawReporting({{200, 200, 8, 8}}, 0xFF0000, {}));
    ASSERT_TRUE(ChangeIn());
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
    ASSERT_TRUE(ChangeIn());
    const std::vector<Win32::RECT> changed = Changes();
    const Win32::RECT blocks = BlocksOf({40, 40, 20, 4}, 320, 240);
    EXPECT_TRUE(Cover(changed, blocks));
    EXPECT_EQ(Area(changed), int64_t{blocks.right - blocks.left} * (blocks.bottom - blocks.top));
    EXPECT_EQ(m_stream->PicturesWithDamage(), 0u);
    // Drawn the same again (with one new pixel elsewhere, to know the buffer
    // is in): only the new pixel's block changed.
    ASSERT_TRUE(m_source->DrawMany({{40, 40, 20, 4}, {200, 200, 1, 1}}, 0xFFFFFF));
    ASSERT_TRUE(ChangeIn());
    const std::vector<Win32::RECT> again = Changes();
    EXPECT_TRUE(Cover(again, Win32::RECT{192, 192, 208, 208}));
    EXPECT_EQ(Area(again), int64_t{kBlock} * kBlock);
}

// Several buffers between two takes: the blocks changed in any of them are
// handed out together, also one changed back meanwhile. The last two
// buffers go out back to back: PipeWire may hand over the newest only (it
// does on a busy computer), and what changed is handed out all the same.
TEST_F(ScreenCastStreamTest, ChangesBetweenTwoTakesAreGathered) {
    for (const bool numbered : {false, true}) {
        SCOPED_TRACE(numbered ? "numbered buffers" : "buffers without numbers");
        PipeWireProducer::Options options;
        options.numbered = numbered;
        Connect(options);
        Changes();
        ASSERT_TRUE(m_source->Draw({0, 0, 4, 4}, 0x111111));
        ASSERT_TRUE(ChangeIn());
        ASSERT_TRUE(m_source->Draw({300, 220, 4, 4}, 0x222222));
        ASSERT_TRUE(m_source->Draw({0, 0, 4, 4}, 0x336699));  // back as it was: still handed out
        // Taken once the stream shows the last picture: all of it in one take.
        ASSERT_TRUE(hvtest::WaitUntil([&] { return Peek(1, 1) == 0x336699u && Peek(301, 221) == 0x222222u; }, kBound))
            << "the stream never showed the last picture";
        const std::vector<Win32::RECT> changed = Changes();
        EXPECT_TRUE(Cover(changed, Win32::RECT{0, 0, kBlock, kBlock}));
        EXPECT_TRUE(Cover(changed, Win32::RECT{288, 208, 304, 224}));
        EXPECT_EQ(Area(changed), 2 * int64_t{kBlock} * kBlock);
        EXPECT_FALSE(m_stream->WaitForPicture(0)) << "the take handed everything out";
        TearDown();
    }
}

// A buffer that never reached the stream: the next one, which reports its
// own change only, still brings the lost change.
TEST_F(ScreenCastStreamTest, AChangeInABufferThatNeverArrivedComesWithTheNext) {
    for (const bool numbered : {false, true}) {
        SCOPED_TRACE(numbered ? "numbered buffers" : "buffers without numbers");
        PipeWireProducer::Options options;
        options.numbered = numbered;
        Connect(options);
        Changes();
        m_source->DrawLost({100, 100, 4, 4}, 0xFF0000);
        ASSERT_TRUE(m_source->Draw({10, 10, 4, 4}, 0x00FF00));
        ASSERT_TRUE(ChangeIn());
        const std::vector<Win32::RECT> changed = Changes();
        EXPECT_TRUE(Cover(changed, Win32::RECT{96, 96, 112, 112})) << "the lost buffer's change";
        EXPECT_TRUE(Cover(changed, Win32::RECT{0, 0, kBlock, kBlock}));
        EXPECT_EQ(Area(changed), 2 * int64_t{kBlock} * kBlock);
        EXPECT_EQ(Pixel(101, 101), 0xFF0000u);
        TearDown();
    }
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
    ASSERT_TRUE(ChangeIn());
    const std::vector<Win32::RECT> changed = Changes();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].left, 0);
    EXPECT_EQ(changed[0].top, 0);
    EXPECT_EQ(changed[0].right, 624);
    EXPECT_EQ(changed[0].bottom, 464);

    // Fewer than the limit stay separate.
    ASSERT_TRUE(m_source->DrawMany({{3, 3, 1, 1}, {300, 300, 1, 1}}, 0x000000));
    ASSERT_TRUE(ChangeIn());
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
        ASSERT_TRUE(CursorWhen([](const Os::CursorImage& c, bool) { return !c.argb.empty(); }, cursor, visible));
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
    Os::CursorImage first, moved, hidden;
    bool visible = false;
    ASSERT_TRUE(CursorWhen([](const Os::CursorImage& c, bool) { return !c.argb.empty(); }, first, visible));

    ASSERT_TRUE(m_source->MoveCursor(-5, 300));  // off the stream: reported all the same
    ASSERT_TRUE(CursorWhen([](const Os::CursorImage& c, bool) { return c.x == -5; }, moved, visible));
    EXPECT_TRUE(visible);
    EXPECT_EQ(moved.y, 300);
    EXPECT_EQ(moved.serial, first.serial) << "the same shape";
    EXPECT_EQ(moved.argb, first.argb);

    ASSERT_TRUE(m_source->HideCursor());
    EXPECT_TRUE(CursorWhen([](const Os::CursorImage&, bool v) { return !v; }, hidden, visible));

    ASSERT_TRUE(m_source->SetCursor(1, 2, 1, 1, 0, 0, {0xFF00FF00}));
    ASSERT_TRUE(CursorWhen([](const Os::CursorImage&, bool v) { return v; }, hidden, visible));
    EXPECT_EQ(hidden.x, 1);
    EXPECT_EQ(hidden.argb, std::vector<uint32_t>{0xFF00FF00});
    EXPECT_NE(hidden.serial, first.serial);
}

// A stream whose first picture is slow to come is not paused meanwhile: there
// was nothing to read. The picture comes in, and with it the stream's size,
// though nobody reads.
TEST_F(ScreenCastStreamTest, AStreamIsNotPausedBeforeItsFirstPicture) {
    PipeWireProducer::Options options;
    options.pictureAtOnce = false;
    m_source = std::make_unique<PipeWireProducer>(options);
    ASSERT_TRUE(m_source->Start()) << m_source->error();
    m_connection = Os::PipeWireConnection::Connect();
    ASSERT_TRUE(m_connection);
    ASSERT_TRUE(m_stream->Start(m_connection, m_source->NodeId()));
    ASSERT_TRUE(m_source->WaitForConsumer());
    // Over more than two seconds without a picture it stays unpaused.
    EXPECT_FALSE(hvtest::WaitUntil([&] { return m_stream->IsPaused(); }, 2 * Os::ScreenCastStream::kIdlePauseMs + 500));
    EXPECT_EQ(m_source->Pauses(), 0u);
    ASSERT_TRUE(m_source->Fill(0x445566));
    EXPECT_TRUE(hvtest::WaitUntil([&] { return m_stream->Width() == 320 && m_stream->Height() == 240; }, kBound));
    EXPECT_EQ(Pixel(0, 0), 0x445566u);
}

// The source's first picture went in a buffer that never arrives (sent
// before this side could take it), and the source sends no other while its
// screen stays as it is. A reader waits: the stream asks the source again, and
// the picture comes.
TEST_F(ScreenCastStreamTest, AFirstPictureThatNeverArrivesIsAskedForAgainWhileAReaderWaits) {
    PipeWireProducer::Options options;
    options.firstPictureLost = true;
    m_source = std::make_unique<PipeWireProducer>(options);
    ASSERT_TRUE(m_source->Start()) << m_source->error();
    m_source->Paint({0, 0, 320, 240}, 0x445566);
    m_connection = Os::PipeWireConnection::Connect();
    ASSERT_TRUE(m_connection);
    ASSERT_TRUE(m_stream->Start(m_connection, m_source->NodeId()));
    ASSERT_TRUE(m_source->WaitForConsumer());
    ASSERT_TRUE(m_stream->WaitForPicture(kBound)) << "the first picture was never asked for again";
    EXPECT_EQ(m_stream->Width(), 320u);
    EXPECT_EQ(Pixel(0, 0), 0x445566u);
    EXPECT_GE(m_source->Pauses(), 1u);
}

// Nobody reads the stream: it is paused, and the source stops sending. Read
// again, it goes on, and the source sends the picture it has now (as GNOME's
// Mutter does), drawn while nobody read.
TEST_F(ScreenCastStreamTest, AStreamNobodyReadsIsPausedAndGoesOnWithTheNewestPictureWhenRead) {
    Connect({});
    Changes();
    ASSERT_TRUE(m_source->SetCursor(10, 10, 1, 1, 0, 0, {0xFFFFFFFF}));
    ASSERT_TRUE(hvtest::WaitUntil([&] { return m_stream->IsPaused(); }, kBound));
    ASSERT_TRUE(m_source->WaitForPause());
    Os::CursorImage cursor;
    bool visible = false;
    EXPECT_FALSE(m_stream->GetCursor(cursor, visible)) << "a paused stream's cursor is an old one";
    m_source->Paint({100, 100, 4, 4}, 0xFF0000);
    EXPECT_TRUE(m_stream->WaitForPicture(kBound));
    EXPECT_FALSE(m_stream->IsPaused());
    const std::vector<Win32::RECT> changed = Changes();
    EXPECT_TRUE(Cover(changed, Win32::RECT{96, 96, 112, 112}));
    EXPECT_EQ(Area(changed), int64_t{kBlock} * kBlock);
    EXPECT_EQ(Pixel(101, 101), 0xFF0000u);
    EXPECT_TRUE(m_stream->GetCursor(cursor, visible));
}

// A stream that is read and brings nothing for a second asks the source for
// its picture again (GNOME's Mutter may keep back the last frame of an
// animation): a change the source never sent comes. Once answered, it asks
// no more for a while (only to learn, five quiet seconds later, that the
// source still paints).
TEST_F(ScreenCastStreamTest, AQuietStreamThatIsReadAsksForThePictureAgainUntilAnswered) {
    Connect({});
    Changes();
    m_source->Paint({100, 100, 4, 4}, 0xFF0000);  // shown, never sent
    ASSERT_TRUE(m_stream->WaitForPicture(kBound)) << "the change was never asked for";
    const std::vector<Win32::RECT> changed = Changes();
    EXPECT_TRUE(Cover(changed, Win32::RECT{96, 96, 112, 112}));
    EXPECT_EQ(Area(changed), int64_t{kBlock} * kBlock);
    EXPECT_EQ(Pixel(101, 101), 0xFF0000u);
    const uint64_t asked = m_source->Pauses();
    EXPECT_GE(asked, 1u);
    // Answered: over more than two quiet seconds nothing comes and the
    // source is not paused again.
    EXPECT_FALSE(m_stream->WaitForPicture(2 * Os::ScreenCastStream::kIdlePauseMs + 500));
    EXPECT_EQ(m_source->Pauses(), asked);
    // A new picture, then a quiet second: asked again.
    ASSERT_TRUE(m_source->Draw({10, 10, 1, 1}, 0x00FF00));
    ASSERT_TRUE(ChangeIn());
    Changes();
    m_source->Paint({200, 200, 4, 4}, 0x0000FF);
    ASSERT_TRUE(m_stream->WaitForPicture(kBound));
    EXPECT_EQ(Pixel(201, 201), 0x0000FFu);
    EXPECT_GT(m_source->Pauses(), asked);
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

// A still screen answers each ask with its picture; a compositor that hangs
// (GNOME's Mutter ending with a remote-desktop session open spins and paints
// no more) answers nothing, and its stream is broken a few seconds later.
TEST_F(ScreenCastStreamTest, AStreamWhoseSourceStopsPaintingBreaksWhileItIsRead) {
    Connect({}, 0x556677);
    // Read as a viewer reads a still screen: asked, answered, never broken.
    // (Longer than a source that answers nothing is given.)
    const uint64_t asked = m_source->Pauses();
    const auto still = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    while (std::chrono::steady_clock::now() < still) {
        if (m_stream->WaitForPicture(100)) Changes();
        ASSERT_FALSE(m_stream->IsBroken()) << m_stream->WhyBroken();
    }
    EXPECT_GT(m_source->Pauses(), asked) << "the still stream was asked for its picture";
    EXPECT_EQ(m_stream->WhyBroken(), "");

    m_source->Freeze();
    EXPECT_TRUE(hvtest::WaitUntil(
        [&] {
            m_stream->WaitForPicture(100);
            return m_stream->IsBroken();
        },
        kBound));
    EXPECT_EQ(m_stream->WhyBroken(), "it answers no request for its picture");
    EXPECT_EQ(Pixel(5, 5), 0x556677u) << "the last picture stays";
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
