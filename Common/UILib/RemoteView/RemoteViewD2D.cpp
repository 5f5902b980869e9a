/*
 * Turns the latest display state into one painted picture of the remote screen. A paint event
 * leads to DrawCurrentState, which picks a message screen, the single-monitor path or the
 * multi-monitor path; both paths get their pixels from GetMonitorBitmap, then draw the cursor,
 * then at most one overlay. GetMonitorBitmap keeps its images in monitorBitmaps from paint to
 * paint, and for 24-bit frames rewrites little more than the changed part of a row, so the cached
 * pixels must stay as the last call left them. Transforms are set and reset on the shared painter,
 * so the order of the drawing calls matters.
 */
#include "UILib/RemoteView/RemoteViewD2D.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>
#include <QPaintEvent>

#include "Base/Exception.h"
#include "Base/Log.h"
#include "Platform/Util.h"
#include "RemoteDisplay/Model/BitmapConverter.h"
#include "RemoteDisplay/Viewer/GraphicsDriverCheck.h"

namespace RemoteDisplay {

using Base::SmartPtr;

namespace {

// Appears only in the log text of GetMonitorBitmap; no method returns it.
constexpr uint32_t kE_INVALIDARG = 0x80070057u;

// The face of the drawn texts: "Segoe UI Light" where it is installed, else
// the system's sans serif.
QString TextFamily() {
    // Looked up once, at the first call, and kept for the life of the process, so a font installed
    // later is not noticed. The font database needs the application object, so no text format may
    // be made before that exists.
    static const QString family = []() {
        const QString wanted = QStringLiteral("Segoe UI Light");
        if (QFontDatabase::hasFamily(wanted)) return wanted;
        QFont sans;
        sans.setStyleHint(QFont::SansSerif);
        sans.setFamily(QStringLiteral("Sans Serif"));
        return QFontInfo(sans).family();
    }();
    return family;
}

// A text format: the size in device-independent pixels and a weight of 100
// to 900.
QFont MakeFormat(qreal size, int weight) {
    QFont f(TextFamily());
    // A pixel size, not a point size, so Qt does not scale it by the screen's resolution; a
    // fraction is cut off.
    f.setPixelSize(static_cast<int>(size));
    f.setWeight(static_cast<QFont::Weight>(weight));
    f.setStyle(QFont::StyleNormal);
    f.setStretch(QFont::Unstretched);
    return f;
}

// The pixel loops are built for the base instruction set and for AVX2 (the
// faster chosen when the processor has it); without clones under the
// sanitizers.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define HV_PIXEL_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define HV_PIXEL_LOOP
#endif

// Four 24-bit pixels (blue, green, red; 12 bytes) as RGB32 with the fourth
// byte 0xFF, from three words.
[[gnu::always_inline]] inline void Four24To32(const uint8_t* in, uint32_t out[4]) {
    // The 12 bytes are B0 G0 R0 B1, G1 R1 B2 G2, R2 B3 G3 R3. Read as little-endian words, a holds
    // pixel 0 and B1 in its top byte, so out[1] is B1 from a >> 24 plus G1 and R1 from b << 8. The
    // neighbour's byte that lands in the top of a result is covered by the 0xFF. memcpy is used
    // because a 24-bit row gives no 4-byte alignment.
    uint32_t a, b, c;
    std::memcpy(&a, in, 4);
    std::memcpy(&b, in + 4, 4);
    std::memcpy(&c, in + 8, 4);
    out[0] = a | 0xFF000000u;
    out[1] = (a >> 24) | (b << 8) | 0xFF000000u;
    out[2] = (b >> 16) | (c << 16) | 0xFF000000u;
    out[3] = (c >> 8) | 0xFF000000u;
}

// Built from single bytes, so the value is the same in either byte order; Four24To32 holds only
// for little-endian words.
[[gnu::always_inline]] inline uint32_t One24To32(const uint8_t* in) {
    return 0xFF000000u | uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16;
}

// count 24-bit pixels as RGB32: four pixels at a time, with no branch per
// pixel, a loop the compiler vectorises.
[[gnu::always_inline]] inline void Convert24To32(const uint8_t* __restrict in, uint32_t* __restrict out, size_t count) {
    size_t x = 0;
    // The bound x + 4 <= count keeps the 12-byte reads inside the row.
    if constexpr (std::endian::native == std::endian::little)
        for (; x + 4 <= count; x += 4) Four24To32(in + 3 * x, out + x);
    // Takes the pixels left over: with count 10, two groups of four go above and pixels 8 and 9
    // here. On a big-endian machine this loop does the whole row.
    for (; x < count; ++x) out[x] = One24To32(in + 3 * x);
}

// Must stay a multiple of 4, as BlockDiffers steps through a block in groups of four.
constexpr size_t kComparedPixels = 64;

// Whether the kComparedPixels pixels at out differ from the conversion of
// those at in.
[[gnu::always_inline]] inline bool BlockDiffers(const uint8_t* in, const uint32_t* out) {
    // Differences are gathered with OR and tested once at the end; leaving at the first difference
    // would put a branch in the loop and hinder vectorising. The converted pixel has 0xFF in its
    // fourth byte, so an output pixel that is still zero counts as different.
    uint32_t diff = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (size_t x = 0; x < kComparedPixels; x += 4) {
            uint32_t p[4];
            Four24To32(in + 3 * x, p);
            diff |= (p[0] ^ out[x]) | (p[1] ^ out[x + 1]) | (p[2] ^ out[x + 2]) | (p[3] ^ out[x + 3]);
        }
    } else {
        for (size_t x = 0; x < kComparedPixels; ++x) diff |= One24To32(in + 3 * x) ^ out[x];
    }
    return diff != 0;
}

// Makes a row of RGB32 pixels the conversion of a row of count 24-bit ones,
// converting only its damaged span: from the first block of pixels that
// differs from what the row holds to the last one (the few pixels after
// the last whole block always).
HV_PIXEL_LOOP void UpdateRow24To32(const uint8_t* __restrict in, uint32_t* __restrict out, size_t count) {
    // A row of 1366 pixels has 21 whole blocks (1344 pixels) and a tail of 22.
    const size_t blocks = count / kComparedPixels;
    size_t first = 0;
    while (first < blocks && !BlockDiffers(in + 3 * kComparedPixels * first, out + kComparedPixels * first)) ++first;
    // The search from the end stops at first, so an unchanged row gives last == first and the
    // conversion below gets a count of 0. If only pixels 100 to 200 changed, first is 1 and last
    // is 4, and pixels 64 to 255 are converted.
    size_t last = blocks;
    while (last > first && !BlockDiffers(in + 3 * kComparedPixels * (last - 1), out + kComparedPixels * (last - 1)))
        --last;
    Convert24To32(in + 3 * kComparedPixels * first, out + kComparedPixels * first, kComparedPixels * (last - first));
    // The tail is converted without a comparison; it is under 64 pixels, and none when the width
    // is a multiple of 64.
    const size_t tail = kComparedPixels * blocks;
    Convert24To32(in + 3 * tail, out + tail, count - tail);
}

// Red is in the lowest byte: 0x2DA649 gives red 0x49, green 0xA6 and blue 0x2D.
QColor FromColorRef(uint32_t colorRef, int alpha) {
    return QColor(colorRef & 0xFF, (colorRef >> 8) & 0xFF, (colorRef >> 16) & 0xFF, alpha);
}

}  // namespace

// ---------------------------------------------------------------------------

CD2DBitmapInfo::CD2DBitmapInfo(QImage bitmap, SmartPtr<CBitmapImage> buffer)
    : bitmapImage(std::move(buffer)), m_bitmap(std::move(bitmap)) {
    // Tests the member, since the parameter has already been moved from.
    if (m_bitmap.isNull()) HV_THROW(new Base::ArgumentNullException(u"Argument d2DBitmap is NULL"));
}

// The test comes before the assignment, so the image held so far survives the exception.
void CD2DBitmapInfo::set_D2DBitmap(QImage val) {
    if (val.isNull()) HV_THROW(new Base::ArgumentNullException(u"Argument val is NULL"));
    m_bitmap = std::move(val);
}

// ---------------------------------------------------------------------------

CRemoteViewD2D::CRemoteViewD2D(SmartPtr<CRemoteClientBase> remoteClient, QWidget* parent, Os::IClock* clock)
    : CBaseRemoteView(remoteClient, parent, clock),
      monitorBitmaps(new Base::Dictionary<int, SmartPtr<CD2DBitmapInfo>>()) {}

CRemoteViewD2D::~CRemoteViewD2D() { ReleaseD2DResources(); }

// The base view must exist before the drawing resources are made. The driver answer is taken once
// here and kept in driverIssue, which DrawCurrentState reads at each paint.
int CRemoteViewD2D::Create() {
    if (!CBaseRemoteView::Create()) return 0;
    if (!CreateD2DResources()) return 0;
    driverIssue = DetectCorvaneGraphicsDriverIssue();
    return 1;
}

QImage CRemoteViewD2D::MakeBackgroundTile() {
    QImage tile(400, 400, QImage::Format_RGB32);
    for (int y = 0; y < 400; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(tile.scanLine(y));
        for (int x = 0; x < 400; ++x) {
            // A hash of the position in unsigned arithmetic, where overflow wraps by definition,
            // so the same x and y give the same grain everywhere.
            uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u;
            h = (h ^ (h >> 13)) * 1274126177u;
            // Takes the better mixed upper bits. At (0, 0) the hash is 0, so n is -5 and the pixel
            // is 0x19, 0x1D, 0x23. With n within -5 to 5 no channel can leave 0 to 255, so no
            // clamping is needed.
            const int n = static_cast<int>((h >> 16) % 11) - 5;  // a fine grain of -5 .. 5
            row[x] = qRgb(0x1E + n, 0x22 + n, 0x28 + n);
        }
    }
    return tile;
}

// Runs from Create, and again from DrawCurrentState whenever resourcesMade is false. It can be
// repeated: brushes and fonts are overwritten and the cursor cache is replaced by a new one.
int CRemoteViewD2D::CreateD2DResources() {
    ReleaseD2DResources();
    textBrush = QColor(0xFF, 0xFF, 0xFF, 255);
    titleFormat = MakeFormat(60.0, 100);
    subtitleFormat = MakeFormat(16.0, 100);
    // One tile is computed for the process and shared by all views.
    static const QImage tile = MakeBackgroundTile();
    backgroundBrush = QBrush(tile);
    // Leaves resourcesMade false, so the next paint tries again.
    if (backgroundBrush.textureImage().isNull()) return 0;
    statisticsFormat = MakeFormat(12.0, 400);
    statisticsTextBrush = FromColorRef(0x00FF00, 255);
    statisticsBackgroundBrush = QColor(0, 0, 0, 150);
    overlayBrush = QColor(0, 0, 0, 180);
    pausedFormat = MakeFormat(30.0, 100);
    centeredFormat = MakeFormat(30.0, 100);
    progressBrush = FromColorRef(0x2DA649, 255);
    cursorCache = new CDirect2DCursorCache();
    resourcesMade = true;
    return cursorCache->Initialize();
}

// Clearing the flag is what makes the next paint build the resources again. The monitor images,
// fonts and cursor cache are left in place.
void CRemoteViewD2D::ReleaseD2DResources() {
    backgroundBrush = QBrush();
    resourcesMade = false;
}

// Paints the whole viewport, whatever region the event names.
void CRemoteViewD2D::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    DrawCurrentState(&painter, QRectF(0, 0, viewport()->width(), viewport()->height()));
}

// Judges the size of the images, not the monitor rectangles, and passes over monitors without an
// image. Either side is enough: 1920 x 1080 gives 0, but a 1080 x 1920 image gives 1 for its
// height.
int CRemoteViewD2D::IsAnyMonitorAbove1920x1080(SmartPtr<CDisplayState> s) {
    if (!s || !s->get_MonitorStates()) return 0;
    SmartPtr<MonitorStateList> monitors = s->get_MonitorStates();
    for (int i = 0; i < monitors->get_Count(); ++i) {
        SmartPtr<CBitmapImage> image = monitors->get_Item(i)->get_Image();
        if (image && (image->get_Width() > 1920 || image->get_Height() > 1080)) return 1;
    }
    return 0;
}

int CRemoteViewD2D::DrawCurrentState(QPainter* target, const QRectF& area) {
    if (!target) HV_THROW(new Base::ArgumentNullException(u"Argument pRT is NULL"));
    // Covers a paint that comes before Create or after ReleaseD2DResources.
    if (!resourcesMade) CreateD2DResources();
    target->setTransform(QTransform());
    // Counts 0 both for no state and for a state without a monitor list, so the branches below may
    // use the list once monitors is above 0.
    const int monitors = state && state->get_MonitorStates() ? state->get_MonitorStates()->get_Count() : 0;
    if (!state) {
        DrawMessageScreen(target, area, Base::String());
    } else if (monitors == 0) {
        // Nothing to show (a monitor selection that matches none, say).
        DrawMessageScreen(target, area, Base::String());
        if (ShowDiagnostics) DrawStatisticsOverlay(target);
    } else if (driverIssue && IsAnyMonitorAbove1920x1080(state)) {
        DrawMessageScreen(target, area, driverUpdateText);
    } else {
        // Several monitors can leave gaps between them, so the background goes down first over the
        // whole area. A single picture has background only at its margins, which are painted after
        // it.
        if (monitors > 1) {
            target->fillRect(area, backgroundBrush);
            DrawMultipleMonitors(target);
        } else {
            DrawSingleMonitor(target);
            DrawBorders(target, area);
        }
        if (ShowDiagnostics) DrawStatisticsOverlay(target);
    }
    // The caller gets its painter back without a leftover translation or rotation.
    target->setTransform(QTransform());
    return 1;
}

void CRemoteViewD2D::DrawMessageScreen(QPainter* target, const QRectF& area, const Base::String& subText) {
    target->setTransform(QTransform());
    target->fillRect(area, backgroundBrush);
    target->setPen(textBrush);
    target->setFont(titleFormat);
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
    target->drawText(QRectF(QPointF(50, 50), QPointF(area.right(), area.bottom())), flags,
                     QString::fromStdU16String(unavailableText.c_str()));
    // The subtitle has a fixed place 100 units below the title; a null or empty text leaves it
    // out.
    if (!subText.IsNull() && subText.get_Length() > 0) {
        target->setFont(subtitleFormat);
        target->drawText(QRectF(QPointF(50, 150), QPointF(area.right(), area.bottom())), flags,
                         QString::fromStdU16String(subText.c_str()));
    }
}

// Uses only the size of the area and measures from (0, 0). With a width of 1000 and margins of 100
// left and right, the strips are 0 to 100 and 900 to 1000. Strips may overlap in the corners,
// which does not show because the tile is opaque and keeps the same origin.
void CRemoteViewD2D::DrawBorders(QPainter* target, const QRectF& area) {
    SmartPtr<CBorderSizeDIP> dip = GetBorderSizeDIP();
    if (!dip) return;
    target->setTransform(QTransform());
    const qreal w = area.width(), h = area.height();
    if (dip->left > 0) target->fillRect(QRectF(QPointF(0, 0), QPointF(dip->left, h)), backgroundBrush);
    if (dip->right > 0) target->fillRect(QRectF(QPointF(w - dip->right, 0), QPointF(w, h)), backgroundBrush);
    if (dip->top > 0) target->fillRect(QRectF(QPointF(0, 0), QPointF(w, dip->top)), backgroundBrush);
    if (dip->bottom > 0) target->fillRect(QRectF(QPointF(0, h - dip->bottom), QPointF(w, h)), backgroundBrush);
}

QTransform CRemoteViewD2D::Translation(const CBorderSizeDIP& dip) const {
    // The scroll position is divided by the scale to match the margins' unit: a scrollX of 150 at
    // a scale of 1.5 moves the picture 100 to the left.
    const qreal sx = scroll.scrollX / scroll.dipScaleX, sy = scroll.scrollY / scroll.dipScaleY;
    return QTransform::fromTranslate(dip.left - sx, dip.top - sy);
}

// The width and height are those of the box on the screen, after the turn. swapped tells the
// caller to draw the picture with its sides exchanged, so that it fills that box once turned.
int CRemoteViewD2D::GetRotationTransform(CMonitorState* monitor, float width, float height, QTransform& matrix,
                                         int& swapped) {
    matrix = QTransform();
    swapped = 0;
    if (!monitor) return 1;
    // Clockwise on the screen, as the capture source means its rotations.
    switch (monitor->get_Rotation()) {
        case MONITOR_ROTATION_ROTATE90:
            // A product of QTransforms applies its left factor first: the turn about the origin,
            // then the shift back into the box. For a box of 1080 x 1920 the point (x, y) goes to
            // (1080 - y, x), so a picture drawn as 1920 x 1080 has its top left corner at (1080,
            // 0) and fills the box.
            matrix = QTransform().rotate(90) * QTransform::fromTranslate(width, 0);
            swapped = 1;
            break;
        case MONITOR_ROTATION_ROTATE180:
            matrix = QTransform().rotate(180) * QTransform::fromTranslate(width, height);
            break;
        case MONITOR_ROTATION_ROTATE270:
            // Here (x, y) goes to (y, height - x), so the picture's top left corner lands at the
            // bottom left of the box.
            matrix = QTransform().rotate(270) * QTransform::fromTranslate(0, height);
            swapped = 1;
            break;
        default:
            break;
    }
    return 1;
}

void CRemoteViewD2D::DrawBitmap(QPainter* target, const QRectF& destination, const QImage& bitmap) {
    target->setRenderHint(QPainter::SmoothPixmapTransform, true);
    target->setOpacity(1.0);
    target->drawImage(destination, bitmap);
}

// The order is the priority: a paused view hides a notification, and a notification hides the
// progress.
void CRemoteViewD2D::DrawOverlay(QPainter* target, const QRectF& area) {
    if (Paused && state)
        DrawPausedOverlay(target, area);
    else if (IsNotificationVisible())
        DrawNotificationOverlay(target, area);
    else if (IsProgressVisible())
        DrawProgressOverlay(target, area);
}

void CRemoteViewD2D::DrawSingleMonitor(QPainter* target) {
    SmartPtr<CBorderSizeDIP> dip = GetBorderSizeDIP();
    if (!dip || !state) return;
    SmartPtr<CMonitorState> monitor = state->get_MonitorStates()->get_Item(0);
    QTransform rotation;
    int swapped = 0;
    GetRotationTransform(monitor.Get(), dip->width, dip->height, rotation, swapped);
    const QTransform t = Translation(*dip);
    // The turn happens inside the picture's box, before the margins and the scroll offset move it;
    // the other order would turn the offset too.
    target->setTransform(rotation * t);
    SmartPtr<CBitmapImage> image = monitor->get_Image();
    // A null image gives a null bitmap, so the image may be used without a test after the return
    // below.
    QImage* bitmap = GetMonitorBitmap(0, image);
    if (!bitmap) {
        target->setTransform(QTransform());
        return;
    }
    qreal w, h;
    // At actual size the image's own pixels set the size, which is already that of the unturned
    // picture. Otherwise the box is the size on the screen, so a quarter turn exchanges the sides:
    // a box of 600 x 1000 is drawn as 1000 x 600.
    if (ScaleMode == ActualSize) {
        w = image->get_Width() / dpiScaleX;
        h = image->get_Height() / dpiScaleY;
    } else {
        w = dip->width;
        h = dip->height;
        if (swapped) std::swap(w, h);
    }
    DrawBitmap(target, QRectF(0, 0, w, h), *bitmap);
    // DrawCursor works out its own place in the viewport, so it needs the plain transform.
    target->setTransform(QTransform());
    DrawCursor(target);
    // Only the translation, without the rotation, so that overlay texts stay upright on a turned
    // monitor.
    target->setTransform(t);
    DrawOverlay(target, QRectF(0, 0, w, h));
    target->setTransform(QTransform());
}

void CRemoteViewD2D::DrawMultipleMonitors(QPainter* target) {
    SmartPtr<CBorderSizeDIP> dip = GetBorderSizeDIP();
    if (!dip || !state) return;
    const Win32::RECT bounds = state->GetBoundingRect();
    // Widened to double before the subtraction, so far-apart coordinates cannot overflow an
    // integer.
    const double bw = (double(bounds.right) - bounds.left) / dpiScaleX;
    const double bh = (double(bounds.bottom) - bounds.top) / dpiScaleY;
    // An empty bounding rectangle gets a scale of 1 instead of a division by zero.
    const double sx = (ScaleMode == ActualSize || bw <= 0) ? 1.0 : dip->width / bw;
    const double sy = (ScaleMode == ActualSize || bh <= 0) ? 1.0 : dip->height / bh;
    const QTransform t = Translation(*dip);
    SmartPtr<MonitorStateList> monitors = state->get_MonitorStates();
    for (int i = 0; i < monitors->get_Count(); ++i) {
        SmartPtr<CMonitorState> monitor = monitors->get_Item(i);
        QImage* bitmap = GetMonitorBitmap(i, monitor->get_Image());
        if (!bitmap) {
            // The rest of this paint is skipped.
            target->setTransform(QTransform());
            return;
        }
        const Win32::RECT rc = monitor->get_Rect();
        // Positions are taken from the corner of the bounding rectangle, because a monitor left of
        // or above the main one has negative coordinates. With bounds.left -1920, rc.left 0, a DPI
        // scale of 1.25 and sx 0.5, the left edge is 1920 / 1.25 * 0.5 = 768.
        const QRectF r(QPointF((double(rc.left) - bounds.left) / dpiScaleX * sx, (double(rc.top) - bounds.top) / dpiScaleY * sy),
                       QPointF((double(rc.right) - bounds.left) / dpiScaleX * sx,
                               (double(rc.bottom) - bounds.top) / dpiScaleY * sy));
        QTransform rotation;
        int swapped = 0;
        GetRotationTransform(monitor.Get(), static_cast<float>(r.width()), static_cast<float>(r.height()), rotation,
                             swapped);
        QRectF destination(0, 0, swapped ? r.height() : r.width(), swapped ? r.width() : r.height());
        // Three steps from left to right: turn within the monitor's own box, move to its place in
        // the desktop, then apply margins and scroll.
        target->setTransform(rotation * QTransform::fromTranslate(r.left(), r.top()) * t);
        DrawBitmap(target, destination, *bitmap);
    }
    target->setTransform(QTransform());
    DrawCursor(target);
    target->setTransform(t);
    DrawOverlay(target, QRectF(0, 0, dip->width, dip->height));
    target->setTransform(QTransform());
}

// Keyed by the monitor's position in the list. A failure returns null before the cache entry is
// replaced, so the entry stays for the next call.
QImage* CRemoteViewD2D::GetMonitorBitmap(int key, SmartPtr<CBitmapImage> image) {
    if (!image) return nullptr;
    const uint32_t w = image->get_Width(), h = image->get_Height();
    // The limit lets the sizes be cast to int, and pitch * h fits easily in 64 bits.
    if (w == 0 || h == 0 || w > 32767 || h > 32767) return nullptr;
    const uint64_t pitch = uint64_t{w} * 4;
    SmartPtr<CD2DBitmapInfo> info;
    monitorBitmaps->TryGetValue(key, info);
    QImage* current = info ? &info->get_D2DBitmap() : nullptr;
    const bool sameSize =
        current && current->width() == static_cast<int>(w) && current->height() == static_cast<int>(h);
    SmartPtr<CBitmapImage> buffer = info ? info->bitmapImage : nullptr;
    QImage fresh;
    QImage* bitmap = sameSize ? current : nullptr;

    if (image->get_BitsPerPixel() != 32) {
        // The conversion buffer is the drawing image's memory: the depth
        // conversion writes the pixels where they are drawn from.
        if (!buffer || buffer->get_Width() != w || buffer->get_Height() != h) {
            // The zeros matter: their fourth byte differs from the 0xFF of a converted pixel, so
            // UpdateRow24To32 finds every block changed and fills the whole first frame.
            SmartPtr<Base::ByteArray> bytes = CBitmapImage::NewZeroedBuffer(pitch * h);
            if (!bytes) return nullptr;
            buffer = new CBitmapImage(w, h, 32, bytes);
        }
        uchar* memory = buffer->get_Bits()->get_Data();
        // After 32-bit frames the cached image may own its memory; it is then laid anew over the
        // buffer. constBits is used for the comparison because bits could detach the image and
        // copy its pixels.
        if (!bitmap || bitmap->constBits() != memory) {
            // This QImage does not own the pixels, so the buffer has to be stored beside it for as
            // long as it is drawn.
            fresh = QImage(memory, static_cast<int>(w), static_cast<int>(h), static_cast<qsizetype>(pitch),
                           QImage::Format_RGB32);
            if (fresh.isNull()) return nullptr;
            bitmap = &fresh;
        }
        SmartPtr<Base::ByteArray> srcBits = image->get_Bits();
        const uint64_t srcStride = image->get_Stride();
        const uint64_t rowBytes = uint64_t{w} * 3;
        // The stride may be larger than the pixels need (1366 pixels take 4098 bytes, often padded
        // to 4100), but not smaller, and the data must cover all rows. Whatever fails this goes to
        // the general converter.
        if (image->get_BitsPerPixel() == 24 && srcBits && srcStride >= rowBytes &&
            srcBits->get_Length() >= srcStride * h) {
            // The common depth in one pass, the fourth byte set as the pixels
            // are written; of each row only the span that differs from what
            // the image holds (nothing of a frame drawn before).
            const uint8_t* from = srcBits->get_Data();
            for (uint32_t y = 0; y < h; ++y)
                UpdateRow24To32(from + y * srcStride, reinterpret_cast<uint32_t*>(memory + y * pitch), w);
        } else {
            if (!CBitmapConverter::ConvertImageDepth(image, buffer)) return nullptr;
            // RGB32 wants the fourth byte 0xFF; the conversion leaves it 0.
            uint32_t* px = reinterpret_cast<uint32_t*>(memory);
            const uint64_t count = uint64_t{w} * h;
            for (uint64_t i = 0; i < count; ++i) px[i] |= 0xFF000000u;
        }
    } else {
        // An image of the right size is refilled in place, even one laid over an earlier
        // conversion buffer.
        if (!bitmap) {
            fresh = QImage(static_cast<int>(w), static_cast<int>(h), QImage::Format_RGB32);
            if (fresh.isNull()) return nullptr;
            bitmap = &fresh;
        }
        SmartPtr<Base::ByteArray> bits = image->get_Bits();
        // Tested before any pixel is copied, so the loop cannot read past the end of the data.
        if (!bits || bits->get_Length() < pitch * h) {
            Base::g_Log.Write(Base::CLog::LevelError, u"ID2D1Bitmap::CopyFromMemory failed (0x%08X)", kE_INVALIDARG);
            return nullptr;
        }
        // The state's pixels are read-only: copied, the fourth byte set.
        const uint8_t* from = bits->get_Data();
        for (uint32_t y = 0; y < h; ++y) {
            const uint32_t* in = reinterpret_cast<const uint32_t*>(from + y * pitch);
            uint32_t* out = reinterpret_cast<uint32_t*>(bitmap->scanLine(static_cast<int>(y)));
            for (uint32_t x = 0; x < w; ++x) out[x] = in[x] | 0xFF000000u;
        }
    }
    if (info) {
        // The image is replaced before the buffer: until then the old image may still point into
        // the old buffer, which the next line can free.
        if (bitmap == &fresh) info->set_D2DBitmap(std::move(fresh));
        if (image->get_BitsPerPixel() != 32) info->bitmapImage = buffer;
    } else {
        // Without an entry there was no image to reuse, so fresh has been filled by here and the
        // constructor's null test passes.
        info = new CD2DBitmapInfo(std::move(fresh), image->get_BitsPerPixel() != 32 ? buffer : nullptr);
        monitorBitmaps->set_Item(key, info);
    }
    // Points into the cache entry, not at the local fresh, and holds until a later call replaces
    // the image for this key.
    return &info->get_D2DBitmap();
}

void CRemoteViewD2D::DrawCursor(QPainter* target) {
    // Cleared first, so every early return below reports that no cursor was drawn.
    remoteCursorDrawn = 0;
    if (!drawRemoteCursor || !state || !cursorCache) return;
    SmartPtr<CCursorState> cursor = state->get_CursorState();
    if (!cursor || !(cursor->get_Flags() & CURSOR_SHOWING)) return;
    SmartPtr<CDirect2DCursorData> data = cursorCache->GetCursorData(cursor);
    if (!data) return;
    int x = 0, y = 0;
    double scaleX = 1, scaleY = 1;
    // The mapped point is in device pixels, hence the division by the DPI scale below. The
    // returned scales are not used: the cursor keeps its own size when the picture is scaled.
    if (!MapFromRemote(QPoint(cursor->get_X(), cursor->get_Y()), &x, &y, &scaleX, &scaleY)) return;
    // The hotspot, not the corner, belongs on the mapped point: x 300 with a hotspot of 10 at a
    // DPI scale of 2 gives a left edge of 145.
    const qreal left = x / dpiScaleX - data->get_HotspotX() / dpiScaleX;
    const qreal top = y / dpiScaleY - data->get_HotspotY() / dpiScaleY;
    const QImage& bitmap = data->get_Bitmap();
    target->setRenderHint(QPainter::SmoothPixmapTransform, true);
    target->drawImage(QRectF(left, top, bitmap.width() / dpiScaleX, bitmap.height() / dpiScaleY), bitmap);
    remoteCursorDrawn = 1;
}

int CRemoteViewD2D::DrawPausedOverlay(QPainter* target, const QRectF& area) {
    if (!target) HV_THROW(new Base::ArgumentNullException(u"Argument pRT is NULL"));
    target->fillRect(area, overlayBrush);
    target->setPen(textBrush);
    target->setFont(pausedFormat);
    target->drawText(QRectF(QPointF(10, 10), QPointF(area.right(), area.bottom())), Qt::AlignLeft | Qt::AlignTop,
                     QString::fromStdU16String(pausedText.c_str()));
    return 1;
}

namespace {

// 550 x 100 centred at the top, wider where the text on one line needs more
// (up to the area less 20 pixels each side), taller where the text wrapped
// in the painter's font needs more lines (no line is cut), never below the
// area.
QRectF NotificationBox(const QRectF& area, QPainter* target, const QString& text) {
    const qreal cx = area.left() + (area.right() - area.left()) / 2;
    // Measured in a huge rectangle without word wrap, to get the width of the unwrapped text. The
    // painter's current font is used, so callers set the font first.
    const qreal oneLine =
        std::ceil(target->boundingRect(QRectF(0, 0, 100000, 100000), Qt::AlignLeft | Qt::AlignTop, text).width());
    const qreal widest = std::max<qreal>(550, area.right() - area.left() - 40);
    // The 56 is the 28 of padding on each side that the callers take off again with adjusted; 2
    // more allow for rounding. In an area 1000 wide, a text of 700 gives a box of 758, while one
    // of 2000 gets 960 and wraps.
    const qreal width = std::min(widest, std::max<qreal>(550, oneLine + 56 + 2));
    const QRectF needed = target->boundingRect(QRectF(0, 0, width - 56, 100000),
                                               Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text);
    const qreal room = std::max<qreal>(100, area.bottom() - area.top() - 40);
    // Wrapped text 80 high gives a box of 136; the minimum is 100 and room is the upper limit.
    const qreal height = std::min(room, std::max<qreal>(100, std::ceil(needed.height()) + 56));
    return QRectF(QPointF(cx - width / 2, area.top() + 20), QPointF(cx + width / 2, area.top() + 20 + height));
}

}  // namespace

int CRemoteViewD2D::DrawNotificationOverlay(QPainter* target, const QRectF& area) {
    if (!target) HV_THROW(new Base::ArgumentNullException(u"Argument pRT is NULL"));
    // A null pointer must not reach the string conversion, so it becomes an empty text.
    const QString text = QString::fromStdU16String(notificationText.c_str() ? notificationText.c_str() : u"");
    target->setFont(centeredFormat);
    const QRectF box = NotificationBox(area, target, text);
    target->setRenderHint(QPainter::Antialiasing, true);
    target->setPen(Qt::NoPen);
    target->setBrush(overlayBrush);
    target->drawRoundedRect(box, 20, 20);
    target->setPen(textBrush);
    target->drawText(box.adjusted(28, 28, -28, -28), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text);
    return 1;
}

int CRemoteViewD2D::DrawProgressOverlay(QPainter* target, const QRectF& area) {
    if (!target) HV_THROW(new Base::ArgumentNullException(u"Argument pRT is NULL"));
    const unsigned range = clipboardProgress->GetRange();
    // A range of 0 has no fraction to show; nothing is drawn and the division below is avoided.
    if (range == 0) return 1;
    // Clamped, so a position beyond the range cannot draw the bar outside its box.
    const double fraction = std::clamp(static_cast<double>(clipboardProgress->GetPosition()) / range, 0.0, 1.0);
    // The percentage is cut, not rounded: 999 of 1000 shows 99%, and 100% appears only at the end.
    const Base::String label =
        Base::String::Format(u"%s %d%%", clipboardProgressText, static_cast<int32_t>(fraction * 100));
    const QString text = QString::fromStdU16String(label.c_str());
    target->setFont(centeredFormat);
    const QRectF box = NotificationBox(area, target, text);
    target->setRenderHint(QPainter::Antialiasing, true);
    target->setPen(Qt::NoPen);
    target->setBrush(overlayBrush);
    target->drawRoundedRect(box, 20, 20);
    target->setBrush(progressBrush);
    // The bar has the box's full height and grows from its left edge; the text is drawn last to
    // stay readable above it.
    target->drawRoundedRect(
        QRectF(QPointF(box.left(), box.top()), QPointF(box.left() + fraction * box.width(), box.bottom())), 20, 20);
    target->setPen(textBrush);
    target->drawText(box.adjusted(28, 28, -28, -28), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text);
    return 1;
}

void CRemoteViewD2D::DrawStatisticsOverlay(QPainter* target) {
    const double now = frameClock.GetElapsedMillisecondsExact();
    // Called at every paint, outside the test below, because each paint is one frame to be timed.
    const double mean = frameTimer.Lap();
    const double elapsed = now - lastStatisticsTime;
    // The text is rebuilt at most once in 800 ms and redrawn unchanged in between. Rates use the
    // time that really passed: 90000 bytes in 900 ms make 100000 per second.
    if (elapsed > 800) {
        lastStatisticsTime = now;
        const double fps = mean > 0 ? 1000.0 / mean : 0.0;
        const Transports::ChannelStatistics stats = client->GetChannelStatistics();
        const uint64_t sent = stats.BytesSent, received = stats.BytesReceived;
        const double seconds = elapsed / 1000.0;
        // A counter lower than last time gives a rate of 0; the unsigned subtraction would
        // otherwise wrap to a huge number.
        const uint64_t receiveRate =
            received >= lastBytesReceived ? static_cast<uint64_t>((received - lastBytesReceived) / seconds) : 0;
        const uint64_t sendRate = sent >= lastBytesSent ? static_cast<uint64_t>((sent - lastBytesSent) / seconds) : 0;
        SmartPtr<CBitmapImage> first = state ? state->GetFirstMonitorImage() : nullptr;
        const int32_t width = first ? static_cast<int32_t>(first->get_Width()) : 0;
        const int32_t height = first ? static_cast<int32_t>(first->get_Height()) : 0;
        const int32_t depth = first ? static_cast<int32_t>(first->get_BitsPerPixel()) : 0;
        statisticsText = Base::String::Format(
            u"%d x %d pixels, Color Depth: %d\nFPS: %.0f\nReceive: %s\nSend: %s\nBytes Received: %s, Sent: %s", width,
            height, depth, fps, Platform::CUtil::FormatBitRate(receiveRate), Platform::CUtil::FormatBitRate(sendRate),
            Platform::CUtil::FormatByteSize(received), Platform::CUtil::FormatByteSize(sent));
        // Stored only when the text is rebuilt, so that the byte differences and elapsed cover the
        // same interval.
        lastBytesSent = sent;
        lastBytesReceived = received;
    }
    target->setTransform(QTransform());
    const QString text = QString::fromStdU16String(statisticsText.c_str() ? statisticsText.c_str() : u"");
    // Saved and restored so that the font, pen and clip set here do not reach later drawing.
    target->save();
    target->setFont(statisticsFormat);
    // 220 x 85 at least, and as large as the text in this side's font needs:
    // no line is cut.
    const QRectF needed = target->boundingRect(QRectF(0, 0, 100000, 100000), Qt::AlignLeft | Qt::AlignTop, text);
    const QRectF box(0, 0, std::max(220.0, std::ceil(needed.width()) + 2), std::max(85.0, std::ceil(needed.height()) + 2));
    statisticsBox = box.toAlignedRect();
    target->fillRect(box, statisticsBackgroundBrush);
    target->setClipRect(box);
    target->setPen(statisticsTextBrush);
    target->drawText(box, Qt::AlignLeft | Qt::AlignTop, text);
    target->restore();
}

}  // namespace RemoteDisplay
