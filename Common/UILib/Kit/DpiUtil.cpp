/*
 * Turns a widget's screen into a converter from 96-DPI lengths to device pixels. GetConverter
 * measures the DPI once and stores it in a new converter, so one kept while its window moves to
 * another screen still scales by the old value.
 */
#include "UILib/Kit/DpiUtil.h"

#include <cmath>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "Base/Lock.h"
#include "UILib/Kit/UiUtil.h"

namespace UILib {

using Base::SmartPtr;

CDpiConverter::~CDpiConverter() = default;

int CDpiConverter::Scale(int value) const {
    return MulDiv(value, Dpi, 96);
}

namespace {

Base::Lock& InstanceLock() {
    static Base::Lock lock;
    return lock;
}
[[maybe_unused]] Base::Lock& g_dpiLock = InstanceLock();

}  // namespace

CDpiUtil::CDpiUtil() = default;
CDpiUtil::~CDpiUtil() = default;

SmartPtr<CDpiUtil> CDpiUtil::get_Instance() {
    static SmartPtr<CDpiUtil> instance;
    // The pointer is tested and set under the lock, so two threads calling first together still
    // share one object.
    Base::ScopeLock guard(&InstanceLock());
    if (!instance) instance = new CDpiUtil();
    return instance;
}

SmartPtr<CDpiConverter> CDpiUtil::GetConverter(const QWidget* window) {
    const QScreen* screen = nullptr;
    qreal ratio = 1.0;
    if (window) {
        screen = window->screen();
        ratio = window->devicePixelRatioF();
    } else if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        screen = QGuiApplication::primaryScreen();
        if (screen) ratio = screen->devicePixelRatio();
    }
    int dpi = 0;
    // A logical 96 DPI at a ratio of 1.5 gives 144, and Scale(32) is then 48.
    if (screen) dpi = static_cast<int>(std::lround(screen->logicalDotsPerInchX() * ratio));
    return SmartPtr<CDpiConverter>(new CDpiConverter(dpi > 0 ? dpi : 96));
}

}  // namespace UILib
