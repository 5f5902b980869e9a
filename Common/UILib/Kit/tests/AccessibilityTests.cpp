// Accessibility of the kit through Qt accessibility, recorded with QtTest's
// QTestAccessibility: the accessibility services, the check tree's
// interfaces and events, and the combo box's Space key.
//
// Qt raises accessibility events only while the platform's accessibility is
// active, and the offscreen platform has no public switch for it: the tests
// switch it on as Qt's own accessibility tests do, through the platform
// integration (a private Qt header, used here and nowhere in the kit).
#include <QLabel>
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformaccessibility.h>
#include <QtGui/qpa/qplatformintegration.h>
#include <QtTest/qtestaccessible.h>

#include <gtest/gtest.h>

#include "UILib/Kit/AccessibilityServices.h"
#include "UILib/Kit/AccessibleComboBox.h"
#include "UILib/Kit/TreeAccessibility.h"
#include "TreeTestSupport.h"

namespace {

using namespace UILib;

// Records the accessibility events of one test.
class RecordedEvents {
public:
    RecordedEvents() {
        QTestAccessibility::initialize();
        SetActive(true);
        Clear();
    }
    ~RecordedEvents() {
        Clear();
        SetActive(false);
    }
    // QTestAccessibility's own clearEvents forgets the recorded copies
    // without deleting them.
    static void Clear() {
        qDeleteAll(QTestAccessibility::events());
        QTestAccessibility::clearEvents();
    }
    static void SetActive(bool active) {
        if (QPlatformIntegration* integration = QGuiApplicationPrivate::platformIntegration())
            if (QPlatformAccessibility* accessibility = integration->accessibility()) accessibility->setActive(active);
    }
    static std::vector<QAccessibleEvent*> Of(QAccessible::Event type) {
        std::vector<QAccessibleEvent*> found;
        for (QAccessibleEvent* e : QTestAccessibility::events())
            if (e->type() == type) found.push_back(e);
        return found;
    }
    int Count(QAccessible::Event type, QObject* object) const {
        int n = 0;
        for (QAccessibleEvent* e : QTestAccessibility::events())
            if (e->type() == type && e->object() == object) ++n;
        return n;
    }
};

TEST(AccessibilityServicesTest, NamesDescriptionsAndLiveRegions) {
    RecordedEvents events;
    auto services = CAccessibilityServices::get_Instance();
    QLabel label(QStringLiteral("0 bytes sent"));
    RecordedEvents::Clear();
    EXPECT_TRUE(services->EnsureServices());
    EXPECT_TRUE(services->SetName(&label, u"Progress"));
    EXPECT_TRUE(services->SetDescription(&label, u"Bytes sent so far"));
    EXPECT_EQ(label.accessibleName(), QStringLiteral("Progress"));
    EXPECT_EQ(label.accessibleDescription(), QStringLiteral("Bytes sent so far"));
    EXPECT_EQ(events.Count(QAccessible::NameChanged, &label), 1);
    EXPECT_EQ(events.Count(QAccessible::DescriptionChanged, &label), 1);

    // Only the name and description ids are known.
    const Win32::GUID other = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_FALSE(services->SetStringProperty(&label, other, u"x"));
    EXPECT_FALSE(services->SetName(nullptr, u"x"));

    EXPECT_FALSE(services->IsAssertiveLiveRegion(&label));
    EXPECT_TRUE(services->SetAssertiveLiveRegion(&label));
    EXPECT_TRUE(services->IsAssertiveLiveRegion(&label));
    EXPECT_TRUE(services->NotifyLiveRegionChanged(&label));
    EXPECT_EQ(events.Count(QAccessible::NameChanged, &label), 2);
    EXPECT_FALSE(services->SetAssertiveLiveRegion(nullptr));
    EXPECT_FALSE(services->NotifyLiveRegionChanged(nullptr));
}

// ---------------------------------------------------------------------------
// The check tree

using uitest::TreeFixture;

QAccessibleInterface* Root(TreeFixture& f) {
    return QAccessible::queryAccessibleInterface(f.tree);
}

QAccessibleInterface* ItemOf(TreeFixture& f, const char16_t* id) {
    return f.tree->ItemProvider(f.Index(id));
}

TEST(TreeAccessibilityTest, TreeOfItemsWithTheirRelations) {
    RecordedEvents events;
    TreeFixture f;
    ASSERT_TRUE(uitest::ShowActive(f.window));
    QAccessibleInterface* root = Root(f);
    ASSERT_NE(root, nullptr);
    ASSERT_NE(dynamic_cast<CTreeRootProvider*>(root), nullptr);
    EXPECT_EQ(root->role(), QAccessible::Tree);
    EXPECT_EQ(root->text(QAccessible::Name), QStringLiteral("Items to copy"));
    ASSERT_EQ(root->childCount(), 3);

    QAccessibleInterface* b = root->child(1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b, ItemOf(f, u"B"));  // one interface per item
    EXPECT_EQ(b->role(), QAccessible::TreeItem);
    EXPECT_EQ(b->text(QAccessible::Name), QStringLiteral("B"));
    EXPECT_EQ(b->parent(), root);
    EXPECT_EQ(root->indexOfChild(b), 1);
    ASSERT_EQ(b->childCount(), 2);
    for (int i = 0; i < 2; ++i) {
        QAccessibleInterface* child = b->child(i);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->parent(), b);
        EXPECT_EQ(b->indexOfChild(child), i);
    }
    EXPECT_EQ(b->child(0)->text(QAccessible::Name), QStringLiteral("B1"));

    // States: B partly checked counts as checked, B1 checked, B2 not.
    QAccessible::State bState = b->state();
    EXPECT_TRUE(bState.checkable && bState.checked && bState.expandable && bState.collapsed && !bState.expanded);
    EXPECT_TRUE(bState.focusable && bState.selectable && !bState.selected);
    EXPECT_TRUE(b->child(0)->state().checked);
    EXPECT_FALSE(b->child(1)->state().checked);
    EXPECT_FALSE(b->child(1)->state().expandable);
    EXPECT_TRUE(root->child(0)->state().selected);
    EXPECT_EQ(root->focusChild(), root->child(0));

    // The text's rectangle on the screen, and the item at its centre.
    QAccessibleInterface* a = root->child(0);
    const QRect aRect = a->rect();
    ASSERT_FALSE(aRect.isEmpty());
    EXPECT_EQ(aRect.topLeft(), f.tree->viewport()->mapToGlobal(f.tree->ItemTextRect(f.Index(u"A")).topLeft()));
    EXPECT_EQ(root->childAt(aRect.center().x(), aRect.center().y()), a);
    const QPoint below = f.tree->viewport()->mapToGlobal(QPoint(5, f.tree->viewport()->height() - 3));
    EXPECT_EQ(root->childAt(below.x(), below.y()), nullptr);
}

TEST(TreeAccessibilityTest, ActionsAndTheirEvents) {
    RecordedEvents events;
    TreeFixture f;
    ASSERT_TRUE(uitest::ShowActive(f.window));
    f.tree->setFocus();
    ASSERT_TRUE(uitest::WaitFor([&] { return f.tree->hasFocus(); }));
    QAccessibleInterface* a = ItemOf(f, u"A");
    QAccessibleInterface* b = ItemOf(f, u"B");
    QAccessibleInterface* c = ItemOf(f, u"C");
    ASSERT_TRUE(a->actionInterface() && b->actionInterface());
    EXPECT_TRUE(b->actionInterface()->actionNames().contains(QStringLiteral("expand")));
    EXPECT_FALSE(a->actionInterface()->actionNames().contains(QStringLiteral("expand")));

    // Toggle succeeds and changes nothing.
    a->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    f.Settle();
    EXPECT_EQ(f.State(u"A"), 1);
    EXPECT_TRUE(f.toggled.empty());

    // SetFocus selects.
    RecordedEvents::Clear();
    c->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
    EXPECT_TRUE(f.tree->selectionModel()->isSelected(f.Index(u"C")));
    EXPECT_TRUE(c->state().selected);
    bool focusOnC = false;
    for (QAccessibleEvent* e : RecordedEvents::Of(QAccessible::Focus)) focusOnC |= e->accessibleInterface() == c;
    EXPECT_TRUE(focusOnC);

    // "expand" opens B and raises StateChanged, as B's arrow does.
    RecordedEvents::Clear();
    b->actionInterface()->doAction(QStringLiteral("expand"));
    EXPECT_TRUE(f.tree->isExpanded(f.Index(u"B")));
    EXPECT_TRUE(b->state().expanded);
    auto stateEventsOfB = [&] {
        int n = 0;
        for (QAccessibleEvent* e : RecordedEvents::Of(QAccessible::StateChanged))
            if (e->accessibleInterface() == b &&
                static_cast<QAccessibleStateChangeEvent*>(e)->changedStates().expanded)
                ++n;
        return n;
    };
    EXPECT_EQ(stateEventsOfB(), 1);
    b->actionInterface()->doAction(QStringLiteral("collapse"));
    EXPECT_FALSE(f.tree->isExpanded(f.Index(u"B")));
    EXPECT_EQ(stateEventsOfB(), 2);
    const QRect bRow = f.tree->visualRect(f.Index(u"B"));
    const QPoint arrow(bRow.left() - f.tree->indentation() / 2, bRow.center().y());
    QTest::mouseClick(f.tree->viewport(), Qt::LeftButton, Qt::NoModifier, arrow);
    EXPECT_TRUE(f.tree->isExpanded(f.Index(u"B")));
    EXPECT_EQ(stateEventsOfB(), 3);

    // A toggle announces the items' new states.
    RecordedEvents::Clear();
    f.tree->Toggle(f.Index(u"B"));
    int checkedEvents = 0;
    for (QAccessibleEvent* e : RecordedEvents::Of(QAccessible::StateChanged))
        if (static_cast<QAccessibleStateChangeEvent*>(e)->changedStates().checked) ++checkedEvents;
    EXPECT_GE(checkedEvents, 3);  // B, B1, B2 (and the ancestors up to the top level)
}

TEST(TreeAccessibilityTest, FocusEventsNameOnlyTheTreesInterfaces) {
    RecordedEvents events;
    TreeFixture f;
    ASSERT_TRUE(uitest::ShowActive(f.window));
    RecordedEvents::Clear();
    f.tree->SetRootNode(f.nodes->get_Root().Get(), 1);
    EXPECT_EQ(f.tree->currentIndex(), f.Index(u"C"));
    std::vector<QAccessibleEvent*> focus = RecordedEvents::Of(QAccessible::Focus);
    ASSERT_FALSE(focus.empty());
    EXPECT_EQ(focus.back()->accessibleInterface(), ItemOf(f, u"C"));
    f.tree->setFocus();
    ASSERT_TRUE(uitest::WaitFor([&] { return f.tree->hasFocus(); }));
    QTest::keyClick(f.tree, Qt::Key_Up);
    QTest::keyClick(f.tree, Qt::Key_Up);
    EXPECT_EQ(f.tree->currentIndex(), f.Index(u"A"));
    focus = RecordedEvents::Of(QAccessible::Focus);
    ASSERT_GE(focus.size(), 3u);
    for (QAccessibleEvent* e : focus) {
        QAccessibleInterface* iface = e->accessibleInterface();
        ASSERT_NE(iface, nullptr);
        const bool ours = dynamic_cast<CTreeItemProvider*>(iface) || dynamic_cast<CTreeRootProvider*>(iface);
        EXPECT_TRUE(ours) << iface->text(QAccessible::Name).toStdString();
    }
    EXPECT_EQ(focus.back()->accessibleInterface(), ItemOf(f, u"A"));
}

TEST(TreeAccessibilityTest, InterfacesHeldPastTheTreeAreInvalid) {
    RecordedEvents events;
    auto f = std::make_unique<TreeFixture>();
    QAccessibleInterface* a = ItemOf(*f, u"A");
    QAccessibleInterface* b1 = Root(*f)->child(1)->child(0);
    const QAccessible::Id id = QAccessible::uniqueId(a);
    ASSERT_TRUE(a->isValid() && b1->isValid());
    // A new root drops the old interfaces.
    f->tree->SetRootNode(f->nodes->get_Root().Get(), 0);
    EXPECT_FALSE(a->isValid());
    EXPECT_NE(ItemOf(*f, u"A"), a);
    QAccessibleInterface* fresh = ItemOf(*f, u"A");
    f.reset();
    for (QAccessibleInterface* held : {a, b1, fresh}) {
        EXPECT_FALSE(held->isValid());
        EXPECT_TRUE(held->text(QAccessible::Name).isEmpty());
        EXPECT_EQ(held->childCount(), 0);
        EXPECT_EQ(held->parent(), nullptr);
        EXPECT_TRUE(held->rect().isEmpty());
        EXPECT_TRUE(held->state().invalid);
        held->actionInterface()->doAction(QStringLiteral("expand"));
    }
    EXPECT_EQ(QAccessible::accessibleInterface(id), a);
}

TEST(AccessibleComboBoxTest, SpaceOpensAndClosesTheList) {
    QWidget window;
    auto* combo = new CAccessibleComboBox(&window);
    combo->addItems({QStringLiteral("C:"), QStringLiteral("D:"), QStringLiteral("E:")});
    combo->setCurrentIndex(1);
    window.resize(200, 60);
    ASSERT_TRUE(uitest::ShowActive(window));
    combo->setFocus();
    ASSERT_TRUE(uitest::WaitFor([&] { return combo->hasFocus(); }));
    uitest::KeyToFocus(window, Qt::Key_Space);
    ASSERT_TRUE(uitest::WaitFor([&] { return combo->IsDroppedDown(); }));
    ASSERT_TRUE(uitest::WaitFor([&] { return QApplication::focusWidget() == combo->view(); }));
    // The list has the key now.
    uitest::KeyToFocus(window, Qt::Key_Space);
    ASSERT_TRUE(uitest::WaitFor([&] { return !combo->IsDroppedDown(); }));
    EXPECT_EQ(combo->currentIndex(), 1);
    // Other keys keep their use.
    uitest::KeyToFocus(window, Qt::Key_Down);
    EXPECT_EQ(combo->currentIndex(), 2);
}

}  // namespace
