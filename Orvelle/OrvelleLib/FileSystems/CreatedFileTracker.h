#pragma once
// CCreatedFileTracker: the files a file system created for writing
// (CREATE_ALWAYS) and has not closed yet, by handle, so that an interrupted
// transfer leaves no half-written file behind.
//
// The table and the closing of tracked handles are serialised by one lock:
// CloseTracked removes the entry and closes the handle under the lock, and
// DeleteIncompleteFiles takes every entry out and closes it under the same
// lock (the deletions follow after the lock is left). So a file that another
// thread completes with CloseFile while the walk runs is either closed and
// kept (its close came first) or closed by the walk and deleted (the walk came
// first; that thread's close then fails with ERROR_INVALID_HANDLE), never
// closed and then deleted as complete.
#include <cstdint>
#include <functional>
#include <string_view>

#include "Base/Box.h"
#include "Base/Dictionary.h"
#include "Base/Lock.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"

namespace OrvelleLib {

class IFileSystem;

class CCreatedFileTracker : public virtual Base::Object {
public:
    // Null fs: ArgumentNullException "Argument fs is NULL". The file system
    // is not owned (it owns the tracker).
    explicit CCreatedFileTracker(IFileSystem* fs);
    ~CCreatedFileTracker() override;

    // Sets the entry of the handle to path (replacing one of the same handle).
    void AddFile(void* handle, const char16_t* path);
    // Removes the entry of the handle; 1 when there was one.
    int RemoveFile(void* handle);
    // For the file system's CloseFile: when the handle is tracked, removes its
    // entry and runs close() under the lock and returns true with close's
    // result in *closeResult; false (close not run) when it is not tracked.
    template <class Close>
    bool CloseTracked(void* handle, Close&& close, int* closeResult);
    // Closes (CloseFile on fs) and then deletes every tracked file (with
    // remove, else DeleteFile_ on fs); both results are ignored; the table is
    // empty afterwards.
    void DeleteIncompleteFiles(const std::function<void(const Base::String& path)>& remove = nullptr);
    // Whether a tracked handle was opened with exactly this path.
    bool HoldsPath(std::u16string_view path);

    int get_Count();
    // The path of a tracked handle, or the null String.
    Base::String GetPath(void* handle);

private:
    using Key = Base::SmartPtr<Base::Box<void*>>;

    IFileSystem* m_fs;
    Base::Lock m_Lock;
    Base::SmartPtr<Base::Dictionary<Key, Base::String>> m_Table;
};

template <class Close>
bool CCreatedFileTracker::CloseTracked(void* handle, Close&& close, int* closeResult) {
    Base::ScopeLock lock(&m_Lock);
    if (!m_Table->Remove(Key(new Base::Box<void*>(handle)))) return false;
    *closeResult = close();
    return true;
}

}  // namespace OrvelleLib
