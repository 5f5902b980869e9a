#pragma once
// The check tree of the tree and accessibility tests: root; A (1,536 bytes);
// B with B1 (the one ticked leaf) and B2; C (0 bytes), built from tasks by
// UIBase::CUiNodeTree, shown in a tree inside a parent window that records
// the 1126 messages it receives.
#include <vector>

#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <QWidget>

#include "UIBase/UiNodeTree.h"
#include "UIBase/tests/UiTestSupport.h"
#include "UILib/Kit/MessageWindow.h"
#include "UILib/Kit/UiNodeTreeCtrl.h"
#include "KitTestSupport.h"

namespace uitest {

// Gives the tests the view's own item options.
class CTestTree : public UILib::CUiNodeTreeCtrl {
public:
    using CUiNodeTreeCtrl::CUiNodeTreeCtrl;
    using QAbstractItemView::initViewItemOption;
};

class COptionDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::initStyleOption;
};

class TreeFixture {
public:
    TreeFixture() {
        auto tasks = Base::SmartPtr<UIBase::TaskList>(new UIBase::TaskList());
        // Each node becomes the first child of its parent: listed in reverse.
        for (const char16_t* id : {u"C", u"B", u"A", u"B2", u"B1"}) {
            const Base::String name(id);
            const bool inB = name == u"B1" || name == u"B2";
            Base::SmartPtr<uibasetest::CTestTask> task(new uibasetest::CTestTask(id, inB ? u"B" : u"", id));
            task->set_State(name == u"B1" ? 1 : 0);
            if (name == u"A") task->SetSize(1536);
            if (name == u"C") task->SetSize(0);
            tasks->Add(task);
        }
        nodes = new UIBase::CUiNodeTree();
        nodes->GenerateTree(tasks);
        window.resize(320, 260);
        tree = new CTestTree(&window);
        tree->setWindowTitle(QStringLiteral("Items to copy"));
        tree->setGeometry(10, 10, 300, 240);
        messages.SetHandler(UILib::CUiNodeTreeCtrl::WM_NODE_TOGGLED, [this](Os::Message& m) -> Win32::LRESULT {
            toggled.push_back(reinterpret_cast<UIBase::IUiNode*>(m.wParam));
            if (m.payload) ++withPayload;
            return 0;
        });
        tree->Initialize();
        tree->SetRootNode(nodes->get_Root().Get(), 0);
    }

    QModelIndex Index(const char16_t* id) const { return tree->IndexOfNode(Node(id)); }
    UIBase::IUiNode* Node(const char16_t* id) const {
        Base::SmartPtr<UIBase::CUiNode> node;
        return nodes->get_NodesById()->TryGetValue(Base::String(id), node) ? node.Get() : nullptr;
    }
    int State(const char16_t* id) const { return Node(id)->GetCheckState(); }

    // The rectangle of an item's check box, as the view's delegate finds it.
    QRect CheckRect(const QModelIndex& index) const {
        QStyleOptionViewItem option;
        tree->initViewItemOption(&option);
        option.rect = tree->visualRect(index);
        COptionDelegate delegate;
        delegate.initStyleOption(&option, index);
        return tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tree);
    }

    // Lets posted messages arrive.
    void Settle() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    Base::SmartPtr<UIBase::CUiNodeTree> nodes;
    QWidget window;
    UILib::CMessageWindow messages{&window};
    CTestTree* tree = nullptr;
    std::vector<UIBase::IUiNode*> toggled;
    int withPayload = 0;
};

}  // namespace uitest
