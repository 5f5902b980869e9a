#pragma once
// The thread-local last error. It always holds Win32 error codes: these cross
// the wire (the remote file system reports them to the peer), so POSIX errno
// values are translated through one table before they are stored.
#include "OsLayer/Win32Values.h"

namespace Os {

Win32::DWORD GetLastError();
void SetLastError(Win32::DWORD code);

// How EEXIST is reported: file creation reports ERROR_FILE_EXISTS (80),
// folder creation and renames ERROR_ALREADY_EXISTS (183).
enum class ExistsAs : int32_t { FileExists = 0, AlreadyExists = 1 };

// Translates an errno value. ENOENT becomes ERROR_PATH_NOT_FOUND (3) when
// `parentMissing` is set, else ERROR_FILE_NOT_FOUND (2).
Win32::DWORD Win32FromErrno(int err, bool parentMissing = false,
                            ExistsAs exists = ExistsAs::FileExists);

// As above, deciding "parent missing" by looking at the parent folder of the
// native `path` (used right after a failed call on that path).
Win32::DWORD Win32FromErrnoAtPath(int err, const char* path,
                                  ExistsAs exists = ExistsAs::FileExists);

// Translates errno and stores the result as the last error; returns it.
Win32::DWORD SetLastErrorFromErrno(int err, bool parentMissing = false,
                                   ExistsAs exists = ExistsAs::FileExists);
Win32::DWORD SetLastErrorFromErrnoAtPath(int err, const char* path,
                                         ExistsAs exists = ExistsAs::FileExists);

}  // namespace Os
