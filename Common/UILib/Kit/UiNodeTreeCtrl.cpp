/*
 * Shows a tree of IUiNode objects with check boxes. SetRootNode copies names, sizes and icons into
 * model items, while check states stay in the nodes and are read on each request. A click or the
 * space key reaches the model's setData, which calls Toggle; that changes the node, refreshes the
 * item with its descendants and ancestors, and posts WM_NODE_TOGGLED to the parent. Indexes and
 * accessible interfaces hold plain item pointers, so interfaces must be dropped before the items
 * are cleared.
 */
#include "UILib/Kit/UiNodeTreeCtrl.h"

#include <QAccessible>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QStyle>
#include <QStyleOptionViewItem>

#include "Platform/Util.h"
#include "UILib/Kit/KitIcons.h"
#include "UILib/Kit/MessageWindow.h"
#include "UILib/Kit/TreeAccessibility.h"
#include "UILib/Kit/UiUtil.h"

namespace UILib {

using Item = CUiNodeTreeModel::Item;
using UIBase::IUiNode;

// ---------------------------------------------------------------------------
// The model

CUiNodeTreeModel::CUiNodeTreeModel(CUiNodeTreeCtrl* tree) : QAbstractItemModel(tree), m_tree(tree) {}

CUiNodeTreeModel::~CUiNodeTreeModel() = default;

Item* CUiNodeTreeModel::ItemOf(const QModelIndex& index) const {
    // The internal pointer is an Item just for indexes of this model, so foreign ones are refused
    // before the cast.
    if (!index.isValid() || index.model() != this) return nullptr;
    return static_cast<Item*>(index.internalPointer());
}

QModelIndex CUiNodeTreeModel::IndexOf(const Item* item) const {
    // The hidden root is represented by the invalid index, as Qt's models expect. An item's stored
    // row stays right because items are only appended or cleared all together.
    if (!item || item == &m_root) return QModelIndex();
    return createIndex(item->row, 0, const_cast<Item*>(item));
}

QModelIndex CUiNodeTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return QModelIndex();
    // An invalid parent means the hidden root, so top-level rows come from its children.
    const Item* owner = parent.isValid() ? ItemOf(parent) : &m_root;
    if (!owner || static_cast<size_t>(row) >= owner->children.size()) return QModelIndex();
    return createIndex(row, 0, owner->children[static_cast<size_t>(row)].get());
}

QModelIndex CUiNodeTreeModel::parent(const QModelIndex& child) const {
    const Item* item = ItemOf(child);
    // Top-level items do have a parent item, the hidden root, but must report an invalid index for
    // it.
    if (!item || !item->parent || item->parent == &m_root) return QModelIndex();
    return IndexOf(item->parent);
}

int CUiNodeTreeModel::rowCount(const QModelIndex& parent) const {
    // By Qt's convention only column 0 has children.
    if (parent.isValid() && parent.column() != 0) return 0;
    const Item* owner = parent.isValid() ? ItemOf(parent) : &m_root;
    return owner ? static_cast<int>(owner->children.size()) : 0;
}

int CUiNodeTreeModel::columnCount(const QModelIndex& /*parent*/) const {
    return 1;
}

QVariant CUiNodeTreeModel::data(const QModelIndex& index, int role) const {
    const Item* item = ItemOf(index);
    if (!item) return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return item->text;
    case Qt::DecorationRole: return item->icon.isNull() ? QVariant() : QVariant(item->icon);
    case Qt::CheckStateRole: {
        // Without a check state the delegate draws no box, which is how items without a node, or
        // with an unknown state, appear.
        if (!item->node) return QVariant();
        switch (item->node->GetCheckState()) {
        case UIBase::kUnchecked: return static_cast<int>(Qt::Unchecked);
        case UIBase::kPartlyChecked: return static_cast<int>(Qt::PartiallyChecked);
        case UIBase::kChecked: return static_cast<int>(Qt::Checked);
        default: return QVariant();
        }
    }
    default: return QVariant();
    }
}

Qt::ItemFlags CUiNodeTreeModel::flags(const QModelIndex& index) const {
    if (!ItemOf(index)) return Qt::NoItemFlags;
    // Items without a node carry the checkable flag too; whether a box is shown is decided by
    // data().
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

bool CUiNodeTreeModel::setData(const QModelIndex& index, const QVariant& /*value*/, int role) {
    if (role != Qt::CheckStateRole || !ItemOf(index)) return false;
    // The value the delegate proposes is ignored, because Toggle works out the new state from the
    // node. The change signal comes from the refresh that Toggle starts.
    m_tree->Toggle(index);
    return true;
}

Item* CUiNodeTreeModel::Append(Item* parent, IUiNode* node, QString text, QIcon icon) {
    Item* owner = parent ? parent : &m_root;
    const int row = static_cast<int>(owner->children.size());
    // The view must hear of the insertion before the vector changes. The new row equals the old
    // child count: with two children present, the item gets row 2.
    beginInsertRows(IndexOf(owner), row, row);
    auto item = std::make_unique<Item>();
    item->node = node;
    item->parent = owner;
    item->text = std::move(text);
    item->icon = std::move(icon);
    item->row = row;
    Item* added = item.get();
    // Items are held by unique_ptr, so their addresses survive growth of the vector; indexes,
    // parent links and the interface map depend on that.
    owner->children.push_back(std::move(item));
    endInsertRows();
    return added;
}

void CUiNodeTreeModel::Clear() {
    beginResetModel();
    // Frees the whole item tree, so accessible interfaces must have been invalidated by now, as
    // SetRootNode does.
    m_root.children.clear();
    endResetModel();
}

void CUiNodeTreeModel::Changed(const Item* item) {
    const QModelIndex index = IndexOf(item);
    // Only the check state is announced, since text and icon are not changed after insertion. The
    // hidden root gives an invalid index and no signal.
    if (index.isValid()) emit dataChanged(index, index, {Qt::CheckStateRole});
}

// ---------------------------------------------------------------------------
// The control

CUiNodeTreeCtrl::CUiNodeTreeCtrl(QWidget* parent) : QTreeView(parent), m_model(new CUiNodeTreeModel(this)) {
    InstallTreeAccessibility();
    setModel(m_model);
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Listening to the view's signals covers expansion by mouse, by key and by accessible action
    // alike.
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) { AnnounceExpansion(index); });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) { AnnounceExpansion(index); });
}

CUiNodeTreeCtrl::~CUiNodeTreeCtrl() {
    // The model is a child object, freed with its items after this body has run, so the interfaces
    // let go of their items first.
    DropProviders();
}

BOOL CUiNodeTreeCtrl::Initialize() {
    setIconSize(QSize(16, 16));
    // Lets the view measure one row and use that height for the rest, which holds as long as rows
    // do not differ in height.
    setUniformRowHeights(true);
    return 1;
}

void CUiNodeTreeCtrl::DropProviders() {
    // The interfaces stay registered with Qt (which deletes them at exit), so
    // one that a client still holds is a valid object that answers "not
    // valid".
    for (auto& entry : m_providers) entry.second->Invalidate();
    m_providers.clear();
}

void CUiNodeTreeCtrl::SetRootNode(IUiNode* root, BOOL selectLast) {
    // The order matters: interfaces point at the items that Clear frees. A null root then leaves
    // an empty tree.
    DropProviders();
    m_model->Clear();
    m_root = root;
    if (!root) return;
    InsertChildren(root, QModelIndex());
    const int count = m_model->rowCount();
    if (count == 0) return;
    // With three top-level items, selectLast picks row 2, otherwise row 0. An empty tree has
    // returned already, so count - 1 is not negative.
    const QModelIndex chosen = m_model->index(selectLast ? count - 1 : 0, 0);
    setCurrentIndex(chosen);  // announced as focused by the selection change
}

void CUiNodeTreeCtrl::InsertNode(Item* parent, IUiNode* node) {
    QString text = ToQString(node->GetName());
    const int64_t size = node->GetSize();
    // A size is appended in brackets just when it is positive and its text has 1 to 256
    // characters: "Docs" with the size text "1.5 MB" becomes "Docs (1.5 MB)". The two-argument
    // arg() fills both places in one pass, so a name containing "%2" is left as it is.
    if (size > 0) {
        const Base::String formatted = Platform::CUtil::FormatByteSize(static_cast<uint64_t>(size));
        if (!formatted.IsNull() && formatted.get_Length() > 0 && formatted.get_Length() <= 256)
            text = QStringLiteral("%1 (%2)").arg(text, ToQString(formatted));
    }
    const UIBase::HICON icon = node->GetSmallIcon();
    Item* item = m_model->Append(parent, node, std::move(text), IconOf(icon.Get()));
    // Recurses once per level of the node tree. The item is appended before its children because
    // they need it as their parent.
    for (IUiNode* child = node->GetFirstChild(); child; child = child->GetNextSibling()) InsertNode(item, child);
}

void CUiNodeTreeCtrl::InsertChildren(IUiNode* node, const QModelIndex& parent) {
    if (!node) return;
    // A null owner makes Append use the hidden root, so an invalid parent adds top-level items.
    Item* owner = parent.isValid() ? m_model->ItemOf(parent) : nullptr;
    for (IUiNode* child = node->GetFirstChild(); child; child = child->GetNextSibling()) InsertNode(owner, child);
}

QModelIndex CUiNodeTreeCtrl::InsertItem(const QString& text, const QModelIndex& parent) {
    Item* owner = parent.isValid() ? m_model->ItemOf(parent) : nullptr;
    // Such an item has no node: it shows no check box, and toggling it changes no state but still
    // posts a message with a null node.
    return m_model->IndexOf(m_model->Append(owner, nullptr, text, QIcon()));
}

IUiNode* CUiNodeTreeCtrl::GetNode(const QModelIndex& index) const {
    const Item* item = m_model->ItemOf(index);
    return item ? item->node : nullptr;
}

QModelIndex CUiNodeTreeCtrl::IndexOfNode(const IUiNode* node) const {
    // Without this test a null argument would match an item that has no node.
    if (!node) return QModelIndex();
    // Searches with an explicit stack and takes the last child first, so if a node was inserted
    // twice among siblings, the later item is found.
    std::vector<const Item*> work{m_model->Root()};
    while (!work.empty()) {
        const Item* item = work.back();
        work.pop_back();
        if (item->node == node) return m_model->IndexOf(item);
        for (const auto& child : item->children) work.push_back(child.get());
    }
    return QModelIndex();
}

QString CUiNodeTreeCtrl::GetItemText(const QModelIndex& index) const {
    const Item* item = m_model->ItemOf(index);
    return item ? item->text : QString();
}

QRect CUiNodeTreeCtrl::ItemTextRect(const QModelIndex& index) const {
    if (!m_model->ItemOf(index)) return QRect();
    // Rebuilds the options the delegate would use, because the style places the text after the
    // check box and the icon. Leaving out either feature would shift the rectangle to the left in
    // a left-to-right layout.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    option.index = index;
    option.text = GetItemText(index);
    option.features |= QStyleOptionViewItem::HasDisplay;
    if (index.data(Qt::CheckStateRole).isValid()) option.features |= QStyleOptionViewItem::HasCheckIndicator;
    if (index.data(Qt::DecorationRole).isValid()) option.features |= QStyleOptionViewItem::HasDecoration;
    return style()->subElementRect(QStyle::SE_ItemViewItemText, &option, this);
}

void CUiNodeTreeCtrl::Toggle(const QModelIndex& index) {
    Item* item = m_model->ItemOf(index);
    if (!item) return;
    IUiNode* node = item->node;
    if (node) {
        const int state = node->GetCheckState();
        // Partly checked and checked both go to unchecked; any other state goes to checked. No
        // click leads to the partly checked state directly.
        node->SetCheckState(state == UIBase::kPartlyChecked || state == UIBase::kChecked ? UIBase::kUnchecked
                                                                                       : UIBase::kChecked);
        // The node's change may affect the states of related nodes, so the whole branch is read
        // again and not just this item.
        RefreshBranch(index);
    }
    PostToggled(node);
}

void CUiNodeTreeCtrl::PostToggled(IUiNode* node) {
    const Os::HWND parentWindow = CMessageWindow::WindowIdOf(parentWidget());
    // Without a window id for the parent nothing is posted, though the toggle itself has taken
    // place.
    if (parentWindow == 0) return;
    // Posted, not sent, so the handler runs after Toggle has returned. The node goes along twice,
    // as a plain pointer in the first parameter and as a smart pointer in the payload.
    Os::PostMessage(parentWindow, WM_NODE_TOGGLED, reinterpret_cast<Win32::WPARAM>(node), 0,
                    std::make_unique<CNodeToggledPayload>(Base::SmartPtr<IUiNode>(node)));
}

void CUiNodeTreeCtrl::RefreshItem(const Item* item) {
    m_model->Changed(item);
    // The view is updated in any case; with no accessibility client active, no interface is
    // created for the item.
    if (!QAccessible::isActive()) return;
    if (CTreeItemProvider* provider = ItemProvider(m_model->IndexOf(item))) {
        QAccessible::State changed;
        changed.checked = true;
        QAccessibleStateChangeEvent event(provider, changed);
        QAccessible::updateAccessibility(&event);
    }
}

void CUiNodeTreeCtrl::RefreshBranch(const QModelIndex& index) {
    const Item* item = m_model->ItemOf(index);
    if (!item) return;
    RefreshItem(item);
    // Descendants, depth first: each child, then its own subtree.
    std::vector<const Item*> work;
    // Children are pushed in reverse so that the first is popped first. For children A (with child
    // A1) and B, the stack starts as B, A and the order of refresh is A, A1, B.
    for (auto it = item->children.rbegin(); it != item->children.rend(); ++it) work.push_back(it->get());
    while (!work.empty()) {
        const Item* next = work.back();
        work.pop_back();
        RefreshItem(next);
        for (auto it = next->children.rbegin(); it != next->children.rend(); ++it) work.push_back(it->get());
    }
    // Ancestors come last, from the nearest upwards, and the walk stops below the hidden root,
    // which has no row to repaint.
    for (const Item* up = item->parent; up && up != m_model->Root(); up = up->parent) RefreshItem(up);
}

CTreeItemProvider* CUiNodeTreeCtrl::ItemProvider(const QModelIndex& index) {
    const Item* item = m_model->ItemOf(index);
    if (!item) return nullptr;
    auto it = m_providers.find(item);
    if (it != m_providers.end()) return it->second;
    auto* provider = new CTreeItemProvider(this, item);
    // Registration hands ownership to Qt and gives the interface the id that clients use. The map
    // only remembers it; it must be emptied when items are freed, since a new item could reuse an
    // old address and find a dropped interface.
    QAccessible::registerAccessibleInterface(provider);
    m_providers[item] = provider;
    return provider;
}

void CUiNodeTreeCtrl::AnnounceFocus(const QModelIndex& index) {
    // Skips the work when nobody listens, and keeps interfaces from being created needlessly.
    if (!QAccessible::isActive() || !index.isValid()) return;
    if (CTreeItemProvider* provider = ItemProvider(index)) {
        QAccessibleEvent event(provider, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

void CUiNodeTreeCtrl::AnnounceExpansion(const QModelIndex& index) {
    if (!QAccessible::isActive()) return;
    if (CTreeItemProvider* provider = ItemProvider(index)) {
        // Expanded and collapsed both change, whichever way it went.
        QAccessible::State changed;
        changed.expanded = true;
        changed.collapsed = true;
        QAccessibleStateChangeEvent event(provider, changed);
        QAccessible::updateAccessibility(&event);
    }
}

void CUiNodeTreeCtrl::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Space) {
        // The delegate toggles a check box through the model's setData; no
        // incremental search either way.
        edit(currentIndex(), QAbstractItemView::AnyKeyPressed, e);
        // Accepted even if the delegate did nothing, for instance on an item without a check box.
        // edit() passes the event to the delegate before it looks at the edit triggers, so
        // NoEditTriggers does not stop the toggle.
        e->accept();
        return;
    }
    QTreeView::keyPressEvent(e);
}

void CUiNodeTreeCtrl::focusInEvent(QFocusEvent* e) {
    QTreeView::focusInEvent(e);
    QModelIndexList selected = selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList();
    // On focus with nothing selected, the first item is taken. If something is already selected,
    // no selection change follows, so the focus is announced here instead.
    if (selected.isEmpty() && m_model->rowCount() > 0) {
        setCurrentIndex(m_model->index(0, 0));
        return;  // announced by the selection change
    }
    if (!selected.isEmpty()) AnnounceFocus(selected.first());
}

void CUiNodeTreeCtrl::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // QTreeView's own version would announce flattened row numbers.
    QAbstractItemView::currentChanged(current, previous);
}

void CUiNodeTreeCtrl::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    QAbstractItemView::selectionChanged(selected, deselected);
    // An empty set means that the selection was only removed, as when the model is cleared, and
    // there is no item to announce.
    if (!selected.indexes().isEmpty()) AnnounceFocus(selected.indexes().first());
}

}  // namespace UILib
