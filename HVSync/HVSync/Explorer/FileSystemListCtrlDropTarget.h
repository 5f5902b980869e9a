#pragma once
// CFileSystemListCtrlDropTarget: the drop target of a list pane. It serves
// the explorer's own drags only: what is dragged is g_DraggedFileGroup, never
// the drag's data. While the pointer moves over the list it highlights the
// folder row under it and answers the effect the operation would have
// (copy, move, none); a drop sends the validated operation (1332) to the
// explorer frame.
//
//   target.Attach(listCtrl);                   // watches both item views' viewports
//   DWORD effect = target.OnDragOver(listCtrl, point);   // point in listCtrl's coordinates
//
// Owned by its list view (a member). User-interface thread only.
#include <QObject>
#include <QPoint>
#include <array>

#include "Base/String.h"
#include "OsLayer/Win32Values.h"

class QAbstractItemView;
class QWidget;

namespace HVShare {

class CFileSystemListView;
class CFileSystemListCtrl;

class CFileSystemListCtrlDropTarget : public QObject {
public:
    explicit CFileSystemListCtrlDropTarget(CFileSystemListView* owner);
    ~CFileSystemListCtrlDropTarget() override;

    // Accepts drops on the control's item views.
    void Attach(CFileSystemListCtrl* list);
    // The item views accept drops again (after a change of the view mode).
    void AcceptDrops();

    Win32::DWORD OnDragEnter(QWidget* window);
    Win32::DWORD OnDragOver(QWidget* window, QPoint point);
    Win32::BOOL OnDrop(QWidget* window, QPoint point);
    void OnDragLeave(QWidget* window);

    int HighlightedRow = -1;
    CFileSystemListView* const Owner;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The list's icon and details views.
    std::array<QAbstractItemView*, 2> Views() const;
    // The target folder of a point and its hit row (-1: none).
    Base::String TargetOf(CFileSystemListCtrl* list, QPoint point, int& row) const;
    void SetHighlight(CFileSystemListCtrl* list, int row);
    CFileSystemListCtrl* m_List = nullptr;
};

}  // namespace HVShare
