#pragma once
// What the application object assembles from the concerns below it, once:
// every concern's resources (the shell's, the connection pages', the sync and
// migration pages', the selection pages' and folder pickers'; the others'
// register with their first window), the main dialog's page factory over every
// concern's pages, and the tools page's frame factories (the explorer and the
// remote-screen window).
#include "Base/String.h"
#include "UILib/Kit/Wizard.h"

namespace HVShare {

// Once; safe to call again.
void RegisterApplication();
// Every page of the main dialog by name (null for an unknown name).
UILib::CWizardPage* MakeApplicationPage(const Base::String& name, UILib::CWizard* wizard);

}  // namespace HVShare
