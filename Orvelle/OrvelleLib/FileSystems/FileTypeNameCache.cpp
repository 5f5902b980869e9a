/*
 * GetTypeName cuts the file name down to its extension and tries the dictionary with it; on a miss
 * it goes through the virtual LookUpTypeName, which asks the MIME database first for the type and
 * then for that type's comment.
 */
#include "OrvelleLib/FileSystems/FileTypeNameCache.h"

namespace OrvelleLib {

CFileTypeNameCache::CFileTypeNameCache() : CFileTypeNameCache(nullptr) {}

CFileTypeNameCache::CFileTypeNameCache(Base::SmartPtr<CMimeDatabase> database)
    : m_Database(database ? database : Base::SmartPtr<CMimeDatabase>(new CMimeDatabase())),
      m_Names(new Base::Dictionary<Base::String, Base::String>()) {}

CFileTypeNameCache::~CFileTypeNameCache() = default;

Base::String CFileTypeNameCache::ExtensionOf(const char16_t* fileName) {
    if (!fileName) return Base::String();
    std::u16string_view name(fileName);
    // The last dot decides: "a.tar.GZ" gives ".gz", and a name that ends in a dot gives ".".
    size_t dot = name.rfind(u'.');
    if (dot == std::u16string_view::npos) return Base::String();
    return Base::String(name.substr(dot)).ToLower();
}

Base::String CFileTypeNameCache::GetTypeName(const char16_t* fileName) {
    if (!fileName || fileName[0] == 0) return Base::String();
    Base::String extension = ExtensionOf(fileName);
    if (extension.get_Length() == 0) return Base::String();
    Base::String name;
    if (m_Names->TryGetValue(extension, name)) return name;
    name = LookUpTypeName(extension);
    // An override may return null; kept as the empty string, it is found again as a known miss.
    if (name.IsNull()) name = Base::String();
    m_Names->set_Item(extension, name);
    return name;
}

Base::String CFileTypeNameCache::LookUpTypeName(const Base::String& extension) {
    std::string type = m_Database->TypeOfExtension(extension.ToUtf8String());
    if (type.empty()) return Base::String();
    return Base::String(m_Database->CommentOf(type).c_str());
}

}  // namespace OrvelleLib
