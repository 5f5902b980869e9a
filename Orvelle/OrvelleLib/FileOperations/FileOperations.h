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
// File data moves in blocks of 1 MiB; only the last-write time is copied.
// Names are joined into paths only when they are plain names (not empty,
// ".", "..", no separator or NUL); any other name, such as one from a hostile
// listing, fails its item with ERROR_INVALID_NAME (123) and nothing outside
// the folders is touched.
//
// A file copy that ends without success after it created its destination
// (the user skipped or cancelled after a failure, cancellation, or an
// exception such as a lost link) deletes that partial destination. A copy
// whose destination fails to close has failed. A move deletes its source
// only after its copy returned done, and a folder move only when every entry
// was copied (a skipped entry or a folder that could not be listed keeps
// the source).
#include <cstdint>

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
    // copy, and copies no other file of a name that is the same without case
    // into it: nothing can be overwritten there, so the copy does not ask the
    // destination whether the file exists (one call less per file).
    void set_DestinationFolderIsNew(bool value) { m_DestinationFolderIsNew = value; }

protected:
    // The base retry loop; afterwards, when the copy did not end done (an
    // exception passing through included) and an attempt created the
    // destination, the partial destination is deleted.
    OpResult Run() override;
    // Deletes the destination while it is marked incomplete; a file system
    // that throws is left to clean up on its side.
    void DeleteIncompleteDestination();
    // One plain copy attempt.
    int ExecuteOnce() override;
    // "Error copying '%s'\n to '%s'" and the base text.
    Base::String GetErrorText() override;

    // Builds both paths; false (last error 123) for a name that is not plain.
    bool BuildPaths(Base::String& source, Base::String& destination);
    // The overwrite question when the destination file exists; false when
    // declined (the pending retry answer is set).
    bool ConfirmOverwrite(const Base::String& destination);

    Base::SmartPtr<CFolder> m_SourceFolder;
    Base::SmartPtr<CFileInfo> m_SourceFile;
    Base::SmartPtr<CFolder> m_DestFolder;
    Base::String m_DestFileName;
    // Set when an attempt created (truncated) the destination and it is not
    // yet known to be complete.
    bool m_DestinationIncomplete = false;
    bool m_DestinationFolderIsNew = false;
};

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

protected:
    OpResult Run() override;
    virtual OpResult CopyDir(Base::SmartPtr<CFolder> SourceBaseFolder, Base::String SourceSubFolder,
                             Base::SmartPtr<CFolder> DestBaseFolder, Base::String DestSubFolder);

private:
    Base::SmartPtr<CFolder> m_SourceBaseFolder;
    Base::String m_SourceSubFolder;
    Base::SmartPtr<CFolder> m_DestBaseFolder;
    Base::String m_DestSubFolder;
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
    // copy and, after it returned done, a delete of the source.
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

    Base::SmartPtr<CFolder> m_SourceBaseFolder;
    Base::String m_SourceSubFolder;
    Base::SmartPtr<CFolder> m_DestBaseFolder;
    Base::String m_DestSubFolder;
};

class CDeleteFileOperation : public virtual CFileOperation {
public:
    // Checks "Argument Folder is NULL", "Argument FileName is NULL or empty".
    CDeleteFileOperation(Base::SmartPtr<CFolder> Folder, Base::String FileName);
    ~CDeleteFileOperation() override;

    int EstimateSize(uint64_t& bytes, CDiskSpaceEstimator* estimator) override;  // 1, nothing booked

protected:
    int ExecuteOnce() override;
    // "Error deleting '%s'" and the base text.
    Base::String GetErrorText() override;

private:
    Base::SmartPtr<CFolder> m_Folder;
    Base::String m_FileName;
};

class CDeleteDirectoryOperation : public virtual CFileOperation {
public:
    // Checks "Argument Folder is NULL", "Argument SubFolder is NULL or empty".
    CDeleteDirectoryOperation(Base::SmartPtr<CFolder> Folder, Base::String SubFolder);
    ~CDeleteDirectoryOperation() override;

    int EstimateSize(uint64_t& bytes, CDiskSpaceEstimator* estimator) override;  // 1, nothing booked

protected:
    int ExecuteOnce() override;
    Base::String GetErrorText() override;

private:
    Base::SmartPtr<CFolder> m_Folder;
    Base::String m_SubFolder;
};

}  // namespace OrvelleLib
