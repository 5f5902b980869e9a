#pragma once
// CFileSystemListCtrl: the file list of an explorer pane. It shows the
// subfolders and files of one folder of one computer's file system (this
// computer's or, through the remote file system, the other one's) in four
// columns, Name, Date Modified, Type and Size, with icons, and sorts them by
// column.
//
//   CFileSystemListCtrl list(parent);
//   list.Initialize(fileSystem, nullptr);          // the default folder filter
//   list.SetViewMode(CFileSystemListCtrl::ViewDetails);
//   list.ShowFolder(u"C:\\Users", [&](BOOL shown) {   // once the rows are in
//       CFileSystemItem* first = list.ItemAt(0);
//   });
//
// - One table model over the rows (Model()) is shown by a QListView (view
//   modes 0 icons at 32 pixels, 1 list at 16 pixels) or by a QTreeView with
//   a header (2 details); the three modes share one selection model.
// - A row carries its CFileSystemItem (ItemRole, the item's address), its
//   image index (ImageIndexRole) and whether it is drawn dimmed (DimmedRole,
//   hidden files and folders). Texts are display text only: a name such as
//   "<b>x</b>" is shown as those characters.
// - Icons: one image index per distinct icon object, the document icon at
//   0, the folder icon at 1, then each new file-type icon in the order
//   first met. Icons and type names come from this computer's caches by
//   extension, for the other computer's files too.
// - A listing costs three file-system calls (FolderExists, GetFiles,
//   GetSubFolders); the rows are the listings' records. Entries whose name is
//   not a plain name (empty, ".", "..", holding "\" or "/") are left out: a
//   faulty peer must not make rows whose paths leave the folder.
// - ShowFolder runs the listing on a thread of its own (CFolderListing),
//   with the folder filter and the sorting by name, and returns at once:
//   FolderPath is the folder asked for from then on. The rows of another
//   folder go at once, those of the same folder (a refresh) stay until the
//   new ones come; the new rows then replace them in one model reset, and
//   the callback learns whether the folder is shown. A newer ShowFolder (or
//   Refresh, or the destructor) cancels the listing under way: its rows and
//   its callback never come. WaitForListings finishes the listing under way
//   at once, for callers that need the rows now (tests, the test control);
//   Populate lists on the calling thread.
// - Every successful listing sorts by name, ascending. A header click on
//   the sort column turns the direction over, on another column sorts by it
//   ascending; the header shows the order. The views' own sorting is off.
// - Details: the columns Name 300, Date Modified 175, Type 125 wide, Size as
//   its header and a typical size ("1,023.99 MB") need; where they are
//   wider than the list when it first shows them, Name gives way (down to
//   half its width) so that Size is seen whole.
// - Date Modified: the last-write time in local time, strftime "%c"; a time
//   that cannot be converted gives an empty cell and sorts as 0.
// - A symbolic link (FILE_ATTRIBUTE_REPARSE_POINT) shows as a link, as
//   desktop file managers show it: the type "Shortcut", no size, and the
//   folder's or the document's icon (a link to a folder, any other link)
//   with the theme's link emblem ("emblem-symbolic-link") at its lower left.
//
// User-interface thread only.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QIcon>
#include <QString>
#include <QWidget>

#include "Base/Dictionary.h"
#include "Base/List.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "HVSync/FileViews/FileSystemItem.h"
#include "HVSync/FileViews/FolderListing.h"
#include "OrvelleLib/FileOperations/FolderFilters.h"
#include "OrvelleLib/FileSystems/FileSystem.h"
#include "OrvelleLib/FileSystems/FileTypeNameCache.h"
#include "Platform/Icon.h"

class QAbstractItemView;
class QAbstractTableModel;
class QItemSelectionModel;
class QListView;
class QStackedLayout;
class QTreeView;

namespace HVShare {

using Win32::BOOL;

class CFileSystemListCtrl : public QWidget {
    Q_OBJECT

public:
    enum ViewMode { ViewIcons = 0, ViewList = 1, ViewDetails = 2 };
    enum Column { ColumnName = 0, ColumnDate = 1, ColumnType = 2, ColumnSize = 3 };
    enum Role {
        ItemRole = Qt::UserRole + 1,  // quintptr: the row's CFileSystemItem
        ImageIndexRole,               // int
        DimmedRole,                   // bool
    };
    // String ids of the column headings and of the Type of a folder.
    static constexpr unsigned IDS_COLUMN_NAME = 160;
    static constexpr unsigned IDS_COLUMN_TYPE = 161;
    static constexpr unsigned IDS_COLUMN_DATE = 162;
    static constexpr unsigned IDS_COLUMN_SIZE = 163;
    static constexpr unsigned IDS_FILE_FOLDER = 164;

    explicit CFileSystemListCtrl(QWidget* parent = nullptr);
    ~CFileSystemListCtrl() override;

    // FALSE for a null file system or when the platform has no folder
    // (system icon 1) or document icon (2). A null filter becomes the
    // default folder filter of the file system. Once.
    BOOL Initialize(OrvelleLib::IFileSystem* fileSystem, Base::SmartPtr<OrvelleLib::CFolderFilter> filter);
    // How a listing ended: TRUE when the folder is shown, FALSE when it is
    // not (missing, or a null listing: the control then shows no folder).
    using ListingDone = std::function<void(BOOL shown)>;

    // Starts listing the folder (see the top); its rows come with the views'
    // updates suspended, then one repaint. FALSE at once without a file
    // system or for a null or empty path (no folder shown, `done` called with
    // FALSE); else TRUE, and `done` comes when the rows are in.
    BOOL ShowFolder(const char16_t* path, ListingDone done = {});
    // ShowFolder of FolderPath.
    void Refresh(ListingDone done = {});
    // Whether a listing is under way.
    bool IsListing() const { return m_Listing != nullptr; }
    // Blocks until the listing under way is back and its rows are in.
    Q_INVOKABLE void WaitForListings();
    // The listing on the calling thread (a listing under way is cancelled):
    // empties the rows and FolderPath, then lists the folder: FALSE without a
    // file system, for a null or empty path, a missing folder or a null
    // listing (the control then shows no folder); subfolders first, each
    // list in its order, then sorted by name ascending.
    BOOL Populate(const char16_t* path);
    // Adds one row at index (clamped to the rows). Null item:
    // ArgumentNullException "Argument listCtrlItem is NULL". Always 0.
    int InsertFileItem(int index, Base::SmartPtr<CFileSystemItem> listCtrlItem);
    // Sorts the rows by CompareItems and sets the header's indicator.
    // Always TRUE.
    BOOL Sort(int column, int ascending);

    struct SortParams {
        int column;
        int ascending;
    };
    // The comparison of Sort: item1 and item2 are CFileSystemItem
    // addresses, sortParams a SortParams address. Name, Type and Size put
    // folders before files, Date mixes them; descending turns the result
    // over (type rule included).
    static int CompareItems(Win32::LPARAM item1, Win32::LPARAM item2, Win32::LPARAM sortParams);

    // 0 icons, 1 list, 2 details; other values are ignored.
    void SetViewMode(int mode);
    int GetViewMode() const { return m_ViewMode; }

    // Whether a folder is shown (FolderPath neither null nor empty).
    bool IsShowingFolder() const { return !FolderPath.IsNull() && FolderPath.get_Length() > 0; }
    int GetItemCount() const;
    // The item of a row in the shown order; null outside the rows.
    CFileSystemItem* ItemAt(int row) const;
    // The row of a shown item; -1 when the rows do not hold it (a refill
    // makes new items).
    int RowOf(const CFileSystemItem* item) const;
    // After the item's information was replaced (a rename): its row shows
    // the new name, type, icon, date and size. Nothing for an item not shown.
    void ItemChanged(CFileSystemItem* item);
    // The rows selected, in row order.
    std::vector<int> GetSelectedRows() const;
    // The icon of an image index (a null icon outside the list).
    QIcon ImageIcon(int index) const;
    int GetImageCount() const { return static_cast<int>(m_Images.size()); }

    QAbstractTableModel* Model() const;
    QItemSelectionModel* SelectionModel() const { return m_Selection; }
    QListView* ListView() const { return m_ListView; }
    QTreeView* DetailsView() const { return m_DetailsView; }
    // The view of the current mode.
    QAbstractItemView* CurrentView() const;

    // The header click of a column (what a click on the details header does).
    void OnColumnClick(int column);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    Base::SmartPtr<OrvelleLib::CFolderFilter> FolderFilter;
    OrvelleLib::IFileSystem* FileSystem = nullptr;
    Base::String FolderPath{nullptr};
    Base::SmartPtr<Base::List<Base::SmartPtr<CFileSystemItem>>> Items;
    Base::SmartPtr<Base::Dictionary<Base::SmartPtr<Platform::CIcon>, int>> IconIndexes;
    Base::SmartPtr<Platform::CIcon> FolderIcon;
    int FolderImage = -1;
    Base::SmartPtr<Platform::CIcon> DocumentIcon;
    int DocumentImage = -1;
    // The images of links to folders and of other links (made when first shown).
    int FolderLinkImage = -1;
    int DocumentLinkImage = -1;
    // The row a drag hovers (drawn highlighted), -1 for none; set by the drop target.
    int DropHighlightRow = -1;
    int SortColumn = 0;
    int SortAscending = 1;

    // The local-time seconds of a FILETIME and its "%c" text; false when the
    // time cannot be converted.
    static bool LocalTimeOf(const Win32::FILETIME& time, int64_t& localSeconds, QString* text);

private:
    class CModel;
    friend class CModel;
    struct Contents;
    struct PendingListing;
    // On a listing's thread (or in Populate): the folder's items, filtered and
    // in order; `listing` null in Populate.
    static void ListFolder(OrvelleLib::IFileSystem* fileSystem, OrvelleLib::CFolderFilter* filter,
                           const Base::String& path, const CFolderListing* listing, Contents& out);
    // The listing's items as the rows of path (no folder when it was not
    // listed); the result of the listing.
    BOOL ApplyContents(const Base::String& path, Contents& contents);
    void Deliver(CFolderListing* listing);
    void CancelListing();
    int AddImage(Base::SmartPtr<Platform::CIcon> icon);
    int AddImage(QIcon icon);
    // The image of a link to a folder or to anything else.
    int LinkImage(bool folder);
    // The item's image and Type text (and its TypeName), by its kind and
    // extension.
    void ApplyLook(CFileSystemItem* item, int& image, QString& typeText);
    void ApplySortIndicator(int column, int ascending);
    QIcon DimmedIcon(int index) const;
    // What the Size column needs: its header and a typical size.
    int SizeColumnWidth() const;
    // The first time the details have a width: the Name column narrowed
    // where the columns do not fit.
    void FitColumns();
    bool m_ColumnsFitted = false;

    CModel* m_Model = nullptr;
    std::unique_ptr<PendingListing> m_Listing;
    QItemSelectionModel* m_Selection = nullptr;
    QStackedLayout* m_Stack = nullptr;
    QListView* m_ListView = nullptr;
    QTreeView* m_DetailsView = nullptr;
    int m_ViewMode = ViewIcons;
    std::vector<QIcon> m_Images;
    mutable std::vector<QIcon> m_DimmedImages;
    Base::SmartPtr<Platform::CFileTypeIconCache> m_IconCache;
    Base::SmartPtr<OrvelleLib::CFileTypeNameCache> m_NameCache;
    Base::String m_FolderTypeName;
    QString m_FolderTypeText;
    struct TypeLook {
        int image = 0;
        Base::String typeName;
        QString typeText;
    };
    std::map<std::u16string, TypeLook> m_TypeOfExtension;
};

}  // namespace HVShare
