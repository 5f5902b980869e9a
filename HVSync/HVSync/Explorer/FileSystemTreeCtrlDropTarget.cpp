#include "HVSync/Explorer/FileSystemTreeCtrlDropTarget.h"

#include "HVSync/Explorer/DropTargetEvents.h"
#include "HVSync/Explorer/FileSystemListView.h"
#include "HVSync/FileViews/FileSystemTreeCtrl.h"
#include "HVSync/Explorer/NavigationView.h"

namespace HVShare {

using Base::SmartPtr;
using Base::String;
using namespace Win32;

CFileSystemTreeCtrlDropTarget::CFileSystemTreeCtrlDropTarget(CNavigationView* owner) : Owner(owner) {}

CFileSystemTreeCtrlDropTarget::~CFileSystemTreeCtrlDropTarget() = default;

void CFileSystemTreeCtrlDropTarget::Attach(CFileSystemTreeCtrl* tree) {
    m_Tree = tree;
    tree->setAcceptDrops(true);
    tree->viewport()->setAcceptDrops(true);
    tree->setAutoScroll(false);
    tree->viewport()->installEventFilter(this);
}

void CFileSystemTreeCtrlDropTarget::SetHighlight(CFileSystemTreeCtrl* tree, const QModelIndex& item) {
    HighlightedItem = item;
    tree->SetDropHighlightItem(item);
}

DWORD CFileSystemTreeCtrlDropTarget::OnDragEnter(QWidget*) { return kDropEffectCopy; }

DWORD CFileSystemTreeCtrlDropTarget::OnDragOver(QWidget* window, QPoint point) {
    auto* tree = qobject_cast<CFileSystemTreeCtrl*>(window);
    if (!tree) return kDropEffectNone;
    const QModelIndex item = tree->indexAt(point);
    if (!item.isValid()) {
        SetHighlight(tree, QModelIndex());
        return kDropEffectNone;
    }
    const String path = tree->GetItemPath(item);
    SmartPtr<CFileGroup> group = FileGroupOf(g_DraggedFileGroup);
    if (!group || path.IsNull() || path.get_Length() == 0) {
        SetHighlight(tree, item);
        return kDropEffectNone;
    }
    SmartPtr<CUserFileOperation> op = DropTargetEvents::OperationInto(group, path, tree->FileSystem);
    if (!op->Validate()) {
        SetHighlight(tree, QModelIndex());
        return kDropEffectNone;
    }
    SetHighlight(tree, item);
    return op->kind == CUserFileOperation::KindMove ? kDropEffectMove : kDropEffectCopy;
}

BOOL CFileSystemTreeCtrlDropTarget::OnDrop(QWidget* window, QPoint point) {
    auto* tree = qobject_cast<CFileSystemTreeCtrl*>(window);
    if (!tree) return 1;
    SetHighlight(tree, QModelIndex());
    const QModelIndex item = tree->indexAt(point);
    if (!item.isValid()) return 1;
    SmartPtr<CFileGroup> group = FileGroupOf(g_DraggedFileGroup);
    g_DraggedFileGroup = nullptr;
    const String path = tree->GetItemPath(item);
    if (group && !path.IsNull() && path.get_Length() > 0) {
        SmartPtr<CUserFileOperation> op = DropTargetEvents::OperationInto(group, path, tree->FileSystem);
        if (op->Validate()) {
            const QPersistentModelIndex target(item);
            if (SendFileOperation(op.Get(), Owner ? Owner->Frame : nullptr) != 2) {
                if (target.isValid()) tree->RefreshItem(target);
                if (Owner) Owner->ShowSelectedFolder();
            }
        }
    }
    return 1;
}

void CFileSystemTreeCtrlDropTarget::OnDragLeave(QWidget* window) {
    if (auto* tree = qobject_cast<CFileSystemTreeCtrl*>(window)) SetHighlight(tree, QModelIndex());
}

bool CFileSystemTreeCtrlDropTarget::eventFilter(QObject* watched, QEvent* event) {
    if (!m_Tree || watched != m_Tree->viewport()) return false;
    return DropTargetEvents::Dispatch(*this, m_Tree, event, [](QPoint point) { return point; });
}

}  // namespace HVShare
