#pragma once
// CDriveInfo: one drive of a file system: its name ("c:", the lower-case
// letter and a colon) and its type as GetDriveTypeW gives it (2 removable,
// 3 fixed, 4 remote, 5 CD-ROM, 6 RAM disk).
#include <cstdint>

#include "Base/Object.h"
#include "Base/String.h"

namespace OrvelleLib {

class CDriveInfo : public virtual Base::Object {
public:
    // Nothing is checked.
    CDriveInfo(Base::String name, int type);
    ~CDriveInfo() override;

    // The drive name made with "%c:" from a lower-case letter.
    static Base::String MakeDriveName(char16_t letter);

    const Base::String Name;
    const uint32_t DriveType;
};

}  // namespace OrvelleLib
