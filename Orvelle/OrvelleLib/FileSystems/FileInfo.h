#pragma once
// CFileInfo: one file or folder as a directory listing shows it, and its
// binary record (the form inside the replies of the remote file system).
//
// Binary record, little-endian, 40 + N bytes:
//   u32 N        the name's byte count with its NUL (2 x length + 2; 0 = null name)
//   N bytes      the name in UTF-16LE and a 16-bit NUL
//   u64          Size
//   FILETIME     LastWriteTime   (u32 low part, u32 high part)
//   FILETIME     LastAccessTime
//   FILETIME     CreationTime
//   u32          Attributes
// The three times come last write, last access, creation: the reverse of the
// Win32 parameter order.
#include <cstdint>

#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/Stream.h"
#include "Base/String.h"
#include "OsLayer/Win32Values.h"

namespace OrvelleLib {

class CFileInfo : public virtual Base::Object {
public:
    // Null name: ArgumentNullException "Argument name is NULL" (an empty name
    // is accepted).
    CFileInfo(const char16_t* name, uint64_t size, Win32::FILETIME lastWriteTime, Win32::FILETIME lastAccessTime,
              Win32::FILETIME creationTime, uint32_t attributes);
    ~CFileInfo() override;

    // True when the folder bit 0x10 is set.
    bool IsFolder() const { return (Attributes & Win32::FILE_ATTRIBUTE_DIRECTORY) != 0; }

    // The bare name (last path component), never null.
    const Base::String Name;
    // Bytes (0 for folders).
    const uint64_t Size;
    const Win32::FILETIME LastWriteTime;
    const Win32::FILETIME LastAccessTime;
    const Win32::FILETIME CreationTime;
    // Win32 attribute bits.
    const uint32_t Attributes;
};

// Writes the binary record. Null s: ArgumentNullException "Argument s is
// NULL"; null info: ArgumentNullException "Argument info is NULL" (callers
// that may have no record write a presence flag first).
void WriteFileInfo(Base::Stream* s, Base::SmartPtr<CFileInfo> info);
// Reads one binary record. Null s: ArgumentNullException "Argument s is
// NULL"; a stream that ends inside the record: IOException "ReadPrimitive
// failed"; a null name (N = 0): ArgumentNullException "Argument name is NULL".
Base::SmartPtr<CFileInfo> ReadFileInfo(Base::Stream* s);

}  // namespace OrvelleLib
