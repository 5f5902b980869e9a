#pragma once
// CNavigationView: a tree pane of the explorer window. A caption bar names
// the computer; below it the folder tree (id 1053) with its drop target. The
// folder selected in the tree is the folder the list of the same row (the
// companion list) shows. The view runs the commands on the selected folder:
// expand or collapse, cut, copy, paste, delete, rename, new folder,
// properties, and context menu 183.
//
//   auto* view = new CNavigationView(splitter);
//   view->Initialize(caption, fs, listView->ListCtrl(), frame, filter);
//   view->Refresh();            // rebuild, keep the selection, list follows once
//
// Changes of files go (1332) to the explorer frame as in the list pane.
// User-interface thread only.
#include <QWidget>

#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "HVSync/FileViews/FileSystemTreeCtrl.h"
#include "HVSync/Explorer/FileSystemTreeCtrlDropTarget.h"
#include "OrvelleLib/FileOperations/FolderFilters.h"

class QMenu;

namespace HVShare {

class CDragDropFrame;
class CFileSystemListCtrl;

class CNavigationView : public QWidget {
    Q_OBJECT
public:
    static constexpr int IDC_FOLDER_TREE = 1053;
    static constexpr Win32::UINT IDR_TREE_MENU = 183;

    explicit CNavigationView(QWidget* parent = nullptr);
    ~CNavigationView() override;

    Win32::BOOL Initialize(Base::String caption, OrvelleLib::IFileSystem* fileSystem,
                           CFileSystemListCtrl* companionList, CDragDropFrame* frame,
                           Base::SmartPtr<OrvelleLib::CFolderFilter> filter);
    // Rebuilds the tree and brings back its selected folder (RefreshTree; the
    // first root when it is gone); the list shows the folder once the tree
    // is there again. The tree is not drawn meanwhile, kRedrawHoldMs at most.
    void Refresh();
    void ShowSelectedFolder();
    static constexpr int kRedrawHoldMs = 250;
    // The caption bar's height at the screen's dpi.
    int CaptionBarHeight() const;

    bool QueryCommand(Win32::UINT id, bool& enabled, QString* text = nullptr) const;
    bool OnCommand(Win32::UINT id);

    void BeginDrag(const QModelIndex& item);
    // The end of a label edit: null text = cancelled; TRUE keeps the new text.
    Win32::BOOL EndLabelEdit(const QModelIndex& item, const Base::String& text);
    QMenu* ShowContextMenu(const QPoint& screenPoint, bool run = true);

    CFileSystemTreeCtrl* Tree() const { return m_Tree; }
    CFileSystemTreeCtrlDropTarget* DropTarget() { return &m_DropTarget; }

    Base::String Caption{u"Caption"};
    int CaptionHeight = 24;
    CFileSystemListCtrl* CompanionList = nullptr;
    CDragDropFrame* Frame = nullptr;
    int FollowSelection = 1;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Base::String SelectedPath() const;
    bool HasParent(const QModelIndex& item) const;
    void CutOrCopy(bool cut);
    void Paste();
    void DeleteSelected();
    void NewFolder();
    // Properties of the selected folder (32783).
    void ShowProperties();
    void StartRename();

    CFileSystemTreeCtrl* m_Tree = nullptr;
    CFileSystemTreeCtrlDropTarget m_DropTarget;
    QPoint m_PressPos;
    QPersistentModelIndex m_PressItem;
    // Counts the refreshes: the end of an older one's walk does nothing.
    int m_Refreshes = 0;
};

}  // namespace HVShare
