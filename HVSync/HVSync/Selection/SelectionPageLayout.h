#pragma once
// What the sync and the migration selection pages share: the wizard buttons,
// the Start, Add Folder, Use Defaults and Back commands, the Add Folder, Use
// Defaults and check-box tree controls (with one more flat button each page
// names), and Start's check for a ticked item. A page type passed here has
// the public members OnStart, OnAddFolder, OnUseDefaults, AddFolderButton,
// UseDefaultsButton and Tree.
#include "HVSync/Sync/OldNewPage.h"
#include "HVSync/Shell/OrvellePage.h"
#include "HVSync/Selection/PickResources.h"
#include "HVSync/Shell/Resources.h"
#include "UIBase/UiNode.h"
#include "UILib/Kit/Dialog.h"
#include "UILib/Kit/FlatButton.h"

namespace HVShare::SelectionPageLayout {

// The title and the three wizard buttons, the connection-loss handler, and
// the Start, Add Folder, Use Defaults and Back (to "Tools") commands.
template <class Page>
void WireCommands(Page* page) {
    page->TitleId = IDC_TITLE;
    page->FirstButtonId = IDC_NEXT;
    page->SecondButtonId = IDC_BACK;
    page->IconButtonId = IDC_HELP;
    page->ListenForConnectionLoss();
    page->OnCommandId(IDC_NEXT, [page] { page->OnStart(); });
    page->OnCommandId(IDC_ADD_FOLDER, [page] { page->OnAddFolder(); });
    page->OnCommandId(IDC_USE_DEFAULTS, [page] { page->OnUseDefaults(); });
    page->OnCommandId(IDC_BACK, [page] { COldNewPage::OnBack(page->OwnerWizard); });
}

// Binds Add Folder, the page's own flat button `extraId`, Use Defaults and the tree.
template <class Page>
void ExchangeControls(Page* page, UILib::CDataExchange* pDX, int extraId, UILib::CFlatButton& extraButton) {
    UILib::DDX_Control(pDX, IDC_ADD_FOLDER, page->AddFolderButton);
    UILib::DDX_Control(pDX, extraId, extraButton);
    UILib::DDX_Control(pDX, IDC_USE_DEFAULTS, page->UseDefaultsButton);
    UILib::DDX_Control(pDX, IDC_SELECTION_TREE, *page->Tree);
}

// The flat and link button styles and the tree's set-up.
template <class Page>
void InitControls(Page* page, UILib::CFlatButton& extraButton) {
    page->AddFolderButton.SetButtonStyle(page->FlatButtonStyle);
    extraButton.SetButtonStyle(page->FlatButtonStyle);
    page->UseDefaultsButton.SetButtonStyle(&page->LinkStyle);
    page->Tree->Initialize();
}

// Start's check: with a root whose items are all unticked (CountChecked of
// each top-level item with `leavesOnly`), 107 and false; otherwise true.
bool ConfirmTicked(UIBase::IUiNode* root, int leavesOnly);

}  // namespace HVShare::SelectionPageLayout
