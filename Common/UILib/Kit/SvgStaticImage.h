#pragma once
// CSvgStaticImage: an SVG picture (the illustrations of pages and dialogs),
// given at construction; SetSvgText changes it (a page whose picture
// depends on its state) and repaints. Owners load the text from the program's "RT_SVG"
// text resources (Platform::CUtil::LoadTextResource), which gives an empty
// text for a missing resource. The picture is drawn from the control's
// top-left corner at its document size times the resources' SvgScale (Qt
// adds the device pixel ratio), parsed again on every paint; the control
// never erases, so an empty or unparsable text leaves the parent's
// background showing. DDX_Control gives it SS_OWNERDRAW.
#include <QLabel>

#include "Base/String.h"
#include "UILib/Kit/Dialog.h"

namespace UILib {

class CSvgStaticImage : public QLabel, public CSubclassedControl {
public:
    explicit CSvgStaticImage(Base::String svgText, QWidget* parent = nullptr);
    ~CSvgStaticImage() override;

    void Draw(QPainter& painter, const QRect& rect);
    void PreSubclassWindow() override;
    // Another picture from now on; repainted when it differs.
    void SetSvgText(Base::String svgText);

    // The picture's text (read-only for others: change it with SetSvgText).
    Base::String SvgText;

protected:
    void paintEvent(QPaintEvent* e) override;
};

}  // namespace UILib
