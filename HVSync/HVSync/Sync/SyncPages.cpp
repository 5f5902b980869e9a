/*
 * Turns a page name into a new wizard page through a chain of ordinal comparisons, so a name has
 * to match the literal here and the page's own GetPageName.
 */
#include "HVSync/Sync/SyncPages.h"

#include "HVSync/Sync/OldNewPage.h"
#include "HVSync/Sync/MigrationScanPage.h"
#include "HVSync/Sync/MigrationProgressPage.h"
#include "HVSync/Sync/MigrationFinishedPage.h"
#include "HVSync/Sync/ProgressPage.h"
#include "HVSync/Sync/FinishedPage.h"

namespace HVShare {

UILib::CWizardPage* MakeSyncPage(const Base::String& name, UILib::CWizard* wizard) {
    auto is = [&](const char16_t* n) { return Base::String::CompareOrdinal(name, n) == 0; };
    if (is(u"Migration Old New")) return new COldNewPage(wizard);
    if (is(u"Migration Scan")) return new CMigrationScanPage(wizard);
    if (is(u"Migration Progress")) return new CMigrationProgressPage(wizard);
    if (is(u"Migration Finished")) return new CMigrationFinishedPage(wizard);
    if (is(u"Sync Progress")) return new CProgressPage(wizard);
    if (is(u"Finished")) return new CFinishedPage(wizard);
    // Null is an ordinary answer, so callers have to check it before using the page.
    return nullptr;
}

}  // namespace HVShare
