#pragma once
// CContainerUiNode: a node that only groups (the "Root" of every selection
// tree). Its selection is a field of its own; it has no id, texts, list, size
// or icons, and its name is always "Root".
#include <cstdint>

#include "UIBase/UiNode.h"

namespace UIBase {

class CContainerUiNode : public CUiNode {
public:
    CContainerUiNode();
    ~CContainerUiNode() override;

    // ---- CUiNode -------------------------------------------------------------
    int get_Kind() override;            // 2
    int get_Selected() override;        // the selected field (1 at first)
    void set_Selected(int selected) override;

    // ---- IUiNode -------------------------------------------------------------
    Base::String GetID() override;      // empty
    Base::SmartPtr<Base::List<Base::String>> GetStringList() override;  // null
    Base::String GetName() override;    // "Root"
    Base::String GetText3() override;   // empty
    Base::String GetText4() override;   // empty
    int64_t GetSize() override;         // -1
    HICON GetSmallIcon() override;      // null
    HICON GetLargeIcon() override;      // null

private:
    int32_t m_Selected = 1;
    Base::String m_Name;
};

}  // namespace UIBase
