/*
 * Opens a folder tree one level at a time: each call lists afresh and wraps the entries in new
 * folder objects that share the same file system pointer. The exclusions travel down with them and
 * lose their leading name at each level, until a path has become a plain name that hides a folder.
 * A subfolder gets its own list when it is made, so ExcludedSubFolders must be set before
 * GetSubFolders; a later change does not reach folders already returned.
 */
#include "OrvelleLib/FileSystems/Folder.h"

#include "Base/Exception.h"
#include "OrvelleLib/FileSystems/FileSystem.h"
#include "OsLayer/Files/Names.h"

namespace OrvelleLib {

namespace {
Base::String CheckedPath(const char16_t* path, IFileSystem* fileSystem) {
    if (!path) HV_THROW(new Base::ArgumentNullException(u"Argument DirFullPath is NULL"));
    if (!fileSystem) HV_THROW(new Base::ArgumentNullException(u"Argument FileSystem is NULL"));
    return Base::String(std::u16string_view(path));
}

// A lower-case form longer than one unit does not fit the return type, so such a character stays
// as it is.
char16_t ToLowerUnit(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c - u'A' + u'a');
    if (c < 0x80) return c;
    std::u16string_view one(&c, 1);
    Base::String lower = Base::String(one).ToLower();
    return lower.get_Length() == 1 ? lower.get_Chars(0) : c;
}
}  // namespace

// Members are initialised in the order the class declares them: DirFullPath must stay ahead of
// Name, because CheckedPath throws on a null file system before GetFileName is called through it.
CFolder::CFolder(const char16_t* dirFullPath, IFileSystem* fileSystem)
    : FileSystem(fileSystem),
      DirFullPath(CheckedPath(dirFullPath, fileSystem)),
      Name(fileSystem->GetFileName(DirFullPath)) {}

CFolder::~CFolder() = default;

Base::SmartPtr<Base::List<Base::SmartPtr<CFolder>>> CFolder::GetSubFolders() {
    Base::SmartPtr<Base::List<Base::SmartPtr<CFileInfo>>> entries = FileSystem->GetSubFolders(DirFullPath);
    if (!entries) return nullptr;
    Base::SmartPtr<Base::List<Base::String>> excluded = ExcludedSubFolders;
    Base::SmartPtr<Base::List<Base::SmartPtr<CFolder>>> result = new Base::List<Base::SmartPtr<CFolder>>();
    for (int i = 0; i < entries->get_Count(); ++i) {
        const Base::SmartPtr<CFileInfo>& entry = entries->get_Item(i);
        // A name that cannot be joined into a path as it stands is left out.
        if (!entry || !Os::Fs::IsSafePeerName(entry->Name.View())) continue;
        const Base::String& name = entry->Name;
        bool skip = false;
        if (excluded) {
            for (int j = 0; j < excluded->get_Count() && !skip; ++j)
                skip = Base::String::CompareNoCase(excluded->get_Item(j), name) == 0;
        }
        if (skip) continue;
        Base::String path = FileSystem->CombinePath(DirFullPath, name);
        Base::SmartPtr<CFolder> sub = new CFolder(path, FileSystem);
        sub->ExcludedSubFolders = ExclusionsBelow(name);
        result->Add(sub);
    }
    return result;
}

Base::SmartPtr<Base::List<Base::String>> CFolder::ExclusionsBelow(const Base::String& name) const {
    Base::SmartPtr<Base::List<Base::String>> excluded = ExcludedSubFolders;
    if (!excluded || name.IsNull()) return nullptr;
    Base::SmartPtr<Base::List<Base::String>> below;
    const size_t n = static_cast<size_t>(name.get_Length());
    for (int i = 0; i < excluded->get_Count(); ++i) {
        const Base::String& e = excluded->get_Item(i);
        if (e.IsNull()) continue;
        const std::u16string_view v = e.View();
        // The length test comes first and keeps v[n] in range. For "Media" (n = 5),
        // "Media\Pictures" has its separator at index 5 and leaves "Pictures"; "Media" and
        // "Media\" are too short, and "MediaOld\X" has another character there.
        if (v.size() <= n + 1 || v[n] != u'\\' ||
            Base::String::CompareNoCase(Base::String(v.substr(0, n)), name) != 0)
            continue;
        if (!below) below = new Base::List<Base::String>();
        below->Add(Base::String(v.substr(n + 1)));
    }
    return below;
}

// "D:\Work" gives 'd'; whether a colon follows is not checked.
char16_t CFolder::GetDriveLetter() const {
    if (DirFullPath.IsNull() || DirFullPath.get_Length() == 0) return 0;
    return ToLowerUnit(DirFullPath.get_Chars(0));
}

}  // namespace OrvelleLib
