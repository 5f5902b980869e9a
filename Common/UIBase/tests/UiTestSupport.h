#pragma once
// Helpers of the UIBase tests: a concrete task with settable fields and icons,
// a leaf node over a plain selection flag, and a text picture of a tree.
#include <string>

#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "Platform/Icon.h"
#include "UIBase/BaseTask.h"
#include "UIBase/UiNode.h"

namespace uibasetest {

// A CBaseTask whose fields the test fills; icons are optional.
class CTestTask : public UIBase::CBaseTask {
public:
    CTestTask(const char16_t* id, const char16_t* parentId, const char16_t* name = u"") {
        m_ID = id;
        m_ParentID = parentId;
        m_Name = name;
    }
    UIBase::HICON get_SmallIcon() override { return m_Small; }
    UIBase::HICON get_LargeIcon() override { return m_Large ? m_Large : m_Small; }

    void SetKind(int kind) { m_Kind = kind; }
    void SetTexts(const char16_t* text3, const char16_t* text4) {
        m_Text3 = text3;
        m_Text4 = text4;
    }
    void SetSize(int64_t size) { m_Size = size; }
    void SetIcons(UIBase::HICON small, UIBase::HICON large) {
        m_Small = small;
        m_Large = large;
    }

private:
    UIBase::HICON m_Small;
    UIBase::HICON m_Large;
};

// A node with its own selection flag and kind, for trees built by hand.
class CFlagNode : public UIBase::CUiNode {
public:
    explicit CFlagNode(const char16_t* name, int selected = 0, int kind = UIBase::kDefaultKind)
        : m_Name(name), m_Selected(selected), m_Kind(kind) {}
    ~CFlagNode() override {
        if (m_Destroyed) ++*m_Destroyed;
    }
    // Counts this node's destruction in `*counter`.
    void CountDestructionIn(int* counter) { m_Destroyed = counter; }

    int get_Kind() override { return m_Kind; }
    int get_Selected() override { return m_Selected; }
    void set_Selected(int selected) override {
        m_Selected = selected;
        ++m_SetSelectedCalls;
    }
    Base::String GetID() override { return m_Name; }
    Base::SmartPtr<Base::List<Base::String>> GetStringList() override { return nullptr; }
    Base::String GetName() override { return m_Name; }
    Base::String GetText3() override { return Base::String(); }
    Base::String GetText4() override { return Base::String(); }
    int64_t GetSize() override { return -1; }
    UIBase::HICON GetSmallIcon() override { return nullptr; }
    UIBase::HICON GetLargeIcon() override { return nullptr; }

    int selected() const { return m_Selected; }
    int setSelectedCalls() const { return m_SetSelectedCalls; }

    // Appends `child` as the last child of this node (the tests build trees in
    // reading order).
    void Append(const Base::SmartPtr<UIBase::CUiNode>& child) {
        child->SetParentLink(this);
        if (!get_FirstChildNode()) {
            SetFirstChildLink(child);
            return;
        }
        UIBase::CUiNode* last = get_FirstChildNode().Get();
        while (last->get_NextSiblingNode()) last = last->get_NextSiblingNode().Get();
        last->SetNextSiblingLink(child);
    }

private:
    Base::String m_Name;
    int m_Selected;
    int m_Kind;
    int m_SetSelectedCalls = 0;
    int* m_Destroyed = nullptr;
};

// "Root{A{C,B}}": each node's name, its children in sibling order in braces.
// Also checks that every child's parent link names its parent.
inline std::string TreeText(UIBase::IUiNode* node) {
    if (!node) return "(null)";
    std::string text = node->GetName().ToUtf8String();
    UIBase::IUiNode* child = node->GetFirstChild();
    if (!child) return text;
    text += "{";
    for (bool first = true; child; child = child->GetNextSibling(), first = false) {
        if (!first) text += ",";
        if (child->GetParent() != node) text += "!";  // a wrong parent link shows
        text += TreeText(child);
    }
    return text + "}";
}

}  // namespace uibasetest
