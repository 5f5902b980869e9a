#include "OrvelleLib/Sync/FileCopier.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "Base/Exception.h"
#include "OrvelleLib/FileSystems/FileDataBlock.h"
#include "OrvelleLib/Sync/WorkerCall.h"
#include "OsLayer/Sync/ThreadAnnotations.h"

namespace OrvelleLib {

namespace {

// Sets a handle's position for a read or write that is repeated.
int SeekTo(IFileSystem* fs, void* handle, uint64_t offset) {
    Win32::LARGE_INTEGER at{};
    at.QuadPart = static_cast<int64_t>(offset);
    return fs->SetFilePointerEx_(handle, at, nullptr, Win32::FILE_BEGIN);
}

// Sections of a large copy, their handles and blocks.
constexpr int kCopySections = 12;
constexpr uint32_t kSectionBlockSize = 8388608;

// The right to copy one large file in sections: one copy in the process at
// a time, so the sections' blocks stay within 12 x 8 MiB.
struct SectionSlot {
    static std::atomic<bool>& Busy() {
        static std::atomic<bool> busy{false};
        return busy;
    }
    explicit SectionSlot(bool wanted) {
        bool expected = false;
        held = wanted && Busy().compare_exchange_strong(expected, true);
    }
    ~SectionSlot() {
        if (held) Busy().store(false);
    }
    SectionSlot(const SectionSlot&) = delete;
    SectionSlot& operator=(const SectionSlot&) = delete;
    bool held = false;
};

// The ticks of a large copy's sections, which its own thread shows.
class SectionTicks {
public:
    explicit SectionTicks(int sections) : m_Running(sections) {}

    void Add(uint64_t bytes) HV_EXCLUDES(m_Lock) {
        Os::MutexLock hold(m_Lock);
        m_Pending += bytes;
        m_Changed.notify_all();
    }
    void SectionEnded() HV_EXCLUDES(m_Lock) {
        Os::MutexLock hold(m_Lock);
        --m_Running;
        m_Changed.notify_all();
    }
    // The ticks so far.
    uint64_t Take() HV_EXCLUDES(m_Lock) {
        Os::MutexLock hold(m_Lock);
        return std::exchange(m_Pending, 0);
    }
    // Waits for ticks or the end of every section; true once all have ended
    // (no tick comes after `ticks` then).
    bool Wait(uint64_t& ticks) HV_EXCLUDES(m_Lock) {
        Os::UniqueMutexLock hold(m_Lock);
        while (m_Pending == 0 && m_Running != 0) m_Changed.wait(hold.Native());
        ticks = std::exchange(m_Pending, 0);
        return m_Running == 0;
    }

private:
    Os::Mutex m_Lock;
    std::condition_variable m_Changed;
    uint64_t m_Pending HV_GUARDED_BY(m_Lock) = 0;
    int m_Running HV_GUARDED_BY(m_Lock);
};

}  // namespace

// What a copy ended by a lost link (an exception) leaves to clean up: the
// handles still open, and the temporary file while it is the copy's to
// remove. Each is closed or removed quietly (the serving side deletes a file
// a lost link left open), so the first failure is the one thrown. The
// normal way takes out of it what it closes or keeps.
class CFileCopier::LinkLossCleanUp {
public:
    LinkLossCleanUp(CFileCopier& copier, FileCopy& copy, void* source)
        : source(source), m_Copier(copier), m_Copy(copy) {}
    ~LinkLossCleanUp() {
        try {
            Close(m_Copy.sourceFs, source);
            Close(m_Copy.destFs, dest);
            if (temporary) {
                IFileSystem* fs = m_Copy.destFs;
                Quietly([&] { m_Copier.Call(fs, nullptr, [&] { return fs->DeleteFile_(m_Copy.temporaryPath); }); });
            }
        } catch (Base::Exception* e) {
            delete e;  // never out of a destructor
        } catch (...) {
        }
    }
    LinkLossCleanUp(const LinkLossCleanUp&) = delete;
    LinkLossCleanUp& operator=(const LinkLossCleanUp&) = delete;

    // The normal way goes on alone from here.
    void Disarm() {
        dest = Win32::INVALID_HANDLE_VALUE;
        temporary = false;
    }

    void* source;
    void* dest = Win32::INVALID_HANDLE_VALUE;
    bool temporary = false;

private:
    void Close(IFileSystem* fs, void* handle) {
        if (handle == Win32::INVALID_HANDLE_VALUE) return;
        Quietly([&] { m_Copier.Call(fs, nullptr, [&] { return fs->CloseFile(handle); }); });
    }

    CFileCopier& m_Copier;
    FileCopy& m_Copy;
};

CFileCopier::CFileCopier(IFileCopyHost& host, CCopyPipeline* pipeline) : m_Host(host), m_Pipeline(pipeline) {}

int CFileCopier::CopyToTemporary(FileCopy& copy, uint8_t* buffer, bool finish) {
    IFileSystem* srcFs = copy.sourceFs;
    IFileSystem* dstFs = copy.destFs;
    Win32::DWORD error = 0;
    void* source = Call(srcFs, &error, [&] {
        return srcFs->CreateFile_(copy.sourcePath, Win32::GENERIC_READ, Win32::FILE_SHARE_READ, Win32::OPEN_EXISTING,
                                  Win32::FILE_FLAG_SEQUENTIAL_SCAN);
    });
    if (source == Win32::INVALID_HANDLE_VALUE) {
        Record(copy, 0, error, 0, 0);
        return 0;
    }
    // A large file's sections write through handles of their own.
    SectionSlot slot(copy.listedSize >= kSectionedCopySize);
    LinkLossCleanUp cleanUp(*this, copy, source);
    void* dest = Call(dstFs, &error, [&] {
        return dstFs->CreateFile_(copy.temporaryPath, Win32::GENERIC_WRITE,
                                  Win32::FILE_SHARE_READ | Win32::FILE_SHARE_DELETE |
                                      (slot.held ? Win32::FILE_SHARE_WRITE : 0),
                                  Win32::CREATE_ALWAYS, Win32::FILE_FLAG_SEQUENTIAL_SCAN);
    });
    if (dest == Win32::INVALID_HANDLE_VALUE) {
        cleanUp.source = Win32::INVALID_HANDLE_VALUE;
        Call(srcFs, nullptr, [&] { return srcFs->CloseFile(source); });
        Record(copy, 0, 0, error, 0);
        return 0;
    }
    cleanUp.dest = dest;
    cleanUp.temporary = true;
    Text(copy);

    const Written written =
        slot.held && !AfterSections(copy, source, dest) ? Written::Failed : CopyBlocks(copy, source, dest, buffer);
    if (written == Written::Canceled) cleanUp.temporary = false;  // already deleted
    cleanUp.source = Win32::INVALID_HANDLE_VALUE;
    Call(srcFs, nullptr, [&] { return srcFs->CloseFile(source); });
    if (written == Written::Complete && finish) return RenameAndClose(copy, dest, cleanUp);

    cleanUp.Disarm();
    Win32::DWORD closeError = 0;
    const int closed = Call(dstFs, written == Written::Complete ? &closeError : nullptr,
                            [&] { return dstFs->CloseFile(dest); }, NoRepeat{});
    if (written == Written::Complete && closed) return 1;
    if (written == Written::Complete) copy.destError = closeError;
    if (written != Written::Canceled) Call(dstFs, nullptr, [&] { return dstFs->DeleteFile_(copy.temporaryPath); });
    Record(copy, 0, copy.sourceError, copy.destError, 0);
    return 0;
}

int CFileCopier::RenameAndClose(FileCopy& copy, void* dest, LinkLossCleanUp& cleanUp) {
    IFileSystem* dstFs = copy.destFs;
    // Renamed while still open: a link lost at any moment leaves either an
    // open temporary file (the serving side deletes it) or the whole file
    // under its real name, never a closed temporary file.
    Win32::DWORD renameError = 0;
    const int renamed =
        Call(dstFs, &renameError, [&] { return dstFs->RenameFile(copy.temporaryPath, copy.destPath); });
    cleanUp.Disarm();
    auto closeDest = [&](Win32::DWORD* error) {
        return Call(dstFs, error, [&] { return dstFs->CloseFile(dest); }, NoRepeat{});
    };
    if (!renamed) {
        closeDest(nullptr);
        Call(dstFs, nullptr, [&] { return dstFs->DeleteFile_(copy.temporaryPath); });
        Record(copy, 0, copy.sourceError, renameError, 0);
        return 0;
    }
    Win32::DWORD closeError = 0;
    if (!closeDest(&closeError)) {
        // Its data may not have been written: the file just put there goes.
        Call(dstFs, nullptr, [&] { return dstFs->DeleteFile_(copy.destPath); });
        Record(copy, 0, copy.sourceError, closeError, 0);
        return 0;
    }
    Record(copy, 1, 0, 0, copy.bytes);
    return 1;
}

bool CFileCopier::AfterSections(FileCopy& copy, void* source, void* dest) {
    IFileSystem* srcFs = copy.sourceFs;
    IFileSystem* dstFs = copy.destFs;
    SectionOutcome outcome = CopySections(copy);
    if (outcome == SectionOutcome::Complete && !m_Host.IsCanceled()) {
        // A source that has shrunk since its sections were read is copied
        // again as it is now.
        Win32::LARGE_INTEGER zero{}, end{};
        if (!Call(srcFs, &copy.sourceError, [&] { return srcFs->SetFilePointerEx_(source, zero, &end, Win32::FILE_END); }))
            outcome = SectionOutcome::Failed;
        else if (static_cast<uint64_t>(end.QuadPart) < copy.bytes)
            outcome = SectionOutcome::Short;
    }
    switch (outcome) {
        case SectionOutcome::NotRun:
            return true;
        case SectionOutcome::Complete:
            // What the file holds beyond its listed size follows.
            return Call(srcFs, &copy.sourceError, [&] { return SeekTo(srcFs, source, copy.bytes); }) &&
                   Call(dstFs, &copy.destError, [&] { return SeekTo(dstFs, dest, copy.bytes); });
        case SectionOutcome::Short: {
            // The file is shorter than listed: copied again from its start,
            // into the emptied temporary file.
            void* emptied = Call(dstFs, &copy.destError, [&] {
                return dstFs->CreateFile_(copy.temporaryPath, Win32::GENERIC_WRITE,
                                          Win32::FILE_SHARE_READ | Win32::FILE_SHARE_WRITE | Win32::FILE_SHARE_DELETE,
                                          Win32::CREATE_ALWAYS, Win32::FILE_FLAG_SEQUENTIAL_SCAN);
            });
            if (emptied == Win32::INVALID_HANDLE_VALUE ||
                !Call(dstFs, &copy.destError, [&] { return dstFs->CloseFile(emptied); }, NoRepeat{}))
                return false;
            copy.bytes = 0;
            return Call(srcFs, &copy.sourceError, [&] { return SeekTo(srcFs, source, 0); }) &&
                   Call(dstFs, &copy.destError, [&] { return SeekTo(dstFs, dest, 0); });
        }
        case SectionOutcome::Failed:
            return false;
    }
    return false;
}

CFileCopier::Written CFileCopier::CopyBlocks(FileCopy& copy, void* source, void* dest, uint8_t* buffer) {
    IFileSystem* srcFs = copy.sourceFs;
    IFileSystem* dstFs = copy.destFs;
    auto setTime = [&] {
        return Call(dstFs, &copy.destError, [&] { return dstFs->SetFileTime_(dest, nullptr, nullptr, &copy.lastWrite); })
                   ? Written::Complete
                   : Written::Failed;
    };
    // A read of fewer bytes than asked ends at the end of the file.
    for (bool atEnd = false;;) {
        if (m_Host.IsCanceled()) {
            Call(dstFs, nullptr, [&] { return dstFs->DeleteFile_(copy.temporaryPath); });
            return Written::Canceled;
        }
        if (atEnd) return setTime();
        const uint64_t offset = copy.bytes;
        Win32::DWORD read = 0;
        auto readChunk = [&] { return srcFs->ReadFile_(source, buffer, kBufferSize, &read); };
        if (!Call(srcFs, &copy.sourceError, readChunk, [&] { return SeekTo(srcFs, source, offset) ? readChunk() : 0; }))
            return Written::Failed;
        if (read == 0) return setTime();
        Win32::DWORD written = 0;
        auto writeChunk = [&] { return dstFs->WriteFile_(dest, buffer, read, &written); };
        if (!Call(dstFs, &copy.destError, writeChunk, [&] { return SeekTo(dstFs, dest, offset) ? writeChunk() : 0; }))
            return Written::Failed;
        if (written < read) return Written::Failed;
        copy.bytes += written;
        Tick(copy, written);
        if (read < kBufferSize) atEnd = true;
    }
}

CFileCopier::SectionOutcome CFileCopier::CopySections(FileCopy& copy) {
    IFileSystem* srcFs = copy.sourceFs;
    IFileSystem* dstFs = copy.destFs;
    const uint64_t size = copy.listedSize;
    // Each section's fields belong to the thread that copies it until that
    // thread has ended.
    struct Section {
        void* source = Win32::INVALID_HANDLE_VALUE;
        void* dest = Win32::INVALID_HANDLE_VALUE;
        uint64_t offset = 0, length = 0, copied = 0;
        bool failed = false;
        Win32::DWORD sourceError = 0, destError = 0;
        std::exception_ptr thrown;
    };
    std::vector<Section> sections(kCopySections);
    // Every handle of the sections is closed on the way out; a close that
    // fails after a write means the data may not be there.
    Win32::DWORD closeError = 0;
    bool closeFailed = false;
    auto closeAll = [&](bool quietly) {
        for (Section& s : sections) {
            for (void** h : {&s.source, &s.dest}) {
                if (*h == Win32::INVALID_HANDLE_VALUE) continue;
                void* handle = *h;
                *h = Win32::INVALID_HANDLE_VALUE;
                IFileSystem* fs = h == &s.source ? srcFs : dstFs;
                if (quietly) {
                    Quietly([&] { Call(fs, nullptr, [&] { return fs->CloseFile(handle); }); });
                } else if (!Call(fs, h == &s.dest ? &closeError : nullptr, [&] { return fs->CloseFile(handle); },
                                 NoRepeat{}) &&
                           h == &s.dest) {
                    closeFailed = true;
                }
            }
        }
    };
    struct CloseOnThrow {
        decltype(closeAll)& close;
        bool armed = true;
        ~CloseOnThrow() {
            if (armed) close(true);
        }
    } closeOnThrow{closeAll};

    // Each section's handles; when one cannot be had the file is copied one
    // block after the other instead.
    const uint64_t part = size / kCopySections;
    for (int i = 0; i < kCopySections; ++i) {
        Section& s = sections[static_cast<size_t>(i)];
        s.offset = part * static_cast<uint64_t>(i);
        s.length = i == kCopySections - 1 ? size - s.offset : part;
        s.source = Call(srcFs, nullptr, [&] {
            return srcFs->CreateFile_(copy.sourcePath, Win32::GENERIC_READ, Win32::FILE_SHARE_READ,
                                      Win32::OPEN_EXISTING, Win32::FILE_FLAG_SEQUENTIAL_SCAN);
        });
        if (s.source != Win32::INVALID_HANDLE_VALUE)
            s.dest = Call(dstFs, nullptr, [&] {
                return dstFs->CreateFile_(copy.temporaryPath, Win32::GENERIC_WRITE,
                                          Win32::FILE_SHARE_READ | Win32::FILE_SHARE_WRITE | Win32::FILE_SHARE_DELETE,
                                          Win32::OPEN_EXISTING, Win32::FILE_FLAG_SEQUENTIAL_SCAN);
            });
        if (s.dest == Win32::INVALID_HANDLE_VALUE ||
            (s.offset != 0 && (!Call(srcFs, nullptr, [&] { return SeekTo(srcFs, s.source, s.offset); }) ||
                               !Call(dstFs, nullptr, [&] { return SeekTo(dstFs, s.dest, s.offset); })))) {
            closeOnThrow.armed = false;
            closeAll(false);
            return SectionOutcome::NotRun;
        }
    }

    // The sections' calls share one gate (the run's, when copies are in
    // flight), so a failed call is repeated alone and its error is its own.
    std::unique_ptr<CallGate> ownGate;
    if (!m_Pipeline) ownGate = std::make_unique<CallGate>();
    CallGate& gate = m_Pipeline ? m_Pipeline->Gate() : *ownGate;
    // Ticks reach the progress from this thread, as in any copy.
    SectionTicks ticks(kCopySections);
    auto copySection = [&](Section& s) {
        try {
            CFileDataBlock block(srcFs, dstFs, kSectionBlockSize);
            while (s.copied < s.length && !m_Host.IsCanceled()) {
                if (!block.Ready()) {
                    s.failed = true;
                    s.sourceError = Win32::ERROR_NOT_ENOUGH_MEMORY;
                    break;
                }
                const uint64_t left = s.length - s.copied;
                const Win32::DWORD want = static_cast<Win32::DWORD>(left < kSectionBlockSize ? left : kSectionBlockSize);
                const uint64_t at = s.offset + s.copied;
                Win32::DWORD read = 0, written = 0;
                auto readBlock = [&] { return block.Read(s.source, want, &read); };
                if (!GatedCall(gate, srcFs, &s.sourceError, readBlock,
                               [&] { return SeekTo(srcFs, s.source, at) ? readBlock() : 0; })) {
                    s.failed = true;
                    break;
                }
                if (read == 0) break;
                auto writeBlock = [&] { return block.Write(s.dest, read, &written); };
                if (!GatedCall(gate, dstFs, &s.destError, writeBlock,
                               [&] { return SeekTo(dstFs, s.dest, at) ? writeBlock() : 0; })) {
                    s.failed = true;
                    break;
                }
                if (written > 0) {
                    s.copied += written;
                    ticks.Add(written);
                }
                if (written < read) {
                    s.failed = true;
                    break;
                }
                if (read < want) break;
            }
        } catch (...) {
            s.thrown = std::current_exception();
        }
        ticks.SectionEnded();
    };
    {
        std::vector<WorkerCall> threads(sections.size());
        std::vector<Section*> here;  // no thread to be had: copied on this one
        for (size_t i = 0; i < sections.size(); ++i) {
            Section* s = &sections[i];
            if (!threads[i].Start([&copySection, s] { copySection(*s); })) here.push_back(s);
        }
        for (Section* s : here) {
            copySection(*s);
            if (const uint64_t shown = ticks.Take()) Tick(copy, shown);
        }
        for (bool ended = false; !ended;) {
            uint64_t shown = 0;
            ended = ticks.Wait(shown);
            if (shown) Tick(copy, shown);
        }
    }  // every section's thread has ended

    // A lost link ends the copy as it would any other.
    for (Section& s : sections)
        if (s.thrown) {
            for (Section& other : sections)
                if (&other != &s) Forget(other.thrown);
            std::rethrow_exception(s.thrown);
        }
    closeOnThrow.armed = false;
    closeAll(false);
    uint64_t copied = 0;
    bool shortSection = false;
    for (Section& s : sections) {
        copied += s.copied;
        if (s.failed) {
            // The first failure in the file's order is the copy's.
            copy.bytes = copied;
            copy.sourceError = s.sourceError;
            copy.destError = s.destError;
            return SectionOutcome::Failed;
        }
        if (s.copied < s.length) shortSection = true;
    }
    if (closeFailed) {
        copy.destError = closeError;
        return SectionOutcome::Failed;
    }
    copy.bytes = copied;
    if (m_Host.IsCanceled()) return SectionOutcome::Complete;  // the copy's loop sees it
    return shortSection ? SectionOutcome::Short : SectionOutcome::Complete;
}

int CFileCopier::Finish(FileCopy& copy, bool keep, Win32::DWORD failure) {
    IFileSystem* fs = copy.destFs;
    if (keep && !Call(fs, &failure, [&] { return fs->RenameFile(copy.temporaryPath, copy.destPath); })) keep = false;
    if (!keep) {
        Call(fs, nullptr, [&] { return fs->DeleteFile_(copy.temporaryPath); });
        Record(copy, 0, copy.sourceError, failure, 0);
        return 0;
    }
    Record(copy, 1, 0, 0, copy.bytes);
    return 1;
}

void CFileCopier::Show(FileCopy& copy, const CopyStep& step) {
    if (copy.inFlight)
        m_Pipeline->AddStep(copy, step);
    else
        m_Host.ShowStep(copy, step);
}

void CFileCopier::Text(FileCopy& copy) { Show(copy, {CopyStep::Text, 0, 0, 0, 0}); }

void CFileCopier::Tick(FileCopy& copy, uint64_t bytes) {
    if (copy.tick) Show(copy, {CopyStep::Tick, bytes, 0, 0, 0});
}

void CFileCopier::Record(FileCopy& copy, int success, Win32::DWORD sourceError, Win32::DWORD destError,
                         uint64_t bytes) {
    Show(copy, {CopyStep::Entry, bytes, success, sourceError, destError});
}

}  // namespace OrvelleLib
