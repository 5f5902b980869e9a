/*
 * Holds the target folder of a copy or move as a path and a file system pointer, both checked once
 * at construction, so a finished object names a folder.
 */
#include "HVSync/Explorer/DirectoryLocation.h"

#include "Base/Exception.h"

namespace HVShare {

CDirectoryLocation::CDirectoryLocation(Base::String dirName_, OrvelleLib::IFileSystem* fileSystem_)
    : dirName(std::move(dirName_)), fileSystem(fileSystem_) {
    // Tested on the member, since the parameter has already been moved from; the throw leaves no
    // half-made location behind.
    if (dirName.IsNull() || dirName.get_Length() == 0)
        HV_THROW(new Base::ArgumentNullException(u"Argument dirName is NULL or empty"));
    if (fileSystem == nullptr) HV_THROW(new Base::ArgumentNullException(u"Argument fileSystem is NULL"));
}

CDirectoryLocation::~CDirectoryLocation() = default;

}  // namespace HVShare
