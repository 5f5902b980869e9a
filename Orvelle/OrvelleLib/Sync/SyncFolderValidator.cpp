#include "OrvelleLib/Sync/SyncFolderValidator.h"

#include "Base/Exception.h"
#include "Base/List.h"
#include "OrvelleLib/FileSystems/FileSystem.h"
#include "OrvelleLib/FileOperations/FolderFilters.h"

namespace OrvelleLib {

int CSyncFolderValidator::IsValid(IFileSystem* pFS, const char16_t* pathText) {
    if (!pFS) HV_THROW(new Base::ArgumentNullException(u"Argument pFS is NULL"));
    if (!pathText || pathText[0] == 0) return 0;
    if (!pFS->FolderExists(pathText)) return 0;
    // Every comparison is made on canonical paths: "C:\." and "C:\home\..\usr"
    // are checked as the folders they name.
    const Base::String systemDrive = pFS->ExpandEnvironmentVariables(u"%SystemDrive%");
    const Base::String windows = FolderText::Canonical(pFS->ExpandEnvironmentVariables(u"%windir%"));
    const Base::String programFiles = FolderText::Canonical(pFS->ExpandEnvironmentVariables(u"%programfiles%"));
    const Base::String profiles = FolderText::Canonical(pFS->ExpandEnvironmentVariables(u"%profilesfolder%"));
    // A null expansion (a peer that answered nothing usable) refuses the folder.
    if (systemDrive.IsNull() || windows.IsNull() || programFiles.IsNull() || profiles.IsNull()) return 0;
    const Base::String path = FolderText::Canonical(Base::String(pathText));
    if (path.get_Length() <= 3 && FolderText::StartsWithNoCase(path, systemDrive)) return 0;
    if (FolderText::StartsWithNoCase(path, windows)) return 0;
    if (FolderText::StartsWithNoCase(path, programFiles) || FolderText::StartsWithNoCase(path, profiles))
        return CountSegments(path) > 3 ? 1 : 0;
    return 1;
}

int CSyncFolderValidator::CountSegments(const char16_t* DirName) {
    if (!DirName) HV_THROW(new Base::ArgumentNullException(u"Argument DirName is NULL"));
    if (DirName[0] == 0) return 0;
    Base::String trimmed = Base::String(DirName).TrimEnd(u"\\");
    Base::SmartPtr<Base::List<Base::String>> parts = trimmed.Split(u"\\");
    return parts->get_Count();
}

}  // namespace OrvelleLib
