#pragma once
// CFileTypeIconCacheEx: the icon of a file type by lower-case extension, on
// top of the platform's extension cache (which keeps every answer, a missing
// one too). The icon comes from this library's reader of the shared MIME
// database: the type's icon name, with the type's generic icon as the
// fallback name. Icons here are theme names, which serve every size, so one
// icon object stands for the small and the large icon alike.
#include <string>
#include <vector>

#include "Base/SmartPtr.h"
#include "OrvelleLib/FileSystems/MimeDatabase.h"
#include "Platform/Icon.h"

namespace OrvelleLib {

class CFileTypeIconCacheEx : public Platform::CFileTypeIconCache {
public:
    // Over the default MIME database.
    CFileTypeIconCacheEx();
    // Over a given database (null: the default one).
    explicit CFileTypeIconCacheEx(Base::SmartPtr<CMimeDatabase> database);
    ~CFileTypeIconCacheEx() override;

    // The icon of a lower-case extension with its dot; null for a null or
    // empty extension, one the database does not know, and an icon name that
    // is not usable. Called by the base class on a cache miss.
    virtual Base::SmartPtr<Platform::CIcon> LoadIcon(const char16_t* extension);
    Base::SmartPtr<Platform::CIcon> LoadTypeIcon(const char16_t* extension) override;

private:
    Base::SmartPtr<CMimeDatabase> m_Database;
};

}  // namespace OrvelleLib
