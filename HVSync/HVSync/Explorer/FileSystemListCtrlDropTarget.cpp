#include "HVSync/Explorer/FileSystemListCtrlDropTarget.h"

#include <QAbstractItemView>
#include <QAbstractTableModel>
#include <QListView>
#include <QTreeView>

#include "HVSync/Explorer/DropTargetEvents.h"
#include "HVSync/FileViews/FileSystemListCtrl.h"
#include "HVSync/Explorer/FileSystemListView.h"
#include "HVSync/FileViews/FileSystemTreeCtrl.h"

namespace HVShare {

using Base::SmartPtr;
using Base::String;
using namespace Win32;

CFileSystemListCtrlDropTarget::CFileSystemListCtrlDropTarget(CFileSystemListView* owner) : Owner(owner) {}

CFileSystemListCtrlDropTarget::~CFileSystemListCtrlDropTarget() = default;

void CFileSystemListCtrlDropTarget::Attach(CFileSystemListCtrl* list) {
    m_List = list;
    for (QAbstractItemView* view : Views()) view->viewport()->installEventFilter(this);
    AcceptDrops();
}

void CFileSystemListCtrlDropTarget::AcceptDrops() {
    if (!m_List) return;
    // A static list view refuses drops whenever its mode is set: asked again.
    for (QAbstractItemView* view : Views()) {
        view->setAcceptDrops(true);
        view->viewport()->setAcceptDrops(true);
    }
}

std::array<QAbstractItemView*, 2> CFileSystemListCtrlDropTarget::Views() const {
    return {m_List->ListView(), m_List->DetailsView()};
}

String CFileSystemListCtrlDropTarget::TargetOf(CFileSystemListCtrl* list, QPoint point, int& row) const {
    row = -1;
    QAbstractItemView* view = list->CurrentView();
    if (view) {
        const QModelIndex hit = view->indexAt(view->viewport()->mapFrom(list, point));
        if (hit.isValid()) {
            CFileSystemItem* item = list->ItemAt(hit.row());
            if (item && item->IsFolder() && item->get_FileInfo() && list->FileSystem && list->IsShowingFolder()) {
                row = hit.row();
                return list->FileSystem->CombinePath(list->FolderPath.c_str(), item->get_FileInfo()->Name.c_str());
            }
        }
    }
    return list->FolderPath;
}

void CFileSystemListCtrlDropTarget::SetHighlight(CFileSystemListCtrl* list, int row) {
    if (row == HighlightedRow) return;
    HighlightedRow = row;
    list->DropHighlightRow = row;
    if (QAbstractItemView* view = list->CurrentView()) view->viewport()->update();
}

DWORD CFileSystemListCtrlDropTarget::OnDragEnter(QWidget*) { return kDropEffectCopy; }

DWORD CFileSystemListCtrlDropTarget::OnDragOver(QWidget* window, QPoint point) {
    auto* list = qobject_cast<CFileSystemListCtrl*>(window);
    if (!list) return kDropEffectNone;
    int row = -1;
    const String target = TargetOf(list, point, row);
    SetHighlight(list, row);
    SmartPtr<CFileGroup> group = FileGroupOf(g_DraggedFileGroup);
    if (!group || target.IsNull() || target.get_Length() == 0) return kDropEffectNone;
    SmartPtr<CUserFileOperation> op = DropTargetEvents::OperationInto(group, target, list->FileSystem);
    op->Validate();
    switch (op->kind) {
    case CUserFileOperation::KindCopy: return kDropEffectCopy;
    case CUserFileOperation::KindMove:
    case CUserFileOperation::KindInvalid: return kDropEffectMove;
    default: return kDropEffectNone;
    }
}

BOOL CFileSystemListCtrlDropTarget::OnDrop(QWidget* window, QPoint point) {
    auto* list = qobject_cast<CFileSystemListCtrl*>(window);
    if (!list) return 1;
    SetHighlight(list, -1);
    int row = -1;
    const String target = TargetOf(list, point, row);
    SmartPtr<CFileGroup> group = FileGroupOf(g_DraggedFileGroup);
    g_DraggedFileGroup = nullptr;
    if (group && !target.IsNull() && target.get_Length() > 0) {
        SmartPtr<CUserFileOperation> op = DropTargetEvents::OperationInto(group, target, list->FileSystem);
        if (op->Validate()) {
            if (SendFileOperation(op.Get(), Owner ? Owner->Frame : nullptr) != 2 && Owner) Owner->RefreshPane();
        }
    }
    return 1;
}

void CFileSystemListCtrlDropTarget::OnDragLeave(QWidget* window) {
    if (auto* list = qobject_cast<CFileSystemListCtrl*>(window)) SetHighlight(list, -1);
}

bool CFileSystemListCtrlDropTarget::eventFilter(QObject* watched, QEvent* event) {
    if (!m_List) return false;
    auto* viewport = qobject_cast<QWidget*>(watched);
    if (!viewport || (viewport != m_List->ListView()->viewport() && viewport != m_List->DetailsView()->viewport()))
        return false;
    return DropTargetEvents::Dispatch(*this, m_List, event,
                                      [&](QPoint point) { return viewport->mapTo(m_List, point); });
}

}  // namespace HVShare
