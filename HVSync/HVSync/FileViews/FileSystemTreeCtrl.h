#pragma once
// CFileSystemTreeCtrl: the folders of one computer's file system as a tree:
// optionally the user's six known folders first (Documents, Desktop,
// Downloads, Music, Pictures, Videos, each only when it exists), then the
// drives ("Local Disk (C:)", or the volume's name), and under them the
// subfolders. The explorer's navigation panes and the folder pickers use it.
//
//   CFileSystemTreeCtrl tree(parent);
//   tree.DriveTypeMask = 12;                        // removable and fixed only
//   tree.Initialize(fileSystem, 1, nullptr);        // fills the roots
//   tree.ExpandToPath(u"C:\\Users\\Public", 1, [&](const QModelIndex& item) {
//       Base::String chosen = tree.get_SelectedPath();   // item valid: found
//   });
//
// - A QTreeView over a lazy model. Each item holds its text, image, full
//   path (a drive's is "C:"; a subfolder's is CombinePath(parent's, name))
//   and whether it is drawn dimmed (a hidden folder).
// - Whether a root (a drive or a known folder) has children is asked once,
//   when the view first asks (hasChildren), and then stored; at a drive the
//   answer runs the folder filter. A subfolder shows an expand button until
//   it is first expanded, without a call: a listing of many folders costs
//   one GetSubFolders, not one more per shown child. The expansion lists it,
//   and a folder with nothing to show then loses its button. A folder that
//   could not be listed (a root's count or an expansion's listing failed)
//   keeps its button; it folds up again and is listed anew when it is
//   expanded again.
// - Children are listed on the first expansion (fetchMore, ExpandItem), on a
//   thread of their own (CFolderListing): the expansion returns at once, the
//   item shows as expanded, keeps its button while it is listed
//   (IsListing), and its children come in one insertion once the listing is
//   back, with the view's updates off, then updates are set to
//   RedrawAfterFill. They are placed in order of their text without regard
//   to case (sorted with the listing, off this thread). A subfolder made on
//   disk later shows after RefreshItem of its parent or RefreshTree.
//   Collapsing an item that is being listed, RefreshItem, FillRoots and the
//   control's destructor cancel the listings they concern: a cancelled
//   listing never changes the tree (its thread ends on its own, holding the
//   file system until then); a collapsed item is listed again when it is
//   expanded again. WaitForListings finishes every listing at once, for
//   callers that need the children now (tests, the test control).
// - ExpandToPath and OpenChildFolder walk down as the listings come back and
//   select their item at the end; a callback given to them learns the item
//   (or an invalid index when a part is missing or the walk was given up: by
//   a newer walk, FillRoots, a press of the user in the tree or a key that
//   moves the current item or folds one). The roots' child counts and the
//   roots themselves are still asked on this thread.
// - Entries whose name is not a plain name (empty, ".", "..", holding "\"
//   or "/") are never made items: a faulty peer must not make paths that
//   leave their folder.
// - Items are addressed by model index (an invalid index stands for "no
//   item"); an index is valid until the item's parent is refreshed or the
//   roots are filled again.
// - RenameItem renames the folder on the file system and gives the item and
//   every existing descendant its new path (the label is left to the edit
//   that asked for it).
// - A drop-highlight item (SetDropHighlightItem), label editing that is off
//   unless SetLabelEditing switches it on (a finished edit is signalled by
//   LabelEditEnded, the text is not changed by the control), and
//   SelectedItemChanged whenever the selected item (GetSelectedItem: the
//   highlighted one) changes. A mouse press makes the pressed item current
//   before it selects it: the signal comes once the item is selected, never
//   for the moment between.
//
// User-interface thread only; besides the listings, its file-system calls
// (the roots, RenameItem, CountChildFolders, a known folder's attributes)
// block it.
#include <functional>
#include <memory>
#include <vector>

#include <QIcon>
#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QString>
#include <QTreeView>

#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "HVSync/FileViews/FolderListing.h"
#include "OrvelleLib/FileOperations/FolderFilters.h"
#include "OrvelleLib/FileSystems/FileInfo.h"
#include "OrvelleLib/FileSystems/FileSystem.h"
#include "Platform/Icon.h"

namespace HVShare {

using Win32::BOOL;

class CFileSystemTreeCtrl : public QTreeView {
    Q_OBJECT

public:
    using HTREEITEM = QModelIndex;

    enum Role {
        PathRole = Qt::UserRole + 1,  // QString: the item's full path
        ImageIndexRole,               // int
        DimmedRole,                   // bool
        DropHighlightRole,            // bool
    };
    // Image indexes of the twelve icons.
    enum Image {
        ImageFolder = 0, ImageFixedDrive, ImageNetworkDrive, ImageDiscDrive, ImageRemovableDrive, ImageRamDrive,
        ImageDocuments, ImageDesktop, ImageDownloads, ImageMusic, ImagePictures, ImageVideos, ImageCount
    };
    // String ids.
    static constexpr unsigned IDS_LOCAL_DISK = 119;
    static constexpr unsigned IDS_REMOVABLE_DRIVE = 206;
    static constexpr unsigned IDS_DISC_DRIVE = 207;
    static constexpr unsigned IDS_NETWORK_DRIVE = 208;
    static constexpr unsigned IDS_RAM_DRIVE = 209;
    static constexpr unsigned IDS_DRIVE_LABEL = 226;  // "%s (%s)"
    static constexpr unsigned IDS_DOCUMENTS = 30007;
    static constexpr unsigned IDS_PICTURES = 30008;
    static constexpr unsigned IDS_VIDEOS = 30009;
    static constexpr unsigned IDS_MUSIC = 30011;
    static constexpr unsigned IDS_DESKTOP = 30016;
    static constexpr unsigned IDS_DOWNLOADS = 30024;

    explicit CFileSystemTreeCtrl(QWidget* parent = nullptr);
    ~CFileSystemTreeCtrl() override;

    // FALSE for a null file system or when one of the twelve system icons is
    // missing; a null filter becomes the default folder filter. Fills the
    // roots. Once.
    BOOL Initialize(OrvelleLib::IFileSystem* fileSystem, int showKnownFolders,
                    Base::SmartPtr<OrvelleLib::CFolderFilter> filter);
    // Null: ArgumentNullException "Argument val is NULL". Another filter
    // than the current one is kept and the roots are filled again.
    void set_FolderFilter(Base::SmartPtr<OrvelleLib::CFolderFilter> val);
    Base::SmartPtr<OrvelleLib::CFolderFilter> get_FolderFilter() const { return FolderFilter; }
    // The selected item's path; the null String without a selected item.
    Base::String get_SelectedPath() const;
    // How a walk down the tree ends (ExpandToPath, OpenChildFolder): the
    // item it selected, or an invalid index. Called once at most: never
    // when the control goes before the walk ends.
    using WalkDone = std::function<void(const QModelIndex& item)>;

    // Expands the selected item and selects its child whose text is exactly
    // name: at once when the item's listing already holds it, else after the
    // item was refreshed and listed again (a folder just made). `opened`
    // learns the child, or an invalid index when there is none (nothing
    // selected, or no such child: the selection stays).
    void OpenChildFolder(const char16_t* name, WalkDone opened = {});
    // Rebuilds the whole tree from the roots; a walk under way gives up.
    void FillRoots();
    // Rebuilds the tree and brings back the selected folder as far as it
    // still exists (nothing selected when a part is gone), as ExpandToPath
    // does; `done` learns how.
    void RefreshTree(WalkDone done = {});
    // Drops the children of one item and lists them again when it was
    // expanded.
    void RefreshItem(HTREEITEM item);
    // Expands down to path ("\"-separated, beginning with a root's path) and
    // selects it, going on as each folder on the way is listed; stops at a
    // part that does not exist with the selection left as it is. The root is
    // always expanded, the last item only when expandLast is not 0. A walk
    // under way gives up (its callback with an invalid index). `done` learns
    // the item selected, or an invalid index (an empty path or no such root
    // at once).
    void ExpandToPath(Base::String path, int expandLast, WalkDone done = {});
    // The path a walk under way goes to, else the selected item's path.
    Base::String get_TargetPath() const;
    // Whether a listing is under way (of the item; of any item).
    bool IsListing(HTREEITEM item) const;
    bool IsListing() const { return !m_Listings.empty(); }
    // Blocks until every listing under way is back and in the tree, and every
    // walk has ended (the walks' own listings included).
    Q_INVOKABLE void WaitForListings();
    // The existing item of path, expanding nothing.
    HTREEITEM FindItemByPath(const char16_t* path) const;
    // The first root whose path equals path without regard to case.
    HTREEITEM FindRootItem(const char16_t* path) const;
    // The first existing child (of the roots for an invalid parent) whose
    // text is exactly name.
    HTREEITEM FindChildItem(HTREEITEM parent, const char16_t* name) const;
    void SelectFirstRoot();
    // Renames the item's folder (not a drive) to newName in its parent
    // folder; non-zero on success. The item and its existing descendants get
    // the new paths.
    int RenameItem(HTREEITEM item, const char16_t* newName);
    // Inserts an item unless the folder filter refuses (path, info); at the
    // end of parent's children when sorted is 0, else in order of text.
    // Invalid when nothing was inserted.
    HTREEITEM InsertFolderItem(HTREEITEM parent, const char16_t* text, const char16_t* path,
                               Base::SmartPtr<OrvelleLib::CFileInfo> info, int image, int sorted);
    // 0 for a null or empty path or a null listing; below a drive the number
    // of subfolders, at a drive the number the folder filter accepts.
    int CountChildFolders(const char16_t* path);
    // The same count; false when the path could not be listed.
    bool CountChildFoldersOf(const char16_t* path, int& count);

    // ---- Items ---------------------------------------------------------------------
    Base::String GetItemPath(HTREEITEM item) const;
    QString GetItemText(HTREEITEM item) const;
    // The label, as a finished label edit sets it.
    void SetItemText(HTREEITEM item, const QString& text);
    int GetItemImage(HTREEITEM item) const;
    bool IsItemDimmed(HTREEITEM item) const;
    // Whether the item was expanded since its children were last dropped.
    bool WasExpandedOnce(HTREEITEM item) const;
    // Whether the child count of the item has been asked and stored.
    bool HasStoredChildCount(HTREEITEM item) const;
    int GetChildCount(HTREEITEM item) const;
    HTREEITEM GetSelectedItem() const;
    void SelectItem(HTREEITEM item);
    // Expands; the first time, the children are listed (see the top).
    void ExpandItem(HTREEITEM item);

    // The drop-highlight item (one at most; invalid clears it).
    void SetDropHighlightItem(HTREEITEM item);
    HTREEITEM GetDropHighlightItem() const;
    // Label editing (F2, or a click on the selected item) on or off; off at
    // first.
    void SetLabelEditing(bool on);
    bool IsLabelEditing() const { return m_LabelEditing; }

    QIcon ImageIcon(int index) const;

    int DriveTypeMask = 0x0FFFFFFF;
    Base::SmartPtr<OrvelleLib::CFolderFilter> FolderFilter;
    int ShowKnownFolders = 0;
    OrvelleLib::IFileSystem* FileSystem = nullptr;
    int RedrawAfterFill = 1;

signals:
    void SelectedItemChanged(const QModelIndex& current, const QModelIndex& previous);
    // A label edit ended with text (the item's text is unchanged until
    // SetItemText).
    void LabelEditEnded(const QModelIndex& item, const QString& text);

protected:
    // The user's press, or a key that moves the current item or expands or
    // collapses one, gives up a walk under way (its callback comes after the
    // view has handled the event).
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    class CModel;
    friend class CModel;
    struct Node;
    struct Children;
    struct Walk;
    struct PendingListing {
        Node* node;
        std::shared_ptr<CFolderListing> listing;
        std::shared_ptr<Children> children;
    };
    // Starts the listing of the node's children (fetchMore).
    void FillChildren(Node* node);
    // The listing's children into the tree; nothing for a listing no longer
    // held.
    void Deliver(CFolderListing* listing);
    // On a listing's thread: the subfolders of path as nodes, in order.
    static void ListChildren(OrvelleLib::IFileSystem* fileSystem, OrvelleLib::CFolderFilter* filter,
                             const Base::String& path, const CFolderListing& listing, Children& out);
    // Cancels the listings of node's descendants (and of node itself when
    // `itself`); the nodes left count as never expanded.
    void CancelListings(const Node* node, bool itself);
    void CancelAllListings();
    // Goes on with the walk under way: ends it, or leaves it waiting for a
    // listing.
    void ContinueWalk();
    // Ends the walk under way (if any) and calls its callback with item.
    void EndWalk(const QModelIndex& item);
    // InsertFolderItem; `listed`: info is the folder's record in its parent's
    // listing, whose attributes say whether it is hidden.
    HTREEITEM InsertFolder(HTREEITEM parent, const char16_t* text, const char16_t* path,
                           Base::SmartPtr<OrvelleLib::CFileInfo> info, int image, bool sorted, bool listed);
    Node* NodeOf(const QModelIndex& index) const;
    // Emits SelectedItemChanged when GetSelectedItem differs from the item
    // last reported.
    void ReportSelection();

    CModel* m_Model = nullptr;
    std::vector<PendingListing> m_Listings;
    std::unique_ptr<Walk> m_Walk;
    unsigned m_Folds = 0;  // expansions and collapses so far
    std::vector<Base::SmartPtr<Platform::CIcon>> m_Icons;
    std::vector<QIcon> m_Images;
    bool m_LabelEditing = false;
    QPersistentModelIndex m_Reported;
};

}  // namespace HVShare
