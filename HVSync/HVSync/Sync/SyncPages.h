#pragma once
// The sync and migration run pages as the main dialog's page factory makes
// them: "Migration Old New", "Migration Scan", "Migration Progress", "Migration
// Finished", "Sync Progress" and "Finished".
#include "Base/String.h"
#include "UILib/Kit/Wizard.h"

namespace HVShare {

// The page of that name for the wizard (made with new), or null when the
// name is none of these pages'.
UILib::CWizardPage* MakeSyncPage(const Base::String& name, UILib::CWizard* wizard);

}  // namespace HVShare
