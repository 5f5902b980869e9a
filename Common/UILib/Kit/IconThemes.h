#pragma once
// Where the application's theme icons come from, on any desktop: the
// desktop's icon theme where it has the icon, else the freedesktop theme the
// install script brings (Adwaita), set as Qt's fall-back theme. Without a
// desktop (no XDG_CURRENT_DESKTOP, Qt's offscreen platform) Qt names no theme
// and searches no folder, so no name would resolve: the folders "icons" of
// XDG_DATA_HOME and XDG_DATA_DIRS (and ~/.icons) are added to Qt's search
// paths, and a missing theme name becomes "hicolor" (the theme every
// freedesktop theme inherits).
//
//   UILib::SetUpIconThemes();     // once the QGuiApplication exists
#include <QString>
#include <QStringList>

namespace UILib {

// The fall-back theme: "Adwaita".
QString FallbackIconTheme();
// The icon folders of the XDG data folders, those that exist, in order.
QStringList XdgIconFolders();
// Sets Qt's search paths, theme and fall-back theme as above; safe to call
// again. Does nothing without a QGuiApplication.
void SetUpIconThemes();

}  // namespace UILib
