/*
 * Toggles the popup on a Space key-down and returns 1 to claim the message; for any other message
 * it returns 0 and leaves the popup alone.
 */
#include "UILib/Kit/AccessibleComboBox.h"

#include <QAbstractItemView>

namespace UILib {

CAccessibleComboBox::CAccessibleComboBox(QWidget* parent) : QComboBox(parent) {
    EnsurePreTranslation();
}

CAccessibleComboBox::~CAccessibleComboBox() = default;

bool CAccessibleComboBox::IsDroppedDown() const {
    return view() && view()->isVisible();
}

BOOL CAccessibleComboBox::PreTranslateMessage(MSG* msg) {
    if (msg->message != Win32::WM_KEYDOWN || msg->wParam != Win32::VK_SPACE) return 0;
    if (IsDroppedDown()) hidePopup();
    else showPopup();
    return 1;
}

}  // namespace UILib
