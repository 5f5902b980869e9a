#pragma once
// CFileSystemListView: a list pane of the explorer window. It holds the file
// list control (id 1054) with its drop target, knows the folder tree of the
// same row (the companion tree) and the frame, and turns the user's actions
// on the list into work: opening folders, dragging, renaming in place, new
// folder, cut, copy, paste, delete, select all, properties, menus 175/176.
//
//   auto* view = new CFileSystemListView(splitter);
//   view->Initialize(fs, navigationView->Tree(), frame, filter);
//   view->OnCommand(ExplorerCmd::Copy);       // routed here by the frame
//
// Changes of files go as a CUserFileOperation sent (window message 1332) to
// the explorer frame, which runs it with its progress dialog; the frame
// answers 2 when it refreshed both panes itself. Renames and new folders go
// straight to the file system.
//
// The explorer's own clipboard and drag state live in the three process-wide
// variables below; they hold a CFileGroup (anything else counts as empty).
// User-interface thread only.
#include <functional>

#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "HVSync/Explorer/FileGroup.h"
#include "HVSync/FileViews/FileSystemListCtrl.h"
#include "HVSync/Explorer/FileSystemListCtrlDropTarget.h"
#include "HVSync/Explorer/UserFileOperation.h"
#include "OrvelleLib/FileOperations/FolderFilters.h"


class QMenu;

namespace HVShare {

class CDragDropFrame;
class CFileSystemTreeCtrl;
class CUiState;

// The explorer's command ids.
namespace ExplorerCmd {
constexpr Win32::UINT ShowIcons = 32778, ShowSmallIcons = 32779, ShowDetails = 32780;
constexpr Win32::UINT NewFolder = 32784, Properties = 32783, Delete = 32785, Refresh = 32795;
constexpr Win32::UINT ShowSystemFolders = 32797, Rename = 32820, ShowHiddenFiles = 32839;
constexpr Win32::UINT Open = 32840, FolderProperties = 32842, ExpandCollapse = 32844;
constexpr Win32::UINT SortName = 32803, SortDate = 32804, SortType = 32805, SortSize = 32806;
constexpr Win32::UINT SortAscending = 32807, SortDescending = 32808;
constexpr Win32::UINT Copy = 57634, Cut = 57635, Paste = 57637, SelectAll = 57642;
constexpr Win32::UINT About = 32789, AppExit = 57665, HelpFinder = 57667;
}  // namespace ExplorerCmd

constexpr Win32::UINT IDS_NEW_FOLDER_ERROR = 141;
constexpr Win32::UINT IDS_INVALID_NAME_CHARS = 165;
constexpr Win32::UINT IDS_RENAME_ERROR = 166;
constexpr Win32::UINT IDS_EXPAND = 169;
constexpr Win32::UINT IDS_COLLAPSE = 171;
constexpr Win32::UINT IDS_EXPLORER_LOCKED = 216;
constexpr Win32::UINT IDS_EXPLORER_TITLE = 170;
constexpr Win32::UINT IDS_THIS_COMPUTER = 172;
constexpr Win32::UINT IDS_CONNECTED_COMPUTER = 173;
constexpr Win32::UINT IDS_ITEMS_SELECTED = 223;
constexpr Win32::UINT IDS_CONFIRM_DELETE = 224;
constexpr Win32::UINT IDS_SOURCE_VANISHED = 225;
constexpr Win32::UINT IDS_LOCAL_TREE_NAME = 259;
constexpr Win32::UINT IDS_LOCAL_LIST_NAME = 260;
constexpr Win32::UINT IDS_REMOTE_TREE_NAME = 261;
constexpr Win32::UINT IDS_REMOTE_LIST_NAME = 262;

constexpr Win32::DWORD kDropEffectNone = 0, kDropEffectCopy = 1, kDropEffectMove = 2;

extern Base::SmartPtr<Base::Object> g_DraggedFileGroup;
extern Base::SmartPtr<Base::Object> g_ClipboardFileGroup;
extern int g_ClipboardIsCut;

// The group a shared variable holds, or null.
Base::SmartPtr<CFileGroup> FileGroupOf(const Base::SmartPtr<Base::Object>& value);
// Sends `op` with message 1332 to the explorer frame (CUiState's explorer
// window, else `fallback`); the frame's answer, 0 without a frame.
Win32::LRESULT SendFileOperation(CUserFileOperation* op, CDragDropFrame* fallback);
// Registers the explorer's string-table texts (once).
void RegisterExplorerStrings();

class CFileSystemListView : public QWidget {
    Q_OBJECT
public:
    static constexpr int IDC_FILE_LIST = 1054;
    static constexpr Win32::UINT IDR_BACKGROUND_MENU = 175;
    static constexpr Win32::UINT IDR_ITEM_MENU = 176;

    explicit CFileSystemListView(QWidget* parent = nullptr);
    ~CFileSystemListView() override;

    Win32::BOOL Initialize(OrvelleLib::IFileSystem* fileSystem, CFileSystemTreeCtrl* companionTree,
                           CDragDropFrame* frame, Base::SmartPtr<OrvelleLib::CFolderFilter> filter);
    Base::SmartPtr<CFileGroup> GetSelectedGroup() const;
    void OpenItem(int row);
    // Refresh of the list, then of the companion tree's selected item;
    // `listed` runs once the list shows the folder again.
    void RefreshPane(std::function<void()> listed = {});

    // Whether the command is this view's, and then its enabled state.
    bool QueryCommand(Win32::UINT id, bool& enabled) const;
    // Runs the command when it is this view's and enabled; true when handled.
    bool OnCommand(Win32::UINT id);

    // Drag start: the selection into g_DraggedFileGroup, a QDrag with empty
    // data (copy and move), the variable emptied when it returns.
    void BeginDrag();
    // Label editing of `row`; FALSE when the row may not be edited. The edit
    // keeps the item, not the row: when the rows are filled again or sorted
    // while it is open (F5, Ctrl+Y, the ribbon's switches), the editor moves
    // to the row that shows the same file of the same folder, and ends
    // without renaming when the list no longer shows it. The focus going
    // elsewhere in the window ends it with its text; the window going
    // inactive does not (the editor has the focus again once it is active).
    Win32::BOOL BeginLabelEdit(int row);
    QLineEdit* LabelEditor() const { return m_Editor; }
    // The end of an edit of `row`: null text = cancelled. TRUE when renamed;
    // the row then shows the new name (and a renamed folder's tree item too).
    Win32::BOOL EndLabelEdit(int row, const Base::String& text);
    // The context menu at a screen point (menu 176 over a row, else 175); the
    // menu is run unless `run` is false, and returned (deleted on close).
    QMenu* ShowContextMenu(const QPoint& screenPoint, bool run = true);

    CFileSystemListCtrl* ListCtrl() const { return m_List; }
    CFileSystemListCtrlDropTarget* DropTarget() { return &m_DropTarget; }
    CFileSystemTreeCtrl* CompanionTree = nullptr;
    CDragDropFrame* Frame = nullptr;

    // The other computer's session locked (message 216 shown): true.
    static bool RefuseWhileLocked();
    // A name holding one of `invalidChars` (none when empty): the invalid
    // characters message shown, true.
    static bool RefuseInvalidName(const Base::String& name, const Base::String& invalidChars);
    // Message `id` with the text of system error `error` in its place of %s (OK).
    static void ShowError(Win32::UINT id, Win32::DWORD error);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Cut(bool cut);
    void Paste();
    void DeleteSelection();
    void NewFolder();
    void FinishEditor(bool accept);
    // The rows changed under an open editor: it follows its item (above).
    void FollowEditedItem();
    // Renames `item` of `folder` to `text` (the checks and messages of an
    // edit's end); TRUE when renamed.
    Win32::BOOL RenameItem(Base::SmartPtr<CFileSystemItem> item, const Base::String& folder,
                           const Base::String& text);
    // Properties of the selection (32783) and of the folder shown (32842).
    void ShowSelectionProperties();
    void ShowFolderProperties();

    CFileSystemListCtrlDropTarget m_DropTarget;
    CFileSystemListCtrl* m_List = nullptr;
    QPointer<QLineEdit> m_Editor;
    // What the open editor renames: the item, its folder and its name when
    // the edit began.
    Base::SmartPtr<CFileSystemItem> m_EditItem;
    Base::String m_EditFolder{nullptr};
    Base::String m_EditName{nullptr};
    QPoint m_PressPos;
    bool m_Pressed = false;
};

}  // namespace HVShare
