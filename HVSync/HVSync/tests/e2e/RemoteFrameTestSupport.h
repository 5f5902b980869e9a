#pragma once
// What the remote-screen tests share: A's remote-screen frame opened from its
// Tools page, and the wait until it shows the other screen's colour.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <QColor>
#include <QImage>

#include "AppInstance.h"
#include "TempDir.h"

namespace apptest {

// Whether two colours agree within what the frame's colour reduction may change.
inline bool Near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) <= 24 && std::abs(a.green() - b.green()) <= 24 &&
           std::abs(a.blue() - b.blue()) <= 24;
}

// "ok visible=1 ..." once the (modeless) remote-screen frame is shown, else
// the last state answer after 120 s.
inline std::string WaitForRemoteFrame(hvtest::AppInstance& app) {
    std::string frame;
    const auto opened = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((frame = app.Control("state CRemoteFrameWnd")).rfind("ok visible=1", 0) != 0 &&
           std::chrono::steady_clock::now() < opened)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return frame;
}

// Clicks the Tools page's remote screen, then waits for its frame.
inline std::string OpenRemoteFrame(hvtest::AppInstance& app) {
    if (app.Control("click Tools/1011") != "ok") return "the click failed";
    return WaitForRemoteFrame(app);
}

// Grabs `target` (the frame or its view) until the pixel left of the centre
// (the other side's pointer is drawn at its screen's centre) is near
// `colour`, for at most 120 s; `seen` is the last pixel.
inline bool FrameShows(hvtest::AppInstance& app, const std::string& target, QColor colour, QColor& seen) {
    hvtest::TempDir dir;
    const std::string png = (dir.path() / "frame.png").string();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        if (app.Control("grab " + target + " " + png) != "ok") return false;
        QImage image(QString::fromStdString(png));
        if (image.isNull()) return false;
        seen = image.pixelColor(image.width() / 4, image.height() / 2);
        if (Near(seen, colour)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

}  // namespace apptest
