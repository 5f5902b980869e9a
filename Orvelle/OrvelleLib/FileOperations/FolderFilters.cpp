#include "OrvelleLib/FileOperations/FolderFilters.h"

#include "Base/Exception.h"
#include "Base/TextConversion.h"
#include "OrvelleLib/FileSystems/FileSystem.h"
#include "OsLayer/Files/Paths.h"

namespace OrvelleLib {

namespace FolderText {

bool StartsWithNoCase(const Base::String& text, const Base::String& prefix) {
    if (text.IsNull() || prefix.IsNull()) return false;
    std::u16string_view t = text.View(), p = prefix.View();
    if (p.size() > t.size()) return false;
    for (size_t i = 0; i < p.size(); ++i)
        if (Base::FoldAscii(t[i]) != Base::FoldAscii(p[i])) return false;
    return true;
}

bool EqualsNoCase(const Base::String& a, const Base::String& b) {
    if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
    return a.get_Length() == b.get_Length() && StartsWithNoCase(a, b);
}

bool Contains(const Base::String& text, const char16_t* part) {
    return !text.IsNull() && text.View().find(std::u16string_view(part)) != std::u16string_view::npos;
}

Base::String LowerAscii(const Base::String& text) {
    std::u16string s(text.View());
    for (char16_t& c : s) c = Base::FoldAscii(c);
    return Base::String(std::u16string_view(s));
}

Base::String Canonical(const Base::String& path) {
    if (path.IsNull()) return path;
    Os::Fs::WindowsPath parsed;
    if (Os::Fs::ParseWindowsPath(path.View(), parsed) != 0) return path;
    const std::u16string text = parsed.ToString();
    return Base::String(std::u16string_view(text));
}

bool IsDriveRoot(const Base::String& path) {
    if (path.IsNull()) return false;
    Os::Fs::WindowsPath parsed;
    return Os::Fs::ParseWindowsPath(path.View(), parsed) == 0 && parsed.IsRoot();
}

}  // namespace FolderText

using FolderText::Contains;
using FolderText::EqualsNoCase;
using FolderText::StartsWithNoCase;

int CFolderFilter::IsFolderIncluded(const char16_t*, Base::SmartPtr<CFileInfo>) { return 1; }
int CFolderFilter::IsFileIncluded(const char16_t*, Base::SmartPtr<CFileInfo>) { return 1; }

// ---- CDefaultFolderFilter ---------------------------------------------------------------

CDefaultFolderFilter::CDefaultFolderFilter(IFileSystem* pFileSystem) : m_FileSystem(pFileSystem) {
    if (!pFileSystem) HV_THROW(new Base::ArgumentNullException(u"Argument pFileSystem is NULL"));
    m_WindowsFolder = pFileSystem->ExpandEnvironmentVariables(u"%windir%");
    m_ProgramFilesFolder = pFileSystem->ExpandEnvironmentVariables(u"%programfiles%");
    m_ProgramFiles64Folder = pFileSystem->ExpandEnvironmentVariables(u"%programfiles64%");
    m_ProfilesFolder = pFileSystem->ExpandEnvironmentVariables(u"%profilesfolder%");
}

CDefaultFolderFilter::~CDefaultFolderFilter() = default;

bool CDefaultFolderFilter::Usable(const Base::String& folder) { return !folder.IsNull() && folder.get_Length() > 0; }

bool CDefaultFolderFilter::HiddenOrSystem(CFileInfo* info) {
    return (info->Attributes & (Win32::FILE_ATTRIBUTE_HIDDEN | Win32::FILE_ATTRIBUTE_SYSTEM)) != 0;
}

namespace {
bool StartsWithFolder(const Base::String& path, const Base::String& folder) {
    return !folder.IsNull() && folder.get_Length() > 0 && StartsWithNoCase(path, folder);
}
bool EqualsFolder(const Base::String& path, const Base::String& folder) {
    return !folder.IsNull() && folder.get_Length() > 0 && EqualsNoCase(path, folder);
}
}  // namespace

int CDefaultFolderFilter::IsFolderIncluded(const char16_t* pathText, Base::SmartPtr<CFileInfo> info) {
    if (!pathText || !info) return 0;
    Base::String path(pathText);
    if (path.get_Length() <= 2) return 1;
    if (StartsWithFolder(path, m_WindowsFolder) || StartsWithFolder(path, m_ProgramFilesFolder) ||
        StartsWithFolder(path, m_ProgramFiles64Folder))
        return 0;
    if (EqualsFolder(path, m_ProfilesFolder)) return 0;
    if (Contains(path, u":\\Program Files") || Contains(path, u":\\Program Files (x86)") ||
        Contains(path, u":\\Windows") || Contains(path, u":\\$Windows"))
        return 0;
    if (info->Attributes == Win32::INVALID_FILE_ATTRIBUTES || HiddenOrSystem(info)) return 0;
    return 1;
}

// ---- CExpandedFolderFilter ------------------------------------------------------------------

CExpandedFolderFilter::CExpandedFolderFilter(IFileSystem* pFileSystem) : CDefaultFolderFilter(pFileSystem) {}

int CExpandedFolderFilter::IsFolderIncluded(const char16_t* pathText, Base::SmartPtr<CFileInfo> info) {
    if (!pathText || !info) return 0;
    Base::String path(pathText);
    if (path.get_Length() <= 2) return 1;
    if (StartsWithFolder(path, m_WindowsFolder)) return 0;
    return info->Attributes != Win32::INVALID_FILE_ATTRIBUTES && !HiddenOrSystem(info) ? 1 : 0;
}

int CExpandedFolderFilter::IsFileIncluded(const char16_t*, Base::SmartPtr<CFileInfo>) { return 1; }

// ---- CAdvancedFolderFilter -------------------------------------------------------------------

CAdvancedFolderFilter::CAdvancedFolderFilter(IFileSystem* pFileSystem) : CDefaultFolderFilter(pFileSystem) {}

int CAdvancedFolderFilter::IsFolderIncluded(const char16_t* pathText, Base::SmartPtr<CFileInfo> info) {
    if (!pathText || !info) return 0;
    Base::String path(pathText);
    if (path.get_Length() <= 2) return 1;
    if (info->Attributes == Win32::INVALID_FILE_ATTRIBUTES) return 0;
    if (HiddenOrSystem(info)) return HiddenAndSystemAllowed;
    if (StartsWithFolder(path, m_WindowsFolder) || StartsWithFolder(path, m_ProgramFilesFolder) ||
        StartsWithFolder(path, m_ProgramFiles64Folder) || EqualsFolder(path, m_ProfilesFolder))
        return ProtectedFoldersAllowed;
    return 1;
}

int CAdvancedFolderFilter::IsFileIncluded(const char16_t* pathText, Base::SmartPtr<CFileInfo> info) {
    if (!pathText || !info) return 0;
    if (info->Attributes == Win32::INVALID_FILE_ATTRIBUTES) return 0;
    if (HiddenOrSystem(info)) return HiddenAndSystemAllowed;
    return 1;
}

// ---- CMigrationFolderFilter ------------------------------------------------------------------

Base::SmartPtr<Base::List<Base::String>> CMigrationFolderFilter::DefaultExcludedNames() {
    static const char16_t* const kNames[] = {
        u"documents and settings", u"users", u"programdata", u"windows", u"inetpub", u"msocache", u"PerfLogs",
        u"WinDDK", u"$WINDOWS.~BT", u"$Windows.~WS", u"nvidia", u"corvane", u"amd", u"dell", u"asus", u"acer",
        u"lenovo", u"hp", u"usr"};
    Base::SmartPtr<Base::List<Base::String>> names = new Base::List<Base::String>();
    for (const char16_t* n : kNames) names->Add(n);
    return names;
}

CMigrationFolderFilter::CMigrationFolderFilter(IFileSystem* pFileSystem)
    : CDefaultFolderFilter(pFileSystem), ExcludedNames(DefaultExcludedNames()) {}

int CMigrationFolderFilter::IsFolderIncluded(const char16_t* pathText, Base::SmartPtr<CFileInfo> info) {
    if (!pathText || !info || pathText[0] == 0) return 0;
    if (info->Attributes == Win32::INVALID_FILE_ATTRIBUTES || HiddenOrSystem(info)) return 0;
    Base::String path(pathText);
    Base::SmartPtr<Base::List<Base::String>> parts = path.Split(u"\\");
    if (parts->get_Count() >= 2) {
        Base::String second = FolderText::LowerAscii(parts->get_Item(1));
        if (Contains(second, u"program files") || Contains(second, u"programfiles")) return 0;
        Base::SmartPtr<Base::List<Base::String>> names = ExcludedNames;
        if (names)
            for (int i = 0; i < names->get_Count(); ++i)
                if (EqualsNoCase(second, names->get_Item(i))) return 0;
    }
    if (parts->get_Count() == 2) {
        // This system's own folders of the computer (the system, program
        // and users folders) and, on c:, root's home, the temporary files
        // and the mount folders of drives that are offered on their own.
        if (EqualsFolder(path, m_WindowsFolder) || EqualsFolder(path, m_ProgramFilesFolder) ||
            EqualsFolder(path, m_ProgramFiles64Folder) || EqualsFolder(path, m_ProfilesFolder))
            return 0;
        if (EqualsNoCase(FolderText::LowerAscii(parts->get_Item(0)), Base::String(u"c:"))) {
            static const char16_t* const kSystemDriveFolders[] = {u"root", u"tmp", u"media", u"mnt"};
            const Base::String second = parts->get_Item(1);
            for (const char16_t* n : kSystemDriveFolders)
                if (EqualsNoCase(second, Base::String(n))) return 0;
        }
        Base::SmartPtr<Base::List<Base::SmartPtr<CFileInfo>>> subs = m_FileSystem->GetSubFolders(path);
        if (subs && subs->get_Count() == 1 && subs->get_Item(0) &&
            EqualsNoCase(subs->get_Item(0)->Name, Base::String(u"Sandbox")))
            return 0;
    }
    return 1;
}

int CMigrationFolderFilter::IsFileIncluded(const char16_t*, Base::SmartPtr<CFileInfo>) { return 1; }

}  // namespace OrvelleLib
