#include "OrvelleLib/FileSystems/DriveList.h"

#include "Base/Exception.h"
#include "OrvelleLib/FileSystems/FileSystem.h"
#include "Platform/FileSystem.h"

namespace OrvelleLib {

CDriveList::CDriveList() = default;

CDriveList::~CDriveList() = default;

int CDriveList::Initialize(IFileSystem* pFileSystem) {
    if (!pFileSystem) HV_THROW(new Base::ArgumentNullException(u"Argument pFileSystem is NULL"));
    m_Initialized = 0;
    m_FileSystem = pFileSystem;
    Base::SmartPtr<Base::List<Base::String>> roots = pFileSystem->GetDriveRoots();
    if (!roots) return 0;
    Base::SmartPtr<Base::List<Base::String>> usable = new Base::List<Base::String>();
    for (int i = 0; i < roots->get_Count(); ++i)
        if (Platform::CFileSystem::IsDriveName(roots->get_Item(i).c_str())) usable->Add(roots->get_Item(i));
    if (usable->get_Count() == 0) return 0;
    m_DriveRoots = usable;
    m_Initialized = 1;
    return 1;
}

Base::String CDriveList::GetDestinationDrive(Base::String drive) {
    if (!m_Initialized || !m_DriveRoots || m_DriveRoots->get_Count() == 0) return Base::String(u"");
    if (!Platform::CFileSystem::IsDriveName(drive.c_str())) return Base::String(u"");
    for (int i = 0; i < m_DriveRoots->get_Count(); ++i)
        if (Base::String::CompareNoCase(m_DriveRoots->get_Item(i), drive) == 0) return m_DriveRoots->get_Item(i);
    return m_DriveRoots->get_Item(0);
}

}  // namespace OrvelleLib
