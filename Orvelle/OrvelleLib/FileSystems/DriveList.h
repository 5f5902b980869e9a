#pragma once
// CDriveList: the destination computer's drive roots ("c:", "e:", ... as its
// file system lists them) and the choice of the destination drive for a
// source drive: the drive with the same letter when the destination has
// one, else the destination's first drive.
#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"

namespace OrvelleLib {

class IFileSystem;

class CDriveList : public virtual Base::Object {
public:
    CDriveList();
    ~CDriveList() override;

    // Null: ArgumentNullException "Argument pFileSystem is NULL". Keeps the
    // (borrowed) file system and asks it for its drive roots; roots that are
    // not drive names (the other computer's answer is not trusted) are left
    // out. 1 when at least one root remains; otherwise 0, the earlier roots
    // kept but the list no longer initialised.
    int Initialize(IFileSystem* pFileSystem);
    // Empty when not initialised or when `drive` is not a drive name;
    // otherwise the first root equal to it without regard to case, else the
    // first root.
    Base::String GetDestinationDrive(Base::String drive);

    int get_Initialized() const { return m_Initialized; }
    Base::SmartPtr<Base::List<Base::String>> get_DriveRoots() const { return m_DriveRoots; }

private:
    int m_Initialized = 0;
    IFileSystem* m_FileSystem = nullptr;
    Base::SmartPtr<Base::List<Base::String>> m_DriveRoots;
};

}  // namespace OrvelleLib
