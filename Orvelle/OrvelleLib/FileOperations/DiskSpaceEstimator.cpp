/*
 * Keeps two tallies of the same bookings: a sum per drive letter, which GetRequiredSpace reads
 * back, and a list per destination folder, which the check works from. CheckDiskSpace goes through
 * the file systems in booking order and has GetShortVolumes ask for the volume behind each folder,
 * group equal answers and turn each shortfall into a line of text. Volumes are queried only during
 * the check, so it covers just the bookings made before it.
 */
#include "OrvelleLib/FileOperations/DiskSpaceEstimator.h"

#include <cstdint>

#include "OrvelleLib/FileOperations/FileOperation.h"
#include "OrvelleLib/FileSystems/FileSystem.h"
#include "OrvelleLib/FileSystems/Folder.h"
#include "Platform/Util.h"

namespace OrvelleLib {

namespace {
char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }
char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }
}  // namespace

CDiskSpaceEstimator::CDiskSpaceEstimator()
    : RequiredSpace(new Base::Dictionary<IFileSystem*, Base::SmartPtr<VolumeMap>>()),
      m_Order(new Base::List<IFileSystem*>()) {}

CDiskSpaceEstimator::~CDiskSpaceEstimator() = default;

// The file system is entered in m_Order before the path is examined, so one that has only network
// paths is still visited by CheckDiskSpace, where its empty folder list yields no lines.
void CDiskSpaceEstimator::AddRequiredSpace(uint64_t bytes, CFolder* destination) {
    if (bytes == 0 || !destination) return;
    IFileSystem* fs = destination->FileSystem;
    if (!fs) return;
    Base::SmartPtr<VolumeMap> volumes;
    if (!RequiredSpace->TryGetValue(fs, volumes)) {
        volumes = new VolumeMap();
        RequiredSpace->Add(fs, volumes);
        m_Order->Add(fs);
    }
    const Base::String& path = destination->DirFullPath;
    if (path.IsNull() || path.get_Length() < 2 || path.get_Chars(1) != u':') return;
    // Lower case makes D:\Data and d:\Temp share the key d: and so one sum.
    const char16_t key[3] = {AsciiLower(path.get_Chars(0)), u':', 0};
    uint64_t sum = 0;
    volumes->TryGetValue(key, sum);
    volumes->set_Item(key, SaturatingAdd(sum, bytes));
    std::vector<FolderBooking>& folders = m_Folders[fs];
    for (FolderBooking& b : folders) {
        // Repeated bookings for a folder grow one entry, so 100 files copied into it cost the
        // check one query for that folder instead of 100.
        if (b.folder == path) {
            b.bytes = SaturatingAdd(b.bytes, bytes);
            return;
        }
    }
    folders.push_back(FolderBooking{Base::String(key), path, bytes});
}

uint64_t CDiskSpaceEstimator::GetRequiredSpace(IFileSystem* fs, const char16_t* volume) const {
    Base::SmartPtr<VolumeMap> volumes;
    uint64_t sum = 0;
    if (RequiredSpace->TryGetValue(fs, volumes)) volumes->TryGetValue(volume, sum);
    return sum;
}

namespace {

bool SameVolume(const Platform::CVolumeInformation& a, const Platform::CVolumeInformation& b) {
    return a.Name == b.Name && a.TotalBytes == b.TotalBytes && a.FreeBytes == b.FreeBytes;
}

}  // namespace

Base::String CDiskSpaceEstimator::VolumeShownAs(IFileSystem* fs, const Base::String& key, const Base::String& folder,
                                                const Base::SmartPtr<Platform::CVolumeInformation>& info,
                                                const Base::SmartPtr<Platform::CVolumeInformation>& rootInfo) {
    std::u16string drive(key.View());
    for (char16_t& c : drive) c = AsciiUpper(c);
    if (!info || !rootInfo || SameVolume(*info, *rootInfo)) return Base::String(std::u16string_view(drive));
    // Another volume mounted inside the drive: the highest folder above the
    // booked one that still lies on it.
    std::u16string mount(folder.View());
    while (mount.size() > 3 && mount.back() == u'\\') mount.pop_back();
    // Climbs one folder at a time while the parent still gives the same answer. For C:\mnt\data\a
    // with a volume mounted at C:\mnt\data, the parent C:\mnt\data matches and becomes mount, then
    // C:\mnt answers differently and ends the loop, leaving C:\mnt\data.
    for (;;) {
        const size_t cut = mount.find_last_of(u'\\');
        if (cut == std::u16string::npos || cut < 2) break;
        const std::u16string parent = mount.substr(0, cut);
        if (parent.size() <= 2) break;  // the drive itself is the other volume
        Base::SmartPtr<Platform::CVolumeInformation> above =
            fs->GetVolumeInformation_(Base::String(std::u16string_view(parent)));
        if (!above || !SameVolume(*above, *info)) break;
        mount = parent;
    }
    if (mount.size() >= 2 && mount[1] == u':') mount[0] = AsciiUpper(mount[0]);
    return Base::String(std::u16string_view(mount));
}

Base::SmartPtr<Base::List<Base::String>> CDiskSpaceEstimator::GetShortVolumes(IFileSystem* fs, VolumeMap*) {
    Base::SmartPtr<Base::List<Base::String>> lines = new Base::List<Base::String>();
    // One group per file system found: the drive, what it answered, and the
    // bytes booked on it.
    struct Group {
        Base::String key;
        Base::String shown;  // the drive ("C:") or the folder another volume is mounted on
        Base::String label;
        uint64_t total = 0;
        uint64_t free = 0;
        uint64_t needed = 0;
    };
    std::vector<Group> groups;
    // Answers of the drive roots, asked for at most once per drive in this map. A null answer is
    // stored too, so a root that gives none is not asked again.
    std::map<std::u16string, Base::SmartPtr<Platform::CVolumeInformation>> roots;
    for (const FolderBooking& b : m_Folders[fs]) {
        Base::SmartPtr<Platform::CVolumeInformation> info = fs->GetVolumeInformation_(b.folder);
        if (!info) {
            std::u16string rootKey(b.key.View());
            auto it = roots.find(rootKey);
            if (it == roots.end()) it = roots.emplace(rootKey, fs->GetVolumeInformation_(b.key)).first;
            info = it->second;
        }
        if (!info) continue;  // nothing known: counts as enough
        Group* group = nullptr;
        for (Group& g : groups)
            if (g.key == b.key && g.label == info->Name && g.total == info->TotalBytes && g.free == info->FreeBytes)
                group = &g;
        if (!group) {
            std::u16string rootKey(b.key.View());
            auto it = roots.find(rootKey);
            // The root's answer is needed here only to choose the name. If info came from the root
            // in the first place, both are the same object and the drive name is chosen.
            if (it == roots.end()) it = roots.emplace(rootKey, fs->GetVolumeInformation_(b.key)).first;
            groups.push_back(Group{b.key, VolumeShownAs(fs, b.key, b.folder, info, it->second), info->Name,
                                   info->TotalBytes, info->FreeBytes, 0});
            // Valid until a later push_back moves the vector's elements, so the group is looked up
            // afresh for each booking.
            group = &groups.back();
        }
        group->needed = SaturatingAdd(group->needed, b.bytes);
    }
    for (const Group& g : groups) {
        // Free space equal to the need is enough. The test also keeps the unsigned subtraction
        // below from wrapping: 5 GB needed with 3 GB free reports the missing 2 GB, not the whole
        // 5.
        if (g.free >= g.needed) continue;
        lines->Add(Base::String::Format(FileOperationString(30012), g.shown,
                                        Platform::CUtil::FormatByteSize(g.needed - g.free)));
    }
    lines->Sort();
    return lines;
}

bool CDiskSpaceEstimator::CheckDiskSpace(Base::String& message) {
    bool result = true;
    Base::String text = u"";
    for (int i = 0; i < m_Order->get_Count(); ++i) {
        IFileSystem* fs = m_Order->get_Item(i);
        Base::SmartPtr<VolumeMap> volumes;
        if (!RequiredSpace->TryGetValue(fs, volumes) || !volumes) continue;
        Base::SmartPtr<Base::List<Base::String>> lines = GetShortVolumes(fs, volumes);
        if (lines->get_Count() == 0) continue;
        Base::String joined = u"";
        for (int j = 0; j < lines->get_Count(); ++j)
            joined = Base::String::Concat(4, joined, u"    ", lines->get_Item(j), u"\r\n");
        // A computer gets a section only if it has a short volume. The loop then goes on to the
        // next file system, so one message covers them all.
        text = Base::String::Concat(2, text, Base::String::Format(FileOperationString(30020), fs->GetComputerName(), joined));
        result = false;
    }
    if (!result) message = Base::String::Format(FileOperationString(30013), text);
    return result;
}

}  // namespace OrvelleLib
