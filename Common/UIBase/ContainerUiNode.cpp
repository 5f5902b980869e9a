/*
 * Backs a grouping node with no model: the selection is a plain field and the other answers are
 * fixed.
 */
#include "UIBase/ContainerUiNode.h"

namespace UIBase {

CContainerUiNode::CContainerUiNode() : m_Name(u"Root") {}

CContainerUiNode::~CContainerUiNode() = default;

// On a childless container SelectByKind(2) checks, since 2 & 2 is non-zero; SelectByKind(4)
// unchecks.
int CContainerUiNode::get_Kind() { return kDefaultKind; }

int CContainerUiNode::get_Selected() { return m_Selected; }

// Leaves the stored check state and the children alone; SetCheckState updates all three.
void CContainerUiNode::set_Selected(int selected) { m_Selected = selected; }

Base::String CContainerUiNode::GetID() { return Base::String(); }

Base::SmartPtr<Base::List<Base::String>> CContainerUiNode::GetStringList() { return nullptr; }

Base::String CContainerUiNode::GetName() { return m_Name; }

Base::String CContainerUiNode::GetText3() { return Base::String(); }

Base::String CContainerUiNode::GetText4() { return Base::String(); }

int64_t CContainerUiNode::GetSize() { return -1; }

HICON CContainerUiNode::GetSmallIcon() { return nullptr; }

HICON CContainerUiNode::GetLargeIcon() { return nullptr; }

}  // namespace UIBase
