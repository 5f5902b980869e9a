// The kit's buttons drawn on images at device pixel ratios 1, 1.25 and 1.5
// and probed pixel by pixel, and their hover, cursor, accessible-name and
// bad-style behaviour.
#include <algorithm>

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "Base/StringTable.h"
#include "UILib/Kit/ApplicationResources.h"
#include "UILib/Kit/FlatButton.h"
#include "UILib/Kit/HtmlButton.h"
#include "UILib/Kit/RichIconButton.h"
#include "UILib/Kit/SvgButtonEx.h"
#include "UILib/Kit/UiUtil.h"
#include "KitTestSupport.h"

namespace {

using Base::SmartPtr;
using namespace UILib;
using uitest::MakeImage;
using uitest::Rgb;
using Win32::RGB;

SmartPtr<CApplicationResources> Resources() {
    return CApplicationResources::get_Instance();
}

template <class Button>
QImage Paint(Button& button, QSize size, qreal ratio, UINT state) {
    QImage image = MakeImage(size, ratio, QColor(1, 2, 3));
    QPainter painter(&image);
    button.setFont(*Resources()->NormalTextStyle->get_Font());
    button.Draw(painter, QRect(QPoint(0, 0), size), state);
    return image;
}

const char* kRedSquare =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10" fill="#ff0000"/></svg>)";

bool IsRed(QColor c) {
    return c.red() > 200 && c.green() < 60 && c.blue() < 60;
}

// ---------------------------------------------------------------------------
// Flat button

TEST(FlatButtonTest, FaceBorderAndFocusByState) {
    CFlatButton button;
    button.SetButtonStyle(Resources()->FlatButtonStyle);
    struct Row {
        const char* name;
        bool hover;
        UINT state;
        std::string face;
    };
    const Row rows[] = {
        {"normal", false, 0, Rgb(245, 246, 247)},
        {"hover", true, 0, Rgb(237, 238, 239)},
        {"pressed", false, Win32::ODS_SELECTED, Rgb(145, 198, 244)},
        {"pressed over", true, Win32::ODS_SELECTED, Rgb(145, 198, 244)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        button.Hover = row.hover;
        const QImage image = Paint(button, QSize(80, 24), 1.0, row.state);
        EXPECT_EQ(Rgb(image, 40, 12), row.face);
        EXPECT_EQ(Rgb(image, 0, 12), Rgb(162, 162, 162));
        EXPECT_EQ(Rgb(image, 79, 12), Rgb(162, 162, 162));
        EXPECT_EQ(Rgb(image, 40, 0), Rgb(162, 162, 162));
        EXPECT_EQ(Rgb(image, 40, 23), Rgb(162, 162, 162));
        EXPECT_EQ(Rgb(image, 1, 12), row.face);
        // The corners outside the rounded face stay white.
        EXPECT_EQ(Rgb(image, 0, 0), Rgb(255, 255, 255));
    }
    button.Hover = 0;
    struct FocusRow {
        qreal ratio;
        int border;
    };
    for (const FocusRow row : {FocusRow{1.0, 2}, FocusRow{1.5, 3}}) {
        SCOPED_TRACE(row.ratio);
        const QImage image = Paint(button, QSize(80, 24), row.ratio, Win32::ODS_FOCUS);
        const int mid = image.height() / 2;
        for (int x = 0; x < row.border; ++x) EXPECT_EQ(Rgb(image, x, mid), Rgb(145, 198, 244)) << x;
        EXPECT_EQ(Rgb(image, row.border, mid), Rgb(245, 246, 247));
        const int right = image.width() - 1;
        for (int x = 0; x < row.border; ++x) EXPECT_EQ(Rgb(image, right - x, mid), Rgb(145, 198, 244)) << x;
        EXPECT_EQ(Rgb(image, right - row.border, mid), Rgb(245, 246, 247));
    }
}

TEST(FlatButtonTest, TextIsCentredAndAnEmptyTextDrawsOnlyTheFace) {
    CFlatButton button;
    button.SetButtonStyle(Resources()->FlatButtonStyle);
    const QImage empty = Paint(button, QSize(120, 30), 1.0, 0);
    const QRect emptyInk = uitest::BoundsOf(empty, [](QColor c) { return c.red() < 100; });
    EXPECT_TRUE(emptyInk.isEmpty());

    button.setText(QStringLiteral("Next"));
    const QImage image = Paint(button, QSize(120, 30), 1.0, 0);
    const QRect ink = uitest::BoundsOf(image, [](QColor c) { return c.red() < 100; });
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_NEAR(ink.center().x(), 60, 2);
    EXPECT_NEAR(ink.center().y(), 15, 2);

    // "&" marks a mnemonic: a lone one draws nothing, "&&" draws one.
    button.setText(QStringLiteral("&"));
    EXPECT_TRUE(uitest::BoundsOf(Paint(button, QSize(120, 30), 1.0, 0), [](QColor c) { return c.red() < 100; })
                    .isEmpty());
    button.setText(QStringLiteral("&&"));
    EXPECT_FALSE(uitest::BoundsOf(Paint(button, QSize(120, 30), 1.0, 0), [](QColor c) { return c.red() < 100; })
                     .isEmpty());
}

// A disabled button looks it: its text is drawn lighter than an enabled
// one's, and the mouse over it does not light its face.
TEST(FlatButtonTest, ADisabledButtonHasGreyTextAndNoHoverFace) {
    CFlatButton button;
    button.SetButtonStyle(Resources()->FlatButtonStyle);
    button.setText(QStringLiteral("Cancel"));
    button.Hover = true;
    const QImage enabled = Paint(button, QSize(120, 30), 1.0, 0);
    const QImage disabled = Paint(button, QSize(120, 30), 1.0, Win32::ODS_DISABLED);
    // The darkest ink of each.
    auto darkest = [](const QImage& image) {
        int least = 255;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) least = std::min(least, image.pixelColor(x, y).lightness());
        return least;
    };
    EXPECT_LT(darkest(enabled), 100);
    const int grey = darkest(disabled);
    EXPECT_GT(grey, 100);
    EXPECT_LT(grey, 240);  // the text is there
    EXPECT_EQ(Rgb(enabled, 3, 15), Rgb(237, 238, 239));
    EXPECT_EQ(Rgb(disabled, 3, 15), Rgb(245, 246, 247));
}

TEST(FlatButtonTest, NothingIsDrawnWithoutAStyleAndANullStyleThrows) {
    CFlatButton button;
    const QImage image = Paint(button, QSize(40, 20), 1.0, 0);
    EXPECT_EQ(Rgb(image, 20, 10), Rgb(1, 2, 3));
    try {
        button.SetButtonStyle(nullptr);
        FAIL() << "no exception";
    } catch (Base::ArgumentNullException* e) {
        EXPECT_EQ(e->get_Message(), u"Argument style is NULL");
        delete e;
    }
}

// Counts its paints.
class CountingFlatButton : public CFlatButton {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* e) override {
        ++paints;
        CFlatButton::paintEvent(e);
    }
};

TEST(FlatButtonTest, HoverRepaintsOnceOnEntryAndOnceOnLeave) {
    CountingFlatButton button;
    button.SetButtonStyle(Resources()->FlatButtonStyle);
    button.resize(80, 24);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button, 120000));
    ASSERT_TRUE(uitest::WaitFor([&] { return button.paints > 0; }));
    // The platform may have reported the pointer inside the new window.
    if (button.Hover) {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&button, &leave);
    }
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    button.paints = 0;

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), button.mapToGlobal(QPointF(5, 5)));
    QCoreApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.Hover);
    ASSERT_TRUE(uitest::WaitFor([&] { return button.paints == 1; }));
    for (int x = 6; x < 40; x += 7) {
        QMouseEvent move(QEvent::MouseMove, QPointF(x, 8), button.mapToGlobal(QPointF(x, 8)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&button, &move);
    }
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(button.paints, 1);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(button.Hover);
    ASSERT_TRUE(uitest::WaitFor([&] { return button.paints == 2; }));
}

// ---------------------------------------------------------------------------
// SVG button

SmartPtr<CSvgButtonExStyle> SvgStyle() {
    return Resources()->SvgButtonStyle->Clone();
}

TEST(SvgButtonTest, SharedStyleFacesAreFlatInEachState) {
    CSvgButtonEx button;
    ASSERT_TRUE(button.SetButtonStyle(SvgStyle()));
    struct Row {
        bool hover;
        UINT state;
        std::string face;
    };
    for (const Row& row : {Row{false, 0, Rgb(245, 246, 247)}, Row{true, 0, Rgb(237, 238, 239)},
                           Row{false, Win32::ODS_SELECTED, Rgb(145, 198, 244)}}) {
        button.Hover = row.hover;
        const QImage image = Paint(button, QSize(200, 80), 1.0, row.state);
        for (int y = 5; y < 75; y += 10) EXPECT_EQ(Rgb(image, 150, y), row.face) << y;
        EXPECT_EQ(Rgb(image, 0, 40), Rgb(162, 162, 162));
    }
}

TEST(SvgButtonTest, GradientRowsFollowTheIntegerRule) {
    SmartPtr<CSvgButtonExStyle> style = SvgStyle();
    style->FaceTopColor = RGB(0, 0, 0);
    style->FaceBottomColor = RGB(200, 100, 50);
    style->TitleText = nullptr;
    CSvgButtonEx button;
    button.SetButtonStyle(style);
    const QImage image = Paint(button, QSize(60, 100), 1.0, 0);
    for (int i = 1; i < 99; ++i) EXPECT_EQ(Rgb(image, 30, i), Rgb(2 * i, i, i / 2)) << i;
    EXPECT_EQ(CSvgButtonEx::GradientRowColor(RGB(0, 0, 0), RGB(200, 100, 50), 0, 100), QColor(0, 0, 0));
    EXPECT_EQ(CSvgButtonEx::GradientRowColor(RGB(0, 0, 0), RGB(200, 100, 50), 99, 100), QColor(198, 99, 49));
    // At 1.5 the rows are device rows: 150 of them.
    const QImage high = Paint(button, QSize(60, 100), 1.5, 0);
    EXPECT_EQ(Rgb(high, 45, 75), Rgb(100, 50, 25));
}

TEST(SvgButtonTest, TitleIsDrawnIntoItsScaledRectangle) {
    CSvgButtonEx button;
    button.SetButtonStyle(SvgStyle());
    button.setText(QStringLiteral("Sync WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW"));
    const QImage image = Paint(button, QSize(460, 120), 1.25, 0);
    // Ink: dark pixels away from the border.
    const QRect ink = uitest::BoundsOf(image, [](QColor c) { return c.red() < 120 && c.green() < 120; });
    ASSERT_FALSE(ink.isEmpty());
    const QRect box(QPoint(95, 15), QPoint(437, 62));
    EXPECT_TRUE(box.contains(ink)) << ink.x() << "," << ink.y() << " " << ink.width() << "x" << ink.height();
    // The long title is cut at the box's right edge.
    EXPECT_GE(ink.right(), 430);
}

TEST(SvgButtonTest, PictureIsScaledAndPlaced) {
    SmartPtr<CSvgButtonExStyle> style = SvgStyle();
    style->SvgText = kRedSquare;
    style->ImageRect = {8, 8, 10, 10};
    CSvgButtonEx button;
    button.SetButtonStyle(style);
    const QImage image = Paint(button, QSize(200, 80), 1.5, 0);
    const QRect red = uitest::BoundsOf(image, IsRed);
    ASSERT_FALSE(red.isEmpty());
    // 10 x 1.125 x 1.5 = 16.875 device pixels from 8 x 1.6875 = 13.5.
    EXPECT_NEAR(red.width(), 17, 1);
    EXPECT_NEAR(red.height(), 17, 1);
    EXPECT_NEAR(red.left(), 13.5, 1);
    EXPECT_NEAR(red.top(), 13.5, 1);
}

TEST(SvgButtonTest, BadSvgTextDrawsFaceAndTextsOnly) {
    SmartPtr<CSvgButtonExStyle> plain = SvgStyle();
    CSvgButtonEx reference;
    reference.SetButtonStyle(plain);
    reference.setText(QStringLiteral("Title"));
    reference.Description = u"Description";
    const QImage expected = Paint(reference, QSize(300, 90), 1.0, 0);
    const std::string svg = kRedSquare;
    const char* const bad[] = {"", "not xml at all <<<", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\""};
    const std::string truncated = svg.substr(0, svg.size() / 2);
    for (const std::string& text : {std::string(bad[0]), std::string(bad[1]), std::string(bad[2]), truncated}) {
        SCOPED_TRACE(text);
        SmartPtr<CSvgButtonExStyle> style = SvgStyle();
        style->SvgText = Base::String(text.c_str());
        CSvgButtonEx button;
        button.SetButtonStyle(style);
        button.setText(QStringLiteral("Title"));
        button.Description = u"Description";
        EXPECT_EQ(Paint(button, QSize(300, 90), 1.0, 0), expected);
    }
}

TEST(SvgButtonTest, ANullStyleIsRefused) {
    CSvgButtonEx button;
    SmartPtr<CSvgButtonExStyle> style = SvgStyle();
    ASSERT_TRUE(button.SetButtonStyle(style));
    EXPECT_FALSE(button.SetButtonStyle(nullptr));
    EXPECT_EQ(button.SvgButtonStyle.Get(), style.Get());
}

TEST(SvgButtonTest, AccessibleNameIsGivenOnTheFirstPaint) {
    CSvgButtonEx described;
    described.SetButtonStyle(SvgStyle());
    described.setText(QStringLiteral("Sync"));
    described.Description = u"Two folders";
    described.resize(300, 80);
    EXPECT_TRUE(described.accessibleName().isEmpty());
    (void)described.grab();
    EXPECT_EQ(described.accessibleName(), QStringLiteral("Sync Two folders"));
    EXPECT_EQ(described.accessibleDescription(), QStringLiteral("Two folders"));
    EXPECT_TRUE(described.AccessibleTextSet);
    // Only once: a later change of the texts does not rename the button.
    described.Description = u"Other";
    (void)described.grab();
    EXPECT_EQ(described.accessibleName(), QStringLiteral("Sync Two folders"));

    CSvgButtonEx plain;
    plain.SetButtonStyle(SvgStyle());
    plain.setText(QStringLiteral("Sync"));
    plain.resize(300, 80);
    (void)plain.grab();
    EXPECT_TRUE(plain.AccessibleTextSet);
    EXPECT_TRUE(plain.accessibleName().isEmpty());
}

// ---------------------------------------------------------------------------
// Link button

TEST(LinkButtonTest, HandCursorPressedColourAndLiteralAmpersand) {
    CHtmlButtonStyle style(Resources()->LinkTextStyle.Get(), Resources()->LinkPressedTextStyle.Get());
    CHtmlButton button;
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
    const QImage none = Paint(button, QSize(120, 24), 1.0, 0);
    EXPECT_EQ(Rgb(none, 60, 12), Rgb(1, 2, 3));  // no style: nothing
    button.SetButtonStyle(&style);
    button.setText(QStringLiteral("&"));
    auto blue = [](QColor c) { return c.blue() > 150 && c.red() < 100 && c.green() < 100; };
    auto red = [](QColor c) { return c.red() > 150 && c.blue() < 100 && c.green() < 100; };
    const QImage normal = Paint(button, QSize(120, 24), 1.0, 0);
    EXPECT_EQ(Rgb(normal, 110, 20), Rgb(255, 255, 255));  // the style's background
    EXPECT_FALSE(uitest::BoundsOf(normal, blue).isEmpty());  // the "&" itself
    EXPECT_TRUE(uitest::BoundsOf(normal, red).isEmpty());
    const QImage pressed = Paint(button, QSize(120, 24), 1.0, Win32::ODS_SELECTED);
    EXPECT_FALSE(uitest::BoundsOf(pressed, red).isEmpty());
    EXPECT_TRUE(uitest::BoundsOf(pressed, blue).isEmpty());
    try {
        button.SetButtonStyle(nullptr);
        FAIL() << "no exception";
    } catch (Base::ArgumentNullException* e) {
        EXPECT_EQ(e->get_Message(), u"Argument pStyle is NULL");
        delete e;
    }
}

TEST(LinkButtonTest, StyleChecksItsFontStylesInOrder) {
    CFontStyle* good = Resources()->LinkTextStyle.Get();
    struct Row {
        CFontStyle* normal;
        CFontStyle* pressing;
        const char16_t* message;
    };
    const Row rows[] = {
        {nullptr, nullptr, u"Argument Normal is NULL"},
        {good, nullptr, u"Argument Pressing is NULL"},
        {uitest::FontlessStyle(), nullptr, u"Argument Pressing is NULL"},
        {uitest::FontlessStyle(), good, u"Argument Normal->Font is NULL"},
        {good, uitest::FontlessStyle(), u"Argument Pressing->Font is NULL"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Base::String(row.message).ToUtf8String());
        try {
            CHtmlButtonStyle style(row.normal, row.pressing);
            FAIL() << "no exception";
        } catch (Base::ArgumentNullException* e) {
            EXPECT_EQ(e->get_Message(), row.message);
            delete e;
        }
    }
}

// ---------------------------------------------------------------------------
// Icon button

TEST(IconButtonTest, SystemQuestionIconDrawsAndNoIconDrawsNothing) {
    CRichIconButton question(nullptr, Base::MakeStringId(Win32::IDI_QUESTION));
    const QImage image = Paint(question, QSize(32, 32), 1.0, 0);
    const QRect drawn = uitest::BoundsOf(image, [](QColor c) { return c != QColor(1, 2, 3); });
    EXPECT_FALSE(drawn.isEmpty());
    ASSERT_FALSE(question.IconHandle.isNull());
    EXPECT_EQ(question.IconHandle.size(), QSize(32, 32));
    // Kept: the icon is loaded once, at the size of the first paint.
    const qint64 key = question.IconHandle.cacheKey();
    Paint(question, QSize(64, 64), 1.0, 0);
    EXPECT_EQ(question.IconHandle.cacheKey(), key);

    CRichIconButton none(nullptr, nullptr, 38);
    const QImage blank = Paint(none, QSize(32, 32), 1.0, 0);
    EXPECT_TRUE(uitest::BoundsOf(blank, [](QColor c) { return c != QColor(1, 2, 3); }).isEmpty());
    EXPECT_TRUE(none.IconHandle.isNull());

    CRichIconButton missing(nullptr, u"no-such-icon-anywhere");
    EXPECT_TRUE(uitest::BoundsOf(Paint(missing, QSize(32, 32), 1.0, 0), [](QColor c) { return c != QColor(1, 2, 3); })
                    .isEmpty());
}

TEST(IconButtonTest, IconIsLoadedAtDeviceSize) {
    CRichIconButton question(nullptr, Base::MakeStringId(Win32::IDI_QUESTION));
    Paint(question, QSize(32, 32), 1.5, 0);
    EXPECT_EQ(question.IconHandle.size(), QSize(48, 48));
    EXPECT_EQ(question.IconHandle.deviceIndependentSize(), QSizeF(32, 32));
}

}  // namespace
