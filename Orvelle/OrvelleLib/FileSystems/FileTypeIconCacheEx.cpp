#include "OrvelleLib/FileSystems/FileTypeIconCacheEx.h"

#include "Base/Exception.h"

namespace OrvelleLib {

CFileTypeIconCacheEx::CFileTypeIconCacheEx() : CFileTypeIconCacheEx(nullptr) {}

CFileTypeIconCacheEx::CFileTypeIconCacheEx(Base::SmartPtr<CMimeDatabase> database)
    : Platform::CFileTypeIconCache(std::vector<std::string>{}),
      m_Database(database ? database : Base::SmartPtr<CMimeDatabase>(new CMimeDatabase())) {}

CFileTypeIconCacheEx::~CFileTypeIconCacheEx() = default;

Base::SmartPtr<Platform::CIcon> CFileTypeIconCacheEx::LoadTypeIcon(const char16_t* extension) {
    return LoadIcon(extension);
}

Base::SmartPtr<Platform::CIcon> CFileTypeIconCacheEx::LoadIcon(const char16_t* extension) {
    if (!extension || extension[0] == 0) return nullptr;
    std::string type = m_Database->TypeOfExtension(Base::String(extension).ToUtf8String());
    if (type.empty()) return nullptr;
    Base::String icon(m_Database->IconOf(type).c_str());
    Base::String generic(m_Database->GenericIconOf(type).c_str());
    if (!Platform::CIcon::IsValidIconName(icon)) {
        // Only the generic icon is usable.
        icon = generic;
        generic = Base::String(nullptr);
    }
    if (!Platform::CIcon::IsValidIconName(icon)) return nullptr;
    try {
        return new Platform::CIcon(icon, generic);
    } catch (Base::ArgumentException* e) {
        delete e;
        return nullptr;
    }
}

}  // namespace OrvelleLib
