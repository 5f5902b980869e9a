#pragma once
// The Type a file shows in the explorer's list and in its Properties page:
// its type's name from the MIME database with a capital first letter
// ("Plain text document"); for an extension the database does not know, the
// extension without its dot in capitals and " File" ("XYZ File"); "File" for
// a name without an extension. Never empty for a file name.
#include "Base/String.h"
#include "OrvelleLib/FileSystems/FileTypeNameCache.h"

namespace HVShare {

// Null names: the empty string. A null cache: as for an unknown extension.
Base::String FileTypeText(OrvelleLib::CFileTypeNameCache* names, const char16_t* fileName);

}  // namespace HVShare
