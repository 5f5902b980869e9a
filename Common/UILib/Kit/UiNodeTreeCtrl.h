#pragma once
// CUiNodeTreeCtrl: the selection tree of the sync and migration pages, a
// QTreeView over a tree of UIBase::IUiNode nodes with tri-state check boxes.
//
//   tree.Initialize();
//   tree.SetRootNode(engine->get_TaskTree().Get(), FALSE);
//   page.MessageWindow.SetHandler(CUiNodeTreeCtrl::WM_NODE_TOGGLED, ...);
//
// - Items: every descendant of the root, in sibling order; the text is the
//   node's name, or "%s (%s)" of name and size (Platform::CUtil::
//   FormatByteSize, "1.50 KB") when the size is above 0; the icon is the
//   node's small icon (a theme name or an image file).
// - Check boxes show the node's state through Qt::CheckStateRole: 1
//   unchecked, 2 partly checked, 3 checked; other states (and items without
//   a node) show no box. The boxes are the style's item indicators.
// - Toggling: the view's own indicator click and Space reach the model's
//   setData, which runs the toggle whatever value Qt proposes: the node goes
//   to 1 when it was 2 or 3, else to 3 (the node tree updates its subtree and
//   ancestors); the item, its descendants depth first and its ancestors are
//   refreshed; and message 1126 (WM_NODE_TOGGLED) is posted once to the
//   window id of the nearest parent with a message window
//   (CMessageWindow::WindowIdOf), wParam the node (0 for an item without
//   one, which toggles nothing), lParam 0. The message's payload
//   (CNodeToggledPayload) holds a reference to the node, so the node is alive
//   when the message is handled. A click on the text only selects; Space is
//   always consumed (no incremental search).
// - The tree holds a reference to its root node until the next SetRootNode
//   or its destruction, so no item, accessible interface or queued 1126
//   points at a freed node.
// - Accessibility (Qt accessibility, TreeAccessibility.h): the control's
//   interface is a CTreeRootProvider, each item's a CTreeItemProvider, one per
//   item, made on first use and registered with Qt. SetRootNode and the
//   tree's destruction drop them: one held past that answers isValid()
//   false. Events go out only while QAccessible::isActive(): Focus for the
//   newly selected item and for the selected item when the tree gets the
//   focus, StateChanged on expand, collapse and item updates. QTreeView's own
//   events (numbered by flattened rows, which this hierarchy does not use)
//   are not sent.
//
// User-interface thread only.
#include <map>
#include <memory>
#include <vector>

#include <QAbstractItemModel>
#include <QIcon>
#include <QTreeView>

#include "Base/SmartPtr.h"
#include "OsLayer/Sync/Messages.h"
#include "OsLayer/Win32Values.h"
#include "UIBase/UiNode.h"
#include "UILib/Kit/Dialog.h"

namespace UILib {

class CTreeItemProvider;
class CUiNodeTreeCtrl;

// The payload of message 1126: a reference to the toggled node (null for an
// item without one).
class CNodeToggledPayload : public Os::MessagePayload {
public:
    explicit CNodeToggledPayload(Base::SmartPtr<UIBase::IUiNode> node) : Node(std::move(node)) {}
    Base::SmartPtr<UIBase::IUiNode> Node;
};

// The tree's one-column model of items.
class CUiNodeTreeModel : public QAbstractItemModel {
public:
    struct Item {
        UIBase::IUiNode* node = nullptr;
        Item* parent = nullptr;
        std::vector<std::unique_ptr<Item>> children;
        QString text;
        QIcon icon;
        int row = 0;
    };

    explicit CUiNodeTreeModel(CUiNodeTreeCtrl* tree);
    ~CUiNodeTreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // CheckStateRole: the toggle, whatever the value.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    Item* ItemOf(const QModelIndex& index) const;
    QModelIndex IndexOf(const Item* item) const;
    Item* Root() { return &m_root; }
    // Appends an item under `parent` (the root for null).
    Item* Append(Item* parent, UIBase::IUiNode* node, QString text, QIcon icon);
    void Clear();
    void Changed(const Item* item);

private:
    CUiNodeTreeCtrl* m_tree;
    Item m_root;
};

class CUiNodeTreeCtrl : public QTreeView, public CSubclassedControl {
    Q_OBJECT

public:
    // WM_USER + 102, posted to the parent after a toggle.
    static constexpr Win32::UINT WM_NODE_TOGGLED = Win32::WM_USER + 102;

    explicit CUiNodeTreeCtrl(QWidget* parent = nullptr);
    ~CUiNodeTreeCtrl() override;

    // The look of the list (16-pixel icons, the style's check indicators);
    // TRUE.
    BOOL Initialize();
    // Deletes every item and keeps `root`; when it is not null, inserts its
    // children with their descendants and selects the first top-level item
    // (the last with selectLast), announcing it as focused.
    void SetRootNode(UIBase::IUiNode* root, BOOL selectLast);
    // Inserts every child of `node`, in sibling order, at the end of
    // `parent`'s children (the top level for an invalid index), each followed
    // at once by its own children.
    void InsertChildren(UIBase::IUiNode* node, const QModelIndex& parent);
    // An item without a node (its check box is not shown).
    QModelIndex InsertItem(const QString& text, const QModelIndex& parent);

    UIBase::IUiNode* GetRootNode() const { return m_root.Get(); }
    UIBase::IUiNode* GetNode(const QModelIndex& index) const;
    QModelIndex IndexOfNode(const UIBase::IUiNode* node) const;
    QString GetItemText(const QModelIndex& index) const;
    // The rectangle of an item's text in viewport coordinates.
    QRect ItemTextRect(const QModelIndex& index) const;
    CUiNodeTreeModel* Model() const { return m_model; }

    // The toggle of one item (see the top).
    void Toggle(const QModelIndex& index);
    // The item's state shown again, then every descendant, then every
    // ancestor.
    void RefreshBranch(const QModelIndex& index);

    // The accessible interface of an item (made and registered on first use).
    CTreeItemProvider* ItemProvider(const QModelIndex& index);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

private:
    friend class CUiNodeTreeModel;
    friend class CTreeItemProvider;

    void InsertNode(CUiNodeTreeModel::Item* parent, UIBase::IUiNode* node);
    void RefreshItem(const CUiNodeTreeModel::Item* item);
    void DropProviders();
    void AnnounceFocus(const QModelIndex& index);
    void AnnounceExpansion(const QModelIndex& index);
    void PostToggled(UIBase::IUiNode* node);

    CUiNodeTreeModel* m_model;
    Base::SmartPtr<UIBase::IUiNode> m_root;
    std::map<const CUiNodeTreeModel::Item*, CTreeItemProvider*> m_providers;
};

}  // namespace UILib
