/*
 * Lets a folder tree accept dragged files. Attach puts an event filter on the tree's viewport, and
 * eventFilter turns Qt drag events into the OnDragEnter, OnDragOver, OnDragLeave and OnDrop calls.
 * Hovering and dropping both take the dragged group from the shared g_DraggedFileGroup and build a
 * CUserFileOperation for the path under the pointer. Hovering only validates that operation to
 * pick an effect, while a drop also sends it and refreshes the views.
 */
#include "HVSync/FileSystemTreeCtrlDropTarget.h"

#include <QDragMoveEvent>
#include <QDropEvent>

#include "HVSync/FileSystemListView.h"
#include "HVSync/FileSystemTreeCtrl.h"
#include "HVSync/NavigationView.h"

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
    // The filter goes on the viewport because drag events, and the positions they carry, arrive
    // there. indexAt expects those same viewport coordinates, so the points need no mapping.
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
        // An invalid index clears the highlight left by the item hovered before.
        SetHighlight(tree, QModelIndex());
        return kDropEffectNone;
    }
    const String path = tree->GetItemPath(item);
    SmartPtr<CFileGroup> group = FileGroupOf(g_DraggedFileGroup);
    // Without a group or a path there is nothing to validate. The item is still highlighted here,
    // whereas a failed Validate below clears the highlight.
    if (!group || path.IsNull() || path.get_Length() == 0) {
        SetHighlight(tree, item);
        return kDropEffectNone;
    }
    SmartPtr<CUserFileOperation> op(new CUserFileOperation());
    op->group = group;
    op->location = SmartPtr<CDirectoryLocation>(new CDirectoryLocation(path, tree->FileSystem));
    if (!op->Validate()) {
        SetHighlight(tree, QModelIndex());
        return kDropEffectNone;
    }
    SetHighlight(tree, item);
    // The kind is read only after Validate has succeeded.
    return op->kind == CUserFileOperation::KindMove ? kDropEffectMove : kDropEffectCopy;
}

BOOL CFileSystemTreeCtrlDropTarget::OnDrop(QWidget* window, QPoint point) {
    auto* tree = qobject_cast<CFileSystemTreeCtrl*>(window);
    if (!tree) return 1;
    // Cleared before the early returns below, so that no outcome of the drop leaves an item
    // highlighted.
    SetHighlight(tree, QModelIndex());
    const QModelIndex item = tree->indexAt(point);
    if (!item.isValid()) return 1;
    SmartPtr<CFileGroup> group = FileGroupOf(g_DraggedFileGroup);
    g_DraggedFileGroup = nullptr;
    const String path = tree->GetItemPath(item);
    if (group && !path.IsNull() && path.get_Length() > 0) {
        SmartPtr<CUserFileOperation> op(new CUserFileOperation());
        op->group = group;
        op->location = SmartPtr<CDirectoryLocation>(new CDirectoryLocation(path, tree->FileSystem));
        if (op->Validate()) {
            // Sending may change the tree's rows, and a plain QModelIndex would then be stale. The
            // persistent one follows its row, or turns invalid if the row is removed, hence the
            // check before RefreshItem.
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
    // Returning false lets an event continue to the tree. Handled drag events return true, which
    // keeps the tree view's own drag handling from running as well.
    if (!m_Tree || watched != m_Tree->viewport()) return false;
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto* e = static_cast<QDragEnterEvent*>(event);
        OnDragEnter(m_Tree);
        e->setDropAction(Qt::CopyAction);
        e->accept();
        return true;
    }
    case QEvent::DragMove: {
        auto* e = static_cast<QDragMoveEvent*>(event);
        const DWORD effect = OnDragOver(m_Tree, e->position().toPoint());
        if (effect == kDropEffectNone) {
            e->ignore();
        } else {
            e->setDropAction(effect == kDropEffectMove ? Qt::MoveAction : Qt::CopyAction);
            e->accept();
        }
        return true;
    }
    case QEvent::DragLeave: OnDragLeave(m_Tree); return true;
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        OnDrop(m_Tree, e->position().toPoint());
        e->accept();
        return true;
    }
    default: return false;
    }
}

}  // namespace HVShare
