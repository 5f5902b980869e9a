// Paints a second of the drawing view: DrawCurrentState of a 1920 x 1080
// 24-bit state fitted into 1280 x 720 (the depth conversion, the refill of the
// monitor image and the scaled draw), beside QPainter::drawImage of a ready
// 32-bit QImage into the same 1280 x 720 target, in the same run: once
// repainting one state, once with a new state of other pixels before every
// paint (two frames in turn, every pixel changed). Runs on Qt's offscreen
// platform.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QPainter>

#include "RemoteDisplay/Model/BitmapConverter.h"
#include "RemoteDisplay/Viewer/RemoteClient.h"
#include "UILib/RemoteView/RemoteViewD2D.h"

using namespace RemoteDisplay;
using Base::SmartPtr;

namespace {

constexpr uint32_t W = 1920, H = 1080;
constexpr int TW = 1280, TH = 720;

class StateClient : public virtual CRemoteClientBase {
public:
    explicit StateClient(SmartPtr<CDisplayState> s) : CRemoteClientBase(1), m_state(s) {}
    int IsConnected() override { return 1; }
    int StartPollingForChanges(SmartPtr<CDisplayUpdateCallback>) override { return 1; }
    Base::String GetChannelName() override { return Base::String(u"bench"); }
    Transports::ChannelStatistics GetChannelStatistics() override { return {}; }
    SmartPtr<CDisplayState> GetDisplayState() override { return m_state; }
    void SetState(SmartPtr<CDisplayState> s) { m_state = s; }

private:
    SmartPtr<CDisplayState> m_state;
};

SmartPtr<CBitmapImage> Frame(uint32_t depth, uint8_t seed = 7) {
    SmartPtr<Base::ByteArray> b = CBitmapImage::NewZeroedBuffer(CBitmapImage::ImageSize(W, H, depth));
    for (uint64_t i = 0; i < b->get_Length(); ++i) b->get_Data()[i] = static_cast<uint8_t>(i * 131 + seed);
    return new CBitmapImage(W, H, depth, b);
}

SmartPtr<CDisplayState> State(SmartPtr<CBitmapImage> frame) {
    SmartPtr<MonitorStateList> monitors = new MonitorStateList();
    monitors->Add(new CMonitorState(1, MONITOR_ROTATION_IDENTITY, Win32::RECT{0, 0, W, H}, frame));
    return new CDisplayState(monitors, new CCursorState(0, 0, 0, IDC_ARROW));
}

template <class F>
double PaintsPerSecond(F&& paint) {
    paint();  // warm up
    int reps = 0;
    const auto start = std::chrono::steady_clock::now();
    double secs = 0;
    do {
        paint();
        ++reps;
        secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (secs < 2.0 || reps < 20);
    return reps / secs;
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    SmartPtr<CDisplayState> state = State(Frame(24));
    SmartPtr<CDisplayState> frames[2] = {State(Frame(24, 7)), State(Frame(24, 8))};
    SmartPtr<StateClient> client = new StateClient(state);

    CRemoteViewD2D view(SmartPtr<CRemoteClientBase>(client.Get()));
    view.setFrameShape(QFrame::NoFrame);
    view.show();
    for (int i = 0; i < 4 && view.viewport()->size() != QSize(TW, TH); ++i) {
        QCoreApplication::processEvents();
        const QSize now = view.viewport()->size();
        view.resize(view.width() + TW - now.width(), view.height() + TH - now.height());
        QCoreApplication::processEvents();
    }
    if (view.viewport()->size() != QSize(TW, TH) || !view.Create()) {
        std::fprintf(stderr, "view_bench: the view could not be set up\n");
        return 1;
    }
    view.ScaleMode = CBaseRemoteView::FitToWindow;
    view.RefreshFromRemoteState();

    QImage target(TW, TH, QImage::Format_RGB32);
    SmartPtr<CBitmapImage> converted = CBitmapConverter::ConvertImageDepth(Frame(24), 32);
    QImage ready(converted->get_Bits()->get_Data(), W, H, W * 4, QImage::Format_RGB32);
    ready = ready.copy();
    auto viewPaint = [&]() {
        QPainter p(&target);
        view.DrawCurrentState(&p, QRectF(0, 0, TW, TH));
    };
    auto basePaint = [&]() {
        QPainter p(&target);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(QRectF(0, 0, TW, TH), ready);
    };
    int next = 0;
    auto newFramePaint = [&]() {
        client->SetState(frames[next]);
        next ^= 1;
        view.RefreshFromRemoteState();
        viewPaint();
    };
    // Alternating rounds of 10 paints, so both see the same load on a shared
    // machine; rates in paints a second.
    auto measure = [&](auto&& paint, double& viewRate, double& baseRate) {
        paint();
        basePaint();
        double viewSecs = 0, baseSecs = 0;
        int viewPaints = 0, basePaints = 0;
        for (int round = 0; round < 40 || viewSecs + baseSecs < 4.0; ++round) {
            auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < 10; ++i) paint();
            auto t1 = std::chrono::steady_clock::now();
            for (int i = 0; i < 10; ++i) basePaint();
            auto t2 = std::chrono::steady_clock::now();
            viewSecs += std::chrono::duration<double>(t1 - t0).count();
            baseSecs += std::chrono::duration<double>(t2 - t1).count();
            viewPaints += 10;
            basePaints += 10;
        }
        viewRate = viewPaints / viewSecs;
        baseRate = basePaints / baseSecs;
    };
    double viewRate = 0, baseRate = 0, newFrameRate = 0, newFrameBaseRate = 0;
    measure(viewPaint, viewRate, baseRate);
    measure(newFramePaint, newFrameRate, newFrameBaseRate);

    SmartPtr<CBitmapImage> src24 = Frame(24);
    SmartPtr<CBitmapImage> into = new CBitmapImage(W, H, 32, CBitmapImage::NewZeroedBuffer(uint64_t{W} * H * 4));
    const double convertRate = PaintsPerSecond([&]() { CBitmapConverter::ConvertImageDepth(src24, into); });
    const double alphaRate = PaintsPerSecond([&]() {
        uint32_t* px = reinterpret_cast<uint32_t*>(into->get_Bits()->get_Data());
        for (uint64_t i = 0; i < uint64_t{W} * H; ++i) px[i] |= 0xFF000000u;
    });

    std::printf("view_bench: 1920 x 1080 24-bit state fitted into 1280 x 720\n");
    std::printf("  DrawCurrentState            %8.1f paints/s\n", viewRate);
    std::printf("  drawImage of a ready image  %8.1f paints/s (baseline)\n", baseRate);
    std::printf("  (parts: 24-to-32 conversion %.1f/s, fourth-byte pass %.1f/s)\n", convertRate, alphaRate);
    std::printf("  ratio                       %8.2f of the baseline (goal: 60 paints/s and at least 0.50)\n",
                viewRate / baseRate);
    std::printf("  a new frame every paint     %8.1f paints/s, baseline %.1f paints/s, ratio %.2f\n", newFrameRate,
                newFrameBaseRate, newFrameRate / newFrameBaseRate);
    return 0;
}
