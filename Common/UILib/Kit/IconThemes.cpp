/*
 * Collects the existing icon folders of the XDG directories and adds them to Qt's theme search.
 * The environment is read on each call, and only folders Qt does not list yet are appended, so
 * Qt's own paths keep their precedence.
 */
#include "UILib/Kit/IconThemes.h"

#include <cstdlib>

#include <QDir>
#include <QGuiApplication>
#include <QIcon>

namespace UILib {

QString FallbackIconTheme() { return QStringLiteral("Adwaita"); }

QStringList XdgIconFolders() {
    QStringList roots;
    const char* home = std::getenv("HOME");
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // An empty variable counts as unset. With only HOME=/home/u, the candidates are
    // /home/u/.icons, /home/u/.local/share/icons, /usr/local/share/icons and /usr/share/icons, in
    // that order.
    if (dataHome && *dataHome) roots << QString::fromLocal8Bit(dataHome);
    else if (home && *home) roots << QString::fromLocal8Bit(home) + QStringLiteral("/.local/share");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    const QString dirs = dataDirs && *dataDirs ? QString::fromLocal8Bit(dataDirs)
                                               : QStringLiteral("/usr/local/share:/usr/share");
    roots << dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    QStringList folders;
    if (home && *home) folders << QString::fromLocal8Bit(home) + QStringLiteral("/.icons");
    for (const QString& root : roots) folders << root + QStringLiteral("/icons");
    // A folder named twice keeps its first place, since the order decides which folder is searched
    // first.
    QStringList existing;
    for (const QString& folder : folders)
        if (QDir(folder).exists() && !existing.contains(folder)) existing << folder;
    return existing;
}

void SetUpIconThemes() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    QStringList paths = QIcon::themeSearchPaths();
    for (const QString& folder : XdgIconFolders())
        if (!paths.contains(folder)) paths << folder;
    if (paths != QIcon::themeSearchPaths()) QIcon::setThemeSearchPaths(paths);
    if (QIcon::themeName().isEmpty()) QIcon::setThemeName(QStringLiteral("hicolor"));
    QIcon::setFallbackThemeName(FallbackIconTheme());
}

}  // namespace UILib
