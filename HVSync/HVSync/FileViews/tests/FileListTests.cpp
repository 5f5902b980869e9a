// The explorer's file list over this computer's drives and over the other
// computer's (the right computer served by loopback TCP): sorting by every
// column and direction, navigation resetting the order, filters, empty and
// missing folders, icons per distinct icon, dimmed hidden rows, the cost of
// a listing, and listings a faulty peer could send.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QListView>
#include <QPixmap>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTextDocument>
#include <QTreeView>
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "FileOperationTestSupport.h"
#include "HVSync/FileViews/FileSystemListCtrl.h"
#include "HVSync/FileViews/FolderListing.h"
#include "HVSync/tests/ExplorerTestSupport.h"
#include "OrvelleLib/FileSystems/ExceptionlessFileSystem.h"
#include "OrvelleLib/FileSystems/FileTypeIconCacheEx.h"
#include "Platform/Util.h"
#include "UILib/Kit/UiUtil.h"

namespace {

using Base::SmartPtr;
using Base::String;
using explorertest::Info;
using explorertest::RecordingFs;
using HVShare::CFileSystemItem;
using HVShare::CFileSystemListCtrl;
namespace fs = std::filesystem;

constexpr int64_t kT = 1700000000;  // a time of 2023

// Writes a file of the given size, making its parent folders, and then sets its access and
// modification times. The times have to come last, because writing would move them.
void Touch(const fs::path& p, uint64_t size, int64_t seconds, long nanoseconds = 0) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the times are set.
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
    struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}
// Creating an entry in a folder later moves the folder's modification time again, so a test that
// relies on this time must leave the folder empty or fill it first.
void Folder(const fs::path& p, int64_t seconds) {
    fs::create_directories(p);
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

// ShowFolder to its end: whether the folder is shown.
bool Shown(CFileSystemListCtrl& list, const char16_t* path) {
    // ShowNow may also return no answer; that counts as not shown here. Tests that must tell the
    // two apart call ShowNow themselves.
    return explorertest::ShowNow(list, path).value_or(false);
}

// The names in row order, copied out, so that they stay valid when the list is sorted or filled
// again.
std::vector<std::u16string> Names(const CFileSystemListCtrl& list) {
    std::vector<std::u16string> names;
    for (int i = 0; i < list.GetItemCount(); ++i) names.emplace_back(list.ItemAt(i)->get_FileInfo()->Name.View());
    return names;
}

// A filter that refuses the names it is given.
class RefusingFilter : public OrvelleLib::CFolderFilter {
public:
    // Names are compared exactly, with case, and the path argument is ignored, so a name is
    // refused wherever it turns up.
    std::set<std::u16string> folders, files;
    int IsFolderIncluded(const char16_t*, SmartPtr<OrvelleLib::CFileInfo> info) override {
        return folders.count(std::u16string(info->Name.View())) ? 0 : 1;
    }
    int IsFileIncluded(const char16_t*, SmartPtr<OrvelleLib::CFileInfo> info) override {
        return files.count(std::u16string(info->Name.View())) ? 0 : 1;
    }
};

class FileListTest : public fotest::TwoComputersTest {
protected:
    // An assertion that fails in SetUp keeps the test body from running, so no test goes on
    // without a started platform.
    void SetUp() override { ASSERT_TRUE(m_platform.started); }

    // This computer's c: drive, or the other computer's over the link.
    OrvelleLib::IFileSystem* FileSystem(bool remote) {
        if (!remote) return m_leftLocal.Get();
        // The link is made at the first remote request and the wrapper kept, so further calls
        // within a test use the same connection, and local tests never open one.
        if (!m_remoteFs) {
            EXPECT_TRUE(ConnectRemote());
            m_remoteFs = new OrvelleLib::CExceptionlessFileSystem(m_remote.Get());
        }
        return m_remoteFs.Get();
    }
    fs::path Native(bool remote, const std::string& rel) const { return remote ? Right(rel) : Left(rel); }

    explorertest::PlatformScope m_platform;
    SmartPtr<OrvelleLib::IFileSystem> m_remoteFs;
};

// The parameter is true for the other computer and false for this one; each test of the suite runs
// once for either.
class FileListSides : public FileListTest, public ::testing::WithParamInterface<bool> {};

// Folders Alpha (T+5) and beta (T+20); files c.txt (300 bytes, T+10), a.png
// (20, T+30), B.log (1000, T).
void MakeSortFolder(const std::function<fs::path(const std::string&)>& at) {
    // The values give every column an order of its own, so sorting by the wrong one is noticed.
    // The names mix capitals and small letters: an order by character code would put B.log before
    // a.png. Both folders stay empty, which keeps their times.
    Folder(at("S/Alpha"), kT + 5);
    Folder(at("S/beta"), kT + 20);
    Touch(at("S/c.txt"), 300, kT + 10);
    Touch(at("S/a.png"), 20, kT + 30);
    Touch(at("S/B.log"), 1000, kT);
}

TEST_P(FileListSides, SortsByEveryColumnAndDirection) {
    const bool remote = GetParam();
    MakeSortFolder([&](const std::string& rel) { return Native(remote, rel); });
    CFileSystemListCtrl list;
    // The null filter is allowed; the five entries made above are then all expected as rows.
    ASSERT_TRUE(list.Initialize(FileSystem(remote), nullptr));
    ASSERT_TRUE(Shown(list, u"C:\\S"));
    ASSERT_EQ(5, list.GetItemCount());

    // "*" stands for either folder: folders tie by type and by size.
    struct Case {
        int column, ascending;
        std::vector<std::u16string> order;
    };
    // By name and size the folders form a block of their own, first ascending and last descending.
    // By date they mix with the files: B.log at T, Alpha at T+5, c.txt at T+10, beta at T+20,
    // a.png at T+30.
    const Case cases[] = {
        {0, 1, {u"Alpha", u"beta", u"a.png", u"B.log", u"c.txt"}},
        {0, 0, {u"c.txt", u"B.log", u"a.png", u"beta", u"Alpha"}},
        {1, 1, {u"B.log", u"Alpha", u"c.txt", u"beta", u"a.png"}},
        {1, 0, {u"a.png", u"beta", u"c.txt", u"Alpha", u"B.log"}},
        {3, 1, {u"*", u"*", u"a.png", u"c.txt", u"B.log"}},
        {3, 0, {u"B.log", u"c.txt", u"a.png", u"*", u"*"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "column " << c.column << " ascending " << c.ascending);
        list.Sort(c.column, c.ascending);
        const auto names = Names(list);
        std::set<std::u16string> folders;
        for (size_t i = 0; i < names.size(); ++i) {
            // Rows marked "*" are only collected here; the set compared after the loop makes sure
            // that both folders turned up, in whichever order.
            if (c.order[i] == u"*") folders.insert(names[i]);
            else EXPECT_EQ(String(std::u16string_view(c.order[i])).ToUtf8String(), String(std::u16string_view(names[i])).ToUtf8String()) << "row " << i;
        }
        if (c.column == 3) EXPECT_EQ((std::set<std::u16string>{u"Alpha", u"beta"}), folders);
        // Sort was called from code, not by a click, and the header's arrow must follow all the
        // same.
        EXPECT_EQ(c.column, list.DetailsView()->header()->sortIndicatorSection());
        EXPECT_EQ(c.ascending ? Qt::AscendingOrder : Qt::DescendingOrder, list.DetailsView()->header()->sortIndicatorOrder());
    }

    // Type: folders first ascending, files first descending; the files'
    // type names in order.
    for (int ascending : {1, 0}) {
        // The type names come from the computer's MIME database, so no fixed order of the files
        // can be written down. The test checks the place of the folders and then the order between
        // neighbours.
        list.Sort(2, ascending);
        std::vector<bool> folderRows;
        for (int i = 0; i < 5; ++i) folderRows.push_back(list.ItemAt(i)->IsFolder());
        const std::vector<bool> expected = ascending ? std::vector<bool>{true, true, false, false, false}
                                                     : std::vector<bool>{false, false, false, true, true};
        EXPECT_EQ(expected, folderRows);
        for (int i = 0; i + 1 < 5; ++i) {
            CFileSystemItem* a = list.ItemAt(i);
            CFileSystemItem* b = list.ItemAt(i + 1);
            // The pair at the border between folders and files is skipped too: only two
            // neighbouring files are compared by type name.
            if (a->IsFolder() || b->IsFolder()) continue;
            const int order = String::CompareNoCase(a->TypeName, b->TypeName);
            if (ascending) EXPECT_LE(order, 0);
            else EXPECT_GE(order, 0);
        }
    }
    // The Type cell of a folder, the Size cell of a file.
    list.Sort(0, 1);
    // Sorted by name again, the rows are Alpha, beta, a.png, B.log and c.txt. Row 0 is thus a
    // folder, and row 3 is B.log with its 1000 bytes.
    QAbstractTableModel* model = list.Model();
    EXPECT_EQ(QString("File folder"), model->index(0, 2).data().toString());
    EXPECT_TRUE(model->index(0, 3).data().toString().isEmpty());
    EXPECT_EQ(UILib::ToQString(Platform::CUtil::FormatByteSize(1000)), model->index(3, 3).data().toString());
    EXPECT_FALSE(model->index(3, 1).data().toString().isEmpty());
}

// The generator names the instances Local and Remote in the test output instead of numbering them.
INSTANTIATE_TEST_SUITE_P(LocalAndRemote, FileListSides, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Remote" : "Local"; });

// Symbolic links show as links, on either computer: the type "Shortcut", no
// size, and the icon of what they point to (a folder's, else a document's)
// with the theme's link emblem over it; a link to a folder sorts with the
// folders.
TEST_P(FileListSides, LinksShowAsShortcutsWithTheLinkEmblem) {
    const bool remote = GetParam();
    Folder(Native(remote, "K/Real"), kT);
    Touch(Native(remote, "K/doc.txt"), 5000, kT);
    // The link targets are relative and resolve beside the link itself, so they hold wherever the
    // test's folder lies. The third link points to nothing.
    fs::create_directory_symlink("Real", Native(remote, "K/ToFolder"));
    fs::create_symlink("doc.txt", Native(remote, "K/ToFile.txt"));
    fs::create_symlink("nowhere", Native(remote, "K/Broken"));
    CFileSystemListCtrl list;
    ASSERT_TRUE(list.Initialize(FileSystem(remote), nullptr));
    ASSERT_TRUE(Shown(list, u"C:\\K"));
    // ToFolder stands among the folders because of what it points to. Broken has no target to ask
    // and stands among the files, sorted without regard to case before doc.txt.
    EXPECT_EQ(Names(list), (std::vector<std::u16string>{u"Real", u"ToFolder", u"Broken", u"doc.txt", u"ToFile.txt"}));
    std::map<std::u16string, int> row;
    for (int i = 0; i < list.GetItemCount(); ++i) row[std::u16string(list.ItemAt(i)->get_FileInfo()->Name.View())] = i;
    auto text = [&](const char16_t* name, int column) { return list.Model()->index(row[name], column).data().toString(); };
    auto image = [&](const char16_t* name) {
        return list.Model()->index(row[name], 0).data(CFileSystemListCtrl::ImageIndexRole).toInt();
    };
    // One size and one pixel format for every picture, as images in different formats could differ
    // without any difference to see.
    auto pixels = [&](int index) { return list.ImageIcon(index).pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32); };
    // The plain ones as before.
    EXPECT_EQ(text(u"Real", 2), QStringLiteral("File folder"));
    EXPECT_EQ(image(u"Real"), list.FolderImage);
    EXPECT_FALSE(text(u"doc.txt", 3).isEmpty());
    for (const char16_t* link : {u"ToFolder", u"ToFile.txt", u"Broken"}) {
        SCOPED_TRACE(Base::String(link).ToUtf8String());
        EXPECT_EQ(text(link, 2), QStringLiteral("Shortcut"));
        EXPECT_EQ(list.ItemAt(row[link])->TypeName.ToUtf8String(), "Shortcut");
        EXPECT_TRUE(text(link, 3).isEmpty()) << text(link, 3).toStdString();
        // The link pictures are entries of their own; the plain folder and document images must
        // not be replaced by them, since ordinary rows keep using those.
        EXPECT_NE(image(link), list.FolderImage);
        EXPECT_NE(image(link), list.DocumentImage);
        EXPECT_FALSE(list.ImageIcon(image(link)).isNull());
    }
    // A folder's picture and a document's, each with the emblem: the two
    // links to files share one, and it differs from the folder link's.
    EXPECT_EQ(image(u"ToFile.txt"), image(u"Broken"));
    EXPECT_NE(image(u"ToFolder"), image(u"Broken"));
    const QImage folder = pixels(list.FolderImage), folderLink = pixels(image(u"ToFolder"));
    ASSERT_EQ(folder.size(), folderLink.size());
    EXPECT_NE(folder, folderLink);
    // The emblem sits in the lower left quarter; above it the folder is as it was.
    int changedAbove = 0, changedBelow = 0;
    // Differences are counted by half: in a picture 32 pixels high, rows 0 to 15 count as above
    // and 16 to 31 as below.
    for (int y = 0; y < folder.height(); ++y)
        for (int x = 0; x < folder.width(); ++x)
            if (folder.pixel(x, y) != folderLink.pixel(x, y)) (y < folder.height() / 2 ? changedAbove : changedBelow)++;
    EXPECT_EQ(changedAbove, 0);
    // More than ten changed pixels are asked for, so that a stray rounding difference does not
    // pass for an emblem.
    EXPECT_GT(changedBelow, 10);
}

// Details: the Size column is as wide as its header (with the sort
// indicator) and a typical size need, and at the width the explorer's list
// pane has by default (640 pixels) it lies wholly inside the list, with room
// for a vertical scroll bar; the Name column gives way for it.
TEST_F(FileListTest, DetailsShowTheSizeColumnWholeAtTheDefaultWidth) {
    Touch(Left("Z/report.doc"), 5000, kT);
    CFileSystemListCtrl list;
    ASSERT_TRUE(list.Initialize(m_leftLocal.Get(), nullptr));
    list.SetViewMode(CFileSystemListCtrl::ViewDetails);
    list.resize(640, 300);
    list.show();
    ASSERT_TRUE(Shown(list, u"C:\\Z"));
    // The column widths are settled only once the shown window's pending layout events have run,
    // so they are measured after this.
    QApplication::processEvents();
    QTreeView* view = list.DetailsView();
    QHeaderView* header = view->header();
    // Qt's common style leaves this margin on either side of an item's text; the typical size
    // below therefore adds it twice.
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const int typical = view->fontMetrics().horizontalAdvance(QStringLiteral("1,023.99 MB")) + 2 * margin;
    // Whichever is wider decides: the sample text with its margins, or the header's own hint.
    const int needed = std::max(typical, header->sectionSizeHint(CFileSystemListCtrl::ColumnSize));
    const int size = header->sectionSize(CFileSystemListCtrl::ColumnSize);
    EXPECT_GE(size, needed);
    EXPECT_LE(size, needed + 8) << "sized to its header and a typical size";
    const int bar = view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
    // A visible scroll bar has already been taken off the viewport's width; a hidden one is
    // subtracted here. The column must fit even when a longer folder brings the bar up.
    const int room = view->viewport()->width() - (view->verticalScrollBar()->isVisible() ? 0 : bar);
    EXPECT_LE(header->sectionViewportPosition(CFileSystemListCtrl::ColumnSize) + size, room)
        << "the Size column ends past the list's right edge";
    // The other columns keep their widths; the Name column stays wide enough to read.
    EXPECT_EQ(header->sectionSize(CFileSystemListCtrl::ColumnDate), 175);
    EXPECT_EQ(header->sectionSize(CFileSystemListCtrl::ColumnType), 125);
    EXPECT_GE(header->sectionSize(CFileSystemListCtrl::ColumnName), 150);
    // A wide list leaves the Name column as it is.
    CFileSystemListCtrl wide;
    ASSERT_TRUE(wide.Initialize(m_leftLocal.Get(), nullptr));
    wide.SetViewMode(CFileSystemListCtrl::ViewDetails);
    wide.resize(1200, 300);
    wide.show();
    ASSERT_TRUE(Shown(wide, u"C:\\Z"));
    QApplication::processEvents();
    // In 1200 pixels all four columns fit, so Name keeps its full 300.
    EXPECT_EQ(wide.DetailsView()->header()->sectionSize(CFileSystemListCtrl::ColumnName), 300);
}

TEST_F(FileListTest, EqualNamesWithoutCaseAndTimesWithinOneSecondCompareEqual) {
    // Two names that differ only in case need a file system that tells case apart. The times lie
    // at T+0.1 s and T+0.9 s, within the same whole second, while later.txt starts the next one.
    Touch(Left("E/a.txt"), 1, kT, 100000000);
    Touch(Left("E/A.TXT"), 2, kT, 900000000);
    Touch(Left("E/later.txt"), 3, kT + 1, 0);
    CFileSystemListCtrl list;
    ASSERT_TRUE(list.Initialize(m_leftLocal.Get(), nullptr));
    ASSERT_TRUE(Shown(list, u"C:\\E"));
    std::map<std::u16string, CFileSystemItem*> byName;
    for (int i = 0; i < list.GetItemCount(); ++i) byName[std::u16string(list.ItemAt(i)->get_FileInfo()->Name.View())] = list.ItemAt(i);
    ASSERT_EQ(3u, byName.size());
    // Calls the comparison the way a sort callback is called, with the items and the parameters
    // passed as LPARAM. The parameters live on the stack, which is enough for a call that only
    // returns a number.
    auto compare = [](CFileSystemItem* a, CFileSystemItem* b, int column, int ascending) {
        CFileSystemListCtrl::SortParams p{column, ascending};
        return CFileSystemListCtrl::CompareItems(reinterpret_cast<Win32::LPARAM>(a), reinterpret_cast<Win32::LPARAM>(b),
                                                 reinterpret_cast<Win32::LPARAM>(&p));
    };
    for (int ascending : {1, 0}) {
        // A tie must be 0 in both directions; turning the order may not turn a tie into a
        // difference.
        EXPECT_EQ(0, compare(byName[u"a.txt"], byName[u"A.TXT"], 0, ascending));
        EXPECT_EQ(0, compare(byName[u"a.txt"], byName[u"A.TXT"], 1, ascending));
    }
    // These two are only 0.1 s apart, at T+0.9 s and T+1 s, and still differ: whole seconds are
    // compared, not the distance between the times. Descending turns -1 into 1.
    EXPECT_EQ(-1, compare(byName[u"A.TXT"], byName[u"later.txt"], 1, 1));
    EXPECT_EQ(1, compare(byName[u"A.TXT"], byName[u"later.txt"], 1, 0));
    // For names only the sign is checked, not an exact -1: "a.txt" comes before "later.txt".
    EXPECT_GT(0, compare(byName[u"a.txt"], byName[u"later.txt"], 0, 1));
}

TEST_F(FileListTest, HeaderClicksTurnTheOrderAndNavigationPutsNameAscendingBack) {
    MakeSortFolder([&](const std::string& rel) { return Left(rel); });
    CFileSystemListCtrl list;
    ASSERT_TRUE(list.Initialize(m_leftLocal.Get(), nullptr));
    list.SetViewMode(CFileSystemListCtrl::ViewDetails);
    ASSERT_TRUE(Shown(list, u"C:\\S"));
    QHeaderView* header = list.DetailsView()->header();
    // The control sorts its rows itself. With sorting enabled in the view, Qt would also react to
    // the same click and sort through the model.
    EXPECT_FALSE(list.DetailsView()->isSortingEnabled());

    // Emitting the signal reaches the control's handler without a shown window. The first click on
    // a new column sorts ascending, the second one on the same column turns it.
    emit header->sectionClicked(3);
    EXPECT_EQ(3, list.SortColumn);
    EXPECT_EQ(1, list.SortAscending);
    // By size B.log is the largest with 1000 bytes, hence last ascending and first descending.
    EXPECT_EQ(u"B.log", Names(list).back());
    emit header->sectionClicked(3);
    EXPECT_EQ(0, list.SortAscending);
    EXPECT_EQ(u"B.log", Names(list).front());
    EXPECT_EQ(Qt::DescendingOrder, header->sortIndicatorOrder());

    // Showing the same folder again counts as navigation too, so the order chosen by the clicks is
    // given up.
    ASSERT_TRUE(Shown(list, u"C:\\S"));  // navigation
    EXPECT_EQ(0, list.SortColumn);
    EXPECT_EQ(1, list.SortAscending);
    EXPECT_EQ(0, header->sortIndicatorSection());
    EXPECT_EQ(Qt::AscendingOrder, header->sortIndicatorOrder());
    // Name ascending is already the order after navigation, so a single click on that column turns
    // it to descending.
    emit header->sectionClicked(0);
    EXPECT_EQ(0, list.SortAscending);
    EXPECT_EQ((std::vector<std::u16string>{u"c.txt", u"B.log", u"a.png", u"beta", u"Alpha"}), Names(list));
    EXPECT_EQ(Qt::DescendingOrder, header->sortIndicatorOrder());

    // Real clicks on the shown header: the indicator is the control's order.
    list.resize(800, 300);
    // Mouse clicks need sections with real positions, so the list is shown and laid out first.
    list.show();
    QApplication::processEvents();
    auto click = [&](int section) {
        // Aims at the middle of the section, away from its edges, where a press would start
        // resizing the column instead.
        const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    };
    // On a real click QHeaderView moves its indicator itself before it emits the signal. Here the
    // arrow must still agree with SortColumn and SortAscending.
    click(2);
    EXPECT_EQ(2, list.SortColumn);
    EXPECT_EQ(1, list.SortAscending);
    EXPECT_EQ(2, header->sortIndicatorSection());
    EXPECT_EQ(Qt::AscendingOrder, header->sortIndicatorOrder());
    click(2);
    EXPECT_EQ(0, list.SortAscending);
    EXPECT_EQ(Qt::DescendingOrder, header->sortIndicatorOrder());
    // Column 2 was left descending; changing to another column starts ascending again instead of
    // taking the direction along.
    click(1);
    EXPECT_EQ(1, list.SortColumn);
    EXPECT_EQ(1, header->sortIndicatorSection());
    EXPECT_EQ(Qt::AscendingOrder, header->sortIndicatorOrder());
    // B.log carries the earliest time, T, and so leads the ascending dates.
    EXPECT_EQ(u"B.log", Names(list).front());
}

TEST_F(FileListTest, SelectionIsSharedByTheViewModesAndFollowsTheRowsThroughASort) {
    MakeSortFolder([&](const std::string& rel) { return Left(rel); });
    CFileSystemListCtrl list;
    ASSERT_TRUE(list.Initialize(m_leftLocal.Get(), nullptr));
    ASSERT_TRUE(Shown(list, u"C:\\S"));
    // Both views use one selection model. That is what keeps the selection when the view mode
    // changes, without anything being copied.
    EXPECT_EQ(list.SelectionModel(), list.ListView()->selectionModel());
    EXPECT_EQ(list.SelectionModel(), list.DetailsView()->selectionModel());
    // By name c.txt is the last of the five rows, row 4. After the descending sort it is row 0,
    // and the selection must have moved with it instead of staying on row 4.
    list.SelectionModel()->select(list.Model()->index(4, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_EQ(u"c.txt", String(list.ItemAt(4)->get_FileInfo()->Name).View());
    list.Sort(0, 0);
    ASSERT_EQ(std::vector<int>{0}, list.GetSelectedRows());
    EXPECT_EQ(u"c.txt", list.ItemAt(0)->get_FileInfo()->Name.View());
    // Modes 0 and 1 share the one list view, as icons and as a list; mode 2 brings up the details
    // view.
    for (int mode : {0, 1, 2}) {
        list.SetViewMode(mode);
        EXPECT_EQ(mode, list.GetViewMode());
        EXPECT_EQ(mode == 2 ? static_cast<QAbstractItemView*>(list.DetailsView()) : list.ListView(), list.CurrentView());
        EXPECT_EQ(std::vector<int>{0}, list.GetSelectedRows());
    }
    // Mode 2 does not touch the list view, which therefore still has the setting that mode 1 gave
    // it.
    EXPECT_EQ(QListView::ListMode, list.ListView()->viewMode());
    list.SetViewMode(0);
    EXPECT_EQ(QListView::IconMode, list.ListView()->viewMode());
    EXPECT_GT(list.ListView()->iconSize().width(), list.DetailsView()->iconSize().width());
    // The item behind a row is the one the row's role carries.
    EXPECT_EQ(reinterpret_cast<quintptr>(list.ItemAt(2)),
              list.Model()->index(2, 0).data(CFileSystemListCtrl::ItemRole).value<quintptr>());
}

TEST_F(FileListTest, IconsShowALongerNameAfterAShortOneWhole) {
    // Rows share one size; a short first name must not cut the names after it.
    Folder(Left("W/Ab"), kT);
    // The folder Ab sorts before both files, so the shortest name is the first one the view could
    // take its common size from.
    Touch(Left("W/budget.xls"), 10, kT);
    Touch(Left("W/notes.txt"), 10, kT);
    CFileSystemListCtrl list;
    ASSERT_TRUE(list.Initialize(m_leftLocal.Get(), nullptr));
    list.SetViewMode(0);
    ASSERT_TRUE(Shown(list, u"C:\\W"));
    list.resize(640, 400);
    list.show();
    // The view places its items while handling events; before that visualRect has nothing reliable
    // to report.
    QCoreApplication::processEvents();
    ASSERT_EQ(3, list.Model()->rowCount());
    const QFontMetrics metrics(list.ListView()->font());
    for (int row = 0; row < 3; ++row) {
        const QModelIndex at = list.Model()->index(row, 0);
        const QString name = at.data(Qt::DisplayRole).toString();
        const QRect shown = list.ListView()->visualRect(at);
        // The cell has to hold the full width of the name's text and still stay within its grid
        // step, or neighbouring names would run into each other.
        EXPECT_GE(shown.width(), metrics.horizontalAdvance(name)) << name.toStdString();
        EXPECT_LE(shown.width(), list.ListView()->gridSize().width()) << name.toStdString();
    }
}

TEST_F(FileListTest, IconsShowTheirNamesCentredUnderThem) {
    Folder(Left("C/Ab"), kT);
    CFileSystemListCtrl list;
    ASSERT_TRUE(list.Initialize(m_leftLocal.Get(), nullptr));
    list.SetViewMode(0);
    ASSERT_TRUE(Shown(list, u"C:\\C"));
    list.resize(640, 400);
    list.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(1, list.Model()->rowCount());
    QListView* view = list.ListView();
    const QRect cell = view->visualRect(list.Model()->index(0, 0));
    // Grabbing the viewport draws it into an image, so the test measures the painted text and not
    // just the layout.
    const QImage drawn = view->viewport()->grab().toImage();
    // The name's ink, below the icon.
    int left = cell.right(), right = cell.left();
    // The scan starts two pixels below the icon's height, so that the icon's own dark pixels are
    // not taken for text. Pixels with a grey value below 128 count as ink.
    for (int y = cell.top() + view->iconSize().height() + 2; y <= cell.bottom() && y < drawn.height(); ++y)
        for (int x = cell.left(); x <= cell.right() && x < drawn.width(); ++x)
            if (qGray(drawn.pixel(x, y)) < 128) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    // The bounds start out crossed, left at the cell's right edge and right at its left. They stay
    // crossed when no ink is found, and this assertion catches that.
    ASSERT_LE(left, right) << "no name drawn under the icon";
    // The middle of the ink may lie up to three pixels from the cell's middle, as the letters' own
    // side spacing shifts it a little.
    EXPECT_LE(std::abs((left + right) / 2 - cell.center().x()), 3)
        << "ink " << left << ".." << right << " in the cell " << cell.left() << ".." << cell.right();
}

TEST_F(FileListTest, FilteredEntriesAreLeftOut) {
    fs::create_directories(Left("F/keep"));
    fs::create_directories(Left("F/skip"));
    Touch(Left("F/keep.txt"), 1, kT);
    Touch(Left("F/skip.txt"), 1, kT);
    SmartPtr<RefusingFilter> filter = new RefusingFilter();
    // One folder and one file are refused, to exercise both questions of the filter.
    filter->folders = {u"skip"};
    filter->files = {u"skip.txt"};
    CFileSystemListCtrl list;
    ASSERT_TRUE(list.Initialize(m_leftLocal.Get(), filter));
    ASSERT_TRUE(Shown(list, u"C:\\F"));
    EXPECT_EQ((std::vector<std::u16string>{u"keep", u"keep.txt"}), Names(list));
    // Refused entries are absent from the control's own items as well, not merely hidden in the
    // views.
    EXPECT_EQ(2, list.Items->get_Count());
}

TEST_F(FileListTest, ANameThatLooksLikeMarkupShowsAsItIsAlsoInItsToolTip) {
    // The slashes in this name split the path. What lies directly in M is the folder "<b>bold<",
    // which still looks like markup, and with plain.txt it makes the two rows expected below.
    Touch(Left("M/<b>bold</b> & <i>x</i>.txt"), 1, kT);
    Touch(Left("M/plain.txt"), 1, kT);
    CFileSystemListCtrl list;
    ASSERT_TRUE(list.Initialize(m_leftLocal.Get(), nullptr));
    ASSERT_TRUE(Shown(list, u"C:\\M"));
    ASSERT_EQ(list.GetItemCount(), 2);
    for (int i = 0; i < list.GetItemCount(); ++i) {
        const QString name = UILib::ToQString(list.ItemAt(i)->get_FileInfo()->Name);
        SCOPED_TRACE(name.toStdString());
        const QModelIndex cell = list.Model()->index(i, 0);
        EXPECT_EQ(cell.data(Qt::DisplayRole).toString(), name);
        // What the tool tip shows: Qt takes a text that looks like markup for rich text.
        const QString tip = cell.data(Qt::ToolTipRole).toString();
        QTextDocument shown;
        // Makes the same choice Qt makes for a tool tip, so the text read back is what a user
        // would see. A name passed on unescaped would lose its tags here.
        if (Qt::mightBeRichText(tip)) shown.setHtml(tip);
        else shown.setPlainText(tip);
        EXPECT_EQ(shown.toPlainText(), name);
        // Only the Name column carries a tool tip; the Date column returns no value at all.
        EXPECT_FALSE(list.Model()->index(i, 1).data(Qt::ToolTipRole).isValid());
    }
}

TEST_F(FileListTest, AnEmptyFolderIsShownAMissingOrEmptyPathShowsNone) {
    fs::create_directories(Left("Empty"));
    MakeSortFolder([&](const std::string& rel) { return Left(rel); });
    CFileSystemListCtrl list;
    // A control that was just made shows no folder, and until Initialize has succeeded Populate
    // refuses even an existing one.
    EXPECT_FALSE(list.IsShowingFolder());
    EXPECT_FALSE(list.Populate(u"C:\\S"));  // not initialised
    EXPECT_FALSE(list.Initialize(nullptr, nullptr));
    {
        // Without the document icon.
        SmartPtr<Platform::CIconCache> icons = Platform::CPlatform::GetInstance()->get_IconCache();
        // This reference keeps the icon alive while it is out of the cache, so that it can be put
        // back afterwards.
        SmartPtr<Platform::CIcon> document = icons->get_Item(2);
        icons->Remove(2);
        CFileSystemListCtrl withoutIcon;
        EXPECT_FALSE(withoutIcon.Initialize(m_leftLocal.Get(), nullptr));
        // The cache belongs to the one platform instance, so the icon must return before the next
        // Initialize, which would fail without it.
        icons->set_Item(2, document);
    }
    ASSERT_TRUE(list.Initialize(m_leftLocal.Get(), nullptr));
    EXPECT_TRUE(Shown(list, u"C:\\Empty"));
    EXPECT_TRUE(list.IsShowingFolder());
    EXPECT_EQ(0, list.GetItemCount());
    // Each path starts from a folder with five rows, so leftover rows or a leftover path would
    // show up.
    for (const char16_t* path : {u"C:\\Missing", u"", static_cast<const char16_t*>(nullptr)}) {
        ASSERT_TRUE(Shown(list, u"C:\\S"));
        ASSERT_EQ(5, list.GetItemCount());
        // Compares with a definite false, not just an absent answer: the request has to come to
        // its end and report that no folder is shown.
        EXPECT_EQ(std::optional<bool>(false), explorertest::ShowNow(list, path));
        EXPECT_FALSE(list.IsShowingFolder());
        // The path must be null, not merely empty, when no folder is shown.
        EXPECT_TRUE(list.FolderPath.IsNull());
        EXPECT_EQ(0, list.GetItemCount());
        EXPECT_EQ(0, list.Items->get_Count());
    }
    // Refresh of no folder stays without one; of a folder that went away too.
    list.Refresh();
    list.WaitForListings();
    EXPECT_FALSE(list.IsShowingFolder());
    ASSERT_TRUE(Shown(list, u"C:\\Empty"));
    // The folder vanishes behind the control's back; only the refresh can find that out.
    fs::remove(Left("Empty"));
    list.Refresh();
    list.WaitForListings();
    EXPECT_FALSE(list.IsShowingFolder());
    try {
        // The exception is thrown as a pointer, so whoever catches it owns it and deletes it.
        list.InsertFileItem(0, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (Base::ArgumentNullException* e) {
        EXPECT_EQ(u"Argument listCtrlItem is NULL", e->get_Message().View());
        delete e;
    }
}

TEST_F(FileListTest, OneImagePerDistinctIconAndTheDocumentIconForUnknownTypes) {
    // The image counts below assume that .txt has an icon of its own. Where the database does not
    // offer one, the test is skipped instead of failing.
    OrvelleLib::CFileTypeIconCacheEx probe;
    if (!probe.GetIcon(u"x.txt")) GTEST_SKIP() << "this computer's MIME database has no type for .txt";
    for (int i = 0; i < 1000; ++i) Touch(Left("I/f" + std::to_string(i) + ".txt"), 1, kT);
    Touch(Left("I/odd.zzqqx"), 1, kT);
    fs::create_directories(Left("I/sub"));
    CFileSystemListCtrl list;
    ASSERT_TRUE(list.Initialize(m_leftLocal.Get(), nullptr));
    // Initialize itself puts the document and the folder image at 0 and 1, so both are there
    // before anything is listed.
    EXPECT_EQ(0, list.DocumentImage);
    EXPECT_EQ(1, list.FolderImage);
    EXPECT_EQ(2, list.GetImageCount());
    ASSERT_TRUE(Shown(list, u"C:\\I"));
    ASSERT_EQ(1002, list.GetItemCount());
    // The two images from Initialize and one for all thousand .txt files make three. The folder
    // and the unknown type use the images already present.
    EXPECT_EQ(3, list.GetImageCount());
    // Only .txt gets an entry in the index map; the unknown type falls back to image 0 without
    // adding one.
    EXPECT_EQ(1, list.IconIndexes->get_Count());
    for (int i = 0; i < list.GetItemCount(); ++i) {
        const QModelIndex index = list.Model()->index(i, 0);
        const int image = index.data(CFileSystemListCtrl::ImageIndexRole).toInt();
        const QString name = index.data().toString();
        if (name == "sub") EXPECT_EQ(1, image);
        else if (name == "odd.zzqqx") {
            EXPECT_EQ(0, image);
            // A type the database does not know is named by its extension.
            EXPECT_EQ(list.Model()->index(i, 2).data().toString(), QStringLiteral("ZZQQX File"));
            EXPECT_EQ(list.ItemAt(i)->TypeName.ToUtf8String(), "ZZQQX File");
        } else {
            ASSERT_EQ(2, image) << name.toStdString();
            // The database's name of the type, as a title: a capital first letter.
            const QString type = list.Model()->index(i, 2).data().toString();
            ASSERT_FALSE(type.isEmpty()) << name.toStdString();
            EXPECT_TRUE(type[0].isUpper()) << type.toStdString();
        }
    }
    // Another folder of the same types adds nothing.
    ASSERT_TRUE(Shown(list, u"C:\\I"));
    // The images are kept from one listing to the next, so showing a folder again does not let the
    // list grow.
    EXPECT_EQ(3, list.GetImageCount());
}

// The darkest pixel of a row's name cell (text drawn on white).
int DarkestIn(const QImage& image, const QRect& rect) {
    // Starts at white and keeps the lowest grey value. The rectangle is cut to the image, and one
    // lying wholly outside it gives 255.
    int darkest = 255;
    for (int y = std::max(0, rect.top()); y <= std::min(image.height() - 1, rect.bottom()); ++y)
        for (int x = std::max(0, rect.left()); x <= std::min(image.width() - 1, rect.right()); ++x)
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
    return darkest;
}

TEST_F(FileListTest, HiddenRowsAreDrawnDimmed) {
    Touch(Left("H/.hidden.txt"), 1, kT);
    Touch(Left("H/shown.txt"), 1, kT);
    // This test needs the hidden file to be listed, and the plain base filter lets it through; the
    // two rows asserted below depend on that.
    SmartPtr<OrvelleLib::CFolderFilter> everything = new OrvelleLib::CFolderFilter();
    CFileSystemListCtrl list;
    ASSERT_TRUE(list.Initialize(m_leftLocal.Get(), everything));
    list.SetViewMode(CFileSystemListCtrl::ViewDetails);
    list.resize(800, 300);
    list.show();
    ASSERT_TRUE(Shown(list, u"C:\\H"));
    ASSERT_EQ(2, list.GetItemCount());
    QApplication::processEvents();
    // The order of the two rows is not assumed: the hidden one is looked up, and 1 - hidden is
    // then the other.
    const int hidden = list.Model()->index(0, 0).data().toString() == ".hidden.txt" ? 0 : 1;
    EXPECT_TRUE(list.Model()->index(hidden, 0).data(CFileSystemListCtrl::DimmedRole).toBool());
    EXPECT_FALSE(list.Model()->index(1 - hidden, 0).data(CFileSystemListCtrl::DimmedRole).toBool());
    const QImage shot = list.DetailsView()->viewport()->grab().toImage();
    // The Date column is measured because the Name column also holds the icon, whose dark pixels
    // would spoil the comparison.
    const int dimmedInk = DarkestIn(shot, list.DetailsView()->visualRect(list.Model()->index(hidden, 1)));
    const int normalInk = DarkestIn(shot, list.DetailsView()->visualRect(list.Model()->index(1 - hidden, 1)));
    EXPECT_LT(normalInk, 100);              // black text
    // Black text at 0 would need the dimmed text to be at least 41, a clear difference even with
    // smoothed letters.
    EXPECT_GT(dimmedInk, normalInk + 40);   // grey text
}

TEST_F(FileListTest, AListingCostsThreeCallsAndItsFolderRowsShowTheListingsRecords) {
    for (const char* d : {"L/one", "L/two", "L/three", "L/refused"}) fs::create_directories(Left(d));
    Touch(Left("L/a.txt"), 1, kT);
    Touch(Left("L/b.txt"), 1, kT);
    SmartPtr<RecordingFs> counting = new RecordingFs(m_leftLocal);
    SmartPtr<RefusingFilter> filter = new RefusingFilter();
    filter->folders = {u"refused"};
    CFileSystemListCtrl list;
    ASSERT_TRUE(list.Initialize(counting.Get(), filter));
    // Clears whatever Initialize may have asked, so that only the listing is counted.
    counting->Reset();
    ASSERT_TRUE(Shown(list, u"C:\\L"));
    // Three of the four folders and both files remain; the refused folder does not show.
    EXPECT_EQ(5, list.GetItemCount());
    EXPECT_EQ(1, counting->Calls("FolderExists"));
    EXPECT_EQ(1, counting->Calls("GetFiles"));
    EXPECT_EQ(1, counting->Calls("GetSubFolders"));
    // The total rules out further calls of any kind, for example one per row, which would be slow
    // over the link.
    EXPECT_EQ(3, counting->TotalCalls());

    constexpr uint64_t kOne = 133000000000000000ull;  // a FILETIME of 2022
    // The rows are the records as listed: a record's time and hidden bit
    // show, whatever another question about the folder would answer.
    counting->subFolders = [&](const char16_t*) {
        SmartPtr<explorertest::FileList> l = new explorertest::FileList();
        // Of the two records only this one has the bit 0x02 set beside 0x10, and only its row is
        // expected to be dimmed. The other record is 864000000000 units of 100 ns later, which is
        // one day.
        l->Add(Info(u"one", 0, kOne, 0x12));
        l->Add(Info(u"two", 0, kOne + 864000000000ull, 0x10));
        return l;
    };
    // An answer that differs in name, time and attributes: had the control asked again about a
    // folder, its row would give that away.
    counting->fileInfo = [&](const char16_t*) { return Info(u"else", 0, 0, 0x10); };
    counting->Reset();
    ASSERT_TRUE(Shown(list, u"C:\\L"));
    EXPECT_EQ(0, counting->Calls("GetFileInfo"));
    EXPECT_EQ(0, counting->Calls("GetFileAttributes"));
    // The two scripted folders and the two real files, as only GetSubFolders is replaced.
    ASSERT_EQ(4, list.GetItemCount());
    std::map<std::u16string, SmartPtr<OrvelleLib::CFileInfo>> rows;
    for (int i = 0; i < list.GetItemCount(); ++i) {
        SmartPtr<OrvelleLib::CFileInfo> info = list.ItemAt(i)->get_FileInfo();
        rows[std::u16string(info->Name.View())] = info;
        const bool dimmed = list.Model()->index(i, 0).data(CFileSystemListCtrl::DimmedRole).toBool();
        EXPECT_EQ(info->Name == u"one", dimmed) << i;
    }
    ASSERT_EQ(1u, rows.count(u"one"));
    ASSERT_EQ(1u, rows.count(u"two"));
    auto written = [&](const char16_t* name) {
        const Win32::FILETIME t = rows[name]->LastWriteTime;
        // Joins the two 32-bit halves. The high half is widened first, since shifting a 32-bit
        // value by 32 is undefined.
        return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    EXPECT_EQ(kOne, written(u"one"));
    EXPECT_EQ(kOne + 864000000000ull, written(u"two"));
}

TEST_F(FileListTest, AFaultyPeersListingMakesNoUnsafeRowsAndNoCrash) {
    fs::create_directories(Left("P"));
    SmartPtr<RecordingFs> peer = new RecordingFs(m_leftLocal);
    const std::u16string longName = std::u16string(1000, u'n') + u".txt";
    const uint64_t maxTime = 0x7FFFFFFFFFFFFFFFull;
    peer->files = [&](const char16_t*) {
        SmartPtr<explorertest::FileList> l = new explorertest::FileList();
        // None of these can be the name of a single entry: the two dot names, the empty one and
        // those holding a separator. They must not become rows.
        for (const char16_t* bad : {u"..", u".", u"a\\b", u"", u"x/y"}) l->Add(Info(bad, 1, 0, 0x20));
        l->Add(Info(u"<b>x</b>", 1, 133000000000000000ull, 0x20));  // holds "/": not a plain name
        // Without a slash this is an allowed file name, however much it looks like markup, so it
        // stays and is shown literally.
        l->Add(Info(u"<b>x<i>y", 1, 133000000000000000ull, 0x20));
        l->Add(Info(longName.c_str(), 1, 133000000000000000ull, 0x20));
        l->Add(Info(u"zero.txt", 1, 0, 0x20));
        // The largest signed value, followed by one with all 64 bits set. Both rows have to stay
        // and be drawable, whatever their date cell shows.
        l->Add(Info(u"max.txt", 1, maxTime, 0x20));
        l->Add(Info(u"all.txt", 1, ~0ull, 0x20));
        l->Add(Info(u"huge.bin", ~0ull, 133000000000000000ull, 0x20));
        return l;
    };
    peer->subFolders = [&](const char16_t*) {
        SmartPtr<explorertest::FileList> l = new explorertest::FileList();
        // Of these eight only gone, ok and renamed are plain names. With the six acceptable files
        // that makes the nine rows expected below.
        for (const char16_t* name : {u"..", u"a\\b", u"x/y", u"", u".", u"gone", u"ok", u"renamed"}) l->Add(Info(name, 0, 0, 0x10));
        return l;
    };
    // Answers nothing for gone and a bad name for renamed. If the control asked, those rows would
    // disappear or change, so their presence shows that the listing alone is used.
    peer->fileInfo = [&](const char16_t* path) -> SmartPtr<OrvelleLib::CFileInfo> {
        const std::u16string p(path);
        if (p == u"C:\\P\\ok") return Info(u"ok", 0, maxTime, 0x10);
        if (p == u"C:\\P\\renamed") return Info(u"..", 0, 0, 0x10);  // a fresh answer that is not plain either
        return nullptr;
    };
    SmartPtr<OrvelleLib::CFolderFilter> everything = new OrvelleLib::CFolderFilter();
    CFileSystemListCtrl list;
    ASSERT_TRUE(list.Initialize(peer.Get(), everything));
    list.resize(600, 400);
    list.show();
    ASSERT_TRUE(Shown(list, u"C:\\P"));
    std::set<std::u16string> names;
    for (auto& n : Names(list)) names.insert(n);
    // The safe names of the listing stand as listed; no second question is
    // asked about them, so a different answer to one changes nothing.
    EXPECT_EQ((std::set<std::u16string>{u"gone", u"ok", u"renamed", u"<b>x<i>y", longName, u"zero.txt", u"max.txt",
                                        u"all.txt", u"huge.bin"}),
              names);
    EXPECT_EQ(0, peer->Calls("GetFileInfo"));
    for (int i = 0; i < list.GetItemCount(); ++i) {
        const QString shown = list.Model()->index(i, 0).data().toString();
        EXPECT_EQ(UILib::ToQString(list.ItemAt(i)->get_FileInfo()->Name), shown);  // the text as it came
        if (shown.endsWith("huge.bin"))
            EXPECT_EQ(UILib::ToQString(Platform::CUtil::FormatByteSize(~0ull)), list.Model()->index(i, 3).data().toString());
    }
    // Runs the date, size and name comparisons over the extreme values. Each click goes to a
    // different column than the one before.
    for (int column : {1, 3, 1, 0}) list.OnColumnClick(column);
    for (int mode : {0, 1, 2}) {
        list.SetViewMode(mode);
        QApplication::processEvents();
        // Grabbing forces each view to paint the odd names and values; a row outside the visible
        // part would not be reached without the other modes.
        EXPECT_FALSE(list.CurrentView()->viewport()->grab().isNull());
    }
}

// ---- Listings on their own threads ---------------------------------------------------

// A file system over another whose first GetFiles of one folder waits at a gate.
SmartPtr<RecordingFs> GatedAt(SmartPtr<OrvelleLib::IFileSystem> inner, const std::u16string& folder,
                              explorertest::Gate& gate) {
    SmartPtr<RecordingFs> gated = new RecordingFs(inner);
    // Shared by all copies of the function object and atomic, because listings call it from their
    // own threads.
    auto passed = std::make_shared<std::atomic<bool>>(false);
    // The inner file system is captured as a counted reference, the gate by plain reference. The
    // gate therefore has to outlive every listing that uses the result.
    gated->files = [inner, folder, &gate, passed](const char16_t* path) {
        // exchange returns the earlier value, so exactly one caller finds false and waits. Later
        // listings of the same folder pass straight through, as do other folders.
        if (folder == path && !passed->exchange(true)) gate.Pass();
        return inner->GetFiles(path);
    };
    return gated;
}

TEST_P(FileListSides, TheListAnswersWhileAFolderIsListedAndShowsItsRowsOnceBack) {
    const bool remote = GetParam();
    MakeSortFolder([&](const std::string& rel) { return Native(remote, rel); });
    explorertest::Gate gate;
    SmartPtr<RecordingFs> gated = GatedAt(FileSystem(remote), u"C:\\S", gate);
    CFileSystemListCtrl list;
    ASSERT_TRUE(list.Initialize(gated.Get(), nullptr));
    list.SetViewMode(CFileSystemListCtrl::ViewDetails);
    list.resize(600, 300);
    list.show();
    std::vector<bool> ended;
    explorertest::AnswerProbe probe(gate);
    // Each end of the request adds one entry, so a callback that came twice would show as two.
    ASSERT_TRUE(list.ShowFolder(u"C:\\S", [&](Win32::BOOL shown) { ended.push_back(shown != 0); }));
    EXPECT_TRUE(list.IsListing());
    // The new path is in place at once, while the rows arrive only with the delivery.
    EXPECT_EQ("C:\\S", list.FolderPath.ToUtf8String());
    EXPECT_EQ(0, list.GetItemCount());
    EXPECT_TRUE(probe.Answered()) << "a posted event waited for the listing";
    // Waits for the work and delivers on this thread, so rows and callback are there when it
    // returns. The gate has to be open by now, or the work could not end.
    list.WaitForListings();
    EXPECT_FALSE(list.IsListing());
    EXPECT_EQ(std::vector<bool>{true}, ended);
    EXPECT_EQ((std::vector<std::u16string>{u"Alpha", u"beta", u"a.png", u"B.log", u"c.txt"}), Names(list));
    EXPECT_EQ(0, list.DetailsView()->header()->sortIndicatorSection());
    QApplication::processEvents();  // the queued delivery finds nothing left
    // Processing events runs the delivery that was also queued; a second entry here would mean
    // that it had been carried out twice.
    EXPECT_EQ(std::vector<bool>{true}, ended);
}

// A listing held at its gate, then something newer: another folder shown, no
// folder, a refresh, the list destroyed. The held listing ends later and
// changes nothing; its callback never comes; it lets go of the file system.
TEST_P(FileListSides, ANewerRequestWinsOverAnOlderListingThatEndsLater) {
    const bool remote = GetParam();
    MakeSortFolder([&](const std::string& rel) { return Native(remote, rel); });
    Touch(Native(remote, "Other/o.txt"), 1, kT);
    struct Case {
        const char* what;
        std::function<void(std::unique_ptr<CFileSystemListCtrl>&, std::vector<std::string>&)> meanwhile;
        std::vector<std::u16string> rows;  // shown at the end
        const char* folder;                // FolderPath at the end (null: none)
    };
    // Makes a callback that records who ended and how, such as "refresh shown", so that one list
    // tells the old request from the new one.
    auto note = [](std::vector<std::string>& ended, const char* who) {
        return [&ended, who](Win32::BOOL shown) { ended.push_back(std::string(who) + (shown ? " shown" : " not shown")); };
    };
    const Case cases[] = {
        {"another folder",
         [&](auto& list, auto& ended) { list->ShowFolder(u"C:\\Other", note(ended, "other")); },
         {u"o.txt"},
         "C:\\Other"},
        {"no folder", [&](auto& list, auto& ended) { list->ShowFolder(nullptr, note(ended, "none")); }, {}, nullptr},
        {"a refresh",
         [&](auto& list, auto& ended) { list->Refresh(note(ended, "refresh")); },
         {u"Alpha", u"beta", u"a.png", u"B.log", u"c.txt"},
         "C:\\S"},
        {"the list destroyed", [](auto& list, auto&) { list.reset(); }, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        explorertest::Gate gate;
        SmartPtr<RecordingFs> gated = GatedAt(FileSystem(remote), u"C:\\S", gate);
        auto list = std::make_unique<CFileSystemListCtrl>();
        ASSERT_TRUE(list->Initialize(gated.Get(), nullptr));
        list->show();
        std::vector<std::string> ended;
        ASSERT_TRUE(list->ShowFolder(u"C:\\S", note(ended, "held")));
        // The old listing must really be inside GetFiles before the newer request is made;
        // otherwise it could be cancelled before it began and the test would prove nothing.
        ASSERT_TRUE(gate.WaitArrived());
        c.meanwhile(list, ended);
        // The gate is still shut here, so the newer request must finish without waiting for the
        // held one. The refresh lists the same folder, but gets through because only the first
        // GetFiles waits.
        if (list) list->WaitForListings();
        gate.Open();
        // Two minutes at most. Once every thread has ended, the references held by the work are
        // gone and the count below is settled.
        ASSERT_TRUE(HVShare::CFolderListing::WaitForAllThreads(120000));
        QApplication::processEvents();  // a delivery, had one been queued
        // The single reference left is the test's own pointer, so the ended listing keeps nothing
        // of the file system.
        EXPECT_EQ(1, gated->get_ReferenceCount());
        EXPECT_EQ(std::count(ended.begin(), ended.end(), "held shown"), 0);
        if (!list) continue;
        EXPECT_FALSE(list->IsListing());
        EXPECT_EQ(c.rows, Names(*list));
        // A null path is written as "(none)" on both sides, so one comparison covers the cases
        // with and without a folder.
        EXPECT_EQ(c.folder ? std::string(c.folder) : std::string("(none)"),
                  list->FolderPath.IsNull() ? std::string("(none)") : list->FolderPath.ToUtf8String());
        // Just the newer request reports its end. This also rules out a late "held not shown",
        // which the count above does not look for.
        EXPECT_EQ(1u, ended.size());
    }
}

// A listing's failures reach the user as before: the list then shows no
// folder, and the callback says so.
TEST_F(FileListTest, AFolderThatCannotBeListedShowsNoFolder) {
    MakeSortFolder([&](const std::string& rel) { return Left(rel); });
    struct Case {
        const char* what;
        std::function<void(RecordingFs&)> fault;
    };
    const Case cases[] = {
        {"the folder gone", [&](RecordingFs&) { fs::remove_all(Left("S")); }},
        {"a null listing (the link lost)",
         [](RecordingFs& peer) { peer.files = [](const char16_t*) { return SmartPtr<explorertest::FileList>(); }; }},
        {"a listing that throws",
         [](RecordingFs& peer) {
             // Throws a pointer, as this code base does. The listing's thread catches and deletes
             // it, and the failure reaches the control as a listing without a result.
             peer.subFolders = [](const char16_t*) -> SmartPtr<explorertest::FileList> {
                 throw new Base::IOException(u"CRemoteFileSystem::GetSubFolders RPC failed");
             };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first case removes the folder from disk, so it is made afresh for every case.
        MakeSortFolder([&](const std::string& rel) { return Left(rel); });
        SmartPtr<RecordingFs> peer = new RecordingFs(m_leftLocal);
        CFileSystemListCtrl list;
        ASSERT_TRUE(list.Initialize(peer.Get(), nullptr));
        // The folder is shown properly before the fault sets in, so the refresh has rows and a
        // path to clear.
        ASSERT_TRUE(Shown(list, u"C:\\S"));
        c.fault(*peer);
        list.Refresh();
        list.WaitForListings();
        EXPECT_FALSE(list.IsShowingFolder());
        EXPECT_EQ(0, list.GetItemCount());
        // The fault persists, so asking for the folder anew also has to end with a definite false.
        EXPECT_EQ(std::optional<bool>(false), explorertest::ShowNow(list, u"C:\\S"));
    }
}

}  // namespace
