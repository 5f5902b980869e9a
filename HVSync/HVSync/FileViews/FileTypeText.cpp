/*
 * Picks the type text by falling through: the cache's name first, then the extension in capitals,
 * then a fixed word; a null cache simply yields an empty name.
 */
#include "HVSync/FileViews/FileTypeText.h"

#include <QString>

#include "UILib/Kit/UiUtil.h"

namespace HVShare {

Base::String FileTypeText(OrvelleLib::CFileTypeNameCache* names, const char16_t* fileName) {
    if (!fileName || !fileName[0]) return Base::String(u"");
    QString name = UILib::ToQString(names ? names->GetTypeName(fileName) : Base::String());
    if (!name.isEmpty()) {
        name[0] = name[0].toUpper();
        return UILib::FromQString(name);
    }
    // mid(1) drops the leading dot, so ".xyz" becomes "XYZ File".
    const QString extension = UILib::ToQString(OrvelleLib::CFileTypeNameCache::ExtensionOf(fileName)).mid(1);
    if (extension.isEmpty()) return Base::String(u"File");
    return UILib::FromQString(extension.toUpper() + QStringLiteral(" File"));
}

}  // namespace HVShare
