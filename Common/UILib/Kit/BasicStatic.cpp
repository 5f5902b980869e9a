#include "UILib/Kit/BasicStatic.h"

#include "UILib/Kit/ApplicationBranding.h"
#include "UILib/Kit/UiUtil.h"

namespace UILib {

CBasicStatic::CBasicStatic(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

CBasicStatic::~CBasicStatic() = default;

void CBasicStatic::PreSubclassWindow() {
    setTextFormat(Qt::PlainText);
    setText(ToQString(CApplicationBranding::get_Instance()->ReplaceProductName(FromQString(text()))));
}

}  // namespace UILib
