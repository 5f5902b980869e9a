/*
 * Paints bars, menus, tabs, dock titles and ribbon parts in a flat look on top of Qt's Fusion
 * style. Qt enters through drawPrimitive and drawControl, which turn style options into calls of
 * the drawing operations or of DrawMenuItem; elements not handled there go on to Fusion. The
 * operations paint with Fill, Frame and Line, in fixed colours or in those GetSysColor reads from
 * m_colors. That table is filled from the application palette on construction and again when the
 * palette changes. The check mark image is read on first use and then shared.
 */
#include "UILib/Kit/VisualManagerWindows10.h"

#include <cmath>

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QImageReader>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

#include "UILib/Kit/UiUtil.h"

namespace UILib {

using namespace Win32;

namespace {

// The system colours by the palette roles they are read from.
struct SysColorRole {
    // The COLOR_ value is also the slot in m_colors and is used there without a range check, so it
    // must stay below COLOR_COUNT.
    int index;
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
};
// The order is free, since each entry names its own slot. The palette group matters as much as the
// role: COLOR_GRAYTEXT is the Text role of the Disabled group, and the inactive captions read the
// Inactive group.
constexpr SysColorRole kSysColors[] = {
    {COLOR_SCROLLBAR, QPalette::Active, QPalette::Button},
    {COLOR_BACKGROUND, QPalette::Active, QPalette::Window},
    {COLOR_ACTIVECAPTION, QPalette::Active, QPalette::Highlight},
    {COLOR_INACTIVECAPTION, QPalette::Inactive, QPalette::Highlight},
    {COLOR_MENU, QPalette::Active, QPalette::Window},
    {COLOR_WINDOW, QPalette::Active, QPalette::Base},
    {COLOR_WINDOWFRAME, QPalette::Active, QPalette::WindowText},
    {COLOR_MENUTEXT, QPalette::Active, QPalette::Text},
    {COLOR_WINDOWTEXT, QPalette::Active, QPalette::Text},
    {COLOR_CAPTIONTEXT, QPalette::Active, QPalette::HighlightedText},
    {COLOR_ACTIVEBORDER, QPalette::Active, QPalette::Window},
    {COLOR_INACTIVEBORDER, QPalette::Active, QPalette::Window},
    {COLOR_APPWORKSPACE, QPalette::Active, QPalette::Mid},
    {COLOR_HIGHLIGHT, QPalette::Active, QPalette::Highlight},
    {COLOR_HIGHLIGHTTEXT, QPalette::Active, QPalette::HighlightedText},
    {COLOR_BTNFACE, QPalette::Active, QPalette::Button},
    {COLOR_BTNSHADOW, QPalette::Active, QPalette::Dark},
    {COLOR_GRAYTEXT, QPalette::Disabled, QPalette::Text},
    {COLOR_BTNTEXT, QPalette::Active, QPalette::ButtonText},
    {COLOR_INACTIVECAPTIONTEXT, QPalette::Inactive, QPalette::HighlightedText},
    {COLOR_BTNHIGHLIGHT, QPalette::Active, QPalette::Light},
    {COLOR_3DDKSHADOW, QPalette::Active, QPalette::Shadow},
    {COLOR_3DLIGHT, QPalette::Active, QPalette::Midlight},
    {COLOR_INFOTEXT, QPalette::Active, QPalette::ToolTipText},
    {COLOR_INFOBK, QPalette::Active, QPalette::ToolTipBase},
    {COLOR_HOTLIGHT, QPalette::Active, QPalette::Link},
    {COLOR_GRADIENTACTIVECAPTION, QPalette::Active, QPalette::Highlight},
    {COLOR_GRADIENTINACTIVECAPTION, QPalette::Inactive, QPalette::Highlight},
    {COLOR_MENUHILIGHT, QPalette::Active, QPalette::Highlight},
    {COLOR_MENUBAR, QPalette::Active, QPalette::Window},
};

// The constants from here on do not follow the palette, unlike what GetSysColor returns.
constexpr COLORREF kMenuHighlightFill = RGB(237, 244, 252);
constexpr COLORREF kMenuHighlightFrame = RGB(168, 210, 253);
constexpr COLORREF kCheckHighlightedFill = RGB(194, 222, 252);
constexpr COLORREF kCheckHighlightedFrame = RGB(95, 162, 230);
constexpr COLORREF kCheckFill = RGB(206, 229, 252);
constexpr COLORREF kCheckFrame = RGB(100, 165, 230);
constexpr COLORREF kMainPanelMenuFill = RGB(251, 252, 253);
constexpr COLORREF kMenuFrameFill = RGB(254, 254, 255);
constexpr COLORREF kQuickAccessPopupFill = RGB(255, 0, 0);
// The side of one mark in the check image, which holds two of them one above the other: the check
// mark from y = 0, the radio mark from y = 16.
constexpr int kCheckImageSize = 16;

// A label as the tabs and panel captions have it: inset by 1 pixel, its width
// made odd, moved up 1 pixel.
QRect LabelRect(const QRect& rect) {
    // For a 100 by 24 rectangle at (0, 0) the inset gives 98 by 22 at (1, 1), the even width
    // becomes 97, and the shift puts the top back at 0. An odd width has a true middle column for
    // centred text.
    QRect label = rect.adjusted(1, 1, -1, -1);
    if (label.width() % 2 == 0) label.setWidth(label.width() - 1);
    return label.translated(0, -1);
}

}  // namespace

// The proxy style takes ownership of the Fusion style. The application object should exist by now:
// without it no event filter is installed, so later palette changes would not reach this style.
CVisualManagerWindows10::CVisualManagerWindows10() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {
    OnUpdateSystemColors();
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

// Qt drops a destroyed object from the event filter lists, so the filter needs no removal here.
CVisualManagerWindows10::~CVisualManagerWindows10() = default;

const QImage& CVisualManagerWindows10::CheckImages() const {
    // A failed read is kept as a null image and not tried again, which is why users of the image
    // test isNull() first.
    if (!m_checkImages) {
        // Read as the PNG it is: guessing the format would load every image
        // format plug-in to ask it first.
        QImageReader reader(QStringLiteral(":/UILib/240.png"), "png");
        reader.setAutoDetectImageFormat(false);
        m_checkImages = reader.read();
    }
    return *m_checkImages;
}

void CVisualManagerWindows10::OnUpdateSystemColors() {
    // The application palette needs a GUI application. With none, or with a plain
    // QCoreApplication, the cast gives null and a default palette is used.
    const QPalette palette = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::palette()
                                                                                           : QPalette();
    // Slots that kSysColors does not list read as black.
    m_colors.fill(RGB(0, 0, 0));
    for (const SysColorRole& entry : kSysColors)
        m_colors[static_cast<size_t>(entry.index)] = FromQColor(palette.color(entry.group, entry.role));
    // The brushes are copies of colours and have to be rebuilt on each update, after the table is
    // filled, because the frame brush reads COLOR_WINDOWFRAME back from it. GetTabFrameColors
    // hands both out.
    AccentBrush = QBrush(ToQColor(AccentColor));
    FrameBrush = QBrush(ToQColor(GetSysColor(COLOR_WINDOWFRAME)));
}

COLORREF CVisualManagerWindows10::GetSysColor(int index) const {
    // An index outside the table gives black instead of reading past the array.
    if (index < 0 || index >= COLOR_COUNT) return RGB(0, 0, 0);
    return m_colors[static_cast<size_t>(index)];
}

// A filter on the application object sees the events of every object in its thread, so the watched
// object is compared too, and the table is rebuilt only for the application's own event. The event
// is not consumed here; it goes on to the base class.
bool CVisualManagerWindows10::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance())
        OnUpdateSystemColors();
    return QProxyStyle::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Pieces

void CVisualManagerWindows10::Fill(QPainter& painter, const QRect& rect, COLORREF color) const {
    painter.fillRect(rect, ToQColor(color));
}

void CVisualManagerWindows10::Frame(QPainter& painter, const QRect& rect, COLORREF color) const {
    // Needed because the strips below have a fixed thickness of 1: a rectangle of width 0 and
    // height 10 would still get two vertical lines.
    if (rect.width() <= 0 || rect.height() <= 0) return;
    const QColor c = ToQColor(color);
    // The four strips lie inside the rectangle, so a frame must be drawn after the fill or the
    // fill would cover it. Corners are painted twice, which does not show with opaque colours.
    painter.fillRect(QRect(rect.left(), rect.top(), rect.width(), 1), c);
    painter.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), c);
    painter.fillRect(QRect(rect.left(), rect.top(), 1, rect.height()), c);
    painter.fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), c);
}

void CVisualManagerWindows10::Line(QPainter& painter, QPoint from, QPoint to, COLORREF color) const {
    // Both end points belong to the line: (5, 2) to (9, 2) fills 5 by 1 pixels. It serves
    // horizontal and vertical lines only; a slanted pair would fill the whole box between the
    // points.
    painter.fillRect(QRect(from, to).normalized(), ToQColor(color));
}

// A checked button counts as pressed as well, so operations that test only StatePressed show it
// too; a disabled one is never highlighted. A checked, enabled button under the mouse gives
// StatePressed, StateChecked and StateHighlighted. The menu, edit box and drop-down bits are not
// derived from a style option here; a caller that needs them has to add them.
UINT CVisualManagerWindows10::StateOf(const QStyleOption* option) {
    UINT state = 0;
    if (!option) return state;
    if (option->state & (QStyle::State_Sunken | QStyle::State_On)) state |= StatePressed;
    if (option->state & QStyle::State_On) state |= StateChecked;
    if ((option->state & QStyle::State_MouseOver) && (option->state & QStyle::State_Enabled)) state |= StateHighlighted;
    if (!(option->state & QStyle::State_Enabled)) state |= StateDisabled;
    if (option->state & QStyle::State_HasFocus) state |= StateFocused;
    return state;
}

// ---------------------------------------------------------------------------
// The framework's operations

void CVisualManagerWindows10::OnFillBarBackground(QPainter& painter, const QRect& rect) const {
    Fill(painter, rect, GetSysColor(COLOR_WINDOW));
}

void CVisualManagerWindows10::OnDrawStatusBarSizeBox(QPainter& painter, const QRect& rect) const {
    Fill(painter, rect, GetSysColor(COLOR_WINDOW));
}

// Like the other operations that return a COLORREF, it paints the background only and leaves the
// text to the caller, who gets the colour for it. The painter's pen is not touched.
COLORREF CVisualManagerWindows10::OnDrawMenuLabel(QPainter& painter, const QRect& rect) const {
    Fill(painter, rect, PanelColor);
    return GetSysColor(COLOR_WINDOWTEXT);
}

COLORREF CVisualManagerWindows10::OnDrawPaneCaption(QPainter& painter, const QRect& rect) const {
    Fill(painter, rect, GetSysColor(COLOR_INACTIVEBORDER));
    return CLR_DEFAULT_TEXT;
}

void CVisualManagerWindows10::OnFillButtonInterior(QPainter& painter, const QRect& rect, UINT state) const {
    // Pressed and hovered buttons share one fill; the difference between them is not visible here.
    Fill(painter, rect, (state & (StatePressed | StateHighlighted)) ? HighlightColor : GetSysColor(COLOR_WINDOW));
}

void CVisualManagerWindows10::OnDrawButtonBorder(QPainter& painter, const QRect& rect, UINT state) const {
    if (!(state & (StatePressed | StateHighlighted))) return;
    // Items of popup menus get no frame while the look's images can be
    // drawn, which is always the case here.
    if (state & StatePopupMenuItem) return;
    QRect frame = rect;
    // The frame of a tall item reaches one pixel below the rectangle: a bottom of 20 becomes 21.
    if (state & StateTallMenuItem) frame.setBottom(frame.bottom() + 1);
    Frame(painter, frame, HighlightBorderColor);
}

// The returned colour equals GetMenuItemTextColor, so the text of an item does not change colour
// when it is selected.
COLORREF CVisualManagerWindows10::OnHighlightMenuItem(QPainter& painter, const QRect& rect) const {
    Fill(painter, rect, kMenuHighlightFill);
    Frame(painter, rect, kMenuHighlightFrame);
    return GetSysColor(COLOR_MENUTEXT);
}

COLORREF CVisualManagerWindows10::GetMenuItemTextColor() const {
    return GetSysColor(COLOR_MENUTEXT);
}

void CVisualManagerWindows10::OnDrawMenuCheck(QPainter& painter, const QRect& rect, bool highlighted, bool radio) const {
    // The box is one pixel taller than the rectangle at the top and at the bottom. DrawMenuItem
    // passes a rectangle inset by 2, which keeps the box inside the item.
    const QRect box = rect.adjusted(0, -1, 0, 1);
    Fill(painter, box, highlighted ? kCheckHighlightedFill : kCheckFill);
    Frame(painter, box, highlighted ? kCheckHighlightedFrame : kCheckFrame);
    // Without the image the filled box alone marks the item as checked.
    if (CheckImages().isNull()) return;
    const QRect source(0, radio ? kCheckImageSize : 0, kCheckImageSize, kCheckImageSize);
    // The + 1 makes up for QRect::center() rounding down: in a box 20 wide from x = 0 the centre
    // is 9, and 9 - 8 + 1 = 2 leaves 2 pixels on each side of the 16-pixel mark.
    const QRect target(box.center().x() - kCheckImageSize / 2 + 1, box.center().y() - kCheckImageSize / 2 + 1,
                       kCheckImageSize, kCheckImageSize);
    painter.save();
    // Draws the mark at full strength even if the caller has set an opacity; restore() brings that
    // back.
    painter.setOpacity(1.0);
    painter.drawImage(target, CheckImages(), source);
    painter.restore();
}

void CVisualManagerWindows10::OnEraseTabsArea(QPainter& painter, const QRect& rect) const {
    Fill(painter, rect, GetSysColor(COLOR_WINDOW));
}

void CVisualManagerWindows10::OnDrawTab(QPainter& painter, const QRect& rect, bool active, bool tabsOnTop,
                                        const QString& label, const QFont& font) const {
    // The active tab takes the panel colour, all others the window colour of the bar behind them.
    Fill(painter, rect, active ? PanelColor : GetSysColor(COLOR_WINDOW));
    const COLORREF light = GetSysColor(COLOR_3DLIGHT);
    // The edge line goes on the side away from the pages: the top for tabs above them, the bottom
    // for tabs below. The line on the right separates the tab from its neighbour.
    const int outer = tabsOnTop ? rect.top() : rect.bottom();
    Line(painter, QPoint(rect.left(), outer), QPoint(rect.right(), outer), light);
    Line(painter, QPoint(rect.right(), rect.top()), QPoint(rect.right(), rect.bottom()), light);
    // A null label asks for the shape alone, which drawControl uses because Qt draws shape and
    // label as separate elements. An empty label that is not null goes on to the text code and
    // shows nothing.
    if (label.isNull()) return;
    painter.save();
    painter.setFont(font);
    painter.setPen(ToQColor(GetSysColor(COLOR_WINDOWFRAME)));
    DrawText(painter, label, LabelRect(rect), DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
    painter.restore();
}

void CVisualManagerWindows10::OnFillTab(QPainter& painter, const QRect& rect) const {
    Fill(painter, rect, GetSysColor(COLOR_BTNSHADOW));
}

void CVisualManagerWindows10::OnDrawTabsButtonBorder(QPainter& painter, const QRect& rect) const {
    Fill(painter, rect, GetSysColor(COLOR_BTNSHADOW));
}

// One shadow colour fills all six colour fields, so a frame drawn with them has no raised or
// sunken edges. drawPrimitive uses only the dark one.
CVisualManagerWindows10::CTabFrameColors CVisualManagerWindows10::GetTabFrameColors() const {
    CTabFrameColors colors;
    const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
    colors.dark = colors.black = colors.highlight = colors.face = colors.darkShadow = colors.light = shadow;
    colors.faceBrush = AccentBrush;
    colors.blackBrush = FrameBrush;
    return colors;
}

BOOL CVisualManagerWindows10::OnEraseTabsFrame(QPainter& painter, const QRect& rect) const {
    Fill(painter, rect, GetSysColor(COLOR_WINDOW));
    return 1;
}

COLORREF CVisualManagerWindows10::GetPropertyGridGroupColor() const {
    return PanelColor;
}

// ---------------------------------------------------------------------------
// The ribbon

COLORREF CVisualManagerWindows10::OnDrawRibbonTabsFrame(QPainter& painter, const QRect& rect) const {
    Fill(painter, rect, GetSysColor(COLOR_WINDOW));
    return CLR_DEFAULT_TEXT;
}

void CVisualManagerWindows10::OnDrawRibbonApplicationButton(QPainter& painter, const QRect& rect) const {
    Fill(painter, rect, AccentColor);
}

void CVisualManagerWindows10::OnDrawRibbonCategory(QPainter& painter, const QRect& rect) const {
    Fill(painter, rect, PanelColor);
    Line(painter, rect.topLeft(), rect.topRight(), GetSysColor(COLOR_3DLIGHT));
}

// The text colour is the same for both states. An inactive tab has a line only along its bottom,
// which closes it off from the category below.
COLORREF CVisualManagerWindows10::OnDrawRibbonCategoryTab(QPainter& painter, const QRect& rect, bool active) const {
    const COLORREF light = GetSysColor(COLOR_3DLIGHT);
    if (active) {
        Fill(painter, rect, PanelColor);
        // The side lines run down to the last row, so the bottom line in PanelColor has to come
        // last; drawn earlier, its two corner pixels would be covered by the sides.
        Line(painter, rect.topLeft(), rect.bottomLeft(), light);
        Line(painter, rect.topLeft(), rect.topRight(), light);
        Line(painter, rect.topRight(), rect.bottomRight(), light);
        // Open into its category.
        Line(painter, rect.bottomLeft(), rect.bottomRight(), PanelColor);
    } else {
        Fill(painter, rect, GetSysColor(COLOR_WINDOW));
        Line(painter, rect.bottomLeft(), rect.bottomRight(), light);
    }
    return GetSysColor(COLOR_WINDOWFRAME);
}

COLORREF CVisualManagerWindows10::OnDrawRibbonPanel(QPainter& painter, const QRect& panel, const QRect& caption) const {
    Fill(painter, panel, PanelColor);
    Fill(painter, caption, PanelColor);
    return GetSysColor(COLOR_WINDOWFRAME);
}

void CVisualManagerWindows10::OnDrawRibbonPanelCaption(QPainter& painter, const QRect& rect, const QString& name,
                                                       const QFont& font) const {
    Fill(painter, rect, PanelColor);
    painter.save();
    painter.setFont(font);
    painter.setPen(ToQColor(GetSysColor(COLOR_GRAYTEXT)));
    // Without DT_NOPREFIX an ampersand in the name marks a mnemonic, unlike in tab labels, where
    // it is shown.
    DrawText(painter, name, LabelRect(rect), DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
    painter.restore();
    // The separator stands one pixel in from the right edge and stops 2 pixels short of both ends:
    // in a 100 by 20 caption at (0, 0) it is at x = 98, from y = 2 to y = 17.
    const int x = rect.right() - 1;
    Line(painter, QPoint(x, rect.top() + 2), QPoint(x, rect.bottom() - 2), GetSysColor(COLOR_3DLIGHT));
}

// Items of the main panel's menu are always filled, disabled ones included, because that case is
// decided first. Any other button that is idle or disabled gets no fill and shows the background
// the caller painted. Pressed or checked wins over highlighted.
COLORREF CVisualManagerWindows10::OnFillRibbonButton(QPainter& painter, const QRect& rect, UINT state) const {
    if (state & StateMainPanelMenu) {
        if (state & StateHighlighted) {
            Fill(painter, rect, kMenuHighlightFill);
            Frame(painter, rect, kMenuHighlightFrame);
        } else {
            Fill(painter, rect, kMainPanelMenuFill);
        }
    } else if (!(state & StateDisabled)) {
        if (state & (StatePressed | StateChecked)) Fill(painter, rect, HighlightColor);
        else if (state & StateHighlighted) Fill(painter, rect, SoftHighlightColor);
    }
    return GetSysColor(COLOR_WINDOWTEXT);
}

// Meant to follow OnFillRibbonButton for the same state. Pressed or checked buttons get the border
// colour; hovered, dropped-down and focused ones get HighlightColor, the fill of a pressed button.
// Edit boxes and disabled buttons get no frame.
void CVisualManagerWindows10::OnDrawRibbonButtonBorder(QPainter& painter, const QRect& rect, UINT state) const {
    if (state & (StateEditBox | StateDisabled)) return;
    if (state & (StatePressed | StateChecked)) Frame(painter, rect, HighlightBorderColor);
    else if (state & (StateHighlighted | StateDroppedDown | StateFocused)) Frame(painter, rect, HighlightColor);
}

// Without text nothing is painted and a fixed near-white colour is returned; the border operation
// below skips its frame in the same case.
COLORREF CVisualManagerWindows10::OnFillRibbonMainPanelButton(QPainter& painter, const QRect& rect, bool hasText) const {
    if (!hasText) return RGB(254, 254, 255);
    Fill(painter, rect, PanelColor);
    return GetSysColor(COLOR_WINDOWTEXT);
}

void CVisualManagerWindows10::OnDrawRibbonMainPanelButtonBorder(QPainter& painter, const QRect& rect, bool hasText) const {
    if (hasText) Frame(painter, rect, RGB(0, 0, 0));
}

void CVisualManagerWindows10::OnDrawRibbonCaption(QPainter& painter, const QRect& caption, QRect text,
                                                  const QString& title, const QFont& font, const QIcon& icon,
                                                  bool showIcon, bool rightToLeft) const {
    if (showIcon) {
        // The icon sits in a square no taller than the caption and centred in its height. With a
        // title bar metric of 24, a caption 30 high and a 16-pixel icon, the square starts 3
        // pixels down and the icon another 4.
        const int side = std::min(pixelMetric(PM_TitleBarHeight), caption.height());
        const int iconSize = pixelMetric(PM_SmallIconSize);
        const QRect square(caption.left(), caption.top() + (caption.height() - side) / 2, side, side);
        if (!icon.isNull()) {
            const QRect target(square.left() + (side - iconSize) / 2, square.top() + (side - iconSize) / 2, iconSize,
                               iconSize);
            icon.paint(&painter, target);
        }
        // Room for the square is kept even when the icon is null. The text only moves if it would
        // start inside the square, and as the rectangle is passed by value, the caller's copy
        // stays as it was.
        text.setLeft(std::max(text.left(), square.right() + 1));
    }
    painter.save();
    painter.setFont(font);
    // Rounded up, so that a title that fits is not cut.
    const int width = static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(title)));
    // A title that fits is centred by shrinking its rectangle: 120 pixels in 200 moves the left
    // edge by 40. setLeft keeps the right edge and so changes the width, which is why setWidth
    // follows it. A longer title keeps the whole rectangle and is elided.
    if (width < text.width()) {
        text.setLeft(text.left() + (text.width() - width) / 2);
        text.setWidth(width);
    }
    // The rectangle can end up empty when the icon square takes all the room.
    if (!text.isEmpty()) {
        painter.setPen(Qt::black);
        UINT format = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX;
        if (rightToLeft) format |= DT_RIGHT | DT_RTLREADING;
        DrawText(painter, title, text, format);
    }
    painter.restore();
}

// Paints nothing, so the area keeps what was drawn there before.
void CVisualManagerWindows10::OnDrawDefaultRibbonImage(QPainter& /*painter*/, const QRect& /*rect*/) const {}

void CVisualManagerWindows10::OnDrawRibbonMainPanelFrame(QPainter& painter, const QRect& rect) const {
    Fill(painter, rect, PanelColor);
}

void CVisualManagerWindows10::OnFillRibbonMenuFrame(QPainter& painter, const QRect& rect) const {
    Fill(painter, rect, kMenuFrameFill);
}

void CVisualManagerWindows10::OnFillRibbonQuickAccessToolBarPopup(QPainter& painter, const QRect& rect) const {
    Fill(painter, rect, kQuickAccessPopupFill);
}

// ---------------------------------------------------------------------------
// QStyle

void CVisualManagerWindows10::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                            QPainter* painter, const QWidget* widget) const {
        // Elements that return are finished here; those that break, and the default, fall through
        // to Fusion at the end.
        switch (element) {
    case PE_PanelToolBar:
    case PE_PanelMenuBar: OnFillBarBackground(*painter, option->rect); return;
    case PE_PanelButtonTool:
        OnFillButtonInterior(*painter, option->rect, StateOf(option));
        // The border goes over the interior, so this order matters. Asking through proxy() lets a
        // style placed on top of this one draw the frame instead; otherwise the call comes back to
        // the PE_FrameButtonTool case with the same option.
        proxy()->drawPrimitive(PE_FrameButtonTool, option, painter, widget);
        return;
    case PE_FrameButtonTool: OnDrawButtonBorder(*painter, option->rect, StateOf(option)); return;
    case PE_IndicatorMenuCheckMark: {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        // An option of another type casts to null and gets the check mark, not the radio mark.
        const bool radio = item && item->checkType == QStyleOptionMenuItem::Exclusive;
        // Without the image, Fusion draws its own mark.
        if (CheckImages().isNull()) break;
        const QRect source(0, radio ? kCheckImageSize : 0, kCheckImageSize, kCheckImageSize);
        const QRect& r = option->rect;
        painter->drawImage(QRect(r.center().x() - kCheckImageSize / 2 + 1, r.center().y() - kCheckImageSize / 2 + 1,
                                 kCheckImageSize, kCheckImageSize),
                           CheckImages(), source);
        return;
    }
    case PE_FrameTabWidget: {
        OnEraseTabsFrame(*painter, option->rect);
        Frame(*painter, option->rect, GetTabFrameColors().dark);
        return;
    }
    default: break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

// Draws a whole menu item, since Fusion is not asked for any part of it but the submenu arrow. The
// row is split into a column for mark or icon, the text with its shortcut, and room for the arrow.
void CVisualManagerWindows10::DrawMenuItem(const QStyleOption* option, QPainter* painter, const QWidget* widget) const {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (!item) return;
        const QRect& r = item->rect;
    // The full row is painted each time, which also wipes the highlight of an item that was
    // selected before.
    Fill(*painter, r, GetSysColor(COLOR_WINDOW));
    if (item->menuItemType == QStyleOptionMenuItem::Separator) {
        const int y = r.center().y();
        Line(*painter, QPoint(r.left() + 2, y), QPoint(r.right() - 2, y), GetSysColor(COLOR_3DLIGHT));
        return;
    }
    const bool enabled = item->state & State_Enabled;
    // A disabled item is never highlighted, even while the selection is on it, and its gray
    // replaces the text colour last.
    const bool selected = enabled && (item->state & State_Selected);
    COLORREF textColor = GetMenuItemTextColor();
    if (selected) textColor = OnHighlightMenuItem(*painter, r);
    if (!enabled) textColor = GetSysColor(COLOR_GRAYTEXT);

    // The column is at least 16 + 6 = 22 wide. For an item 20 high this gives a mark rectangle of
    // 18 by 16, which OnDrawMenuCheck grows to 18 by 18, so the 16-pixel mark fits inside the
    // frame.
    const int checkColumn = std::max(r.height(), kCheckImageSize + 6);
    const QRect checkRect(r.left() + 2, r.top() + 2, checkColumn - 4, r.height() - 4);
    // Mark and icon share the column, so a checked item does not show its icon.
    if (item->checkType != QStyleOptionMenuItem::NotCheckable && item->checked) {
        OnDrawMenuCheck(*painter, checkRect, selected, item->checkType == QStyleOptionMenuItem::Exclusive);
    } else if (!item->icon.isNull()) {
        const int size = pixelMetric(PM_SmallIconSize, option, widget);
        const QRect iconRect(checkRect.center().x() - size / 2, checkRect.center().y() - size / 2, size, size);
        item->icon.paint(painter, iconRect, Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);
    }

    QString text = item->text;
    QString shortcut;
    // Qt passes the shortcut in the item's text, after a tab character. The label keeps its
    // mnemonic marks, while the shortcut is drawn with DT_NOPREFIX, so an ampersand in it is shown
    // as a key.
    const int tab = text.indexOf(QLatin1Char('\t'));
    if (tab >= 0) {
        shortcut = text.mid(tab + 1);
        text = text.left(tab);
    }
    const int arrowWidth = item->menuItemType == QStyleOptionMenuItem::SubMenu ? r.height() : 0;
    // Label and shortcut are drawn into the same rectangle from opposite ends. An item 200 wide
    // and 24 high has its text from x = 28, 168 wide, or 144 wide with a submenu arrow, which
    // leaves 4 pixels free after it.
    const QRect textRect(r.left() + checkColumn + 4, r.top(), r.width() - checkColumn - 8 - arrowWidth, r.height());
    painter->save();
    painter->setFont(item->font);
    painter->setPen(ToQColor(textColor));
    DrawText(*painter, text, textRect, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    if (!shortcut.isEmpty()) DrawText(*painter, shortcut, textRect, DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    painter->restore();
    if (arrowWidth > 0) {
        // Copying into a plain QStyleOption drops the menu fields and leaves the caller's option
        // unchanged. The arrow gets a square at the right end, inset by 4 pixels, and the item's
        // text colour in its palette.
        QStyleOption arrow = *option;
        arrow.rect = QRect(r.right() - arrowWidth + 1, r.top(), arrowWidth, r.height()).adjusted(4, 4, -4, -4);
        arrow.palette.setColor(QPalette::ButtonText, ToQColor(textColor));
        proxy()->drawPrimitive(PE_IndicatorArrowRight, &arrow, painter, widget);
    }
}

// Works like drawPrimitive: handled elements return, and an option of an unexpected type breaks
// out to Fusion. Menu items are the exception, as DrawMenuItem draws nothing for such an option.
void CVisualManagerWindows10::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                          const QWidget* widget) const {
        switch (element) {
    case CE_SizeGrip: OnDrawStatusBarSizeBox(*painter, option->rect); return;
    case CE_MenuBarEmptyArea: OnFillBarBackground(*painter, option->rect); return;
    case CE_MenuItem: DrawMenuItem(option, painter, widget); return;
    case CE_TabBarTabShape:
    case CE_TabBarTabLabel: {
        const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
        if (!tab) break;
        // Only the two north shapes count as tabs on top; every other shape gets its edge line at
        // the bottom.
        const bool onTop = tab->shape == QTabBar::RoundedNorth || tab->shape == QTabBar::TriangularNorth;
        const bool active = tab->state & State_Selected;
        if (element == CE_TabBarTabShape) {
            OnDrawTab(*painter, tab->rect, active, onTop, QString(), painter->font());
        } else {
            painter->save();
            painter->setFont(widget ? widget->font() : painter->font());
            painter->setPen(ToQColor(GetSysColor(COLOR_WINDOWFRAME)));
            // Uses the rectangle, pen colour and format that OnDrawTab has for its own label, so
            // tabs drawn either way look the same. A change to one should be made to the other.
            DrawText(*painter, tab->text, LabelRect(tab->rect),
                     DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
            painter->restore();
        }
        return;
    }
    case CE_DockWidgetTitle: {
        const auto* dock = qstyleoption_cast<const QStyleOptionDockWidget*>(option);
        if (!dock) break;
        // The returned colour is not used; the title takes the window text colour of the option's
        // palette.
        OnDrawPaneCaption(*painter, dock->rect);
        painter->save();
        painter->setPen(dock->palette.color(QPalette::WindowText));
        DrawText(*painter, dock->title, dock->rect.adjusted(4, 0, -4, 0),
                 DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
        painter->restore();
        return;
    }
    default: break;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

}  // namespace UILib
