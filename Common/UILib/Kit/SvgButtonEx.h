#pragma once
// CSvgButtonEx: the larger choice button of the connection, tools and
// migration pages: a rounded rectangle with a vertical gradient face, an SVG
// picture and up to three lines of text (the window text as the title,
// Description and Note), in the colours and text styles of a
// CSvgButtonExStyle (a page's clone of the resources' SvgButtonStyle).
// Nothing is drawn until a style is set.
//
// - Face: white, then the rounded rectangle (corner radius CornerRadius / 2)
//   filled row by row from the top to the bottom colour of the state
//   (pressed, hover, normal): row i of h device rows is top + (bottom - top)
//   * i / h per channel (integer division), so the last row stops one step
//   short of the bottom colour; the border as for the flat button, with
//   PressedTopColor for the focus border.
// - Texts: each with its text style's font and colour into its rectangle
//   (96-DPI pixels from the button's corner) by its DrawText format; "&"
//   marks a mnemonic.
// - On the first paint, a non-empty Description makes the accessible name
//   "<title> <description>" and the accessible description the Description
//   (CAccessibilityServices); AccessibleTextSet then stays TRUE.
// - Picture: SvgText drawn with the painter scaled by the resources'
//   SvgScale and its origin at (ImageRect.x, ImageRect.y) x SvgScale
//   (SvgPicture.h); empty or unparsable SVG text draws no picture.
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "UILib/Kit/ApplicationResources.h"
#include "UILib/Kit/OwnerDrawButton.h"

namespace UILib {

class CSvgButtonEx : public COwnerDrawButton {
public:
    explicit CSvgButtonEx(QWidget* parent = nullptr);
    ~CSvgButtonEx() override;

    // TRUE when stored; FALSE (and no change) for a null style.
    Win32::BOOL SetButtonStyle(Base::SmartPtr<CSvgButtonExStyle> style);

    void Draw(QPainter& painter, const QRect& rect, UINT itemState) override;

    // The colour of gradient row `row` of `height` rows.
    static QColor GradientRowColor(COLORREF top, COLORREF bottom, int row, int height);

    Base::String Description;
    Base::String Note;
    Base::SmartPtr<CSvgButtonExStyle> SvgButtonStyle;
    Win32::BOOL AccessibleTextSet = 0;
};

}  // namespace UILib
