#pragma once
// CHtmlButton: text that looks like a hyperlink, with the hand cursor. Drawn
// in the Normal font style of its CHtmlButtonStyle, or Pressing while
// pressed: the background of the style (BackColor with flag 0x20, else the
// palette's button colour), then the text word-wrapped with "&" shown as
// itself, centred (0x40), right-aligned (0x100) or left-aligned, and the
// focus rectangle around the whole button while it has the focus. Nothing is
// drawn until a style is set. When DDX_Control binds it, its text goes
// through ReplaceProductName.
#include "UILib/Kit/ApplicationResources.h"
#include "UILib/Kit/OwnerDrawButton.h"

namespace UILib {

// The pair of font styles of a link button; not owned (they point into the
// resources' styles, which outlive every window).
class CHtmlButtonStyle {
public:
    // Checks, in order: Normal not null ("Argument Normal is NULL"), Pressing
    // not null ("Argument Pressing is NULL"), Normal's font can be made
    // ("Argument Normal->Font is NULL"), Pressing's can ("Argument
    // Pressing->Font is NULL"): ArgumentNullException with that text.
    CHtmlButtonStyle(CFontStyle* Normal, CFontStyle* Pressing);

    CFontStyle* Normal;
    CFontStyle* Pressing;
};

class CHtmlButton : public COwnerDrawButton {
public:
    explicit CHtmlButton(QWidget* parent = nullptr);
    ~CHtmlButton() override;

    // TRUE; null: ArgumentNullException "Argument pStyle is NULL".
    Win32::BOOL SetButtonStyle(CHtmlButtonStyle* style);
    CHtmlButtonStyle* GetButtonStyle() const { return m_style; }

    void Draw(QPainter& painter, const QRect& rect, UINT itemState) override;
    void PreSubclassWindow() override;

private:
    CHtmlButtonStyle* m_style = nullptr;
};

}  // namespace UILib
