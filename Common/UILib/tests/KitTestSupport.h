#pragma once
// Helpers of the tests of the control kit: images at a device pixel ratio,
// pixel probes, waits on the event loop and the message-box hook.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "UILib/Kit/ApplicationResources.h"
#include "UILib/Kit/MessageBox.h"

namespace uitest {

// A font style whose font was first asked for during static initialisation,
// before the QApplication existed, so it stays null for good.
UILib::CFontStyle* FontlessStyle();

// The screen at device pixel ratio 1.5 (see UILibTestMain.cpp); null when the
// tests run on another platform.
inline QScreen* HighDpiScreen() {
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->devicePixelRatio() > 1.4 && screen->devicePixelRatio() < 1.6) return screen;
    return nullptr;
}

// A white image of `logical` size at a device pixel ratio.
inline QImage MakeImage(QSize logical, qreal ratio, QColor fill = Qt::white) {
    QImage image(QSize(qRound(logical.width() * ratio), qRound(logical.height() * ratio)), QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(fill);
    return image;
}

// The colour of a device pixel as "r,g,b".
inline std::string Rgb(const QImage& image, int x, int y) {
    const QColor c = image.pixelColor(x, y);
    return std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue());
}
inline std::string Rgb(int r, int g, int b) {
    return std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
}

// The bounding box (device pixels) of the pixels that match; empty for none.
inline QRect BoundsOf(const QImage& image, const std::function<bool(QColor)>& match) {
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (match(image.pixelColor(x, y))) bounds |= QRect(x, y, 1, 1);
    return bounds;
}

// Runs the event loop until `done` holds (a watchdog of 120 s, never a
// measure of time).
inline bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents();
    }
    return true;
}

// Shows a top-level widget, activates it and waits until it is active.
inline bool ShowActive(QWidget& window) {
    window.show();
    window.activateWindow();
    window.raise();
    return QTest::qWaitForWindowActive(&window, 120000);
}

// Installs a message-box test hook for one scope.
class ScopedMessageBoxHook {
public:
    explicit ScopedMessageBoxHook(UILib::CMessageBox::TestHook hook)
        : m_previous(UILib::CMessageBox::SetTestHook(std::move(hook))) {}
    ~ScopedMessageBoxHook() { UILib::CMessageBox::SetTestHook(std::move(m_previous)); }
    ScopedMessageBoxHook(const ScopedMessageBoxHook&) = delete;
    ScopedMessageBoxHook& operator=(const ScopedMessageBoxHook&) = delete;

private:
    UILib::CMessageBox::TestHook m_previous;
};

// Sends a key press and release to the widget that has the focus (the window
// itself when none has).
inline void KeyToFocus(QWidget& window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target ? target : &window, key, modifiers);
}

}  // namespace uitest
