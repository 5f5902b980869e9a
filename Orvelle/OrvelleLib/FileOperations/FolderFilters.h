#pragma once
// Folder filters: which folders and files of a file system are offered to
// the user. Each filter is built for one file system and expands that
// computer's own system folders through it ("%windir%", "%programfiles%",
// "%programfiles64%", "%profilesfolder%"), so the same rules hold on either
// side. An expansion that comes back null or empty (the other computer could
// not be reached) switches off the rule that uses it.
//
// Text tests: "starts with" and "equals" fold the ASCII letters only;
// "contains" (":\Program Files", ":\Windows", ...) is case-sensitive.
//
//   Base::SmartPtr<CFolderFilter> f = new CDefaultFolderFilter(fs);
//   if (f->IsFolderIncluded(path, info)) show(path);
#include <atomic>

#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OrvelleLib/FileSystems/FileInfo.h"

namespace OrvelleLib {

class IFileSystem;

// ASCII-only case folding helpers shared by the filters and validators.
namespace FolderText {
// The text begins with prefix (ASCII letters folded).
bool StartsWithNoCase(const Base::String& text, const Base::String& prefix);
// Whole-text equality with ASCII letters folded.
bool EqualsNoCase(const Base::String& a, const Base::String& b);
// Case-sensitive substring search.
bool Contains(const Base::String& text, const char16_t* part);
// The text with A-Z lowered.
Base::String LowerAscii(const Base::String& text);
// A drive path with "/" read as "\", "." and ".." resolved (never above the
// drive root) and empty parts dropped ("C:\home\..\usr\." is "C:\usr", "C:/."
// is "C:\"); a text that is not a drive path comes back unchanged. Every
// check of drive roots, system or profile folders looks at this form.
Base::String Canonical(const Base::String& path);
// The path names a drive's root once canonical ("C:", "C:\.", "C:/").
bool IsDriveRoot(const Base::String& path);
}  // namespace FolderText

class CFolderFilter : public virtual Base::Object {
public:
    // Both 1 in the base.
    virtual int IsFolderIncluded(const char16_t* path, Base::SmartPtr<CFileInfo> info);
    virtual int IsFileIncluded(const char16_t* path, Base::SmartPtr<CFileInfo> info);
};

class CDefaultFolderFilter : public virtual CFolderFilter {
public:
    // Null: ArgumentNullException "Argument pFileSystem is NULL". Expands the
    // four folders once.
    explicit CDefaultFolderFilter(IFileSystem* pFileSystem);
    ~CDefaultFolderFilter() override;

    // Refuses the system and program folders, the profiles root, and hidden
    // or system folders; a bare drive ("C:") is always offered.
    int IsFolderIncluded(const char16_t* path, Base::SmartPtr<CFileInfo> info) override;

protected:
    // The expanded folder when it is usable (non-null, non-empty).
    static bool Usable(const Base::String& folder);
    static bool HiddenOrSystem(CFileInfo* info);

    IFileSystem* m_FileSystem;
    Base::String m_WindowsFolder;
    Base::String m_ProgramFilesFolder;
    Base::String m_ProgramFiles64Folder;
    Base::String m_ProfilesFolder;
};

// Offers the program and profile folders too; only the Windows folder and
// hidden or system folders are refused.
class CExpandedFolderFilter : public virtual CDefaultFolderFilter {
public:
    explicit CExpandedFolderFilter(IFileSystem* pFileSystem);
    int IsFolderIncluded(const char16_t* path, Base::SmartPtr<CFileInfo> info) override;
    int IsFileIncluded(const char16_t* path, Base::SmartPtr<CFileInfo> info) override;
};

// The file-transfer explorer's filter, with two switches (both 1 at first).
// The explorer's listings ask it on their own threads while the user may flip
// a switch: the switches are atomic.
class CAdvancedFolderFilter : public virtual CDefaultFolderFilter {
public:
    explicit CAdvancedFolderFilter(IFileSystem* pFileSystem);
    int IsFolderIncluded(const char16_t* path, Base::SmartPtr<CFileInfo> info) override;
    int IsFileIncluded(const char16_t* path, Base::SmartPtr<CFileInfo> info) override;

    std::atomic<int> ProtectedFoldersAllowed{1};
    std::atomic<int> HiddenAndSystemAllowed{1};
};

// The migration engine's filter over the top-level folders of a drive. Besides
// hidden and system folders, the program-files names and ExcludedNames, it
// refuses the computer's own system, programs and users folders (%windir%,
// %programfiles%, %programfiles64%, %profilesfolder%: C:\usr, C:\opt,
// C:\home) and, on c:, "root", "tmp", "media" and "mnt".
class CMigrationFolderFilter : public virtual CDefaultFolderFilter {
public:
    explicit CMigrationFolderFilter(IFileSystem* pFileSystem);
    int IsFolderIncluded(const char16_t* path, Base::SmartPtr<CFileInfo> info) override;
    int IsFileIncluded(const char16_t* path, Base::SmartPtr<CFileInfo> info) override;

    // The names refused directly below a drive root (compared without case);
    // a setting of the filter, the 19 defaults after construction.
    Base::SmartPtr<Base::List<Base::String>> ExcludedNames;
    static Base::SmartPtr<Base::List<Base::String>> DefaultExcludedNames();
};

}  // namespace OrvelleLib
