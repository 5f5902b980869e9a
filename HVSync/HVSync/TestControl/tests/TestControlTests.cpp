// The test control's commands for keys, combo boxes and trees, over its real
// socket against a small window: a shortcut that only fires inside its
// window, a combo box chosen by item data or text, tree items found by their
// texts from the top (expanding on the way), ticked and unticked; and the
// link state the control reports without a link. What a list, a tree, a
// progress bar and a menu show, read without acting on them.
#ifdef HV_TEST_CONTROL

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QShortcut>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "HVSync/TestControl/TestControl.h"
#include "PageTestSupport.h"

namespace {

using pagetest::PumpUntil;

// A control on a socket in a temporary folder and one client of it.
class ControlClient {
public:
    ControlClient() {
        const std::string path = (m_dir.path() / "control.sock").string();
        setenv("HALVERN_SHARE_TEST_CONTROL", path.c_str(), 1);
        m_control = HVShare::CTestControl::FromEnvironment();
        unsetenv("HALVERN_SHARE_TEST_CONTROL");
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        m_connected = m_control && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~ControlClient() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool ok() const { return m_connected; }
    // One command; its answer line ("" after the watchdog).
    std::string Ask(const std::string& command) {
        const std::string line = command + "\n";
        if (::send(m_fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return "";
        std::string answer;
        PumpUntil([&] {
            char c;
            while (::read(m_fd, &c, 1) == 1) {
                if (c == '\n') return true;
                answer += c;
            }
            return false;
        });
        return answer;
    }

private:
    hvtest::TempDir m_dir;
    std::unique_ptr<HVShare::CTestControl> m_control;
    int m_fd = -1;
    bool m_connected = false;
};

struct Window {
    QWidget window;
    QComboBox* combo = new QComboBox(&window);
    QTreeWidget* tree = new QTreeWidget(&window);
    QWidget* listHolder = new QWidget(&window);
    QListWidget* list = new QListWidget(listHolder);
    QWidget* other = new QWidget();
    int shortcuts = 0;
    int activated = -1;
    Window() {
        window.setProperty("hvClass", QStringLiteral("TestWindow"));
        combo->setObjectName("1");
        tree->setObjectName("2");
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(combo);
        layout->addWidget(tree);
        layout->addWidget(listHolder);
        listHolder->setObjectName("3");
        listHolder->setMinimumSize(200, 120);
        list->resize(200, 120);
        for (int i = 0; i < 40; ++i) list->addItem(QStringLiteral("Row %1").arg(i));
        combo->addItem(QStringLiteral("First"), QStringLiteral("one"));
        combo->addItem(QStringLiteral("Second"), QStringLiteral("two"));
        combo->addItem(QStringLiteral("Third"));
        QObject::connect(combo, &QComboBox::activated, [this](int i) { activated = i; });
        auto* documents = new QTreeWidgetItem(tree, {QStringLiteral("Documents")});
        auto* reports = new QTreeWidgetItem(documents, {QStringLiteral("My Reports")});
        auto* old = new QTreeWidgetItem(reports, {QStringLiteral("2019")});
        for (QTreeWidgetItem* item : {documents, reports, old}) item->setCheckState(0, Qt::Unchecked);
        new QTreeWidgetItem(tree, {QStringLiteral("Pictures")});
        auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+T")), &window);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        QObject::connect(shortcut, &QShortcut::activated, [this] { ++shortcuts; });
        other->setProperty("hvClass", QStringLiteral("OtherWindow"));
        other->setObjectName("9");
        window.show();
        other->show();
    }
    ~Window() { delete other; }
    QTreeWidgetItem* Item(std::initializer_list<int> rows) {
        QTreeWidgetItem* item = nullptr;
        for (int row : rows) item = item ? item->child(row) : tree->topLevelItem(row);
        return item;
    }
};

// A fresh user-interface state (no wizard, no channels) as the core for the
// life of the object.
struct FreshUiState {
    Base::SmartPtr<HVSyncLib::CCoreUiState> previous = HVSyncLib::CCoreUiState::GetInstance();
    Base::SmartPtr<pagetest::CTestUiState> ui = new pagetest::CTestUiState();
    FreshUiState() { HVSyncLib::CCoreUiState::SetInstance(ui.Get()); }
    ~FreshUiState() { HVSyncLib::CCoreUiState::SetInstance(previous); }
};

TEST(TestControlTest, KeysCombosAndTreesAsAUserWouldChooseThem) {
    FreshUiState state;
    Window w;
    ControlClient control;
    ASSERT_TRUE(control.ok());

    // Keys: the shortcut of the window fires for its children, not for another window.
    EXPECT_EQ(control.Ask("key TestWindow/1 Ctrl+T"), "ok");
    EXPECT_TRUE(PumpUntil([&] { return w.shortcuts == 1; }));
    EXPECT_EQ(control.Ask("key OtherWindow Ctrl+T"), "ok");
    EXPECT_EQ(control.Ask("page"), "err no page");  // a round trip: the queued key has run
    QCoreApplication::processEvents();
    EXPECT_EQ(w.shortcuts, 1);
    EXPECT_EQ(control.Ask("key TestWindow/1 Ctrl+Nonsense"), "err bad key Ctrl+Nonsense");

    // Combo boxes: by item data, else by text; activated as by the user.
    struct ComboCase {
        const char* command;
        std::string answer;
        int index;
    };
    const ComboCase combos[] = {
        {"combo TestWindow/1 two", "ok", 1},
        {"combo TestWindow/1 Third", "ok", 2},
        {"combo TestWindow/1 First", "ok", 0},
        {"combo TestWindow/1 four", "err no item four", 0},
        {"combo TestWindow/2 one", "err not a combo box", 0},
    };
    for (const ComboCase& c : combos) {
        SCOPED_TRACE(c.command);
        w.activated = -1;
        EXPECT_EQ(control.Ask(c.command), c.answer);
        if (c.answer == "ok") {
            EXPECT_TRUE(PumpUntil([&] { return w.activated == c.index; }));
        }
        EXPECT_EQ(w.combo->currentIndex(), c.index);
    }

    // Trees: texts from the top (blanks allowed), expanded on the way.
    EXPECT_FALSE(w.Item({0})->isExpanded());
    EXPECT_EQ(control.Ask("tree-select TestWindow/2 Documents/My Reports/2019"), "ok");
    EXPECT_EQ(w.tree->currentItem(), w.Item({0, 0, 0}));
    EXPECT_TRUE(w.Item({0})->isExpanded());
    EXPECT_TRUE(w.Item({0, 0})->isExpanded());
    EXPECT_EQ(control.Ask("tree-select TestWindow/2 Pictures"), "ok");
    EXPECT_EQ(w.tree->currentItem(), w.Item({1}));
    EXPECT_EQ(control.Ask("tree-select TestWindow/2 Documents/2019"), "err no item Documents/2019");
    EXPECT_EQ(control.Ask("tree-check TestWindow/2 Documents/My Reports 1"), "ok");
    EXPECT_EQ(w.Item({0, 0})->checkState(0), Qt::Checked);
    EXPECT_EQ(control.Ask("tree-check TestWindow/2 Documents/My Reports 1"), "ok");  // already ticked
    EXPECT_EQ(w.Item({0, 0})->checkState(0), Qt::Checked);
    EXPECT_EQ(control.Ask("tree-check TestWindow/2 Documents/My Reports 0"), "ok");
    EXPECT_EQ(w.Item({0, 0})->checkState(0), Qt::Unchecked);
    EXPECT_EQ(control.Ask("tree-check TestWindow/2 Pictures 1"), "err no check box");
    EXPECT_EQ(control.Ask("tree-check TestWindow/2 Documents 2"), "err usage: tree-check P T1/T2/... 0|1");
    EXPECT_EQ(control.Ask("tree-select TestWindow/1 Documents"), "err not a tree");
    EXPECT_EQ(control.Ask("tree-select Nowhere/2 Documents"), "err no Nowhere/2");

    // Item rectangles: on the screen, of the shown item, scrolled into view;
    // a widget holding a list stands for its list.
    auto screenRect = [](QAbstractItemView* view, const QModelIndex& index) {
        const QRect r = view->visualRect(index);
        const QPoint origin = view->viewport()->mapToGlobal(r.topLeft());
        return "ok " + std::to_string(origin.x()) + " " + std::to_string(origin.y()) + " " +
               std::to_string(r.width()) + " " + std::to_string(r.height());
    };
    w.tree->collapseAll();
    const std::string reports = control.Ask("item-rect TestWindow/2 Documents/My Reports");
    EXPECT_TRUE(w.Item({0})->isExpanded());
    EXPECT_EQ(reports, screenRect(w.tree, w.tree->indexFromItem(w.Item({0, 0}))));
    const std::string last = control.Ask("item-rect TestWindow/3 Row 39");
    QListWidgetItem* row39 = w.list->item(39);
    EXPECT_TRUE(w.list->viewport()->rect().contains(w.list->visualItemRect(row39)));
    EXPECT_EQ(last, screenRect(w.list, w.list->indexFromItem(row39)));
    struct RectCase {
        const char* command;
        const char* answer;
    };
    const RectCase rects[] = {
        {"item-rect TestWindow/3 Row 40", "err no item Row 40"},
        {"item-rect TestWindow/3 Row 1/Row 2", "err no item Row 1/Row 2"},
        {"item-rect TestWindow/2 Documents/2019", "err no item Documents/2019"},
        {"item-rect TestWindow/1 First", "err not a list or tree"},
        {"item-rect Nowhere/2 Documents", "err no Nowhere/2"},
        {"item-rect TestWindow/2", "err usage: item-rect P TEXT"},
    };
    for (const RectCase& c : rects) EXPECT_EQ(control.Ask(c.command), c.answer) << c.command;

    // Closing another window by its path.
    EXPECT_EQ(control.Ask("close Nowhere"), "err no Nowhere");
    EXPECT_EQ(control.Ask("close OtherWindow"), "ok");
    EXPECT_TRUE(PumpUntil([&] { return !w.other->isVisible(); }));
    EXPECT_TRUE(w.window.isVisible());

    // No core channel has a peer here.
    EXPECT_EQ(control.Ask("connected"), "ok 0");
}

// What the user sees, read without acting: the rows a list or tree shows
// (a tree's under expanded items only) and which are selected, a progress
// bar's value, a combo box's item, where the keys go, where a menu bar's
// title or an open menu's item is drawn.
TEST(TestControlTest, RowsBarsAndMenuPlacesAreReadWithoutActing) {
    FreshUiState state;
    Window w;
    QMainWindow main;
    main.setProperty("hvClass", QStringLiteral("MenuWindow"));
    main.menuBar()->setObjectName("5");
    QMenu* view = main.menuBar()->addMenu(QStringLiteral("&View"));
    QAction* full = view->addAction(QStringLiteral("&Full Screen"));
    auto* central = new QWidget(&main);
    auto* bar = new QProgressBar(central);
    bar->setObjectName("4");
    bar->setRange(0, 1000);
    bar->setValue(250);
    auto* edit = new QLineEdit(QStringLiteral("Drafts"), central);
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(bar);
    layout->addWidget(edit);
    main.setCentralWidget(central);
    main.show();
    ControlClient control;
    ASSERT_TRUE(control.ok());

    w.tree->collapseAll();
    EXPECT_EQ(control.Ask("rows TestWindow/2"), "ok Documents\tPictures\tselected=");
    EXPECT_FALSE(w.Item({0})->isExpanded());
    w.Item({0})->setExpanded(true);
    w.tree->setCurrentItem(w.Item({0, 0}));
    EXPECT_EQ(control.Ask("rows TestWindow/2"), "ok Documents\tMy Reports\tPictures\tselected=\tMy Reports");
    w.list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    w.list->clear();
    for (const char* text : {"a.txt", "b.txt", "c.txt"}) w.list->addItem(QString::fromLatin1(text));
    w.list->item(0)->setSelected(true);
    w.list->item(2)->setSelected(true);
    EXPECT_EQ(control.Ask("rows TestWindow/3"), "ok a.txt\tb.txt\tc.txt\tselected=\ta.txt\tc.txt");
    w.list->clear();
    EXPECT_EQ(control.Ask("rows TestWindow/3"), "ok \tselected=");
    EXPECT_EQ(control.Ask("value MenuWindow/4"), "ok 250 0 1000");
    EXPECT_EQ(bar->value(), 250);
    // A combo box's text is its current item's; the focus, where the keys go.
    w.combo->setCurrentIndex(1);
    EXPECT_EQ(control.Ask("text TestWindow/1"), "ok Second");
    main.activateWindow();
    edit->setFocus();
    ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == edit; }));
    EXPECT_EQ(control.Ask("focus"), "ok QLineEdit\tDrafts");

    // The menu bar's title, then the open menu's item.
    const QRect title = main.menuBar()->actionGeometry(view->menuAction());
    const QPoint titleAt = main.menuBar()->mapToGlobal(title.topLeft());
    EXPECT_EQ(control.Ask("item-rect MenuWindow/5 &View"),
              "ok " + std::to_string(titleAt.x()) + " " + std::to_string(titleAt.y()) + " " +
                  std::to_string(title.width()) + " " + std::to_string(title.height()));
    EXPECT_EQ(control.Ask("item-rect QMenu &Full Screen"), "err no QMenu");
    view->popup(QPoint(40, 40));
    ASSERT_TRUE(PumpUntil([&] { return view->isVisible(); }));
    const QRect item = view->actionGeometry(full);
    const QPoint itemAt = view->mapToGlobal(item.topLeft());
    EXPECT_EQ(control.Ask("item-rect QMenu &Full Screen"),
              "ok " + std::to_string(itemAt.x()) + " " + std::to_string(itemAt.y()) + " " +
                  std::to_string(item.width()) + " " + std::to_string(item.height()));
    EXPECT_TRUE(view->isVisible());
    view->hide();

    struct Case {
        const char* command;
        const char* answer;
    };
    const Case errors[] = {
        {"rows TestWindow/1", "err not a list or tree"},
        {"rows Nowhere/2", "err no Nowhere/2"},
        {"value TestWindow/2", "err no progress bar TestWindow/2"},
        {"item-rect MenuWindow/5 &Help", "err no item &Help"},
    };
    for (const Case& c : errors) EXPECT_EQ(control.Ask(c.command), c.answer) << c.command;
}

}  // namespace

#endif  // HV_TEST_CONTROL
