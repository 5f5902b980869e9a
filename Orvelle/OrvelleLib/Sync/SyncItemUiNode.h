#pragma once
// CSyncItemUiNode: one sync item as a leaf of the sync selection tree. Its
// check box is the item's enabled flag, its text the item's name, its
// picture the item's icon.
#include "OrvelleLib/Sync/SyncItem.h"
#include "UIBase/UiNode.h"

namespace OrvelleLib {

class CSyncItemUiNode : public virtual UIBase::CUiNode {
public:
    // Null item: ArgumentNullException "Argument SyncItem is NULL".
    explicit CSyncItemUiNode(Base::SmartPtr<CSyncItem> item);
    ~CSyncItemUiNode() override;

    // ---- CUiNode -------------------------------------------------------------
    int get_Selected() override;                // the item's get_Enabled
    void set_Selected(int selected) override;   // the item's set_Enabled

    // ---- IUiNode -------------------------------------------------------------
    Base::String GetID() override;                                      // empty
    Base::SmartPtr<Base::List<Base::String>> GetStringList() override;  // null
    Base::String GetName() override;                                    // the item's name
    Base::String GetText3() override;                                   // empty
    Base::String GetText4() override;                                   // empty
    int64_t GetSize() override;                                         // 0
    // Icons are icon objects here (UIBase::HICON): one object stands for
    // both sizes, so the large icon is the item's icon, falling back to the
    // small one, which is the same object; null without an icon.
    UIBase::HICON GetSmallIcon() override;
    UIBase::HICON GetLargeIcon() override;

    const Base::SmartPtr<CSyncItem> Item;
};

}  // namespace OrvelleLib
