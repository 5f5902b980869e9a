/*
 * Answers Qt's accessibility queries for the check tree. The factory makes the root interface for
 * the control; item interfaces come from the control's ItemProvider, which keeps one per item, so
 * that parent, child and hit-test queries for an item give the same pointer. Item interfaces read
 * the live model and nodes and store no state of their own. They hold a plain item pointer, so the
 * control must call Invalidate before the items are freed.
 */
#include "UILib/Kit/TreeAccessibility.h"

#include <QAccessible>

namespace UILib {

using Item = CUiNodeTreeModel::Item;

namespace {

QAccessibleInterface* TreeFactory(const QString& key, QObject* object) {
    // Qt offers the object's class name and then those of its base classes, so a class derived
    // from the tree is matched too. A null answer lets Qt try its other factories.
    if (key != QLatin1String(CUiNodeTreeCtrl::staticMetaObject.className())) return nullptr;
    auto* tree = qobject_cast<CUiNodeTreeCtrl*>(object);
    return tree ? new CTreeRootProvider(tree) : nullptr;
}

}  // namespace

void InstallTreeAccessibility() {
    // The initialiser of a local static runs once per process, so further trees find the factory
    // already in place.
    static const bool installed = [] {
        QAccessible::installFactory(&TreeFactory);
        return true;
    }();
    (void)installed;
}

// ---------------------------------------------------------------------------

CTreeRootProvider::CTreeRootProvider(CUiNodeTreeCtrl* tree) : QAccessibleWidget(tree, QAccessible::Tree) {}

CUiNodeTreeCtrl* CTreeRootProvider::Tree() const {
    // Null once the widget is gone, which is why callers test the result before use.
    return qobject_cast<CUiNodeTreeCtrl*>(object());
}

QAccessible::Role CTreeRootProvider::role() const {
    return QAccessible::Tree;
}

QString CTreeRootProvider::text(QAccessible::Text t) const {
    CUiNodeTreeCtrl* tree = Tree();
    if (!tree) return QString();
    if (t == QAccessible::Name) return tree->windowTitle();
    return QAccessibleWidget::text(t);
}

int CTreeRootProvider::childCount() const {
    CUiNodeTreeCtrl* tree = Tree();
    return tree ? tree->Model()->rowCount() : 0;
}

QAccessibleInterface* CTreeRootProvider::child(int index) const {
    CUiNodeTreeCtrl* tree = Tree();
    if (!tree) return nullptr;
    return tree->ItemProvider(tree->Model()->index(index, 0));
}

int CTreeRootProvider::indexOfChild(const QAccessibleInterface* child) const {
    CUiNodeTreeCtrl* tree = Tree();
    if (!tree || !child) return -1;
    // Comparing pointers works because ItemProvider returns the same object for the same item. The
    // search also creates interfaces for the rows it passes: finding row 2 asks for rows 0, 1 and
    // 2.
    for (int i = 0; i < childCount(); ++i)
        if (tree->ItemProvider(tree->Model()->index(i, 0)) == child) return i;
    return -1;
}

QAccessibleInterface* CTreeRootProvider::childAt(int x, int y) const {
    CUiNodeTreeCtrl* tree = Tree();
    if (!tree) return nullptr;
    // indexAt expects viewport coordinates, so the screen point is mapped to the viewport and not
    // to the control. The hit may be a nested item, not just a top-level one.
    const QPoint local = tree->viewport()->mapFromGlobal(QPoint(x, y));
    const QModelIndex index = tree->indexAt(local);
    return index.isValid() ? tree->ItemProvider(index) : nullptr;
}

QAccessibleInterface* CTreeRootProvider::focusChild() const {
    CUiNodeTreeCtrl* tree = Tree();
    if (!tree || !tree->selectionModel()) return nullptr;
    // The control uses single selection, so the first index is the selected item. It is reported
    // whether or not the tree has the keyboard focus.
    const QModelIndexList selected = tree->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? nullptr : tree->ItemProvider(selected.first());
}

// ---------------------------------------------------------------------------

QString CTreeItemProvider::ExpandAction() {
    return QStringLiteral("expand");
}

QString CTreeItemProvider::CollapseAction() {
    return QStringLiteral("collapse");
}

CTreeItemProvider::CTreeItemProvider(CUiNodeTreeCtrl* tree, const Item* item) : m_tree(tree), m_item(item) {}

CTreeItemProvider::~CTreeItemProvider() = default;

void CTreeItemProvider::Invalidate() {
    // The item pointer would dangle after the model is cleared, whereas the QPointer to the tree
    // resets itself when the tree is destroyed.
    m_item = nullptr;
    m_tree = nullptr;
}

bool CTreeItemProvider::isValid() const {
    return m_tree && m_item;
}

QModelIndex CTreeItemProvider::Index() const {
    if (!isValid()) return QModelIndex();
    // The index is built anew on each call instead of being stored, since a plain QModelIndex must
    // not be kept across model changes.
    return m_tree->Model()->IndexOf(m_item);
}

UIBase::IUiNode* CTreeItemProvider::Node() const {
    return isValid() ? m_item->node : nullptr;
}

QObject* CTreeItemProvider::object() const {
    // Items are not QObjects; the window is therefore found through the tree in window().
    return nullptr;
}

QWindow* CTreeItemProvider::window() const {
    if (!isValid()) return nullptr;
    QWidget* top = m_tree->window();
    return top ? top->windowHandle() : nullptr;
}

QAccessibleInterface* CTreeItemProvider::childAt(int /*x*/, int /*y*/) const {
    return nullptr;
}

QAccessibleInterface* CTreeItemProvider::parent() const {
    if (!isValid()) return nullptr;
    // Top-level items hang from the model's hidden root, which has no interface of its own, so
    // their accessible parent is the control.
    if (!m_item->parent || m_item->parent == m_tree->Model()->Root())
        return QAccessible::queryAccessibleInterface(m_tree.data());
    return m_tree->ItemProvider(m_tree->Model()->IndexOf(m_item->parent));
}

QAccessibleInterface* CTreeItemProvider::child(int index) const {
    // The negative test comes before the cast, which would turn -1 into a huge unsigned number.
    if (!isValid() || index < 0 || static_cast<size_t>(index) >= m_item->children.size()) return nullptr;
    return m_tree->ItemProvider(m_tree->Model()->IndexOf(m_item->children[static_cast<size_t>(index)].get()));
}

int CTreeItemProvider::childCount() const {
    return isValid() ? static_cast<int>(m_item->children.size()) : 0;
}

int CTreeItemProvider::indexOfChild(const QAccessibleInterface* child) const {
    if (!isValid() || !child) return -1;
    for (int i = 0; i < childCount(); ++i)
        if (this->child(i) == child) return i;
    return -1;
}

QString CTreeItemProvider::text(QAccessible::Text t) const {
    if (!isValid() || t != QAccessible::Name) return QString();
    return m_item->text;
}

void CTreeItemProvider::setText(QAccessible::Text /*t*/, const QString& /*text*/) {}

QRect CTreeItemProvider::rect() const {
    if (!isValid()) return QRect();
    const QRect local = m_tree->ItemTextRect(Index());
    // An empty rectangle is returned unmapped, so it does not take on a screen position.
    if (local.isEmpty()) return QRect();
    return QRect(m_tree->viewport()->mapToGlobal(local.topLeft()), local.size());
}

QAccessible::Role CTreeItemProvider::role() const {
    return QAccessible::TreeItem;
}

QAccessible::State CTreeItemProvider::state() const {
    QAccessible::State s;
    if (!isValid()) {
        s.invalid = true;
        return s;
    }
    const QModelIndex index = Index();
    s.focusable = true;
    s.selectable = true;
    s.selected = m_tree->selectionModel() && m_tree->selectionModel()->isSelected(index);
    // Focus follows the selection: an item counts as focused when it is selected and the tree
    // itself has the focus.
    s.focused = s.selected && m_tree->hasFocus();
    // An item without children gets none of the three expansion states; one with children is
    // either expanded or collapsed.
    if (!m_item->children.empty()) {
        s.expandable = true;
        const bool expanded = m_tree->isExpanded(index);
        s.expanded = expanded;
        s.collapsed = !expanded;
    }
    if (m_item->node) {
        s.checkable = true;
        const int check = m_item->node->GetCheckState();
        // A partly checked node is reported as checked, the same as a fully checked one.
        s.checked = check == UIBase::kPartlyChecked || check == UIBase::kChecked;
    }
    return s;
}

void* CTreeItemProvider::interface_cast(QAccessible::InterfaceType type) {
    // With two base classes, the action part lies at a different address from the object's start.
    // The cast must come before the conversion to void*, or Qt would call through the wrong base.
    if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
}

QStringList CTreeItemProvider::actionNames() const {
    if (!isValid()) return {};
    QStringList names{toggleAction(), setFocusAction()};
    // Expand and collapse are offered just for items with children, matching the expandable state.
    if (!m_item->children.empty()) names << ExpandAction() << CollapseAction();
    return names;
}

void CTreeItemProvider::doAction(const QString& actionName) {
    if (!isValid()) return;
    const QModelIndex index = Index();
    if (actionName == toggleAction()) return;  // succeeds and changes nothing
    if (actionName == setFocusAction()) {
        // Making the index current also selects it in this single-selection view, and the tree's
        // selectionChanged then announces the focus.
        m_tree->setCurrentIndex(index);
    } else if (actionName == ExpandAction()) {
        m_tree->expand(index);
    } else if (actionName == CollapseAction()) {
        m_tree->collapse(index);
    }
}

QStringList CTreeItemProvider::keyBindingsForAction(const QString& /*actionName*/) const {
    return {};
}

}  // namespace UILib
