#pragma once
// CDiskSpaceEstimator: adds up, before anything is written, the bytes a
// batch needs on each destination volume of each computer, and checks the
// sums against the free space the volumes report.
//
//   Base::SmartPtr<CDiskSpaceEstimator> e = new CDiskSpaceEstimator();
//   e->AddRequiredSpace(file->Size, destinationFolder);
//   Base::String message;
//   if (!e->CheckDiskSpace(message)) handler->ShowError(message);
//
// A volume key is the first two characters of the destination path (drive
// letter and colon) in lower case; paths without one (network paths) book
// nothing. Each file system object is its own computer, so c: of this
// computer and c: of the other one are counted apart. File systems are
// checked in the order they were first booked. Not thread-safe: one batch,
// one thread.
//
// One drive may hold several file systems (mount points under "/"), so the
// check measures the file system that holds each destination folder: it
// asks for the volume information of the folder itself (a file system
// answers for the nearest folder of the path that exists), and of the drive
// root when the folder gets no answer (a file system that answers only for
// drive roots). Folders whose answers agree (label, total and free bytes on
// one drive) are one file system and are summed together. A file system
// short of space is named by its drive ("C:") when it is the drive root's,
// otherwise by the folder it is mounted on ("C:\mnt\data": the highest
// folder above the destination that still answers as it does).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Base/Dictionary.h"
#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"

namespace Platform {
class CVolumeInformation;
}

namespace OrvelleLib {

class CFolder;
class IFileSystem;

// a + b, or 2^64-1 where that would wrap round (sizes may come from the
// other computer).
inline uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

class CDiskSpaceEstimator : public virtual Base::Object {
public:
    using VolumeMap = Base::Dictionary<Base::String, uint64_t>;

    CDiskSpaceEstimator();
    ~CDiskSpaceEstimator() override;

    // Books bytes on the volume of the destination; nothing for 0 bytes, a
    // null folder or a path without a drive letter.
    void AddRequiredSpace(uint64_t bytes, CFolder* destination);
    // True when every booked volume has at least its sum free (a volume
    // whose information cannot be read counts as having enough). Otherwise
    // false and message = text 30013 with one section (30020) per computer
    // that is short, naming its drives (30012). message is untouched on
    // true. A file system that throws passes its exception out.
    bool CheckDiskSpace(Base::String& message);

    // Bytes booked on a volume key ("c:") of a file system (0 when none).
    uint64_t GetRequiredSpace(IFileSystem* fs, const char16_t* volume) const;

    Base::SmartPtr<Base::Dictionary<IFileSystem*, Base::SmartPtr<VolumeMap>>> RequiredSpace;

private:
    // The short-volume lines of one file system, sorted.
    Base::SmartPtr<Base::List<Base::String>> GetShortVolumes(IFileSystem* fs, VolumeMap* volumes);
    // How a short file system is named: the drive of key "c:" in capitals
    // when `info` (the folder's answer) is the drive root's (or either is
    // unknown), else the folder it is mounted on.
    static Base::String VolumeShownAs(IFileSystem* fs, const Base::String& key, const Base::String& folder,
                                      const Base::SmartPtr<Platform::CVolumeInformation>& info,
                                      const Base::SmartPtr<Platform::CVolumeInformation>& rootInfo);

    // What each file system has booked, by destination folder.
    struct FolderBooking {
        Base::String key;     // "c:"
        Base::String folder;  // the destination folder's path
        uint64_t bytes = 0;
    };
    std::map<IFileSystem*, std::vector<FolderBooking>> m_Folders;
    Base::SmartPtr<Base::List<IFileSystem*>> m_Order;  // file systems in booking order
};

}  // namespace OrvelleLib
