#pragma once
// CFileSystemInfo: what a file system says about itself: the kind of
// operating system behind it, its path separator, the characters a file name
// may not hold, and a flags word that nothing reads. Every file system of this
// system reports the Windows record (type 1, one backslash, the nine
// characters \ / : * ? " < > |, flags 0), whatever computer it runs on.
#include <cstdint>

#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"

namespace OrvelleLib {

// The kind of file system: 1 for a Windows file system, the only value made.
enum class OperatingSystemType : int32_t { Unknown = 0, Windows = 1 };

// The Windows path separator and the nine characters a Windows file name may
// not hold, in this order.
inline constexpr const char16_t* kWindowsPathSeparator = u"\\";
inline constexpr const char16_t* kWindowsInvalidFileNameChars = u"\\/:*?\"<>|";

class CFileSystemInfo : public virtual Base::Object {
public:
    // Null or empty separator: ArgumentNullException "Argument pathSeparator
    // is NULL or empty". The invalid characters are not checked.
    CFileSystemInfo(OrvelleLib::OperatingSystemType type, Base::String pathSeparator,
                    Base::String invalidFileNameChars, uint32_t flags);
    ~CFileSystemInfo() override;

    // A new record of a Windows file system (type 1, "\", the nine
    // characters, flags 0).
    static Base::SmartPtr<CFileSystemInfo> MakeWindows();

    const OrvelleLib::OperatingSystemType OperatingSystemType;
    // Never null or empty; only its first character splits paths.
    const Base::String pathSeparator;
    const Base::String InvalidFileNameChars;
    const uint32_t Flags;
};

}  // namespace OrvelleLib
