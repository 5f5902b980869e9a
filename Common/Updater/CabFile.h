#pragma once
// CCabFile: installs an update cabinet over the install folder, all of it
// or nothing (libgcab reads the cabinet).
//
// Extract(folder, progress):
//  1. Loads the cabinet from one open descriptor (the file is opened once,
//     or the caller hands its descriptor in; libgcab reads it through a
//     stream on that descriptor, never by path again); a file that is not a
//     cabinet gives false, nothing touched. The install folder is locked
//     (flock) for the whole run; a folder another run holds gives false.
//  2. Checks every name before anything is written: refused are empty names,
//     absolute ones ("\" or "/" first), drive names ("C:..."), "." and ".."
//     components (split at "\" or "/"), empty components, control
//     characters, two entries for one path, and a path whose existing part
//     is a symlink or not a folder where one is needed (the file itself must
//     be a regular file when it exists).
//  3. Extracts into a fresh staging folder ".hvupdate-XXXXXX" (mode 0700) in
//     the install folder, each file under a flat generated name ("f000000"
//     on); the progress hears done / count before each file. Each staged
//     file gets its mode (a replaced file keeps its mode, a new one 0644, or
//     0755 when it begins with "\x7fELF" or "#!"; read-only clears the write
//     bits) and the cabinet's date and time as its modification time (local
//     wall-clock time; the access time stays). Hidden, system, archive and
//     the creation time have no counterpart here.
//  4. Chooses each replaced file's backup name: "<target>.old" unless that
//     name is one of the cabinet's own files or folders, or another
//     backup's; a stale "<target>.old" that cannot be deleted is moved aside
//     to the first free "<target>.old0" .. ".old99" first; when ".old" is not
//     to be had, the backup is the first free ".old0" .. ".old99" itself
//     (free: neither on disk nor in the cabinet nor chosen). Then writes the
//     plan to the journal "journal" in the staging folder: the folders to
//     create, and each target with its staged name and backup name (none
//     when it is added). The staged files, the journal and the staging
//     folder are synced (fsync) before anything of the installation moves.
//  5. Commits in cabinet order relative to the install folder's descriptor
//     (openat, mkdirat, renameat; a symlink is never followed): creates the
//     folders (mode 0755, whatever the umask), moves each existing target to
//     its backup, renames the new file into place; then syncs every folder
//     that changed.
//  6. Success: the journal becomes "committed" (synced), the backups and the
//     staging folder are deleted; true. Any failure undoes everything in
//     reverse order (added files and folders removed, backups moved back,
//     the staging folder removed); false.
//
// The installation keeps at most MaxOpenFolders folders of the install
// folder open at a time, so any number of new folders installs under the
// usual descriptor limit.
//
// RecoverInterrupted finishes what a run that died left in a folder: a
// committed run's backups are deleted, an uncommitted one is rolled back
// from its journal, then the staging folder goes. A journal is used only
// when every name in it passes the checks of step 2, its staged names are
// this program's ("f" and six or more digits) and each backup is its own
// target's ("<target>.old" or ".old0" .. ".old99"); any other journal is
// left unused and its staging folder removed. It takes the install folder's
// lock too, so a folder another run is installing into is left alone.
//
// Renames, unlinks and syncs of the installation go through IFileOps, so a
// test can make a chosen one fail or end the process there.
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

// The recovery journal as read back (see the top).
struct CJournal {
    struct File {
        std::string target;  // below the install folder, "/" between components
        std::string staged;  // its name in the staging folder
        std::string backup;  // its backup's name in the target's folder; empty: the file is added
    };
    std::vector<std::string> folders;  // to create, parents first
    std::vector<File> files;           // in cabinet order
};

class CCabFile {
public:
    static constexpr size_t MaxOpenFolders = 16;

    // The cabinet at `path` (native, or Windows form through the drive map).
    explicit CCabFile(const char16_t* path);
    // The cabinet open at `descriptor` (read with pread from its start; it
    // stays the caller's and must stay open for Extract).
    explicit CCabFile(int descriptor);
    virtual ~CCabFile() = default;

    void set_FileOps(IFileOps* ops) { m_Ops = ops ? ops : &DefaultFileOps(); }
    bool Extract(const char16_t* destinationFolder, ISimpleProgress* progress);

    // See the top; true when nothing was left or everything left was dealt with.
    static bool RecoverInterrupted(const std::string& installFolder, IFileOps* ops = nullptr);

    // The name rules of step 2 without the file system: the components of an
    // acceptable cabinet name, false for a refused one.
    static bool SplitName(const std::string& name, std::vector<std::string>& components);

    // A journal's text and back; ReadJournal is false, with an empty
    // journal, for a text that is not a complete journal of this program or
    // whose names fail the checks.
    static std::string WriteJournal(const CJournal& journal);
    static bool ReadJournal(const std::string& text, CJournal& journal);

    static constexpr const char* StagingPrefix = ".hvupdate-";

private:
    static bool ReadJournalLines(const std::string& text, CJournal& journal);

    bool m_Valid;
    std::string m_Path;
    int m_Descriptor;  // the caller's, or -1: the file at m_Path
    CExtractionProgress m_Progress;
    IFileOps* m_Ops;
};

}  // namespace Updater
