#pragma once
// The result of GetVolumeInformation_: the platform's volume record (the
// volume label, the total bytes and the bytes free to the caller), named in
// this library as well.
#include "Platform/FileSystem.h"

namespace OrvelleLib {

using CVolumeInformation = Platform::CVolumeInformation;

}  // namespace OrvelleLib
