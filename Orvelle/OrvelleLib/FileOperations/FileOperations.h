#pragma once
// The copy, move and delete operations between folders of any two file
// systems (this computer's or the other computer's).
//
//   new CCopyFileParallelOperation(srcFolder, fileInfo, dstFolder)   // every file copy (ParallelFileCopy.h)
//   new CCopyDirectoryOperation(srcBase, u"Photos", dstBase)
//   new CMoveFileOperation(srcFolder, fileInfo, dstFolder, u"a.txt")
//   new CMoveDirectoryOperation(srcBase, u"Photos", dstBase, u"Photos")
//   new CDeleteFileOperation(folder, u"a.txt")
//   new CDeleteDirectoryOperation(folder, u"Photos")
//
// File data moves in blocks of 1 MiB (a block whose read ends after the
// operation was cancelled is not written); only the last-write time is copied.
// Names are joined into paths only when they are plain names (not empty,
// ".", "..", no separator or NUL); any other name, such as one from a hostile
// listing, fails its item with ERROR_INVALID_NAME (123) and nothing outside
// the folders is touched.
//
// A file copy writes into a temporary name in the destination folder
// (TemporaryCopyName, created anew, never over an entry that is there) and
// renames it to its own name only when it is complete: its data written,
// its time set and its handle closed. An overwrite (the user answered Yes)
// holds the old file open for writing meanwhile (a read-only file, or the
// source itself, fails there as before) and the rename then replaces that
// file, which keeps its mode. A copy that ends any other way (skipped,
// cancelled, failed, or an exception such as a lost link) deletes its
// temporary file and leaves the old file as it was: no partial file is ever
// seen under a real name. (A destination that cannot replace a held file,
// an older file server, answers the rename with ERROR_ALREADY_EXISTS; the
// old file is then deleted, into its recycle bin, and the rename made
// again.)
//
// Names are exact: a destination counts as existing only under exactly its
// own name, so a case twin ("A.txt" beside "a.txt") is neither asked about
// nor overwritten, and a copy creates exactly the source's name.
//
// A folder copy walks its tree with a stack of its own. It leaves out
// symbolic links, FIFOs, sockets and devices (listed with
// FILE_ATTRIBUTE_DEVICE) and, at the end, reports every entry it left out
// in one ShowError text; a folder whose path would pass the destination's
// path limit is not created and fails that folder (one retry question). A
// move deletes its source only after its copy returned done, and a folder
// move only when every entry was copied: a skipped entry, a folder that
// could not be listed, or an entry left out keeps the source (for the last
// the move says so in its ShowError text).
//
// Even then a move deletes a source entry only while it is still the entry
// that arrived: the same size, last-write time and creation time (which is
// the file's birth time where its file system keeps one, so a file saved
// anew under the old name is another file) as in the record the copy read.
// A folder is removed only when it is empty after its arrived entries are
// gone. A file that changed meanwhile, or an entry that appeared in a folder
// during the move (a download finishing, an editor's save), stays where it
// is, with the folders that hold it; the move then ends skipped and says
// which in one ShowError text.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OrvelleLib/FileSystems/FileInfo.h"
#include "OrvelleLib/FileOperations/FileOperation.h"
#include "OrvelleLib/FileSystems/Folder.h"

namespace OrvelleLib {

// Same volume: the same file system object and the same first path
// character without case (an empty path counts as 0).
bool IsSameVolume(CFolder* a, CFolder* b);

class CCopyFileOperation : public virtual CFileOperation {
public:
    // Checks "Argument SourceFolder is NULL", "Argument SourceFile is NULL",
    // "Argument DestFolder is NULL"; the destination name is the source's.
    CCopyFileOperation(Base::SmartPtr<CFolder> SourceFolder, Base::SmartPtr<CFileInfo> SourceFile,
                       Base::SmartPtr<CFolder> DestFolder);
    // The same and "Argument DestFileName is NULL or empty".
    CCopyFileOperation(Base::SmartPtr<CFolder> SourceFolder, Base::SmartPtr<CFileInfo> SourceFile,
                       Base::SmartPtr<CFolder> DestFolder, Base::String DestFileName);
    ~CCopyFileOperation() override;

    // bytes := the source size, booked on the destination folder; 1.
    int EstimateSize(uint64_t& bytes, CDiskSpaceEstimator* estimator) override;

    // Set by a caller that has just created the destination folder for this
    // copy: nothing can be overwritten there, so the copy does not ask the
    // destination whether the file exists (one call less per file).
    void set_DestinationFolderIsNew(bool value) { m_DestinationFolderIsNew = value; }
    // Set by a caller that listed the destination folder: the exact names
    // of its files then decide whether the destination exists.
    void set_DestinationNames(std::shared_ptr<const std::unordered_set<std::u16string>> names) {
        m_DestinationNames = std::move(names);
    }

protected:
    // The base retry loop; afterwards, when the copy did not end done (an
    // exception passing through included), the temporary file of its last
    // attempt is deleted.
    OpResult Run() override;
    // One plain copy attempt.
    int ExecuteOnce() override;
    // "Error copying '%s'\n to '%s'" and the base text.
    Base::String GetErrorText() override;

    // Builds both paths; false (last error 123) for a name that is not plain.
    bool BuildPaths(Base::String& source, Base::String& destination);
    // The overwrite question when the destination file exists under exactly
    // its name; false when declined (the pending retry answer is set).
    // `overwrite` tells whether an existing file is to be replaced.
    bool ConfirmOverwrite(const Base::String& destination, bool& overwrite);

    // ---- The destination of an attempt ----
    // For an overwrite, holds the old file open for writing (false, last
    // error set, when it cannot be: read-only, in use as the source); then
    // creates the temporary file (CREATE_NEW; a name that is taken makes the
    // next one be tried) and returns its handle, or INVALID_HANDLE_VALUE with
    // the last error set. The temporary path is m_TemporaryPath.
    void* BeginDestination(const Base::String& destination, bool overwrite, Win32::DWORD shareMode);
    // Renames the complete temporary file (closed by the caller) to the
    // destination; 1, or 0 with the last error set (the temporary file is
    // then deleted).
    int FinishDestination(const Base::String& destination);
    // Deletes the temporary file of the attempt (for good: the file system
    // made it itself) and lets go of a held old file; a file system that
    // throws is left to clean up on its side.
    void AbandonDestination();

    Base::SmartPtr<CFolder> m_SourceFolder;
    Base::SmartPtr<CFileInfo> m_SourceFile;
    Base::SmartPtr<CFolder> m_DestFolder;
    Base::String m_DestFileName;
    bool m_DestinationFolderIsNew = false;
    std::shared_ptr<const std::unordered_set<std::u16string>> m_DestinationNames;
    // The temporary file of the attempt (null when there is none) and the
    // old file held for an overwrite.
    Base::String m_TemporaryPath{nullptr};
    void* m_HeldDestination = Win32::INVALID_HANDLE_VALUE;
};

// Whether a file exists in the folder under exactly this name (not only as
// another file's case twin, which a look-up without case would find).
bool FileExistsUnderExactName(CFolder* folder, const Base::String& name);

class CCopyDirectoryOperation : public virtual CFileOperation {
public:
    // Checks "Argument SourceBaseFolder is NULL", "Argument SubFolder is NULL
    // or empty", "Argument DestBaseFolder is NULL".
    CCopyDirectoryOperation(Base::SmartPtr<CFolder> SourceBaseFolder, Base::String SubFolder,
                            Base::SmartPtr<CFolder> DestBaseFolder);
    // Checks "Argument SourceBaseFolder is NULL", "Argument SourceSubFolder is
    // NULL or empty", "Argument DestBaseFolder is NULL", "Argument
    // DestSubFolder is NULL or empty".
    CCopyDirectoryOperation(Base::SmartPtr<CFolder> SourceBaseFolder, Base::String SourceSubFolder,
                            Base::SmartPtr<CFolder> DestBaseFolder, Base::String DestSubFolder);
    ~CCopyDirectoryOperation() override;

    // bytes := the size of the source tree, booked on the destination base; 1.
    int EstimateSize(uint64_t& bytes, CDiskSpaceEstimator* estimator) override;
    // The bytes of the files of a tree (links not followed). Null:
    // ArgumentNullException "Argument Folder is NULL". A path that is not a
    // real folder gives 1 and 0 bytes; a listing that fails gives 0.
    static int GetDirSize(Base::SmartPtr<CFolder> Folder, uint64_t& size);

    // Whether the copy reports what it left out itself (ShowError at its
    // end; on by default); a move reports it in its own words.
    void set_ReportLeftOut(bool value) { m_ReportLeftOut = value; }
    // The entries the last run left out (links and special files), as
    // location texts with their reason.
    const std::vector<Base::String>& get_LeftOut() const { return m_LeftOut; }
    // The report text of a list of left-out entries ("\n"-separated, at
    // most 20, then "... and N more").
    static Base::String LeftOutList(const std::vector<Base::String>& leftOut);

    // One folder as the last run copied it: where it is on the source side,
    // the records of its files as the copy listed and read them, and the
    // names of the subfolders it went into.
    struct ArrivedFolder {
        Base::String parentPath;
        Base::String name;
        Base::String path;
        Base::SmartPtr<Base::List<Base::SmartPtr<CFileInfo>>> files;
        std::unordered_set<std::u16string> subFolders;
    };
    // Whether the run keeps get_Arrived (off by default; a move turns it on
    // to delete only what arrived).
    void set_RecordArrived(bool value) { m_RecordArrived = value; }
    // The folders of the last run, each before the folders inside it.
    const std::vector<ArrivedFolder>& get_Arrived() const { return m_Arrived; }

protected:
    OpResult Run() override;
    // Copies the tree at SourceBaseFolder\SourceSubFolder as
    // DestBaseFolder\DestSubFolder, one folder after the other from a stack
    // of its own (a listing as deep as a peer likes never deepens the call
    // stack).
    virtual OpResult CopyDir(Base::SmartPtr<CFolder> SourceBaseFolder, Base::String SourceSubFolder,
                             Base::SmartPtr<CFolder> DestBaseFolder, Base::String DestSubFolder);

private:
    struct Level;
    // Creates one folder's copy and copies its files; fills `level` with the
    // folder pair and its subfolders to walk. Done to walk it, Skipped (a
    // folder left as the user chose), or a stopping result.
    OpResult EnterFolder(Base::SmartPtr<CFolder> sourceBase, const Base::String& sourceName,
                         Base::SmartPtr<CFolder> destBase, const Base::String& destName, Level& level, bool& skipped);
    OpResult CopyFiles(Base::SmartPtr<CFolder> sourceFolder, Base::SmartPtr<CFolder> destFolder,
                       const Base::SmartPtr<Base::List<Base::SmartPtr<CFileInfo>>>& files, bool createdHere,
                       bool& skipped);
    void LeaveOut(CFolder* folder, const Base::String& name, bool special);

    Base::SmartPtr<CFolder> m_SourceBaseFolder;
    Base::String m_SourceSubFolder;
    Base::SmartPtr<CFolder> m_DestBaseFolder;
    Base::String m_DestSubFolder;
    bool m_ReportLeftOut = true;
    std::vector<Base::String> m_LeftOut;
    bool m_RecordArrived = false;
    std::vector<ArrivedFolder> m_Arrived;
};

class CMoveFileOperation : public virtual CFileOperation {
public:
    // Checks as the four-argument file copy.
    CMoveFileOperation(Base::SmartPtr<CFolder> SourceFolder, Base::SmartPtr<CFileInfo> SourceFile,
                       Base::SmartPtr<CFolder> DestFolder, Base::String DestFileName);
    ~CMoveFileOperation() override;

    // Same volume: 1, nothing booked. Otherwise size + 1, the size booked.
    int EstimateSize(uint64_t& bytes, CDiskSpaceEstimator* estimator) override;

protected:
    // Onto itself (the same file, also through a name in another case): done
    // without a question, nothing deleted. Same volume: a rename; otherwise a
    // copy and, after it returned done, a delete of the source when it is
    // still the file that was copied (see the top; else skipped, and told).
    OpResult Run() override;

private:
    Base::SmartPtr<CFolder> m_SourceFolder;
    Base::SmartPtr<CFileInfo> m_SourceFile;
    Base::SmartPtr<CFolder> m_DestFolder;
    Base::String m_DestFileName;
};

class CMoveDirectoryOperation : public virtual CFileOperation {
public:
    // Checks as the four-argument folder copy.
    CMoveDirectoryOperation(Base::SmartPtr<CFolder> SourceBaseFolder, Base::String SourceSubFolder,
                            Base::SmartPtr<CFolder> DestBaseFolder, Base::String DestSubFolder);
    ~CMoveDirectoryOperation() override;

    int EstimateSize(uint64_t& bytes, CDiskSpaceEstimator* estimator) override;

protected:
    // Onto itself: done, nothing touched. Onto an existing folder or to
    // another volume: copy, then delete the source after the copy returned
    // done; else one rename, and a copy and delete when the rename finds the
    // two on different devices (ERROR_NOT_SAME_DEVICE, 17).
    OpResult Run() override;

private:
    OpResult CopyThenDelete();
    // Deletes what the copy brought across, deepest folders first; the
    // entries that changed or appeared meanwhile are added to `kept`.
    OpResult DeleteArrived(const std::vector<CCopyDirectoryOperation::ArrivedFolder>& arrived,
                           std::vector<Base::String>& kept);
    // One delete with the retry protocol ("Error deleting '%s'"): Done,
    // Skipped (the user went on without it) or Canceled.
    OpResult DeleteOne(const Base::String& folderPath, const Base::String& name, bool folder);

    Base::SmartPtr<CFolder> m_SourceBaseFolder;
    Base::String m_SourceSubFolder;
    Base::SmartPtr<CFolder> m_DestBaseFolder;
    Base::String m_DestSubFolder;
};

// The delete of one entry of a folder: a file (DeleteFile_) or a folder with
// its contents (DeleteFolder), into the recycle bin where possible.
class CDeleteEntryOperation : public virtual CFileOperation {
public:
    int EstimateSize(uint64_t& bytes, CDiskSpaceEstimator* estimator) override;  // 1, nothing booked

protected:
    CDeleteEntryOperation(Base::SmartPtr<CFolder> Folder, Base::String Name, bool folder);
    ~CDeleteEntryOperation() override;
    int ExecuteOnce() override;
    // "Error deleting '%s'" and the base text.
    Base::String GetErrorText() override;

private:
    Base::SmartPtr<CFolder> m_Folder;
    Base::String m_Name;
    bool m_IsFolder;
};

class CDeleteFileOperation : public CDeleteEntryOperation {
public:
    // Checks "Argument Folder is NULL", "Argument FileName is NULL or empty".
    CDeleteFileOperation(Base::SmartPtr<CFolder> Folder, Base::String FileName);
    ~CDeleteFileOperation() override;
};

class CDeleteDirectoryOperation : public CDeleteEntryOperation {
public:
    // Checks "Argument Folder is NULL", "Argument SubFolder is NULL or empty".
    CDeleteDirectoryOperation(Base::SmartPtr<CFolder> Folder, Base::String SubFolder);
    ~CDeleteDirectoryOperation() override;
};

}  // namespace OrvelleLib
