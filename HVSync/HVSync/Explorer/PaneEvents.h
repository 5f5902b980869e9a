#pragma once
// What the explorer's list and tree panes do alike with their view's
// events: a context menu (at the pointer, or at the cursor for the menu key)
// and a focus-in make the pane the frame's active one; the menu is shown and
// consumed, the focus passed on. A pane type passed here has the public
// members Frame and ShowContextMenu(QPoint).
#include <optional>

#include <QContextMenuEvent>
#include <QCursor>
#include <QEvent>

#include "HVSync/Explorer/DragDropFrame.h"

namespace HVShare::PaneEvents {

// Whether the view must not see `event`; nothing for the other events.
template <class Pane>
std::optional<bool> Activation(Pane* pane, QEvent* event) {
    switch (event->type()) {
    case QEvent::ContextMenu: {
        auto* e = static_cast<QContextMenuEvent*>(event);
        if (pane->Frame) pane->Frame->SetActivePane(pane);
        pane->ShowContextMenu(e->reason() == QContextMenuEvent::Keyboard ? QCursor::pos() : e->globalPos());
        return true;
    }
    case QEvent::FocusIn:
        if (pane->Frame) pane->Frame->SetActivePane(pane);
        return false;
    default: return std::nullopt;
    }
}

}  // namespace HVShare::PaneEvents
