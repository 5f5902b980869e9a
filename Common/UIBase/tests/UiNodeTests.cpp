#include "UIBase/UiNode.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "Base/tests/ThrowCheck.h"
#include "UIBase/BaseTaskUiNode.h"
#include "UIBase/ContainerUiNode.h"
#include "UiTestSupport.h"

using Base::SmartPtr;
using Base::String;
using uibasetest::CFlagNode;
using uibasetest::CTestTask;
using uibasetest::TreeText;
using UIBase::CUiNode;
using UIBase::kChecked;
using UIBase::kPartlyChecked;
using UIBase::kUnchecked;

namespace {

// ---- Data of tasks and containers ------------------------------------------

TEST(BaseTaskTest, ConstructorDefaults) {
    SmartPtr<CTestTask> task = new CTestTask(u"id", u"parent", u"name");
    EXPECT_EQ(String(u"id"), task->get_ID());
    EXPECT_EQ(String(u"parent"), task->get_ParentID());
    EXPECT_EQ(String(u"name"), task->get_Name());
    EXPECT_FALSE(task->get_Text3().IsNull());
    EXPECT_EQ(0, task->get_Text3().get_Length());
    EXPECT_FALSE(task->get_Text4().IsNull());
    EXPECT_EQ(0, task->get_Text4().get_Length());
    EXPECT_EQ(2, task->get_Kind());
    ASSERT_NE(nullptr, task->get_StringList());
    EXPECT_EQ(0, task->get_StringList()->get_Count());
    EXPECT_EQ(-1, task->get_Value());
    EXPECT_EQ(-1, task->get_Size());
    EXPECT_EQ(1, task->get_Option());
    EXPECT_EQ(1, task->get_Enabled());
    EXPECT_EQ(1, task->get_State());
    task->set_State(0);
    EXPECT_EQ(0, task->get_State());
}

TEST(ContainerUiNodeTest, IsAnEmptyGroupNamedRoot) {
    SmartPtr<UIBase::CContainerUiNode> root = new UIBase::CContainerUiNode();
    EXPECT_EQ(String(u"Root"), root->GetName());
    EXPECT_EQ(2, root->get_Kind());
    EXPECT_EQ(1, root->get_Selected());
    root->set_Selected(0);
    EXPECT_EQ(0, root->get_Selected());
    EXPECT_EQ(String(u""), root->GetID());
    EXPECT_EQ(String(u""), root->GetText3());
    EXPECT_EQ(String(u""), root->GetText4());
    EXPECT_EQ(nullptr, root->GetStringList());
    EXPECT_EQ(-1, root->GetSize());
    EXPECT_EQ(nullptr, root->GetSmallIcon());
    EXPECT_EQ(nullptr, root->GetLargeIcon());
    EXPECT_EQ(nullptr, root->GetParent());
    EXPECT_EQ(nullptr, root->GetFirstChild());
    EXPECT_EQ(nullptr, root->GetNextSibling());
    // A childless container is a leaf: its state follows its selection.
    EXPECT_EQ(kUnchecked, root->GetCheckState());
}

TEST(BaseTaskUiNodeTest, NullTaskThrows) {
    EXPECT_TRUE(basetest::Throws<Base::ArgumentNullException>(
        [] { SmartPtr<UIBase::CBaseTaskUiNode> node = new UIBase::CBaseTaskUiNode(nullptr); },
        u"Argument task is NULL"));
}

TEST(BaseTaskUiNodeTest, AnswersFromItsTask) {
    SmartPtr<CTestTask> task = new CTestTask(u"id", u"p", u"Pictures");
    task->SetKind(8);
    task->SetTexts(u"third", u"fourth");
    task->SetSize(4096);
    task->get_StringList()->Add(u"C:\\Users\\a\\Pictures");
    SmartPtr<Platform::CIcon> small = new Platform::CIcon(u"folder-pictures");
    SmartPtr<Platform::CIcon> large = new Platform::CIcon(u"folder");
    task->SetIcons(small, large);

    SmartPtr<UIBase::CBaseTaskUiNode> node = new UIBase::CBaseTaskUiNode(task.Get());
    EXPECT_EQ(String(u"id"), node->GetID());
    EXPECT_EQ(String(u"Pictures"), node->GetName());
    EXPECT_EQ(String(u"third"), node->GetText3());
    EXPECT_EQ(String(u"fourth"), node->GetText4());
    EXPECT_EQ(8, node->get_Kind());
    EXPECT_EQ(4096, node->GetSize());
    EXPECT_EQ(task->get_StringList().Get(), node->GetStringList().Get());
    EXPECT_EQ(small.Get(), node->GetSmallIcon().Get());
    EXPECT_EQ(large.Get(), node->GetLargeIcon().Get());

    EXPECT_EQ(1, node->get_Selected());
    node->set_Selected(0);
    EXPECT_EQ(0, task->get_State());
    task->set_State(1);
    EXPECT_EQ(1, node->get_Selected());
}

// ---- Check states ------------------------------------------------------------

// Root{Folder{Leaf1,Leaf2},Single}
struct SmallTree {
    SmartPtr<CFlagNode> root = new CFlagNode(u"Root", 0);
    SmartPtr<CFlagNode> folder = new CFlagNode(u"Folder", 0);
    SmartPtr<CFlagNode> leaf1;
    SmartPtr<CFlagNode> leaf2;
    SmartPtr<CFlagNode> single;

    SmallTree(int selected1, int selected2, int selectedSingle)
        : leaf1(new CFlagNode(u"Leaf1", selected1)),
          leaf2(new CFlagNode(u"Leaf2", selected2)),
          single(new CFlagNode(u"Single", selectedSingle)) {
        root->Append(folder);
        folder->Append(leaf1);
        folder->Append(leaf2);
        root->Append(single);
    }
};

TEST(UiNodeCheckStateTest, TreeHelperLinksInReadingOrder) {
    SmallTree t(0, 0, 0);
    EXPECT_EQ("Root{Folder{Leaf1,Leaf2},Single}", TreeText(t.root.Get()));
}

struct ComputeCase {
    int leaf1, leaf2, single;
    int folderState, rootState;
};

class UiNodeComputeTest : public ::testing::TestWithParam<ComputeCase> {};

// States never computed come from the leaves' selection; a parent's model is
// told what its children add up to.
TEST_P(UiNodeComputeTest, FirstReadComputesFromTheLeaves) {
    const ComputeCase& c = GetParam();
    SmallTree t(c.leaf1, c.leaf2, c.single);
    EXPECT_EQ(c.rootState, t.root->GetCheckState());
    EXPECT_EQ(c.folderState, t.folder->GetCheckState());
    EXPECT_EQ(c.leaf1 ? kChecked : kUnchecked, t.leaf1->GetCheckState());
    EXPECT_EQ(c.folderState == kUnchecked ? 0 : 1, t.folder->selected());
    EXPECT_EQ(c.rootState == kUnchecked ? 0 : 1, t.root->selected());
    // Leaves are read, never written, by the computation.
    EXPECT_EQ(0, t.leaf1->setSelectedCalls());
    EXPECT_EQ(0, t.single->setSelectedCalls());
}

INSTANTIATE_TEST_SUITE_P(Selections, UiNodeComputeTest,
                         ::testing::Values(ComputeCase{0, 0, 0, kUnchecked, kUnchecked},
                                           ComputeCase{1, 0, 0, kPartlyChecked, kPartlyChecked},
                                           ComputeCase{1, 1, 0, kChecked, kPartlyChecked},
                                           ComputeCase{0, 0, 1, kUnchecked, kPartlyChecked},
                                           ComputeCase{1, 1, 1, kChecked, kChecked},
                                           ComputeCase{0, 1, 1, kPartlyChecked, kPartlyChecked}));

TEST(UiNodeCheckStateTest, CheckingLeavesMakesTheParentPartlyThenFullyChecked) {
    SmallTree t(0, 0, 0);
    ASSERT_EQ(kUnchecked, t.root->GetCheckState());

    t.leaf1->SetCheckState(kChecked);
    EXPECT_EQ(1, t.leaf1->selected());
    EXPECT_EQ(kPartlyChecked, t.folder->GetCheckState());
    EXPECT_EQ(1, t.folder->selected());  // a partly checked parent counts as selected
    EXPECT_EQ(kPartlyChecked, t.root->GetCheckState());

    t.leaf2->SetCheckState(kChecked);
    EXPECT_EQ(kChecked, t.folder->GetCheckState());
    EXPECT_EQ(kPartlyChecked, t.root->GetCheckState());

    t.single->SetCheckState(kChecked);
    EXPECT_EQ(kChecked, t.root->GetCheckState());

    t.leaf1->SetCheckState(kUnchecked);
    t.leaf2->SetCheckState(kUnchecked);
    EXPECT_EQ(kUnchecked, t.folder->GetCheckState());
    EXPECT_EQ(0, t.folder->selected());
    EXPECT_EQ(kPartlyChecked, t.root->GetCheckState());
}

TEST(UiNodeCheckStateTest, SettingAParentSetsTheWholeSubtree) {
    SmallTree t(1, 0, 1);
    t.root->SetCheckState(kUnchecked);
    for (CFlagNode* n : {t.root.Get(), t.folder.Get(), t.leaf1.Get(), t.leaf2.Get(), t.single.Get()}) {
        EXPECT_EQ(kUnchecked, n->GetCheckState()) << n->GetName().ToUtf8String();
        EXPECT_EQ(0, n->selected()) << n->GetName().ToUtf8String();
    }
    t.folder->SetCheckState(kChecked);
    EXPECT_EQ(1, t.leaf1->selected());
    EXPECT_EQ(1, t.leaf2->selected());
    EXPECT_EQ(kChecked, t.leaf2->GetCheckState());
    EXPECT_EQ(kPartlyChecked, t.root->GetCheckState());
    EXPECT_EQ(0, t.single->selected());
}

TEST(UiNodeCheckStateTest, OnlyCheckedAndUncheckedAreAccepted) {
    for (int state : {0, kPartlyChecked, 4, -1}) {
        SmallTree t(1, 0, 0);
        ASSERT_EQ(kPartlyChecked, t.folder->GetCheckState());
        int calls = t.folder->setSelectedCalls();
        t.folder->SetCheckState(state);
        t.leaf2->SetCheckState(state);
        EXPECT_EQ(kPartlyChecked, t.folder->GetCheckState()) << state;
        EXPECT_EQ(calls, t.folder->setSelectedCalls()) << state;
        EXPECT_EQ(0, t.leaf2->setSelectedCalls()) << state;
        EXPECT_EQ(kUnchecked, t.leaf2->GetCheckState()) << state;
    }
}

// ---- Counting and selecting by kind --------------------------------------------

TEST(UiNodeCountTest, NullNodeCountsNothing) { EXPECT_EQ(0, CUiNode::CountChecked(nullptr, 0)); }

struct CountCase {
    int leaf1, leaf2, single;
    int all, leaves;
};

class UiNodeCountCheckedTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(UiNodeCountCheckedTest, CountsCheckedAndPartlyCheckedNodesBelowTheRoot) {
    const CountCase& c = GetParam();
    SmallTree t(c.leaf1, c.leaf2, c.single);
    EXPECT_EQ(c.all, CUiNode::CountChecked(t.root.Get(), 0));
    EXPECT_EQ(c.leaves, CUiNode::CountChecked(t.root.Get(), 1));
}

INSTANTIATE_TEST_SUITE_P(Selections, UiNodeCountCheckedTest,
                         ::testing::Values(CountCase{0, 0, 0, 0, 0},
                                           // one checked leaf, a partly checked folder with one checked leaf
                                           CountCase{1, 0, 1, 3, 2},
                                           CountCase{1, 1, 0, 3, 2},
                                           CountCase{1, 1, 1, 4, 3},
                                           CountCase{0, 0, 1, 1, 1}));

TEST(UiNodeCountTest, ALoneRootNeverCounts) {
    SmartPtr<CFlagNode> root = new CFlagNode(u"Root", 1);
    ASSERT_EQ(kChecked, root->GetCheckState());
    EXPECT_EQ(0, CUiNode::CountChecked(root.Get(), 0));
    EXPECT_EQ(0, CUiNode::CountChecked(root.Get(), 1));
}

TEST(UiNodeCountTest, SubtreeCountsItsRootWhenItHasAParent) {
    SmallTree t(1, 1, 0);
    EXPECT_EQ(3, CUiNode::CountChecked(t.folder.Get(), 0));
    EXPECT_EQ(2, CUiNode::CountChecked(t.folder.Get(), 1));
}

struct KindCase {
    int mask;
    std::vector<int> expectedStates;  // of the leaves with kinds 1, 2, 4, 6
};

class UiNodeSelectByKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(UiNodeSelectByKindTest, ChecksTheLeavesOfTheKinds) {
    const KindCase& c = GetParam();
    SmartPtr<CFlagNode> root = new CFlagNode(u"Root", 0);
    SmartPtr<CFlagNode> folder = new CFlagNode(u"Folder", 1, 1);
    root->Append(folder);
    std::vector<SmartPtr<CFlagNode>> leaves;
    for (int kind : {1, 2, 4, 6}) {
        leaves.push_back(new CFlagNode(u"Leaf", 1, kind));
        folder->Append(leaves.back());
    }
    // A folder with children ignores the call whatever its own kind.
    int folderCalls = folder->setSelectedCalls();
    folder->SelectByKind(c.mask);
    EXPECT_EQ(folderCalls, folder->setSelectedCalls());

    int checked = 0;
    for (size_t i = 0; i < leaves.size(); ++i) {
        leaves[i]->SelectByKind(c.mask);
        EXPECT_EQ(c.expectedStates[i], leaves[i]->GetCheckState()) << "leaf " << i;
        EXPECT_EQ(c.expectedStates[i] == kChecked ? 1 : 0, leaves[i]->selected()) << "leaf " << i;
        if (c.expectedStates[i] == kChecked) ++checked;
    }
    int folderState = checked == 0 ? kUnchecked : checked == 4 ? kChecked : kPartlyChecked;
    EXPECT_EQ(folderState, folder->GetCheckState());
    EXPECT_EQ(checked, CUiNode::CountChecked(root.Get(), 1));
}

INSTANTIATE_TEST_SUITE_P(Masks, UiNodeSelectByKindTest,
                         ::testing::Values(KindCase{0, {kUnchecked, kUnchecked, kUnchecked, kUnchecked}},
                                           KindCase{2, {kUnchecked, kChecked, kUnchecked, kChecked}},
                                           KindCase{4, {kUnchecked, kUnchecked, kChecked, kChecked}},
                                           KindCase{1, {kChecked, kUnchecked, kUnchecked, kUnchecked}},
                                           KindCase{7, {kChecked, kChecked, kChecked, kChecked}}));

TEST(UiNodeSelectByKindTest, DefaultKindIsTwo) {
    SmartPtr<UIBase::CContainerUiNode> leaf = new UIBase::CContainerUiNode();
    leaf->SelectByKind(1);
    EXPECT_EQ(kUnchecked, leaf->GetCheckState());
    leaf->SelectByKind(2);
    EXPECT_EQ(kChecked, leaf->GetCheckState());
}

// ---- Lifetime ----------------------------------------------------------------

TEST(UiNodeLifetimeTest, DroppingTheRootReleasesEveryNode) {
    int destroyed = 0;
    SmartPtr<CFlagNode> root;
    {
        SmallTree t(0, 0, 0);
        SmartPtr<CFlagNode> grandchild = new CFlagNode(u"Deep", 0);
        t.leaf2->Append(grandchild);
        for (CFlagNode* n : {t.root.Get(), t.folder.Get(), t.leaf1.Get(), t.leaf2.Get(), t.single.Get(),
                             grandchild.Get()})
            n->CountDestructionIn(&destroyed);
        root = t.root;
    }
    EXPECT_EQ(0, destroyed);  // the root holds the whole tree
    root = nullptr;
    EXPECT_EQ(6, destroyed);
}

TEST(UiNodeLifetimeTest, ANodeHeldElsewhereKeepsItsSubtree) {
    int destroyed = 0;
    SmallTree t(0, 0, 0);
    for (CFlagNode* n : {t.root.Get(), t.folder.Get(), t.leaf1.Get(), t.leaf2.Get(), t.single.Get()})
        n->CountDestructionIn(&destroyed);
    SmartPtr<CFlagNode> folder = t.folder;
    t.leaf1 = nullptr;
    t.leaf2 = nullptr;
    t.single = nullptr;
    t.folder = nullptr;

    t.root = nullptr;
    EXPECT_EQ(1, destroyed);  // only the root: the folder owns its children and its next sibling
    EXPECT_EQ("Folder{Leaf1,Leaf2}", TreeText(folder.Get()));
    folder = nullptr;
    EXPECT_EQ(5, destroyed);
}

TEST(UiNodeLifetimeTest, ANodeThatOutlivesItsParentLosesTheParentLink) {
    SmartPtr<CFlagNode> root = new CFlagNode(u"Root", 0);
    SmartPtr<CFlagNode> folder = new CFlagNode(u"Folder", 0);
    SmartPtr<CFlagNode> leaf = new CFlagNode(u"Leaf", 0);
    SmartPtr<CFlagNode> next = new CFlagNode(u"Next", 0);
    root->Append(folder);
    folder->Append(leaf);
    root->Append(next);
    leaf = nullptr;  // the tree alone holds the leaf
    next = nullptr;

    root = nullptr;
    EXPECT_EQ(nullptr, folder->GetParent());
    // The kept node still owns its subtree and its later siblings.
    EXPECT_EQ("Folder{Leaf}", TreeText(folder.Get()));
    ASSERT_NE(nullptr, folder->GetNextSibling());
    EXPECT_EQ(String(u"Next"), folder->GetNextSibling()->GetName());
    EXPECT_EQ(nullptr, folder->GetNextSibling()->GetParent());
    // Checking it no longer walks up into the freed root.
    folder->SetCheckState(kChecked);
    EXPECT_EQ(kChecked, folder->GetFirstChild()->GetCheckState());
}

TEST(UiNodeLifetimeTest, VeryLongSiblingChainIsReleasedWithoutRecursion) {
    SmartPtr<UIBase::CContainerUiNode> root = new UIBase::CContainerUiNode();
    constexpr int kCount = 200000;
    for (int i = 0; i < kCount; ++i) {
        SmartPtr<CUiNode> node = new CFlagNode(u"n", 1);
        node->SetParentLink(root.Get());
        node->SetNextSiblingLink(root->get_FirstChildNode());
        root->SetFirstChildLink(node);
    }
    EXPECT_EQ(kCount, CUiNode::CountChecked(root.Get(), 1));
    root = nullptr;  // must not overflow the stack
}

}  // namespace
