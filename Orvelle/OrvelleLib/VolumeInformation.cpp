#include "OrvelleLib/VolumeInformation.h"

#include "Base/Exception.h"

namespace OrvelleLib {

namespace {
Base::String CheckedName(Base::String name) {
    if (name.IsNull()) HV_THROW(new Base::ArgumentNullException(u"Argument name is NULL"));
    return name;
}
}  // namespace

CVolumeInformation::CVolumeInformation(Base::String name, uint64_t totalBytes, uint64_t freeBytesAvailable)
    : m_Name(CheckedName(std::move(name))), m_TotalBytes(totalBytes), m_FreeBytesAvailable(freeBytesAvailable) {}

CVolumeInformation::~CVolumeInformation() = default;

}  // namespace OrvelleLib
