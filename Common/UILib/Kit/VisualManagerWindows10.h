#pragma once
// CVisualManagerWindows10: the look of the application's frame windows (the
// explorer with its hand-built ribbon, the remote-screen window with its
// menus): a flat one of white and near-white faces, light-blue highlights,
// thin light-grey lines and a blue application button. It is a QProxyStyle
// over Qt's "Fusion" style (so nothing depends on the desktop's style
// plug-in), set once by the application:
//
//   QApplication::setStyle(new UILib::CVisualManagerWindows10());
//
// System colours come from the application palette by one table
// (GetSysColor; COLOR_WINDOW Base, COLOR_BTNFACE Button, COLOR_WINDOWTEXT and
// COLOR_MENUTEXT Text, COLOR_3DLIGHT Midlight, COLOR_BTNSHADOW Dark,
// COLOR_3DDKSHADOW Shadow, COLOR_BTNHIGHLIGHT Light, COLOR_GRAYTEXT disabled
// Text, COLOR_WINDOWFRAME WindowText, COLOR_INACTIVEBORDER Window, the others
// by their closest role), read again whenever the application palette
// changes (OnUpdateSystemColors).
//
// Qt's controls are drawn through the operations of the same names:
// PE_PanelToolBar and PE_PanelMenuBar (OnFillBarBackground), CE_SizeGrip
// (OnDrawStatusBarSizeBox), PE_PanelButtonTool (OnFillButtonInterior, then
// PE_FrameButtonTool: OnDrawButtonBorder), CE_MenuItem (OnHighlightMenuItem,
// OnDrawMenuCheck, GetMenuItemTextColor), PE_IndicatorMenuCheckMark (the tick
// and radio mark of the program's PNG 240), CE_TabBarTabShape and
// CE_TabBarTabLabel (OnDrawTab), PE_FrameTabWidget (OnEraseTabsFrame with
// the tab frame colours), CE_DockWidgetTitle (OnDrawPaneCaption). Qt has no
// ribbon: each ribbon operation is a public drawing function for the
// explorer's own ribbon, and every other operation of the look (tab fills
// and frame colours, menu label, property-grid colour, main-panel and
// menu-frame fills, the quick-access popup in its pure red) is a function of
// its name as well. Functions that answer a text colour return it;
// CLR_DEFAULT_TEXT stands for the default one.
#include <array>
#include <optional>

#include <QBrush>
#include <QIcon>
#include <QImage>
#include <QProxyStyle>

#include "OsLayer/Win32Values.h"

namespace UILib {

using Win32::BOOL;
using Win32::COLORREF;
using Win32::UINT;

class CVisualManagerWindows10 : public QProxyStyle {
public:
    // The states of the drawing functions (several may be set).
    enum State : UINT {
        StatePressed = 0x1,
        StateHighlighted = 0x2,
        StateChecked = 0x4,
        StateDisabled = 0x8,
        StateDroppedDown = 0x10,
        StateFocused = 0x20,
        // A button of the ribbon's application menu in its menu look.
        StateMainPanelMenu = 0x40,
        // An edit box of the ribbon.
        StateEditBox = 0x80,
        // A popup-menu item with the button style bit 0x10000 (a frame one
        // pixel taller).
        StateTallMenuItem = 0x100,
        StatePopupMenuItem = 0x200,
    };

    // The six frame colours and two brushes of tab controls.
    struct CTabFrameColors {
        COLORREF dark = 0, black = 0, highlight = 0, face = 0, darkShadow = 0, light = 0;
        QBrush faceBrush;
        QBrush blackBrush;
    };

    CVisualManagerWindows10();
    ~CVisualManagerWindows10() override;

    // The colours of the look.
    const COLORREF HighlightColor = Win32::RGB(204, 232, 255);
    const COLORREF SoftHighlightColor = Win32::RGB(232, 239, 247);
    const COLORREF HighlightBorderColor = Win32::RGB(153, 209, 255);
    const COLORREF PanelColor = Win32::RGB(245, 246, 247);
    const COLORREF AccentColor = Win32::RGB(25, 121, 202);
    QBrush AccentBrush;
    QBrush FrameBrush;
    // The menu check marks: the tick in the first row, the radio mark in the
    // second (PNG 240), read at the first menu that draws one.
    const QImage& CheckImages() const;

    // ---- System colours --------------------------------------------------------
    // Reads the table from the application palette and rebuilds the brushes.
    void OnUpdateSystemColors();
    COLORREF GetSysColor(int index) const;

    // ---- The framework's drawing operations -------------------------------------
    void OnFillBarBackground(QPainter& painter, const QRect& rect) const;
    void OnDrawStatusBarSizeBox(QPainter& painter, const QRect& rect) const;
    COLORREF OnDrawMenuLabel(QPainter& painter, const QRect& rect) const;
    COLORREF OnDrawPaneCaption(QPainter& painter, const QRect& rect) const;
    void OnFillButtonInterior(QPainter& painter, const QRect& rect, UINT state) const;
    void OnDrawButtonBorder(QPainter& painter, const QRect& rect, UINT state) const;
    COLORREF OnHighlightMenuItem(QPainter& painter, const QRect& rect) const;
    COLORREF GetMenuItemTextColor() const;
    void OnDrawMenuCheck(QPainter& painter, const QRect& rect, bool highlighted, bool radio) const;
    BOOL IsToolbarRoundShape() const { return 0; }
    void OnEraseTabsArea(QPainter& painter, const QRect& rect) const;
    // One tab: its face and lines, and its label unless `label` is null.
    void OnDrawTab(QPainter& painter, const QRect& rect, bool active, bool tabsOnTop, const QString& label,
                   const QFont& font) const;
    void OnFillTab(QPainter& painter, const QRect& rect) const;
    void OnDrawTabsButtonBorder(QPainter& painter, const QRect& rect) const;
    CTabFrameColors GetTabFrameColors() const;
    BOOL OnEraseTabsFrame(QPainter& painter, const QRect& rect) const;
    COLORREF GetPropertyGridGroupColor() const;

    // ---- The ribbon ----------------------------------------------------------------
    COLORREF OnDrawRibbonTabsFrame(QPainter& painter, const QRect& rect) const;
    void OnDrawRibbonApplicationButton(QPainter& painter, const QRect& rect) const;
    void OnDrawRibbonCategory(QPainter& painter, const QRect& rect) const;
    COLORREF OnDrawRibbonCategoryTab(QPainter& painter, const QRect& rect, bool active) const;
    COLORREF OnDrawRibbonPanel(QPainter& painter, const QRect& panel, const QRect& caption) const;
    void OnDrawRibbonPanelCaption(QPainter& painter, const QRect& rect, const QString& name, const QFont& font) const;
    COLORREF OnFillRibbonButton(QPainter& painter, const QRect& rect, UINT state) const;
    void OnDrawRibbonButtonBorder(QPainter& painter, const QRect& rect, UINT state) const;
    COLORREF OnFillRibbonMainPanelButton(QPainter& painter, const QRect& rect, bool hasText) const;
    void OnDrawRibbonMainPanelButtonBorder(QPainter& painter, const QRect& rect, bool hasText) const;
    // The frame's title in the ribbon's caption, with the frame's small icon
    // at its left when `showIcon`; right-aligned and right-to-left when the
    // frame is mirrored.
    void OnDrawRibbonCaption(QPainter& painter, const QRect& caption, QRect text, const QString& title,
                             const QFont& font, const QIcon& icon, bool showIcon, bool rightToLeft) const;
    void OnDrawDefaultRibbonImage(QPainter& painter, const QRect& rect) const;
    void OnDrawRibbonMainPanelFrame(QPainter& painter, const QRect& rect) const;
    void OnFillRibbonMenuFrame(QPainter& painter, const QRect& rect) const;
    void OnFillRibbonQuickAccessToolBarPopup(QPainter& painter, const QRect& rect) const;

    // ---- QStyle --------------------------------------------------------------------
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Fill(QPainter& painter, const QRect& rect, COLORREF color) const;
    void Frame(QPainter& painter, const QRect& rect, COLORREF color) const;
    void Line(QPainter& painter, QPoint from, QPoint to, COLORREF color) const;
    void DrawMenuItem(const QStyleOption* option, QPainter* painter, const QWidget* widget) const;
    static UINT StateOf(const QStyleOption* option);

    std::array<COLORREF, Win32::COLOR_COUNT> m_colors{};
    mutable std::optional<QImage> m_checkImages;
};

}  // namespace UILib
