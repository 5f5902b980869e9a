/*
 * Forwards every model query to the held task and copies nothing, so a changed text shows on the
 * next call. The check state differs: CUiNode keeps it once computed.
 */
#include "UIBase/BaseTaskUiNode.h"

#include <utility>

#include "Base/Exception.h"

namespace UIBase {

CBaseTaskUiNode::CBaseTaskUiNode(Base::SmartPtr<IBaseTask> task) : m_Task(std::move(task)) {
    // Tests the member because the move may have emptied the parameter; the methods below
    // dereference it unchecked.
    if (!m_Task) HV_THROW(new Base::ArgumentNullException(u"Argument task is NULL"));
}

CBaseTaskUiNode::~CBaseTaskUiNode() = default;

int CBaseTaskUiNode::get_Kind() { return m_Task->get_Kind(); }

int CBaseTaskUiNode::get_Selected() { return m_Task->get_State(); }

// A partly checked parent also arrives here as 1, from RecomputeCheckState.
void CBaseTaskUiNode::set_Selected(int selected) { m_Task->set_State(selected); }

Base::String CBaseTaskUiNode::GetID() { return m_Task->get_ID(); }

Base::SmartPtr<Base::List<Base::String>> CBaseTaskUiNode::GetStringList() { return m_Task->get_StringList(); }

Base::String CBaseTaskUiNode::GetName() { return m_Task->get_Name(); }

Base::String CBaseTaskUiNode::GetText3() { return m_Task->get_Text3(); }

Base::String CBaseTaskUiNode::GetText4() { return m_Task->get_Text4(); }

int64_t CBaseTaskUiNode::GetSize() { return m_Task->get_Size(); }

HICON CBaseTaskUiNode::GetSmallIcon() { return m_Task->get_SmallIcon(); }

HICON CBaseTaskUiNode::GetLargeIcon() { return m_Task->get_LargeIcon(); }

}  // namespace UIBase
