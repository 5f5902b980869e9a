#include "OrvelleLib/FileSystems/DriveInfo.h"

namespace OrvelleLib {

CDriveInfo::CDriveInfo(Base::String name, int type) : Name(std::move(name)), DriveType(static_cast<uint32_t>(type)) {}

CDriveInfo::~CDriveInfo() = default;

Base::String CDriveInfo::MakeDriveName(char16_t letter) {
    if (letter >= u'A' && letter <= u'Z') letter = static_cast<char16_t>(letter - u'A' + u'a');
    const char16_t text[3] = {letter, u':', 0};
    return Base::String(std::u16string_view(text, 2));
}

}  // namespace OrvelleLib
