#pragma once
// CRemoteViewD2D: the view the remote-screen frame creates. It adds the
// drawing to CBaseRemoteView: every paint draws the latest state copy with a
// QPainter, keeping one RGB32 QImage per monitor position (refilled, remade
// only when the size changes) with its 32-bit conversion buffer for other
// depths, the cursor shapes of CDirect2DCursorCache, and the overlays:
// paused, notification, clipboard-file progress, statistics, and the
// full-window "Desktop Unavailable" screen (also for a state without
// monitors).
//
// DrawCurrentState draws into any QPainter (the paint event's, or a QImage's
// in tests) over an area in device-independent pixels; the view's geometry
// (client size, scroll position, scale) is the viewport's.
#include <cstdint>

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QTransform>

#include "Base/Dictionary.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "RemoteDisplay/Model/BitmapImage.h"
#include "UILib/RemoteView/BaseRemoteView.h"
#include "UILib/RemoteView/Direct2DCursorCache.h"

class QPainter;

namespace RemoteDisplay {

// One monitor's drawing image and its conversion buffer. For an image that is
// not 32 bits per pixel the drawing image is laid over the buffer's memory
// (the buffer is declared first, so it outlives the image).
class CD2DBitmapInfo : public virtual Base::Object {
public:
    // A null image: ArgumentNullException "Argument d2DBitmap is NULL".
    CD2DBitmapInfo(QImage bitmap, Base::SmartPtr<CBitmapImage> bitmapImage);

    QImage& get_D2DBitmap() { return m_bitmap; }
    // A null image: ArgumentNullException "Argument val is NULL".
    void set_D2DBitmap(QImage val);
    Base::SmartPtr<CBitmapImage> bitmapImage;

private:
    QImage m_bitmap;  // Format_RGB32
};

class CRemoteViewD2D : public CBaseRemoteView {
public:
    // Null client: ArgumentNullException "Argument remoteClient is NULL".
    explicit CRemoteViewD2D(Base::SmartPtr<CRemoteClientBase> client, QWidget* parent = nullptr,
                            Os::IClock* clock = nullptr);
    ~CRemoteViewD2D() override;

    // Base creation, the drawing resources, and the graphics-driver answer.
    int Create() override;

    int CreateD2DResources();
    void ReleaseD2DResources();
    // Null target: ArgumentNullException "Argument pRT is NULL". 1 when drawn.
    int DrawCurrentState(QPainter* target, const QRectF& area);
    // The monitor image for a position, refilled from `image`; null on failure.
    QImage* GetMonitorBitmap(int key, Base::SmartPtr<CBitmapImage> image);
    int GetRotationTransform(CMonitorState* monitor, float width, float height, QTransform& matrix, int& swapped);
    int IsAnyMonitorAbove1920x1080(Base::SmartPtr<CDisplayState> displayState);

    void DrawSingleMonitor(QPainter* target);
    void DrawMultipleMonitors(QPainter* target);
    void DrawBorders(QPainter* target, const QRectF& area);
    void DrawMessageScreen(QPainter* target, const QRectF& area, const Base::String& subText);
    void DrawCursor(QPainter* target);
    int DrawPausedOverlay(QPainter* target, const QRectF& area);
    int DrawNotificationOverlay(QPainter* target, const QRectF& area);
    int DrawProgressOverlay(QPainter* target, const QRectF& area);
    void DrawStatisticsOverlay(QPainter* target);

    // The 400 x 400 dark background tile (made in code, the same every time).
    static QImage MakeBackgroundTile();

    int get_DriverIssue() const { return driverIssue; }
    void set_DriverIssue(int value) { driverIssue = value; }
    Base::String get_StatisticsText() const { return statisticsText; }
    // The statistics box of the last paint, in device pixels of the viewport:
    // 220 x 85 at least, and as large as its text needs in the view's font.
    QRect get_StatisticsBox() const { return statisticsBox; }
    Base::SmartPtr<CDirect2DCursorCache> get_CursorCache() const { return cursorCache; }
    Base::SmartPtr<Base::Dictionary<int, Base::SmartPtr<CD2DBitmapInfo>>> get_MonitorBitmaps() const {
        return monitorBitmaps;
    }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    // The translation T: the margins less the scroll offset, in DIPs.
    QTransform Translation(const CBorderSizeDIP& dip) const;
    // At most one overlay over `area`.
    void DrawOverlay(QPainter* target, const QRectF& area);
    void DrawBitmap(QPainter* target, const QRectF& destination, const QImage& bitmap);

    bool resourcesMade = false;
    QBrush backgroundBrush;
    QColor textBrush;
    QFont titleFormat;
    QFont subtitleFormat;
    QColor overlayBrush;
    QFont pausedFormat;
    QFont centeredFormat;
    QFont statisticsFormat;
    QColor statisticsBackgroundBrush;
    QColor statisticsTextBrush;
    QColor progressBrush;
    Base::SmartPtr<CDirect2DCursorCache> cursorCache;
    Base::SmartPtr<Base::Dictionary<int, Base::SmartPtr<CD2DBitmapInfo>>> monitorBitmaps;
    int driverIssue = 0;
    QRect statisticsBox;
};

}  // namespace RemoteDisplay
