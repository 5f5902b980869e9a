#pragma once
// CFileTypeNameCache: the display name of a file type ("plain text
// document"), by lower-case extension, from the shared MIME database of this
// computer (also for files on the other computer: the name depends only on
// the extension). Each extension is looked up at most once per cache; a
// failed look-up is kept as the empty string. Nothing is ever removed.
#include "Base/Dictionary.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OrvelleLib/FileSystems/MimeDatabase.h"

namespace OrvelleLib {

class CFileTypeNameCache : public virtual Base::Object {
public:
    // Over the default MIME database.
    CFileTypeNameCache();
    // Over a given database (null: the default one).
    explicit CFileTypeNameCache(Base::SmartPtr<CMimeDatabase> database);
    ~CFileTypeNameCache() override;

    // The type name of the file name's extension (the text from its last "."
    // to the end, lower case), or the empty string: for a null or empty name,
    // a name without ".", and an extension the database does not know.
    // Takes no lock: one thread (the user interface's) uses it.
    Base::String GetTypeName(const char16_t* fileName);

    // The extension of a file name as the caches key it: from the last "."
    // to the end, lower case; the empty string when there is none (also for
    // a null name).
    static Base::String ExtensionOf(const char16_t* fileName);

protected:
    // One look-up of a lower-case extension with its dot: the type's name, or
    // the empty (or null) string when there is none.
    virtual Base::String LookUpTypeName(const Base::String& extension);

private:
    Base::SmartPtr<CMimeDatabase> m_Database;
    Base::SmartPtr<Base::Dictionary<Base::String, Base::String>> m_Names;
};

}  // namespace OrvelleLib
