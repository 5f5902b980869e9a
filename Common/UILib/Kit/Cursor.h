#pragma once
// CCursor: the process-wide holder of the three system cursors the kit uses:
// the arrow (IDC_ARROW), the wait cursor (IDC_WAIT) and the hand (IDC_HAND,
// the cursor of link buttons). The holder exists from static initialisation;
// each cursor is made on its first use, once the QApplication exists.
// User-interface thread only.
#include <optional>

#include <QCursor>

namespace UILib {

class CCursor {
public:
    static CCursor& get_Instance();

    const QCursor& get_Arrow() { return Get(m_arrow, Qt::ArrowCursor); }
    const QCursor& get_Wait() { return Get(m_wait, Qt::WaitCursor); }
    const QCursor& get_Hand() { return Get(m_hand, Qt::PointingHandCursor); }

private:
    static const QCursor& Get(std::optional<QCursor>& slot, Qt::CursorShape shape) {
        if (!slot) slot.emplace(shape);
        return *slot;
    }

    std::optional<QCursor> m_arrow;
    std::optional<QCursor> m_wait;
    std::optional<QCursor> m_hand;
};

}  // namespace UILib
