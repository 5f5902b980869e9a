/*
 * Drives a remote view through Qt events and a fake client, and checks what it sends, shows and
 * remembers. The fixture builds a view over a client and a manual clock; a display state goes in
 * through the client and takes effect at the next refresh, while keys and clicks go in as Qt
 * events and are taken back from the client's record. Time passes when a test advances the clock,
 * and overlay timer ticks are direct calls, so the time limits can be checked to the millisecond.
 * The clipboard tests add an in-memory clipboard, and the last test uses a real X server to
 * compare whole keyboard layouts.
 */
#include "UILib/RemoteView/BaseRemoteView.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include <X11/keysym.h>

#include "Base/Exception.h"
#include "RemoteDisplay/Model/FrameCounter.h"
#include "RemoteViewTestSupport.h"

using namespace uitest;
using Base::String;

namespace {

// Common ground of the view tests: one created view on a fake client. Members are declared so that
// the clock and the client come before the view that uses them.
class ViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        client = new FakeRemoteClient();
        // The view is given the address of the clock, so the clock has to outlive it. The client
        // is shared: the test keeps its own pointer to look at what the view sent.
        view = std::make_unique<TestView>(SmartPtr<CRemoteClientBase>(client.Get()), &clock);
        ASSERT_EQ(view->Create(), 1);
    }
    // Runs before the fixture's members are destroyed, so the view goes while the clock, the
    // client and a derived fixture's clipboard still exist. A test that has already reset the view
    // is fine, since resetting an empty unique_ptr does nothing.
    void TearDown() override { view.reset(); }

    // The order matters: the refresh works with the client size and the state it finds, so both
    // are in place before it. Scale mode and zoom factor have to be set before this call for the
    // same reason.
    void Show(SmartPtr<CDisplayState> s, int cw, int ch) {
        SetClientSize(view.get(), cw, ch);
        client->SetState(s);
        view->RefreshFromRemoteState();
    }
    // Flattens the border into left, right, top, bottom, width, height, so that one comparison
    // covers all six. Width and height are those of the scaled picture, not of the window: left +
    // width + right gives the client width.
    std::vector<int> Border() {
        auto b = view->GetBorderSize();
        return {b->left, b->right, b->top, b->bottom, b->width, b->height};
    }
    // The keysym goes in as the native virtual key, where Qt puts it on X11, and the native scan
    // code is 0. With key 0 the view has nothing but the keysym to go by.
    void Key(QEvent::Type type, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, uint32_t keysym = 0) {
        QKeyEvent e(type, key, mods, 0, keysym, 0);
        QCoreApplication::sendEvent(view.get(), &e);
    }
    // Sent to the viewport, since a Qt scroll area gets its mouse events there. The last but one
    // argument is the set of buttons held after the event, so a release reports none.
    void Mouse(QEvent::Type type, QPoint p, Qt::MouseButton button) {
        QMouseEvent e(type, QPointF(p), view->viewport()->mapToGlobal(QPointF(p)), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &e);
    }

    Os::ManualClock clock{1000};
    SmartPtr<FakeRemoteClient> client;
    std::unique_ptr<TestView> view;
};

using KeyList = std::vector<std::pair<uint32_t, uint16_t>>;
// First halves of the pairs in a KeyList; the second half is the virtual key code.
constexpr uint32_t kDown = KeyboardEventType_KeyDown, kUp = KeyboardEventType_KeyUp;

// These exceptions are thrown as pointers, so the handler catches a pointer and has to delete it.
// FAIL() returns from the test, so it is reached, and ends the test, only if the constructor did
// not throw.
TEST(BaseRemoteViewArgs, NullClientAndNullWindowThrow) {
    try {
        CRemoteViewD2D view(nullptr);
        FAIL();
    } catch (Base::ArgumentNullException* e) {
        EXPECT_EQ(e->get_Message().ToUtf8String(), "Argument remoteClient is NULL");
        delete e;
    }
    try {
        SmartPtr<CRemoteViewUpdateCallback> cb =
            new CRemoteViewUpdateCallback(0, std::make_shared<std::atomic<int32_t>>(0));
        FAIL();
    } catch (Base::ArgumentNullException* e) {
        EXPECT_EQ(e->get_Message().ToUtf8String(), "Argument hRemoteViewWnd is NULL");
        delete e;
    }
}

// The call under test is the Create in SetUp. The callback handed to the client has to carry the
// id of this very window, because updates are posted to it from other threads.
TEST_F(ViewTest, CreateStartsPollingWithTheUpdateCallback) {
    EXPECT_EQ(client->pollingStarts, 1);
    ASSERT_TRUE(client->callback);
    auto* cb = dynamic_cast<CRemoteViewUpdateCallback*>(client->callback.Get());
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(cb->get_Window(), view->GetWindowId());
    EXPECT_TRUE(Os::IsWindow(view->GetWindowId()));
}

TEST_F(ViewTest, BordersByScaleMode) {
    struct Case {
        int rw, rh, cw, ch, mode;
        float zoom;
        std::vector<int> expected;  // left, right, top, bottom, width, height
    };
    // The scale is the smaller of the two ratios, and sizes are cut to whole pixels: 1920x1080 in
    // 803x451 gives 451/1080 = 0.4176, so 801.78 becomes 801 and the 2 pixels left are split 1 and
    // 1. An odd rest goes to the right or bottom: 803 - 800 = 3 becomes 1 and 2. FitToWindow also
    // enlarges, ShrinkOversized does not, and an unknown mode such as 7 gives an empty border.
    const Case cases[] = {
        {400, 300, 800, 600, CBaseRemoteView::FitToWindow, 1.0f, {0, 0, 0, 0, 800, 600}},
        {400, 300, 800, 600, CBaseRemoteView::ShrinkOversized, 1.0f, {200, 200, 150, 150, 400, 300}},
        {1920, 1080, 803, 450, CBaseRemoteView::FitToWindow, 1.0f, {1, 2, 0, 0, 800, 450}},
        {1920, 1080, 803, 451, CBaseRemoteView::ShrinkOversized, 1.0f, {1, 1, 0, 0, 801, 451}},
        {400, 300, 801, 601, CBaseRemoteView::ActualSize, 1.0f, {200, 201, 150, 151, 400, 300}},
        {400, 300, 800, 600, CBaseRemoteView::Zoom, 0.5f, {300, 300, 225, 225, 200, 150}},
        {400, 300, 800, 600, 7, 1.0f, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // One view serves all the cases, so mode and factor are set each time; the factor counts
        // in Zoom mode.
        view->ScaleMode = c.mode;
        view->ZoomFactor = c.zoom;
        Show(OneMonitor(c.rw, c.rh), c.cw, c.ch);
        EXPECT_EQ(Border(), c.expected) << c.rw << "x" << c.rh << " in " << c.cw << "x" << c.ch << " mode " << c.mode;
    }
    // Losing the state has to clear the border as well, not leave that of the last picture.
    client->SetState(nullptr);
    view->RefreshFromRemoteState();
    EXPECT_EQ(Border(), (std::vector<int>{0, 0, 0, 0, 0, 0}));
}

TEST_F(ViewTest, ZoomShowsBarsAndAResizeKeepsTheRelativePosition) {
    view->ScaleMode = CBaseRemoteView::Zoom;
    view->ZoomFactor = 4.0f;
    Show(OneMonitor(1920, 1080), 800, 600);
    QScrollBar* h = view->horizontalScrollBar();
    EXPECT_TRUE(h->isEnabled());
    EXPECT_TRUE(view->verticalScrollBar()->isEnabled());
    // 1920 x 4.0 = 7680 pixels of scaled picture, of which the window shows a page of 800.
    EXPECT_EQ(view->ScrollBars().displayCx, 7680);
    EXPECT_EQ(h->maximum(), 7680 - 800);  // the handlers reach display - page
    EXPECT_EQ(h->pageStep(), 800);
    EXPECT_EQ(h->singleStep(), 8);
    h->setValue(3000);
    EXPECT_EQ(view->ScrollBars().scrollX, 3000);
    // The offset is scaled with the page: 3000 x 400 / 800 = 1500. The picture itself stays 7680
    // wide, since the zoom factor does not depend on the window.
    SetClientSize(view.get(), 400, 300);
    EXPECT_EQ(view->ScrollBars().scrollX, 1500);
    EXPECT_EQ(view->ScrollBars().pageCx, 400);
    // At the end of the range, an update keeps it at display - page - 1.
    h->setValue(h->maximum());
    EXPECT_EQ(view->ScrollBars().scrollX, 7680 - 400);
    // The bar can be moved to 7680 - 400 = 7280, but a refresh limits the offset to one less,
    // 7279. The two limits differ on purpose of this check, so a change to either one shows here.
    view->RefreshFromRemoteState();
    EXPECT_EQ(view->ScrollBars().scrollX, 7680 - 400 - 1);
    // Fitting again: nothing scrolls, the bars stay shown but disabled.
    view->ScaleMode = CBaseRemoteView::FitToWindow;
    view->RefreshFromRemoteState();
    EXPECT_FALSE(h->isEnabled());
    EXPECT_TRUE(h->isVisible());
    // The offset has to return to 0 when the picture fits; an old one would shift the picture and
    // the mouse mapping.
    EXPECT_EQ(view->ScrollBars().scrollX, 0);
}

TEST_F(ViewTest, MappingMarginsLastRowAndNegativeBounds) {
    view->ScaleMode = CBaseRemoteView::ShrinkOversized;
    Show(OneMonitor(400, 300), 800, 600);
    int x = -1, y = -1;
    // The picture covers x from 200 to 599 and y from 150 to 449. So 199 and 600 are the first
    // pixels outside it, and (200, 150) is its first pixel, remote (0, 0).
    EXPECT_EQ(view->MapToRemote(QPoint(199, 300), &x, &y), 0);
    EXPECT_EQ(view->MapToRemote(QPoint(600, 300), &x, &y), 0);  // right margin
    EXPECT_EQ(view->MapToRemote(QPoint(200, 150), &x, &y), 1);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(0, 0));
    // A click in the margin sends nothing.
    Mouse(QEvent::MouseButtonPress, QPoint(100, 300), Qt::LeftButton);
    EXPECT_TRUE(client->TakeMouse().empty());

    view->ScaleMode = CBaseRemoteView::ActualSize;
    Show(OneMonitor(640, 480), 800, 600);
    // At actual size the margins are 80 and 60, and the last remote pixel (639, 479) has to be
    // reachable while one further right is not. The way back through MapFromRemote has to give the
    // same view point.
    EXPECT_EQ(view->MapToRemote(QPoint(80 + 639, 60 + 479), &x, &y), 1);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(639, 479));
    EXPECT_EQ(view->MapToRemote(QPoint(80 + 640, 60), &x, &y), 0);
    int vx = 0, vy = 0;
    EXPECT_EQ(view->MapFromRemote(QPoint(639, 479), &vx, &vy, nullptr, nullptr), 1);
    EXPECT_EQ(std::make_pair(vx, vy), std::make_pair(80 + 639, 60 + 479));

    view->ScaleMode = CBaseRemoteView::FitToWindow;
    // A monitor to the left of the primary one has negative coordinates. Together the two are
    // 3840x1080, scaled by 800/3840 to 800x225, which leaves 375 rows, split 187 and 188. View x =
    // 0 is therefore remote x = -1920, not 0.
    Show(MakeState({{Win32::RECT{-1920, 0, 0, 1080}, Solid(1920, 1080, 0xFF)},
                    {Win32::RECT{0, 0, 1920, 1080}, Solid(1920, 1080, 0xFF00)}}),
         800, 600);
    EXPECT_EQ(Border(), (std::vector<int>{0, 0, 187, 188, 800, 225}));
    EXPECT_EQ(view->MapToRemote(QPoint(0, 187), &x, &y), 1);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(-1920, 0));
    EXPECT_EQ(view->MapFromRemote(QPoint(-1920, 0), &vx, &vy, nullptr, nullptr), 1);
    EXPECT_EQ(std::make_pair(vx, vy), std::make_pair(0, 187));
    // Clicks are sent at the mapped point.
    Mouse(QEvent::MouseButtonPress, QPoint(400, 300), Qt::RightButton);
    Mouse(QEvent::MouseButtonRelease, QPoint(400, 300), Qt::RightButton);
    const auto sent = client->TakeMouse();
    ASSERT_EQ(sent.size(), 2u);
    // One view pixel is 3840/800 = 4.8 remote pixels: x = 400 x 4.8 - 1920 = 0, and y = (300 -
    // 187) x 4.8 = 542.4, cut to 542.
    EXPECT_EQ(sent[0], (FakeRemoteClient::Mouse{MOUSEEVENTF_RIGHTDOWN, 0, 542, 0}));
    EXPECT_EQ(sent[1].type, static_cast<uint32_t>(MOUSEEVENTF_RIGHTUP));
}

// Each case sends one press and takes everything the client got, so an empty list means that the
// key must not be passed on at all.
TEST_F(ViewTest, KeyRules) {
    Show(OneMonitor(640, 480), 640, 480);
    struct Case {
        const char* what;
        int key;
        Qt::KeyboardModifiers mods;
        uint32_t keysym;
        KeyList expected;
    };
    // Backquote stands in for Escape. With Ctrl held, Control is released on the other side first,
    // otherwise Escape would arrive there as Ctrl+Esc. Cases with key 0 are recognised by keysym
    // alone, and a shifted character is sent as its key: "!" is 0x31, the key of the digit 1, with
    // no Shift added.
    const Case cases[] = {
        {"Ctrl+`", Qt::Key_QuoteLeft, Qt::ControlModifier, 0, {{kUp, VK::CONTROL}, {kDown, VK::ESCAPE}}},
        {"`", Qt::Key_QuoteLeft, Qt::NoModifier, 0, {{kDown, VK::ESCAPE}}},
        {"` by keysym", 0, Qt::NoModifier, XK_grave, {{kDown, VK::ESCAPE}}},
        {"Tab", Qt::Key_Tab, Qt::NoModifier, 0, {{kDown, VK::TAB}}},
        {"Alt+Tab", Qt::Key_Tab, Qt::AltModifier, 0, {}},
        {"Win", Qt::Key_Super_L, Qt::NoModifier, 0, {}},
        {"Win by keysym", 0, Qt::NoModifier, XK_Super_R, {}},
        {"PrintScreen", Qt::Key_Print, Qt::NoModifier, XK_Print, {}},
        {"Alt+F4", Qt::Key_F4, Qt::AltModifier, 0, {{kDown, VK::F4}}},
        {"Ctrl+Esc", Qt::Key_Escape, Qt::ControlModifier, 0, {}},
        {"Alt+Esc", Qt::Key_Escape, Qt::AltModifier, 0, {}},
        {"Esc", Qt::Key_Escape, Qt::NoModifier, 0, {{kDown, VK::ESCAPE}}},
        {"Alt", Qt::Key_Alt, Qt::AltModifier, XK_Alt_L, {{kDown, VK::MENU}}},
        {"F10", Qt::Key_F10, Qt::NoModifier, 0, {{kDown, VK::F10}}},
        {"! by keysym", Qt::Key_Exclam, Qt::ShiftModifier, XK_exclam, {{kDown, 0x31}}},
        {"A", Qt::Key_A, Qt::ShiftModifier, 0, {{kDown, 0x41}}},
    };
    for (const Case& c : cases) {
        Key(QEvent::KeyPress, c.key, c.mods, c.keysym);
        EXPECT_EQ(client->TakeKeys(), c.expected) << c.what;
    }
    // Releases are sent too, even with Alt held; without them the key would stay down on the other
    // side.
    Key(QEvent::KeyRelease, Qt::Key_F4, Qt::AltModifier);
    EXPECT_EQ(client->TakeKeys(), (KeyList{{kUp, VK::F4}}));
    // Paused or disabled: nothing at all.
    view->Paused = 1;
    Key(QEvent::KeyPress, Qt::Key_A);
    view->Paused = 0;
    // Paused is cleared first, so that InputDisabled alone has to stop both the key and the click.
    view->InputDisabled = 1;
    Key(QEvent::KeyPress, Qt::Key_A);
    Mouse(QEvent::MouseButtonPress, QPoint(10, 10), Qt::LeftButton);
    EXPECT_TRUE(client->TakeKeys().empty());
    EXPECT_TRUE(client->TakeMouse().empty());
}

// Qt would use these keys itself, Tab to move the focus and Alt or F10 for menus. Accepting the
// ShortcutOverride makes Qt deliver the key as an ordinary press instead of looking for a
// shortcut.
TEST_F(ViewTest, TabAltAndF10StayInTheView) {
    Show(OneMonitor(640, 480), 640, 480);
    for (int key : {Qt::Key_Tab, Qt::Key_Alt, Qt::Key_F10}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        // Qt creates events already accepted, so the flag is cleared first; otherwise the check
        // would pass without the view doing anything.
        press.ignore();
        QCoreApplication::sendEvent(view.get(), &press);
        EXPECT_TRUE(press.isAccepted()) << key;
        QKeyEvent shortcut(QEvent::ShortcutOverride, key, Qt::NoModifier);
        shortcut.ignore();
        QCoreApplication::sendEvent(view.get(), &shortcut);
        EXPECT_TRUE(shortcut.isAccepted()) << key;
    }
}

// A key let go while another window has the focus sends no release to the view, so the modifiers
// are released on leaving. No key was pressed here: the releases are sent whether or not the view
// saw a press. Left Ctrl, Alt and right Alt are covered, Shift is not.
TEST_F(ViewTest, FocusLossReleasesControlAndAltNotShift) {
    Show(OneMonitor(640, 480), 640, 480);
    // Empties the record, so that what follows holds only what the focus change caused.
    client->TakeKeys();
    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(view.get(), &out);
    EXPECT_EQ(client->TakeKeys(), (KeyList{{kUp, VK::CONTROL}, {kUp, VK::MENU}, {kUp, VK::RMENU}}));
}

// Qt reports the second press of a double click as MouseButtonDblClick in place of a press. It has
// to go out as another button-down, or the other side would see two releases after one press and
// no double click.
TEST_F(ViewTest, DoubleClickIsTwoPresses) {
    view->ScaleMode = CBaseRemoteView::ActualSize;
    Show(OneMonitor(640, 480), 640, 480);
    const QPoint p(20, 30);
    Mouse(QEvent::MouseButtonPress, p, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, p, Qt::LeftButton);
    Mouse(QEvent::MouseButtonDblClick, p, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, p, Qt::LeftButton);
    const auto sent = client->TakeMouse();
    const std::vector<FakeRemoteClient::Mouse> expected = {{MOUSEEVENTF_LEFTDOWN, 20, 30, 0},
                                                           {MOUSEEVENTF_LEFTUP, 20, 30, 0},
                                                           {MOUSEEVENTF_LEFTDOWN, 20, 30, 0},
                                                           {MOUSEEVENTF_LEFTUP, 20, 30, 0}};
    EXPECT_EQ(sent, expected);
    // Wheel: the signed delta at (0, 0), not mapped; X buttons with their number.
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view->viewport(), &wheel);
    Mouse(QEvent::MouseButtonPress, p, Qt::XButton2);
    const auto more = client->TakeMouse();
    ASSERT_EQ(more.size(), 2u);
    // The signed delta travels in an unsigned field: -240, two notches towards the user, becomes
    // 4294967056 and keeps its bits.
    EXPECT_EQ(more[0], (FakeRemoteClient::Mouse{MOUSEEVENTF_WHEEL, 0, 0, static_cast<uint32_t>(-240)}));
    EXPECT_EQ(more[1], (FakeRemoteClient::Mouse{MOUSEEVENTF_XDOWN, 20, 30, 2}));
}

// A move is sent when more than the interval has passed since the last one sent, so exactly 3 ms
// is still too soon. Dropped moves do not restart the wait: the fourth move comes 1 ms after the
// third but 4 ms after the first, and is sent.
TEST_F(ViewTest, MovesWithinTheIntervalAreDropped) {
    auto config = CRemoteDisplayGlobalConfig::GetInstance();
    // The configuration is one instance shared with the other tests, so the value is put back,
    // before the checks are made.
    const uint32_t saved = config->MouseMoveIntervalMs.load();
    config->MouseMoveIntervalMs = 3;
    view->ScaleMode = CBaseRemoteView::ActualSize;
    Show(OneMonitor(640, 480), 640, 480);
    clock.AdvanceMs(4);
    view->OnMouseMove(QPoint(1, 1));  // sent
    clock.AdvanceMs(2);
    view->OnMouseMove(QPoint(2, 2));  // 2 ms: dropped
    clock.AdvanceMs(1);
    view->OnMouseMove(QPoint(3, 3));  // 3 ms: still dropped
    clock.AdvanceMs(1);
    view->OnMouseMove(QPoint(4, 4));  // 4 ms: sent
    config->MouseMoveIntervalMs = saved;
    const auto sent = client->TakeMouse();
    const std::vector<FakeRemoteClient::Mouse> expected = {{MOUSEEVENTF_MOVE, 1, 1, 0}, {MOUSEEVENTF_MOVE, 4, 4, 0}};
    EXPECT_EQ(sent, expected);
}

// 8 x 125 = 1000 updates may leave at most one message per thread waiting. The main thread handles
// no events until the threads have ended, so the count stands still while it is checked.
TEST_F(ViewTest, UpdatesFromManyThreadsPostFewMessages) {
    client->SetState(OneMonitor(64, 48));
    // A pointer of the test's own keeps the callback alive after the view has gone, which the
    // second half depends on.
    SmartPtr<CDisplayUpdateCallback> cb = client->callback;
    ASSERT_TRUE(cb);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([cb]() {
            for (int i = 0; i < 125; ++i) cb->OnDisplayUpdate();
        });
    for (auto& t : threads) t.join();
    const int32_t posted = view->PendingUpdates();
    EXPECT_GE(posted, 1);
    EXPECT_LE(posted, 8);
    const int readsBefore = client->stateReads.load();
    QCoreApplication::processEvents();
    EXPECT_EQ(view->PendingUpdates(), 0);
    EXPECT_EQ(client->stateReads.load() - readsBefore, posted);  // one refresh a message
    ASSERT_TRUE(view->GetState());

    // After the view is gone, the callback posts nothing and touches nothing.
    const Os::HWND hwnd = view->GetWindowId();
    view.reset();
    EXPECT_FALSE(Os::IsWindow(hwnd));
    const int readsAfter = client->stateReads.load();
    std::vector<std::thread> late;
    for (int t = 0; t < 4; ++t)
        late.emplace_back([cb]() {
            // The callback still answers 1 when its view is gone: a late update is no error for
            // the polling side, it just has no effect. The unchanged number of state reads below
            // shows that no refresh followed.
            for (int i = 0; i < 50; ++i) EXPECT_EQ(cb->OnDisplayUpdate(), 1);
        });
    for (auto& t : late) t.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(client->stateReads.load(), readsAfter);
}

class ClipboardViewTest : public ViewTest {
protected:
    void SetUp() override {
        // Has to come first: it creates the view whose clipboard is replaced here. From then on
        // the tests neither read nor change the clipboard of the desktop.
        ViewTest::SetUp();
        board = new CMemoryClipboard();
        view->clipboard = board.Get();
    }
    SmartPtr<CMemoryClipboard> board;
};

// The second argument of SetSystemClipboard is the owner window, 0 for some other program. Only
// "hello" may go out, so the count stays at 1 through each of the later cases.
TEST_F(ClipboardViewTest, LocalTextIsSentUnlessTheViewOwnsItOrItIsTooLarge) {
    ASSERT_EQ(CClipboardState(String(u"hello")).SetSystemClipboard(board.Get(), 0), 1);
    view->OnClipboardChanged();
    ASSERT_EQ(client->clipboards.size(), 1u);
    EXPECT_EQ(client->clipboards[0]->GetText().ToUtf8String(), "hello");

    // Text the view itself put on the clipboard came from the other side; sending it back would
    // make the two computers echo each other.
    ASSERT_EQ(CClipboardState(String(u"mine")).SetSystemClipboard(board.Get(), view->GetWindowId()), 1);
    view->OnClipboardChanged();
    EXPECT_EQ(client->clipboards.size(), 1u);

    view->clipboardIntegration = 0;
    ASSERT_EQ(CClipboardState(String(u"off")).SetSystemClipboard(board.Get(), 0), 1);
    view->OnClipboardChanged();
    EXPECT_EQ(client->clipboards.size(), 1u);
    // Switched on again, so that in the next case the size alone holds the text back.
    view->clipboardIntegration = 1;

    // 2 x length + 6 = 0x3200002 bytes: one pair above the limit.
    std::u16string big(0x18FFFFE, u'x');
    ASSERT_EQ(CClipboardState(String(big.c_str())).SetSystemClipboard(board.Get(), 0), 1);
    view->OnClipboardChanged();
    EXPECT_EQ(client->clipboards.size(), 1u);
}

// Each display state carries the clipboard record, not just the first one after a copy. The view
// has to apply a record once, or every refresh would overwrite what the user has copied here
// since.
TEST_F(ClipboardViewTest, ReceivedTextLandsOnce) {
    SmartPtr<CDisplayState> s = OneMonitor(64, 48);
    s->set_Clipboard(new CClipboardState(String(u"from there")));
    client->SetState(s);
    view->RefreshFromRemoteState();
    EXPECT_EQ(board->OpenCount(), 1);
    SmartPtr<CClipboardState> local = CClipboardState::FromSystemClipboard(board.Get());
    ASSERT_TRUE(local);
    EXPECT_EQ(local->GetText().ToUtf8String(), "from there");
    // Read after the check above, so that the number already includes whatever opening that check
    // caused.
    const int opens = board->OpenCount();
    // The user copies something here; later states carry the same record.
    ASSERT_EQ(CClipboardState(String(u"newer")).SetSystemClipboard(board.Get(), 0), 1);
    view->RefreshFromRemoteState();
    view->RefreshFromRemoteState();
    EXPECT_EQ(board->OpenCount(), opens + 1);  // only the user's write
    EXPECT_EQ(CClipboardState::FromSystemClipboard(board.Get())->GetText().ToUtf8String(), "newer");
    // A new record from the other computer is applied.
    SmartPtr<CDisplayState> next = OneMonitor(64, 48);
    next->set_Clipboard(new CClipboardState(String(u"again")));
    client->SetState(next);
    view->RefreshFromRemoteState();
    EXPECT_EQ(CClipboardState::FromSystemClipboard(board.Get())->GetText().ToUtf8String(), "again");
}

// A transfer that notes its arguments and never finishes: it returns 1 at once and reports no
// progress of its own. The copy therefore counts as under way until the test moves the progress or
// closes the view.
class RecordingTransfer : public virtual IClipboardFileTransfer {
public:
    int CopyFilesFromRemote(SmartPtr<ClipboardFileInfoList> files, Os::HWND owner, SmartPtr<Base::CCallback>,
                            SmartPtr<Platform::IProgress> progress) override {
        ++calls;
        lastFiles = files;
        lastOwner = owner;
        lastProgress = progress;
        return 1;
    }
    void Cancel() override { ++cancels; }
    int calls = 0;
    int cancels = 0;
    SmartPtr<ClipboardFileInfoList> lastFiles;
    Os::HWND lastOwner = 0;
    SmartPtr<Platform::IProgress> lastProgress;
};

// Closing the remote-screen window (the lost session closes it too) ends a
// copy of clipboard files still under way: nothing lands on the clipboard
// after the window has gone.
TEST_F(ClipboardViewTest, ClosingTheViewCancelsItsClipboardTransfer) {
    SmartPtr<RecordingTransfer> transfer = new RecordingTransfer();
    client->syncEngine = transfer.Get();
    SmartPtr<ClipboardFileInfoList> files = new ClipboardFileInfoList();
    files->Add(new CClipboardFileInfo(String(u"C:\\big.iso"), 0, 3));
    SmartPtr<CDisplayState> s = OneMonitor(64, 48);
    s->set_Clipboard(new CClipboardState(files));
    client->SetState(s);
    view->RefreshFromRemoteState();
    ASSERT_EQ(transfer->calls, 1);
    // The refresh that starts the copy must not cancel it, so the one cancel counted below comes
    // from closing the view.
    EXPECT_EQ(transfer->cancels, 0);
    view.reset();
    EXPECT_EQ(transfer->cancels, 1);
}

TEST_F(ClipboardViewTest, ReceivedFilesReachTheTransferOnceWithTheProgressSink) {
    SmartPtr<RecordingTransfer> transfer = new RecordingTransfer();
    client->syncEngine = transfer.Get();
    SmartPtr<ClipboardFileInfoList> files = new ClipboardFileInfoList();
    files->Add(new CClipboardFileInfo(String(u"C:\\a.txt"), 0, 3));
    SmartPtr<CDisplayState> s = OneMonitor(64, 48);
    s->set_Clipboard(new CClipboardState(files));
    client->SetState(s);
    view->RefreshFromRemoteState();
    // The second refresh sees the same record again and must not start a second copy.
    view->RefreshFromRemoteState();
    EXPECT_EQ(transfer->calls, 1);
    EXPECT_EQ(transfer->lastFiles.Get(), files.Get());
    EXPECT_EQ(transfer->lastOwner, view->GetWindowId());
    // The cast to the interface comes first because the address of a base part can differ from
    // that of the whole object.
    EXPECT_EQ(transfer->lastProgress.Get(), static_cast<Platform::IProgress*>(view->ClipboardProgress().Get()));
    // The timer runs from the start of the copy, although the progress stays hidden until the
    // transfer reports a range and a position.
    EXPECT_TRUE(view->IsOverlayTimerActive());
    // The progress shows while the copy runs, and goes with it.
    EXPECT_EQ(view->IsProgressVisible(), 0);
    transfer->lastProgress->SetRange(10);
    transfer->lastProgress->SetPosition(4);
    EXPECT_EQ(view->IsProgressVisible(), 1);
    view->OnTimer(kOverlayTimerId);
    EXPECT_TRUE(view->IsOverlayTimerActive());
    // The status hides the progress at once, but the timer stops only at its next tick, when it
    // finds nothing left to show.
    transfer->lastProgress->SetStatus(1);
    EXPECT_EQ(view->IsProgressVisible(), 0);
    view->OnTimer(kOverlayTimerId);
    EXPECT_FALSE(view->IsOverlayTimerActive());
}

// The notification goes when more than 6000 ms have passed: at 6000 it is still visible, at 6001
// the tick hides it and, with nothing else to show, stops the timer.
TEST_F(ViewTest, NotificationLasts6000MsAndGoesAtTheNextTick) {
    view->ShowNotification(String(u"Press [Esc] to exit full screen mode"));
    EXPECT_EQ(view->IsNotificationVisible(), 1);
    EXPECT_TRUE(view->IsOverlayTimerActive());
    clock.AdvanceMs(6000);
    view->OnTimer(kOverlayTimerId);
    EXPECT_EQ(view->IsNotificationVisible(), 1);
    EXPECT_TRUE(view->IsOverlayTimerActive());
    clock.AdvanceMs(1);
    view->OnTimer(kOverlayTimerId);
    EXPECT_EQ(view->IsNotificationVisible(), 0);
    EXPECT_FALSE(view->IsOverlayTimerActive());
    // With the statistics on, the timer keeps running.
    view->ShowDiagnostics = 1;
    view->StartOverlayTimer();
    view->OnTimer(kOverlayTimerId);
    EXPECT_TRUE(view->IsOverlayTimerActive());
}

// While the mouse is in use here, the local cursor takes the remote shape and the remote cursor is
// not drawn, or the user would see two. Focus, cursor position and whether it is over the view are
// set on the test view, so the real mouse does not matter.
TEST_F(ViewTest, LocalCursorFollowsTheRemoteShapeWhileTheMouseIsUsed) {
    view->ScaleMode = CBaseRemoteView::ActualSize;
    view->cursorKnown = true;
    view->cursor = QPoint(10, 10);
    Show(MakeState({{Win32::RECT{0, 0, 640, 480}, Solid(640, 480, 0)}}, new CCursorState(10, 10, 1, IDC_IBEAM)),
         640, 480);
    EXPECT_EQ(view->IsDrawingRemoteCursor(), 0);
    EXPECT_EQ(view->lastShape, Qt::IBeamCursor);
    EXPECT_EQ(view->IsStandardArrowShown(), 0);
    // Idle for more than 1001 ms and the remote cursor elsewhere: the view
    // draws it.
    clock.AdvanceMs(1002);
    client->SetState(MakeState({{Win32::RECT{0, 0, 640, 480}, Solid(640, 480, 0)}},
                               new CCursorState(300, 200, 1, IDC_IBEAM)));
    view->RefreshFromRemoteState();
    EXPECT_EQ(view->IsDrawingRemoteCursor(), 1);
    // The local cursor leaves the view: drawn as well.
    view->overView = false;
    view->RefreshFromRemoteState();
    EXPECT_EQ(view->IsDrawingRemoteCursor(), 1);
    // Another application has the focus: nothing changes.
    view->overView = true;
    view->focus = false;
    // This counts as use of the mouse, yet the refresh without focus leaves the drawing as it was.
    // Once the focus is back, the same recent use is enough to stop it.
    view->SendMouseEvent(MOUSEEVENTF_MOVE, QPoint(1, 1), 0, 1);
    view->RefreshFromRemoteState();
    EXPECT_EQ(view->IsDrawingRemoteCursor(), 1);
    view->focus = true;
    view->RefreshFromRemoteState();  // recently used again
    EXPECT_EQ(view->IsDrawingRemoteCursor(), 0);
}

}  // namespace

// ---- Keys of other layouts -------------------------------------------------------------------

// After every other test: Xlib's headers define macros (KeyPress, None, ...)
// that clash with the names above; the two event types are given back to Qt.
#include "OsLayer/Display/InputInjector.h"
#include "ScopedEnv.h"
#include "XvfbServer.h"

#include <X11/XKBlib.h>

#include "XInputTarget.h"

#undef KeyPress
#undef KeyRelease

namespace {

// Keys of other layouts, on a German, a French and a Spanish keyboard of an X
// display of this side: each key is sent by its code in the layout, and the
// other side, with the same layout, presses the same key with it and types
// what the key types here (the other side is an injector on the same server).
TEST_F(ViewTest, KeysOfOtherLayoutsReachTheOtherSideAsTheSameKeys) {
    HV_REQUIRE_XVFB();
    hvtest::XvfbServer server;
    ASSERT_TRUE(server.Start()) << server.error();
    hvtest::ScopedEnv display("DISPLAY", server.DisplayName());
    hvtest::XInputTarget target(server.DisplayName(), 640, 480);
    ASSERT_TRUE(target.ok());
    Os::InputInjector otherSide;
    ASSERT_TRUE(otherSide.Initialize(server.DisplayName()));
    Show(OneMonitor(640, 480), 640, 480);
    // Drops whatever was recorded so far, because the number of keys sent is checked for each
    // case.
    client->TakeKeys();

    // The X key codes of the left Shift, the right Alt and Caps Lock.
    constexpr uint32_t kShift = 50, kAltGr = 108, kCapsLock = 66;
    // A case gives a physical key and what it types in that layout. Key code 29 types z on the
    // German layout, where a US keyboard has y, so a key sent by its US meaning would arrive as
    // the wrong key. Cases of one layout stand together, since each change of layout means setting
    // up the keyboard again.
    struct Case {
        const char* layout;  // with an XKB option after a space
        uint32_t keycode;
        uint32_t modifier;  // 0, kShift, or the key of AltGr (kAltGr, kCapsLock)
        KeySym typed;
    } cases[] = {
        {"de", 20, 0, XK_ssharp},         {"de", 34, 0, XK_udiaeresis},      {"de", 47, 0, XK_odiaeresis},
        {"de", 48, 0, XK_adiaeresis},     {"de", 12, kShift, XK_section},    {"de", 49, kShift, XK_degree},
        {"de", 49, 0, XK_dead_circumflex}, {"de", 21, 0, XK_dead_acute},     {"de", 29, 0, XK_z},
        {"de", 52, 0, XK_y},              {"de", 24, kAltGr, XK_at},         {"de", 35, 0, XK_plus},
        {"fr", 11, 0, XK_eacute},         {"fr", 16, 0, XK_egrave},          {"fr", 19, 0, XK_agrave},
        {"fr", 18, 0, XK_ccedilla},       {"fr", 48, 0, XK_ugrave},          {"fr", 34, 0, XK_dead_circumflex},
        {"fr", 24, 0, XK_a},              {"fr", 58, 0, XK_comma},           {"fr", 10, kShift, XK_1},
        {"fr", 20, kShift, XK_degree},    {"fr", 47, 0, XK_m},               {"fr", 61, 0, XK_exclam},
        {"es", 47, 0, XK_ntilde},         {"es", 34, 0, XK_dead_grave},      {"es", 12, kAltGr, XK_numbersign},
        // AltGr on Caps Lock, the right Alt key plain Alt.
        {"de lv3:caps_switch", 24, kCapsLock, XK_at}, {"de lv3:caps_switch", 26, kCapsLock, XK_EuroSign},
    };
    std::string layout;
    Display* here = nullptr;  // this side's view of the keyboard, read fresh for each layout
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " key " + std::to_string(c.keycode));
        // For "de lv3:caps_switch" the space is at 2: the layout is "de" and the options are
        // lv3:caps_switch and lv3:ralt_alt. Without a space, substr(0, npos) gives the whole name
        // and the options stay empty.
        if (layout != c.layout) {
            layout = c.layout;
            const size_t space = layout.find(' ');
            std::vector<std::string> options;
            if (space != std::string::npos) options = {layout.substr(space + 1), "lv3:ralt_alt"};
            ASSERT_TRUE(server.SetKeyboardLayout(layout.substr(0, space), options)) << server.error();
            // Xlib keeps the keyboard map per connection, so a new connection is opened after the
            // layout has changed; the old one could still answer with the previous layout.
            if (here) XCloseDisplay(here);
            here = XOpenDisplay(server.DisplayName().c_str());
            ASSERT_TRUE(here);
        }
        // The events this side's X display gives the view: native key code,
        // keysym of the level, modifiers.
        auto send = [&](QEvent::Type type, uint32_t keycode, int level, Qt::KeyboardModifiers mods) {
            // Group 0 is the first layout, and levels count from 0: plain, Shift, AltGr. Key code
            // 24 on the German layout gives q at level 0 and @ at level 2.
            const KeySym sym = XkbKeycodeToKeysym(here, static_cast<KeyCode>(keycode), 0, level);
            QKeyEvent e(type, 0, mods, keycode, static_cast<quint32>(sym), 0);
            QCoreApplication::sendEvent(view.get(), &e);
        };
        const Qt::KeyboardModifiers mods = c.modifier == kShift ? Qt::ShiftModifier
                                           : c.modifier        ? Qt::GroupSwitchModifier
                                                               : Qt::NoModifier;
        const int level = c.modifier == kShift ? 1 : c.modifier ? 2 : 0;
        // The modifier goes down before the key and comes up after it, as on a real keyboard. That
        // makes four events with a modifier and two without, the number checked below.
        if (c.modifier) send(QEvent::KeyPress, c.modifier, 0, mods);
        send(QEvent::KeyPress, c.keycode, level, mods);
        send(QEvent::KeyRelease, c.keycode, level, mods);
        if (c.modifier) send(QEvent::KeyRelease, c.modifier, 0, Qt::NoModifier);
        const KeyList sent = client->TakeKeys();
        ASSERT_EQ(sent.size(), c.modifier ? 4u : 2u) << "a key was not sent";

        // Replayed in the order sent, so that the modifier is already down on the other side when
        // the key is pressed.
        for (const auto& [type, vk] : sent) ASSERT_TRUE(otherSide.VirtualKey(vk, type == kDown)) << vk;
        ASSERT_TRUE(otherSide.Flush());
        XEvent ev;
        // With a modifier, its own press arrives first; the loop passes over it until the press
        // with the expected key code turns up. The same key code shows that the same physical key
        // was pressed, and the keysym then shows that it types the same there.
        bool found = false;
        while (!found && target.NextPress(ev)) found = ev.xkey.keycode == c.keycode;
        ASSERT_TRUE(found) << "the other side did not press the same key";
        EXPECT_EQ(hvtest::XInputTarget::TypedKeysym(ev), c.typed) << std::hex << hvtest::XInputTarget::TypedKeysym(ev);
        while (XPending(target.dpy())) target.Next(ev);  // the releases
    }
    if (here) XCloseDisplay(here);
}

}  // namespace
