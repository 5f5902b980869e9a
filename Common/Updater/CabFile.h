#pragma once
// CCabFile: installs an update cabinet over the install folder, all of it
// or nothing (libgcab reads the cabinet).
//
// Extract(folder, progress):
//  1. Loads the cabinet; a file that is not one gives false, nothing touched.
//  2. Checks every name before anything is written: refused are empty names,
//     absolute ones ("\" or "/" first), drive names ("C:..."), "." and ".."
//     components (split at "\" or "/"), empty components, control
//     characters, two entries for one path, and a path whose existing part
//     is a symlink or not a folder where one is needed (the file itself must
//     be a regular file when it exists).
//  3. Extracts into a fresh staging folder ".hvupdate-XXXXXX" (mode 0700) in
//     the install folder, each file under a flat generated name; the
//     progress hears done / count before each file. Each staged file gets
//     its mode (a replaced file keeps its mode, a new one 0644, or 0755 when
//     it begins with "\x7fELF" or "#!"; read-only clears the write bits) and
//     the cabinet's date and time as its modification time (local wall-clock
//     time; the access time stays). Hidden, system, archive and the creation
//     time have no counterpart here.
//  4. Writes the plan to the journal "journal" in the staging folder and
//     fsyncs it once: the folders to create, and each target with its
//     backup name ("<target>.old"; a stale backup that cannot be deleted is
//     first moved aside to "<target>.old0" .. ".old99", the first that
//     works) or none when it is added.
//  5. Commits in cabinet order relative to the install folder's descriptor
//     (openat, mkdirat, renameat; a symlink is never followed): creates the
//     folders, moves each existing target to its backup, renames the new
//     file into place.
//  6. Success: the journal becomes "committed", the backups and the staging
//     folder are deleted; true. Any failure undoes everything in reverse
//     order (added files and folders removed, backups moved back, the
//     staging folder removed); false.
//
// RecoverInterrupted finishes what a run that died left in a folder: a
// committed run's backups are deleted, an uncommitted one is rolled back
// from its journal, then the staging folder goes. Call it only while holding
// the updater's lock ("Auto.Updater"), i.e. when no other run is at work.
//
// Renames and unlinks of the installation go through IFileOps, so a test can
// make a chosen one fail or end the process there.
#include <cstdint>
#include <string>
#include <vector>

#include "Base/String.h"
#include "Updater/Progress.h"

namespace Updater {

class IFileOps {
public:
    virtual ~IFileOps() = default;
    // renameat(2) without flags; -1 with errno set on failure.
    virtual int RenameAt(int fromDir, const std::string& from, int toDir, const std::string& to);
    // unlinkat(2).
    virtual int UnlinkAt(int dir, const std::string& name, int flags);
    // fsync(2) of a staged file, the staging folder or a target folder;
    // `what` names it for tests.
    virtual int Sync(int fd, const std::string& what);
};

// The plain system calls.
IFileOps& DefaultFileOps();

class CExtractionProgress {
public:
    virtual ~CExtractionProgress() = default;
    int FilesDone = 0;
    int FileCount = 0;
    ISimpleProgress* Sink = nullptr;
};

class CCabFile {
public:
    // The cabinet at `path` (native, or Windows form through the drive map).
    explicit CCabFile(const char16_t* path);
    virtual ~CCabFile() = default;

    void set_FileOps(IFileOps* ops) { m_Ops = ops ? ops : &DefaultFileOps(); }
    bool Extract(const char16_t* destinationFolder, ISimpleProgress* progress);

    // See the top; true when nothing was left or everything left was dealt with.
    static bool RecoverInterrupted(const std::string& installFolder, IFileOps* ops = nullptr);

    // The name rules of step 2 without the file system: the components of an
    // acceptable cabinet name, false for a refused one.
    static bool SplitName(const std::string& name, std::vector<std::string>& components);

    static constexpr const char* StagingPrefix = ".hvupdate-";

private:
    bool m_Valid;
    std::string m_Path;
    CExtractionProgress m_Progress;
    IFileOps* m_Ops;
};

}  // namespace Updater
