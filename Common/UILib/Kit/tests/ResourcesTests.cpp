// The kit's resources: the eighteen font styles and four button styles, the
// fonts they make, clones of button styles, the branding and the DPI
// converters.
#include <QFontDatabase>
#include <QWidget>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "Base/StringTable.h"
#include "UILib/Kit/ApplicationBranding.h"
#include "UILib/Kit/ApplicationResources.h"
#include "UILib/Kit/DpiUtil.h"
#include "UILib/Kit/UiUtil.h"
#include "KitTestSupport.h"

namespace {

using Base::SmartPtr;
using Base::String;
using namespace UILib;
using Win32::RGB;

SmartPtr<CApplicationResources> Resources() {
    return CApplicationResources::get_Instance();
}

TEST(ResourcesTest, EighteenFontStylesHoldTheirValues) {
    auto r = Resources();
    struct Row {
        const char* name;
        SmartPtr<CFontStyle> style;
        int size;
        int weight;
        COLORREF text;
        uint32_t flags;
    };
    const Row rows[] = {
        {"SmallTextStyle", r->SmallTextStyle, 8, 400, RGB(0, 0, 0), 0x20},
        {"NormalTextStyle", r->NormalTextStyle, 9, 400, RGB(0, 0, 0), 0x20},
        {"TitleTextStyle", r->TitleTextStyle, 16, 600, RGB(60, 60, 60), 0x20},
        {"SubtitleTextStyle", r->SubtitleTextStyle, 14, 600, RGB(60, 60, 60), 0x20},
        {"AccentTextStyle", r->AccentTextStyle, 12, 400, RGB(54, 95, 145), 0x60},
        {"LargeAccentTextStyle", r->LargeAccentTextStyle, 18, 400, RGB(54, 95, 185), 0x60},
        {"LargeAccentBoldTextStyle", r->LargeAccentBoldTextStyle, 18, 600, RGB(54, 95, 185), 0x60},
        {"SuccessTextStyle", r->SuccessTextStyle, 14, 400, RGB(0, 180, 0), 0x120},
        {"FailureTextStyle", r->FailureTextStyle, 14, 400, RGB(180, 0, 0), 0x120},
        {"LargeLinkTextStyle", r->LargeLinkTextStyle, 12, 400, RGB(85, 105, 255), 0x64},
        {"LargeLinkPressedTextStyle", r->LargeLinkPressedTextStyle, 12, 400, RGB(240, 0, 0), 0x64},
        {"SmallAccentTextStyle", r->SmallAccentTextStyle, 10, 400, RGB(54, 95, 145), 0x60},
        {"CenteredTextStyle", r->CenteredTextStyle, 12, 400, RGB(60, 60, 60), 0x60},
        {"LinkTextStyle", r->LinkTextStyle, 9, 400, RGB(0, 0, 255), 0x24},
        {"LinkPressedTextStyle", r->LinkPressedTextStyle, 9, 400, RGB(255, 0, 0), 0x24},
        {"ButtonTitleTextStyle", r->ButtonTitleTextStyle, 11, 400, RGB(0, 0, 0), 0x20},
        {"ButtonDescriptionTextStyle", r->ButtonDescriptionTextStyle, 9, 400, RGB(50, 50, 50), 0x20},
        {"HeadingTextStyle", r->HeadingTextStyle, 16, 700, RGB(0, 0, 0), 0x20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(row.style);
        EXPECT_EQ(row.style->Size, row.size);
        EXPECT_EQ(row.style->Weight, row.weight);
        EXPECT_EQ(row.style->TextColor, row.text);
        EXPECT_EQ(row.style->Flags, row.flags);
        EXPECT_EQ(row.style->BackColor, RGB(255, 255, 255));
        EXPECT_EQ(row.style->FaceName, r->FaceName);
        const QFont* font = row.style->get_Font();
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->weight(), row.weight);
        EXPECT_EQ(font->underline(), (row.flags & 0x04) != 0);
    }
    EXPECT_EQ(r->BackgroundColor, RGB(255, 255, 255));
    EXPECT_EQ(r->BackgroundBrush.color(), QColor(255, 255, 255));
    EXPECT_EQ(r->DefaultFontSize, 9u);
    EXPECT_FLOAT_EQ(r->SvgScale, 1.125f);
}

TEST(ResourcesTest, ButtonStylesHoldTheirValues) {
    auto r = Resources();
    ASSERT_TRUE(r->FlatButtonStyle);
    EXPECT_EQ(r->FlatButtonStyle->CornerRadius, 10);
    EXPECT_EQ(r->FlatButtonStyle->BorderColor, RGB(162, 162, 162));
    EXPECT_EQ(r->FlatButtonStyle->FaceColor, RGB(245, 246, 247));
    EXPECT_EQ(r->FlatButtonStyle->HotFaceColor, RGB(237, 238, 239));
    EXPECT_EQ(r->FlatButtonStyle->PressedFaceColor, RGB(145, 198, 244));
    EXPECT_EQ(r->FlatButtonStyle->TextColor, RGB(0, 0, 0));

    struct TextRow {
        const char* name;
        SmartPtr<CButtonTextStyle> slot;
        SmartPtr<CFontStyle> font;
        Win32::RECT rect;
        UINT format;
    };
    auto svg = r->SvgButtonStyle;
    auto rich = r->RichButtonStyle;
    auto compact = r->CompactRichButtonStyle;
    ASSERT_TRUE(svg && rich && compact);
    const TextRow texts[] = {
        {"svg title", svg->TitleText, r->ButtonTitleTextStyle, {76, 12, 350, 50}, Win32::DT_SINGLELINE},
        {"svg description", svg->DescriptionText, r->ButtonDescriptionTextStyle, {76, 36, 350, 200}, Win32::DT_WORDBREAK},
        {"rich title", rich->TitleText, r->ButtonTitleTextStyle, {69, 12, 350, 50}, Win32::DT_SINGLELINE},
        {"rich description", rich->DescriptionText, r->ButtonDescriptionTextStyle, {70, 36, 350, 200}, Win32::DT_WORDBREAK},
        {"compact title", compact->TitleText, r->ButtonTitleTextStyle, {69, 12, 250, 55}, Win32::DT_VCENTER},
    };
    for (const TextRow& row : texts) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(row.slot);
        EXPECT_EQ(row.slot->FontStyle.Get(), row.font.Get());
        EXPECT_EQ(row.slot->Rect.left, row.rect.left);
        EXPECT_EQ(row.slot->Rect.top, row.rect.top);
        EXPECT_EQ(row.slot->Rect.right, row.rect.right);
        EXPECT_EQ(row.slot->Rect.bottom, row.rect.bottom);
        EXPECT_EQ(row.slot->Format, row.format);
    }
    EXPECT_FALSE(svg->NoteText);
    EXPECT_EQ(svg->CornerRadius, 20);
    EXPECT_EQ(svg->FaceTopColor, RGB(245, 246, 247));
    EXPECT_EQ(svg->FaceBottomColor, RGB(245, 246, 247));
    EXPECT_EQ(svg->HotTopColor, RGB(237, 238, 239));
    EXPECT_EQ(svg->PressedBottomColor, RGB(145, 198, 244));
    EXPECT_EQ(svg->SvgText.get_Length(), 0);
    EXPECT_EQ(svg->ImageRect.x + svg->ImageRect.y + svg->ImageRect.width + svg->ImageRect.height, 0);
    EXPECT_EQ(rich->CornerRadius, 16);
    EXPECT_EQ(rich->FaceTopColor, RGB(245, 245, 245));
    EXPECT_EQ(rich->FaceBottomColor, RGB(255, 255, 255));
    EXPECT_EQ(rich->HotTopColor, RGB(221, 221, 221));
    EXPECT_EQ(rich->ImageIndex, -1);
    // The compact style is a clone of the rich one with its own title and no description.
    EXPECT_EQ(compact->CornerRadius, 16);
    EXPECT_EQ(compact->HotTopColor, RGB(221, 221, 221));
    EXPECT_FALSE(compact->DescriptionText);
    EXPECT_TRUE(rich->DescriptionText);
    EXPECT_NE(compact->TitleText.Get(), rich->TitleText.Get());
}

TEST(ResourcesTest, FaceIsTheFallbackHereAndRendersWithDejaVu) {
    ASSERT_FALSE(QFontDatabase::hasFamily(QStringLiteral("Segoe UI")));
    EXPECT_EQ(Resources()->FaceName, u"MS Shell Dlg");
    const QFont* font = Resources()->TitleTextStyle->get_Font();
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->family(), QStringLiteral("MS Shell Dlg"));
    EXPECT_EQ(QFontInfo(*font).family(), QStringLiteral("DejaVu Sans"));
}

TEST(ResourcesTest, PointSizesBecomePixelsAt96Dpi) {
    struct Row {
        int points;
        int pixels;
    };
    for (const Row row : {Row{9, 12}, Row{16, 21}, Row{8, 11}, Row{18, 24}}) {
        SCOPED_TRACE(row.points);
        SmartPtr<CFontStyle> style(new CFontStyle(u"MS Shell Dlg", row.points, 0, 0, 0x02 | 0x08, 400));
        const QFont* font = style->get_Font();
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->pixelSize(), row.pixels);
        EXPECT_TRUE(font->italic());
        EXPECT_TRUE(font->strikeOut());
        // Made once: the same object on every read.
        EXPECT_EQ(style->get_Font(), font);
    }
    SmartPtr<CFontStyle> antialiased(new CFontStyle(u"MS Shell Dlg", 9, 0, 0, 0x10, 400));
    EXPECT_EQ(antialiased->get_Font()->styleStrategy() & QFont::PreferAntialias, QFont::PreferAntialias);
}

TEST(ResourcesTest, AFontThatCouldNotBeMadeStaysNull) {
    EXPECT_EQ(uitest::FontlessStyle()->get_Font(), nullptr);
    EXPECT_EQ(uitest::FontlessStyle()->get_Font(), nullptr);
}

TEST(ResourcesTest, ButtonTextStyleRefusesANullFontStyle) {
    try {
        CButtonTextStyle style(nullptr, {0, 0, 1, 1}, 0);
        FAIL() << "no exception";
    } catch (Base::ArgumentNullException* e) {
        EXPECT_EQ(e->get_Message(), u"Argument style is NULL");
        delete e;
    }
}

TEST(ResourcesTest, ClonesShareTheirTextStylesBothWays) {
    SmartPtr<CSvgButtonExStyle> source = Resources()->SvgButtonStyle;
    SmartPtr<CSvgButtonExStyle> clone = source->Clone();
    ASSERT_NE(clone.Get(), source.Get());
    clone->SvgText = u"<svg/>";
    clone->ImageRect = {5, 6, 7, 8};
    EXPECT_EQ(source->SvgText.get_Length(), 0);
    EXPECT_EQ(source->ImageRect.x, 0);
    EXPECT_EQ(clone->CornerRadius, source->CornerRadius);

    // A change through the shared title style shows in both.
    const Win32::RECT saved = source->TitleText->Rect;
    clone->TitleText->Rect.left = 90;
    EXPECT_EQ(source->TitleText->Rect.left, 90);
    source->TitleText->Rect.top = 20;
    EXPECT_EQ(clone->TitleText->Rect.top, 20);
    source->TitleText->Rect = saved;

    // A new text style in the copy's slot leaves the source alone.
    clone->TitleText = new CButtonTextStyle(Resources()->HeadingTextStyle, {1, 2, 3, 4}, 0);
    EXPECT_EQ(source->TitleText->FontStyle.Get(), Resources()->ButtonTitleTextStyle.Get());
    EXPECT_EQ(source->TitleText->Rect.left, 76);

    SmartPtr<CRichButtonExStyle> rich = Resources()->RichButtonStyle->Clone();
    EXPECT_EQ(rich->DescriptionText.Get(), Resources()->RichButtonStyle->DescriptionText.Get());
    EXPECT_EQ(rich->ImageIndex, -1);
}

TEST(BrandingTest, ReplaceProductName) {
    SmartPtr<CApplicationBranding> branding(new CApplicationBranding());
    EXPECT_EQ(branding->get_ProductName(), u"Application Name");
    EXPECT_EQ(branding->get_Placeholder(), u"<appname>");
    branding->ProductName = u"Halvern Share";
    struct Row {
        const char16_t* placeholder;
        const char16_t* text;
        const char16_t* expected;
    };
    const Row rows[] = {
        {u"<appname>", u"About <appname>", u"About Halvern Share"},
        {u"<appname>", u"<appname> and <appname>", u"Halvern Share and Halvern Share"},
        {u"<appname>", u"No name here", u"No name here"},
        {u"", u"About <appname>", u"About <appname>"},
        {nullptr, u"About <appname>", u"About <appname>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(String(row.text).ToUtf8String());
        branding->Placeholder = row.placeholder;
        EXPECT_EQ(branding->ReplaceProductName(row.text), row.expected);
    }
    EXPECT_TRUE(branding->ReplaceProductName(String(nullptr)).IsNull());
}

TEST(BrandingTest, LoadStringAndTheProcessWideInstance) {
    static const Base::StringTableEntry kTexts[] = {{41001, u"Welcome to <appname>"}};
    Base::RegisterStrings(kTexts, 1);
    SmartPtr<CApplicationBranding> saved = CApplicationBranding::get_Instance();
    SmartPtr<CApplicationBranding> edition(new CApplicationBranding());
    edition->ProductName = u"Halvern Share";
    CApplicationBranding::set_Instance(edition);
    EXPECT_EQ(CApplicationBranding::get_Instance().Get(), edition.Get());
    EXPECT_EQ(CApplicationBranding::get_Instance()->LoadString(41001), u"Welcome to Halvern Share");
    CApplicationBranding::set_Instance(nullptr);  // keeps the current one
    EXPECT_EQ(CApplicationBranding::get_Instance().Get(), edition.Get());
    CApplicationBranding::set_Instance(saved);
    Base::StringTable::Remove(41001);
}

TEST(DpiTest, ScaleAndConverters) {
    EXPECT_EQ(CDpiConverter(144).Scale(10), 15);
    EXPECT_EQ(CDpiConverter(120).Scale(76), 95);
    EXPECT_EQ(CDpiConverter(120).Scale(350), 438);  // MulDiv rounds to the nearest
    EXPECT_EQ(CDpiConverter(96).Scale(32), 32);
    EXPECT_EQ(CDpiUtil::get_Instance().Get(), CDpiUtil::get_Instance().Get());
    EXPECT_EQ(CDpiUtil::get_Instance()->GetConverter(nullptr)->Dpi, 96);

    QScreen* high = uitest::HighDpiScreen();
    if (!high) GTEST_SKIP() << "no 1.5 screen on this platform";
    QWidget window;
    window.setScreen(high);
    window.setGeometry(QRect(high->geometry().topLeft() + QPoint(50, 50), QSize(200, 100)));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 120000));
    auto converter = CDpiUtil::get_Instance()->GetConverter(&window);
    EXPECT_EQ(converter->Dpi, 144);
    EXPECT_EQ(converter->Scale(10), 15);
    EXPECT_EQ(converter->Scale(32), 48);
}

TEST(UiUtilTest, MulDivRoundsHalvesAwayFromZero) {
    EXPECT_EQ(MulDiv(9, 96, 72), 12);
    EXPECT_EQ(MulDiv(16, 96, 72), 21);
    EXPECT_EQ(MulDiv(5, 1, 2), 3);
    EXPECT_EQ(MulDiv(-5, 1, 2), -3);
    EXPECT_EQ(MulDiv(1, 1, 0), -1);
}

}  // namespace
