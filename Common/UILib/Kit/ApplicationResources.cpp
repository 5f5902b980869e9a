/*
 * Builds the kit's shared fonts, colours and button styles. Initialize creates the CFontStyle
 * objects first and then the button styles, whose text slots point to some of those fonts. A
 * CFontStyle holds only plain values until get_Font turns them into a QFont and caches it. Clone
 * gives a button style its own colours and slots while the text objects behind the slots stay
 * shared.
 */
#include "UILib/Kit/ApplicationResources.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>

#include "Base/Exception.h"
#include "UILib/Kit/IconThemes.h"
#include "UILib/Kit/UiUtil.h"

namespace UILib {

using Base::SmartPtr;
using Base::String;
using Win32::RGB;

// ---------------------------------------------------------------------------

CFontStyle::CFontStyle(String faceName, int size, COLORREF textColor, COLORREF backColor, uint32_t flags,
                       int weight)
    : FaceName(std::move(faceName)), Size(size), TextColor(textColor), BackColor(backColor), Flags(flags),
      Weight(weight) {}

CFontStyle::~CFontStyle() = default;

const QFont* CFontStyle::get_Font() {
    // The flag, not m_Font, records the attempt, because a null font is also a lasting result.
    // Changes to Size, Weight or the other fields after the first read no longer reach the font.
    if (!m_FontMade) {
        m_FontMade = true;
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            auto font = std::make_unique<QFont>();
            if (!FaceName.IsNull()) font->setFamily(ToQString(FaceName));
            // Converts points at 72 per inch to pixels at 96 per inch: 9 points give 9 * 96 / 72 =
            // 12 pixels, 12 points give 16.
            const int pixels = MulDiv(Size, 96, 72);
            if (pixels > 0) font->setPixelSize(pixels);  // 0: the default size, as GDI has it
            // Keeps the weight within 1 to 1000 before the cast: 0 or a negative value becomes
            // 400, and 1200 becomes 1000.
            const int weight = Weight <= 0 ? 400 : (Weight > 1000 ? 1000 : Weight);
            font->setWeight(static_cast<QFont::Weight>(weight));
            font->setItalic((Flags & FlagItalic) != 0);
            font->setUnderline((Flags & FlagUnderline) != 0);
            font->setStrikeOut((Flags & FlagStrikeOut) != 0);
            if (Flags & FlagAntialiased) font->setStyleStrategy(QFont::PreferAntialias);
            m_Font = std::move(font);
        }
    }
    return m_Font.get();
}

// ---------------------------------------------------------------------------

CButtonTextStyle::CButtonTextStyle(SmartPtr<CFontStyle> style, Win32::RECT rect, Win32::UINT format)
    : FontStyle(std::move(style)), Rect(rect), Format(format) {
    // Tests the member and not the parameter, which the initialiser list has already moved from.
    if (!FontStyle) HV_THROW(new Base::ArgumentNullException(u"Argument style is NULL"));
}

CButtonTextStyle::~CButtonTextStyle() = default;

CFlatButtonStyle::~CFlatButtonStyle() = default;

CSvgButtonExStyle::~CSvgButtonExStyle() = default;

SmartPtr<CSvgButtonExStyle> CSvgButtonExStyle::Clone() const {
    SmartPtr<CSvgButtonExStyle> copy(new CSvgButtonExStyle());
    // Assigns only the shared base part, which covers the colours and text slots. The fields
    // declared in the derived class follow by hand, so a field added there needs its own line
    // here.
    static_cast<CButtonExStyleValues&>(*copy) = *this;
    copy->SvgText = SvgText;
    copy->ImageRect = ImageRect;
    return copy;
}

CRichButtonExStyle::~CRichButtonExStyle() = default;

SmartPtr<CRichButtonExStyle> CRichButtonExStyle::Clone() const {
    SmartPtr<CRichButtonExStyle> copy(new CRichButtonExStyle());
    // Copies the shared part as in CSvgButtonExStyle::Clone; ImageIndex and ImageRect are this
    // class's own and are copied separately.
    static_cast<CButtonExStyleValues&>(*copy) = *this;
    copy->ImageIndex = ImageIndex;
    copy->ImageRect = ImageRect;
    return copy;
}

// ---------------------------------------------------------------------------

namespace {

// Made during static initialisation, released at exit.
const SmartPtr<CApplicationResources>& Instance() {
    static const SmartPtr<CApplicationResources> instance(new CApplicationResources());
    return instance;
}
[[maybe_unused]] const bool g_resourcesMade = (Instance(), true);

}  // namespace

CApplicationResources::CApplicationResources() = default;
CApplicationResources::~CApplicationResources() = default;

SmartPtr<CApplicationResources> CApplicationResources::get_Instance() {
    return Instance();
}

// The order matters. FaceName and BackgroundColor are set before the font styles, which copy them,
// and the two button fonts exist before the button styles, because CButtonTextStyle throws on a
// null font. Another call replaces every style object, so a raw pointer taken earlier is no longer
// kept alive from here.
int CApplicationResources::Initialize() {
    FaceName = kFallbackFace;
    // Without a QGuiApplication the font database, the substitutions and the icon themes are
    // skipped and FaceName stays at the fallback.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (QFontDatabase::hasFamily(ToQString(kPreferredFace))) FaceName = kPreferredFace;
        QFont::insertSubstitution(ToQString(kPreferredFace), QString::fromLatin1(kRenderedFamily));
        QFont::insertSubstitution(ToQString(kFallbackFace), QString::fromLatin1(kRenderedFamily));
        SetUpIconThemes();
    }
    BackgroundColor = RGB(255, 255, 255);

    // Four styles follow DefaultFontSize: normal text, both link styles and the button
    // description. The others have fixed sizes.
    const int normal = static_cast<int>(DefaultFontSize);
    auto style = [this](int size, int weight, COLORREF text, uint32_t flags) {
        return SmartPtr<CFontStyle>(new CFontStyle(FaceName, size, text, BackgroundColor, flags, weight));
    };
    SmallTextStyle = style(8, 400, RGB(0, 0, 0), 0x20);
    NormalTextStyle = style(normal, 400, RGB(0, 0, 0), 0x20);
    TitleTextStyle = style(16, 600, RGB(60, 60, 60), 0x20);
    SubtitleTextStyle = style(14, 600, RGB(60, 60, 60), 0x20);
    // 0x60 is FlagFillBackground (0x20) plus FlagCenter (0x40).
    AccentTextStyle = style(12, 400, RGB(54, 95, 145), 0x60);
    LargeAccentTextStyle = style(18, 400, RGB(54, 95, 185), 0x60);
    LargeAccentBoldTextStyle = style(18, 600, RGB(54, 95, 185), 0x60);
    // 0x120 is FlagFillBackground plus FlagRight (0x100), so these two are right-aligned.
    SuccessTextStyle = style(14, 400, RGB(0, 180, 0), 0x120);
    FailureTextStyle = style(14, 400, RGB(180, 0, 0), 0x120);
    // 0x64 adds FlagUnderline (0x04) to the filled, centred look; the 0x24 of the smaller links is
    // the same without centring.
    LargeLinkTextStyle = style(12, 400, RGB(85, 105, 255), 0x64);
    LargeLinkPressedTextStyle = style(12, 400, RGB(240, 0, 0), 0x64);
    SmallAccentTextStyle = style(10, 400, RGB(54, 95, 145), 0x60);
    CenteredTextStyle = style(12, 400, RGB(60, 60, 60), 0x60);
    LinkTextStyle = style(normal, 400, RGB(0, 0, 255), 0x24);
    LinkPressedTextStyle = style(normal, 400, RGB(255, 0, 0), 0x24);
    ButtonTitleTextStyle = style(11, 400, RGB(0, 0, 0), 0x20);
    ButtonDescriptionTextStyle = style(normal, 400, RGB(50, 50, 50), 0x20);
    HeadingTextStyle = style(16, 700, RGB(0, 0, 0), 0x20);

    // Takes the shared base struct so that one helper serves both the rich and the SVG style. The
    // border colour is the same for both, and the text slots are left untouched.
    auto colours = [](CButtonExStyleValues& values, int corner, COLORREF normalTop, COLORREF normalBottom,
                      COLORREF hotTop, COLORREF hotBottom, COLORREF pressedTop, COLORREF pressedBottom) {
        values.CornerRadius = corner;
        values.BorderColor = RGB(162, 162, 162);
        values.FaceTopColor = normalTop;
        values.FaceBottomColor = normalBottom;
        values.HotTopColor = hotTop;
        values.HotBottomColor = hotBottom;
        values.PressedTopColor = pressedTop;
        values.PressedBottomColor = pressedBottom;
    };
    RichButtonStyle = new CRichButtonExStyle();
    colours(*RichButtonStyle, 16, RGB(245, 245, 245), RGB(255, 255, 255), RGB(221, 221, 221), RGB(255, 255, 255),
            RGB(145, 198, 244), RGB(255, 255, 255));
    RichButtonStyle->TitleText = new CButtonTextStyle(ButtonTitleTextStyle, {69, 12, 350, 50}, Win32::DT_SINGLELINE);
    RichButtonStyle->DescriptionText =
        new CButtonTextStyle(ButtonDescriptionTextStyle, {70, 36, 350, 200}, Win32::DT_WORDBREAK);

    SvgButtonStyle = new CSvgButtonExStyle();
    // Top and bottom colours are equal in each pair, so the gradients come out as flat faces,
    // unlike those of the rich style.
    colours(*SvgButtonStyle, 20, RGB(245, 246, 247), RGB(245, 246, 247), RGB(237, 238, 239), RGB(237, 238, 239),
            RGB(145, 198, 244), RGB(145, 198, 244));
    SvgButtonStyle->TitleText = new CButtonTextStyle(ButtonTitleTextStyle, {76, 12, 350, 50}, Win32::DT_SINGLELINE);
    SvgButtonStyle->DescriptionText =
        new CButtonTextStyle(ButtonDescriptionTextStyle, {76, 36, 350, 200}, Win32::DT_WORDBREAK);

    // The clone's slots point to the same text objects as RichButtonStyle, so the title is
    // replaced with a new object, not edited in place, which would change both styles. Clearing
    // the description slot affects the clone alone.
    CompactRichButtonStyle = RichButtonStyle->Clone();
    CompactRichButtonStyle->TitleText =
        new CButtonTextStyle(ButtonTitleTextStyle, {69, 12, 250, 55}, Win32::DT_VCENTER);
    CompactRichButtonStyle->DescriptionText = nullptr;

    FlatButtonStyle = new CFlatButtonStyle();
    FlatButtonStyle->CornerRadius = 10;
    FlatButtonStyle->BorderColor = RGB(162, 162, 162);
    FlatButtonStyle->FaceColor = RGB(245, 246, 247);
    FlatButtonStyle->HotFaceColor = RGB(237, 238, 239);
    FlatButtonStyle->PressedFaceColor = RGB(145, 198, 244);
    FlatButtonStyle->TextColor = RGB(0, 0, 0);

    // The brush takes the colour as it is now; a later change to BackgroundColor does not alter
    // it.
    BackgroundBrush = QBrush(ToQColor(BackgroundColor));
    return BackgroundBrush.style() == Qt::SolidPattern ? 1 : 0;
}

}  // namespace UILib
