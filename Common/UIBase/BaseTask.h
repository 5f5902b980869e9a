#pragma once
// Selectable tasks as a flat, id-linked list: every task names its parent by
// id (a null or empty parent id hangs the task at the root), and
// CUiNodeTree (UiNodeTree.h) turns such a list into a node tree. The
// migration tasks derive from CBaseTask.
//
// - IBaseTask: what the tree reads of a task.
// - CBaseTask: the task's data as plain fields that subclasses fill in their
//   constructors, with plain accessors; the icons are left to subclasses.
#include <cstdint>

#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "UIBase/UiNode.h"

namespace UIBase {

class IBaseTask : public virtual Base::Object {
public:
    virtual Base::String get_ID() = 0;
    // Null or empty: the task hangs at the root.
    virtual Base::String get_ParentID() = 0;
    virtual Base::String get_Name() = 0;
    virtual Base::String get_Text3() = 0;
    virtual Base::String get_Text4() = 0;
    // Kind bit mask (see CUiNode::SelectByKind).
    virtual int get_Kind() = 0;
    virtual Base::SmartPtr<Base::List<Base::String>> get_StringList() = 0;
    // A 64-bit value of the task; no node reads it.
    virtual int64_t get_Value() = 0;
    // Size in bytes, -1 for none.
    virtual int64_t get_Size() = 0;
    // An option of the task (the migration tasks use it as their enabled
    // flag); no node reads it.
    virtual int get_Option() = 0;
    // 1 selected, 0 not.
    virtual int get_State() = 0;
    virtual void set_State(int state) = 0;
    // Small icon, null for none.
    virtual HICON get_SmallIcon() = 0;
    // Large icon (the migration tasks answer the large icon when they have
    // one, else the small one), null for none.
    virtual HICON get_LargeIcon() = 0;
};

class CBaseTask : public virtual Base::Object, public virtual IBaseTask {
public:
    // Empty texts, kind 2, a new empty string list, value and size -1,
    // option 1, state 1.
    CBaseTask();
    CBaseTask(const CBaseTask&) = delete;
    CBaseTask& operator=(const CBaseTask&) = delete;
    ~CBaseTask() override;

    Base::String get_ID() override { return m_ID; }
    Base::String get_ParentID() override { return m_ParentID; }
    Base::String get_Name() override { return m_Name; }
    Base::String get_Text3() override { return m_Text3; }
    Base::String get_Text4() override { return m_Text4; }
    int get_Kind() override { return m_Kind; }
    Base::SmartPtr<Base::List<Base::String>> get_StringList() override { return m_StringList; }
    int64_t get_Value() override { return m_Value; }
    int64_t get_Size() override { return m_Size; }
    int get_Option() override { return m_Option; }
    int get_State() override { return m_State; }
    void set_State(int state) override { m_State = state; }

    // The option under the name the migration tasks give it.
    int get_Enabled() { return get_Option(); }

protected:
    Base::String m_ID;
    Base::String m_ParentID;
    Base::String m_Name;
    Base::String m_Text3;
    Base::String m_Text4;
    int32_t m_Kind = kDefaultKind;
    Base::SmartPtr<Base::List<Base::String>> m_StringList;
    int64_t m_Value = -1;
    int64_t m_Size = -1;
    int32_t m_Option = 1;
    int32_t m_State = 1;
};

}  // namespace UIBase
