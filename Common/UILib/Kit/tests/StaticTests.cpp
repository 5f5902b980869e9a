// The kit's statics: the rich static's styles, the SVG image's scale and its
// transparency, the basic static's product name.
#include <QPainter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "Platform/Util.h"
#include "UILib/Kit/ApplicationBranding.h"
#include "UILib/Kit/ApplicationResources.h"
#include "UILib/Kit/BasicStatic.h"
#include "UILib/Kit/RichStatic.h"
#include "UILib/Kit/SvgStaticImage.h"
#include "KitTestSupport.h"

namespace {

using Base::SmartPtr;
using namespace UILib;
using uitest::MakeImage;
using uitest::Rgb;

SmartPtr<CApplicationResources> Resources() {
    return CApplicationResources::get_Instance();
}

bool IsInk(QColor c) {
    return c.red() < 160 && c.green() < 160 && c.blue() < 160;
}

QImage Paint(CRichStatic& label, QSize size) {
    QImage image = MakeImage(size, 1.0, QColor(1, 2, 3));
    QPainter painter(&image);
    label.Draw(painter, QRect(QPoint(0, 0), size));
    return image;
}

TEST(RichStaticTest, TitleStyleIsLeftAlignedOnWhite) {
    CRichStatic label;
    label.TextStyle = Resources()->TitleTextStyle.Get();
    label.setText(QStringLiteral("Title"));
    const QImage image = Paint(label, QSize(300, 40));
    EXPECT_EQ(Rgb(image, 299, 39), Rgb(255, 255, 255));
    const QRect ink = uitest::BoundsOf(image, IsInk);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_LT(ink.left(), 4);
    // 16-point semibold grey.
    EXPECT_EQ(label.TextStyle->get_Font()->pixelSize(), 21);
    const QRect grey = uitest::BoundsOf(image, [](QColor c) { return c == QColor(60, 60, 60); });
    EXPECT_FALSE(grey.isEmpty());
}

TEST(RichStaticTest, CentredStylesCentreEachLineAndAmpersandShows) {
    CRichStatic label;
    label.TextStyle = Resources()->CenteredTextStyle.Get();
    label.setText(QStringLiteral("A\nWWWWWWWWWW"));
    const QImage image = Paint(label, QSize(400, 80));
    const int lineHeight = QFontMetrics(*label.TextStyle->get_Font()).height();
    for (int line = 0; line < 2; ++line) {
        SCOPED_TRACE(line);
        const QImage band = image.copy(0, line * lineHeight, 400, lineHeight);
        const QRect ink = uitest::BoundsOf(band, IsInk);
        ASSERT_FALSE(ink.isEmpty());
        EXPECT_NEAR(ink.center().x(), 200, 2);
    }
    label.setText(QStringLiteral("&"));
    EXPECT_FALSE(uitest::BoundsOf(Paint(label, QSize(400, 80)), IsInk).isEmpty());
}

TEST(RichStaticTest, WithoutAUsableStyleNothingIsDrawn) {
    CRichStatic label;
    label.setText(QStringLiteral("Text"));
    EXPECT_EQ(Paint(label, QSize(50, 20)).pixelColor(25, 10), QColor(1, 2, 3));
    label.TextStyle = uitest::FontlessStyle();
    EXPECT_EQ(Paint(label, QSize(50, 20)).pixelColor(25, 10), QColor(1, 2, 3));
}

const char* kSquare16 =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="16" height="16" fill="#00ff00"/></svg>)";

TEST(SvgStaticImageTest, PictureIsDrawnAtItsSizeTimesTheScale) {
    CSvgStaticImage image(kSquare16);
    struct Row {
        qreal ratio;
        int device;
    };
    for (const Row row : {Row{1.0, 18}, Row{1.5, 27}}) {
        SCOPED_TRACE(row.ratio);
        QImage picture = MakeImage(QSize(60, 60), row.ratio);
        QPainter painter(&picture);
        image.Draw(painter, QRect(0, 0, 60, 60));
        painter.end();
        const QRect green = uitest::BoundsOf(picture, [](QColor c) { return c.green() > 200 && c.red() < 60; });
        EXPECT_EQ(green.topLeft(), QPoint(0, 0));
        // 16 x 1.125 x ratio: 1.6875 times its size at 1.5.
        EXPECT_NEAR(green.width(), row.device, 1);
        EXPECT_NEAR(green.height(), row.device, 1);
    }
}

TEST(SvgStaticImageTest, AMissingResourceLeavesTheParentShowing) {
    const Base::String missing = Platform::CUtil::LoadTextResource(64999, u"RT_SVG", nullptr);
    EXPECT_EQ(missing.get_Length(), 0);
    QWidget parent;
    parent.resize(100, 100);
    QPalette palette = parent.palette();
    palette.setColor(QPalette::Window, QColor(0, 128, 255));
    parent.setPalette(palette);
    parent.setAutoFillBackground(true);
    auto* image = new CSvgStaticImage(missing, &parent);
    image->setGeometry(10, 10, 60, 60);
    const QImage shot = parent.grab().toImage();
    EXPECT_EQ(Rgb(shot, 40, 40), Rgb(0, 128, 255));
    EXPECT_EQ(Rgb(shot, 12, 12), Rgb(0, 128, 255));

    // A text that does not parse leaves it showing too.
    auto* broken = new CSvgStaticImage(u"<svg", &parent);
    broken->setGeometry(10, 10, 60, 60);
    EXPECT_EQ(Rgb(parent.grab().toImage(), 40, 40), Rgb(0, 128, 255));
}

TEST(SvgStaticImageTest, AnotherPictureSetLaterIsTheOneShown) {
    const char* red16 =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="16" height="16" fill="#ff0000"/></svg>)";
    QWidget parent;
    parent.resize(60, 60);
    auto* image = new CSvgStaticImage(kSquare16, &parent);
    image->setGeometry(0, 0, 60, 60);
    EXPECT_EQ(Rgb(parent.grab().toImage(), 4, 4), Rgb(0, 255, 0));
    image->SetSvgText(red16);
    EXPECT_EQ(image->SvgText, Base::String(red16));
    EXPECT_EQ(Rgb(parent.grab().toImage(), 4, 4), Rgb(255, 0, 0));
}

}  // namespace
