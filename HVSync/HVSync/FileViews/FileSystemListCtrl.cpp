/*
 * Shows the entries of one folder through two Qt views, a list view for icons and lists and a tree
 * view for details, which share one table model and one selection. ShowFolder starts a listing
 * that runs ListFolder in the background; its end reaches Deliver, which hands the result to
 * ApplyContents to swap the rows in a single model reset. Populate takes the same two steps within
 * the call. The rows hold plain pointers to their items and Items holds the references, so the two
 * are cleared and filled together. Initialize has to succeed first, as inserting rows relies on
 * its images and type caches.
 */
#include "HVSync/FileViews/FileSystemListCtrl.h"

#include "HVSync/FileViews/FileTypeText.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <iterator>
#include <numeric>
#include <string>

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QListView>
#include <QScrollBar>
#include <QStyle>
#include <QPainter>
#include <QPixmap>
#include <QPalette>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QTreeView>

#include "Base/Exception.h"
#include "Base/StringTable.h"
#include "Base/TextConversion.h"
#include "HVSyncLib/CoreUiState.h"
#include "OrvelleLib/FileSystems/FileTypeIconCacheEx.h"
#include "OsLayer/Files/FileTime.h"
#include "OsLayer/Files/Names.h"
#include "Platform/Platform.h"
#include "Platform/Util.h"
#include "UILib/Kit/DpiUtil.h"
#include "UILib/Kit/KitIcons.h"
#include "UILib/Kit/UiUtil.h"

namespace HVShare {

using Base::SmartPtr;
using Base::String;
using OrvelleLib::CFileInfo;

namespace {

const Base::StringTableEntry kListStrings[] = {
    {CFileSystemListCtrl::IDS_COLUMN_NAME, u"Name"},
    {CFileSystemListCtrl::IDS_COLUMN_TYPE, u"Type"},
    {CFileSystemListCtrl::IDS_COLUMN_DATE, u"Date Modified"},
    {CFileSystemListCtrl::IDS_COLUMN_SIZE, u"Size"},
    {CFileSystemListCtrl::IDS_FILE_FOLDER, u"File folder"},
};
const Base::StringTableRegistration kListStringsRegistration(kListStrings, std::size(kListStrings));

// The id is cut to 16 bits, so list ids have to stay below 65536.
String LoadString(unsigned id) { return String(Base::MakeStringId(static_cast<uint16_t>(id))); }

// The Type of a symbolic link, as Windows and Qt's file dialogs name one.
constexpr char16_t kLinkTypeName[] = u"Shortcut";

// Tests one attribute bit, so a linked folder counts as a link just as a linked file does;
// ApplyLook and SizeText both depend on that.
bool IsLink(const CFileInfo& info) { return (info.Attributes & Win32::FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// `base` with the theme's link emblem over its lower left quarter, at the
// sizes the views draw (the base alone where the theme has no emblem).
QIcon WithLinkEmblem(const QIcon& base) {
    const QIcon emblem = QIcon::fromTheme(QStringLiteral("emblem-symbolic-link"));
    if (base.isNull() || emblem.isNull()) return base;
    QIcon out;
    for (int size : {16, 24, 32, 48, 64}) {
        QPixmap pixmap = base.pixmap(QSize(size, size));
        if (pixmap.isNull()) continue;
        // The painter works in logical units while width() counts device pixels. A pixmap 64
        // pixels wide at ratio 2 is 32 logical units, so the emblem is 16 wide and goes to (0,
        // 16).
        const qreal ratio = pixmap.devicePixelRatio() > 0 ? pixmap.devicePixelRatio() : 1.0;
        const int logical = static_cast<int>(pixmap.width() / ratio);
        // Half the side gives a quarter of the area; the floor of 8 keeps the emblem recognisable
        // on icons smaller than 16.
        const int side = std::max(8, logical / 2);
        QPainter painter(&pixmap);
        emblem.paint(&painter, QRect(0, logical - side, side, side));
        // Painting has to end before the pixmap is copied into the icon, as a pixmap should not be
        // shared while a painter is active on it.
        painter.end();
        out.addPixmap(pixmap);
    }
    // If the base gave no pixmap at any of the sizes, the plain icon is better than an empty one.
    return out.isNull() ? base : out;
}

struct ColumnDef {
    unsigned heading;
    int width;
};
// Indexed by model column, so the order has to match the column switch in CModel::data. Widths are
// before DPI scaling, and Initialize replaces the one for Size with a measured width.
constexpr ColumnDef kColumns[4] = {{CFileSystemListCtrl::IDS_COLUMN_NAME, 300},
                                   {CFileSystemListCtrl::IDS_COLUMN_DATE, 175},
                                   {CFileSystemListCtrl::IDS_COLUMN_TYPE, 125},
                                   {CFileSystemListCtrl::IDS_COLUMN_SIZE, 125}};

// What a comparison needs of a row: kind, name, type text, size and the
// local-time seconds of its last-write time (0 when that cannot be
// converted).
struct SortKey {
    bool folder;
    // A view into the file information's own text, just as type points into the item: a key is
    // valid only while both live and stay unchanged.
    std::u16string_view name;
    bool nullName;
    const String* type;
    uint64_t size;
    int64_t localSeconds;
};

// Reverses by sign instead of negating, so a descending result is -1, 0 or 1: a difference of 5
// becomes -1.
int Direction(int result, int ascending) {
    if (ascending) return result;
    return result > 0 ? -1 : (result < 0 ? 1 : 0);
}

// The case-insensitive comparison of names (ASCII letters folded, as the
// system's texts compare); a null name is smaller than any other.
int CompareNames(const SortKey& a, const SortKey& b) {
    // Both null are equal; otherwise the null one goes first. The flag is needed because a view
    // cannot tell a null name from an empty one.
    if (a.nullName || b.nullName) return a.nullName ? (b.nullName ? 0 : -1) : 1;
    const size_t n = std::min(a.name.size(), b.name.size());
    for (size_t i = 0; i < n; ++i) {
        // Folding both sides makes "B" against "a" give 1, where the raw code units would put
        // capital B first.
        const int x = Base::FoldAscii(a.name[i]), y = Base::FoldAscii(b.name[i]);
        if (x != y) return x - y;
    }
    // With an equal start the shorter name is smaller: "doc" comes before "docs".
    return a.name.size() < b.name.size() ? -1 : (a.name.size() > b.name.size() ? 1 : 0);
}

// Folders form a group ahead of files except in the date column, where both kinds mix by time. The
// direction is applied last, to the grouping too, so a descending sort by name puts files before
// folders. A column that is none of the four still groups by kind and then leaves rows equal.
int CompareKeys(const SortKey& a, const SortKey& b, int column, int ascending) {
    int result = 0;
    if (column == CFileSystemListCtrl::ColumnDate) {
        result = a.localSeconds < b.localSeconds ? -1 : (a.localSeconds > b.localSeconds ? 1 : 0);
    } else if (a.folder != b.folder) {
        result = a.folder ? -1 : 1;
    } else if (column == CFileSystemListCtrl::ColumnName) {
        result = CompareNames(a, b);
    } else if (column == CFileSystemListCtrl::ColumnType) {
        result = String::CompareNoCase(*a.type, *b.type);
    } else if (column == CFileSystemListCtrl::ColumnSize) {
        // Compared rather than subtracted, because the difference of two 64-bit sizes does not fit
        // an int.
        result = a.size < b.size ? -1 : (a.size > b.size ? 1 : 0);
    }
    return Direction(result, ascending);
}

// The key for CompareItems, which has items but no rows: the time is converted anew on each call,
// while Row::Key uses the row's stored value. Pass withTime false when the column is not the date,
// to spare the conversion.
SortKey KeyOf(const CFileSystemItem* item, bool withTime) {
    const SmartPtr<CFileInfo>& info = item->get_FileInfo();
    int64_t seconds = 0;
    if (withTime && !CFileSystemListCtrl::LocalTimeOf(info->LastWriteTime, seconds, nullptr)) seconds = 0;
    return {item->IsFolder(), info->Name.View(), info->Name.IsNull(), &item->TypeName, info->Size, seconds};
}

// The caches of the process-wide core, or (without a core, as in a picker
// before the core starts) caches of this process's own.
SmartPtr<Platform::CFileTypeIconCache> IconCacheOfProcess() {
    // The core's cache is preferred so that its answers are shared. Initialize keeps what it gets
    // here, so a control set up before the core exists stays with the fallback until it is
    // initialized again.
    SmartPtr<HVSyncLib::CCoreUiState> core = HVSyncLib::CCoreUiState::GetInstance();
    if (core) {
        SmartPtr<Platform::CFileTypeIconCache> cache = core->GetFileTypeIconCache();
        if (cache) return cache;
    }
    // Made on first need and then kept for the rest of the process, so later controls without a
    // core share it.
    static SmartPtr<Platform::CFileTypeIconCache> own = new OrvelleLib::CFileTypeIconCacheEx();
    return own;
}

// Chooses as IconCacheOfProcess does: the core's cache if there is one, else a single cache made
// on first need.
SmartPtr<OrvelleLib::CFileTypeNameCache> NameCacheOfProcess() {
    SmartPtr<HVSyncLib::CCoreUiState> core = HVSyncLib::CCoreUiState::GetInstance();
    if (core) {
        SmartPtr<OrvelleLib::CFileTypeNameCache> cache = core->GetFileTypeNameCache();
        if (cache) return cache;
    }
    static SmartPtr<OrvelleLib::CFileTypeNameCache> own = new OrvelleLib::CFileTypeNameCache();
    return own;
}

}  // namespace

// ---- The rows -------------------------------------------------------------------------

class CFileSystemListCtrl::CModel : public QAbstractTableModel {
public:
    // One row: its item, the file information it was made from (kept
    // alive with it), its image and dimming, and the texts of Date Modified
    // and Size, formatted when first shown or sorted by.
    struct Row {
        // Not owned: the reference in the control's Items keeps it alive, so a row must not
        // outlast its item's entry there.
        CFileSystemItem* item;
        SmartPtr<CFileInfo> info;
        // An index into the control's m_Images; the dimmed variant is found under the same index.
        int image;
        bool dimmed;
        QString type;
        mutable int8_t timeState = 0;  // 0 not converted yet, 1 converted, 2 cannot be converted
        mutable int64_t localSeconds = 0;
        mutable QString date, size;
        mutable bool sizeDone = false;

        int64_t LocalSeconds() const {
            // A failure is remembered as state 2, so a time that cannot be converted is not tried
            // again at each paint or sort.
            if (timeState == 0) {
                int64_t seconds = 0;
                // One conversion fills both the sort value and the text. On failure LocalTimeOf
                // leaves the text alone, so the cell stays empty.
                const bool ok = LocalTimeOf(info->LastWriteTime, seconds, &date);
                timeState = ok ? 1 : 2;
                localSeconds = ok ? seconds : 0;
            }
            return localSeconds;
        }
        const QString& DateText() const {
            // Called for its side effect: the first call fills date.
            LocalSeconds();
            return date;
        }
        const QString& SizeText() const {
            if (!sizeDone) {
                sizeDone = true;
                // Folders and links keep an empty Size cell; sizeDone is set for them as well, so
                // the test runs once per row.
                if (!item->IsFolder() && !IsLink(*info))
                    size = UILib::ToQString(Platform::CUtil::FormatByteSize(info->Size));
            }
            return size;
        }
        // Without withTime the time is 0 in each key and nothing is converted, so sorting a large
        // folder by name does not pay for dates.
        SortKey Key(bool withTime) const {
            return {item->IsFolder(), info->Name.View(), info->Name.IsNull(), &item->TypeName, info->Size,
                    withTime ? LocalSeconds() : 0};
        }
    };

    explicit CModel(CFileSystemListCtrl* owner) : QAbstractTableModel(owner), m_Owner(owner) {}

    int rowCount(const QModelIndex& parent) const override {
        // A valid parent means a row is asked for its children; answering 0 keeps the tree view
        // flat.
        return parent.isValid() ? 0 : static_cast<int>(m_Rows.size());
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 4; }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= static_cast<int>(m_Rows.size())) return QVariant();
        const Row& r = m_Rows[static_cast<size_t>(index.row())];
        switch (role) {
        case Qt::ToolTipRole:  // the name, as plain text
            if (index.column() != 0) return QVariant();
            return UILib::ToQString(r.info->Name);
        case Qt::DisplayRole:
            switch (index.column()) {
            case 0: return UILib::ToQString(r.info->Name);
            case 1: return r.DateText();
            case 2: return r.type;
            case 3: return r.SizeText();
            }
            return QVariant();
        case Qt::DecorationRole:
            if (index.column() != 0) return QVariant();
            // The icons live in the control, not in the model. That is why the control's
            // destructor deletes the views before its members go.
            return r.dimmed ? m_Owner->DimmedIcon(r.image) : m_Owner->ImageIcon(r.image);
        case Qt::BackgroundRole:
            // Read at paint time and announced by no model signal, so a new DropHighlightRow shows
            // once the view repaints.
            if (index.row() != m_Owner->DropHighlightRow) return QVariant();
            return QApplication::palette().brush(QPalette::Active, QPalette::Highlight);
        case Qt::ForegroundRole:
            // Tested before dimming, so that a hidden file under the drop highlight still has
            // readable text.
            if (index.row() == m_Owner->DropHighlightRow)
                return QApplication::palette().brush(QPalette::Active, QPalette::HighlightedText);
            if (!r.dimmed) return QVariant();
            return QApplication::palette().brush(QPalette::Disabled, QPalette::Text);
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        // The item's address as an integer; it is good only as long as the row's item is, so a
        // reader should not keep it across a refill.
        case ItemRole: return QVariant::fromValue(reinterpret_cast<quintptr>(r.item));
        case ImageIndexRole: return r.image;
        case DimmedRole: return r.dimmed;
        }
        return QVariant();
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        // The range test also guards the lookup in kColumns below.
        if (orientation != Qt::Horizontal || section < 0 || section >= 4) return QVariant();
        if (role == Qt::DisplayRole) return UILib::ToQString(LoadString(kColumns[section].heading));
        if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        return QVariant();
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid()) return Qt::NoItemFlags;
        // No editable flag, so the views do not rename in place; ItemNeverHasChildren spares the
        // tree view from looking for child rows.
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
    }

    // Opens one model reset around many changes. Until EndFill, Clear and Insert change the rows
    // without signals of their own, which Qt does not allow inside a reset. The calls must be
    // paired and not nested.
    void BeginFill() {
        beginResetModel();
        m_Filling = true;
    }
    void EndFill() {
        m_Filling = false;
        endResetModel();
    }
    void Clear() {
        if (m_Filling) {
            m_Rows.clear();
            return;
        }
        beginResetModel();
        m_Rows.clear();
        endResetModel();
    }
    void Insert(int index, Row&& row) {
        // Out of range positions go to the nearest end: in a list of 5 rows, 99 appends and -1
        // inserts at the front.
        index = std::clamp(index, 0, static_cast<int>(m_Rows.size()));
        if (!m_Filling) beginInsertRows(QModelIndex(), index, index);
        m_Rows.insert(m_Rows.begin() + index, std::move(row));
        if (!m_Filling) endInsertRows();
    }

    // Sorts a list of row numbers first, then moves the rows once, and finally redirects the
    // persistent indexes so that selection and current row stay with their files.
    void Sort(int column, int ascending) {
        const int n = static_cast<int>(m_Rows.size());
        if (n < 2) return;
        // Has to come before the rows move: on this signal the views and the selection save their
        // state as persistent indexes.
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        std::vector<int> order(static_cast<size_t>(n));
        std::iota(order.begin(), order.end(), 0);
        const bool byDate = column == ColumnDate;
        std::vector<SortKey> keys;
        keys.reserve(m_Rows.size());
        // The keys point into the rows' items and file information, so the rows stay untouched
        // until the sort is over.
        for (const Row& r : m_Rows) keys.push_back(r.Key(byDate));
        // Stable, so equal rows keep their present order: sorting by name and then by type leaves
        // names in order within each type.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return CompareKeys(keys[static_cast<size_t>(a)], keys[static_cast<size_t>(b)], column, ascending) < 0;
        });
        std::vector<Row> sorted;
        sorted.reserve(m_Rows.size());
        std::vector<int> newRowOf(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            // order maps new to old and newRowOf the reverse. With order {2, 0, 1}, old row 2
            // becomes row 0, and newRowOf ends as {1, 2, 0}.
            sorted.push_back(std::move(m_Rows[static_cast<size_t>(order[static_cast<size_t>(i)])]));
            newRowOf[static_cast<size_t>(order[static_cast<size_t>(i)])] = i;
        }
        m_Rows.swap(sorted);
        // These indexes still carry the old row numbers, which newRowOf translates; in the example
        // above a selected old row 2 is selected again as row 0.
        const QModelIndexList from = persistentIndexList();
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex& i : from)
            to.append(i.row() < n ? index(newRowOf[static_cast<size_t>(i.row())], i.column()) : QModelIndex());
        changePersistentIndexList(from, to);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }

    const std::vector<Row>& Rows() const { return m_Rows; }

    // The row takes its item's information again (after a rename): its look
    // and texts are made anew.
    void Renew(int at, int image, QString type) {
        if (at < 0 || at >= static_cast<int>(m_Rows.size())) return;
        Row& r = m_Rows[static_cast<size_t>(at)];
        // The row holds its own reference to the information, so a rename reaches it only when it
        // is taken again here.
        r.info = r.item->get_FileInfo();
        r.image = image;
        r.dimmed = (r.info->Attributes & Win32::FILE_ATTRIBUTE_HIDDEN) != 0;
        r.type = std::move(type);
        // Back to unconverted, so that the next paint or sort formats the texts from the new
        // information.
        r.timeState = 0;
        r.sizeDone = false;
        // Needed besides the reset state: where the new time cannot be converted, or the size is
        // not shown, nothing overwrites the old text.
        r.date.clear();
        r.size.clear();
        // Reports the four columns of the row. The row keeps its place, even if its new name would
        // sort elsewhere.
        emit dataChanged(index(at, 0), index(at, 3));
    }

private:
    CFileSystemListCtrl* m_Owner;
    std::vector<Row> m_Rows;
    // True between BeginFill and EndFill, while the open reset replaces the signals of single
    // changes.
    bool m_Filling = false;
};

// Icons: every item takes its grid cell less a pixel each side. The list's
// items share one size (a large folder lays out at once), and without this
// that size is the first row's, so a longer name after a short one is cut.
class CIconCellDelegate : public QStyledItemDelegate {
public:
    explicit CIconCellDelegate(QListView* view) : QStyledItemDelegate(view), m_View(view) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QSize grid = m_View->gridSize();
        // The list mode sets an invalid grid, so there the item takes the size Qt works out from
        // its text and icon.
        if (m_View->viewMode() != QListView::IconMode || !grid.isValid())
            return QStyledItemDelegate::sizeHint(option, index);
        // A 96 by 72 grid cell gives an item of 94 by 70; the floor of 1 keeps a tiny grid from
        // giving a size of zero or less.
        return QSize(std::max(1, grid.width() - 2), std::max(1, grid.height() - 2));
    }

protected:
    // A name stands centred under its icon (the model's left alignment is the
    // details view's).
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        // The base call fills the option from the model, its left alignment included, so the
        // override has to follow it.
        QStyledItemDelegate::initStyleOption(option, index);
        if (m_View->viewMode() == QListView::IconMode) option->displayAlignment = Qt::AlignHCenter | Qt::AlignTop;
    }

private:
    QListView* m_View;
};

// ---- The control ------------------------------------------------------------------------

CFileSystemListCtrl::CFileSystemListCtrl(QWidget* parent)
    : QWidget(parent), Items(new Base::List<SmartPtr<CFileSystemItem>>()) {
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::Base, Qt::white);
    setPalette(white);

    m_Model = new CModel(this);
    // One selection for both views, so switching the view mode keeps the selected files. It is set
    // on each view after setModel, because setModel gives the view a selection model of its own.
    m_Selection = new QItemSelectionModel(m_Model, this);
    m_Stack = new QStackedLayout(this);
    m_Stack->setContentsMargins(0, 0, 0, 0);

    m_ListView = new QListView(this);
    m_ListView->setModel(m_Model);
    m_ListView->setSelectionModel(m_Selection);
    m_ListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A click selects the whole row (every column), as the details view does.
    m_ListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_ListView->setUniformItemSizes(true);
    m_ListView->setItemDelegate(new CIconCellDelegate(m_ListView));
    m_ListView->setMovement(QListView::Static);
    m_ListView->setResizeMode(QListView::Adjust);
    // Batched layout places 1000 items at a time and lets events through in between, so a huge
    // folder does not freeze the window.
    m_ListView->setLayoutMode(QListView::Batched);
    m_ListView->setBatchSize(1000);
    m_ListView->setWrapping(true);
    m_ListView->setTextElideMode(Qt::ElideRight);
    m_ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);

    m_DetailsView = new QTreeView(this);
    m_DetailsView->setModel(m_Model);
    m_DetailsView->setSelectionModel(m_Selection);
    m_DetailsView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_DetailsView->setRootIsDecorated(false);
    m_DetailsView->setItemsExpandable(false);
    m_DetailsView->setUniformRowHeights(true);
    m_DetailsView->setAllColumnsShowFocus(true);
    // The view must not sort by itself: header clicks go to OnColumnClick, which keeps SortColumn
    // and SortAscending in step with the rows.
    m_DetailsView->setSortingEnabled(false);
    m_DetailsView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QHeaderView* header = m_DetailsView->header();
    // With a stretched last section Size would take up the spare width, and the sum FitColumns
    // makes of the column widths would no longer tell whether they fit.
    header->setStretchLastSection(false);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionResizeMode(QHeaderView::Interactive);
    connect(header, &QHeaderView::sectionClicked, this, [this](int section) { OnColumnClick(section); });

    // Watched on the viewport, not the view, because the viewport's width is what FitColumns
    // measures.
    m_DetailsView->viewport()->installEventFilter(this);

    m_Stack->addWidget(m_ListView);
    m_Stack->addWidget(m_DetailsView);
    // Comes after both views are in the stack, as it makes one of them the current widget.
    SetViewMode(ViewIcons);
}

// A listing's result: whether the folder could be listed, and its items,
// filtered and sorted by name ascending (made on the listing's thread).
struct CFileSystemListCtrl::Contents {
    // Tells a folder that could not be listed from an empty one: both have no items, but only the
    // latter is shown as a folder.
    bool listed = false;
    std::vector<SmartPtr<CFileSystemItem>> items;
};

// The listing under way: the folder, the result it fills, the callback.
struct CFileSystemListCtrl::PendingListing {
    std::shared_ptr<CFolderListing> listing;
    // Shared with the listing's work, so that a cancelled listing still writes into live memory
    // after this record is gone.
    std::shared_ptr<Contents> contents;
    String path{nullptr};
    ListingDone done;
};

CFileSystemListCtrl::~CFileSystemListCtrl() {
    // No delivery comes any more; the listing's thread ends on its own.
    CancelListing();
    // The views go first: while the widget base closes them they may still
    // ask for rows, whose icons are members of this object.
    m_DetailsView->viewport()->removeEventFilter(this);
    // Deleting by hand is fine with Qt parents: a child that is deleted takes itself off its
    // parent's list, so it is not deleted twice.
    delete m_ListView;
    delete m_DetailsView;
    m_ListView = nullptr;
    m_DetailsView = nullptr;
}

QAbstractTableModel* CFileSystemListCtrl::Model() const { return m_Model; }

// Icons and list share m_ListView; only the details have a view of their own.
QAbstractItemView* CFileSystemListCtrl::CurrentView() const {
    if (m_ViewMode == ViewDetails) return m_DetailsView;
    return m_ListView;
}

BOOL CFileSystemListCtrl::Initialize(OrvelleLib::IFileSystem* fileSystem,
                                     SmartPtr<OrvelleLib::CFolderFilter> filter) {
    if (!fileSystem) return Win32::FALSE_;
    FileSystem = fileSystem;
    FolderFilter = filter ? filter : SmartPtr<OrvelleLib::CFolderFilter>(new OrvelleLib::CDefaultFolderFilter(fileSystem));

    SmartPtr<Platform::CPlatform> platform = Platform::CPlatform::GetInstance();
    SmartPtr<Platform::CIconCache> icons = platform ? platform->get_IconCache() : nullptr;
    SmartPtr<Platform::CIcon> folder, document;
    // Entry 1 is used for folders and entry 2 for files. Both are required, since ApplyLook starts
    // each row from one of them.
    if (!icons || !icons->TryGetValue(1, folder) || !folder || !icons->TryGetValue(2, document) || !document)
        return Win32::FALSE_;
    FolderIcon = folder;
    DocumentIcon = document;

    SmartPtr<UILib::CDpiConverter> dpi = UILib::CDpiUtil::get_Instance()->GetConverter(this);
    m_IconCache = IconCacheOfProcess();
    m_NameCache = NameCacheOfProcess();
    m_FolderTypeName = LoadString(IDS_FILE_FOLDER);
    m_FolderTypeText = UILib::ToQString(m_FolderTypeName);
    // The entries hold indexes into m_Images, as do IconIndexes and the link images below. They
    // have to be dropped together with the images, or rows would show whatever icon lands on an
    // old index.
    m_TypeOfExtension.clear();
    IconIndexes = new Base::Dictionary<SmartPtr<Platform::CIcon>, int>();
    m_Images.clear();
    m_DimmedImages.clear();
    DocumentImage = AddImage(DocumentIcon);
    FolderImage = AddImage(FolderIcon);
    // -1 means not made yet; LinkImage builds the icon when the first link turns up.
    FolderLinkImage = -1;
    DocumentLinkImage = -1;

    for (int c = 0; c < 4; ++c) m_DetailsView->header()->resizeSection(c, dpi->Scale(kColumns[c].width));
    // Overrides the scaled default just set, as the needed width depends on the font and the
    // header's sort mark.
    m_DetailsView->header()->resizeSection(ColumnSize, SizeColumnWidth());
    // The widths are back at their defaults, so FitColumns may shrink Name once more.
    m_ColumnsFitted = false;
    m_DetailsView->setIconSize(QSize(dpi->Scale(16), dpi->Scale(16)));
    SetViewMode(m_ViewMode);
    ApplySortIndicator(SortColumn, SortAscending);
    return Win32::TRUE_;
}

// Adds an empty dimmed entry along with the image: the two lists have to stay equally long, since
// DimmedIcon checks an index against m_Images alone and then uses it on both.
int CFileSystemListCtrl::AddImage(SmartPtr<Platform::CIcon> icon) {
    m_Images.push_back(UILib::IconOf(icon.Get()));
    m_DimmedImages.emplace_back();
    return static_cast<int>(m_Images.size()) - 1;
}

int CFileSystemListCtrl::SizeColumnWidth() const {
    // The header's text with its sort indicator, and a typical size's text
    // with the cell's margins.
    const QHeaderView* header = m_DetailsView->header();
    // The focus margin plus one pixel is what Qt's common style leaves on either side of an item's
    // text.
    const int margin = m_DetailsView->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_DetailsView) + 1;
    const int typical =
        m_DetailsView->fontMetrics().horizontalAdvance(QStringLiteral("1,023.99 MB")) + 2 * margin;
    return std::max(typical, header->sectionSizeHint(ColumnSize));
}

void CFileSystemListCtrl::FitColumns() {
    // Once, when the details first have a width: where the columns are wider
    // than the list (less a vertical scroll bar), the Name column gives way,
    // down to half its width, so that Size is seen whole.
    if (m_ColumnsFitted || m_Stack->currentWidget() != m_DetailsView) return;
    QWidget* viewport = m_DetailsView->viewport();
    if (!m_DetailsView->isVisible() || viewport->width() <= 0) return;
    // Set only after the checks above, so a call before the details have a width does not use up
    // the single fitting; from then on the user's own column widths are left alone.
    m_ColumnsFitted = true;
    QHeaderView* header = m_DetailsView->header();
    // A visible scroll bar is already taken off the viewport's width. A hidden one is allowed for,
    // so that its later appearance does not cover Size.
    const int bar = m_DetailsView->verticalScrollBar()->isVisible()
                        ? 0
                        : m_DetailsView->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_DetailsView);
    const int room = viewport->width() - bar;
    int total = 0;
    for (int c = 0; c < header->count(); ++c) total += header->sectionSize(c);
    if (total <= room) return;
    const int name = header->sectionSize(ColumnName);
    // With columns of 300, 175, 125 and 125 (725) and room for 640, Name shrinks by 85 to 215.
    // With room for 500 it would drop to 75, so it stops at half, 150, or at its header's width if
    // that is larger.
    const int fewest = std::max(header->sectionSizeHint(ColumnName), name / 2);
    header->resizeSection(ColumnName, std::max(fewest, name - (total - room)));
}

bool CFileSystemListCtrl::eventFilter(QObject* watched, QEvent* event) {
    if (m_DetailsView && watched == m_DetailsView->viewport() &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        FitColumns();
    // The event is passed on in each case, so the viewport still handles its own resize and show.
    return QWidget::eventFilter(watched, event);
}

int CFileSystemListCtrl::AddImage(QIcon icon) {
    m_Images.push_back(std::move(icon));
    m_DimmedImages.emplace_back();
    return static_cast<int>(m_Images.size()) - 1;
}

int CFileSystemListCtrl::LinkImage(bool folder) {
    // A reference to the member itself, so the index assigned below is kept and the emblem is
    // painted once for folders and once for files.
    int& image = folder ? FolderLinkImage : DocumentLinkImage;
    if (image < 0) image = AddImage(WithLinkEmblem(ImageIcon(folder ? FolderImage : DocumentImage)));
    return image;
}

QIcon CFileSystemListCtrl::ImageIcon(int index) const {
    // A bad index gives a null icon, which the views draw as no icon.
    if (index < 0 || index >= static_cast<int>(m_Images.size())) return QIcon();
    return m_Images[static_cast<size_t>(index)];
}

QIcon CFileSystemListCtrl::DimmedIcon(int index) const {
    if (index < 0 || index >= static_cast<int>(m_Images.size())) return QIcon();
    // Filled on first use from a const method, which works because the list is mutable. The
    // reference stays valid here, as nothing below adds an image.
    QIcon& dimmed = m_DimmedImages[static_cast<size_t>(index)];
    if (dimmed.isNull() && !m_Images[static_cast<size_t>(index)].isNull()) {
        const QIcon& icon = m_Images[static_cast<size_t>(index)];
        // Asks for the disabled look at the sizes the views may draw, which stores it as the
        // normal look of the new icon.
        for (int size : {16, 24, 32, 48, 64}) dimmed.addPixmap(icon.pixmap(QSize(size, size), QIcon::Disabled));
    }
    return dimmed;
}

void CFileSystemListCtrl::SetViewMode(int mode) {
    // An unknown mode is ignored and the present one stays.
    if (mode < ViewIcons || mode > ViewDetails) return;
    m_ViewMode = mode;
    SmartPtr<UILib::CDpiConverter> dpi = UILib::CDpiUtil::get_Instance()->GetConverter(this);
    if (mode == ViewDetails) {
        m_Stack->setCurrentWidget(m_DetailsView);
        return;
    }
    if (mode == ViewIcons) {
        m_ListView->setViewMode(QListView::IconMode);
        m_ListView->setFlow(QListView::LeftToRight);
        m_ListView->setIconSize(QSize(dpi->Scale(32), dpi->Scale(32)));
        m_ListView->setGridSize(QSize(dpi->Scale(96), dpi->Scale(72)));
        m_ListView->setWordWrap(true);
    } else {
        m_ListView->setViewMode(QListView::ListMode);
        m_ListView->setFlow(QListView::TopToBottom);
        m_ListView->setIconSize(QSize(dpi->Scale(16), dpi->Scale(16)));
        // An invalid size turns the grid off, so that rows are as high as their content;
        // CIconCellDelegate tests for this too.
        m_ListView->setGridSize(QSize());
        m_ListView->setWordWrap(false);
    }
    m_ListView->setWrapping(true);
    m_ListView->setMovement(QListView::Static);
    m_Stack->setCurrentWidget(m_ListView);
}

BOOL CFileSystemListCtrl::ShowFolder(const char16_t* pathText, ListingDone done) {
    // A copy: the caller may pass FolderPath itself.
    const String path = pathText ? String(std::u16string_view(pathText)) : String(nullptr);
    // A listing still under way is dropped, and its done callback is not called.
    CancelListing();
    // Nothing to list: the view is emptied and done is called before this method returns, not
    // later as for a real listing.
    if (!FileSystem || path.IsNull() || path.get_Length() == 0) {
        Contents none;
        ApplyContents(String(nullptr), none);
        if (done) done(Win32::FALSE_);
        return Win32::FALSE_;
    }
    // On a refresh of the same folder the old rows stay until the new ones arrive, so the view
    // does not go blank in between.
    if (!IsShowingFolder() || FolderPath != path) {
        // Another folder: the rows shown so far are not its own.
        m_Model->Clear();
        Items->Clear();
    }
    // Names the new folder before its rows are there, so a Refresh meanwhile asks for the right
    // one. ApplyContents sets it to null if the listing fails.
    FolderPath = path;
    // The listing holds its own references: the control may go meanwhile.
    const SmartPtr<OrvelleLib::IFileSystem> fileSystem(FileSystem);
    const SmartPtr<OrvelleLib::CFolderFilter> filter = FolderFilter;
    auto contents = std::make_shared<Contents>();
    auto pending = std::make_unique<PendingListing>();
    pending->contents = contents;
    pending->path = path;
    pending->done = std::move(done);
    // The work captures no this, so ListFolder has to stay static and get what it needs as
    // arguments. Only the second callback, which delivers the result, touches the control.
    pending->listing = CFolderListing::Start(
        this,
        [fileSystem, filter, path, contents](const CFolderListing& self) {
            ListFolder(fileSystem.Get(), filter.Get(), path, &self, *contents);
        },
        [this](const std::shared_ptr<CFolderListing>& finished) { Deliver(finished.get()); });
    m_Listing = std::move(pending);
    return Win32::TRUE_;
}

// With no folder shown this ends in ShowFolder's empty case: no rows, and done gets FALSE.
void CFileSystemListCtrl::Refresh(ListingDone done) {
    ShowFolder(FolderPath.IsNull() ? nullptr : FolderPath.c_str(), std::move(done));
}

void CFileSystemListCtrl::CancelListing() {
    if (!m_Listing) return;
    // ListFolder sees the request at its next check between two steps, so the work may run on for
    // a while; nothing waits for it here. With m_Listing reset, Deliver turns a late result away.
    m_Listing->listing->Cancel();
    m_Listing.reset();
}

void CFileSystemListCtrl::Deliver(CFolderListing* listing) {
    // Accepts only the listing now under way. A result that was cancelled, replaced or already
    // delivered by WaitForListings ends here.
    if (!m_Listing || m_Listing->listing.get() != listing) return;
    // After this the work no longer writes to contents, so it can be read without a lock.
    listing->Wait();
    // Taken out of m_Listing first, which leaves that empty: the done callback may then start a
    // new listing, while this record lives until the method returns.
    const std::unique_ptr<PendingListing> pending = std::move(m_Listing);
    // Painting is off during the swap, so neither view shows a half-finished state.
    m_ListView->setUpdatesEnabled(false);
    m_DetailsView->setUpdatesEnabled(false);
    const BOOL shown = ApplyContents(pending->path, *pending->contents);
    m_ListView->setUpdatesEnabled(true);
    m_DetailsView->setUpdatesEnabled(true);
    CurrentView()->viewport()->update();
    // Comes last, when the rows are in place, because the callback may look at them or call
    // ShowFolder again.
    if (pending->done) pending->done(shown);
}

void CFileSystemListCtrl::WaitForListings() {
    // A loop, since a done callback may start another listing; that one is waited for and
    // delivered too.
    while (m_Listing) {
        // A reference of its own, because Deliver destroys the record that holds the other one.
        const std::shared_ptr<CFolderListing> listing = m_Listing->listing;
        listing->Wait();
        Deliver(listing.get());
    }
}

BOOL CFileSystemListCtrl::Populate(const char16_t* pathText) {
    if (!FileSystem) return Win32::FALSE_;
    // A copy: the caller may pass FolderPath itself, which is cleared below.
    const String path = pathText ? String(std::u16string_view(pathText)) : String(nullptr);
    CancelListing();
    Contents contents;
    // A null listing means the work cannot be cancelled. An empty path skips the work, so listed
    // stays false and ApplyContents empties the view and returns FALSE.
    if (!path.IsNull() && path.get_Length() > 0) ListFolder(FileSystem, FolderFilter.Get(), path, nullptr, contents);
    return ApplyContents(path, contents);
}

void CFileSystemListCtrl::ListFolder(OrvelleLib::IFileSystem* fileSystem, OrvelleLib::CFolderFilter* filter,
                                     const String& path, const CFolderListing* listing, Contents& out) {
    auto cancelled = [listing] { return listing && listing->IsCancelled(); };
    // The file system calls may take long, so cancelling is checked around each of them. An early
    // return leaves listed false, which counts as a failed listing.
    if (!fileSystem->FolderExists(path) || cancelled()) return;
    SmartPtr<Base::List<SmartPtr<CFileInfo>>> files = fileSystem->GetFiles(path);
    if (cancelled()) return;
    SmartPtr<Base::List<SmartPtr<CFileInfo>>> folders = fileSystem->GetSubFolders(path);
    if (!files || !folders || cancelled()) return;

    std::vector<SmartPtr<CFileSystemItem>> items;
    items.reserve(static_cast<size_t>(folders->get_Count() + files->get_Count()));
    for (int i = 0; i < folders->get_Count(); ++i) {
        SmartPtr<CFileInfo> entry = folders->get_Item(i);
        // Entries whose name fails this check are left out before the name is joined to the path
        // or seen by the filter.
        if (!entry || !Os::Fs::IsSafePeerName(entry->Name.c_str())) continue;
        // A null filter lets each entry through.
        if (filter && !filter->IsFolderIncluded(fileSystem->CombinePath(path, entry->Name), entry)) continue;
        // The listing's record carries the folder's size, times and attributes.
        items.push_back(new CFileSystemItem(entry, CFileSystemItem::Folder));
    }
    for (int i = 0; i < files->get_Count(); ++i) {
        SmartPtr<CFileInfo> entry = files->get_Item(i);
        if (!entry || !Os::Fs::IsSafePeerName(entry->Name.c_str())) continue;
        if (filter && !filter->IsFileIncluded(fileSystem->CombinePath(path, entry->Name), entry)) continue;
        items.push_back(new CFileSystemItem(entry, CFileSystemItem::File));
    }
    if (cancelled()) return;
    // By name ascending, as Sort(ColumnName, 1) orders the rows (stable, the
    // subfolders' listing first): the rows need no sorting once in. Each
    // name is folded once here, not in every comparison; the order is
    // CompareKeys's: folders first, then a null name, then the names with
    // A-Z folded, unit by unit.
    struct NameKey {
        bool file;
        bool named;
        std::u16string folded;
    };
    std::vector<NameKey> keys;
    keys.reserve(items.size());
    for (const SmartPtr<CFileSystemItem>& item : items) {
        const String& name = item->get_FileInfo()->Name;
        NameKey key{!item->IsFolder(), !name.IsNull(), {}};
        if (key.named) {
            const std::u16string_view text = name.View();
            key.folded.resize(text.size());
            std::transform(text.begin(), text.end(), key.folded.begin(), Base::FoldAscii);
        }
        keys.push_back(std::move(key));
    }
    std::vector<size_t> order(items.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // Sorts indexes so that the keys need not move. A folder "Docs" with files "B.txt" and "a.txt"
    // gives Docs, a.txt, B.txt. If this order changes, CompareKeys has to change with it, or a
    // click on Name would order the rows differently.
    std::stable_sort(order.begin(), order.end(), [&keys](size_t a, size_t b) {
        const NameKey& x = keys[a];
        const NameKey& y = keys[b];
        // When the kinds differ, x goes first exactly if y is the file; the next test does the
        // same for names, putting a null one first.
        if (x.file != y.file) return y.file;
        if (x.named != y.named) return y.named;
        return x.folded < y.folded;
    });
    out.items.reserve(items.size());
    for (size_t i : order) out.items.push_back(items[i]);
    // Set last, so that a listing cut short at an earlier step does not pass for a complete one.
    out.listed = true;
}

BOOL CFileSystemListCtrl::ApplyContents(const String& path, Contents& contents) {
    m_Model->BeginFill();
    // Ends the reset on each way out, the early return and an exception included; otherwise the
    // views would wait for the end of a reset that does not come.
    struct EndFill {
        CModel* model;
        ~EndFill() { model->EndFill(); }
    } endFill{m_Model};
    // Before Items is cleared, since the rows point at the items that Items keeps alive.
    m_Model->Clear();
    Items->Clear();
    // path is read again below, so a caller must not pass FolderPath itself by reference.
    FolderPath = String(nullptr);
    if (!contents.listed || path.IsNull() || path.get_Length() == 0) return Win32::FALSE_;
    // Appending keeps the order ListFolder made, which is why the sort state below can be set to
    // name ascending without sorting.
    for (SmartPtr<CFileSystemItem>& item : contents.items) InsertFileItem(GetItemCount(), item);
    contents.items.clear();
    FolderPath = path;
    SortColumn = 0;
    SortAscending = 1;
    ApplySortIndicator(SortColumn, SortAscending);
    return Win32::TRUE_;
}

bool CFileSystemListCtrl::LocalTimeOf(const Win32::FILETIME& time, int64_t& localSeconds, QString* text) {
    const uint64_t ticks = Os::Fs::FileTimeToU64(time);
    // File times count 100-nanosecond steps from 1601 and time_t counts seconds from 1970. A file
    // time of 11644473601 seconds becomes 1; earlier dates come out negative, hence the signed
    // arithmetic.
    const time_t t = static_cast<time_t>(static_cast<int64_t>(ticks / 10000000ULL) - Os::Fs::kUnixEpochAsFileTimeSeconds);
    struct tm local {};
    // Both outputs are still untouched here, and callers rely on that to keep 0 or an empty text.
    if (!localtime_r(&t, &local)) return false;
    // Shifts by the zone's offset at that moment: at UTC+1, 0 becomes 3600. Sorting by date thus
    // follows the clock time the column shows.
    localSeconds = static_cast<int64_t>(t) + local.tm_gmtoff;
    if (text) {
        *text = UILib::FormatLocalDateTime(static_cast<int64_t>(t));
    }
    return true;
}

int CFileSystemListCtrl::InsertFileItem(int index, SmartPtr<CFileSystemItem> listCtrlItem) {
    if (!listCtrlItem) HV_THROW(new Base::ArgumentNullException(u"Argument listCtrlItem is NULL"));
    // Has to come before the row is made, so that the row's plain pointer is backed by a
    // reference. Items is in order of insertion, not of rows, so use ItemAt to get from a row to
    // its item.
    Items->Add(listCtrlItem);
    SmartPtr<CFileInfo> info = listCtrlItem->get_FileInfo();
    int image = DocumentImage;
    QString typeText;
    ApplyLook(listCtrlItem.Get(), image, typeText);
    CModel::Row row{listCtrlItem.Get(), info, image, (info->Attributes & Win32::FILE_ATTRIBUTE_HIDDEN) != 0,
                    std::move(typeText)};
    m_Model->Insert(index, std::move(row));
    // The result is 0 whatever row the item took; RowOf finds the row.
    return 0;
}

int CFileSystemListCtrl::RowOf(const CFileSystemItem* item) const {
    const std::vector<CModel::Row>& rows = m_Model->Rows();
    // Compares addresses, not names, in a linear search; -1 means the item has no row here.
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].item == item) return static_cast<int>(i);
    return -1;
}

// Call it after set_FileInfo on the item. An item without a row is ignored, so a late call after a
// refill does no harm to the new rows.
void CFileSystemListCtrl::ItemChanged(CFileSystemItem* item) {
    const int row = RowOf(item);
    if (row < 0) return;
    int image = DocumentImage;
    QString typeText;
    ApplyLook(item, image, typeText);
    m_Model->Renew(row, image, std::move(typeText));
}

void CFileSystemListCtrl::ApplyLook(CFileSystemItem* listCtrlItem, int& image, QString& typeText) {
    SmartPtr<CFileInfo> info = listCtrlItem->get_FileInfo();
    const bool folder = listCtrlItem->IsFolder();
    image = folder ? FolderImage : DocumentImage;
    // Tested before the kind, so a link to a folder gets the emblem and the type "Shortcut", not
    // "File folder".
    if (IsLink(*info)) {
        image = LinkImage(folder);
        listCtrlItem->TypeName = String(kLinkTypeName);
        typeText = UILib::ToQString(listCtrlItem->TypeName);
    } else if (folder) {
        listCtrlItem->TypeName = m_FolderTypeName;
        typeText = m_FolderTypeText;
    } else {
        // The caches answer by extension; the answers of this control are
        // kept by the extension as written, so that each is asked once.
        const std::u16string_view name = info->Name.View();
        const size_t dot = name.rfind(u'.');
        // The last dot counts: "archive.tar.gz" gives ".gz", ".profile" gives itself, and "README"
        // gives an empty key that names without a dot share. Case is kept, so ".TXT" and ".txt"
        // have an entry each.
        const std::u16string extension(dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot));
        auto known = m_TypeOfExtension.find(extension);
        if (known == m_TypeOfExtension.end()) {
            TypeLook look;
            // Stays in place if there is no icon cache or it has no icon for the name.
            look.image = DocumentImage;
            SmartPtr<Platform::CIcon> icon = m_IconCache ? m_IconCache->GetIcon(info->Name) : nullptr;
            if (icon && IconIndexes) {
                int index = -1;
                // Extensions that get the same icon share one image, so m_Images grows with the
                // number of different icons, not of extensions.
                if (IconIndexes->TryGetValue(icon, index)) {
                    look.image = index;
                } else {
                    look.image = AddImage(icon);
                    IconIndexes->set_Item(icon, look.image);
                }
            }
            look.typeName = FileTypeText(m_NameCache.Get(), info->Name.c_str());
            look.typeText = UILib::ToQString(look.typeName);
            // The first file with an extension decides the look of later ones until Initialize
            // clears the map.
            known = m_TypeOfExtension.emplace(extension, std::move(look)).first;
        }
        image = known->second.image;
        listCtrlItem->TypeName = known->second.typeName;
        typeText = known->second.typeText;
    }
}

int CFileSystemListCtrl::CompareItems(Win32::LPARAM item1, Win32::LPARAM item2, Win32::LPARAM sortParams) {
    const auto* a = reinterpret_cast<const CFileSystemItem*>(item1);
    const auto* b = reinterpret_cast<const CFileSystemItem*>(item2);
    const auto* params = reinterpret_cast<const SortParams*>(sortParams);
    // A null argument counts as equal, so such a call leaves the order as it is.
    if (!a || !b || !params) return 0;
    const bool byDate = params->column == ColumnDate;
    return CompareKeys(KeyOf(a, byDate), KeyOf(b, byDate), params->column, params->ascending);
}

// Sorts and moves the header's mark but leaves SortColumn and SortAscending alone; OnColumnClick
// sets them before it calls.
BOOL CFileSystemListCtrl::Sort(int column, int ascending) {
    m_Model->Sort(column, ascending);
    ApplySortIndicator(column, ascending);
    return Win32::TRUE_;
}

void CFileSystemListCtrl::ApplySortIndicator(int column, int ascending) {
    QHeaderView* header = m_DetailsView->header();
    // A column outside the header takes the sort mark away; -1 is Qt's value for none.
    if (column < 0 || column >= header->count()) {
        header->setSortIndicator(-1, Qt::AscendingOrder);
        return;
    }
    header->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void CFileSystemListCtrl::OnColumnClick(int column) {
    // Gives the keyboard back to the rows, so that arrow keys work right after a click on the
    // header.
    CurrentView()->setFocus(Qt::MouseFocusReason);
    // A second click on the same column flips the direction; a different column starts ascending.
    // Two clicks on Size thus list the largest files first.
    if (column == SortColumn) {
        SortAscending = SortAscending ? 0 : 1;
    } else {
        SortColumn = column;
        SortAscending = 1;
    }
    Sort(SortColumn, SortAscending);
}

int CFileSystemListCtrl::GetItemCount() const { return static_cast<int>(m_Model->Rows().size()); }

CFileSystemItem* CFileSystemListCtrl::ItemAt(int row) const {
    // No row gives null, so callers can pass a failed lookup's -1 straight in.
    if (row < 0 || row >= GetItemCount()) return nullptr;
    return m_Model->Rows()[static_cast<size_t>(row)].item;
}

std::vector<int> CFileSystemListCtrl::GetSelectedRows() const {
    std::vector<int> rows;
    // Qt reports a row here only if its columns are all selected, which is why the list view,
    // showing one column, is set to select whole rows.
    for (const QModelIndex& i : m_Selection->selectedRows(0)) rows.push_back(i.row());
    // The selection comes in the order of its ranges, for example 5 before 2 after a Ctrl+click,
    // so callers get ascending rows only through this sort.
    std::sort(rows.begin(), rows.end());
    return rows;
}

}  // namespace HVShare
