// The check tree: item texts and states, toggling by the indicator, by Space
// and by a node-less item, the message to the parent, and the node tree's
// life.
#include <QTest>

#include <gtest/gtest.h>

#include "UILib/Kit/UiUtil.h"
#include "TreeTestSupport.h"

namespace {

using namespace UILib;
using uitest::TreeFixture;

// The fixture's tree has three top-level items, A, B and C, with B1 and B2 under B. States are 1
// for unchecked, 2 for partly checked and 3 for checked; B shows 2 because B1 is 3 while B2 is 1.
TEST(UiNodeTreeTest, ItemTextsAndCheckStates) {
    TreeFixture f;
    ASSERT_EQ(f.tree->Model()->rowCount(), 3);
    struct Row {
        const char16_t* id;
        const char* text;
        int state;
    };
    const Row rows[] = {{u"A", "A (1.50 KB)", 1}, {u"B", "B", 2}, {u"B1", "B1", 3}, {u"B2", "B2", 1}, {u"C", "C", 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const QModelIndex index = f.Index(row.id);
        ASSERT_TRUE(index.isValid());
        EXPECT_EQ(f.tree->GetItemText(index), QString::fromUtf8(row.text));
        EXPECT_EQ(index.data(Qt::DisplayRole).toString(), QString::fromUtf8(row.text));
        // Node states run one above Qt's values: node state 2 is Qt::PartiallyChecked, which is 1,
        // and 3 is Qt::Checked, which is 2. Comparing the raw numbers would fail in every row, so
        // the mapping is spelt out.
        const int expected = row.state == 1 ? Qt::Unchecked : row.state == 2 ? Qt::PartiallyChecked : Qt::Checked;
        EXPECT_EQ(index.data(Qt::CheckStateRole).toInt(), expected);
        EXPECT_TRUE(index.flags() & Qt::ItemIsUserCheckable);
    }
    EXPECT_EQ(f.tree->Model()->rowCount(f.Index(u"B")), 2);
    // Walking down from B by row and looking the item up by its id must give equal indexes. The
    // other tests rely on this when they compare indexes.
    EXPECT_EQ(f.tree->Model()->index(0, 0, f.Index(u"B")), f.Index(u"B1"));
    // The first top-level item is selected.
    EXPECT_EQ(f.tree->currentIndex(), f.Index(u"A"));
    EXPECT_EQ(f.tree->iconSize(), QSize(16, 16));
}

TEST(UiNodeTreeTest, AClickOnTheTextSelectsAndOneOnTheBoxToggles) {
    TreeFixture f;
    ASSERT_TRUE(uitest::ShowActive(f.window));
    // A is current when the tree opens, so the current item moves to C first. Otherwise the click
    // on A's text could do nothing and the test would still pass.
    f.tree->setCurrentIndex(f.Index(u"C"));
    const QModelIndex a = f.Index(u"A");
    QTest::mouseClick(f.tree->viewport(), Qt::LeftButton, Qt::NoModifier, f.tree->ItemTextRect(a).center());
    f.Settle();
    EXPECT_EQ(f.tree->currentIndex(), a);
    EXPECT_TRUE(f.tree->selectionModel()->isSelected(a));
    EXPECT_EQ(f.State(u"A"), 1);
    EXPECT_TRUE(f.toggled.empty());

    const QRect box = f.CheckRect(a);
    ASSERT_FALSE(box.isEmpty());
    // The two rectangles must not overlap, or the text click above and the box click below could
    // land on the same spot and prove nothing.
    EXPECT_FALSE(box.intersects(f.tree->ItemTextRect(a)));
    QTest::mouseClick(f.tree->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
    // The parent learns of the toggle through a message, so the test runs the event loop until the
    // fixture has recorded it instead of checking straight after the click.
    ASSERT_TRUE(uitest::WaitFor([&] { return !f.toggled.empty(); }));
    f.Settle();
    EXPECT_EQ(f.State(u"A"), 3);
    EXPECT_EQ(a.data(Qt::CheckStateRole).toInt(), static_cast<int>(Qt::Checked));
    ASSERT_EQ(f.toggled.size(), 1u);
    EXPECT_EQ(f.toggled[0], f.Node(u"A"));
    EXPECT_EQ(f.withPayload, 1);
    // The root is partly checked now (A and B1 of four leaves).
    EXPECT_EQ(f.nodes->get_Root()->GetCheckState(), 2);
}

TEST(UiNodeTreeTest, SpaceOnAPartlyCheckedNodeUnchecksItsBranch) {
    TreeFixture f;
    ASSERT_TRUE(uitest::ShowActive(f.window));
    f.tree->setFocus();
    ASSERT_TRUE(uitest::WaitFor([&] { return f.tree->hasFocus(); }));
    f.tree->setCurrentIndex(f.Index(u"B"));
    // Records the first index of each dataChanged signal in arrival order. The order is checked
    // below as well as the set of items.
    std::vector<QModelIndex> changed;
    QObject::connect(f.tree->Model(), &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex&) { changed.push_back(from); });
    QTest::keyClick(f.tree, Qt::Key_Space);
    ASSERT_TRUE(uitest::WaitFor([&] { return !f.toggled.empty(); }));
    f.Settle();
    // A partly checked node goes from 2 to 1, not to 3, and takes its branch along: B1 drops from
    // 3 to 1 and B2 stays at 1. B1 was the one checked leaf in the tree, so the root falls back to
    // 1 too.
    for (const char16_t* id : {u"B", u"B1", u"B2"}) EXPECT_EQ(f.State(id), 1) << Base::String(id).ToUtf8String();
    EXPECT_EQ(f.nodes->get_Root()->GetCheckState(), 1);
    ASSERT_EQ(f.toggled.size(), 1u);
    EXPECT_EQ(f.toggled[0], f.Node(u"B"));
    // The item, then its descendants depth first.
    ASSERT_GE(changed.size(), 3u);
    EXPECT_EQ(changed[0], f.Index(u"B"));
    EXPECT_EQ(changed[1], f.Index(u"B1"));
    EXPECT_EQ(changed[2], f.Index(u"B2"));
    // Space again checks the whole branch.
    QTest::keyClick(f.tree, Qt::Key_Space);
    // The list still holds the first toggle, so the second message is the one that brings it to
    // two. B now starts from 1, and from there a toggle goes to 3.
    ASSERT_TRUE(uitest::WaitFor([&] { return f.toggled.size() == 2; }));
    for (const char16_t* id : {u"B", u"B1", u"B2"}) EXPECT_EQ(f.State(id), 3);
    EXPECT_EQ(f.tree->currentIndex(), f.Index(u"B"));
}

TEST(UiNodeTreeTest, ANodeLessItemPostsZeroAndChangesNothing) {
    TreeFixture f;
    // An invalid parent index makes this a top-level item, which is why the row count goes from 3
    // to 4. It has no node behind it, hence no check state.
    const QModelIndex loose = f.tree->InsertItem(QStringLiteral("Loose"), QModelIndex());
    ASSERT_TRUE(loose.isValid());
    EXPECT_EQ(f.tree->Model()->rowCount(), 4);
    EXPECT_FALSE(loose.data(Qt::CheckStateRole).isValid());
    EXPECT_EQ(f.tree->GetNode(loose), nullptr);
    // Setting the check state reports success even without a node. The message still goes out,
    // carrying a null node, so a handler of it has to expect null.
    EXPECT_TRUE(f.tree->Model()->setData(loose, static_cast<int>(Qt::Checked), Qt::CheckStateRole));
    ASSERT_TRUE(uitest::WaitFor([&] { return !f.toggled.empty(); }));
    EXPECT_EQ(f.toggled[0], nullptr);
    EXPECT_EQ(f.withPayload, 1);
    for (const char16_t* id : {u"A", u"B2", u"C"}) EXPECT_EQ(f.State(id), 1);
    EXPECT_EQ(f.State(u"B1"), 3);
    // Whatever value Qt proposes, a node toggles by its own rule.
    f.tree->Model()->setData(f.Index(u"B1"), static_cast<int>(Qt::Checked), Qt::CheckStateRole);
    // B1 was at 3 and Checked was proposed, which would have left it alone; the toggle takes it to
    // 1 instead.
    EXPECT_EQ(f.State(u"B1"), 1);
}

// Follows the lifetime of two nodes through a destruction counter. The counter is declared first
// so that it outlives everything that may still count into it.
TEST(UiNodeTreeTest, TheTreeKeepsItsNodesAliveUntilTheNextRoot) {
    int destroyed = 0;
    Base::SmartPtr<uibasetest::CFlagNode> root(new uibasetest::CFlagNode(u"Root"));
    Base::SmartPtr<uibasetest::CFlagNode> leaf(new uibasetest::CFlagNode(u"Leaf", 0));
    root->Append(leaf);
    root->CountDestructionIn(&destroyed);
    leaf->CountDestructionIn(&destroyed);
    QWidget window;
    UILib::CMessageWindow messages(&window);
    QString handledName;
    // The node arrives as a raw pointer in wParam. Its name is copied out inside the handler,
    // because the node may be gone once the message has been dealt with.
    messages.SetHandler(CUiNodeTreeCtrl::WM_NODE_TOGGLED, [&](Os::Message& m) -> Win32::LRESULT {
        handledName = ToQString(reinterpret_cast<UIBase::IUiNode*>(m.wParam)->GetName());
        return 0;
    });
    auto* tree = new CUiNodeTreeCtrl(&window);
    // A plain pointer holds no reference, so it does not disturb the count. It can be used after
    // the smart pointers are cleared because the tree keeps the node alive.
    UIBase::IUiNode* leafNode = leaf.Get();
    tree->SetRootNode(root.Get(), 0);
    // With the test's own references dropped, a count that stays at 0 shows that the tree itself
    // holds the root, and the leaf with it.
    root = nullptr;
    leaf = nullptr;
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(tree->GetItemText(tree->IndexOfNode(leafNode)), QStringLiteral("Leaf"));
    // A queued 1126 keeps its node alive past the next root.
    tree->Toggle(tree->IndexOfNode(leafNode));
    // A null root empties the tree and releases its hold on the old nodes. The toggle message has
    // not been delivered yet, since no events have run since Toggle.
    tree->SetRootNode(nullptr, 0);
    EXPECT_EQ(destroyed, 1);  // the root; the toggled leaf waits in the message
    EXPECT_EQ(tree->Model()->rowCount(), 0);
    // The name starts as a null string and stops being null once the handler has run, so it serves
    // as the signal for delivery.
    ASSERT_TRUE(uitest::WaitFor([&] { return !handledName.isNull(); }));
    EXPECT_EQ(handledName, QStringLiteral("Leaf"));
    // Delivering the message released the last reference to the leaf, which takes the count from 1
    // to 2.
    EXPECT_EQ(destroyed, 2);
    // Deleting a child widget also takes it out of its parent, so the window does not delete the
    // tree a second time.
    delete tree;
}

}  // namespace
