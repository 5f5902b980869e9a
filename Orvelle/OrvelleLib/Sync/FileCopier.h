#pragma once
// CFileCopier: one file of a sync run copied under its temporary name in the
// destination folder and, when asked, finished under its real name
// (docs/sync.md, "Temporary names" and "Large files"): on the run's thread,
// or on a worker of the copy pipeline, whose gate its calls then go through.
// A failure is recorded as the copy's log entry; a lost link (an exception
// from a file system) is thrown once what the copy left is cleaned up.
#include <cstdint>

#include "OrvelleLib/Sync/CopyPipeline.h"
#include "OsLayer/Win32Values.h"

namespace OrvelleLib {

// What a file copy asks of its run, and where it shows its steps when it is
// not in flight: the synchronizer.
class IFileCopyHost {
public:
    virtual ~IFileCopyHost() = default;
    // Any thread.
    virtual bool IsCanceled() = 0;
    // A step of a copy on the run's thread, shown at once.
    virtual void ShowStep(const FileCopy& copy, const CopyStep& step) = 0;
};

class CFileCopier {
public:
    // The buffer a copy reads and writes with, one block at a time.
    static constexpr Win32::DWORD kBufferSize = 1048576;
    // Files of at least this many bytes (by their listed size) are copied in
    // sections.
    static constexpr uint64_t kSectionedCopySize = 64ull << 20;

    // `pipeline`: the copy pass's copies in flight (their calls share its
    // gate; a copy in flight keeps its steps there), or null.
    CFileCopier(IFileCopyHost& host, CCopyPipeline* pipeline);

    // Copies the file to its temporary name with `buffer` (kBufferSize
    // bytes): 1 when the temporary file is complete and closed; with
    // `finish`, when it is complete under its real name and recorded (it is
    // renamed before it is closed). 0 when it failed (recorded; nothing is
    // left under either name).
    int CopyToTemporary(FileCopy& copy, uint8_t* buffer, bool finish);
    // Renames a finished temporary copy to its real name (or deletes it when
    // `keep` is false, recording `failure`) and records the transfer.
    int Finish(FileCopy& copy, bool keep, Win32::DWORD failure);

private:
    class LinkLossCleanUp;
    enum class Written { Complete, Failed, Canceled };
    enum class SectionOutcome { NotRun, Complete, Short, Failed };

    // What the copy's open handles go on with once a large file's sections
    // are copied: false when the copy failed.
    bool AfterSections(FileCopy& copy, void* source, void* dest);
    // The data from the handles' positions on, one block after the other,
    // and then the write time.
    Written CopyBlocks(FileCopy& copy, void* source, void* dest, uint8_t* buffer);
    // The large file's listed size in sections at once into the open
    // temporary file.
    SectionOutcome CopySections(FileCopy& copy);
    // Renames the complete temporary file while it is still open, then
    // closes it and records the copy.
    int RenameAndClose(FileCopy& copy, void* dest, LinkLossCleanUp& cleanUp);

    // The steps a caller sees: kept by the pipeline while the copy is in
    // flight, else shown at once.
    void Show(FileCopy& copy, const CopyStep& step);
    void Text(FileCopy& copy);
    void Tick(FileCopy& copy, uint64_t bytes);
    void Record(FileCopy& copy, int success, Win32::DWORD sourceError, Win32::DWORD destError, uint64_t bytes);

    CallGate* Gate() const { return m_Pipeline ? &m_Pipeline->Gate() : nullptr; }
    template <class... Calls>
    auto Call(IFileSystem* fs, Win32::DWORD* error, Calls&&... calls) {
        return RunCall(Gate(), fs, error, calls...);
    }

    IFileCopyHost& m_Host;
    CCopyPipeline* m_Pipeline;
};

}  // namespace OrvelleLib
