#pragma once
// The connection pages as the main dialog's page factory makes them:
// "Introduction", "Connect", "Connect Method", "Connect Wifi" and "Now
// Connected".
#include "Base/String.h"
#include "UILib/Kit/Wizard.h"

namespace HVShare {

// The page of that name for the wizard (made with new), or null when the
// name is none of these pages'.
UILib::CWizardPage* MakeConnectionPage(const Base::String& name, UILib::CWizard* wizard);

}  // namespace HVShare
