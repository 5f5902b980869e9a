#pragma once
// CBasicStatic: an ordinary plain-text static (a QLabel drawn by Qt) whose
// text goes through ReplaceProductName when DDX_Control binds it. Like a
// static of the default style (SS_LEFT) it wraps its text at word ends; bound
// to a template control it takes that control's wrapping and alignment.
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
