/*
 * Turns input on a file list pane into file work. Mouse and editor events arrive through
 * eventFilter, while commands pass through QueryCommand and OnCommand. Copying, deleting and
 * dragging start from the group of full paths that GetSelectedGroup builds; Paste starts from the
 * shared clipboard variables instead. An in-place rename is a small state held in m_Editor and the
 * m_Edit fields: BeginLabelEdit fills it, FollowEditedItem keeps it in step with the model, and
 * FinishEditor empties it before RenameItem runs. Initialize has to succeed before commands that
 * touch the file system are run.
 */
#include "HVSync/Explorer/FileSystemListView.h"

#include <QAbstractItemView>
#include <QAbstractTableModel>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDrag>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTreeView>
#include <mutex>

#include "Base/StringTable.h"
#include "HVSync/Shell/AppMessages.h"
#include "HVSync/Explorer/DragDropFrame.h"
#include "HVSync/FileViews/FilePropertiesDlg.h"
#include "HVSync/Explorer/FilePropertiesPage.h"
#include "HVSync/FileViews/FileSystemTreeCtrl.h"
#include "HVSync/Explorer/PaneEvents.h"
#include "HVSync/Shell/UiState.h"
#include "OrvelleLib/FileSystems/FileSystemUtil.h"
#include "Platform/Util.h"
#include "UILib/Kit/StyledApp.h"
#include "UILib/Kit/UiUtil.h"

namespace HVShare {

using Base::SmartPtr;
using Base::String;
using namespace Win32;

// Shared by all panes of the process, which is how a group taken in one pane reaches another.
// BeginDrag sets the dragged group for the length of the drag only.
SmartPtr<Base::Object> g_DraggedFileGroup;
SmartPtr<Base::Object> g_ClipboardFileGroup;
// Has a meaning only while g_ClipboardFileGroup holds a group; Cut writes the two together and
// Paste clears them together.
int g_ClipboardIsCut = 0;

namespace {

// The placeholders are part of the contract with the callers: ShowError, for instance, passes
// exactly one string for the %s of its message. The Refresh entry is keyed by its command id and
// holds a long and a short text split by a line break.
const Base::StringTableEntry kExplorerStrings[] = {
    {IDS_NEW_FOLDER_ERROR, u"There was an error creating the folder:\n\n%s"},
    {IDS_INVALID_NAME_CHARS, u"A filename can't contain any of the following characters: / : * ? \" < > |"},
    {IDS_RENAME_ERROR, u"There was an error renaming the item:\n\n%s"},
    {IDS_EXPAND, u"Expand"},
    {IDS_COLLAPSE, u"Collapse"},
    {IDS_EXPLORER_LOCKED, u"The other computer is currently locked.  Please login on the other computer to continue."},
    {IDS_EXPLORER_TITLE, u"File Transfer - <appname>"},
    {IDS_THIS_COMPUTER, u"This Computer (%s)"},
    {IDS_CONNECTED_COMPUTER, u"Connected Computer (%s)"},
    {IDS_ITEMS_SELECTED, u"the %d items selected"},
    {IDS_CONFIRM_DELETE, u"Are you sure you want to delete %s?"},
    {IDS_SOURCE_VANISHED, u"Unable to start the transfer, some of the files/folders to copy do not exist anymore."},
    {IDS_LOCAL_TREE_NAME, u"Local Computer Navigation Tree"},
    {IDS_LOCAL_LIST_NAME, u"Local Computer File List"},
    {IDS_REMOTE_TREE_NAME, u"Remote Computer Navigation Tree"},
    {IDS_REMOTE_LIST_NAME, u"Remote Computer File List"},
    {ExplorerCmd::Refresh, u"Refreshes the view of both computers\nRefresh"},
};

// Null and zero-length strings both count as "no text" here; the null test comes first so that the
// length is not asked of a null string.
bool Empty(const String& s) { return s.IsNull() || s.get_Length() == 0; }

}  // namespace

// Looks for the first character of the name that is in the set, so "a:b" with ':' in the set gives
// index 1 and is refused. An empty set refuses nothing.
bool CFileSystemListView::RefuseInvalidName(const String& name, const String& invalidChars) {
    if (Empty(invalidChars) || name.IndexOfAny(invalidChars.c_str()) < 0) return false;
    UILib::AfxMessageBox(IDS_INVALID_NAME_CHARS, MB_OK);
    return true;
}

// The text behind the id must hold one %s, which takes the error's message. The error code is a
// parameter, so callers read it from the file system before loading texts or opening the box could
// disturb it.
void CFileSystemListView::ShowError(UINT id, DWORD error) {
    UILib::AfxMessageBox(
        String::Format(Platform::CUtil::LoadStr(id).c_str(), Platform::CUtil::GetErrorMessage(error)).c_str(), MB_OK);
}

// Each pane's constructor calls this; the once flag makes the later calls do nothing.
void RegisterExplorerStrings() {
    static std::once_flag once;
    std::call_once(once, [] { Base::RegisterStrings(kExplorerStrings, std::size(kExplorerStrings)); });
}

// The cast is checked, so both a null variable and an object of another type come out as null, and
// callers need one test only.
SmartPtr<CFileGroup> FileGroupOf(const SmartPtr<Base::Object>& value) {
    if (auto* group = dynamic_cast<CFileGroup*>(value.Get())) return SmartPtr<CFileGroup>(group);
    return nullptr;
}

// The operation travels as a bare pointer inside the message. The caller must hold its own
// reference until this returns, as Paste and DeleteSelection do with their local op.
LRESULT SendFileOperation(CUserFileOperation* op, CDragDropFrame* fallback) {
    CDragDropFrame* frame = fallback;
    if (SmartPtr<CUiState> ui = CDragDropFrame::ApplicationState()) {
        // The fallback frame stays in use when there is no application state, or when its explorer
        // window is not a CDragDropFrame.
        if (auto* explorer = dynamic_cast<CDragDropFrame*>(ui->ExplorerWindow)) frame = explorer;
    }
    if (!frame) return 0;
    return Os::SendMessage(frame->MessageWindow.GetWindowId(), WM_RUN_FILE_OPERATION,
                           reinterpret_cast<WPARAM>(op), 0);
}

// Without an application state the session counts as not locked, so the operation goes on.
bool CFileSystemListView::RefuseWhileLocked() {
    SmartPtr<CUiState> ui = CDragDropFrame::ApplicationState();
    if (ui && ui->IsRemoteSessionLocked()) {
        UILib::AfxMessageBox(IDS_EXPLORER_LOCKED, MB_OK | MB_ICONWARNING);
        return true;
    }
    return false;
}

// The drop target gets the pane while it is still being built, before m_List exists; it is tied to
// the list only by Attach, after the control has been created.
CFileSystemListView::CFileSystemListView(QWidget* parent) : QWidget(parent), m_DropTarget(this) {
    RegisterExplorerStrings();
    m_List = new CFileSystemListCtrl(this);
    m_List->setObjectName(QStringLiteral("1054"));
    m_List->setGeometry(rect());
    m_DropTarget.Attach(m_List);
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(m_List->ListView()),
                                    static_cast<QAbstractItemView*>(m_List->DetailsView())}) {
        // Both the view and its viewport are watched, because Qt delivers mouse events of an item
        // view to the viewport, while keys and focus go to the view itself.
        view->installEventFilter(this);
        view->viewport()->installEventFilter(this);
        view->setContextMenuPolicy(Qt::DefaultContextMenu);
        connect(view, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
            if (index.isValid() && index.row() >= 0) OpenItem(index.row());
        });
    }
    // Each way the rows can change leads to FollowEditedItem, which returns at once when no edit
    // is open. A model change left out here would leave an open editor lying over the wrong row.
    QAbstractItemModel* model = m_List->Model();
    connect(model, &QAbstractItemModel::modelReset, this, [this] { FollowEditedItem(); });
    connect(model, &QAbstractItemModel::layoutChanged, this, [this] { FollowEditedItem(); });
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { FollowEditedItem(); });
    connect(model, &QAbstractItemModel::rowsInserted, this, [this] { FollowEditedItem(); });
}

CFileSystemListView::~CFileSystemListView() = default;

// When the list cannot be initialized, the companion tree and the frame stay as they were, which
// is null on a first call; the methods that use them test for that.
BOOL CFileSystemListView::Initialize(OrvelleLib::IFileSystem* fileSystem, CFileSystemTreeCtrl* companionTree,
                                     CDragDropFrame* frame, SmartPtr<OrvelleLib::CFolderFilter> filter) {
    if (!m_List->Initialize(fileSystem, filter)) return 0;
    m_DropTarget.AcceptDrops();
    CompanionTree = companionTree;
    Frame = frame;
    return 1;
}

void CFileSystemListView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_List->setGeometry(0, 0, width(), height());
}

// Sorts the selected rows into full paths of files and of folders. With "a.txt" and the folder
// "sub" selected, the first list gets the path of a.txt and the second that of sub. Null means
// that no folder is shown or nothing is selected; rows without file information or a name are
// skipped.
SmartPtr<CFileGroup> CFileSystemListView::GetSelectedGroup() const {
    if (!m_List->IsShowingFolder()) return nullptr;
    const std::vector<int> rows = m_List->GetSelectedRows();
    if (rows.empty()) return nullptr;
    auto files = SmartPtr<Base::List<String>>(new Base::List<String>());
    auto folders = SmartPtr<Base::List<String>>(new Base::List<String>());
    OrvelleLib::IFileSystem* fs = m_List->FileSystem;
    for (int row : rows) {
        CFileSystemItem* item = m_List->ItemAt(row);
        if (!item || !item->get_FileInfo()) continue;
        const String name = item->get_FileInfo()->Name;
        if (Empty(name)) continue;
        const String path = fs->CombinePath(m_List->FolderPath.c_str(), name.c_str());
        (item->IsFolder() ? folders : files)->Add(path);
    }
    return SmartPtr<CFileGroup>(new CFileGroup(files, folders, fs));
}

// The list does not change folder by itself: the companion tree is told to open the child of that
// name. Rows that are files, and panes without a tree, are ignored.
void CFileSystemListView::OpenItem(int row) {
    if (row < 0 || row >= m_List->GetItemCount()) return;
    CFileSystemItem* item = m_List->ItemAt(row);
    if (!item || !item->IsFolder() || !item->get_FileInfo() || !CompanionTree) return;
    CompanionTree->OpenChildFolder(item->get_FileInfo()->Name.c_str());
}

// The callback is handed on to the list's refresh and is dropped when the list reports that it did
// not show the folder. It should own what it captures, as NewFolder does by taking the name by
// value.
void CFileSystemListView::RefreshPane(std::function<void()> listed) {
    m_List->Refresh([listed = std::move(listed)](BOOL shown) {
        if (shown && listed) listed();
    });
    if (CompanionTree) {
        const QModelIndex selected = CompanionTree->GetSelectedItem();
        if (selected.isValid()) CompanionTree->RefreshItem(selected);
    }
}

// Gives two answers: the result says whether the command belongs to this view, and `enabled`
// whether it can run now. On false `enabled` is left untouched, which ShowContextMenu relies on
// when it presets it to true.
bool CFileSystemListView::QueryCommand(UINT id, bool& enabled) const {
    const std::vector<int> rows = m_List->GetSelectedRows();
    const bool folder = m_List->IsShowingFolder();
    switch (id) {
    case ExplorerCmd::Open: {
        CFileSystemItem* item = rows.size() == 1 ? m_List->ItemAt(rows[0]) : nullptr;
        enabled = folder && item && item->IsFolder();
        return true;
    }
    case ExplorerCmd::Cut:
    case ExplorerCmd::Copy:
    case ExplorerCmd::Delete:
        enabled = !rows.empty();
        return true;
    case ExplorerCmd::Rename: enabled = folder && rows.size() == 1; return true;
    case ExplorerCmd::Paste: enabled = folder && FileGroupOf(g_ClipboardFileGroup); return true;
    case ExplorerCmd::NewFolder: enabled = folder; return true;
    case ExplorerCmd::SelectAll: enabled = true; return true;
    case ExplorerCmd::Properties: enabled = !rows.empty(); return true;
    case ExplorerCmd::FolderProperties:
        // Paths of up to two characters, such as "C:", have no folder properties;
        // ShowFolderProperties repeats the same limit.
        enabled = folder && !m_List->FolderPath.IsNull() && m_List->FolderPath.get_Length() > 2;
        return true;
    default: return false;
    }
}

bool CFileSystemListView::OnCommand(UINT id) {
    bool enabled = false;
    if (!QueryCommand(id, enabled)) return false;
    // A disabled command still counts as handled, so the caller does not offer it to anyone else.
    if (!enabled) return true;
    switch (id) {
    case ExplorerCmd::Open: {
        const std::vector<int> rows = m_List->GetSelectedRows();
        if (!rows.empty()) OpenItem(rows[0]);
        break;
    }
    case ExplorerCmd::Cut: Cut(true); break;
    case ExplorerCmd::Copy: Cut(false); break;
    case ExplorerCmd::Delete: DeleteSelection(); break;
    case ExplorerCmd::Rename: {
        const std::vector<int> rows = m_List->GetSelectedRows();
        if (!rows.empty()) BeginLabelEdit(rows[0]);
        break;
    }
    case ExplorerCmd::Paste: Paste(); break;
    case ExplorerCmd::NewFolder: NewFolder(); break;
    case ExplorerCmd::SelectAll:
        if (QAbstractItemView* view = m_List->CurrentView()) view->selectAll();
        break;
    case ExplorerCmd::Properties: ShowSelectionProperties(); break;
    case ExplorerCmd::FolderProperties: ShowFolderProperties(); break;
    }
    return true;
}

// Only the paths are remembered; no file is touched until Paste. With nothing to take, the earlier
// clipboard content stays.
void CFileSystemListView::Cut(bool cut) {
    SmartPtr<CFileGroup> group = GetSelectedGroup();
    if (!group) return;
    g_ClipboardFileGroup = SmartPtr<Base::Object>(group.Get());
    g_ClipboardIsCut = cut ? 1 : 0;
}

// Runs the clipboard's group against the folder shown. The clipboard serves one paste: it is
// emptied after a copy as well as after a cut, and also when Validate then turns the operation
// down.
void CFileSystemListView::Paste() {
    SmartPtr<CFileGroup> group = FileGroupOf(g_ClipboardFileGroup);
    if (!group || !m_List->IsShowingFolder()) return;
    // Both variables are read into locals before they are cleared, since the operation below still
    // needs them.
    const int wasCut = g_ClipboardIsCut;
    g_ClipboardFileGroup = nullptr;
    g_ClipboardIsCut = 0;
    SmartPtr<CUserFileOperation> op(new CUserFileOperation());
    op->group = group;
    op->location = SmartPtr<CDirectoryLocation>(new CDirectoryLocation(m_List->FolderPath, m_List->FileSystem));
    if (!op->Validate()) return;
    // Set after Validate, so the cut flag decides between move and copy whatever Validate did to
    // the operation.
    op->kind = wasCut ? CUserFileOperation::KindMove : CUserFileOperation::KindCopy;
    // Any answer but 2 leaves the refresh to this pane, including the 0 that SendFileOperation
    // gives without a frame.
    if (SendFileOperation(op.Get(), Frame) != 2) RefreshPane();
}

void CFileSystemListView::DeleteSelection() {
    SmartPtr<CFileGroup> group = GetSelectedGroup();
    if (!group) return;
    SmartPtr<CUserFileOperation> op(new CUserFileOperation());
    op->group = group;
    op->kind = CUserFileOperation::KindDelete;
    if (SendFileOperation(op.Get(), Frame) != 2) RefreshPane();
}

// Creates the folder under a free name first and lets the user rename it afterwards, so cancelling
// the edit leaves the folder in place under its generated name.
void CFileSystemListView::NewFolder() {
    if (!m_List->IsShowingFolder()) return;
    if (RefuseWhileLocked()) return;
    OrvelleLib::IFileSystem* fs = m_List->FileSystem;
    const String name = OrvelleLib::CFileSystemUtil::GetNewFolderName(fs, m_List->FolderPath.c_str());
    if (Empty(name)) return;
    if (fs->CreateFolder(fs->CombinePath(m_List->FolderPath.c_str(), name.c_str()).c_str())) {
        // Its name is edited once the list shows it.
        RefreshPane([this, name] {
            // The new folder is searched by name because its row depends on the list's sort order.
            for (int row = 0; row < m_List->GetItemCount(); ++row) {
                CFileSystemItem* item = m_List->ItemAt(row);
                if (item && item->get_FileInfo() && item->get_FileInfo()->Name == name) {
                    // The focus goes to the list before the edit begins. The other way round, the
                    // editor would lose the focus and eventFilter would end the edit at once.
                    m_List->setFocus();
                    if (QAbstractItemView* view = m_List->CurrentView()) view->setFocus();
                    BeginLabelEdit(row);
                    break;
                }
            }
        });
        return;
    }
    ShowError(IDS_NEW_FOLDER_ERROR, fs->GetLastError());
}

// One selected item gets a page with its own details, a file or a folder page; several share one
// page built from both path lists.
void CFileSystemListView::ShowSelectionProperties() {
    SmartPtr<CFileGroup> group = GetSelectedGroup();
    if (!group) return;
    CFilePropertiesDlg dialog(this);
    auto names = SmartPtr<Base::List<String>>(new Base::List<String>());
    int changed = 0;
    OrvelleLib::IFileSystem* fs = group->fileSystem;
    const int files = group->fileNames->get_Count();
    const int folders = group->dirNames->get_Count();
    if (files + folders == 1) {
        const String path = files == 1 ? group->fileNames->get_Item(0) : group->dirNames->get_Item(0);
        names->Add(path);
        SmartPtr<OrvelleLib::CFileInfo> info = fs->GetFileInfo(path.c_str());
        const String parent = fs->GetParentPath(path);
        if (!info || Empty(parent)) return;
        CFilePropertiesPage* page = files == 1 ? new CFilePropertiesPage(fs, parent, info)
                                               : new CFolderPropertiesPage(fs, parent, info);
        // The page reports through this local, which stays valid because DoModal returns before
        // the method ends.
        page->Changed = &changed;
        dialog.AddPage(page);
    } else {
        names->AddRange(group->fileNames.Get());
        names->AddRange(group->dirNames.Get());
        dialog.AddPage(new CMultiPropertiesPage(fs, group->dirNames, group->fileNames, this));
    }
    dialog.set_ItemNames(names);
    if (dialog.DoModal() == IDOK && changed) RefreshPane();
}

// After the dialog the folder may carry a new name, so the tree goes up to the parent item and
// opens the child by the name the dialog gave back. A selected item without a parent ends this
// early.
void CFileSystemListView::ShowFolderProperties() {
    const String path = m_List->FolderPath;
    if (!m_List->IsShowingFolder() || path.IsNull() || path.get_Length() <= 2) return;
    String name;
    if (!RunFolderProperties(this, m_List->FileSystem, path, &name) || !CompanionTree) return;
    const QModelIndex parentItem = CompanionTree->GetSelectedItem().parent();
    if (!parentItem.isValid()) return;
    CompanionTree->SelectItem(parentItem);
    CompanionTree->OpenChildFolder(name.c_str());
}

// Lays a line edit over the row's cell in the current view and records what is being renamed. It
// returns as soon as the editor is shown; the rename comes later through FinishEditor.
BOOL CFileSystemListView::BeginLabelEdit(int row) {
    if (row < 0 || row >= m_List->GetItemCount()) return 0;
    CFileSystemItem* item = m_List->ItemAt(row);
    if (!item || !item->get_FileInfo()) return 0;
    QAbstractItemView* view = m_List->CurrentView();
    if (!view) return 0;
    // An edit still open is dropped without renaming, before the fields below are filled for the
    // new one.
    FinishEditor(false);
    const QModelIndex index = m_List->Model()->index(row, 0);
    // Scrolling comes first, because visualRect gives the place of the row as it is scrolled at
    // that moment.
    view->scrollTo(index);
    const QString text = UILib::ToQString(item->get_FileInfo()->Name);
    m_EditItem = item;
    m_EditFolder = m_List->FolderPath;
    m_EditName = item->get_FileInfo()->Name;
    m_Editor = new QLineEdit(text, view->viewport());
    m_Editor->setObjectName(QStringLiteral("LabelEditor"));
    QRect r = view->visualRect(index);
    // The editor is at least as high as its own size hint and at least 120 wide: a cell 80 wide
    // gets 120, one of 300 keeps 300.
    r.setHeight(std::max(r.height(), m_Editor->sizeHint().height()));
    r.setWidth(std::max(r.width(), 120));
    m_Editor->setGeometry(r);
    if (!item->IsFolder()) {
        // For a file the part before the last dot is preselected, so typing keeps the extension.
        // In "report.tar.gz" the last dot is at index 10, and "report.tar" is selected.
        const int dot = text.lastIndexOf(QLatin1Char('.'));
        if (dot >= 0) m_Editor->setSelection(0, dot);
        else m_Editor->selectAll();
    } else {
        m_Editor->selectAll();
    }
    m_Editor->installEventFilter(this);
    connect(m_Editor, &QLineEdit::returnPressed, this, [this] { FinishEditor(true); });
    m_Editor->show();
    m_Editor->setFocus();
    return 1;
}

// Every end of an edit comes through here, with accept false for a cancelled one. The rename works
// on local copies, since the fields are already empty by then.
void CFileSystemListView::FinishEditor(bool accept) {
    if (!m_Editor) return;
    QPointer<QLineEdit> editor = m_Editor;
    // Cleared before anything else: hiding the editor and moving the focus can raise further
    // events, and with m_Editor null a nested call returns at the top and FollowEditedItem does
    // nothing.
    m_Editor = nullptr;
    const SmartPtr<CFileSystemItem> item = m_EditItem;
    const String folder = m_EditFolder;
    m_EditItem = nullptr;
    m_EditFolder = String(nullptr);
    m_EditName = String(nullptr);
    // The text is taken while the editor surely exists; the QPointer turns null if the widget is
    // destroyed during the rename.
    const QString text = editor->text();
    editor->removeEventFilter(this);
    editor->hide();
    if (QAbstractItemView* view = m_List->CurrentView()) view->setFocus();
    if (accept && item) RenameItem(item, folder, UILib::FromQString(text));
    // Deleted only now: the editor may be delivering its Return or its focus
    // change right now, and a box of the rename (or a wait for the other
    // computer) runs an event loop, which would delete it under that delivery.
    if (editor) editor->deleteLater();
}

void CFileSystemListView::FollowEditedItem() {
    if (!m_Editor || !m_EditItem) return;
    // After a sort the same item object is found again, only at another row. When the list has
    // been filled anew the old object is gone from it, and the search by name and kind below takes
    // over.
    int row = m_List->RowOf(m_EditItem.Get());
    if (row < 0 && m_List->IsShowingFolder() && m_List->FolderPath == m_EditFolder) {
        // Filled again: the new item of the same name and kind.
        for (int i = 0; i < m_List->GetItemCount() && row < 0; ++i) {
            CFileSystemItem* candidate = m_List->ItemAt(i);
            if (candidate && candidate->get_FileInfo() && candidate->IsFolder() == m_EditItem->IsFolder() &&
                candidate->get_FileInfo()->Name == m_EditName)
                row = i;
        }
        // From now on the edit belongs to the new item, so the rename updates the object that the
        // list really shows.
        if (row >= 0) m_EditItem = m_List->ItemAt(row);
    }
    if (row < 0 || m_List->FolderPath != m_EditFolder) {
        // The file is no longer shown: nothing is renamed.
        FinishEditor(false);
        return;
    }
    QAbstractItemView* view = m_List->CurrentView();
    // After a switch between the icon and details views the editor still sits in the other view's
    // viewport, where this view's rectangles would not fit.
    if (!view || m_Editor->parentWidget() != view->viewport()) return;
    const QModelIndex index = m_List->Model()->index(row, 0);
    view->scrollTo(index);
    QRect r = view->visualRect(index);
    r.setHeight(std::max(r.height(), m_Editor->sizeHint().height()));
    r.setWidth(std::max(r.width(), 120));
    m_Editor->setGeometry(r);
}

// Does the rename for a caller that has a row and a text instead of an open editor. A null or
// empty text ends in RenameItem's first check with 0.
BOOL CFileSystemListView::EndLabelEdit(int row, const String& text) {
    if (row < 0 || row >= m_List->GetItemCount()) return 0;
    return RenameItem(m_List->ItemAt(row), m_List->FolderPath, text);
}

// Checks, renames on disk, then updates the list and the tree, so a refused or failed rename
// changes nothing on screen. The folder is passed in because the list may have moved to another
// one since the edit began. The item is held by its own reference, which keeps it alive while a
// message box is open.
BOOL CFileSystemListView::RenameItem(SmartPtr<CFileSystemItem> item, const String& folder, const String& text) {
    if (Empty(text) || !item || !item->get_FileInfo() || Empty(folder)) return 0;
    if (RefuseWhileLocked()) return 0;
    OrvelleLib::IFileSystem* fs = m_List->FileSystem;
    if (RefuseInvalidName(text, fs->GetInvalidFileNameChars())) return 0;
    SmartPtr<OrvelleLib::CFileInfo> info = item->get_FileInfo();
    const String oldPath = fs->CombinePath(folder.c_str(), info->Name.c_str());
    const String newPath = fs->CombinePath(folder.c_str(), text.c_str());
    if (!fs->RenameFile(oldPath.c_str(), newPath.c_str())) {
        ShowError(IDS_RENAME_ERROR, fs->GetLastError());
        return 0;
    }
    // A fresh record takes the new name and carries over size, times and attributes, which avoids
    // asking the file system again.
    item->set_FileInfo(SmartPtr<OrvelleLib::CFileInfo>(new OrvelleLib::CFileInfo(
        text.c_str(), info->Size, info->LastWriteTime, info->LastAccessTime, info->CreationTime, info->Attributes)));
    m_List->ItemChanged(item.Get());
    if (CompanionTree && item->IsFolder()) {
        // The folder's tree item under the folder shown takes the new name.
        const QModelIndex shown = CompanionTree->FindItemByPath(folder.c_str());
        if (shown.isValid()) CompanionTree->RefreshItem(shown);
    }
    return 1;
}

// The group is published before exec and withdrawn after it, because the drop targets read the
// variable while the drag runs inside that call.
void CFileSystemListView::BeginDrag() {
    SmartPtr<CFileGroup> group = GetSelectedGroup();
    if (!group) return;
    g_DraggedFileGroup = SmartPtr<Base::Object>(group.Get());
    QDrag* drag = new QDrag(m_List);
    // The data is empty but has to be there: QDrag does not start without a mime data object,
    // which it then owns.
    drag->setMimeData(new QMimeData());
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    g_DraggedFileGroup = nullptr;
}

// The place of the click picks the menu: over a row the item menu, elsewhere the background menu
// with view, sort and new entries. A menu that is not run stays a child of this pane.
QMenu* CFileSystemListView::ShowContextMenu(const QPoint& screenPoint, bool run) {
    QAbstractItemView* view = m_List->CurrentView();
    if (!view) return nullptr;
    // The view looks up rows in viewport coordinates, so the screen point is mapped first.
    const QModelIndex hit = view->indexAt(view->viewport()->mapFromGlobal(screenPoint));
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto add = [&](QMenu* into, const char16_t* text, UINT id) {
        QAction* action = into->addAction(UILib::ToQString(text));
        action->setObjectName(QString::number(id));
        bool enabled = true;
        // Commands that are not this view's, such as sorting, take their state from the frame;
        // without a frame they stay enabled.
        if (!QueryCommand(id, enabled) && Frame) enabled = Frame->IsCommandEnabled(id);
        action->setEnabled(enabled);
        if (Frame) {
            // A negative answer from the frame means the command has no check mark, 0 unchecked
            // and a positive one checked.
            action->setCheckable(Frame->IsCommandChecked(id) >= 0);
            action->setChecked(Frame->IsCommandChecked(id) > 0);
        }
        // The inner lambda copies the id, as it runs long after `add` and its arguments are gone.
        // Going through the frame tells it which pane the command came from.
        connect(action, &QAction::triggered, this, [this, id] {
            if (Frame) Frame->RunCommandFrom(this, id);
            else OnCommand(id);
        });
    };
    if (hit.isValid()) {
        menu->setObjectName(QStringLiteral("176"));
        add(menu, u"Open", ExplorerCmd::Open);
        menu->addSeparator();
        add(menu, u"Cut", ExplorerCmd::Cut);
        add(menu, u"Copy", ExplorerCmd::Copy);
        menu->addSeparator();
        add(menu, u"Delete", ExplorerCmd::Delete);
        add(menu, u"Rename", ExplorerCmd::Rename);
        menu->addSeparator();
        add(menu, u"Properties", ExplorerCmd::Properties);
    } else {
        menu->setObjectName(QStringLiteral("175"));
        QMenu* viewMenu = menu->addMenu(QStringLiteral("View"));
        add(viewMenu, u"Large Icons", ExplorerCmd::ShowIcons);
        add(viewMenu, u"Small Icons", ExplorerCmd::ShowSmallIcons);
        add(viewMenu, u"Details", ExplorerCmd::ShowDetails);
        QMenu* sortMenu = menu->addMenu(QStringLiteral("Sort by"));
        add(sortMenu, u"Name", ExplorerCmd::SortName);
        add(sortMenu, u"Date Modified", ExplorerCmd::SortDate);
        add(sortMenu, u"Type", ExplorerCmd::SortType);
        add(sortMenu, u"Size", ExplorerCmd::SortSize);
        sortMenu->addSeparator();
        add(sortMenu, u"Ascending", ExplorerCmd::SortAscending);
        add(sortMenu, u"Descending", ExplorerCmd::SortDescending);
        add(menu, u"Refresh", ExplorerCmd::Refresh);
        menu->addSeparator();
        add(menu, u"Paste", ExplorerCmd::Paste);
        QMenu* newMenu = menu->addMenu(QStringLiteral("New"));
        add(newMenu, u"Folder", ExplorerCmd::NewFolder);
        menu->addSeparator();
        add(menu, u"Properties", ExplorerCmd::FolderProperties);
    }
    if (run) menu->popup(screenPoint);
    return menu;
}

// The open editor is served first, then the current view and its viewport; events of the hidden
// view pass through. True means the event stops here.
bool CFileSystemListView::eventFilter(QObject* watched, QEvent* event) {
    if (m_Editor && watched == m_Editor.data()) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            FinishEditor(false);
            // Escape is swallowed so that it ends only the edit and does not reach the view as
            // well.
            return true;
        }
        // The focus going elsewhere in the window ends the edit with its
        // text; the window going inactive does not (another window took the
        // focus: the editor has it again once the window is active again).
        if (event->type() == QEvent::FocusOut &&
            static_cast<QFocusEvent*>(event)->reason() != Qt::ActiveWindowFocusReason)
            FinishEditor(true);
        return false;
    }
    QAbstractItemView* view = m_List->CurrentView();
    if (!view || (watched != view && watched != view->viewport())) return false;
    // An engaged result is final, whether true or false; only an empty one lets the event go on to
    // the cases below.
    if (const std::optional<bool> consumed = PaneEvents::Activation(this, event)) return *consumed;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (watched == view->viewport()) {
            auto* e = static_cast<QMouseEvent*>(event);
            if (Frame) Frame->SetActivePane(this);
            const QModelIndex hit = view->indexAt(e->position().toPoint());
            // Only a left press on a row can grow into a drag; a press on empty space leaves the
            // mouse moves to the view.
            m_Pressed = e->button() == Qt::LeftButton && hit.isValid();
            m_PressPos = e->position().toPoint();
            // A plain press on a row not selected selects it at once, as a
            // list control does: a drag may start before the release, and
            // the view's own press selection can miss the row.
            QItemSelectionModel* selection = m_List->SelectionModel();
            // A press on a row already selected is left alone by this step, so it does not cut a
            // selection of several rows down to one before a drag.
            if (m_Pressed && !(e->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) &&
                !selection->isSelected(hit))
                selection->setCurrentIndex(hit, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        }
        return false;
    case QEvent::MouseMove:
        if (watched == view->viewport() && m_Pressed) {
            auto* e = static_cast<QMouseEvent*>(event);
            // The distance is the sum of both axes: with a drag distance of 10, a move by (6, 4)
            // starts the drag and one by (6, 3) does not.
            if ((e->buttons() & Qt::LeftButton) &&
                (e->position().toPoint() - m_PressPos).manhattanLength() >= QApplication::startDragDistance()) {
                // Reset before the drag, since exec runs until the drop and the button's release
                // may not arrive here; otherwise the next move could be taken for the same press.
                m_Pressed = false;
                BeginDrag();
                return true;
            }
            // Short of the drag distance the pointer stays with the pressed
            // item: the view's own drag selection would drop the selection
            // the drag is about to take.
            return (e->buttons() & Qt::LeftButton) != 0;
        }
        return false;
    case QEvent::MouseButtonRelease: m_Pressed = false; return false;
    default: return false;
    }
}

}  // namespace HVShare
