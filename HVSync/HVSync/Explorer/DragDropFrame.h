#pragma once
// CDragDropFrame: the top-level window of the file-transfer tool. A
// QMainWindow with its own task-bar entry, a hand-built ribbon (tab "Home",
// panels Clipboard, Actions, View, Options, Help at the right; key tips with
// Alt) and a 2 x 2 splitter: row 0 this computer, row 1 the connected
// computer, column 0 a folder tree pane (CNavigationView), column 1 a list
// pane (CFileSystemListView). The panes' object names are their ids:
// 59648 + row x 16 + column (59648 local tree ... 59665 remote list).
//
//   IToolFrame* frame = CDragDropFrame::LoadNew(new CDragDropFrame(local, remote, 0, 0, key));
//   frame->GetFrameWidget()->show();           // null: creation failed
//
// The frame owns both file systems and folder filters, carries the view and
// sort options, runs every copy, move and delete the panes send it (window
// message 1332) with the transfer progress dialog on a fresh file-operation
// task of the sync engine, keeps the last folder of each side per connected
// computer (HKCU\...\Paths\<computer>, only under a plain computer name) and
// reacts to the lost link (1326). 1325 is ignored. It opens where it was
// left the last time (HKCU\...\Explorer Window), or inside the work area of
// the screen the main dialog is on.
//
// Commands (buttons, keys of accelerator table 170, key tips, menus) go to
// the active pane (the last focused) when it has them, else to the frame;
// their enabled and checked states follow the panes' rules and are set
// again at every WM_IDLEUPDATECMDUI, focus or selection change and command.
//
// Closing saves the last folders and the window's place, forgets the window in the application,
// tells the other computer this side is idle and empties the explorer's
// drag and clipboard variables (their groups point at this frame's file
// systems). The frame deletes itself.
//
// User-interface thread only.
#include <QMainWindow>
#include <QPointer>
#include <map>
#include <vector>

#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "HVSync/Explorer/FileSystemListView.h"
#include "HVSync/Explorer/NavigationView.h"
#include "HVSync/Tools/ToolFactories.h"
#include "HVSync/Shell/UiState.h"
#include "OrvelleLib/FileOperations/FolderFilters.h"
#include "OrvelleLib/FileSystems/FileSystem.h"
#include "UILib/Kit/MessageWindow.h"

class QAbstractButton;
class QLabel;
class QShortcut;
class QSplitter;
class QWidget;

namespace HVShare {

class CTransferProgressDlg;

class CDragDropFrame : public QMainWindow, public IToolFrame {
public:
    static constexpr Win32::UINT IDR_EXPLORER_FRAME = 170;

    // Null LocalFS: ArgumentNullException "Argument LocalFS is NULL" (checked
    // first), null RemoteFS: "Argument RemoteFS is NULL". The two ints are
    // not used. `ui` null: the application's state.
    CDragDropFrame(Base::SmartPtr<OrvelleLib::IFileSystem> LocalFS, Base::SmartPtr<OrvelleLib::IFileSystem> RemoteFS,
                   int, int, Base::String productKey, Base::SmartPtr<CUiState> ui = nullptr);
    ~CDragDropFrame() override;

    // Creates `frame` (OnCreate, OnCreateClient): the frame, or null (then destroyed).
    static CDragDropFrame* LoadNew(CDragDropFrame* frame);
    // The process-wide core when it is the application's state, else CUiState::get_Instance().
    static Base::SmartPtr<CUiState> ApplicationState();

    int OnCreate();
    Win32::BOOL OnCreateClient();

    Win32::LRESULT OnStartFileOperation(CUserFileOperation* op);
    Win32::BOOL ConfirmDelete(CUserFileOperation* Op);
    // 1326: ends an open Properties dialog (as its Cancel does) and a
    // running transfer, then 102 and the restart when this is the first
    // window to see the loss. When the transfer dialog has a box
    // open (this runs inside that box's loop), the box is closed and the
    // rest runs once the dialog's loop has returned.
    Win32::LRESULT OnConnectionLost();
    void SavePaths();
    void RestorePaths();
    // The window's place: kept on close in the product key's "Explorer
    // Window" (the client rectangle's Left, Top, Width and Height, and
    // Maximized), given back at creation within the screen it was left on,
    // else the default place inside the work area of the main dialog's
    // screen.
    void SavePlace();
    void RestorePlace();

    // Commands: the active pane's first, then the frame's.
    bool IsCommandEnabled(Win32::UINT id) const;
    // -1 not a check command, else 0 or 1.
    int IsCommandChecked(Win32::UINT id) const;
    // Runs the command when enabled; true when someone handled it.
    bool OnCommand(Win32::UINT id);
    // A pane's menu: the pane becomes active, then OnCommand.
    void RunCommandFrom(QWidget* pane, Win32::UINT id);
    void SetActivePane(QWidget* pane);
    QWidget* ActivePane() const { return m_ActivePane; }
    // The buttons' and check boxes' states from the commands.
    void UpdateCommandStates();

    // Key tips: the badges shown, the level (0 none, 1 the tab, 2 the commands).
    int KeyTipLevel() const { return m_KeyTipLevel; }

    // IToolFrame.
    QWidget* GetFrameWidget() override { return this; }
    void ActivateFrame() override;

    // Pane index = row x 2 + column.
    QWidget* Pane(int index) const;
    int PaneIndexOf(QWidget* widget) const;
    CNavigationView* LocalTree() const { return m_LocalNav; }
    CNavigationView* RemoteTree() const { return m_RemoteNav; }
    CFileSystemListView* LocalList() const { return m_LocalList; }
    CFileSystemListView* RemoteList() const { return m_RemoteList; }
    QSplitter* Splitter() const { return m_Splitter; }
    QSplitter* RowSplitter(int row) const { return m_Rows[row]; }
    QAbstractButton* Button(Win32::UINT id) const;
    QWidget* Ribbon() const { return m_Ribbon; }
    CTransferProgressDlg* TransferDialog() const { return m_Transfer; }

    UILib::CMessageWindow MessageWindow;
    int IconResourceId = 0;
    Base::SmartPtr<OrvelleLib::IFileSystem> LocalFS;
    Base::SmartPtr<OrvelleLib::IFileSystem> RemoteFS;
    Base::SmartPtr<OrvelleLib::CAdvancedFolderFilter> LocalFilter;
    Base::SmartPtr<OrvelleLib::CAdvancedFolderFilter> RemoteFilter;
    int ShowSystemFolders = 1;
    int ShowHiddenFiles = 0;
    int ViewMode = 0;
    Base::String RemoteComputerName{nullptr};
    Base::String ProductKey;
    int NextPane = 0;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct CommandInfo;
    void BuildRibbon();
    void BuildShortcuts();
    bool FrameCommand(Win32::UINT id, bool run, bool& enabled);
    void SetViewMode(int mode);
    void ApplyFilters();
    void EqualRows();
    void ShowKeyTips(int level);
    Base::String PathsKey() const;
    Base::String PlaceKey() const;

    Base::SmartPtr<CUiState> m_Ui;
    CNavigationView* m_LocalNav = nullptr;
    CNavigationView* m_RemoteNav = nullptr;
    CFileSystemListView* m_LocalList = nullptr;
    CFileSystemListView* m_RemoteList = nullptr;
    QSplitter* m_Splitter = nullptr;
    QSplitter* m_Rows[2] = {nullptr, nullptr};
    QWidget* m_Ribbon = nullptr;
    QPointer<QWidget> m_ActivePane;
    std::map<Win32::UINT, QAbstractButton*> m_Buttons;
    std::map<Win32::UINT, QChar> m_KeyTips;
    std::vector<QShortcut*> m_Shortcuts;
    std::vector<QLabel*> m_Badges;
    int m_KeyTipLevel = 0;
    bool m_AltAlone = false;
    // OnConnectionLost after the transfer: the task's wait, 102, the restart.
    void FinishConnectionLoss();

    bool m_Closed = false;
    CTransferProgressDlg* m_Transfer = nullptr;  // while OnStartFileOperation runs it
    bool m_ConnectionLossPending = false;        // OnConnectionLost's end waits for m_Transfer to close
};

// The explorer factory's default: a frame on both file systems and the
// product's key (CDragDropFrame::LoadNew), for the tools page's slot.
ExplorerFrameFactoryFn DefaultExplorerFrameFactory();

}  // namespace HVShare
