#include "OrvelleLib/FileSystems/FileSystemUtil.h"

#include <cstdio>

#include "Base/Exception.h"
#include "OrvelleLib/FileSystems/FileSystem.h"
#include "OsLayer/Files/Paths.h"

namespace OrvelleLib {

namespace {
constexpr const char16_t* kNewFolder = u"New Folder";
constexpr int kMaxCandidates = 10000;
}  // namespace

Base::String CFileSystemUtil::GetNewFolderName(IFileSystem* fileSystem, const char16_t* dirFullPath) {
    if (!fileSystem) HV_THROW(new Base::ArgumentNullException(u"Argument FileSystem is NULL"));
    if (!dirFullPath || dirFullPath[0] == 0)
        HV_THROW(new Base::ArgumentNullException(u"Argument DirFullPath is NULL or empty"));
    if (!fileSystem->FolderExists(dirFullPath)) return Base::String(nullptr);
    for (int i = 0; i < kMaxCandidates; ++i) {
        Base::String candidate =
            i == 0 ? Base::String(kNewFolder) : Base::String::Format(u"%s (%d)", kNewFolder, i);
        Base::String path = fileSystem->CombinePath(dirFullPath, candidate);
        // A file of that name takes the name too: the folder could not be made.
        if (fileSystem->GetFileAttributes_(path) == Win32::INVALID_FILE_ATTRIBUTES) return candidate;
    }
    return Base::String(nullptr);
}

int CFileSystemUtil::FolderExistsUnderOwnName(IFileSystem* fileSystem, const char16_t* dirFullPath) {
    if (!fileSystem) HV_THROW(new Base::ArgumentNullException(u"Argument FileSystem is NULL"));
    if (!dirFullPath) return 0;
    if (!fileSystem->FolderExists(dirFullPath)) return 0;
    Os::Fs::WindowsPath path;
    if (Os::Fs::ParseWindowsPath(dirFullPath, path) != 0 || path.IsRoot()) return 1;
    const std::u16string name = std::move(path.components.back());
    path.components.pop_back();
    const std::u16string parent = path.ToString();
    Base::SmartPtr<Base::List<Base::SmartPtr<CFileInfo>>> folders = fileSystem->GetSubFolders(parent.c_str());
    if (!folders) return 1;
    for (int i = 0; i < folders->get_Count(); ++i) {
        const Base::SmartPtr<CFileInfo>& folder = folders->get_Item(i);
        if (folder && folder->Name.View() == name) return 1;
    }
    return 0;
}

bool IsTemporaryCopyName(std::u16string_view v) {
    constexpr std::u16string_view prefix = u".~hv", suffix = u".part";
    if (v.size() != prefix.size() + 16 + suffix.size()) return false;
    if (v.substr(0, prefix.size()) != prefix || v.substr(prefix.size() + 16) != suffix) return false;
    for (char16_t c : v.substr(prefix.size(), 16))
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    return true;
}

Base::String TemporaryCopyName(const Base::String& name, uint32_t attempt) {
    uint64_t hash = 14695981039346656037ull;
    auto add = [&](uint8_t byte) {
        hash ^= byte;
        hash *= 1099511628211ull;
    };
    for (char16_t c : name.View()) {
        add(static_cast<uint8_t>(c & 0xFF));
        add(static_cast<uint8_t>(c >> 8));
    }
    if (attempt > 0)
        for (int shift = 0; shift < 32; shift += 8) add(static_cast<uint8_t>(attempt >> shift));
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return Base::String::Concat(3, u".~hv", Base::String(digits), u".part");
}

}  // namespace OrvelleLib
