#pragma once
// What the list pane's and the tree pane's drop targets share: the operation
// a drop of the dragged group on a folder would send, and the hand-over of a
// watched viewport's drag events to a target's OnDragEnter, OnDragOver,
// OnDragLeave and OnDrop (each drag event consumed; others passed on).
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEvent>
#include <QPoint>
#include <QWidget>

#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "HVSync/Explorer/DirectoryLocation.h"
#include "HVSync/Explorer/FileGroup.h"
#include "HVSync/Explorer/FileSystemListView.h"
#include "HVSync/Explorer/UserFileOperation.h"
#include "OsLayer/Win32Values.h"

namespace HVShare::DropTargetEvents {

// The operation of `group` into the folder `path` of `fileSystem`, not yet validated.
inline Base::SmartPtr<CUserFileOperation> OperationInto(const Base::SmartPtr<CFileGroup>& group,
                                                        const Base::String& path,
                                                        OrvelleLib::IFileSystem* fileSystem) {
    Base::SmartPtr<CUserFileOperation> op(new CUserFileOperation());
    op->group = group;
    op->location = Base::SmartPtr<CDirectoryLocation>(new CDirectoryLocation(path, fileSystem));
    return op;
}

// Hands `event` to `target` for `window`; `toWindow` maps a viewport point to
// the point the target expects. Enter offers copy; a move answered with
// no effect is ignored, otherwise accepted as a move or a copy.
template <class Target, class ToWindow>
bool Dispatch(Target& target, QWidget* window, QEvent* event, ToWindow toWindow) {
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto* e = static_cast<QDragEnterEvent*>(event);
        target.OnDragEnter(window);
        e->setDropAction(Qt::CopyAction);
        e->accept();
        return true;
    }
    case QEvent::DragMove: {
        auto* e = static_cast<QDragMoveEvent*>(event);
        const Win32::DWORD effect = target.OnDragOver(window, toWindow(e->position().toPoint()));
        if (effect == kDropEffectNone) {
            e->ignore();
        } else {
            e->setDropAction(effect == kDropEffectMove ? Qt::MoveAction : Qt::CopyAction);
            e->accept();
        }
        return true;
    }
    case QEvent::DragLeave: target.OnDragLeave(window); return true;
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        target.OnDrop(window, toWindow(e->position().toPoint()));
        e->accept();
        return true;
    }
    default: return false;
    }
}

}  // namespace HVShare::DropTargetEvents
