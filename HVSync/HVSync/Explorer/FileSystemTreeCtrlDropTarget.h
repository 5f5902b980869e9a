#pragma once
// CFileSystemTreeCtrlDropTarget: the drop target of a tree pane. As the list
// pane's target, for the explorer's own drags only (g_DraggedFileGroup):
// the item under the pointer is the target folder; it is drop-highlighted
// when the operation would be accepted (or nothing is being dragged), and a
// drop sends the validated operation (1332) to the explorer frame.
//
//   target.Attach(tree);
//   DWORD effect = target.OnDragOver(tree, point);   // point in the tree's viewport coordinates
//
// Owned by its navigation view (a member). User-interface thread only.
#include <QModelIndex>
#include <QObject>
#include <QPoint>

#include "OsLayer/Win32Values.h"

class QWidget;

namespace HVShare {

class CNavigationView;
class CFileSystemTreeCtrl;

class CFileSystemTreeCtrlDropTarget : public QObject {
public:
    explicit CFileSystemTreeCtrlDropTarget(CNavigationView* owner);
    ~CFileSystemTreeCtrlDropTarget() override;

    void Attach(CFileSystemTreeCtrl* tree);

    Win32::DWORD OnDragEnter(QWidget* window);
    Win32::DWORD OnDragOver(QWidget* window, QPoint point);
    Win32::BOOL OnDrop(QWidget* window, QPoint point);
    void OnDragLeave(QWidget* window);

    QPersistentModelIndex HighlightedItem;
    CNavigationView* const Owner;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetHighlight(CFileSystemTreeCtrl* tree, const QModelIndex& item);
    CFileSystemTreeCtrl* m_Tree = nullptr;
};

}  // namespace HVShare
