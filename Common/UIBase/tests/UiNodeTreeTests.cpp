#include "UIBase/UiNodeTree.h"

#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "Base/tests/ThrowCheck.h"
#include "UIBase/BaseTaskUiNode.h"
#include "UiTestSupport.h"

using Base::SmartPtr;
using Base::String;
using uibasetest::CTestTask;
using uibasetest::TreeText;
using UIBase::CUiNodeTree;
using UIBase::IBaseTask;
using UIBase::IUiNode;
using UIBase::TaskList;

namespace {

struct TaskRow {
    const char16_t* id;
    const char16_t* parent;
    const char16_t* name;
};

// A task list whose names default to the ids.
SmartPtr<TaskList> MakeTasks(const std::vector<TaskRow>& rows) {
    SmartPtr<TaskList> list = new TaskList();
    for (const TaskRow& s : rows)
        list->Add(SmartPtr<IBaseTask>(new CTestTask(s.id, s.parent, s.name ? s.name : s.id)));
    return list;
}

std::string Build(const std::vector<TaskRow>& rows) {
    SmartPtr<CUiNodeTree> tree = new CUiNodeTree();
    EXPECT_EQ(1, tree->GenerateTree(MakeTasks(rows)));
    return TreeText(tree->get_Root());
}

TEST(UiNodeTreeTest, NoTreeBeforeTheFirstGeneration) {
    SmartPtr<CUiNodeTree> tree = new CUiNodeTree();
    EXPECT_EQ(nullptr, tree->get_Root());
    EXPECT_EQ(nullptr, tree->get_NodesById());
}

TEST(UiNodeTreeTest, ChildrenOfOneParentAppearInReverseOrder) {
    SmartPtr<CUiNodeTree> tree = new CUiNodeTree();
    SmartPtr<TaskList> tasks = MakeTasks({{u"A", nullptr, nullptr}, {u"B", u"A", nullptr}, {u"C", u"A", nullptr}});
    ASSERT_EQ(1, tree->GenerateTree(tasks));
    EXPECT_EQ("Root{A{C,B}}", TreeText(tree->get_Root()));
    EXPECT_EQ(nullptr, tree->get_Root()->GetParent());
    EXPECT_EQ(3, tree->get_NodesById()->get_Count());

    // Every node shows its own task.
    for (int i = 0; i < tasks->get_Count(); ++i) {
        SmartPtr<IBaseTask> task = tasks->get_Item(i);
        SmartPtr<UIBase::CUiNode> node = tree->get_NodesById()->get_Item(task->get_ID());
        SmartPtr<UIBase::CBaseTaskUiNode> taskNode = node.DynamicCast<UIBase::CBaseTaskUiNode>();
        ASSERT_NE(nullptr, taskNode);
        EXPECT_EQ(task.Get(), taskNode->get_Task().Get());
    }
}

struct ShapeCase {
    const char* what;
    std::vector<TaskRow> tasks;
    std::string expected;
};

class UiNodeTreeShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(UiNodeTreeShapeTest, BuildsTheExpectedTree) { EXPECT_EQ(GetParam().expected, Build(GetParam().tasks)); }

INSTANTIATE_TEST_SUITE_P(
    Shapes, UiNodeTreeShapeTest,
    ::testing::Values(
        ShapeCase{"empty list", {}, "Root"},
        ShapeCase{"roots in reverse order", {{u"A", nullptr, nullptr}, {u"B", u"", nullptr}}, "Root{B,A}"},
        ShapeCase{"child before its parent", {{u"B", u"A", nullptr}, {u"A", nullptr, nullptr}}, "Root{A{B}}"},
        ShapeCase{"grandchild first",
                  {{u"C", u"B", nullptr}, {u"B", u"A", nullptr}, {u"A", nullptr, nullptr}},
                  "Root{A{B{C}}}"},
        ShapeCase{"parent added early keeps later siblings first",
                  {{u"X", nullptr, nullptr}, {u"B", u"A", nullptr}, {u"A", nullptr, nullptr}, {u"C", u"A", nullptr}},
                  "Root{A{C,B},X}"},
        ShapeCase{"first task of an id wins",
                  {{u"A", nullptr, u"first"}, {u"A", nullptr, u"second"}, {u"B", u"A", nullptr}},
                  "Root{first{B}}"},
        ShapeCase{"duplicate listed as a child is ignored",
                  {{u"A", nullptr, nullptr}, {u"B", u"A", u"B1"}, {u"B", nullptr, u"B2"}},
                  "Root{A{B1}}"},
        ShapeCase{"empty id is an ordinary key", {{u"", nullptr, u"E"}, {u"K", u"", nullptr}}, "Root{K,E}"}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) {
        std::string name;
        for (char c : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(UiNodeTreeTest, NullEntriesOfTheListAreSkipped) {
    SmartPtr<TaskList> tasks = MakeTasks({{u"A", nullptr, nullptr}});
    tasks->Insert(0, nullptr);
    tasks->Add(nullptr);
    tasks->Add(SmartPtr<IBaseTask>(new CTestTask(u"B", u"A", u"B")));
    SmartPtr<CUiNodeTree> tree = new CUiNodeTree();
    EXPECT_EQ(1, tree->GenerateTree(tasks));
    EXPECT_EQ("Root{A{B}}", TreeText(tree->get_Root()));
}

TEST(UiNodeTreeTest, NullListThrows) {
    SmartPtr<CUiNodeTree> tree = new CUiNodeTree();
    EXPECT_TRUE(basetest::Throws<Base::ArgumentNullException>([&] { tree->GenerateTree(nullptr); },
                                                              u"TaskList is NULL"));
}

struct BrokenCase {
    const char* what;
    std::vector<TaskRow> tasks;
    const char16_t* message;
};

class UiNodeTreeBrokenListTest : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(UiNodeTreeBrokenListTest, ThrowsAndLeavesAnEmptyRoot) {
    SmartPtr<CUiNodeTree> tree = new CUiNodeTree();
    // An earlier good tree is replaced, never left half-built.
    ASSERT_EQ(1, tree->GenerateTree(MakeTasks({{u"Old", nullptr, nullptr}})));
    EXPECT_TRUE(basetest::Throws<Base::InvalidOperationException>(
        [&] { tree->GenerateTree(MakeTasks(GetParam().tasks)); }, GetParam().message));
    EXPECT_EQ("Root", TreeText(tree->get_Root()));
    EXPECT_EQ(0, tree->get_NodesById()->get_Count());
}

constexpr const char16_t* kUndefined = u"could not build tree, since node contains undefined parent!";
constexpr const char16_t* kSelf = u"could not build tree, since node references itself as parent!";
constexpr const char16_t* kLoop = u"could not build tree, since node parents form a loop!";

INSTANTIATE_TEST_SUITE_P(
    BrokenLists, UiNodeTreeBrokenListTest,
    ::testing::Values(
        BrokenCase{"undefined parent", {{u"A", nullptr, nullptr}, {u"B", u"Z", nullptr}}, kUndefined},
        BrokenCase{"parent id differs in case", {{u"a", nullptr, nullptr}, {u"B", u"A", nullptr}}, kUndefined},
        BrokenCase{"undefined parent at the top of a chain",
                   {{u"C", u"B", nullptr}, {u"B", u"Z", nullptr}}, kUndefined},
        BrokenCase{"self parent", {{u"A", u"A", nullptr}}, kSelf},
        BrokenCase{"self parent reached through a child", {{u"B", u"A", nullptr}, {u"A", u"A", nullptr}}, kSelf},
        BrokenCase{"two-task loop", {{u"A", u"B", nullptr}, {u"B", u"A", nullptr}}, kLoop},
        BrokenCase{"three-task loop",
                   {{u"A", u"C", nullptr}, {u"B", u"A", nullptr}, {u"C", u"B", nullptr}}, kLoop},
        BrokenCase{"loop above a good child",
                   {{u"R", nullptr, nullptr}, {u"X", u"A", nullptr}, {u"A", u"B", nullptr}, {u"B", u"A", nullptr}},
                   kLoop}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) {
        std::string name;
        for (char c : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(UiNodeTreeTest, GeneratingAgainDropsTheEarlierTree) {
    SmartPtr<TaskList> first = MakeTasks({{u"A", nullptr, nullptr}, {u"B", u"A", nullptr}});
    SmartPtr<CUiNodeTree> tree = new CUiNodeTree();
    ASSERT_EQ(1, tree->GenerateTree(first));
    SmartPtr<IBaseTask> a = first->get_Item(0);
    int32_t heldByTree = a->get_ReferenceCount();

    ASSERT_EQ(1, tree->GenerateTree(MakeTasks({{u"N", nullptr, nullptr}})));
    EXPECT_EQ("Root{N}", TreeText(tree->get_Root()));
    EXPECT_FALSE(tree->get_NodesById()->ContainsKey(u"A"));
    // The old nodes released their tasks.
    EXPECT_EQ(heldByTree - 1, a->get_ReferenceCount());
}

TEST(UiNodeTreeTest, LongChainListedChildFirstIsBuiltWithoutRecursion) {
    // 50000 tasks, each the parent of the one before it: building walks the
    // whole chain from the first task.
    constexpr int kDepth = 50000;
    std::vector<std::u16string> ids;
    for (int i = 0; i < kDepth; ++i) ids.push_back(u"t" + std::u16string(String::Format(u"%d", i).c_str()));
    SmartPtr<TaskList> tasks = new TaskList();
    for (int i = 0; i < kDepth; ++i) {
        const char16_t* parent = i + 1 < kDepth ? ids[i + 1].c_str() : nullptr;
        tasks->Add(SmartPtr<IBaseTask>(new CTestTask(ids[i].c_str(), parent, ids[i].c_str())));
    }
    SmartPtr<CUiNodeTree> tree = new CUiNodeTree();
    ASSERT_EQ(1, tree->GenerateTree(tasks));
    EXPECT_EQ(kDepth, tree->get_NodesById()->get_Count());

    int depth = 0;
    IUiNode* node = tree->get_Root()->GetFirstChild();
    for (; node && node->GetFirstChild(); node = node->GetFirstChild()) {
        ASSERT_EQ(nullptr, node->GetNextSibling());
        ++depth;
    }
    ASSERT_NE(nullptr, node);
    EXPECT_EQ(String(u"t0"), node->GetName());
    EXPECT_EQ(kDepth - 1, depth);
    // Dropping the tree (a chain this deep) must not exhaust the stack either.
    tree = nullptr;
}

}  // namespace
