#pragma once
// The nodes of the selection trees that the sync and migration wizards show
// with tri-state check boxes.
//
// - IUiNode: what the tree control reads (links, check state, texts, size,
//   icons).
// - CUiNode: the base node. It holds the links (a parent owns its first
//   child, every node owns its next sibling, the parent link is a plain
//   pointer) and the check-state logic; subclasses map texts, size, icons and
//   the selection onto their model.
//
// Check states: 1 unchecked, 2 partly checked, 3 checked (0 inside a node
// means "not computed yet").
//
//   - GetCheckState computes a state that was never computed: a leaf is 3
//     when get_Selected is non-zero, else 1; a node with children is 3 when
//     every child is 3, 2 when some child is 2 or 3, else 1, and it then
//     tells its model set_Selected(1) for 2 and 3, set_Selected(0) for 1.
//   - SetCheckState(3 or 1) sets the node's model and every descendant to
//     that state and recomputes every ancestor up to the root; any other
//     value does nothing.
//
// There is no insertion operation: the code that builds a tree sets the three
// links itself with SetParentLink, SetNextSiblingLink and SetFirstChildLink.
// Dropping the root releases the whole tree; the release walks the tree with
// a work list, so very long sibling chains and deep trees cannot exhaust the
// stack. A node that outlives its parent (because someone else still holds
// it) has its parent link cleared, so GetParent never answers a freed node.
//
// Trees are built and used on one thread (the user-interface thread).
#include <cstdint>

#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "Platform/Icon.h"

namespace UIBase {

// The icons of a node. Icons here are icon names resolved by the user
// interface (Platform/Icon.h), so a node answers its icon object where a
// Windows tree would take an icon handle; null means "no icon".
using HICON = Base::SmartPtr<Platform::CIcon>;

// Check states.
constexpr int kCheckStateNone = 0;  // inside a node: not computed yet
constexpr int kUnchecked = 1;
constexpr int kPartlyChecked = 2;
constexpr int kChecked = 3;

// The kind bit mask a node has unless a subclass says otherwise.
constexpr int kDefaultKind = 2;

class IUiNode : public virtual Base::Object {
public:
    // Parent node, null for a root.
    virtual IUiNode* GetParent() = 0;
    // Next node of the same parent, null at the end.
    virtual IUiNode* GetNextSibling() = 0;
    // First child, null for a leaf.
    virtual IUiNode* GetFirstChild() = 0;
    // 1 unchecked, 2 partly checked, 3 checked.
    virtual int GetCheckState() = 0;
    // Checks (3) or unchecks (1) the node and its subtree.
    virtual void SetCheckState(int state) = 0;
    // The node's key text (empty when the node has none).
    virtual Base::String GetID() = 0;
    // An attached list of texts (null when the node has none).
    virtual Base::SmartPtr<Base::List<Base::String>> GetStringList() = 0;
    // Display text.
    virtual Base::String GetName() = 0;
    // Further texts of the node (empty when none).
    virtual Base::String GetText3() = 0;
    virtual Base::String GetText4() = 0;
    // Size in bytes, shown next to the name when above 0; -1 for no size.
    virtual int64_t GetSize() = 0;
    // Small and large icon, null for none.
    virtual HICON GetSmallIcon() = 0;
    virtual HICON GetLargeIcon() = 0;
};

class CUiNode : public virtual Base::Object, public virtual IUiNode {
public:
    CUiNode() noexcept = default;
    CUiNode(const CUiNode&) = delete;
    CUiNode& operator=(const CUiNode&) = delete;
    ~CUiNode() override;

    // ---- IUiNode (the first five operations) ------------------------------
    IUiNode* GetParent() override;
    IUiNode* GetNextSibling() override;
    IUiNode* GetFirstChild() override;
    int GetCheckState() override;
    void SetCheckState(int state) override;

    // ---- Own operations ----------------------------------------------------
    // The kind bit mask of the node; 2 unless overridden.
    virtual int get_Kind();
    // On a node with children nothing happens; on a leaf, SetCheckState(3)
    // when (mask AND get_Kind) is non-zero, else SetCheckState(1).
    virtual void SelectByKind(int mask);
    // The selection of the node in the underlying model.
    virtual int get_Selected() = 0;
    virtual void set_Selected(int selected) = 0;

    // The number of checked or partly checked nodes of the subtree of `node`:
    // 0 for a null node or one whose check state is below 2 (an unchecked
    // subtree contributes nothing); the node itself counts 1 when it has a
    // parent and (leavesOnly is 0 or it has no children), so the root never
    // counts; plus the count of every child.
    static int CountChecked(IUiNode* node, int leavesOnly);

    // ---- Links, for the code that builds a tree -----------------------------
    CUiNode* get_ParentNode() const noexcept { return m_Parent; }
    const Base::SmartPtr<CUiNode>& get_NextSiblingNode() const noexcept { return m_NextSibling; }
    const Base::SmartPtr<CUiNode>& get_FirstChildNode() const noexcept { return m_FirstChild; }
    void SetParentLink(CUiNode* parent) noexcept { m_Parent = parent; }
    void SetNextSiblingLink(Base::SmartPtr<CUiNode> next) noexcept { m_NextSibling = std::move(next); }
    void SetFirstChildLink(Base::SmartPtr<CUiNode> child) noexcept { m_FirstChild = std::move(child); }

protected:
    // Recomputes checkState from the model (leaf) or the children (see the
    // top) and, for a node with children, tells the model.
    void RecomputeCheckState();

private:
    int32_t m_CheckState = kCheckStateNone;
    CUiNode* m_Parent = nullptr;
    Base::SmartPtr<CUiNode> m_NextSibling;
    Base::SmartPtr<CUiNode> m_FirstChild;
};

}  // namespace UIBase
