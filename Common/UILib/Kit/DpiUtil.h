#pragma once
// DPI: the kit's lengths are 96-DPI pixels. Qt applies the device pixel ratio
// itself, so the kit draws those lengths as logical pixels; CDpiConverter
// gives the device pixels of what is loaded at device size (icons):
//
//   int px = UILib::CDpiUtil::get_Instance()->GetConverter(widget)->Scale(32);
//
// Dpi = round(logical DPI x device pixel ratio) of the widget's screen (the
// primary screen for a null widget); 96 without a screen or for 0.
#include <QtGlobal>

#include "Base/Object.h"
#include "Base/SmartPtr.h"

class QWidget;

namespace UILib {

class CDpiConverter : public virtual Base::Object {
public:
    explicit CDpiConverter(int dpi) : Dpi(dpi) {}
    ~CDpiConverter() override;

    // MulDiv(value, Dpi, 96).
    int Scale(int value) const;
    // The device pixel ratio this DPI stands for (Dpi / 96).
    qreal Ratio() const { return Dpi / 96.0; }

    int Dpi;
};

class CDpiUtil : public virtual Base::Object {
public:
    CDpiUtil();
    ~CDpiUtil() override;

    // Made on first use under a process-wide lock that exists from static
    // initialisation; the same object afterwards.
    static Base::SmartPtr<CDpiUtil> get_Instance();

    Base::SmartPtr<CDpiConverter> GetConverter(const QWidget* window);
};

}  // namespace UILib
