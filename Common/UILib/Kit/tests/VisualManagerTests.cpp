// The visual manager drawn on images with style options and probed: tool
// buttons, menu checks, tabs, the ribbon's category tabs and caption, and the
// system colours following the application palette.
#include <QApplication>
#include <QPainter>
#include <QStyleOption>
#include <QTabBar>

#include <gtest/gtest.h>

#include "UILib/Kit/UiUtil.h"
#include "UILib/Kit/VisualManagerWindows10.h"
#include "KitTestSupport.h"

namespace {

using namespace UILib;
using namespace Win32;
using uitest::MakeImage;
using uitest::Rgb;

// Turns a COLORREF into the same text form that the pixel probes return, so system colours and
// pixels can be compared directly and failures read as colours.
std::string RgbOf(COLORREF c) {
    return Rgb(GetRValue(c), GetGValue(c), GetBValue(c));
}

// Each test gets a manager of its own, made before the test body runs. The palette test below
// depends on that order.
class VisualManagerTest : public ::testing::Test {
protected:
    CVisualManagerWindows10 style;
};

// Pairs system colour indexes with the palette roles they are taken from. COLOR_GRAYTEXT is the
// one row read from the Disabled group; the others come from the Active group.
TEST_F(VisualManagerTest, SystemColoursComeFromThePalette) {
    const QPalette palette = QGuiApplication::palette();
    struct Row {
        int index;
        QColor color;
    };
    const Row rows[] = {
        {COLOR_WINDOW, palette.color(QPalette::Active, QPalette::Base)},
        {COLOR_BTNFACE, palette.color(QPalette::Active, QPalette::Button)},
        {COLOR_WINDOWTEXT, palette.color(QPalette::Active, QPalette::Text)},
        {COLOR_MENUTEXT, palette.color(QPalette::Active, QPalette::Text)},
        {COLOR_3DLIGHT, palette.color(QPalette::Active, QPalette::Midlight)},
        {COLOR_BTNSHADOW, palette.color(QPalette::Active, QPalette::Dark)},
        {COLOR_3DDKSHADOW, palette.color(QPalette::Active, QPalette::Shadow)},
        {COLOR_BTNHIGHLIGHT, palette.color(QPalette::Active, QPalette::Light)},
        {COLOR_GRAYTEXT, palette.color(QPalette::Disabled, QPalette::Text)},
        {COLOR_WINDOWFRAME, palette.color(QPalette::Active, QPalette::WindowText)},
        {COLOR_INACTIVEBORDER, palette.color(QPalette::Active, QPalette::Window)},
        {COLOR_HIGHLIGHT, palette.color(QPalette::Active, QPalette::Highlight)},
    };
    // The index is printed on failure because two rows may well share a colour, and the colour
    // alone would not tell which one is wrong.
    for (const Row& row : rows) EXPECT_EQ(style.GetSysColor(row.index), FromQColor(row.color)) << row.index;
    EXPECT_EQ(style.baseStyle()->name(), QStringLiteral("fusion"));
    EXPECT_FALSE(style.CheckImages().isNull());
    // A strip of 16 by 32 pixels has room for two 16 by 16 pictures. The menu test below checks
    // that the tick and the round mark come out different.
    EXPECT_EQ(style.CheckImages().size(), QSize(16, 32));
}

TEST_F(VisualManagerTest, ToolButtonsAreHighlightedAndFramedOnlyWhenHot) {
    QStyleOptionToolButton option;
    option.rect = QRect(0, 0, 40, 30);
    option.state = QStyle::State_Enabled | QStyle::State_MouseOver | QStyle::State_Raised;
    // The image starts in a colour that none of the expected values use. A pixel still at 1, 2, 3
    // was not painted at all, which is different from one painted in the window colour.
    QImage hot = MakeImage(QSize(40, 30), 1.0, QColor(1, 2, 3));
    {
        // The inner block destroys the painter before the image is probed, so the drawing is
        // complete by then.
        QPainter painter(&hot);
        style.drawPrimitive(QStyle::PE_PanelButtonTool, &option, &painter);
    }
    // The centre shows the fill. The four points after it are the middles of the sides, at columns
    // 0 and 39 and rows 0 and 29 of a 40 by 30 button, so a frame missing on one side is noticed.
    EXPECT_EQ(Rgb(hot, 20, 15), Rgb(204, 232, 255));
    for (const QPoint p : {QPoint(0, 15), QPoint(39, 15), QPoint(20, 0), QPoint(20, 29)})
        EXPECT_EQ(Rgb(hot, p.x(), p.y()), Rgb(153, 209, 255)) << p.x() << "," << p.y();

    option.state = QStyle::State_Enabled;
    QImage plain = MakeImage(QSize(40, 30), 1.0, QColor(1, 2, 3));
    {
        QPainter painter(&plain);
        style.drawPrimitive(QStyle::PE_PanelButtonTool, &option, &painter);
    }
    const std::string window = RgbOf(style.GetSysColor(COLOR_WINDOW));
    // A button that is neither hot nor checked is still painted: the centre and both probed edges
    // change from the starting colour to the window colour, with no frame line.
    EXPECT_EQ(Rgb(plain, 20, 15), window);
    EXPECT_EQ(Rgb(plain, 0, 15), window);
    EXPECT_EQ(Rgb(plain, 20, 0), window);

    // Pressed (checked) buttons look like hot ones.
    option.state = QStyle::State_Enabled | QStyle::State_On;
    QImage checked = MakeImage(QSize(40, 30), 1.0);
    {
        QPainter painter(&checked);
        style.drawPrimitive(QStyle::PE_PanelButtonTool, &option, &painter);
    }
    EXPECT_EQ(Rgb(checked, 20, 15), Rgb(204, 232, 255));
    EXPECT_EQ(Rgb(checked, 0, 15), Rgb(153, 209, 255));
}

// Draws one checked, enabled menu item and returns the picture. Highlight and check type are the
// only things that vary, so two results can be compared for just that difference.
QImage MenuItem(CVisualManagerWindows10& style, bool highlighted, QStyleOptionMenuItem::CheckType type) {
    QStyleOptionMenuItem option;
    option.rect = QRect(0, 0, 200, 26);
    option.state = QStyle::State_Enabled | (highlighted ? QStyle::State_Selected : QStyle::State_None);
    option.menuItemType = QStyleOptionMenuItem::Normal;
    option.checkType = type;
    option.checked = true;
    // Qt's menu item options put the shortcut after a tab in the text, so this is the label "Show
    // statistics" with F5 in the shortcut column.
    option.text = QStringLiteral("Show statistics\tF5");
    option.font = QApplication::font();
    QImage image = MakeImage(QSize(200, 26), 1.0, QColor(1, 2, 3));
    QPainter painter(&image);
    style.drawControl(QStyle::CE_MenuItem, &option, &painter);
    return image;
}

TEST_F(VisualManagerTest, CheckedMenuItemsShowTheTickOnTheirColours) {
    struct Row {
        bool highlighted;
        std::string fill;
        std::string frame;
    };
    // The first row is the item at rest and the second the same item highlighted; both the box's
    // fill and its frame change with the highlight.
    for (const Row& row : {Row{false, Rgb(206, 229, 252), Rgb(100, 165, 230)},
                           Row{true, Rgb(194, 222, 252), Rgb(95, 162, 230)}}) {
        SCOPED_TRACE(row.highlighted);
        const QImage image = MenuItem(style, row.highlighted, QStyleOptionMenuItem::NonExclusive);
        // The check box is 1 pixel taller at top and bottom than its place.
        const QRect box(2, 1, 22, 24);
        // The box covers columns 2 to 23 and rows 1 to 24. The frame is probed at the middle of
        // the left side, (2, 12), and of the top, (12, 1), and the fill at (3, 2), just inside the
        // corner and clear of the tick.
        EXPECT_EQ(Rgb(image, box.left(), box.center().y()), row.frame);
        EXPECT_EQ(Rgb(image, box.center().x(), box.top()), row.frame);
        EXPECT_EQ(Rgb(image, box.left() + 1, box.top() + 1), row.fill);
        // A red value below 90 singles out the tick: the fills have 206 and 194 and the frames 100
        // and 95, so neither passes. A darker frame colour would need a lower limit here.
        const QRect tick = uitest::BoundsOf(image.copy(box), [](QColor c) { return c.red() < 90; });
        EXPECT_FALSE(tick.isEmpty());
        // The highlighted item's own fill beyond the check column.
        const std::string beyond = row.highlighted ? Rgb(237, 244, 252) : RgbOf(style.GetSysColor(COLOR_WINDOW));
        // Row 2 lies near the top of the 26 pixel high item, above the middle where the text runs,
        // so the probe meets background.
        EXPECT_EQ(Rgb(image, 150, 2), beyond);
    }
    // A radio item draws the second picture: a round mark.
    const QImage tick = MenuItem(style, false, QStyleOptionMenuItem::NonExclusive);
    // Both items are checked and at rest and differ in check type alone. Comparing only the box
    // area keeps the rest of the item out of the result.
    const QImage radio = MenuItem(style, false, QStyleOptionMenuItem::Exclusive);
    EXPECT_NE(tick.copy(2, 1, 22, 24), radio.copy(2, 1, 22, 24));
}

TEST_F(VisualManagerTest, TabsActiveOnThePanelColourInactiveWhiteWithLightLines) {
    const std::string light = RgbOf(style.GetSysColor(COLOR_3DLIGHT));
    const std::string window = RgbOf(style.GetSysColor(COLOR_WINDOW));
    QStyleOptionTab option;
    // With this size the last column is 79 and the last row 23, which are the edges probed below.
    option.rect = QRect(0, 0, 80, 24);
    option.shape = QTabBar::RoundedNorth;
    option.state = QStyle::State_Enabled | QStyle::State_Selected;
    QImage active = MakeImage(QSize(80, 24), 1.0, QColor(1, 2, 3));
    {
        QPainter painter(&active);
        style.drawControl(QStyle::CE_TabBarTabShape, &option, &painter);
    }
    // The selected tab has the same colour that the ribbon test below calls the panel colour, so
    // it merges with the area it opens.
    EXPECT_EQ(Rgb(active, 40, 12), Rgb(245, 246, 247));
    option.state = QStyle::State_Enabled;
    QImage inactive = MakeImage(QSize(80, 24), 1.0, QColor(1, 2, 3));
    {
        QPainter painter(&inactive);
        style.drawControl(QStyle::CE_TabBarTabShape, &option, &painter);
    }
    // An inactive tab has lines on its outer edge and on the right only. The left and the edge
    // towards the page stay in the window colour, so tabs standing side by side have a single line
    // between them.
    EXPECT_EQ(Rgb(inactive, 40, 12), window);
    EXPECT_EQ(Rgb(inactive, 40, 0), light);   // outer edge: the top, tabs on top
    EXPECT_EQ(Rgb(inactive, 79, 12), light);  // right edge
    EXPECT_EQ(Rgb(inactive, 40, 23), window);
    EXPECT_EQ(Rgb(inactive, 0, 12), window);
    // Tabs at the bottom have their line at the bottom.
    option.shape = QTabBar::RoundedSouth;
    // The option still describes an unselected tab from above; only the shape has changed, so the
    // moved line is due to the shape alone.
    QImage south = MakeImage(QSize(80, 24), 1.0, QColor(1, 2, 3));
    {
        QPainter painter(&south);
        style.drawControl(QStyle::CE_TabBarTabShape, &option, &painter);
    }
    EXPECT_EQ(Rgb(south, 40, 23), light);
    EXPECT_EQ(Rgb(south, 40, 0), window);
}

TEST_F(VisualManagerTest, RibbonCategoryTabsOpenIntoTheirCategory) {
    const std::string light = RgbOf(style.GetSysColor(COLOR_3DLIGHT));
    const std::string panel = Rgb(245, 246, 247);
    QImage image = MakeImage(QSize(200, 30), 1.0, QColor(1, 2, 3));
    QPainter painter(&image);
    // The method hands back a colour besides drawing the tab, and both are checked: the return
    // value here and the pixels once the painter has ended.
    EXPECT_EQ(style.OnDrawRibbonCategoryTab(painter, QRect(0, 0, 80, 30), true), style.GetSysColor(COLOR_WINDOWFRAME));
    // The second tab starts at column 100, well away from the first, which ends at 79. One image
    // can then serve both, with column 140 as the middle of this one.
    style.OnDrawRibbonCategoryTab(painter, QRect(100, 0, 80, 30), false);
    painter.end();
    // Active: light lines on the left, top and right, open at the bottom.
    EXPECT_EQ(Rgb(image, 0, 15), light);
    EXPECT_EQ(Rgb(image, 40, 0), light);
    EXPECT_EQ(Rgb(image, 79, 15), light);
    // The bottom row is the difference between the two kinds: the active tab has the panel colour
    // there and no line, while the inactive one has the light line at the same height.
    EXPECT_EQ(Rgb(image, 40, 29), panel);
    EXPECT_EQ(Rgb(image, 40, 15), panel);
    // Inactive: white, standing on the light line.
    EXPECT_EQ(Rgb(image, 140, 15), RgbOf(style.GetSysColor(COLOR_WINDOW)));
    EXPECT_EQ(Rgb(image, 140, 29), light);
    EXPECT_EQ(Rgb(image, 140, 0), RgbOf(style.GetSysColor(COLOR_WINDOW)));
}

TEST_F(VisualManagerTest, RibbonFillsByState) {
    struct Row {
        UINT state;
        std::string fill;
        std::string frame;
    };
    // The starting colour of the image. A row that expects it says that the drawing calls must
    // leave those pixels untouched.
    const std::string none = Rgb(1, 2, 3);
    // States are flags and may be combined. Disabled wins over pressed, so that row paints
    // nothing, and neither does a state of 0. A main panel menu item is filled even at rest, and
    // highlighting it gives other colours than highlighting an ordinary button does.
    const Row rows[] = {
        {CVisualManagerWindows10::StatePressed, Rgb(204, 232, 255), Rgb(153, 209, 255)},
        {CVisualManagerWindows10::StateChecked, Rgb(204, 232, 255), Rgb(153, 209, 255)},
        {CVisualManagerWindows10::StateHighlighted, Rgb(232, 239, 247), Rgb(204, 232, 255)},
        {CVisualManagerWindows10::StateDisabled | CVisualManagerWindows10::StatePressed, none, none},
        {0, none, none},
        {CVisualManagerWindows10::StateMainPanelMenu, Rgb(251, 252, 253), Rgb(251, 252, 253)},
        {CVisualManagerWindows10::StateMainPanelMenu | CVisualManagerWindows10::StateHighlighted, Rgb(237, 244, 252),
         Rgb(168, 210, 253)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        QImage image = MakeImage(QSize(40, 20), 1.0, QColor(1, 2, 3));
        QPainter painter(&image);
        // The returned colour is the window text colour in every row, the disabled one included;
        // the state affects the pixels only.
        EXPECT_EQ(style.OnFillRibbonButton(painter, QRect(0, 0, 40, 20), row.state), style.GetSysColor(COLOR_WINDOWTEXT));
        // Menu rows skip the border call, so their edge colour has to come from the fill itself.
        // The highlighted one must show 168, 210, 253 at column 0 without any help from the border
        // method.
        if (!(row.state & CVisualManagerWindows10::StateMainPanelMenu))
            style.OnDrawRibbonButtonBorder(painter, QRect(0, 0, 40, 20), row.state);
        painter.end();
        EXPECT_EQ(Rgb(image, 20, 10), row.fill);
        EXPECT_EQ(Rgb(image, 0, 10), row.frame);
    }
    // Two unrelated fills share one image: the left half, probed at column 10, and the right half,
    // probed at column 30.
    QImage image = MakeImage(QSize(40, 20), 1.0, QColor(1, 2, 3));
    QPainter painter(&image);
    style.OnFillRibbonQuickAccessToolBarPopup(painter, QRect(0, 0, 20, 20));
    style.OnDrawRibbonApplicationButton(painter, QRect(20, 0, 20, 20));
    painter.end();
    EXPECT_EQ(Rgb(image, 10, 10), Rgb(255, 0, 0));
    EXPECT_EQ(Rgb(image, 30, 10), Rgb(25, 121, 202));
    EXPECT_FALSE(style.IsToolbarRoundShape());
    EXPECT_EQ(style.GetPropertyGridGroupColor(), RGB(245, 246, 247));
    EXPECT_EQ(style.GetTabFrameColors().light, style.GetSysColor(COLOR_BTNSHADOW));
}

// Left and right alignment can only be told apart when the drawn text is narrower than its
// rectangle, so the test first looks for a width at which the shortened title leaves a gap.
TEST_F(VisualManagerTest, RightToLeftCaptionsAreRightAligned) {
    QFont font = QApplication::font();
    font.setPixelSize(14);
    const QFontMetrics metrics(font);
    // The title is far too long for the rectangle and gets cut. The width below grows from 200
    // until the cut text leaves at least 6 pixels: if 197 pixels were used at 200, the gap of 3
    // would become 6 at width 203, provided no further letter fits by then.
    const QString title = QStringLiteral("Share WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW");
    // A text rectangle the cut title leaves room in, so the alignment shows.
    int width = 200;
    while (width - metrics.horizontalAdvance(metrics.elidedText(title, Qt::ElideRight, width)) < 6) ++width;
    // The caption is 20 pixels wider than the text rectangle on either side, so text drawn outside
    // its rectangle would still land in the image and show up in the bounds.
    const QRect caption(0, 0, width + 40, 30);
    const QRect text(20, 0, width, 30);
    // Draws the same caption in either direction and returns the bounds of its dark pixels, those
    // with red below 128. Apart from the direction all arguments are equal, so any shift comes
    // from that flag.
    auto ink = [&](bool rightToLeft) {
        QImage image = MakeImage(caption.size(), 1.0);
        QPainter painter(&image);
        style.OnDrawRibbonCaption(painter, caption, text, title, font, QIcon(), false, rightToLeft);
        painter.end();
        return uitest::BoundsOf(image, [](QColor c) { return c.red() < 128; });
    };
    const QRect leftToRight = ink(false);
    const QRect rightToLeft = ink(true);
    ASSERT_FALSE(leftToRight.isEmpty());
    ASSERT_FALSE(rightToLeft.isEmpty());
    // The ink may start up to 2 pixels off its own edge, for the blank space beside a letter. Of
    // the 6 pixel gap at least 4 must then remain at the far edge; the right-to-left checks mirror
    // this.
    EXPECT_LE(leftToRight.left(), text.left() + 2);
    EXPECT_LE(leftToRight.right(), text.right() - 4);
    EXPECT_GE(rightToLeft.right(), text.right() - 2);
    EXPECT_GE(rightToLeft.left(), text.left() + 4);
    // A short title is centred in the text rectangle.
    QImage image = MakeImage(caption.size(), 1.0);
    {
        QPainter painter(&image);
        style.OnDrawRibbonCaption(painter, caption, text, QStringLiteral("Share"), font, QIcon(), false, false);
    }
    // The few pixels of tolerance allow for the blank space around the letters and for rounding,
    // since the bounds cover the ink and not the full text width.
    EXPECT_NEAR(uitest::BoundsOf(image, [](QColor c) { return c.red() < 128; }).center().x(), text.center().x(), 3);
}

TEST_F(VisualManagerTest, ANewPaletteRepaintsBarsInItsColours) {
    const QPalette saved = QGuiApplication::palette();
    // Setting a role without naming a group changes it in all of the palette's groups, so the
    // Active colour that the manager reads changes as well.
    QPalette changed = saved;
    changed.setColor(QPalette::Base, QColor(10, 200, 30));
    // The manager already exists when the palette changes, so colours fixed once at its
    // construction would fail this test.
    QApplication::setPalette(changed);
    QStyleOptionToolBar option;
    option.rect = QRect(0, 0, 50, 20);
    QImage image = MakeImage(QSize(50, 20), 1.0);
    {
        QPainter painter(&image);
        style.drawPrimitive(QStyle::PE_PanelToolBar, &option, &painter);
    }
    // The palette belongs to the whole application, so it is put back before anything is checked,
    // and later tests compare against the usual colours.
    QApplication::setPalette(saved);
    EXPECT_EQ(Rgb(image, 25, 10), Rgb(10, 200, 30));
    // The same manager must return to the old colour too, which shows that it follows each change
    // and not just the first.
    EXPECT_EQ(style.GetSysColor(COLOR_WINDOW), FromQColor(saved.color(QPalette::Active, QPalette::Base)));
}

// Each call paints its own strip, 10 pixels wide, in a shared image. The probes at columns 5, 15,
// 25 and so on hit the middle of the strips in the order of the calls.
TEST_F(VisualManagerTest, OtherFillsOfTheLook) {
    QImage image = MakeImage(QSize(60, 20), 1.0, QColor(1, 2, 3));
    QPainter painter(&image);
    EXPECT_EQ(style.OnDrawMenuLabel(painter, QRect(0, 0, 10, 20)), style.GetSysColor(COLOR_WINDOWTEXT));
    EXPECT_EQ(style.OnDrawPaneCaption(painter, QRect(10, 0, 10, 20)), CLR_DEFAULT_TEXT);
    style.OnFillTab(painter, QRect(20, 0, 10, 20));
    style.OnFillRibbonMenuFrame(painter, QRect(30, 0, 10, 20));
    // The colour is returned although nothing is painted for this button: its strip must still
    // have the starting colour below.
    EXPECT_EQ(style.OnFillRibbonMainPanelButton(painter, QRect(40, 0, 10, 20), false), RGB(254, 254, 255));
    style.OnDrawRibbonMainPanelFrame(painter, QRect(50, 0, 10, 20));
    painter.end();
    EXPECT_EQ(Rgb(image, 5, 10), Rgb(245, 246, 247));
    EXPECT_EQ(Rgb(image, 15, 10), RgbOf(style.GetSysColor(COLOR_INACTIVEBORDER)));
    EXPECT_EQ(Rgb(image, 25, 10), RgbOf(style.GetSysColor(COLOR_BTNSHADOW)));
    EXPECT_EQ(Rgb(image, 35, 10), Rgb(254, 254, 255));
    EXPECT_EQ(Rgb(image, 45, 10), Rgb(1, 2, 3));  // a main-panel button without text: no fill
    EXPECT_EQ(Rgb(image, 55, 10), Rgb(245, 246, 247));
}

}  // namespace
