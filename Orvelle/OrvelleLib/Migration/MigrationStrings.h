#pragma once
// The texts of the migration: task names, the run's progress texts and the
// per-file copy prefix. They are added to the program's string table the
// first time any of them is needed; a table registered earlier (a
// translation) keeps its texts.
#include <cstdint>

#include "Base/String.h"

namespace OrvelleLib {

// Registers the migration texts that the string table does not hold yet.
void EnsureMigrationStrings();
// The string-table text of `id` (Platform::CUtil::LoadStr), the migration
// texts registered first.
Base::String MigrationString(unsigned id);

}  // namespace OrvelleLib
