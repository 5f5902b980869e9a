#include "OrvelleLib/FileSystems/FileInfo.h"

#include "Base/Exception.h"
#include "Base/StreamUtil.h"

namespace OrvelleLib {

namespace {
Base::String CheckedName(const char16_t* name) {
    if (!name) HV_THROW(new Base::ArgumentNullException(u"Argument name is NULL"));
    // Copied as text (never as a string-table id).
    return Base::String(std::u16string_view(name));
}
}  // namespace

CFileInfo::CFileInfo(const char16_t* name, uint64_t size, Win32::FILETIME lastWriteTime,
                     Win32::FILETIME lastAccessTime, Win32::FILETIME creationTime, uint32_t attributes)
    : Name(CheckedName(name)),
      Size(size),
      LastWriteTime(lastWriteTime),
      LastAccessTime(lastAccessTime),
      CreationTime(creationTime),
      Attributes(attributes) {}

CFileInfo::~CFileInfo() = default;

void WriteFileInfo(Base::Stream* s, Base::SmartPtr<CFileInfo> info) {
    if (!s) HV_THROW(new Base::ArgumentNullException(u"Argument s is NULL"));
    if (!info) HV_THROW(new Base::ArgumentNullException(u"Argument info is NULL"));
    Base::WritePrimitive(s, info->Name);
    Base::WritePrimitive(s, info->Size);
    Base::WritePrimitive(s, info->LastWriteTime);
    Base::WritePrimitive(s, info->LastAccessTime);
    Base::WritePrimitive(s, info->CreationTime);
    Base::WritePrimitive(s, info->Attributes);
}

Base::SmartPtr<CFileInfo> ReadFileInfo(Base::Stream* s) {
    if (!s) HV_THROW(new Base::ArgumentNullException(u"Argument s is NULL"));
    Base::String name(nullptr);
    uint64_t size = 0;
    Win32::FILETIME lastWrite{}, lastAccess{}, creation{};
    uint32_t attributes = 0;
    Base::ReadPrimitive(s, name);
    Base::ReadPrimitive(s, size);
    Base::ReadPrimitive(s, lastWrite);
    Base::ReadPrimitive(s, lastAccess);
    Base::ReadPrimitive(s, creation);
    Base::ReadPrimitive(s, attributes);
    return new CFileInfo(name.c_str(), size, lastWrite, lastAccess, creation, attributes);
}

}  // namespace OrvelleLib
