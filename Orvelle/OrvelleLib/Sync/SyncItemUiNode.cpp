#include "OrvelleLib/Sync/SyncItemUiNode.h"

#include "Base/Exception.h"

namespace OrvelleLib {

namespace {
Base::SmartPtr<CSyncItem> CheckedItem(Base::SmartPtr<CSyncItem> item) {
    if (!item) HV_THROW(new Base::ArgumentNullException(u"Argument SyncItem is NULL"));
    return item;
}
}  // namespace

CSyncItemUiNode::CSyncItemUiNode(Base::SmartPtr<CSyncItem> item) : Item(CheckedItem(item)) {}
CSyncItemUiNode::~CSyncItemUiNode() = default;

int CSyncItemUiNode::get_Selected() { return Item->get_Enabled(); }
void CSyncItemUiNode::set_Selected(int selected) { Item->set_Enabled(selected); }
Base::String CSyncItemUiNode::GetID() { return Base::String(); }
Base::SmartPtr<Base::List<Base::String>> CSyncItemUiNode::GetStringList() { return nullptr; }
Base::String CSyncItemUiNode::GetName() { return Item->get_Name(); }
Base::String CSyncItemUiNode::GetText3() { return Base::String(); }
Base::String CSyncItemUiNode::GetText4() { return Base::String(); }
int64_t CSyncItemUiNode::GetSize() { return 0; }
UIBase::HICON CSyncItemUiNode::GetSmallIcon() { return Item->get_Icon(); }
UIBase::HICON CSyncItemUiNode::GetLargeIcon() {
    UIBase::HICON large = Item->get_Icon();
    return large ? large : GetSmallIcon();
}

}  // namespace OrvelleLib
