#include "UILib/BasicStatic.h"

#include "UILib/ApplicationBranding.h"
#include "UILib/UiUtil.h"

namespace UILib {

CBasicStatic::CBasicStatic(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
}

CBasicStatic::~CBasicStatic() = default;

void CBasicStatic::PreSubclassWindow() {
    setTextFormat(Qt::PlainText);
    setText(ToQString(CApplicationBranding::get_Instance()->ReplaceProductName(FromQString(text()))));
}

}  // namespace UILib
