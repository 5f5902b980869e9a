#pragma once
// CVolumeInformation: a volume's label, its size and the bytes free to the
// caller, as GetVolumeInformation_ of a file system reports them.
#include <cstdint>

#include "Base/Object.h"
#include "Base/String.h"

namespace OrvelleLib {

class CVolumeInformation : public virtual Base::Object {
public:
    // Null name: ArgumentNullException "Argument name is NULL" (an empty
    // label is accepted).
    CVolumeInformation(Base::String name, uint64_t totalBytes, uint64_t freeBytesAvailable);
    ~CVolumeInformation() override;

    Base::String get_Name() const { return m_Name; }
    uint64_t get_TotalBytes() const { return m_TotalBytes; }
    // The free bytes available to the caller (quotas and reserved blocks taken off).
    uint64_t get_FreeBytesAvailable() const { return m_FreeBytesAvailable; }

private:
    Base::String m_Name;
    uint64_t m_TotalBytes;
    uint64_t m_FreeBytesAvailable;
};

}  // namespace OrvelleLib
