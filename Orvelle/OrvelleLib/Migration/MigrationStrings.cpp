/*
 * Supplies the migration's texts by number from the program's string table. MigrationString makes
 * sure the built-in texts are registered before it looks one up, so a caller needs no set-up step.
 * Registration runs once per process, also when threads race for it.
 */
#include "OrvelleLib/Migration/MigrationStrings.h"

#include <mutex>

#include "Base/StringTable.h"
#include "Platform/Util.h"

namespace OrvelleLib {

namespace {

const Base::StringTableEntry kStrings[] = {
    {30006, u"Creating Log File..."},
    {30007, u"Documents"},
    {30008, u"Pictures"},
    {30009, u"Videos"},
    {30010, u"Favorites"},
    {30011, u"Music"},
    {30016, u"Desktop"},
    {30021, u"Local Disk"},
    {30022, u"My Computer"},
    {30023, u"Public Data"},
    {30024, u"Downloads"},
    {30025, u"Public Documents"},
    {30026, u"Public Pictures"},
    {30027, u"Public Music"},
    {30028, u"Public Videos"},
    {30029, u"Public Favorites"},
    {30030, u"Public Downloads"},
    {30031, u"Public Desktop"},
    {30032, u"Determining files to copy..."},
    {30033, u"Copying Files..."},
    {30034, u"Copying: "},
};

// Registers entry by entry, so one id that already has a text keeps it while its neighbours are
// still added.
void RegisterMissing() {
    for (const Base::StringTableEntry& e : kStrings)
        if (!Base::StringTable::Lookup(e.id)) Base::StringTable::Register(&e, 1);
}

}  // namespace

void EnsureMigrationStrings() {
    static std::once_flag once;
    std::call_once(once, RegisterMissing);
}

Base::String MigrationString(unsigned id) {
    EnsureMigrationStrings();
    return Platform::CUtil::LoadStr(id);
}

}  // namespace OrvelleLib
