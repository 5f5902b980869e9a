/*
 * Draw paints in layers: the gradient face, up to three texts, then the picture on top, with
 * colours, places and fonts taken from SvgButtonStyle. The state of the button only selects the
 * two gradient colours and the focus look. The first paint with a style also hands the texts to
 * the accessibility services. Without a style, nothing of this happens.
 */
#include "UILib/Kit/SvgButtonEx.h"

#include <cmath>

#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>

#include "UILib/Kit/AccessibilityServices.h"
#include "UILib/Kit/FlatButton.h"
#include "UILib/Kit/SvgPicture.h"
#include "UILib/Kit/UiUtil.h"

namespace UILib {

using namespace Win32;

namespace {

// Paints in device pixels, so that each gradient step is exactly one pixel row on scaled screens
// too. The painter is scaled by the inverse ratio and the rectangle by the ratio: at 1.5, a height
// of 40 becomes 60 rows instead of 40 blurred ones.
void FillGradientRows(QPainter& painter, const QRect& rect, COLORREF top, COLORREF bottom) {
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.save();
    painter.scale(1.0 / ratio, 1.0 / ratio);
    const int x = static_cast<int>(std::lround(rect.x() * ratio));
    const int y = static_cast<int>(std::lround(rect.y() * ratio));
    const int width = static_cast<int>(std::lround(rect.width() * ratio));
    const int height = static_cast<int>(std::lround(rect.height() * ratio));
    for (int row = 0; row < height; ++row)
        painter.fillRect(QRect(x, y + row, width, 1), CSvgButtonEx::GradientRowColor(top, bottom, row, height));
    painter.restore();
}

}  // namespace

CSvgButtonEx::CSvgButtonEx(QWidget* parent) : COwnerDrawButton(parent) {
    TracksHover = true;
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CSvgButtonEx::~CSvgButtonEx() = default;

BOOL CSvgButtonEx::SetButtonStyle(Base::SmartPtr<CSvgButtonExStyle> style) {
    // A null style is refused and the present one stays; a style can be replaced but not removed
    // here.
    if (!style) return 0;
    SvgButtonStyle = std::move(style);
    update();
    return 1;
}

QColor CSvgButtonEx::GradientRowColor(COLORREF top, COLORREF bottom, int row, int height) {
    // Keeps the division below away from a height of zero.
    if (height <= 0) return ToQColor(top);
    // Multiplies before dividing, since row / height alone would be 0 in integers. From 100 to 200
    // over 60 rows, row 15 gives 100 + 1500 / 60 = 125 and the last row, 59, gives 198: the bottom
    // colour itself is approached but not reached.
    auto channel = [&](int t, int b) { return t + (b - t) * row / height; };
    return QColor(channel(GetRValue(top), GetRValue(bottom)), channel(GetGValue(top), GetGValue(bottom)),
                  channel(GetBValue(top), GetBValue(bottom)));
}

void CSvgButtonEx::Draw(QPainter& painter, const QRect& rect, UINT itemState) {
    if (!SvgButtonStyle) return;
    // This second reference keeps the style alive until the end of the paint, even if
    // SvgButtonStyle is replaced meanwhile.
    const Base::SmartPtr<CSvgButtonExStyle> style = SvgButtonStyle;
    COLORREF top = style->FaceTopColor, bottom = style->FaceBottomColor;
    // Pressed wins over hover, as the pointer is normally over a button while it is being pressed.
    if (itemState & ODS_SELECTED) {
        top = style->PressedTopColor;
        bottom = style->PressedBottomColor;
    } else if (Hover) {
        top = style->HotTopColor;
        bottom = style->HotBottomColor;
    }
    DrawButtonFace(painter, rect, style->CornerRadius, (itemState & ODS_FOCUS) != 0, style->BorderColor,
                   style->PressedTopColor, [&](const QPainterPath& inside) {
                       painter.save();
                       // The rows are full rectangles; the clip to the face's path cuts them off
                       // at the rounded corners. IntersectClip keeps a clip that is already set.
                       painter.setClipPath(inside, Qt::IntersectClip);
                       FillGradientRows(painter, rect, top, bottom);
                       painter.restore();
                   });

    const QString title = text();
    auto drawLine = [&](const Base::SmartPtr<CButtonTextStyle>& slot, const QString& line) {
        // A style may leave out a text slot or its font; that line is then skipped and the others
        // are still drawn.
        if (!slot || line.isEmpty() || !slot->FontStyle) return;
        const QFont* font = slot->FontStyle->get_Font();
        if (!font) return;
        painter.save();
        painter.setFont(*font);
        painter.setPen(ToQColor(slot->FontStyle->TextColor));
        // The slot's rectangle is relative to the button, so it is moved to where the button is
        // painted.
        DrawText(painter, line, ToQRect(slot->Rect).translated(rect.topLeft()), slot->Format);
        painter.restore();
    };
    drawLine(style->TitleText, title);
    drawLine(style->DescriptionText, ToQString(Description));
    drawLine(style->NoteText, ToQString(Note));

    // Done once, at the first paint with a style. Title "Open" with description "Starts it" gives
    // the name "Open Starts it". Texts changed later are passed on only if AccessibleTextSet is
    // reset to 0.
    if (!AccessibleTextSet) {
        if (!Description.IsNull() && Description.get_Length() > 0) {
            const Base::String name = Base::String::Concat(3, FromQString(title), u" ", Description);
            CAccessibilityServices::get_Instance()->SetName(this, name);
            CAccessibilityServices::get_Instance()->SetDescription(this, Description);
        }
        AccessibleTextSet = 1;
    }

    if (!style->SvgText.IsNull() && style->SvgText.get_Length() > 0) {
        painter.save();
        painter.translate(rect.topLeft());
        const float scale = CApplicationResources::get_Instance()->SvgScale;
        // Only the corner of ImageRect is used; the size of the picture follows from SvgScale, not
        // from the rectangle's width and height.
        DrawSvgPicture(painter, style->SvgText, QPointF(style->ImageRect.x, style->ImageRect.y), scale);
        painter.restore();
    }
}

}  // namespace UILib
