/*
 * Finds icons by system id, theme name, file path or platform number, and renders them to pixmaps
 * of an exact size. Null arguments and unknown numbers give a null QIcon, which IconPixmap turns
 * into a null pixmap, so callers can chain the calls and test only the pixmap.
 */
#include "UILib/Kit/KitIcons.h"

#include <cmath>

#include <QApplication>
#include <QStyle>

#include "Base/StringTable.h"
#include "Platform/Platform.h"
#include "UILib/Kit/UiUtil.h"

namespace UILib {

using namespace Win32;

namespace {

QIcon SystemIcon(uint16_t id) {
    const char* themeName = nullptr;
    QStyle::StandardPixmap fallback = QStyle::SP_CustomBase;
    switch (id) {
    case IDI_HAND: themeName = "dialog-error"; fallback = QStyle::SP_MessageBoxCritical; break;
    case IDI_QUESTION: themeName = "dialog-question"; fallback = QStyle::SP_MessageBoxQuestion; break;
    case IDI_EXCLAMATION: themeName = "dialog-warning"; fallback = QStyle::SP_MessageBoxWarning; break;
    case IDI_ASTERISK: themeName = "dialog-information"; fallback = QStyle::SP_MessageBoxInformation; break;
    case IDI_APPLICATION: themeName = "application-x-executable"; fallback = QStyle::SP_DesktopIcon; break;
    default: return QIcon();
    }
    QIcon icon = QIcon::fromTheme(QString::fromLatin1(themeName));
    // Widget styles need a QApplication; under a plain QGuiApplication an icon the theme lacks
    // stays null.
    if (icon.isNull() && qobject_cast<QApplication*>(QCoreApplication::instance()))
        icon = QApplication::style()->standardIcon(fallback);
    return icon;
}

}  // namespace

QIcon LoadKitIcon(const void* module, const char16_t* name) {
    if (!name) return QIcon();
    // A numeric id is packed into the pointer value itself, so it must be recognised before the
    // name is read as a string.
    if (Base::IsStringId(name)) {
        if (module) return QIcon();  // the program's own icons are named, not numbered
        return SystemIcon(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(name)));
    }
    const QString text = ToQString(name);
    // A slash tells a file from a theme name, so a file in the current folder must be written as
    // "./logo.png".
    if (text.contains(QLatin1Char('/'))) return QIcon(text);
    return QIcon::fromTheme(text);
}

QIcon IconOf(const Platform::CIcon* icon) {
    if (!icon) return QIcon();
    const QString name = ToQString(icon->get_IconName());
    if (icon->get_IsFile()) return QIcon(name);
    QIcon result = QIcon::fromTheme(name);
    const Base::String fallback = icon->get_FallbackIconName();
    if (result.isNull() && !fallback.IsNull()) result = QIcon::fromTheme(ToQString(fallback));
    return result;
}

QIcon PlatformIcon(int number) {
    Base::SmartPtr<Platform::CPlatform> platform = Platform::CPlatform::GetInstance();
    if (!platform) return QIcon();
    Base::SmartPtr<Platform::CIconCache> cache = platform->get_IconCache();
    Base::SmartPtr<Platform::CIcon> icon;
    if (!cache || !cache->TryGetValue(number, icon) || !icon) return QIcon();
    return IconOf(icon.Get());
}

QPixmap IconPixmap(const QIcon& icon, QSize logicalSize, qreal ratio) {
    if (icon.isNull() || logicalSize.isEmpty()) return QPixmap();
    if (ratio <= 0) ratio = 1.0;
    // Rounded to whole device pixels: 33 logical pixels at a ratio of 1.5 are 49.5, which becomes
    // 50.
    const QSize device(static_cast<int>(std::lround(logicalSize.width() * ratio)),
                       static_cast<int>(std::lround(logicalSize.height() * ratio)));
    QPixmap pixmap = icon.pixmap(logicalSize, ratio);
    if (pixmap.isNull()) return pixmap;
    // Qt returns a smaller pixmap when the icon has no image this large. Scaling ignores the
    // aspect ratio, so an image of another shape is stretched to fit.
    if (pixmap.size() != device)
        pixmap = pixmap.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Set last, so that the ratio holds for a scaled pixmap as well as for one used as it came.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

}  // namespace UILib
