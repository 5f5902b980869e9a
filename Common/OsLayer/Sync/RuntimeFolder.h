#pragma once
// The folders of this system's runtime objects: the sockets of the pipe
// devices and the lock files of the named mutexes.
//
// - This user's objects: "$XDG_RUNTIME_DIR/halvern-share" when
//   XDG_RUNTIME_DIR is an absolute path, else
//   "/tmp/halvern-share-<uid>/halvern-share". Every folder this system makes
//   on the way gets mode 0700 and must belong to this user alone.
// - Machine-wide objects ("Global\" names): the folder named by
//   HALVERN_SHARE_RUN_DIR when that is an absolute path, else
//   /run/halvern-share. It is made with mode 0755 when missing and must be a
//   folder (not a symlink) of root or of this user that neither group nor
//   others can write.
#include <string>

namespace Os {

inline constexpr const char* kGlobalRunDirEnvironmentVariable = "HALVERN_SHARE_RUN_DIR";
inline constexpr const char* kGlobalRunDirDefault = "/run/halvern-share";

// The path of this user's folder (nothing is made or checked).
std::string RuntimeFolderPath();
// The same folder, made when missing and checked; empty, with the last error
// set, when it cannot be made or is not this user's alone.
std::string EnsureRuntimeFolder();

// The path of the machine-wide folder (nothing is made or checked).
std::string GlobalRuntimeFolderPath();
// The same folder, made when missing and checked; empty, with the last error
// set, when it cannot be made (a user other than root cannot make
// /run/halvern-share) or fails the checks.
std::string EnsureGlobalRuntimeFolder();

}  // namespace Os
