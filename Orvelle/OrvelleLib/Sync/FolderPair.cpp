/*
 * Holds a pair of folders, both refused when null; leftFolder is declared first and so checked
 * first, which makes a pair of nulls report the left one.
 */
#include "OrvelleLib/Sync/FolderPair.h"

#include "Base/Exception.h"

namespace OrvelleLib {

namespace {
Base::SmartPtr<CFolder> Checked(Base::SmartPtr<CFolder> folder, const char16_t* message) {
    if (!folder) HV_THROW(new Base::ArgumentNullException(message));
    return folder;
}
}  // namespace

CFolderPair::CFolderPair(Base::SmartPtr<CFolder> left, Base::SmartPtr<CFolder> right)
    : leftFolder(Checked(left, u"Argument leftFolder is NULL")),
      rightFolder(Checked(right, u"Argument rightFolder is NULL")) {}

CFolderPair::~CFolderPair() = default;

}  // namespace OrvelleLib
