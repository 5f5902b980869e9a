#include "HVSync/Explorer/FileGroup.h"

#include "Base/Exception.h"

namespace HVShare {

CFileGroup::CFileGroup(Base::SmartPtr<Base::List<Base::String>> fileNames_,
                       Base::SmartPtr<Base::List<Base::String>> dirNames_, OrvelleLib::IFileSystem* fileSystem_)
    : fileNames(std::move(fileNames_)), dirNames(std::move(dirNames_)), fileSystem(fileSystem_) {
    if (!fileNames) HV_THROW(new Base::ArgumentNullException(u"Argument fileNames is NULL"));
    if (!dirNames) HV_THROW(new Base::ArgumentNullException(u"Argument dirNames is NULL"));
    if (fileSystem == nullptr) HV_THROW(new Base::ArgumentNullException(u"Argument fileSystem is NULL"));
}

CFileGroup::~CFileGroup() = default;

}  // namespace HVShare
