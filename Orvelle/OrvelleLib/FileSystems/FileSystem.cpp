#include "OrvelleLib/FileSystems/FileSystem.h"

#include "Base/Exception.h"

namespace OrvelleLib {

namespace {

// The text of s before (after) the last occurrence of separator's first
// character; the whole text when it does not occur.
Base::String BeforeLast(const Base::String& s, char16_t separator) {
    std::u16string_view text = s.View();
    size_t at = text.rfind(separator);
    if (at == std::u16string_view::npos) return s;
    return Base::String(text.substr(0, at));
}

Base::String AfterLast(const Base::String& s, char16_t separator) {
    std::u16string_view text = s.View();
    size_t at = text.rfind(separator);
    if (at == std::u16string_view::npos) return s;
    return Base::String(text.substr(at + 1));
}

}  // namespace

IFileSystem::IFileSystem() = default;

IFileSystem::~IFileSystem() = default;

int IFileSystem::FileExists(const char16_t* path) {
    Win32::DWORD a = GetFileAttributes_(path);
    if (a == Win32::INVALID_FILE_ATTRIBUTES || (a & Win32::FILE_ATTRIBUTE_DIRECTORY) != 0) return 0;
    return 1;
}

Base::String IFileSystem::GetComputerName() { return GetEnvironmentVariable(u"COMPUTERNAME"); }

Base::String IFileSystem::GetEnvironmentVariable(const char16_t* name) {
    if (!name || name[0] == 0) return Base::String();
    Base::String reference = Base::String::Concat(3, u"%", Base::String(std::u16string_view(name)), u"%");
    Base::String value = ExpandEnvironmentVariables(reference);
    if (value.IsNull() || value.get_Length() == 0) return Base::String();
    if (value.get_Chars(0) == u'%') return Base::String();
    return value;
}

Base::String IFileSystem::CombinePath(const char16_t* path, const char16_t* name) {
    Base::String separator = GetPathSeparator();
    const char16_t trim[2] = {separator.get_Length() > 0 ? separator.get_Chars(0) : u'\\', 0};
    // Blanks belong to the names: "Tax " and " Trip" are names of their own.
    Base::String left = path ? Base::String(std::u16string_view(path)).TrimEnd(trim) : Base::String();
    Base::String right = name ? Base::String(std::u16string_view(name)).TrimStart(trim) : Base::String();
    return Base::String::Concat(3, left, separator, right);
}

Base::String IFileSystem::GetInvalidFileNameChars() {
    Base::ScopeLock lock(&m_Lock);
    if (EnsureFileSystemInfo()) return m_FileSystemInfo->InvalidFileNameChars;
    return Base::String(kWindowsInvalidFileNameChars);
}

Base::String IFileSystem::GetPathSeparator() {
    Base::ScopeLock lock(&m_Lock);
    if (EnsureFileSystemInfo()) return m_FileSystemInfo->pathSeparator;
    return Base::String(kWindowsPathSeparator);
}

Base::String IFileSystem::GetParentPath(Base::String path) {
    if (path.IsNull()) HV_THROW(new Base::ArgumentNullException(u"Argument s is NULL"));
    Base::String separator = GetPathSeparator();
    if (separator.IsNull() || separator.get_Length() == 0) return Base::String();
    return BeforeLast(path, separator.get_Chars(0));
}

Base::String IFileSystem::GetFileName(Base::String path) {
    if (path.IsNull()) HV_THROW(new Base::ArgumentNullException(u"Argument s is NULL"));
    Base::String separator = GetPathSeparator();
    if (separator.IsNull() || separator.get_Length() == 0) return Base::String();
    return AfterLast(path, separator.get_Chars(0));
}

OperatingSystemType IFileSystem::GetOperatingSystemType() {
    Base::ScopeLock lock(&m_Lock);
    if (EnsureFileSystemInfo()) return m_FileSystemInfo->OperatingSystemType;
    return OperatingSystemType::Windows;
}

int IFileSystem::EnsureFileSystemInfo() {
    if (!m_FileSystemInfo) m_FileSystemInfo = GetFileSystemInfo();
    return m_FileSystemInfo ? 1 : 0;
}

}  // namespace OrvelleLib
