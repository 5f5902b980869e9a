/*
 * Draw resolves the icon on demand, because the painter's device supplies the pixel ratio the
 * pixmap is made for.
 */
#include "UILib/Kit/RichIconButton.h"

#include <QPaintDevice>
#include <QPainter>

#include "UILib/Kit/KitIcons.h"

namespace UILib {

CRichIconButton::CRichIconButton(QWidget* parent) : COwnerDrawButton(parent) {}

CRichIconButton::CRichIconButton(const void* module, const char16_t* name, int systemIconId, QWidget* parent)
    : COwnerDrawButton(parent), IconModule(module), IconName(name), SystemIconId(systemIconId) {}

CRichIconButton::~CRichIconButton() = default;

QIcon CRichIconButton::ResolveIcon() const {
    // With both sources set, the name wins and SystemIconId is not looked at.
    if (IconName) return LoadKitIcon(IconModule, IconName);
    if (SystemIconId != kNoSystemIcon) return PlatformIcon(SystemIconId);
    return QIcon();
}

void CRichIconButton::Draw(QPainter& painter, const QRect& rect, UINT /*itemState*/) {
    // Once IconHandle holds a pixmap, the source fields are no longer read: whoever changes them
    // later must also reset IconHandle to a null pixmap. A load that gave nothing is tried again
    // at the next paint.
    if (IconHandle.isNull()) {
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        IconHandle = IconPixmap(ResolveIcon(), rect.size(), ratio);
        if (IconHandle.isNull()) return;
    }
    painter.drawPixmap(rect, IconHandle);
}

}  // namespace UILib
