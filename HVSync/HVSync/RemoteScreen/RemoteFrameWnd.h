#pragma once
// CRemoteFrameWnd: the modeless window in which the user sees and controls
// the other computer's screen. A QMainWindow whose only pane is the kit's
// remote view (RemoteDisplay::CRemoteViewD2D) over the core's viewer
// client; it adds the title, the icon, the menu bar (menu 1933, built in
// code), full-screen mode, typing the clipboard text, closing and the lost
// link.
//
//   IToolFrame* frame = CRemoteFrameWnd::LoadNew(new CRemoteFrameWnd());  // null: loading failed
//   frame->GetFrameWidget()->show();
//
// - Every menu action carries its command id (QAction::data, object name
//   the number) and runs OnCommand(id), which offers the id to the view
//   first. The menu states are set when a menu opens (aboutToShow) and, while
//   a menu is open, at every WM_IDLEUPDATECMDUI the shell sends to its open
//   frames.
// - "&View" replaces its monitor items (ids 40001 to 40032) each time it opens.
// - The frame's window messages arrive at MessageWindow: 1325 (ignored),
//   1326 (the lost link), 1335 (close), 1336 (About), WM_IDLEUPDATECMDUI.
// - Closing (the close box, "E&xit", 1335) restores the other computer's
//   display settings, stops the viewer, forgets the window in the
//   application and tells the other computer this side is idle; the frame
//   deletes itself.
//
// Everything runs on the user-interface thread.
#include <QMainWindow>
#include <QPointer>

#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "HVSync/Tools/ToolFactories.h"
#include "HVSync/Shell/UiState.h"
#include "OsLayer/Win32Values.h"
#include "RemoteDisplay/Model/HardwareDetails.h"
#include "UILib/Kit/MessageWindow.h"
#include "UILib/RemoteView/RemoteViewD2D.h"

class QAction;
class QActionGroup;
class QMenu;

namespace HVShare {

// The frame's menu resource, strings and commands.
constexpr Win32::UINT IDR_REMOTE_FRAME = 1933;
constexpr Win32::UINT IDS_SESSION_PAUSED = 235;
constexpr Win32::UINT IDS_DESKTOP_UNAVAILABLE = 236;
constexpr Win32::UINT IDS_DRIVER_UPDATE_REQUIRED = 248;
constexpr Win32::UINT IDS_REMOTE_TITLE_WITH_NAME = 20128;
constexpr Win32::UINT IDS_REMOTE_TITLE = 20129;
constexpr Win32::UINT IDS_MONITOR_ON_ADAPTER = 20131;
constexpr Win32::UINT IDS_GENERIC_MONITOR = 20132;
constexpr Win32::UINT IDS_MONITOR_ITEM = 20133;

namespace RemoteCmd {
constexpr Win32::UINT Exit = 32774;
constexpr Win32::UINT ActualSize = 32902, FitToWindow = 32903, ShrinkOversized = 32914;
constexpr Win32::UINT Zoom50 = 32905, Zoom75 = 32906, Zoom100 = 32907, Zoom125 = 32908, Zoom150 = 32909,
                      Zoom200 = 32910, Zoom300 = 32911, Zoom400 = 32912;
constexpr Win32::UINT FpsNoLimit = 33010, Fps24 = 33011, Fps30 = 33012, Fps45 = 33016, Fps60 = 33013, Fps90 = 33014,
                      Fps120 = 33015;
constexpr Win32::UINT Color32 = 32999, Color16 = 32996, Color8 = 32997, Gray4 = 32998, Gray2 = 32900;
constexpr Win32::UINT DefaultMonitor = 32917, AllMonitors = 32918;
constexpr Win32::UINT FirstMonitor = 40001;
// A mask has 32 bits: at most 32 monitor items.
constexpr int MaxMonitorItems = 32;
constexpr Win32::UINT FullScreen = 32848, ShowDiagnostics = 32987, DisableInput = 32991, PauseSession = 32990;
constexpr Win32::UINT TypeClipboardText = 32919, RemoteAudio = 33007, About = 32977;
constexpr Win32::UINT HelpIndex = 57667, HelpUsing = 57669, HelpContents = 57670, HelpFinder = 57671;
}  // namespace RemoteCmd

// The clipboard text Type Clipboard Text types is shorter than this.
constexpr int kMaxTypedTextLength = 4000;

class CRemoteFrameWnd : public QMainWindow, public IToolFrame {
public:
    // The frame over the viewer client of `ui` (null: the process-wide core
    // when it is the application's state, else CUiState::get_Instance()). The menu bar and the view are made here, not yet created; a
    // core without a viewer client gives a frame without a view (its
    // creation fails).
    explicit CRemoteFrameWnd(Base::SmartPtr<CUiState> ui = nullptr);
    ~CRemoteFrameWnd() override;

    // Creates `frame` (OnCreate, then OnCreateClient): the frame, or null
    // when creation failed (the frame is then destroyed).
    static CRemoteFrameWnd* LoadNew(CRemoteFrameWnd* frame);

    // The window's creation: title, icon, full-screen support, menu bar; -1
    // when the menu bar cannot be created, else 0.
    virtual int OnCreate();
    // The view's window as the only pane; -1 when it cannot be created.
    virtual int OnCreateClient();
    // The title: "<name> - <product>" with the other computer's name, else
    // the product name.
    Base::String GetWindowTitle();
    // The text of one monitor's item. Null: ArgumentNullException "Argument
    // monitor is NULL".
    static Base::String GetMonitorMenuItemName(Base::SmartPtr<RemoteDisplay::CMonitorDetails> monitor);

    // One command (menu or message): TRUE when the view or the frame handled it.
    virtual Win32::BOOL OnCommand(Win32::UINT id);
    // Sets every menu item's check and enabled state from the current state.
    void UpdateMenuStates();
    // "&View" opens: the monitor items of "Remote Monitor" made again.
    void FillMonitorItems();
    // The connection-loss message (1326); 0.
    Win32::LRESULT OnConnectionLost();

    // IToolFrame.
    QWidget* GetFrameWidget() override { return this; }
    void ActivateFrame() override;
    void SetClipboardIntegration(bool enabled) override;

    RemoteDisplay::CRemoteViewD2D* GetView() const { return m_view; }
    // The action of a command id, or null.
    QAction* ActionFor(Win32::UINT id) const;
    QMenu* ViewMenu() const { return m_viewMenu; }
    QMenu* MonitorMenu() const { return m_monitorMenu; }
    bool IsFullScreenMode() const { return m_fullScreen; }
    // Sizes the window so that the view shows `remote` (the other screen's
    // size in its pixels) pixel for pixel, or, when that does not fit into
    // the work area of this window's screen, as large as fits with the same
    // proportions; centred in the work area. The frame does it once, when
    // the other screen's size is first known, unless the window was
    // maximised or put in full screen before.
    void SizeToRemoteScreen(QSize remote);

    UILib::CMessageWindow MessageWindow;

protected:
    // Seam: makes the menu bar's menus; false when that fails.
    virtual bool CreateMenuBar();
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* AddCommand(QMenu* menu, Win32::UINT id, const char16_t* text, bool checkable);
    void ToggleFullScreen();
    void TypeClipboardText();
    void ToggleRemoteAudio();
    void SetScale(int mode, float zoom);
    // Restores the other side, stops the viewer, forgets the window, tells
    // the other side this side is idle (once).
    void CloseRemoteSession();
    // Whether the application's clipboard holds text of 1 to 3999 characters.
    bool ClipboardTextTypeable(Base::String* text);

    Base::SmartPtr<CUiState> m_ui;
    Base::SmartPtr<RemoteDisplay::CSimpleRemoteClient> m_client;
    QPointer<RemoteDisplay::CRemoteViewD2D> m_view;
    QMenu* m_viewMenu = nullptr;
    QMenu* m_monitorMenu = nullptr;
    QList<QAction*> m_monitorItems;
    QActionGroup* m_monitorGroup = nullptr;
    bool m_fullScreen = false;
    // The window's state and normal geometry before full screen, restored
    // when it ends.
    Qt::WindowStates m_stateBeforeFullScreen = Qt::WindowNoState;
    QRect m_geometryBeforeFullScreen;
    // The window has been sized to the other screen (or the user chose a
    // state of the window first).
    bool m_sizedToRemote = false;
    void OnRemoteStateRefreshed();
    bool m_sessionClosed = false;
};

// The remote-frame factory's default: the window over the core's viewer
// client (CRemoteFrameWnd::LoadNew), for the tools page's slot.
RemoteFrameFactoryFn DefaultRemoteFrameFactory();

}  // namespace HVShare
