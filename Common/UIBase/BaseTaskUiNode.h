#pragma once
// CBaseTaskUiNode: the tree node that shows one task. Every text, the list,
// the kind, the size and the icons are the task's; the node's selection is
// the task's state.
#include <cstdint>

#include "UIBase/BaseTask.h"
#include "UIBase/UiNode.h"

namespace UIBase {

class CBaseTaskUiNode : public CUiNode {
public:
    // Null task: ArgumentNullException "Argument task is NULL".
    explicit CBaseTaskUiNode(Base::SmartPtr<IBaseTask> task);
    ~CBaseTaskUiNode() override;

    // The task the node shows (never null).
    const Base::SmartPtr<IBaseTask>& get_Task() const noexcept { return m_Task; }

    // ---- CUiNode -------------------------------------------------------------
    int get_Kind() override;                  // task get_Kind
    int get_Selected() override;              // task get_State
    void set_Selected(int selected) override; // task set_State

    // ---- IUiNode -------------------------------------------------------------
    Base::String GetID() override;
    Base::SmartPtr<Base::List<Base::String>> GetStringList() override;
    Base::String GetName() override;
    Base::String GetText3() override;
    Base::String GetText4() override;
    int64_t GetSize() override;
    HICON GetSmallIcon() override;
    HICON GetLargeIcon() override;

private:
    Base::SmartPtr<IBaseTask> m_Task;
};

}  // namespace UIBase
