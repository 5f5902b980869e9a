// hv_wayland_window: a client window of a test's Wayland compositor that
// shows known pictures and reports the input it gets (test support, like the
// X test window of XInputTarget.h). Qt on its Wayland platform, full screen
// on the compositor's first monitor, without decorations, so that window
// coordinates are the monitor's.
//
// Standard output, one line each (texts as UTF-8 in hexadecimal):
//   size W H                  the compositor gave the window this size
//   ready W H                 shown full screen, W x H pixels, the first picture drawn
//   press X Y B / release X Y B   a button (left, right, middle, back, forward)
//   motion X Y                the pointer moved
//   wheel DX DY               a wheel turn (Qt's angle delta, 120 a notch)
//   key-press HEX / key-release HEX   a key, with the text it types
//   keysym press S K / keysym release S K   the same key: the keysym it gives
//                             with the modifiers of the moment (hexadecimal)
//                             and its key code (decimal), before its key line
//   drawn N                   drawing command N is on the screen's way
//   frame K T                 marker frame K was handed to the compositor at
//                             T (CLOCK_MONOTONIC nanoseconds)
//   clipboard HEX             the clipboard's text (after clipboard-get)
//   clipboard-set HEX         the clipboard holds the text now
// Standard input takes commands:
//   fill RRGGBB | rect X Y W H RRGGBB | marker K | clipboard-set HEX |
//   clipboard-get | quit
// A marker frame draws 12 rectangles of 160 x 108 at random places and the
// 32 x 32 block at (0, 0) in colour K (the frame number), as the capture
// benchmark's drawer does on X.
//
// Each drawing command is handed to the compositor at once, as a buffer
// commit whose damage is only the areas it changed: the window paints its
// own shared-memory backing store and does not wait for the compositor's
// frame callback, so a command costs the compositor the upload of what
// changed and never waits for the compositor's next frame.
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <QBackingStore>
#include <QByteArray>
#include <QClipboard>
#include <QExposeEvent>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QResizeEvent>
#include <QScreen>
#include <QSocketNotifier>
#include <QWheelEvent>
#include <QWindow>

namespace {

int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

void Say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string Hex(const QString& text) { return text.toUtf8().toHex().toStdString(); }
QString FromHex(const std::string& hex) { return QString::fromUtf8(QByteArray::fromHex(QByteArray::fromStdString(hex))); }

const char* ButtonName(Qt::MouseButton b) {
    switch (b) {
        case Qt::LeftButton: return "left";
        case Qt::RightButton: return "right";
        case Qt::MiddleButton: return "middle";
        case Qt::BackButton: return "back";
        case Qt::ForwardButton: return "forward";
        default: return "other";
    }
}

class Window : public QWindow {
public:
    Window() : m_store(this) {
        setSurfaceType(QSurface::RasterSurface);
        m_picture = QImage(1, 1, QImage::Format_RGB32);
        m_picture.fill(QColor(0x20, 0x40, 0x80));
    }

    void Command(const std::string& line) {
        char word[32] = {};
        if (std::sscanf(line.c_str(), "%31s", word) != 1) return;
        const std::string w = word;
        unsigned rgb = 0;
        int x = 0, y = 0, cw = 0, ch = 0;
        if (w == "fill" && std::sscanf(line.c_str(), "fill %x", &rgb) == 1) {
            m_picture.fill(QColor::fromRgb(rgb));
            Drawn(m_picture.rect());
        } else if (w == "rect" && std::sscanf(line.c_str(), "rect %d %d %d %d %x", &x, &y, &cw, &ch, &rgb) == 5) {
            QPainter p(&m_picture);
            p.fillRect(x, y, cw, ch, QColor::fromRgb(rgb));
            p.end();
            Drawn(QRect(x, y, cw, ch));
        } else if (w == "marker" && std::sscanf(line.c_str(), "marker %x", &rgb) == 1) {
            QPainter p(&m_picture);
            QRegion changed;
            const int W = m_picture.width(), H = m_picture.height();
            for (int r = 0; r < 12 && W > 200 && H > 110; ++r) {
                const int rx = static_cast<int>(Next() % static_cast<unsigned>(W - 160 - 32)) + 32;
                const int ry = static_cast<int>(Next() % static_cast<unsigned>(H - 108));
                p.fillRect(rx, ry, 160, 108, QColor::fromRgb(Next() & 0xFFFFFF));
                changed += QRect(rx, ry, 160, 108);
            }
            p.fillRect(0, 0, 32, 32, QColor::fromRgb(rgb & 0xFFFFFF));
            p.end();
            changed += QRect(0, 0, 32, 32);
            m_marker = static_cast<int64_t>(rgb);
            Show(changed);
        } else if (w == "clipboard-set") {
            char hex[4096] = {};
            std::sscanf(line.c_str(), "clipboard-set %4095s", hex);
            const QString text = FromHex(hex);
            QGuiApplication::clipboard()->setText(text);
            Say("clipboard-set " + Hex(text));
        } else if (w == "clipboard-get") {
            Say("clipboard " + Hex(QGuiApplication::clipboard()->text()));
        } else if (w == "quit") {
            QGuiApplication::quit();
        }
    }

protected:
    void exposeEvent(QExposeEvent*) override {
        if (isExposed()) Show(QRect(QPoint(0, 0), size()));
    }
    void resizeEvent(QResizeEvent*) override {
        m_store.resize(size());
        const QSize size = this->size() * devicePixelRatio();
        Say("size " + std::to_string(size.width()) + " " + std::to_string(size.height()));
        if (size.width() > 1 && size.height() > 1 && size != m_picture.size()) {
            QImage next(size, QImage::Format_RGB32);
            next.fill(m_picture.pixel(0, 0));
            m_picture = next;
            m_sized = true;
        }
        if (isExposed()) Show(QRect(QPoint(0, 0), this->size()));
    }
    void mousePressEvent(QMouseEvent* e) override { Button("press", e); }
    void mouseReleaseEvent(QMouseEvent* e) override { Button("release", e); }
    void mouseMoveEvent(QMouseEvent* e) override {
        const QPointF p = e->position();
        Say("motion " + std::to_string(static_cast<int>(p.x())) + " " + std::to_string(static_cast<int>(p.y())));
    }
    void wheelEvent(QWheelEvent* e) override {
        Say("wheel " + std::to_string(e->angleDelta().x()) + " " + std::to_string(e->angleDelta().y()));
    }
    void keyPressEvent(QKeyEvent* e) override {
        SayKeysym("press", e);
        Say("key-press " + Hex(e->text()));
    }
    void keyReleaseEvent(QKeyEvent* e) override {
        SayKeysym("release", e);
        Say("key-release " + Hex(e->text()));
    }

private:
    // On the Wayland platform a key event's native virtual key is its
    // keysym, its native scan code the key code.
    static void SayKeysym(const char* what, QKeyEvent* e) {
        char sym[16];
        std::snprintf(sym, sizeof sym, "%x", static_cast<unsigned>(e->nativeVirtualKey()));
        Say(std::string("keysym ") + what + " " + sym + " " + std::to_string(e->nativeScanCode()));
    }
    void Button(const char* what, QMouseEvent* e) {
        const QPointF p = e->position();
        Say(std::string(what) + " " + std::to_string(static_cast<int>(p.x())) + " " +
            std::to_string(static_cast<int>(p.y())) + " " + ButtonName(e->button()));
    }
    void Drawn(const QRect& area) {
        ++m_drawn;
        Show(area);
    }
    // Paints `area` (window coordinates) of the picture into the backing
    // store and commits it, then reports what is on its way. Before the
    // window is shown, the first expose paints it all.
    void Show(const QRegion& area) {
        if (!isExposed() || m_store.size() != size()) return;
        const QRegion region = area & QRect(QPoint(0, 0), size());
        if (!region.isEmpty()) {
            m_store.beginPaint(region);
            QPainter p(m_store.paintDevice());
            const qreal ratio = devicePixelRatio();
            for (const QRect& r : region) {
                const QRectF source(r.x() * ratio, r.y() * ratio, r.width() * ratio, r.height() * ratio);
                p.drawImage(QRectF(r), m_picture, source);
            }
            p.end();
            m_store.endPaint();
            m_store.flush(region);
        }
        // The picture has been handed to the compositor by now.
        if (!m_ready && m_sized && screen() && size() == screen()->size()) {
            m_ready = true;
            Say("ready " + std::to_string(m_picture.width()) + " " + std::to_string(m_picture.height()));
        }
        if (!m_ready) return;
        for (; m_reported < m_drawn; ++m_reported) Say("drawn " + std::to_string(m_reported + 1));
        if (m_marker >= 0) {
            Say("frame " + std::to_string(m_marker) + " " + std::to_string(MonotonicNs()));
            m_marker = -1;
        }
    }
    uint32_t Next() {
        m_seed ^= m_seed << 13;
        m_seed ^= m_seed >> 17;
        m_seed ^= m_seed << 5;
        return m_seed;
    }

    QBackingStore m_store;
    QImage m_picture;
    bool m_sized = false, m_ready = false;
    int m_drawn = 0, m_reported = 0;
    int64_t m_marker = -1;
    uint32_t m_seed = 2463534242u;
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1");
    QGuiApplication app(argc, argv);
    Window window;
    window.setFlag(Qt::FramelessWindowHint);
    window.showFullScreen();
    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QGuiApplication::quit();
            return;
        }
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            window.Command(line);
        }
    });
    return app.exec();
}
