#pragma once
// The small files of a folder copy, copied with several files in flight.
//
// A folder copy hands each run of consecutive files below 1 MiB (by their
// records) to RunSmallFileBatch, which copies up to 12 of them at once on the
// process-wide file-copy pool and still behaves like the copy of one file
// after another:
// - each file is one CCopyFileParallelOperation whose calls run in their
//   order on one pool thread; files start in list order;
// - the handler is asked by one file at a time and in list order: a file
//   that has a question or a failure waits until every file before it has
//   finished (the files after it keep running);
// - a failed attempt is tried once more alone (no other file making calls)
//   before the handler hears of it, so that its error code is its own and
//   not that of another file's call on the same file system; from that
//   failure until the file has finished no new file starts;
// - a file that ends cancelled or throws starts no new file; the files in
//   flight before it finish, those after it see a cancellation (and delete
//   their partial destinations);
// - the result, and the exception rethrown, is that of the first file in
//   list order that ended neither done nor skipped; texts and ticks reach
//   the progress one at a time, file by file in list order, and only for
//   the files the sequential copy would have copied. (A file after the one
//   that stopped the copy may already have been copied completely; it stays,
//   uncounted.)
#include <cstddef>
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

// Files below this size are copied in batches.
constexpr uint64_t kBatchFileSizeLimit = 0x100000;
// Files of one batch in flight at most.
constexpr int kBatchFilesInFlight = 12;

struct SmallFileBatchContext {
    Base::SmartPtr<CFolder> sourceFolder;
    Base::SmartPtr<CFolder> destFolder;
    Base::String progressText;
    int showProgressText = 1;
    Platform::ISimpleProgress* progress = nullptr;  // not null
    Platform::ICanceled* cancel = nullptr;          // may be null
    IErrorHandler* handler = nullptr;               // not null
    // The destination folder was created just now for these files: the
    // copies do not ask whether their destinations exist
    // (CCopyFileOperation::set_DestinationFolderIsNew).
    bool destinationIsNew = false;
    // The exact names of the destination folder's files, when it was listed
    // (CCopyFileOperation::set_DestinationNames); may be null.
    std::shared_ptr<const std::unordered_set<std::u16string>> destinationNames;
};

// Copies `files` (each below kBatchFileSizeLimit, with a plain name) into the
// destination folder. `handled` receives how many of them, from the front,
// were dealt with; the caller copies the rest itself (all of them when the
// pool cannot run the batch). The result covers the handled files: Done,
// Skipped when one was skipped, or the first stopping result.
OpResult RunSmallFileBatch(const SmallFileBatchContext& context, const std::vector<Base::SmartPtr<CFileInfo>>& files,
                           size_t& handled);

}  // namespace OrvelleLib
