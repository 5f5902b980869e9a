// Where a top-level window opens on the test program's two screens (the
// primary one, and one to its right): the screen of its owner, its default
// place inside that screen's work area, a place it was left at kept on the
// screen that holds most of it and brought inside that screen, none for a
// place on no screen; the frame of a shown window counted with it.
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

#include "UILib/Kit/WindowPlace.h"

namespace {

// Writes a rectangle as "x,y WxH" for messages and comparisons. A null rectangle becomes "0,0
// 0x0", so an unexpected empty one at another position does not pass for it.
std::string R(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// Runs the event loop until the condition holds, for at most 2000 rounds. A round returns early
// when nothing is pending, so this is a limit on rounds and not a fixed waiting time. The
// condition is called once more at the end, so it must bear repeated calls.
bool Pump(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

class WindowPlaceTest : public ::testing::Test {
protected:
    // A failed assertion here makes the test framework skip the test body, so no test runs with a
    // null second screen.
    void SetUp() override {
        ASSERT_GE(QGuiApplication::screens().size(), 2) << "the test program has a second screen";
        first = QGuiApplication::primaryScreen();
        // The primary screen need not come first in the list, so the second one is picked as
        // whichever of the first two entries is not the primary.
        second = QGuiApplication::screens().at(0) == first ? QGuiApplication::screens().at(1)
                                                           : QGuiApplication::screens().at(0);
        // These are the work areas, without space the desktop reserves, and not the full screens.
        // The expected places below are all reckoned from them.
        a = first->availableGeometry();
        b = second->availableGeometry();
    }
    QScreen* first = nullptr;
    QScreen* second = nullptr;
    QRect a, b;
};

TEST_F(WindowPlaceTest, TheOwnersScreenIsTheOneItsWindowIsShownOn) {
    // Going through both screens matters: a function that always answered with the primary screen
    // would pass for one and fail for the other.
    for (QScreen* where : {second, first}) {
        SCOPED_TRACE(where->name().toStdString());
        QWidget owner;
        owner.setScreen(where);
        owner.setGeometry(where->availableGeometry().x() + 10, where->availableGeometry().y() + 10, 200, 100);
        owner.show();
        ASSERT_TRUE(Pump([&] { return owner.isVisible() && owner.screen() == where; }));
        // This child is created after its parent was shown, so it is not visible itself. The
        // answer has to come from the window it belongs to.
        QWidget child(&owner);
        EXPECT_EQ(UILib::ScreenOfOwner(&owner), where);
        EXPECT_EQ(UILib::ScreenOfOwner(&child), where);  // a control of it counts as its window
    }
    // No owner, or one not shown: a screen all the same.
    QWidget hidden;
    // The test asks only for some screen here and leaves open which one it is, so callers need no
    // null check.
    EXPECT_NE(UILib::ScreenOfOwner(nullptr), nullptr);
    EXPECT_NE(UILib::ScreenOfOwner(&hidden), nullptr);
}

TEST_F(WindowPlaceTest, TheDefaultPlaceIsCentredInsideTheWorkAreaWithTheFrame) {
    // The margins are left, top, right and bottom. Together they take 6 pixels of width and 30 of
    // height, the numbers subtracted from the work area below.
    const QMargins frame(3, 24, 3, 6);
    struct Case {
        const char* what;
        QSize preferred;
    };
    const Case cases[] = {
        {"smaller than the screen", QSize(300, 200)},
        {"wider than the screen", QSize(5000, 200)},
        {"taller than the screen", QSize(300, 5000)},
        {"larger than the screen", QSize(5000, 5000)},
    };
    for (QScreen* where : {first, second})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " on " + where->name().toStdString());
            const QRect area = where->availableGeometry();
            const QRect place = UILib::DefaultWindowPlace(c.preferred, where, frame);
            // The returned place is the inside of the window. The frame is added back because it
            // is the whole window that must fit and be centred.
            const QRect outer = place.marginsAdded(frame);
            EXPECT_TRUE(area.contains(outer)) << R(outer) << " in " << R(area);
            // The preferred size is kept if it fits and cut if not: in a work area 1000 wide, 300
            // stays 300 and 5000 becomes 994. Width and height are cut independently.
            EXPECT_EQ(place.width(), std::min(c.preferred.width(), area.width() - 6));
            EXPECT_EQ(place.height(), std::min(c.preferred.height(), area.height() - 30));
            // One pixel of difference is allowed because an odd remainder cannot be split evenly.
            EXPECT_LE(std::abs(outer.center().x() - area.center().x()), 1) << R(outer);
            EXPECT_LE(std::abs(outer.center().y() - area.center().y()), 1) << R(outer);
        }
    EXPECT_TRUE(UILib::DefaultWindowPlace(QSize(300, 200), nullptr, frame).isNull());
}

TEST_F(WindowPlaceTest, ARememberedPlaceStaysOnItsScreenInsideItOrIsNoneOffEveryScreen) {
    // Left, right and bottom take 2 pixels each and the title bar 20. An expected place pushed to
    // an edge is therefore 2 or 20 pixels inside it, so that the frame touches the edge.
    const QMargins frame(2, 20, 2, 2);
    struct Case {
        const char* what;
        QRect left;      // where the window was left
        QRect expected;  // null: no place
    };
    // QRect's right() and bottom() name the last pixel inside, hence the "+ 1" in the expected
    // values. A window starting 50 pixels before the second screen has 250 of its 300 columns
    // there, so it belongs there and moves to b.x() + 2. One with its top at a.y() + 5 would have
    // its title bar 15 pixels above the area, so it moves down to a.y() + 20.
    const Case cases[] = {
        {"inside the second screen", QRect(b.x() + 40, b.y() + 50, 300, 200), QRect(b.x() + 40, b.y() + 50, 300, 200)},
        {"inside the primary screen", QRect(a.x() + 40, a.y() + 50, 300, 200), QRect(a.x() + 40, a.y() + 50, 300, 200)},
        {"mostly on the second screen, over the edge between them", QRect(b.x() - 50, b.y() + 50, 300, 200),
         QRect(b.x() + 2, b.y() + 50, 300, 200)},
        {"mostly on the primary screen, over the edge between them", QRect(a.right() - 250, a.y() + 50, 300, 200),
         QRect(a.right() + 1 - 2 - 300, a.y() + 50, 300, 200)},
        {"below the second screen's bottom", QRect(b.x() + 40, b.bottom() - 100, 300, 200),
         QRect(b.x() + 40, b.bottom() + 1 - 2 - 200, 300, 200)},
        {"above the primary screen, title bar off it", QRect(a.x() + 40, a.y() + 5, 300, 200),
         QRect(a.x() + 40, a.y() + 20, 300, 200)},
        {"larger than the second screen", QRect(b.x(), b.y(), b.width() * 2, b.height() * 2),
         QRect(b.x() + 2, b.y() + 20, b.width() - 4, b.height() - 22)},
        {"right of every screen", QRect(b.right() + 400, b.y() + 10, 300, 200), QRect()},
        {"above every screen", QRect(a.x() + 10, -5000, 300, 200), QRect()},
        {"empty", QRect(a.x() + 10, a.y() + 10, 0, 0), QRect()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QRect place = UILib::RememberedWindowPlace(c.left, frame);
        EXPECT_EQ(R(place), R(c.expected));
        if (!place.isNull()) {
            // Besides matching the table, each place found must lie completely inside the screen
            // that holds it, frame included. Rows that expect no place have no screen to ask
            // about.
            QScreen* holder = UILib::ScreenHolding(place, frame);
            ASSERT_NE(holder, nullptr);
            EXPECT_TRUE(holder->availableGeometry().contains(place.marginsAdded(frame)));
        }
    }
}

TEST_F(WindowPlaceTest, AShownWindowsFrameIsTheOneCountedAndTheOwnersBeforeItIsShown) {
    QWidget owner;
    owner.setGeometry(a.x() + 40, a.y() + 40, 300, 200);
    owner.show();
    ASSERT_TRUE(Pump([&] { return owner.isVisible(); }));
    const QRect outer = owner.frameGeometry(), inner = owner.geometry();
    // Each margin is the distance between the outer and inner rectangles on that side, taken so
    // that it comes out positive: an inner top of 40 and an outer top of 16 give 24.
    const QMargins ownersFrame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                               outer.bottom() - inner.bottom());
    // Without a frame all margins would be 0, and the comparisons below would pass even if no
    // frame were ever measured.
    ASSERT_FALSE(ownersFrame.isNull()) << "the platform draws a frame";
    QWidget window;
    window.resize(300, 200);
    // Not shown yet: the owner's frame (the platform's frames are all alike).
    EXPECT_EQ(UILib::WindowFrameMargins(&window, &owner), ownersFrame);
    window.show();
    ASSERT_TRUE(Pump([&] { return window.isVisible(); }));
    // With no owner given, the margins can only come from the shown window itself.
    EXPECT_EQ(UILib::WindowFrameMargins(&window, nullptr), ownersFrame);
}

}  // namespace
