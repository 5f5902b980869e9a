#pragma once
// The temporary copies (".~hv" + 16 hex digits + ".part") this computer's
// file systems made and have not finished, kept in a small per-user record
// so that they are known after the program was killed too; a program that
// comes after it removes them, and only them.
//
// The record is a folder of journals, "$XDG_STATE_HOME/halvern-share/
// temporary-copies" ("~/.local/state/halvern-share/temporary-copies" when
// XDG_STATE_HOME is unset), the user's alone (0700; a folder that is another
// user's, a symlink or writable by others is never used). Each process that
// makes a temporary copy appends to a journal of its own, which it holds
// locked (flock) while it runs: a line for each temporary file it created
// (its native path and identity: device, inode and birth time) and one for
// each that was finished (renamed to its real name) or deleted. A journal
// whose lock can be taken belongs to a process that is gone; what it still
// names is a left-over. RemoveLeftOvers removes each such file that is still
// exactly the one recorded (the same identity, a temporary copy name, a
// regular file) and forgets the entries whose file is gone or is another
// one now (a user's file that merely looks like a temporary copy is never in
// a record, and never touched). Entries whose folder cannot be reached now
// (an unplugged disk) stay in the record for a later look.
//
// CLocalFileSystem notes and forgets its own temporary files; it calls
// RemoveLeftOvers before its first temporary copy in a process and whenever
// a temporary name it is about to create is taken (the retry of a copy that
// was killed finds its own left-over there); the sync engine calls it when
// it starts.
#include <cstdint>
#include <string>

namespace OrvelleLib {

class CTemporaryCopyRecord {
public:
    // Notes the temporary file open on this native descriptor (just created).
    static void Note(int descriptor);
    // Forgets the temporary file of this device and inode (finished or gone).
    static void Forget(uint64_t device, uint64_t inode);
    // Whether this process has noted anything yet (its journal is open).
    static bool Started();
    // Removes what gone processes left; returns how many files it removed.
    static int RemoveLeftOvers();
    // The record's folder (native path; empty when it cannot be formed).
    static std::string Folder();
};

}  // namespace OrvelleLib
