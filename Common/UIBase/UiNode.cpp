#include "UIBase/UiNode.h"

#include <utility>
#include <vector>

namespace UIBase {

namespace {

// Clears the parent link of every direct child of `node` (the whole sibling
// chain that begins at its first child).
void DetachChildren(const Base::SmartPtr<CUiNode>& firstChild) noexcept {
    for (CUiNode* child = firstChild.Get(); child; child = child->get_NextSiblingNode().Get())
        child->SetParentLink(nullptr);
}

}  // namespace

CUiNode::~CUiNode() {
    // The children are about to lose their parent; any of them that someone
    // else still holds must not keep pointing at this node.
    DetachChildren(m_FirstChild);

    // Release the subtree and the sibling chain without recursion: a node
    // whose only reference is the one in the work list cannot be seen by
    // anyone else, so its links may be taken over before it is deleted; its
    // own destructor then has nothing left to release. A node still held
    // elsewhere keeps its links (its holder keeps its subtree and siblings).
    std::vector<Base::SmartPtr<CUiNode>> pending;
    if (m_FirstChild) pending.push_back(std::move(m_FirstChild));
    if (m_NextSibling) pending.push_back(std::move(m_NextSibling));
    while (!pending.empty()) {
        Base::SmartPtr<CUiNode> node = std::move(pending.back());
        pending.pop_back();
        if (node->get_ReferenceCount() == 1) {
            DetachChildren(node->m_FirstChild);
            if (node->m_FirstChild) pending.push_back(std::move(node->m_FirstChild));
            if (node->m_NextSibling) pending.push_back(std::move(node->m_NextSibling));
        }
        node.Release();
    }
}

IUiNode* CUiNode::GetParent() { return m_Parent; }

IUiNode* CUiNode::GetNextSibling() { return m_NextSibling.Get(); }

IUiNode* CUiNode::GetFirstChild() { return m_FirstChild.Get(); }

int CUiNode::GetCheckState() {
    if (m_CheckState == kCheckStateNone) RecomputeCheckState();
    return m_CheckState;
}

void CUiNode::RecomputeCheckState() {
    if (!m_FirstChild) {
        m_CheckState = get_Selected() != 0 ? kChecked : kUnchecked;
        return;
    }
    bool any = false;
    bool all = true;
    for (CUiNode* child = m_FirstChild.Get(); child; child = child->m_NextSibling.Get()) {
        int state = child->GetCheckState();
        if (state == kPartlyChecked || state == kChecked) any = true;
        if (state != kChecked) all = false;
    }
    m_CheckState = any ? (all ? kChecked : kPartlyChecked) : kUnchecked;
    set_Selected(m_CheckState == kUnchecked ? 0 : 1);
}

void CUiNode::SetCheckState(int state) {
    if (state != kUnchecked && state != kChecked) return;
    set_Selected(state == kChecked ? 1 : 0);
    for (CUiNode* child = m_FirstChild.Get(); child; child = child->m_NextSibling.Get())
        child->SetCheckState(state);
    m_CheckState = state;
    for (CUiNode* ancestor = m_Parent; ancestor; ancestor = ancestor->m_Parent)
        ancestor->RecomputeCheckState();
}

int CUiNode::get_Kind() { return kDefaultKind; }

void CUiNode::SelectByKind(int mask) {
    if (m_FirstChild) return;
    SetCheckState((mask & get_Kind()) != 0 ? kChecked : kUnchecked);
}

int CUiNode::CountChecked(IUiNode* node, int leavesOnly) {
    if (!node || node->GetCheckState() < kPartlyChecked) return 0;
    IUiNode* firstChild = node->GetFirstChild();
    int count = (node->GetParent() && (leavesOnly == 0 || !firstChild)) ? 1 : 0;
    for (IUiNode* child = firstChild; child; child = child->GetNextSibling())
        count += CountChecked(child, leavesOnly);
    return count;
}

}  // namespace UIBase
