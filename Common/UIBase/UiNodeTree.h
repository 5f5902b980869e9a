#pragma once
// CUiNodeTree: turns a flat task list into a node tree by parent ids.
//
//   Base::SmartPtr<CUiNodeTree> tree = new CUiNodeTree();
//   tree->GenerateTree(tasks);               // throws on a broken list
//   Base::SmartPtr<IUiNode> root = tree->get_Root();   // "Root" container
//
// GenerateTree(tasks):
//   - a null list throws ArgumentNullException "TaskList is NULL";
//   - the earlier tree is dropped; the new root is a "Root" CContainerUiNode;
//   - every non-null task, in list order, gets a CBaseTaskUiNode under the
//     node of the task whose id equals its parent id exactly (UTF-16 units,
//     case-sensitive); a task with a null or empty parent id goes under
//     "Root". Each new node becomes the first child of its parent, so
//     siblings appear in the reverse of the order in which they were added.
//     A parent listed after its child is added when the child needs it (the
//     parent's own turn then does nothing). Of several tasks with one id only
//     the first gets a node;
//   - a parent id that no task of the list has throws
//     InvalidOperationException "could not build tree, since node contains
//     undefined parent!"; a task naming itself as parent throws
//     InvalidOperationException "could not build tree, since node references
//     itself as parent!"; parents that form a loop through several tasks
//     (A's parent B, B's parent A) throw InvalidOperationException "could not
//     build tree, since node parents form a loop!". After a throw the tree is
//     an empty "Root" (no half-built tree is left);
//   - returns 1.
//
// Parent chains are followed with a work list, not by recursion, so a long
// chain of tasks listed child first cannot exhaust the stack.
#include "Base/Dictionary.h"
#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "UIBase/BaseTask.h"
#include "UIBase/UiNode.h"

namespace UIBase {

using TaskList = Base::List<Base::SmartPtr<IBaseTask>>;
using UiNodeTable = Base::Dictionary<Base::String, Base::SmartPtr<CUiNode>>;

class CUiNodeTree : public virtual Base::Object {
public:
    // No tree yet: get_Root and get_NodesById answer null until the first
    // GenerateTree.
    CUiNodeTree();
    CUiNodeTree(const CUiNodeTree&) = delete;
    CUiNodeTree& operator=(const CUiNodeTree&) = delete;
    ~CUiNodeTree() override;

    // See the top. Returns 1.
    virtual int GenerateTree(Base::SmartPtr<TaskList> tasks);

    // The root, read as the tree control reads it.
    Base::SmartPtr<IUiNode> get_Root() const { return m_Root; }
    // The root as a node, for code that walks the links.
    const Base::SmartPtr<CUiNode>& get_RootNode() const noexcept { return m_Root; }
    // Task id -> node of the current tree.
    const Base::SmartPtr<UiNodeTable>& get_NodesById() const noexcept { return m_NodesById; }

protected:
    // Adds `task` (and first, when needed, the chain of its missing parents
    // from `tasks`) to the tree; the rules are those of GenerateTree.
    virtual void AddTask(const Base::SmartPtr<TaskList>& tasks, Base::SmartPtr<IBaseTask> task);

private:
    // The first task of the list with exactly this id, or null.
    Base::SmartPtr<IBaseTask> FindTask(const Base::SmartPtr<TaskList>& tasks, const Base::String& id) const;
    // Creates the node of `task`, enters it under `id` and makes it the first
    // child of `parent`.
    void InsertNode(const Base::SmartPtr<IBaseTask>& task, const Base::String& id, CUiNode* parent);
    void ResetTree();

    Base::SmartPtr<CUiNode> m_Root;
    Base::SmartPtr<UiNodeTable> m_NodesById;
    // While GenerateTree runs: the first task of each id of its list.
    Base::SmartPtr<Base::Dictionary<Base::String, Base::SmartPtr<IBaseTask>>> m_FirstTaskById;
    const TaskList* m_IndexedList = nullptr;
};

}  // namespace UIBase
