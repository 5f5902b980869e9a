#include "HVSync/Explorer/NavigationView.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDrag>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include "HVSync/Explorer/DragDropFrame.h"
#include "HVSync/Explorer/FilePropertiesPage.h"
#include "HVSync/FileViews/FileSystemListCtrl.h"
#include "HVSync/Explorer/FileSystemListView.h"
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

namespace {
bool Empty(const String& s) { return s.IsNull() || s.get_Length() == 0; }
// Names a folder may not carry, whatever the file system says.
constexpr char16_t kInvalidNameChars[] = u"\\/:*?\"<>|";
}  // namespace

CNavigationView::CNavigationView(QWidget* parent) : QWidget(parent), m_DropTarget(this) {
    RegisterExplorerStrings();
    m_Tree = new CFileSystemTreeCtrl(this);
    m_Tree->setObjectName(QStringLiteral("1053"));
    const int h = CaptionBarHeight();
    m_Tree->setGeometry(0, h, 200, 200 - h);
    m_DropTarget.Attach(m_Tree);
    m_Tree->installEventFilter(this);
    m_Tree->viewport()->installEventFilter(this);
    connect(m_Tree, &CFileSystemTreeCtrl::SelectedItemChanged, this, [this] {
        if (FollowSelection == 1) ShowSelectedFolder();
    });
    connect(m_Tree, &CFileSystemTreeCtrl::LabelEditEnded, this,
            [this](const QModelIndex& item, const QString& text) { EndLabelEdit(item, UILib::FromQString(text)); });
    connect(m_Tree->itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
            [this] { m_Tree->SetLabelEditing(false); });
}

CNavigationView::~CNavigationView() = default;

int CNavigationView::CaptionBarHeight() const {
    const int dpi = logicalDpiY() > 0 ? logicalDpiY() : 96;
    return (CaptionHeight * dpi + 48) / 96;
}

BOOL CNavigationView::Initialize(String caption, OrvelleLib::IFileSystem* fileSystem,
                                 CFileSystemListCtrl* companionList, CDragDropFrame* frame,
                                 SmartPtr<OrvelleLib::CFolderFilter> filter) {
    Caption = caption;
    CompanionList = companionList;
    Frame = frame;
    update();
    return m_Tree->Initialize(fileSystem, 1, filter);
}

void CNavigationView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(133, 133, 133));
    painter.setPen(Qt::white);
    painter.setFont(QApplication::font());
    painter.setBackgroundMode(Qt::TransparentMode);
    const QFontMetrics metrics(painter.font());
    painter.drawText(QPoint(5, 5 + metrics.ascent()), UILib::ToQString(Caption));
}

void CNavigationView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int h = CaptionBarHeight();
    m_Tree->setGeometry(0, h, width(), std::max(0, height() - h));
    update();
}

void CNavigationView::ShowSelectedFolder() {
    if (!CompanionList) return;
    const String path = m_Tree->get_SelectedPath();
    CompanionList->ShowFolder(path.IsNull() ? nullptr : path.c_str());
}

void CNavigationView::Refresh() {
    const int refresh = ++m_Refreshes;
    // The tree is drawn again once it shows the selected folder again (or
    // after a moment, when a listing on the way takes longer): not the bare
    // roots between.
    auto redraw = [this] {
        m_Tree->RedrawAfterFill = 1;
        m_Tree->setUpdatesEnabled(true);
    };
    FollowSelection = 0;
    m_Tree->RedrawAfterFill = 0;
    m_Tree->setUpdatesEnabled(false);
    QTimer::singleShot(kRedrawHoldMs, m_Tree, [this, refresh, redraw] {
        if (refresh == m_Refreshes) redraw();
    });
    m_Tree->RefreshTree([this, refresh, redraw](const QModelIndex& selected) {
        if (refresh != m_Refreshes) return;  // a newer refresh has taken over
        redraw();
        FollowSelection = 1;
        if (selected.isValid()) {
            m_Tree->scrollTo(selected);
        } else if (!m_Tree->GetSelectedItem().isValid()) {
            m_Tree->SelectFirstRoot();  // the list follows the selection
            return;
        }
        ShowSelectedFolder();
    });
}

String CNavigationView::SelectedPath() const {
    if (!m_Tree->GetSelectedItem().isValid()) return String(nullptr);
    return m_Tree->get_SelectedPath();
}

bool CNavigationView::HasParent(const QModelIndex& item) const { return item.isValid() && item.parent().isValid(); }

bool CNavigationView::QueryCommand(UINT id, bool& enabled, QString* text) const {
    const QModelIndex selected = m_Tree->GetSelectedItem();
    const String path = SelectedPath();
    const bool longPath = !path.IsNull() && path.get_Length() > 2;
    switch (id) {
    case ExplorerCmd::ExpandCollapse:
        enabled = selected.isValid();
        if (text)
            *text = UILib::ToQString(Platform::CUtil::LoadStr(selected.isValid() && m_Tree->isExpanded(selected)
                                                                  ? IDS_COLLAPSE
                                                                  : IDS_EXPAND));
        return true;
    case ExplorerCmd::Cut:
    case ExplorerCmd::Copy:
    case ExplorerCmd::Delete:
    case ExplorerCmd::Rename:
    case ExplorerCmd::Properties:
        enabled = longPath;
        return true;
    case ExplorerCmd::Paste: enabled = !Empty(path) && FileGroupOf(g_ClipboardFileGroup); return true;
    case ExplorerCmd::NewFolder: enabled = !Empty(path); return true;
    case ExplorerCmd::SelectAll: enabled = false; return true;
    default: return false;
    }
}

bool CNavigationView::OnCommand(UINT id) {
    bool enabled = false;
    if (!QueryCommand(id, enabled)) return false;
    if (!enabled) return true;
    switch (id) {
    case ExplorerCmd::ExpandCollapse: {
        const QModelIndex selected = m_Tree->GetSelectedItem();
        if (m_Tree->isExpanded(selected)) m_Tree->collapse(selected);
        else m_Tree->ExpandItem(selected);
        break;
    }
    case ExplorerCmd::Cut: CutOrCopy(true); break;
    case ExplorerCmd::Copy: CutOrCopy(false); break;
    case ExplorerCmd::Delete: DeleteSelected(); break;
    case ExplorerCmd::Rename: StartRename(); break;
    case ExplorerCmd::Paste: Paste(); break;
    case ExplorerCmd::NewFolder: NewFolder(); break;
    case ExplorerCmd::Properties: ShowProperties(); break;
    }
    return true;
}

void CNavigationView::ShowProperties() {
    const QPersistentModelIndex selected(m_Tree->GetSelectedItem());
    const String path = SelectedPath();
    if (!m_Tree->FileSystem || path.IsNull() || path.get_Length() <= 2 || !HasParent(selected)) return;
    const QPersistentModelIndex parentItem(selected.parent());
    String name;
    if (!RunFolderProperties(this, m_Tree->FileSystem, path, &name) || !parentItem.isValid()) return;
    m_Tree->SelectItem(parentItem);
    m_Tree->OpenChildFolder(name.c_str());
}

void CNavigationView::CutOrCopy(bool cut) {
    const String path = SelectedPath();
    if (path.IsNull() || path.get_Length() <= 2) return;
    g_ClipboardFileGroup = nullptr;
    g_ClipboardIsCut = 0;
    auto folders = SmartPtr<Base::List<String>>(new Base::List<String>());
    folders->Add(path);
    g_ClipboardFileGroup = SmartPtr<Base::Object>(
        new CFileGroup(SmartPtr<Base::List<String>>(new Base::List<String>()), folders, m_Tree->FileSystem));
    if (cut) g_ClipboardIsCut = 1;
}

void CNavigationView::Paste() {
    const QModelIndex selected = m_Tree->GetSelectedItem();
    const String path = SelectedPath();
    SmartPtr<CFileGroup> group = FileGroupOf(g_ClipboardFileGroup);
    if (!selected.isValid() || Empty(path) || !group) return;
    const int wasCut = g_ClipboardIsCut;
    g_ClipboardFileGroup = nullptr;
    g_ClipboardIsCut = 0;
    SmartPtr<CUserFileOperation> op(new CUserFileOperation());
    op->group = group;
    op->location = SmartPtr<CDirectoryLocation>(new CDirectoryLocation(path, m_Tree->FileSystem));
    if (!op->Validate()) return;
    op->kind = wasCut ? CUserFileOperation::KindMove : CUserFileOperation::KindCopy;
    const QPersistentModelIndex item(selected);
    if (SendFileOperation(op.Get(), Frame) != 2) {
        if (item.isValid()) m_Tree->RefreshItem(item);
        ShowSelectedFolder();
    }
}

void CNavigationView::DeleteSelected() {
    const QModelIndex selected = m_Tree->GetSelectedItem();
    const String path = SelectedPath();
    if (path.IsNull() || path.get_Length() <= 2 || !HasParent(selected)) return;
    auto folders = SmartPtr<Base::List<String>>(new Base::List<String>());
    folders->Add(path);
    SmartPtr<CUserFileOperation> op(new CUserFileOperation());
    op->group = SmartPtr<CFileGroup>(
        new CFileGroup(SmartPtr<Base::List<String>>(new Base::List<String>()), folders, m_Tree->FileSystem));
    op->kind = CUserFileOperation::KindDelete;
    const QPersistentModelIndex parent(selected.parent());
    if (SendFileOperation(op.Get(), Frame) != 2 && parent.isValid()) {
        m_Tree->SelectItem(parent);
        m_Tree->RefreshItem(parent);
    }
}

void CNavigationView::StartRename() {
    const QModelIndex selected = m_Tree->GetSelectedItem();
    if (!selected.isValid()) return;
    m_Tree->SetLabelEditing(true);
    m_Tree->edit(selected);
}

BOOL CNavigationView::EndLabelEdit(const QModelIndex& item, const String& text) {
    m_Tree->SetLabelEditing(false);
    if (!item.isValid() || Empty(text)) return 0;
    if (CFileSystemListView::RefuseWhileLocked()) return 0;
    if (CFileSystemListView::RefuseInvalidName(text, kInvalidNameChars)) return 0;
    BOOL result = 0;
    if (m_Tree->RenameItem(item, text.c_str())) {
        // The label shows the new name (the edit leaves it to this view).
        m_Tree->SetItemText(item, UILib::ToQString(text));
        result = 1;
    } else if (m_Tree->FileSystem) {
        const DWORD error = m_Tree->FileSystem->GetLastError();
        if (error != 0) CFileSystemListView::ShowError(IDS_RENAME_ERROR, error);
    }
    ShowSelectedFolder();
    return result;
}

void CNavigationView::NewFolder() {
    const String path = SelectedPath();
    if (Empty(path)) return;
    if (CFileSystemListView::RefuseWhileLocked()) return;
    OrvelleLib::IFileSystem* fs = m_Tree->FileSystem;
    const String name = OrvelleLib::CFileSystemUtil::GetNewFolderName(fs, path.c_str());
    if (Empty(name)) return;
    if (fs->CreateFolder(fs->CombinePath(path.c_str(), name.c_str()).c_str())) {
        m_Tree->OpenChildFolder(name.c_str(), [this](const QModelIndex& folder) {
            if (!folder.isValid()) return;
            m_Tree->setFocus();
            StartRename();
        });
        return;
    }
    CFileSystemListView::ShowError(IDS_NEW_FOLDER_ERROR, fs->GetLastError());
}

void CNavigationView::BeginDrag(const QModelIndex& item) {
    const String path = m_Tree->GetItemPath(item);
    if (path.IsNull() || path.get_Length() <= 2) return;
    auto folders = SmartPtr<Base::List<String>>(new Base::List<String>());
    folders->Add(path);
    g_DraggedFileGroup = SmartPtr<Base::Object>(
        new CFileGroup(SmartPtr<Base::List<String>>(new Base::List<String>()), folders, m_Tree->FileSystem));
    QDrag* drag = new QDrag(m_Tree);
    drag->setMimeData(new QMimeData());
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    g_DraggedFileGroup = nullptr;
}

QMenu* CNavigationView::ShowContextMenu(const QPoint& screenPoint, bool run) {
    const QModelIndex hit = m_Tree->indexAt(m_Tree->viewport()->mapFromGlobal(screenPoint));
    if (!hit.isValid()) return nullptr;
    m_Tree->SelectItem(hit);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("183"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto add = [&](const QString& text, UINT id) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QString::number(id));
        bool enabled = false;
        QueryCommand(id, enabled);
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, [this, id] {
            if (Frame) Frame->RunCommandFrom(this, id);
            else OnCommand(id);
        });
        return action;
    };
    bool enabled = false;
    QString expandText;
    QueryCommand(ExplorerCmd::ExpandCollapse, enabled, &expandText);
    QAction* expand = add(expandText, ExplorerCmd::ExpandCollapse);
    QFont bold = expand->font();
    bold.setBold(true);
    expand->setFont(bold);
    menu->setDefaultAction(expand);
    menu->addSeparator();
    add(QStringLiteral("Cut"), ExplorerCmd::Cut);
    add(QStringLiteral("Copy"), ExplorerCmd::Copy);
    menu->addSeparator();
    add(QStringLiteral("Delete"), ExplorerCmd::Delete);
    add(QStringLiteral("Rename"), ExplorerCmd::Rename);
    menu->addSeparator();
    add(QStringLiteral("Properties"), ExplorerCmd::Properties);
    if (run) menu->popup(screenPoint);
    return menu;
}

bool CNavigationView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_Tree && watched != m_Tree->viewport()) return false;
    if (const std::optional<bool> consumed = PaneEvents::Activation(this, event)) return *consumed;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (watched == m_Tree->viewport()) {
            auto* e = static_cast<QMouseEvent*>(event);
            if (Frame) Frame->SetActivePane(this);
            m_PressPos = e->position().toPoint();
            m_PressItem = e->button() == Qt::LeftButton ? QPersistentModelIndex(m_Tree->indexAt(m_PressPos))
                                                        : QPersistentModelIndex();
        }
        return false;
    case QEvent::MouseMove:
        if (watched == m_Tree->viewport() && m_PressItem.isValid()) {
            auto* e = static_cast<QMouseEvent*>(event);
            if ((e->buttons() & Qt::LeftButton) &&
                (e->position().toPoint() - m_PressPos).manhattanLength() >= QApplication::startDragDistance()) {
                const QModelIndex item = m_PressItem;
                m_PressItem = QPersistentModelIndex();
                BeginDrag(item);
                return true;
            }
        }
        return false;
    case QEvent::MouseButtonRelease: m_PressItem = QPersistentModelIndex(); return false;
    default: return false;
    }
}

}  // namespace HVShare
