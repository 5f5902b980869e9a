#pragma once
// The sync and migration selection pages as the main dialog's page factory
// makes them: "Sync Selection" and "Migration Selection".
#include "Base/String.h"
#include "UILib/Kit/Wizard.h"

namespace HVShare {

// The page of that name for the wizard (made with new), or null when the
// name is none of these pages'.
UILib::CWizardPage* MakeSelectionPage(const Base::String& name, UILib::CWizard* wizard);

}  // namespace HVShare
