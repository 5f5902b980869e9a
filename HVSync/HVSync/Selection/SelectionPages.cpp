/*
 * Turns a page name into a new page; the comparison is ordinal, so "sync selection" in lower case
 * gives null.
 */
#include "HVSync/Selection/SelectionPages.h"

#include "HVSync/Selection/SelectionPage.h"
#include "HVSync/Selection/MigrationSelectionPage.h"

namespace HVShare {

UILib::CWizardPage* MakeSelectionPage(const Base::String& name, UILib::CWizard* wizard) {
    auto is = [&](const char16_t* n) { return Base::String::CompareOrdinal(name, n) == 0; };
    if (is(u"Sync Selection")) return new CSelectionPage(wizard);
    if (is(u"Migration Selection")) return new CMigrationSelectionPage(wizard);
    return nullptr;
}

}  // namespace HVShare
