#pragma once
// The check tree's accessible interfaces (Qt accessibility in place of UI
// Automation providers), given out for CUiNodeTreeCtrl by the kit's
// accessibility factory (InstallTreeAccessibility).
//
// - CTreeRootProvider (the control): role Tree, name the control's window
//   title, the top-level items as children, childAt of a screen point, and
//   the selected item as focusChild. The selection shows through the items'
//   selected state (Qt 6.4 has no selection interface; "remove from
//   selection" has no form).
// - CTreeItemProvider (one per item): role TreeItem, name the item's text;
//   states focusable, selectable, selected, expandable with expanded or
//   collapsed, checkable, and checked for node states 2 and 3; its parent
//   item (or the control) as parent, its child items as children; rect the
//   item's text on the screen; actions "Toggle" (succeeds and changes
//   nothing), "SetFocus" (selects the item), "expand" and "collapse". Once the
//   tree drops it (SetRootNode, the tree's destruction) it answers isValid()
//   false and nothing else of the tree.
#include <QAccessibleWidget>
#include <QPointer>

#include "UILib/Kit/UiNodeTreeCtrl.h"

namespace UILib {

// Installs the factory once (the tree's constructor calls it).
void InstallTreeAccessibility();

class CTreeRootProvider : public QAccessibleWidget {
public:
    explicit CTreeRootProvider(CUiNodeTreeCtrl* tree);

    QAccessible::Role role() const override;
    QString text(QAccessible::Text t) const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

private:
    CUiNodeTreeCtrl* Tree() const;
};

class CTreeItemProvider : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    static QString ExpandAction();
    static QString CollapseAction();

    CTreeItemProvider(CUiNodeTreeCtrl* tree, const CUiNodeTreeModel::Item* item);
    ~CTreeItemProvider() override;

    bool isValid() const override;
    QObject* object() const override;
    QWindow* window() const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text t, const QString& text) override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

    // The node of the item (null when it has none or the interface was
    // dropped).
    UIBase::IUiNode* Node() const;
    // Drops the interface: from now on it is not valid.
    void Invalidate();

private:
    QModelIndex Index() const;

    QPointer<CUiNodeTreeCtrl> m_tree;
    const CUiNodeTreeModel::Item* m_item;
};

}  // namespace UILib
