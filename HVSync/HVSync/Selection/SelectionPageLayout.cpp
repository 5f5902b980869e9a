/*
 * Lets Start go on when an item is ticked, and otherwise tells the user to select one.
 */
#include "HVSync/Selection/SelectionPageLayout.h"

#include "UILib/Kit/StyledApp.h"

namespace HVShare::SelectionPageLayout {

bool ConfirmTicked(UIBase::IUiNode* root, int leavesOnly) {
    if (!root) return true;
    int ticked = 0;
    // A root state below 2 skips the count and is treated as nothing ticked.
    if (root->GetCheckState() >= 2)
        for (UIBase::IUiNode* child = root->GetFirstChild(); child; child = child->GetNextSibling())
            ticked += UIBase::CUiNode::CountChecked(child, leavesOnly);
    if (ticked == 0) {
        UILib::AfxMessageBox(IDS_SELECT_AN_ITEM, Win32::MB_OK);
        return false;
    }
    return true;
}

}  // namespace HVShare::SelectionPageLayout
