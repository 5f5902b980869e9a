/*
 * Holds the updater's message texts, keyed by the numbers of the IDS_ constants in UpdaterTypes.h,
 * and hands them to the string table in one call, which UpdaterMain makes before anything else.
 */
#include "Updater/UpdaterTypes.h"

#include <iterator>

#include "Base/StringTable.h"

namespace Updater {

namespace {
const Base::StringTableEntry kStrings[] = {
    {104, u"Connecting to the Update Server..."},
    {105, u"Downloaded %d KB of %d KB"},
    {106, u"Updating Files..."},
    {107, u"Software Updater"},
    {108, u"There was an error downloading the update.  Please try again later."},
    {110, u"There was an error installing the update.  The program has not been updated.\n\nPlease make sure all "
          u"applications are closed, and try it again."},
};
}  // namespace

void RegisterUpdaterStrings() { Base::RegisterStrings(kStrings, std::size(kStrings)); }

}  // namespace Updater
