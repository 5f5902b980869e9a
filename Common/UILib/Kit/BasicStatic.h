#pragma once
// CBasicStatic: an ordinary plain-text static (a QLabel drawn by Qt) whose
// text goes through ReplaceProductName when DDX_Control binds it.
#include <QLabel>

#include "UILib/Kit/Dialog.h"

namespace UILib {

class CBasicStatic : public QLabel, public CSubclassedControl {
public:
    explicit CBasicStatic(QWidget* parent = nullptr);
    ~CBasicStatic() override;

    void PreSubclassWindow() override;
};

}  // namespace UILib
