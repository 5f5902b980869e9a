#pragma once
// The shared, process-wide pieces of the kit's look: the font styles, the
// button styles, the background colour and brush.
//
// - CFontStyle: one kind of text (face, size in points, colours, flags,
//   weight) with its QFont, made on the first read of get_Font.
// - CButtonTextStyle: one text line of an SVG or rich button (font style,
//   rectangle in 96-DPI pixels from the button's top-left corner, DrawText
//   format).
// - CFlatButtonStyle, CSvgButtonExStyle, CRichButtonExStyle: the colours and
//   texts of the kit's buttons (Buttons: FlatButton.h, SvgButtonEx.h).
// - CApplicationResources: the one object holding all of them, filled once by
//   Initialize at start-up before the first window is made:
//
//     UILib::CApplicationResources::get_Instance()->Initialize();
//     auto res = UILib::CApplicationResources::get_Instance();
//     title.TextStyle = res->TitleTextStyle.Get();
//
// The resources object exists from static initialisation on; its fields are
// null (FaceName empty) until Initialize, and are read directly on the
// user-interface thread afterwards. Fonts and brushes are Qt objects, made
// only once the QApplication exists.
#include <cstdint>
#include <memory>

#include <QBrush>
#include <QFont>

#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OsLayer/Win32Values.h"

namespace UILib {

using Win32::COLORREF;

class CFontStyle : public virtual Base::Object {
public:
    // Flags bits.
    static constexpr uint32_t FlagItalic = 0x02;
    static constexpr uint32_t FlagUnderline = 0x04;
    static constexpr uint32_t FlagStrikeOut = 0x08;
    static constexpr uint32_t FlagAntialiased = 0x10;
    static constexpr uint32_t FlagFillBackground = 0x20;  // else the system button-face colour
    static constexpr uint32_t FlagCenter = 0x40;          // wins over FlagRight
    static constexpr uint32_t FlagRight = 0x100;

    CFontStyle() = default;
    CFontStyle(Base::String faceName, int size, COLORREF textColor, COLORREF backColor, uint32_t flags,
               int weight);
    ~CFontStyle() override;

    // The property Font: made on the first read, once: pixel size
    // MulDiv(Size, 96, 72) (Qt applies the device pixel ratio), weight
    // `Weight` (100 to 900, 0 for normal), italic, underline and strike-out
    // from the flags, antialiased (PreferAntialias) for 0x10, family
    // `FaceName` (a null face: the default family). Null, for good, when the
    // first read happens without a QGuiApplication.
    const QFont* get_Font();

    Base::String FaceName;
    int Size = 0;
    COLORREF TextColor = 0;
    COLORREF BackColor = 0;
    uint32_t Flags = 0;
    int Weight = 400;

private:
    std::unique_ptr<QFont> m_Font;
    bool m_FontMade = false;
};

class CButtonTextStyle : public virtual Base::Object {
public:
    // Null style: ArgumentNullException "Argument style is NULL".
    CButtonTextStyle(Base::SmartPtr<CFontStyle> style, Win32::RECT rect, Win32::UINT format);
    ~CButtonTextStyle() override;

    Base::SmartPtr<CFontStyle> FontStyle;
    Win32::RECT Rect;
    Win32::UINT Format;
};

class CFlatButtonStyle : public virtual Base::Object {
public:
    CFlatButtonStyle() = default;
    ~CFlatButtonStyle() override;

    int CornerRadius = 0;  // 96-DPI pixels: width and height of the corner ellipse
    COLORREF BorderColor = 0;
    COLORREF FaceColor = 0;
    COLORREF HotFaceColor = 0;
    COLORREF PressedFaceColor = 0;
    COLORREF TextColor = 0;
};

// x, y, width, height in 96-DPI units.
struct CImageRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The values the SVG and rich button styles share: the corner, the border, the
// three gradient pairs (normal, mouse over, pressed) and the three text
// slots (each may be null).
struct CButtonExStyleValues {
    int CornerRadius = 0;
    COLORREF BorderColor = 0;
    COLORREF FaceTopColor = 0;
    COLORREF FaceBottomColor = 0;
    COLORREF HotTopColor = 0;
    COLORREF HotBottomColor = 0;
    COLORREF PressedTopColor = 0;
    COLORREF PressedBottomColor = 0;
    Base::SmartPtr<CButtonTextStyle> TitleText;
    Base::SmartPtr<CButtonTextStyle> DescriptionText;
    Base::SmartPtr<CButtonTextStyle> NoteText;
};

class CSvgButtonExStyle : public virtual Base::Object, public CButtonExStyleValues {
public:
    CSvgButtonExStyle() = default;
    ~CSvgButtonExStyle() override;

    // A new style with every value copied; the three text slots of the copy
    // point to the same CButtonTextStyle objects as this style's.
    Base::SmartPtr<CSvgButtonExStyle> Clone() const;

    Base::String SvgText;
    CImageRect ImageRect;  // drawing uses x and y
};

// No control of this system draws with it; the resources still build two.
class CRichButtonExStyle : public virtual Base::Object, public CButtonExStyleValues {
public:
    CRichButtonExStyle() = default;
    ~CRichButtonExStyle() override;

    // As CSvgButtonExStyle::Clone (text slots shared).
    Base::SmartPtr<CRichButtonExStyle> Clone() const;

    int ImageIndex = -1;
    CImageRect ImageRect;
};

class CApplicationResources : public virtual Base::Object {
public:
    CApplicationResources();
    ~CApplicationResources() override;

    // The one resources object (made at static initialisation).
    static Base::SmartPtr<CApplicationResources> get_Instance();

    // Fills the object: FaceName ("Segoe UI" when the font database has that
    // family, else "MS Shell Dlg"; both are rendered with "DejaVu Sans"
    // through font substitution, so text looks alike everywhere), white
    // background, the eighteen font styles, the four button styles and the
    // background brush. TRUE (the brush of a solid colour cannot fail here).
    int Initialize();

    COLORREF BackgroundColor = 0;
    QBrush BackgroundBrush;

    // The eighteen font styles, in member order.
    Base::SmartPtr<CFontStyle> SmallTextStyle;
    Base::SmartPtr<CFontStyle> NormalTextStyle;
    Base::SmartPtr<CFontStyle> TitleTextStyle;
    Base::SmartPtr<CFontStyle> SubtitleTextStyle;
    Base::SmartPtr<CFontStyle> AccentTextStyle;
    Base::SmartPtr<CFontStyle> LargeAccentTextStyle;
    Base::SmartPtr<CFontStyle> LargeAccentBoldTextStyle;
    Base::SmartPtr<CFontStyle> SuccessTextStyle;
    Base::SmartPtr<CFontStyle> FailureTextStyle;
    Base::SmartPtr<CFontStyle> LargeLinkTextStyle;
    Base::SmartPtr<CFontStyle> LargeLinkPressedTextStyle;
    Base::SmartPtr<CFontStyle> SmallAccentTextStyle;
    Base::SmartPtr<CFontStyle> CenteredTextStyle;
    Base::SmartPtr<CFontStyle> LinkTextStyle;
    Base::SmartPtr<CFontStyle> LinkPressedTextStyle;
    Base::SmartPtr<CFontStyle> ButtonTitleTextStyle;
    Base::SmartPtr<CFontStyle> ButtonDescriptionTextStyle;
    Base::SmartPtr<CFontStyle> HeadingTextStyle;

    Base::SmartPtr<CSvgButtonExStyle> SvgButtonStyle;
    Base::SmartPtr<CRichButtonExStyle> RichButtonStyle;
    Base::SmartPtr<CRichButtonExStyle> CompactRichButtonStyle;
    Base::SmartPtr<CFlatButtonStyle> FlatButtonStyle;

    Base::String FaceName;
    uint32_t DefaultFontSize = 9;
    float SvgScale = 1.125f;

    // The face every template and style uses when "Segoe UI" is missing, and
    // the family both are rendered with.
    static constexpr const char16_t* kFallbackFace = u"MS Shell Dlg";
    static constexpr const char16_t* kPreferredFace = u"Segoe UI";
    static constexpr const char* kRenderedFamily = "DejaVu Sans";
};

}  // namespace UILib
