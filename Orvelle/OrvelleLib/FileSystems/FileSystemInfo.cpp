#include "OrvelleLib/FileSystems/FileSystemInfo.h"

#include "Base/Exception.h"

namespace OrvelleLib {

namespace {
Base::String CheckedSeparator(Base::String separator) {
    if (separator.IsNull() || separator.get_Length() == 0)
        HV_THROW(new Base::ArgumentNullException(u"Argument pathSeparator is NULL or empty"));
    return separator;
}
}  // namespace

CFileSystemInfo::CFileSystemInfo(OrvelleLib::OperatingSystemType type, Base::String separator,
                                 Base::String invalidFileNameChars, uint32_t flags)
    : OperatingSystemType(type),
      pathSeparator(CheckedSeparator(std::move(separator))),
      InvalidFileNameChars(std::move(invalidFileNameChars)),
      Flags(flags) {}

CFileSystemInfo::~CFileSystemInfo() = default;

Base::SmartPtr<CFileSystemInfo> CFileSystemInfo::MakeWindows() {
    return new CFileSystemInfo(OrvelleLib::OperatingSystemType::Windows, Base::String(kWindowsPathSeparator),
                               Base::String(kWindowsInvalidFileNameChars), 0);
}

}  // namespace OrvelleLib
