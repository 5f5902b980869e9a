#pragma once
// CRichStatic: a static text painted in one of the resources' font styles
// (titles, headings, emphasised lines). The owner sets TextStyle (not owned)
// before the control is bound. When DDX_Control binds it, it gets SS_NOTIFY
// (a click emits `clicked`) and its text goes through ReplaceProductName.
//
// Painting: nothing without a style or its font; else the background of the
// style (BackColor with flag 0x20, else the palette's button colour), then
// the whole text in the style's font and colour, word-wrapped, "&" shown as
// itself, each line centred (0x40), right-aligned (0x100) or left-aligned.
#include <QLabel>

#include "UILib/Kit/ApplicationResources.h"
#include "UILib/Kit/Dialog.h"

namespace UILib {

class CRichStatic : public QLabel, public CSubclassedControl {
    Q_OBJECT

public:
    explicit CRichStatic(QWidget* parent = nullptr);
    ~CRichStatic() override;

    void Draw(QPainter& painter, const QRect& rect);
    void PreSubclassWindow() override;

    CFontStyle* TextStyle = nullptr;

signals:
    // SS_NOTIFY: the left button was released over the control.
    void clicked();

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
};

}  // namespace UILib
