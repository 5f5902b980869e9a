#pragma once
// CAccessibleComboBox: a combo box whose drop-down list opens and closes with
// the Space key (for keyboard and screen-reader users): Space opens the
// closed list and closes the open one, also while the list has the key, and
// is swallowed (by pre-translation, before the list or the box sees it).
// Every other key takes the combo box's own course.
#include <QComboBox>

#include "UILib/Kit/Dialog.h"

namespace UILib {

class CAccessibleComboBox : public QComboBox, public CPreTranslateTarget, public CSubclassedControl {
public:
    explicit CAccessibleComboBox(QWidget* parent = nullptr);
    ~CAccessibleComboBox() override;

    BOOL PreTranslateMessage(MSG* msg) override;
    // Whether the drop-down list is shown (CB_GETDROPPEDSTATE).
    bool IsDroppedDown() const;
};

}  // namespace UILib
