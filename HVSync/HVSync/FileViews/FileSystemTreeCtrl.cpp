#include "HVSync/FileViews/FileSystemTreeCtrl.h"

#include <algorithm>
#include <iterator>
#include <numeric>
#include <string>

#include <QAbstractItemModel>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>

#include "Base/Exception.h"
#include "Base/StringTable.h"
#include "OsLayer/Files/Names.h"
#include "Platform/Platform.h"
#include "UILib/Kit/DpiUtil.h"
#include "UILib/Kit/KitIcons.h"
#include "UILib/Kit/UiUtil.h"

namespace HVShare {

using Base::SmartPtr;
using Base::String;
using OrvelleLib::CFileInfo;

namespace {

const Base::StringTableEntry kTreeStrings[] = {
    {CFileSystemTreeCtrl::IDS_LOCAL_DISK, u"Local Disk"},
    {CFileSystemTreeCtrl::IDS_REMOVABLE_DRIVE, u"Removeable Drive"},
    {CFileSystemTreeCtrl::IDS_DISC_DRIVE, u"Disc Drive"},
    {CFileSystemTreeCtrl::IDS_NETWORK_DRIVE, u"Network Drive"},
    {CFileSystemTreeCtrl::IDS_RAM_DRIVE, u"Ram Drive"},
    {CFileSystemTreeCtrl::IDS_DRIVE_LABEL, u"%s (%s)"},
    {CFileSystemTreeCtrl::IDS_DOCUMENTS, u"Documents"},
    {CFileSystemTreeCtrl::IDS_PICTURES, u"Pictures"},
    {CFileSystemTreeCtrl::IDS_VIDEOS, u"Videos"},
    {CFileSystemTreeCtrl::IDS_MUSIC, u"Music"},
    {CFileSystemTreeCtrl::IDS_DESKTOP, u"Desktop"},
    {CFileSystemTreeCtrl::IDS_DOWNLOADS, u"Downloads"},
};
const Base::StringTableRegistration kTreeStringsRegistration(kTreeStrings, std::size(kTreeStrings));

String LoadString(unsigned id) { return String(Base::MakeStringId(static_cast<uint16_t>(id))); }

// The system icons of the image list, in image-index order.
constexpr int kSystemIcons[CFileSystemTreeCtrl::ImageCount] = {1, 17, 18, 19, 20, 21, 22, 28, 30, 24, 23, 25};

struct KnownFolder {
    const char16_t* variable;
    unsigned text;
    int image;
};
constexpr KnownFolder kKnownFolders[] = {
    {u"%CSIDL_MYDOCUMENTS%", CFileSystemTreeCtrl::IDS_DOCUMENTS, CFileSystemTreeCtrl::ImageDocuments},
    {u"%CSIDL_DESKTOP%", CFileSystemTreeCtrl::IDS_DESKTOP, CFileSystemTreeCtrl::ImageDesktop},
    {u"%CSIDL_DOWNLOADS%", CFileSystemTreeCtrl::IDS_DOWNLOADS, CFileSystemTreeCtrl::ImageDownloads},
    {u"%CSIDL_MYMUSIC%", CFileSystemTreeCtrl::IDS_MUSIC, CFileSystemTreeCtrl::ImageMusic},
    {u"%CSIDL_MYPICTURES%", CFileSystemTreeCtrl::IDS_PICTURES, CFileSystemTreeCtrl::ImagePictures},
    {u"%CSIDL_MYVIDEO%", CFileSystemTreeCtrl::IDS_VIDEOS, CFileSystemTreeCtrl::ImageVideos},
};

// Image and default label of a drive type.
void DriveLook(uint32_t type, int& image, unsigned& label) {
    switch (type) {
    case Win32::DRIVE_REMOVABLE: image = CFileSystemTreeCtrl::ImageRemovableDrive; label = CFileSystemTreeCtrl::IDS_REMOVABLE_DRIVE; return;
    case Win32::DRIVE_REMOTE: image = CFileSystemTreeCtrl::ImageNetworkDrive; label = CFileSystemTreeCtrl::IDS_NETWORK_DRIVE; return;
    case Win32::DRIVE_CDROM: image = CFileSystemTreeCtrl::ImageDiscDrive; label = CFileSystemTreeCtrl::IDS_DISC_DRIVE; return;
    case Win32::DRIVE_RAMDISK: image = CFileSystemTreeCtrl::ImageRamDrive; label = CFileSystemTreeCtrl::IDS_RAM_DRIVE; return;
    default: image = CFileSystemTreeCtrl::ImageFixedDrive; label = CFileSystemTreeCtrl::IDS_LOCAL_DISK; return;
    }
}

SmartPtr<CFileInfo> RootInfo(const String& path) {
    return new CFileInfo(path.c_str(), 0, Win32::FILETIME{0, 0}, Win32::FILETIME{0, 0}, Win32::FILETIME{0, 0}, 0x90);
}

}  // namespace

// ---- The items -----------------------------------------------------------------------

struct CFileSystemTreeCtrl::Node {
    Node* parent = nullptr;
    int row = 0;
    std::vector<std::unique_ptr<Node>> children;
    QString text;
    String path{nullptr};
    int image = 0;
    bool dimmed = false;
    int childState = -1;  // -1 not asked yet, else 0 or 1
    bool expandedOnce = false;
    bool listing = false;  // its children are being listed

    void Renumber(size_t from = 0) {
        for (size_t i = from; i < children.size(); ++i) children[i]->row = static_cast<int>(i);
    }
};

class CFileSystemTreeCtrl::CModel : public QAbstractItemModel {
public:
    explicit CModel(CFileSystemTreeCtrl* owner) : QAbstractItemModel(owner), m_Owner(owner) {}

    Node* Root() { return &m_Root; }
    const Node* Root() const { return &m_Root; }
    Node* NodeOf(const QModelIndex& index) const {
        return index.isValid() ? static_cast<Node*>(index.internalPointer()) : const_cast<Node*>(&m_Root);
    }
    QModelIndex IndexOf(const Node* node) const {
        if (!node || node == &m_Root) return QModelIndex();
        return createIndex(node->row, 0, const_cast<Node*>(node));
    }

    QModelIndex index(int row, int column, const QModelIndex& parent) const override {
        const Node* p = NodeOf(parent);
        if (column != 0 || row < 0 || row >= static_cast<int>(p->children.size())) return QModelIndex();
        return createIndex(row, 0, p->children[static_cast<size_t>(row)].get());
    }
    QModelIndex parent(const QModelIndex& child) const override {
        if (!child.isValid()) return QModelIndex();
        return IndexOf(NodeOf(child)->parent);
    }
    int rowCount(const QModelIndex& parent) const override {
        if (parent.column() > 0) return 0;
        return static_cast<int>(NodeOf(parent)->children.size());
    }
    int columnCount(const QModelIndex&) const override { return 1; }

    // A root's child count is asked once, when the view first wants it (at
    // a drive, through the folder filter). A subfolder not listed yet may
    // have children: it shows an expand button without a call, is listed
    // when it is expanded, and loses the button if that listing is empty.
    bool hasChildren(const QModelIndex& parent) const override {
        Node* node = NodeOf(parent);
        if (node == &m_Root) return !node->children.empty();
        if (!node->children.empty() || node->listing) return true;
        if (node->expandedOnce) return false;
        if (node->parent != &m_Root) return !node->path.IsNull();
        if (node->childState < 0) {
            if (node->path.IsNull()) return false;
            // A root that cannot be listed now (the link lost for a moment,
            // a drive not ready) may well have children: it keeps its
            // button, and its expansion lists it.
            int count = 0;
            node->childState = !m_Owner->CountChildFoldersOf(node->path, count) || count != 0 ? 1 : 0;
        }
        return node->childState != 0;
    }
    bool canFetchMore(const QModelIndex& parent) const override {
        if (!parent.isValid()) return false;
        const Node* node = NodeOf(parent);
        return !node->expandedOnce && !node->path.IsNull();
    }
    void fetchMore(const QModelIndex& parent) override {
        if (canFetchMore(parent)) m_Owner->FillChildren(NodeOf(parent));
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return QVariant();
        const Node* node = NodeOf(index);
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole: return node->text;
        case Qt::DecorationRole: {
            QIcon icon = m_Owner->ImageIcon(node->image);
            if (node->dimmed && !icon.isNull()) {
                QIcon dimmed;
                for (int size : {16, 24, 32}) dimmed.addPixmap(icon.pixmap(QSize(size, size), QIcon::Disabled));
                return dimmed;
            }
            return icon;
        }
        case Qt::ForegroundRole:
            if (node->dimmed) return QApplication::palette().brush(QPalette::Disabled, QPalette::Text);
            return QVariant();
        case Qt::BackgroundRole:
            if (m_DropHighlight == node) return QApplication::palette().brush(QPalette::Active, QPalette::Highlight);
            return QVariant();
        case PathRole: return UILib::ToQString(node->path);
        case ImageIndexRole: return node->image;
        case DimmedRole: return node->dimmed;
        case DropHighlightRole: return m_DropHighlight == node;
        }
        return QVariant();
    }
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (!index.isValid() || role != Qt::EditRole) return false;
        emit m_Owner->LabelEditEnded(index, value.toString());
        return false;
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid()) return Qt::NoItemFlags;
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
        if (m_Owner->m_LabelEditing) f |= Qt::ItemIsEditable;
        return f;
    }

    void Reset() {
        beginResetModel();
        m_Root.children.clear();
        m_DropHighlight = nullptr;
        endResetModel();
    }
    // Inserts one node among parent's children: appended, or after the last
    // sibling whose text is not greater without regard to case.
    Node* Insert(Node* parent, std::unique_ptr<Node> node, bool sorted) {
        auto& kids = parent->children;
        size_t at = kids.size();
        if (sorted) {
            auto it = std::upper_bound(kids.begin(), kids.end(), node->text,
                                       [](const QString& t, const std::unique_ptr<Node>& n) {
                                           return QString::compare(t, n->text, Qt::CaseInsensitive) < 0;
                                       });
            at = static_cast<size_t>(it - kids.begin());
        }
        node->parent = parent;
        Node* raw = node.get();
        beginInsertRows(IndexOf(parent), static_cast<int>(at), static_cast<int>(at));
        kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(at), std::move(node));
        parent->Renumber(at);
        endInsertRows();
        return raw;
    }
    // A listing's children, in order, under parent: into a parent without
    // children at once (the view learns of all new rows with one signal),
    // else one by one in order.
    void InsertListed(Node* parent, std::vector<std::unique_ptr<Node>> nodes) {
        if (nodes.empty()) return;
        if (!parent->children.empty()) {
            for (auto& node : nodes) Insert(parent, std::move(node), true);
            return;
        }
        for (size_t i = 0; i < nodes.size(); ++i) {
            nodes[i]->parent = parent;
            nodes[i]->row = static_cast<int>(i);
        }
        beginInsertRows(IndexOf(parent), 0, static_cast<int>(nodes.size()) - 1);
        parent->children.swap(nodes);
        endInsertRows();
    }
    void RemoveChildren(Node* node) {
        if (node->children.empty()) return;
        if (m_DropHighlight && Contains(node, m_DropHighlight)) m_DropHighlight = nullptr;
        beginRemoveRows(IndexOf(node), 0, static_cast<int>(node->children.size()) - 1);
        node->children.clear();
        endRemoveRows();
    }
    static bool Contains(const Node* ancestor, const Node* node) {
        for (const Node* n = node; n; n = n->parent)
            if (n == ancestor) return true;
        return false;
    }
    void Changed(Node* node) {
        QModelIndex i = IndexOf(node);
        if (i.isValid()) emit dataChanged(i, i);
    }
    void SetDropHighlight(Node* node) {
        Node* old = m_DropHighlight;
        m_DropHighlight = node;
        if (old) Changed(old);
        if (node) Changed(node);
    }
    Node* DropHighlight() const { return m_DropHighlight; }

private:
    CFileSystemTreeCtrl* m_Owner;
    Node m_Root;
    Node* m_DropHighlight = nullptr;
};

// A listing's result: whether the folder could be listed, and its children
// (made and ordered on the listing's thread, not yet in the tree).
struct CFileSystemTreeCtrl::Children {
    bool listed = false;
    std::vector<std::unique_ptr<Node>> nodes;
};

// A walk down the tree: the texts of the path, the next one to look for
// under `item`, whether the last item is expanded, the callback.
struct CFileSystemTreeCtrl::Walk {
    QStringList parts;
    qsizetype next = 0;
    QPersistentModelIndex item;
    bool expandLast = false;
    WalkDone done;
    String target{nullptr};
};

// ---- The control ---------------------------------------------------------------------

CFileSystemTreeCtrl::CFileSystemTreeCtrl(QWidget* parent) : QTreeView(parent) {
    m_Model = new CModel(this);
    setModel(m_Model);
    setHeaderHidden(true);
    setRootIsDecorated(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setExpandsOnDoubleClick(true);
    QPalette white = palette();
    white.setColor(QPalette::Base, Qt::white);
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    // The selected item is the current one when it is also selected: either
    // change may make it another.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { ReportSelection(); });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { ReportSelection(); });
    // An expansion that the view stored without fetching (while a layout
    // was pending) still lists the children.
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        ++m_Folds;
        if (m_Model->canFetchMore(index)) m_Model->fetchMore(index);
    });
    // Collapsing an item that is being listed cancels its listing: the item
    // is listed anew when it is expanded again. A walk waiting for it goes on
    // (expanding it again) once the caller is done.
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        ++m_Folds;
        Node* node = NodeOf(index);
        if (!node || !node->listing) return;
        CancelListings(node, true);
        m_Model->Changed(node);
        if (m_Walk) QMetaObject::invokeMethod(this, [this] { ContinueWalk(); }, Qt::QueuedConnection);
    });
}

void CFileSystemTreeCtrl::ReportSelection() {
    const QModelIndex selected = GetSelectedItem();
    if (selected == QModelIndex(m_Reported)) return;
    const QModelIndex previous = m_Reported;
    m_Reported = selected;
    emit SelectedItemChanged(selected, previous);
}

CFileSystemTreeCtrl::~CFileSystemTreeCtrl() {
    // Neither a walk's callback nor a listing's delivery comes any more; the
    // listings' threads end on their own.
    m_Walk.reset();
    CancelAllListings();
    // The view lets go of the model before the members its rows use go.
    setModel(nullptr);
}

void CFileSystemTreeCtrl::mousePressEvent(QMouseEvent* event) {
    std::unique_ptr<Walk> walk = std::move(m_Walk);
    QTreeView::mousePressEvent(event);
    if (walk && walk->done) walk->done(QModelIndex());
}

void CFileSystemTreeCtrl::keyPressEvent(QKeyEvent* event) {
    // Only a key that moves the current item or expands or collapses one
    // gives the walk up (a modifier or a key the tree ignores does not).
    const QPersistentModelIndex current = currentIndex();
    const unsigned folds = m_Folds;
    std::unique_ptr<Walk> walk = std::move(m_Walk);
    QTreeView::keyPressEvent(event);
    if (!walk) return;
    if (!m_Walk && currentIndex() == current && m_Folds == folds) {
        m_Walk = std::move(walk);
        return;
    }
    if (walk->done) walk->done(QModelIndex());
}

CFileSystemTreeCtrl::Node* CFileSystemTreeCtrl::NodeOf(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != m_Model) return nullptr;
    return m_Model->NodeOf(index);
}

BOOL CFileSystemTreeCtrl::Initialize(OrvelleLib::IFileSystem* fileSystem, int showKnownFolders,
                                     SmartPtr<OrvelleLib::CFolderFilter> filter) {
    if (!fileSystem) return Win32::FALSE_;
    FileSystem = fileSystem;
    ShowKnownFolders = showKnownFolders;
    FolderFilter = filter ? filter : SmartPtr<OrvelleLib::CFolderFilter>(new OrvelleLib::CDefaultFolderFilter(fileSystem));

    SmartPtr<Platform::CPlatform> platform = Platform::CPlatform::GetInstance();
    SmartPtr<Platform::CIconCache> cache = platform ? platform->get_IconCache() : nullptr;
    if (!cache) return Win32::FALSE_;
    std::vector<SmartPtr<Platform::CIcon>> icons;
    for (int number : kSystemIcons) {
        SmartPtr<Platform::CIcon> icon;
        if (!cache->TryGetValue(number, icon) || !icon) return Win32::FALSE_;
        icons.push_back(icon);
    }
    m_Icons = icons;
    m_Images.clear();
    for (const SmartPtr<Platform::CIcon>& icon : m_Icons) m_Images.push_back(UILib::IconOf(icon.Get()));
    const int size = UILib::CDpiUtil::get_Instance()->GetConverter(this)->Scale(16);
    setIconSize(QSize(size, size));
    FillRoots();
    return Win32::TRUE_;
}

QIcon CFileSystemTreeCtrl::ImageIcon(int index) const {
    if (index < 0 || index >= static_cast<int>(m_Images.size())) return QIcon();
    return m_Images[static_cast<size_t>(index)];
}

void CFileSystemTreeCtrl::set_FolderFilter(SmartPtr<OrvelleLib::CFolderFilter> val) {
    if (!val) HV_THROW(new Base::ArgumentNullException(u"Argument val is NULL"));
    if (val.Get() == FolderFilter.Get()) return;
    FolderFilter = val;
    FillRoots();
}

String CFileSystemTreeCtrl::get_SelectedPath() const {
    Node* node = NodeOf(GetSelectedItem());
    return node ? node->path : String(nullptr);
}

CFileSystemTreeCtrl::HTREEITEM CFileSystemTreeCtrl::GetSelectedItem() const {
    // The highlighted item: the current one when it is selected, else the
    // one selected (a press makes the pressed item current first, and the
    // selection follows).
    const QModelIndex current = selectionModel()->currentIndex();
    if (current.isValid() && selectionModel()->isSelected(current)) return current;
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    return selected.isEmpty() ? QModelIndex() : selected.front();
}

void CFileSystemTreeCtrl::SelectItem(HTREEITEM item) {
    if (!NodeOf(item)) {
        selectionModel()->clear();
        return;
    }
    selectionModel()->setCurrentIndex(item, QItemSelectionModel::ClearAndSelect);
}

void CFileSystemTreeCtrl::ExpandItem(HTREEITEM item) {
    Node* node = NodeOf(item);
    if (!node) return;
    if (m_Model->canFetchMore(item)) m_Model->fetchMore(item);
    expand(item);
}

void CFileSystemTreeCtrl::FillRoots() {
    EndWalk(QModelIndex());
    CancelAllListings();
    selectionModel()->clear();
    m_Model->Reset();
    if (!FileSystem || !FolderFilter) return;
    if (ShowKnownFolders) {
        for (const KnownFolder& known : kKnownFolders) {
            String path = FileSystem->ExpandEnvironmentVariables(known.variable);
            if (path.IsNull() || path.get_Length() == 0 || !FileSystem->FolderExists(path)) continue;
            InsertFolderItem(QModelIndex(), LoadString(known.text), path, RootInfo(path), known.image, 0);
        }
    }
    SmartPtr<Base::List<SmartPtr<OrvelleLib::CDriveInfo>>> drives = FileSystem->GetDrives();
    if (!drives) return;
    for (int i = 0; i < drives->get_Count(); ++i) {
        SmartPtr<OrvelleLib::CDriveInfo> drive = drives->get_Item(i);
        if (!drive || drive->Name.IsNull()) continue;
        String path = drive->Name.ToUpper();
        SmartPtr<Platform::CVolumeInformation> volume = FileSystem->GetVolumeInformation_(path);
        if (drive->DriveType >= 32 || !(DriveTypeMask & (1 << drive->DriveType))) continue;
        int image = ImageFixedDrive;
        unsigned labelId = IDS_LOCAL_DISK;
        DriveLook(drive->DriveType, image, labelId);
        String label = volume && !volume->Name.IsNull() && volume->Name.get_Length() > 0 ? volume->Name
                                                                                         : LoadString(labelId);
        String text = String::Format(LoadString(IDS_DRIVE_LABEL).c_str(), label, path);
        InsertFolderItem(QModelIndex(), text, path, RootInfo(path), image, 0);
    }
}

CFileSystemTreeCtrl::HTREEITEM CFileSystemTreeCtrl::InsertFolderItem(HTREEITEM parent, const char16_t* text,
                                                                     const char16_t* path, SmartPtr<CFileInfo> info,
                                                                     int image, int sorted) {
    return InsertFolder(parent, text, path, info, image, sorted != 0, false);
}

CFileSystemTreeCtrl::HTREEITEM CFileSystemTreeCtrl::InsertFolder(HTREEITEM parent, const char16_t* text,
                                                                 const char16_t* path, SmartPtr<CFileInfo> info,
                                                                 int image, bool sorted, bool listed) {
    if (!FolderFilter || !FolderFilter->IsFolderIncluded(path, info)) return QModelIndex();
    Node* parentNode = parent.isValid() ? NodeOf(parent) : m_Model->Root();
    if (!parentNode) return QModelIndex();
    auto node = std::make_unique<Node>();
    node->text = UILib::ToQString(text);
    node->path = String(path);
    node->image = image;
    if (path && node->path.get_Length() > 2 && FileSystem) {
        // A listing's record carries the folder's attributes; an item made
        // otherwise (a known folder) asks the file system.
        const Win32::DWORD attributes = listed && info ? info->Attributes : FileSystem->GetFileAttributes_(path);
        node->dimmed = attributes != Win32::INVALID_FILE_ATTRIBUTES && (attributes & Win32::FILE_ATTRIBUTE_HIDDEN);
    }
    return m_Model->IndexOf(m_Model->Insert(parentNode, std::move(node), sorted));
}

int CFileSystemTreeCtrl::CountChildFolders(const char16_t* path) {
    int count = 0;
    CountChildFoldersOf(path, count);
    return count;
}

bool CFileSystemTreeCtrl::CountChildFoldersOf(const char16_t* path, int& count) {
    count = 0;
    if (!path || !*path || !FileSystem) return true;
    SmartPtr<Base::List<SmartPtr<CFileInfo>>> folders = FileSystem->GetSubFolders(path);
    if (!folders) return false;
    const bool drive = String(path).get_Length() <= 2;
    for (int i = 0; i < folders->get_Count(); ++i) {
        SmartPtr<CFileInfo> entry = folders->get_Item(i);
        if (!entry || !Os::Fs::IsSafePeerName(entry->Name.c_str())) continue;
        if (drive && !(FolderFilter && FolderFilter->IsFolderIncluded(FileSystem->CombinePath(path, entry->Name), entry)))
            continue;
        ++count;
    }
    return true;
}

void CFileSystemTreeCtrl::FillChildren(Node* node) {
    if (!node || node->expandedOnce || node->path.IsNull()) return;
    node->expandedOnce = true;
    if (!FileSystem) {
        node->childState = 0;
        m_Model->Changed(node);
        return;
    }
    node->listing = true;
    // The listing holds its own references: the control may go meanwhile.
    const SmartPtr<OrvelleLib::IFileSystem> fileSystem(FileSystem);
    const SmartPtr<OrvelleLib::CFolderFilter> filter = FolderFilter;
    const String path = node->path;
    auto children = std::make_shared<Children>();
    std::shared_ptr<CFolderListing> listing = CFolderListing::Start(
        this,
        [fileSystem, filter, path, children](const CFolderListing& self) {
            ListChildren(fileSystem.Get(), filter.Get(), path, self, *children);
        },
        [this](const std::shared_ptr<CFolderListing>& done) { Deliver(done.get()); });
    m_Listings.push_back({node, listing, children});
}

void CFileSystemTreeCtrl::ListChildren(OrvelleLib::IFileSystem* fileSystem, OrvelleLib::CFolderFilter* filter,
                                       const String& path, const CFolderListing& listing, Children& out) {
    SmartPtr<Base::List<SmartPtr<CFileInfo>>> folders = fileSystem->GetSubFolders(path);
    if (!folders) return;
    out.listed = true;
    out.nodes.reserve(static_cast<size_t>(folders->get_Count()));
    for (int i = 0; i < folders->get_Count(); ++i) {
        if (listing.IsCancelled()) return;
        SmartPtr<CFileInfo> entry = folders->get_Item(i);
        if (!entry || !Os::Fs::IsSafePeerName(entry->Name.c_str())) continue;
        const String childPath = fileSystem->CombinePath(path, entry->Name);
        if (!filter || !filter->IsFolderIncluded(childPath, entry)) continue;
        auto node = std::make_unique<Node>();
        node->text = UILib::ToQString(entry->Name);
        node->path = childPath;
        node->image = ImageFolder;
        // The listing's record carries the folder's attributes.
        const Win32::DWORD attributes = entry->Attributes;
        node->dimmed = attributes != Win32::INVALID_FILE_ATTRIBUTES && (attributes & Win32::FILE_ATTRIBUTE_HIDDEN);
        out.nodes.push_back(std::move(node));
    }
    // In order of QString::compare without regard to case; stable: siblings
    // of equal text keep the order they were listed in. A text of ASCII
    // characters only (most names) is folded once here (A-Z, the only ASCII
    // letters case folding changes): two such texts compare by their folded
    // forms, which gives the same result; any other pair goes through
    // QString::compare.
    const size_t n = out.nodes.size();
    std::vector<std::string> folded(n);
    std::vector<char> ascii(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const QString& text = out.nodes[i]->text;
        std::string f;
        f.reserve(static_cast<size_t>(text.size()));
        bool plain = true;
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            if (u >= 0x80) {
                plain = false;
                break;
            }
            f.push_back(static_cast<char>(u >= u'A' && u <= u'Z' ? u + (u'a' - u'A') : u));
        }
        if (plain) {
            ascii[i] = 1;
            folded[i] = std::move(f);
        }
    }
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (ascii[a] && ascii[b]) return folded[a] < folded[b];
        return QString::compare(out.nodes[a]->text, out.nodes[b]->text, Qt::CaseInsensitive) < 0;
    });
    std::vector<std::unique_ptr<Node>> sorted;
    sorted.reserve(n);
    for (size_t i : order) sorted.push_back(std::move(out.nodes[i]));
    out.nodes.swap(sorted);
}

void CFileSystemTreeCtrl::Deliver(CFolderListing* listing) {
    auto it = std::find_if(m_Listings.begin(), m_Listings.end(),
                           [listing](const PendingListing& p) { return p.listing.get() == listing; });
    if (it == m_Listings.end()) return;
    listing->Wait();
    const PendingListing pending = *it;
    m_Listings.erase(it);
    Node* node = pending.node;
    node->listing = false;
    if (!pending.children->listed) {
        // Not listed (the link lost for a moment, a folder that cannot be
        // read now): that says nothing of its children. It folds up and
        // keeps its button, and expanding it again lists it again.
        node->expandedOnce = false;
        collapse(m_Model->IndexOf(node));
        m_Model->Changed(node);
        // A walk through it ends here (expanding it again would list it
        // again, and again).
        if (m_Walk && NodeOf(m_Walk->item) == node) EndWalk(QModelIndex());
    } else if (pending.children->nodes.empty()) {
        node->childState = 0;
        m_Model->Changed(node);
    } else {
        setUpdatesEnabled(false);
        m_Model->InsertListed(node, std::move(pending.children->nodes));
        setUpdatesEnabled(RedrawAfterFill != 0);
    }
    ContinueWalk();
}

void CFileSystemTreeCtrl::CancelListings(const Node* node, bool itself) {
    for (auto it = m_Listings.begin(); it != m_Listings.end();) {
        const bool below = itself ? CModel::Contains(node, it->node) : it->node != node && CModel::Contains(node, it->node);
        if (!below) {
            ++it;
            continue;
        }
        it->listing->Cancel();
        it->node->listing = false;
        it->node->expandedOnce = false;
        it = m_Listings.erase(it);
    }
}

void CFileSystemTreeCtrl::CancelAllListings() {
    for (PendingListing& p : m_Listings) {
        p.listing->Cancel();
        p.node->listing = false;
        p.node->expandedOnce = false;
    }
    m_Listings.clear();
}

bool CFileSystemTreeCtrl::IsListing(HTREEITEM item) const {
    Node* node = NodeOf(item);
    return node && node->listing;
}

void CFileSystemTreeCtrl::WaitForListings() {
    for (;;) {
        if (!m_Listings.empty()) {
            const std::shared_ptr<CFolderListing> listing = m_Listings.front().listing;
            listing->Wait();
            Deliver(listing.get());
            continue;
        }
        if (!m_Walk) return;
        // A walk with nothing to wait for ends, or starts the listing it needs.
        ContinueWalk();
        if (m_Walk && m_Listings.empty()) return;
    }
}

void CFileSystemTreeCtrl::RefreshItem(HTREEITEM item) {
    Node* node = NodeOf(item);
    if (!node) return;
    const bool wasExpanded = isExpanded(item);
    collapse(item);
    CancelListings(node, true);
    m_Model->RemoveChildren(node);
    node->expandedOnce = false;
    node->childState = -1;
    m_Model->Changed(node);
    if (wasExpanded) ExpandItem(m_Model->IndexOf(node));
    // A walk through a dropped item gives up; one waiting here goes on.
    ContinueWalk();
}

void CFileSystemTreeCtrl::RefreshTree(WalkDone done) {
    Node* selected = NodeOf(GetSelectedItem());
    const String path = selected ? selected->path : String();
    const bool expanded = selected && isExpanded(m_Model->IndexOf(selected));
    FillRoots();
    ExpandToPath(path, expanded ? 1 : 0, std::move(done));
}

void CFileSystemTreeCtrl::ExpandToPath(String path, int expandLast, WalkDone done) {
    EndWalk(QModelIndex());
    if (path.IsNull() || path.get_Length() == 0) {
        if (done) done(QModelIndex());
        return;
    }
    const QStringList parts = UILib::ToQString(path).split(QLatin1Char('\\'), Qt::KeepEmptyParts);
    const QModelIndex root = FindRootItem(UILib::FromQString(parts[0]));
    if (!root.isValid()) {
        if (done) done(QModelIndex());
        return;
    }
    m_Walk = std::make_unique<Walk>();
    m_Walk->parts = parts;
    m_Walk->next = 1;
    m_Walk->item = root;
    m_Walk->expandLast = expandLast != 0;
    m_Walk->done = std::move(done);
    m_Walk->target = path;
    ContinueWalk();
}

void CFileSystemTreeCtrl::ContinueWalk() {
    while (m_Walk) {
        const QModelIndex item = m_Walk->item;
        Node* node = NodeOf(item);
        if (!node) {
            EndWalk(QModelIndex());
            return;
        }
        const bool last = m_Walk->next >= m_Walk->parts.size();
        if (!item.parent().isValid() || !last || m_Walk->expandLast) {
            ExpandItem(item);
            if (node->listing) return;  // on with its delivery
        }
        if (last) {
            SelectItem(item);
            scrollTo(item);
            EndWalk(item);
            return;
        }
        const QModelIndex child = FindChildItem(item, UILib::FromQString(m_Walk->parts[m_Walk->next]));
        if (!child.isValid()) {
            EndWalk(QModelIndex());
            return;
        }
        m_Walk->item = child;
        ++m_Walk->next;
    }
}

void CFileSystemTreeCtrl::EndWalk(const QModelIndex& item) {
    if (!m_Walk) return;
    // Taken first: the callback may start another walk.
    std::unique_ptr<Walk> walk = std::move(m_Walk);
    if (walk->done) walk->done(item);
}

String CFileSystemTreeCtrl::get_TargetPath() const {
    if (m_Walk && !m_Walk->target.IsNull()) return m_Walk->target;
    return get_SelectedPath();
}

CFileSystemTreeCtrl::HTREEITEM CFileSystemTreeCtrl::FindItemByPath(const char16_t* path) const {
    if (!path || !*path) return QModelIndex();
    const QStringList parts = UILib::ToQString(path).split(QLatin1Char('\\'), Qt::KeepEmptyParts);
    QModelIndex item = FindRootItem(UILib::FromQString(parts[0]));
    for (qsizetype i = 1; i < parts.size() && item.isValid(); ++i) item = FindChildItem(item, UILib::FromQString(parts[i]));
    return item;
}

CFileSystemTreeCtrl::HTREEITEM CFileSystemTreeCtrl::FindRootItem(const char16_t* path) const {
    for (const auto& root : m_Model->Root()->children) {
        const bool match = path ? (!root->path.IsNull() && root->path.CompareNoCase(path) == 0) : root->path.IsNull();
        if (match) return m_Model->IndexOf(root.get());
    }
    return QModelIndex();
}

CFileSystemTreeCtrl::HTREEITEM CFileSystemTreeCtrl::FindChildItem(HTREEITEM parent, const char16_t* name) const {
    const Node* node = parent.isValid() ? NodeOf(parent) : m_Model->Root();
    if (!node || !name) return QModelIndex();
    const QString wanted = UILib::ToQString(name);
    for (const auto& child : node->children)
        if (child->text == wanted) return m_Model->IndexOf(child.get());
    return QModelIndex();
}

void CFileSystemTreeCtrl::SelectFirstRoot() {
    QModelIndex first = m_Model->index(0, 0, QModelIndex());
    if (!first.isValid()) return;
    SelectItem(first);
    scrollTo(first);
}

void CFileSystemTreeCtrl::OpenChildFolder(const char16_t* name, WalkDone opened) {
    EndWalk(QModelIndex());
    const QModelIndex selected = GetSelectedItem();
    Node* node = NodeOf(selected);
    if (!node || node->path.IsNull() || !name) {
        if (opened) opened(QModelIndex());
        return;
    }
    if (node->expandedOnce && !node->listing) {
        // Listed already: a child shown is opened at once.
        const QModelIndex child = FindChildItem(selected, name);
        if (child.isValid()) {
            ExpandItem(selected);
            SelectItem(child);
            if (opened) opened(child);
            return;
        }
    }
    // A folder the listing does not hold yet (made since): listed again.
    RefreshItem(selected);
    const QModelIndex item = m_Model->IndexOf(node);
    m_Walk = std::make_unique<Walk>();
    m_Walk->parts = QStringList{UILib::ToQString(name)};
    m_Walk->next = 0;
    m_Walk->item = item;
    m_Walk->done = std::move(opened);
    m_Walk->target = FileSystem ? FileSystem->CombinePath(node->path, name) : String(nullptr);
    ContinueWalk();
}

int CFileSystemTreeCtrl::RenameItem(HTREEITEM item, const char16_t* newName) {
    Node* node = NodeOf(item);
    if (!node || !FileSystem) return 0;
    const String path = node->path;
    if (path.IsNull() || path.get_Length() == 0 || path.IndexOf(u'\\') < 0) return 0;
    const String parentPath = FileSystem->GetParentPath(path);
    const String oldName = FileSystem->GetFileName(path);
    if (parentPath.IsNull() || parentPath.get_Length() == 0 || oldName.IsNull() || oldName.get_Length() == 0 ||
        !newName || !*newName)
        return 0;
    const String newPath = FileSystem->CombinePath(parentPath, newName);
    const int result = FileSystem->RenameFile(path, newPath);
    if (!result) return result;
    // The item and every existing descendant take the new path.
    const std::u16string oldPrefix(path.View());
    const std::u16string newPrefix(newPath.View());
    std::vector<Node*> pending{node};
    while (!pending.empty()) {
        Node* n = pending.back();
        pending.pop_back();
        const std::u16string_view p = n->path.View();
        if (n == node) {
            n->path = newPath;
        } else if (p.size() > oldPrefix.size() && p.substr(0, oldPrefix.size()) == oldPrefix &&
                   p[oldPrefix.size()] == u'\\') {
            n->path = String(std::u16string_view(newPrefix + std::u16string(p.substr(oldPrefix.size()))));
        }
        for (const auto& child : n->children) pending.push_back(child.get());
    }
    return result;
}

String CFileSystemTreeCtrl::GetItemPath(HTREEITEM item) const {
    Node* node = NodeOf(item);
    return node ? node->path : String(nullptr);
}

QString CFileSystemTreeCtrl::GetItemText(HTREEITEM item) const {
    Node* node = NodeOf(item);
    return node ? node->text : QString();
}

void CFileSystemTreeCtrl::SetItemText(HTREEITEM item, const QString& text) {
    Node* node = NodeOf(item);
    if (!node) return;
    node->text = text;
    m_Model->Changed(node);
}

int CFileSystemTreeCtrl::GetItemImage(HTREEITEM item) const {
    Node* node = NodeOf(item);
    return node ? node->image : -1;
}

bool CFileSystemTreeCtrl::IsItemDimmed(HTREEITEM item) const {
    Node* node = NodeOf(item);
    return node && node->dimmed;
}

bool CFileSystemTreeCtrl::WasExpandedOnce(HTREEITEM item) const {
    Node* node = NodeOf(item);
    return node && node->expandedOnce;
}

bool CFileSystemTreeCtrl::HasStoredChildCount(HTREEITEM item) const {
    Node* node = NodeOf(item);
    return node && node->childState >= 0;
}

int CFileSystemTreeCtrl::GetChildCount(HTREEITEM item) const {
    const Node* node = item.isValid() ? NodeOf(item) : m_Model->Root();
    return node ? static_cast<int>(node->children.size()) : 0;
}

void CFileSystemTreeCtrl::SetDropHighlightItem(HTREEITEM item) { m_Model->SetDropHighlight(NodeOf(item)); }

CFileSystemTreeCtrl::HTREEITEM CFileSystemTreeCtrl::GetDropHighlightItem() const {
    return m_Model->IndexOf(m_Model->DropHighlight());
}

void CFileSystemTreeCtrl::SetLabelEditing(bool on) {
    m_LabelEditing = on;
    setEditTriggers(on ? (QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked)
                       : QAbstractItemView::NoEditTriggers);
}

}  // namespace HVShare
