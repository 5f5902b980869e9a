#pragma once
// Icons of the kit: the system icons of message boxes and icon buttons, the
// icons of Platform::CIcon (freedesktop theme names or image files), and the
// platform's standard icons by number (Platform::CIconCache).
//
// System icons (a null module and a MAKEINTRESOURCE id): IDI_HAND,
// IDI_QUESTION, IDI_EXCLAMATION and IDI_ASTERISK are the theme icons
// "dialog-error", "dialog-question", "dialog-warning" and
// "dialog-information", else the style's message-box icons; IDI_APPLICATION
// is "application-x-executable", else the style's desktop icon.
#include <QIcon>
#include <QPixmap>
#include <QSize>

#include "Platform/Icon.h"

namespace UILib {

// The icon named by a module and a resource name or MAKEINTRESOURCE id: a
// system icon (above) for a null module and an id, the theme icon or image
// file of a name; a null icon when there is none.
QIcon LoadKitIcon(const void* module, const char16_t* name);
// The QIcon of a CIcon (theme name with its fallback, or image file); a null
// icon for a null CIcon or one the theme does not have.
QIcon IconOf(const Platform::CIcon* icon);
// The icon of the platform's standard icon `number`; null when the platform
// is not started or has no such icon.
QIcon PlatformIcon(int number);
// A pixmap of exactly `logicalSize` x `ratio` device pixels (scaled up when
// the icon has no such size), with that device pixel ratio; null for a null
// icon.
QPixmap IconPixmap(const QIcon& icon, QSize logicalSize, qreal ratio);

}  // namespace UILib
