#include "UIBase/UiNodeTree.h"

#include <utility>
#include <vector>

#include "Base/Exception.h"
#include "UIBase/BaseTaskUiNode.h"
#include "UIBase/ContainerUiNode.h"

namespace UIBase {

namespace {

bool IsNullOrEmpty(const Base::String& text) { return text.IsNull() || text.get_Length() == 0; }

void PopChain(std::vector<Base::SmartPtr<IBaseTask>>& chain, std::vector<Base::String>& chainIds,
              Base::Dictionary<Base::String, int>& waiting) {
    waiting.Remove(chainIds.back());
    chain.pop_back();
    chainIds.pop_back();
}

}  // namespace

CUiNodeTree::CUiNodeTree() = default;

CUiNodeTree::~CUiNodeTree() = default;

void CUiNodeTree::ResetTree() {
    m_NodesById = new UiNodeTable();
    m_Root = new CContainerUiNode();
}

int CUiNodeTree::GenerateTree(Base::SmartPtr<TaskList> tasks) {
    if (!tasks) HV_THROW(new Base::ArgumentNullException(u"TaskList is NULL"));
    ResetTree();

    // Index the first task of every id once, so that finding a parent does
    // not walk the whole list for every task.
    m_FirstTaskById = new Base::Dictionary<Base::String, Base::SmartPtr<IBaseTask>>();
    m_IndexedList = tasks.Get();
    try {
        int count = tasks->get_Count();
        for (int i = 0; i < count; ++i) {
            const Base::SmartPtr<IBaseTask>& task = tasks->get_Item(i);
            if (!task) continue;
            Base::String id = task->get_ID();
            if (!m_FirstTaskById->ContainsKey(id)) m_FirstTaskById->set_Item(id, task);
        }
        for (int i = 0; i < tasks->get_Count(); ++i) {
            Base::SmartPtr<IBaseTask> task = tasks->get_Item(i);
            if (task) AddTask(tasks, task);
        }
    } catch (...) {
        m_FirstTaskById = nullptr;
        m_IndexedList = nullptr;
        ResetTree();
        throw;
    }
    m_FirstTaskById = nullptr;
    m_IndexedList = nullptr;
    return 1;
}

Base::SmartPtr<IBaseTask> CUiNodeTree::FindTask(const Base::SmartPtr<TaskList>& tasks,
                                                const Base::String& id) const {
    if (m_FirstTaskById && m_IndexedList == tasks.Get()) {
        Base::SmartPtr<IBaseTask> found;
        return m_FirstTaskById->TryGetValue(id, found) ? found : nullptr;
    }
    int count = tasks ? tasks->get_Count() : 0;
    for (int i = 0; i < count; ++i) {
        const Base::SmartPtr<IBaseTask>& task = tasks->get_Item(i);
        if (task && task->get_ID() == id) return task;
    }
    return nullptr;
}

void CUiNodeTree::InsertNode(const Base::SmartPtr<IBaseTask>& task, const Base::String& id, CUiNode* parent) {
    Base::SmartPtr<CUiNode> node = new CBaseTaskUiNode(task);
    m_NodesById->set_Item(id, node);
    node->SetNextSiblingLink(parent->get_FirstChildNode());
    node->SetParentLink(parent);
    parent->SetFirstChildLink(node);
}

void CUiNodeTree::AddTask(const Base::SmartPtr<TaskList>& tasks, Base::SmartPtr<IBaseTask> task) {
    if (!task) return;
    if (!m_Root || !m_NodesById) ResetTree();

    // The chain of tasks still waiting for their parent: the task itself at
    // the bottom, each entry's parent task above it.
    // chainIds holds the ids of the chain's tasks (in order) and waiting the
    // same ids as a table, so a parent id already waiting (a loop) is found
    // at once.
    std::vector<Base::SmartPtr<IBaseTask>> chain;
    std::vector<Base::String> chainIds;
    Base::SmartPtr<Base::Dictionary<Base::String, int>> waiting = new Base::Dictionary<Base::String, int>();
    chain.push_back(std::move(task));
    chainIds.push_back(chain.back()->get_ID());
    waiting->set_Item(chainIds.back(), 1);

    while (!chain.empty()) {
        const Base::SmartPtr<IBaseTask> current = chain.back();
        const Base::String id = chainIds.back();
        if (m_NodesById->ContainsKey(id)) {  // the first task of an id wins
            PopChain(chain, chainIds, *waiting);
            continue;
        }
        const Base::String parentId = current->get_ParentID();
        Base::SmartPtr<CUiNode> parentNode;
        if (IsNullOrEmpty(parentId)) {
            parentNode = m_Root;
        } else if (!m_NodesById->TryGetValue(parentId, parentNode)) {
            Base::SmartPtr<IBaseTask> parentTask = FindTask(tasks, parentId);
            if (!parentTask)
                HV_THROW(new Base::InvalidOperationException(
                    u"could not build tree, since node contains undefined parent!"));
            if (parentTask.Get() == current.Get())
                HV_THROW(new Base::InvalidOperationException(
                    u"could not build tree, since node references itself as parent!"));
            if (waiting->ContainsKey(parentId))
                HV_THROW(new Base::InvalidOperationException(
                    u"could not build tree, since node parents form a loop!"));
            chain.push_back(parentTask);
            chainIds.push_back(parentId);
            waiting->set_Item(parentId, 1);
            continue;  // the parent first; this task comes back to the top
        }
        InsertNode(current, id, parentNode.Get());
        PopChain(chain, chainIds, *waiting);
    }
}

}  // namespace UIBase
