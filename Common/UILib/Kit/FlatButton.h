#pragma once
// CFlatButton: the kit's ordinary command button: a rounded rectangle with one
// centred line of text ("&" marks a mnemonic), in the colours of a
// CFlatButtonStyle (normally the resources' shared FlatButtonStyle). Nothing
// is drawn until a style is set.
//
// Face: white behind, then a rounded rectangle over the whole button (corner
// radius CornerRadius / 2) filled with PressedFaceColor while pressed,
// HotFaceColor while the mouse is over it, else FaceColor; its border is one
// device pixel of BorderColor, or, with the focus, 2 pixels of
// PressedFaceColor inside the button. A disabled button (ODS_DISABLED) has
// the plain face and its text in the palette's disabled button text.
#include <functional>

#include <QPainterPath>

#include "Base/SmartPtr.h"
#include "UILib/Kit/ApplicationResources.h"
#include "UILib/Kit/OwnerDrawButton.h"

namespace UILib {

class CFlatButton : public COwnerDrawButton {
public:
    explicit CFlatButton(QWidget* parent = nullptr);
    ~CFlatButton() override;

    // TRUE; null style: ArgumentNullException "Argument style is NULL".
    Win32::BOOL SetButtonStyle(Base::SmartPtr<CFlatButtonStyle> style);

    void Draw(QPainter& painter, const QRect& rect, UINT itemState) override;

    Base::SmartPtr<CFlatButtonStyle> FlatButtonStyle;
};

// The face of the flat and SVG buttons: white, then the rounded rectangle
// with the border (focus: 2 pixels of `focusColor` inside the button, else one
// device pixel of `borderColor`), its inside filled by `fill`.
void DrawButtonFace(QPainter& painter, const QRect& rect, int cornerRadius, bool focused, COLORREF borderColor,
                    COLORREF focusColor, const std::function<void(const QPainterPath& inside)>& fill);

}  // namespace UILib
