// The explorer's folder tree over test drives (HALVERN_SHARE_DRIVES) and a
// user whose user-dirs file names the known folders: roots and their order,
// the drive mask, expand buttons, lazy listing, finding and opening items,
// renaming, and listings a faulty peer could send.
#include <algorithm>
#include <filesystem>
#include <atomic>
#include <optional>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "HVSync/FileViews/FileSystemTreeCtrl.h"
#include "HVSync/FileViews/FolderListing.h"
#include "HVSync/tests/ExplorerTestSupport.h"
#include "OrvelleLib/FileSystems/LocalFileSystem.h"
#include "OsLayer/Files/DriveMap.h"
#include "Platform/UserProfile.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "TemporaryDataHome.h"

namespace {

using Base::SmartPtr;
using Base::String;
using explorertest::Info;
using explorertest::RecordingFs;
using HVShare::CFileSystemTreeCtrl;
namespace fs = std::filesystem;

// Refuses folders whose name begins with "refused".
class RefusingFilter : public OrvelleLib::CFolderFilter {
public:
    // The path is not looked at: the name's beginning alone decides. "refused1" gives 0 and is
    // left out, "A" gives 1 and is kept.
    int IsFolderIncluded(const char16_t*, SmartPtr<OrvelleLib::CFileInfo> info) override {
        return info->Name.StartsWith(u"refused", 0) ? 0 : 1;
    }
};

std::string Utf8(const QString& s) { return s.toStdString(); }

// Each test gets its own directory tree standing for four drives. The order of the members
// matters: m_drives is built from paths below m_temp, and it comes before m_platform so that the
// drive list is in the environment when the platform starts.
class FolderTreeTest : public ::testing::Test {
protected:
    // Builds a value such as "C=<temp>/c;D:2=<temp>/d". The number after the colon is the drive's
    // type, and the root labels follow from it: 2 shows as a removable drive, 5 as a disc drive, 4
    // as a network drive. C: carries no number and shows as a local disk.
    FolderTreeTest()
        : m_drives("HALVERN_SHARE_DRIVES", "C=" + (m_temp.path() / "c").string() + ";D:2=" +
                                               (m_temp.path() / "d").string() + ";E:5=" +
                                               (m_temp.path() / "e").string() + ";F:4=" +
                                               (m_temp.path() / "f").string()) {
        // The drive directories are made only here, after all members are built, since the
        // constructor's body runs last.
        for (const char* d : {"c", "d", "e", "f"}) fs::create_directories(m_temp.path() / d);
        m_local = new OrvelleLib::CLocalFileSystem();
    }
    // The check stands here and not in the constructor because a fatal assertion needs a function
    // that returns void; when it fails, the test's body does not run.
    void SetUp() override { ASSERT_TRUE(m_platform.started); }

    // Maps a drive path to the disk: C("A/B") is the directory the tree shows as C:\A\B. Paths are
    // relative with forward slashes; a leading slash would replace the temporary directory instead
    // of extending it.
    fs::path C(const std::string& rel) const { return m_temp.path() / "c" / rel; }
    // With no argument this gives ann's home itself, ending in a slash.
    fs::path Home(const std::string& rel = "") const { return C("home/ann/" + rel); }

    // The user ann, home C:\home\ann, with all six user dirs named and only
    // Documents, Downloads and Pictures made.
    void UserDirs() {
        // The directory has to exist first, because opening the stream below does not create it.
        fs::create_directories(Home(".config"));
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before the platform is initialised further down.
        std::ofstream(Home(".config/user-dirs.dirs"))
            << "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
               "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n"
               "XDG_PICTURES_DIR=\"$HOME/Pictures\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n";
        // Desktop, Music and Videos stay named but unmade, which is what lets a test see that a
        // known folder without a directory gives no root.
        for (const char* d : {"Documents", "Downloads", "Pictures"}) fs::create_directories(Home(d));
        // The user id in this line has to equal currentUid below, since that is how the entry for
        // ann becomes the current user; the home field points into the test's C: drive.
        std::ofstream(m_temp.path() / "passwd") << "ann:x:1000:1000::" << Home().string() << ":/bin/sh\n";
        Platform::CPlatformSources sources;
        sources.passwdFile = (m_temp.path() / "passwd").string();
        sources.loginDefsFile = (m_temp.path() / "login.defs").string();
        sources.currentUid = 1000;
        sources.hostName = "TREEPC";
        // These three variables last until the end of this function, so they cover both Init and
        // the reading of the profile's environment. HOME is what the $HOME in the user-dirs file
        // stands for.
        hvtest::ScopedEnv home("HOME", Home().string());
        hvtest::ScopedEnv config("XDG_CONFIG_HOME", Home(".config").string());
        hvtest::ScopedEnv cache("XDG_CACHE_HOME", Home(".cache").string());
        m_userPlatform = new Platform::CPlatformNT(sources);
        ASSERT_EQ(1, m_userPlatform->Init());
        ASSERT_TRUE(m_userPlatform->get_CurrentUserProfile());
        // The known folders are resolved through these environments, so a test that wants them as
        // roots calls UserDirs before it initialises its tree.
        m_local->SetEnvironments(m_userPlatform->get_Environment(),
                                 m_userPlatform->get_CurrentUserProfile()->get_Environment());
    }

    // Reads the labels in row order, so comparing the result with a list checks the order and the
    // number of the roots as well as their names.
    std::vector<std::string> RootTexts(const CFileSystemTreeCtrl& tree) const {
        std::vector<std::string> texts;
        for (int i = 0; i < tree.model()->rowCount(); ++i) texts.push_back(Utf8(tree.GetItemText(tree.model()->index(i, 0))));
        return texts;
    }
    // Reads only what the model already holds and starts no listing: for a folder that was not
    // expanded, or whose listing is still under way, the result is empty. Expand the item and wait
    // before calling it.
    std::vector<std::string> ChildTexts(const CFileSystemTreeCtrl& tree, const QModelIndex& parent) const {
        std::vector<std::string> texts;
        for (int i = 0; i < tree.model()->rowCount(parent); ++i)
            texts.push_back(Utf8(tree.GetItemText(tree.model()->index(i, 0, parent))));
        return texts;
    }

    hvtest::TempDir m_temp;
    hvtest::TemporaryDataHome m_dataHome;
    hvtest::ScopedEnv m_drives;
    explorertest::PlatformScope m_platform;
    SmartPtr<OrvelleLib::CLocalFileSystem> m_local;
    // Set by UserDirs alone; the tests that do not call it run without a user's known folders. It
    // is a member so that the user's platform lasts as long as the file system that was given its
    // environments.
    SmartPtr<Platform::CPlatformNT> m_userPlatform;
};

// Of the six named user directories only the three that were made become roots, and they stand
// before all four drives.
TEST_F(FolderTreeTest, KnownFoldersThatExistComeFirstThenTheDrivesWithTheirTypeLabels) {
    UserDirs();
    CFileSystemTreeCtrl tree;
    ASSERT_TRUE(tree.Initialize(m_local.Get(), 1, new OrvelleLib::CFolderFilter()));
    EXPECT_EQ((std::vector<std::string>{"Documents", "Downloads", "Pictures", "Local Disk (C:)",
                                        "Removeable Drive (D:)", "Disc Drive (E:)", "Network Drive (F:)"}),
              RootTexts(tree));
    // The images and paths pair up by row with the labels above: row 0 is Documents with image 6,
    // row 3 is C: with image 1, row 6 is F: with image 2. A change in the order of the roots has
    // to be made in all three lists.
    const int images[] = {6, 8, 10, 1, 4, 3, 2};
    const char16_t* paths[] = {u"C:\\home\\ann\\Documents", u"C:\\home\\ann\\Downloads", u"C:\\home\\ann\\Pictures",
                               u"C:", u"D:", u"E:", u"F:"};
    for (int i = 0; i < 7; ++i) {
        const QModelIndex root = tree.model()->index(i, 0);
        EXPECT_EQ(images[i], tree.GetItemImage(root)) << i;
        EXPECT_EQ(String(paths[i]).ToUtf8String(), tree.GetItemPath(root).ToUtf8String());
    }
    // Without the known folders, and with the pickers' mask (removable and fixed).
    CFileSystemTreeCtrl drivesOnly;
    // The mask has one bit for each drive type: 12 is 4 + 8, that is 1 << 2 and 1 << 3. D: has
    // type 2 and passes, as does the fixed C:; E: (type 5) and F: (type 4) would need 32 and 16.
    // It is set before Initialize because the roots are filled there.
    drivesOnly.DriveTypeMask = 12;
    ASSERT_TRUE(drivesOnly.Initialize(m_local.Get(), 0, nullptr));
    EXPECT_EQ((std::vector<std::string>{"Local Disk (C:)", "Removeable Drive (D:)"}), RootTexts(drivesOnly));
}

TEST_F(FolderTreeTest, ExpandButtonsBelowTheDrivesDoNotRunTheFilterAtTheDrivesTheyDo) {
    fs::create_directories(C("A/refused1"));
    fs::create_directories(C("Empty"));
    fs::create_directories(m_temp.path() / "d" / "refused2");
    CFileSystemTreeCtrl tree;
    // The drives' buttons are settled with this filter in place, so it is given to Initialize and
    // not set afterwards.
    ASSERT_TRUE(tree.Initialize(m_local.Get(), 0, new RefusingFilter()));
    QAbstractItemModel* model = tree.model();
    const QModelIndex c = tree.FindRootItem(u"C:");
    // The lower-case letter is on purpose: roots are found without regard to case.
    const QModelIndex d = tree.FindRootItem(u"d:");
    ASSERT_TRUE(c.isValid());
    ASSERT_TRUE(d.isValid());
    EXPECT_TRUE(model->hasChildren(c));
    EXPECT_FALSE(model->hasChildren(d));  // its only folder is refused
    tree.ExpandItem(c);
    // Listings run on threads of their own, so the children are there to compare only after this
    // wait.
    tree.WaitForListings();
    EXPECT_EQ((std::vector<std::string>{"A", "Empty"}), ChildTexts(tree, c));
    // Below the drives a folder shows its button until its listing shows it
    // has nothing to show, and the filter is not asked before that.
    const QModelIndex a = tree.FindChildItem(c, u"A");
    const QModelIndex empty = tree.FindChildItem(c, u"Empty");
    EXPECT_TRUE(model->hasChildren(a));
    EXPECT_TRUE(model->hasChildren(empty));
    tree.ExpandItem(a);
    tree.WaitForListings();
    // The folder's only subfolder is refused1. The listing succeeds, the filter leaves nothing of
    // it, and the folder then counts as expanded and empty, which takes its button away.
    EXPECT_EQ(0, model->rowCount(a));
    EXPECT_TRUE(tree.WasExpandedOnce(a));
    EXPECT_FALSE(model->hasChildren(a));
    tree.ExpandItem(empty);
    tree.WaitForListings();
    EXPECT_FALSE(model->hasChildren(empty));
}

TEST_F(FolderTreeTest, ChildrenAreListedOnFirstExpansionInOrderAndNotAskedBeforeTheirOwn) {
    // The names are chosen so that a plain comparison of character codes fails: it would put Beta
    // and Gamma before alpha, where the tree has to give alpha, Beta, beta2, Gamma, zeta. alpha
    // has a subfolder and the others have none, yet all must show a button at first.
    for (const char* d : {"P/zeta", "P/Beta", "P/alpha/deep", "P/Gamma", "P/beta2", "Q"}) fs::create_directories(C(d));
    // Passes the calls on to the local file system and counts them by method and path, which is
    // how the test sees a listing that leaves no trace in the tree.
    SmartPtr<RecordingFs> counting = new RecordingFs(m_local);
    CFileSystemTreeCtrl tree;
    tree.resize(400, 600);
    // The tree is shown so that it paints: painting asks the model about children, and that must
    // not start listings.
    tree.show();
    ASSERT_TRUE(tree.Initialize(counting.Get(), 0, new OrvelleLib::CFolderFilter()));
    QApplication::processEvents();
    const QModelIndex c = tree.FindRootItem(u"C:");
    tree.ExpandItem(c);
    tree.WaitForListings();
    QApplication::processEvents();
    const QModelIndex p = tree.FindChildItem(c, u"P");
    ASSERT_TRUE(p.isValid());
    EXPECT_FALSE(tree.WasExpandedOnce(p));
    EXPECT_EQ(0, counting->Calls("GetSubFolders", u"C:\\P\\alpha"));  // not shown yet
    tree.ExpandItem(p);
    tree.WaitForListings();
    // Several rounds of painting and event handling give a listing started by painting the time to
    // show up in the counts below.
    for (int i = 0; i < 3; ++i) {
        tree.viewport()->repaint();
        QApplication::processEvents();
    }
    EXPECT_EQ((std::vector<std::string>{"alpha", "Beta", "beta2", "Gamma", "zeta"}), ChildTexts(tree, p));
    // Shown children are not listed until they are expanded themselves.
    for (int i = 0; i < 5; ++i) {
        const QModelIndex child = tree.model()->index(i, 0, p);
        EXPECT_TRUE(tree.model()->hasChildren(child)) << i;
        // The path is copied into a string of its own because the counter is asked by path; a
        // count of 0 means the button came without a look at the disk.
        EXPECT_EQ(0, counting->Calls("GetSubFolders", std::u16string(tree.GetItemPath(child).View()))) << i;
    }
    EXPECT_EQ(1, counting->Calls("GetSubFolders", u"C:\\P"));
    // Collapsing and expanding again lists nothing again; a folder made on
    // disk shows after RefreshItem.
    tree.collapse(p);
    tree.ExpandItem(p);
    // There is no wait before this check on purpose: a second listing, had the expansion started
    // one, would still be seen as under way or be counted below.
    EXPECT_FALSE(tree.IsListing());
    EXPECT_EQ(1, counting->Calls("GetSubFolders", u"C:\\P"));
    fs::create_directories(C("P/Delta"));
    // Finding a child looks at the items the tree holds and not at the disk, so the new folder
    // stays unknown until the refresh.
    EXPECT_FALSE(tree.FindChildItem(p, u"Delta").isValid());
    tree.RefreshItem(p);
    tree.WaitForListings();
    // The item is looked up again because a refresh may change the model's rows, and a plain
    // QModelIndex is not meant to be kept across such changes.
    const QModelIndex p2 = tree.FindItemByPath(u"C:\\P");
    EXPECT_TRUE(tree.FindChildItem(p2, u"Delta").isValid());
}

// Records the rows whose branch is drawn with an expand button.
class BranchRecorder : public QProxyStyle {
public:
    // QTreeView draws the branch area of each row through the style and sets State_Children where
    // the row has an expand button. The rectangle is noted and the call passed on, so the tree
    // still looks as usual.
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element == PE_IndicatorBranch && (option->state & State_Children)) buttons.push_back(option->rect);
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
    // Mutable because drawPrimitive is const in QStyle. The list grows with each paint until it is
    // cleared.
    mutable std::vector<QRect> buttons;
};

// Whether the tree, painted now, draws an expand button on item's row.
bool DrawsExpandButton(CFileSystemTreeCtrl& tree, BranchRecorder& style, const QModelIndex& item) {
    // Rectangles of earlier paints must go first, or a button that has since disappeared would
    // still be found.
    style.buttons.clear();
    // repaint paints before it returns, where update would only queue the paint. The tree has to
    // be shown and the item within the viewport, otherwise its row draws nothing and the answer is
    // false.
    tree.viewport()->repaint();
    // Only the height is compared, because the branch area lies beside the item's own rectangle
    // and not inside it.
    const int y = tree.visualRect(item).center().y();
    return std::any_of(style.buttons.begin(), style.buttons.end(),
                       [y](const QRect& r) { return r.top() <= y && y <= r.bottom(); });
}

TEST_F(FolderTreeTest, ExpandingAFolderListsItAloneAndAnEmptySubfolderLosesItsButtonOnceExpanded) {
    constexpr int kEach = 20;
    for (int i = 0; i < kEach; ++i) {
        // Pads to two digits, so 3 gives "03" and the names run from empty00 to empty19; the
        // lookups below rely on that form.
        const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
        fs::create_directories(C("N/empty" + n));
        fs::create_directories(C("N/full" + n + "/inner"));
    }
    SmartPtr<RecordingFs> counting = new RecordingFs(m_local);
    // Declared before the tree so that it is destroyed after it: setStyle does not take ownership.
    BranchRecorder style;
    CFileSystemTreeCtrl tree;
    tree.setStyle(&style);
    // Tall enough for all rows at once: four drives, N and its 40 subfolders make 45 rows, which
    // leaves about 44 pixels for each. The drawing checks need their rows in the viewport.
    tree.resize(400, 2000);
    tree.show();
    ASSERT_TRUE(tree.Initialize(counting.Get(), 0, new OrvelleLib::CFolderFilter()));
    tree.ExpandItem(tree.FindRootItem(u"C:"));
    tree.WaitForListings();
    QApplication::processEvents();
    const QModelIndex n = tree.FindItemByPath(u"C:\\N");
    ASSERT_TRUE(n.isValid());
    // Drops what Initialize and the expansion of C: have counted, so that the totals below belong
    // to N and what lies under it.
    counting->Reset();
    tree.ExpandItem(n);
    tree.WaitForListings();
    for (int i = 0; i < 3; ++i) {
        tree.viewport()->repaint();
        QApplication::processEvents();
    }
    ASSERT_EQ(2 * kEach, tree.model()->rowCount(n));
    // One listing for the folder of 2 * kEach subfolders, none for them.
    EXPECT_EQ(1, counting->Calls("GetSubFolders"));
    EXPECT_EQ(1, counting->Calls("GetSubFolders", u"C:\\N"));
    const QModelIndex empty0 = tree.FindChildItem(n, u"empty00");
    const QModelIndex empty1 = tree.FindChildItem(n, u"empty01");
    const QModelIndex full0 = tree.FindChildItem(n, u"full00");
    ASSERT_TRUE(empty0.isValid() && empty1.isValid() && full0.isValid());
    for (const QModelIndex& item : {empty0, empty1, full0}) EXPECT_TRUE(DrawsExpandButton(tree, style, item));
    // Expanded through the control and through the view itself (as a click
    // on the button does): each is listed once, and the empty ones lose
    // their button while the full one keeps it.
    tree.ExpandItem(empty0);
    tree.expand(empty1);
    tree.expand(full0);
    tree.WaitForListings();
    QApplication::processEvents();
    EXPECT_FALSE(DrawsExpandButton(tree, style, empty0));
    EXPECT_FALSE(DrawsExpandButton(tree, style, empty1));
    EXPECT_TRUE(DrawsExpandButton(tree, style, full0));
    EXPECT_EQ(1, tree.model()->rowCount(full0));
    for (const char16_t* path : {u"C:\\N\\empty00", u"C:\\N\\empty01", u"C:\\N\\full00"})
        EXPECT_EQ(1, counting->Calls("GetSubFolders", path)) << String(path).ToUtf8String();
    // The four are N, empty00, empty01 and full00. The folder inner, shown under full00, adds none
    // because it was not expanded.
    EXPECT_EQ(4, counting->Calls("GetSubFolders"));
}

TEST_F(FolderTreeTest, ALongListingShowsEachOfItsFoldersInOrderDimmedByItsOwnRecord) {
    fs::create_directories(C("P"));
    // The listing as a disk gives it: in no order, names that differ only in
    // case, hidden records, and names whose order ignores case; letters
    // beyond ASCII among them, some of them outside the basic plane (their
    // case folded as QString::compare folds it).
    std::vector<std::pair<std::u16string, uint32_t>> records = {
        {u"beta", 0x10},     {u"Alpha", 0x12},    {u"BETA", 0x10},      {u"alpha", 0x10},   {u"_under", 0x10},
        {u"Zed", 0x12},      {u"\u00C4rger", 0x10}, {u"\u00E4rger", 0x10}, {u"Arger", 0x10},   {u"Zebra", 0x10},
        {u"\u00C9mile", 0x10}, {u"emile", 0x10},    {u"Stra\u00DFe", 0x10}, {u"STRASSE", 0x10}, {u"\u01C5emal", 0x10},
        {u"\u03A3\u03AF\u03C3\u03C5\u03C6\u03BF\u03C2", 0x10}, {u"\u03C3\u03AF\u03C3\u03C5\u03C6\u03BF\u03C2", 0x10},
        {u"\U00010400x", 0x10}, {u"\U00010428x", 0x10}, {u"\U0001D400", 0x10}, {u"~tilde", 0x10}};
    // A fixed seed gives the same names in each run. With 3000 draws from 100000 numbers some are
    // likely to repeat, which adds names that are equal but for case to those written out above.
    std::mt19937 gen(75);
    for (int i = 0; i < 3000; ++i) {
        const std::string digits = std::to_string(gen() % 100000);
        std::u16string name = i % 2 ? u"Folder " : u"folder ";
        // The digits are ASCII, so copying them one by one into UTF-16 units is enough.
        name.append(digits.begin(), digits.end());
        // Every seventh record also has the hidden bit 0x2, spread over the list so that a mix-up
        // between sorted names and unsorted attributes would show.
        records.emplace_back(name, i % 7 == 0 ? 0x12u : 0x10u);
    }
    SmartPtr<RecordingFs> peer = new RecordingFs(m_local);
    peer->subFolders = [&](const char16_t* path) -> SmartPtr<explorertest::FileList> {
        // Only C:\P gets the made-up listing; the drives and the other folders are answered from
        // the disk, so the way down to P works as usual.
        if (std::u16string_view(path) != u"C:\\P") return m_local->GetSubFolders(path);
        SmartPtr<explorertest::FileList> l = new explorertest::FileList();
        // The names and attributes are read through a reference while the listing runs, so records
        // must not change until the listing is back.
        for (const auto& [name, attributes] : records) l->Add(Info(name.c_str(), 0, 0, attributes));
        return l;
    };
    CFileSystemTreeCtrl tree;
    tree.resize(400, 600);
    tree.show();
    ASSERT_TRUE(tree.Initialize(peer.Get(), 0, new OrvelleLib::CFolderFilter()));
    const QModelIndex c = tree.FindRootItem(u"C:");
    tree.ExpandItem(c);
    tree.WaitForListings();
    const QModelIndex p = tree.FindChildItem(c, u"P");
    ASSERT_TRUE(p.isValid());
    // The counts at the end of the test are to cover the expansion of P alone.
    peer->Reset();
    tree.ExpandItem(p);
    tree.WaitForListings();
    QApplication::processEvents();

    // Ordered without regard to case; equal names keep the listing's order.
    std::vector<std::pair<std::u16string, uint32_t>> expected = records;
    // The sort has to be stable to state the expected order of equal names: beta, Alpha, BETA,
    // alpha become Alpha, alpha, beta, BETA, each pair in the order of the listing.
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
        return QString::compare(QString::fromStdU16String(a.first), QString::fromStdU16String(b.first),
                                Qt::CaseInsensitive) < 0;
    });
    // Fatal on a difference, because the loop below uses the tree's row numbers as indexes into
    // expected.
    ASSERT_EQ(static_cast<int>(expected.size()), tree.model()->rowCount(p));
    for (int i = 0; i < tree.model()->rowCount(p); ++i) {
        const QModelIndex child = tree.model()->index(i, 0, p);
        // Fatal as well: one row out of place would shift the rest and report thousands of
        // differences.
        ASSERT_EQ(Utf8(QString::fromStdU16String(expected[i].first)), Utf8(tree.GetItemText(child))) << i;
        EXPECT_EQ(child.row(), i);
        EXPECT_EQ(child.parent(), p);
        EXPECT_EQ(u"C:\\P\\" + expected[i].first, std::u16string(tree.GetItemPath(child).View())) << i;
        // None of these folders is on the disk: the record alone says hidden.
        EXPECT_EQ((expected[i].second & 0x2) != 0, tree.IsItemDimmed(child)) << i;
    }
    // The dimming above was answered without a question to the file system, which for a listing of
    // 3021 folders would mean a call for each.
    EXPECT_EQ(0, peer->Calls("GetFileAttributes"));
    EXPECT_EQ(1, peer->Calls("GetSubFolders", u"C:\\P"));
    // Both ways of finding an item have to agree on BETA, although beta stands next to it and
    // differs only in case.
    EXPECT_EQ(tree.FindChildItem(p, u"BETA"), tree.FindItemByPath(u"C:\\P\\BETA"));
}

// The child the callback of OpenChildFolder gets once the walk has ended
// (nullopt: no callback came).
std::optional<QModelIndex> Open(CFileSystemTreeCtrl& tree, const char16_t* name) {
    // Three outcomes stay apart: empty when the callback did not run, an invalid index when no
    // child was opened, and a valid one otherwise. The callback writes to this local, so the wait
    // below has to end the walk before the function returns.
    std::optional<QModelIndex> opened;
    tree.OpenChildFolder(name, [&opened](const QModelIndex& child) { opened = child; });
    tree.WaitForListings();
    return opened;
}

TEST_F(FolderTreeTest, OpenChildFolderMatchesTheTextExactly) {
    fs::create_directories(C("Documents"));
    SmartPtr<RecordingFs> counting = new RecordingFs(m_local);
    CFileSystemTreeCtrl tree;
    ASSERT_TRUE(tree.Initialize(counting.Get(), 0, new OrvelleLib::CFolderFilter()));
    // The name is looked for below the selected item. Without a selection the callback still
    // comes, with an invalid index, though the folder exists.
    EXPECT_EQ(std::optional<QModelIndex>(QModelIndex()), Open(tree, u"Documents"));  // nothing selected
    QSignalSpy changes(&tree, &CFileSystemTreeCtrl::SelectedItemChanged);
    tree.SelectFirstRoot();
    EXPECT_EQ("C:", tree.get_SelectedPath().ToUtf8String());
    EXPECT_EQ(1, changes.count());
    // Unlike the lookup of roots, this one heeds case: "documents" does not open Documents, and
    // the selection stays at C:.
    EXPECT_EQ(std::optional<QModelIndex>(QModelIndex()), Open(tree, u"documents"));
    EXPECT_EQ("C:", tree.get_SelectedPath().ToUtf8String());
    const std::optional<QModelIndex> opened = Open(tree, u"Documents");
    ASSERT_TRUE(opened && opened->isValid());
    EXPECT_EQ(*opened, tree.GetSelectedItem());
    EXPECT_EQ("C:\\Documents", tree.get_SelectedPath().ToUtf8String());
    // One change for C: and one for Documents; the attempt that found nothing reported none.
    EXPECT_EQ(2, changes.count());
    // A child the listing holds opens at once, without listing again; one
    // made since is found by listing the folder again.
    tree.SelectFirstRoot();
    counting->Reset();
    std::optional<QModelIndex> atOnce;
    tree.OpenChildFolder(u"Documents", [&atOnce](const QModelIndex& child) { atOnce = child; });
    // Checked without a wait: for a child already held, the callback runs within the call.
    ASSERT_TRUE(atOnce && atOnce->isValid());
    EXPECT_EQ(0, counting->Calls("GetSubFolders"));
    tree.SelectFirstRoot();
    fs::create_directories(C("Made"));
    // Made is on the disk but not in the tree's earlier listing of C:, so only a new listing can
    // bring it up.
    const std::optional<QModelIndex> made = Open(tree, u"Made");
    ASSERT_TRUE(made && made->isValid());
    EXPECT_EQ("C:\\Made", tree.get_SelectedPath().ToUtf8String());
}

// A press makes the item current before it selects it: what is reported is
// the item once selected, with its path, for a click and for the keys alike.
TEST_F(FolderTreeTest, AClickOrAKeyReportsTheItemOnceItIsSelected) {
    fs::create_directories(C("Projects"));
    CFileSystemTreeCtrl tree;
    ASSERT_TRUE(tree.Initialize(m_local.Get(), 0, new OrvelleLib::CFolderFilter()));
    tree.resize(300, 300);
    tree.show();
    // The clicks below are aimed at the rows' rectangles, which needs a window that is on screen
    // and laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
    std::vector<std::string> reported;
    QObject::connect(&tree, &CFileSystemTreeCtrl::SelectedItemChanged, &tree, [&] {
        // The path is read inside the handler on purpose: a signal sent when the item is merely
        // current would record the item selected before it, or none.
        const String path = tree.get_SelectedPath();
        reported.push_back(path.IsNull() ? "(none)" : path.ToUtf8String());
    });
    const QModelIndex d = tree.FindRootItem(u"D:");
    ASSERT_TRUE(d.isValid());
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, Qt::NoModifier, tree.visualRect(d).center());
    EXPECT_EQ((std::vector<std::string>{"D:"}), reported);
    // The keys: up to C:, then its child after opening it.
    tree.setFocus();
    QTest::keyClick(&tree, Qt::Key_Up);
    EXPECT_EQ((std::vector<std::string>{"D:", "C:"}), reported);
    // Right opens C:, and its children come with the listing. Without the wait that follows, Down
    // would go on to D: instead of Projects.
    QTest::keyClick(&tree, Qt::Key_Right);
    tree.WaitForListings();
    QTest::keyClick(&tree, Qt::Key_Down);
    EXPECT_EQ((std::vector<std::string>{"D:", "C:", "C:\\Projects"}), reported);
    // A click on the child after the drive: the child, once.
    const QModelIndex projects = tree.FindItemByPath(u"C:\\Projects");
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, Qt::NoModifier, tree.visualRect(tree.FindRootItem(u"C:")).center());
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, Qt::NoModifier, tree.visualRect(projects).center());
    EXPECT_EQ((std::vector<std::string>{"D:", "C:", "C:\\Projects", "C:", "C:\\Projects"}), reported);
}

TEST_F(FolderTreeTest, ExpandToPathGoesThroughTheDriveAndStopsAtAMissingPart) {
    UserDirs();
    fs::create_directories(Home("Documents/Letters"));
    CFileSystemTreeCtrl tree;
    ASSERT_TRUE(tree.Initialize(m_local.Get(), 1, new OrvelleLib::CFolderFilter()));
    // Documents is also a root of its own with this same path. The 0 asks that the last item be
    // selected without being expanded.
    tree.ExpandToPath(String(u"C:\\home\\ann\\Documents"), 0);
    tree.WaitForListings();
    ASSERT_EQ("C:\\home\\ann\\Documents", tree.get_SelectedPath().ToUtf8String());
    const QModelIndex selected = tree.GetSelectedItem();
    // Three steps up lead from Documents over ann and home to C:, which shows that the walk went
    // through the drive; the known folder's root has no parents.
    EXPECT_EQ("C:", tree.GetItemPath(selected.parent().parent().parent()).ToUtf8String());
    EXPECT_FALSE(tree.isExpanded(selected));
    EXPECT_EQ(selected, tree.FindItemByPath(u"C:\\home\\ann\\Documents"));
    // Letters is on the disk, but the tree has not listed Documents, so there is no item to find.
    EXPECT_FALSE(tree.FindItemByPath(u"C:\\home\\ann\\Documents\\Letters").isValid());  // never expanded

    tree.ExpandToPath(String(u"C:\\home\\ann\\Documents\\Letters"), 1);
    tree.WaitForListings();
    EXPECT_EQ("C:\\home\\ann\\Documents\\Letters", tree.get_SelectedPath().ToUtf8String());
    fs::remove(Home("Documents/Letters"));
    // What the walks tell their callbacks: the item, or invalid for a part
    // that is missing.
    std::vector<std::string> ended;
    auto record = [&](const QModelIndex& item) {
        ended.push_back(item.isValid() ? tree.GetItemPath(item).ToUtf8String() : "(none)");
    };
    // The refresh walks back to the path that was selected. Letters has just been removed, so that
    // walk ends with an invalid item and nothing is selected.
    tree.RefreshTree(record);
    tree.WaitForListings();
    EXPECT_TRUE(tree.get_SelectedPath().IsNull());
    tree.ExpandToPath(String(u"C:\\home\\nobody"), 1, record);
    tree.WaitForListings();
    EXPECT_TRUE(tree.get_SelectedPath().IsNull());
    tree.ExpandToPath(String(u"D:"), 0, record);
    tree.WaitForListings();
    EXPECT_EQ("D:", tree.get_SelectedPath().ToUtf8String());
    tree.ExpandToPath(String(u"Z:\\x"), 1, record);
    // There is no wait before this check: a walk with no root to begin at ends within the call.
    EXPECT_EQ("D:", tree.get_SelectedPath().ToUtf8String());  // no such root: nothing changes
    tree.ExpandToPath(String(), 1, record);
    // One entry for each walk, in the order of the calls: the refresh, the unknown user, D:, the
    // unknown drive and the null path. A walk that fails still tells its callback.
    EXPECT_EQ((std::vector<std::string>{"(none)", "(none)", "D:", "(none)", "(none)"}), ended);
}

TEST_F(FolderTreeTest, RenameGivesTheItemAndItsDescendantsTheNewPathsAndLeavesDrivesAlone) {
    fs::create_directories(C("A/B/C1"));
    SmartPtr<RecordingFs> counting = new RecordingFs(m_local);
    CFileSystemTreeCtrl tree;
    ASSERT_TRUE(tree.Initialize(counting.Get(), 0, new OrvelleLib::CFolderFilter()));
    const QModelIndex drive = tree.FindRootItem(u"C:");
    // A drive is turned down before the file system is asked, as the count of 0 on the next line
    // shows.
    EXPECT_EQ(0, tree.RenameItem(drive, u"X"));
    EXPECT_EQ(0, counting->Calls("RenameFile"));
    // The 1 expands B as well, which brings C1 into the tree; a descendant two levels below the
    // renamed folder is needed to see that the paths change all the way down.
    tree.ExpandToPath(String(u"C:\\A\\B"), 1);
    tree.WaitForListings();
    const QModelIndex a = tree.FindItemByPath(u"C:\\A");
    const QModelIndex b = tree.FindItemByPath(u"C:\\A\\B");
    const QModelIndex c1 = tree.FindItemByPath(u"C:\\A\\B\\C1");
    ASSERT_TRUE(c1.isValid());
    EXPECT_EQ(0, tree.RenameItem(a, u""));
    EXPECT_EQ(1, tree.RenameItem(a, u"Z"));
    // Still a single call after two attempts: the empty name was refused without reaching the file
    // system.
    EXPECT_EQ(1, counting->Calls("RenameFile"));
    EXPECT_TRUE(fs::is_directory(C("Z/B/C1")));
    // The indexes taken before the rename are used again. The items stay where they are and only
    // their paths change, from C:\A\B\C1 to C:\Z\B\C1 for the deepest one.
    EXPECT_EQ("C:\\Z", tree.GetItemPath(a).ToUtf8String());
    EXPECT_EQ("C:\\Z\\B", tree.GetItemPath(b).ToUtf8String());
    EXPECT_EQ("C:\\Z\\B\\C1", tree.GetItemPath(c1).ToUtf8String());
    EXPECT_EQ("A", Utf8(tree.GetItemText(a)));  // the label is the edit's
    // A refresh of the renamed item lists the folder under its new path.
    tree.SetItemText(a, "Z");
    tree.RefreshItem(a);
    tree.WaitForListings();
    EXPECT_EQ("C:\\Z\\B", tree.GetItemPath(tree.FindChildItem(a, u"B")).ToUtf8String());
}

TEST_F(FolderTreeTest, AFaultyPeersNamesNeverBecomeItems) {
    fs::create_directories(C("H"));
    SmartPtr<RecordingFs> peer = new RecordingFs(m_local);
    SmartPtr<OrvelleLib::CLocalFileSystem> local = m_local;
    peer->subFolders = [local](const char16_t* path) -> SmartPtr<explorertest::FileList> {
        if (std::u16string(path) != u"C:\\H") return local->GetSubFolders(path);
        SmartPtr<explorertest::FileList> l = new explorertest::FileList();
        // The first five names must be dropped: the parent and current directory, two with a path
        // separator in them, and the empty one. The name that looks like markup is odd but valid
        // and has to be shown as plain text.
        for (const char16_t* name : {u"..", u".", u"a\\b", u"", u"x/y", u"<b>x<i>y", u"fine"}) l->Add(Info(name, 0, 0, 0x10));
        // A very long name with extreme numbers beside it: it is a valid name, so it has to become
        // an item and must not upset the painting below.
        l->Add(Info(std::u16string(1000, u'n').c_str(), ~0ull, 0x7FFFFFFFFFFFFFFFull, 0x10));
        return l;
    };
    CFileSystemTreeCtrl tree;
    tree.show();
    ASSERT_TRUE(tree.Initialize(peer.Get(), 0, new OrvelleLib::CFolderFilter()));
    tree.ExpandToPath(String(u"C:\\H"), 1);
    tree.WaitForListings();
    const QModelIndex h = tree.FindItemByPath(u"C:\\H");
    ASSERT_TRUE(h.isValid());
    EXPECT_EQ((std::vector<std::string>{"<b>x<i>y", "fine", std::string(1000, 'n')}), ChildTexts(tree, h));
    // The count used for folders leaves out the same names as the tree: 3 of the 8 records.
    EXPECT_EQ(3, tree.CountChildFolders(u"C:\\H"));
    // Each path has to begin with C:\H\, so no name has led out of its folder.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(0, tree.GetItemPath(tree.model()->index(i, 0, h)).View().find(u"C:\\H\\"));
    QApplication::processEvents();
    // Grabbing the viewport paints it, with the long name and the one that looks like markup among
    // the rows.
    EXPECT_FALSE(tree.viewport()->grab().isNull());
}

TEST_F(FolderTreeTest, HiddenFoldersDropHighlightLabelEditingAndTheFilterSetting) {
    fs::create_directories(C(".secret"));
    fs::create_directories(C("plain"));
    CFileSystemTreeCtrl tree;
    ASSERT_TRUE(tree.Initialize(m_local.Get(), 0, new OrvelleLib::CFolderFilter()));
    const QModelIndex c = tree.FindRootItem(u"C:");
    tree.ExpandItem(c);
    tree.WaitForListings();
    const QModelIndex secret = tree.FindChildItem(c, u".secret");
    const QModelIndex plain = tree.FindChildItem(c, u"plain");
    ASSERT_TRUE(secret.isValid());
    // The local file system reports a folder whose name begins with a dot as hidden, and that is
    // what dims the item.
    EXPECT_TRUE(tree.IsItemDimmed(secret));
    EXPECT_FALSE(tree.IsItemDimmed(plain));
    EXPECT_FALSE(tree.IsItemDimmed(c));

    tree.SetDropHighlightItem(plain);
    EXPECT_TRUE(plain.data(CFileSystemTreeCtrl::DropHighlightRole).toBool());
    // There is one highlight at a time: giving it to another item takes it from the first, and an
    // invalid index, as below, clears it.
    tree.SetDropHighlightItem(secret);
    EXPECT_FALSE(plain.data(CFileSystemTreeCtrl::DropHighlightRole).toBool());
    EXPECT_EQ(secret, tree.GetDropHighlightItem());
    tree.SetDropHighlightItem(QModelIndex());
    EXPECT_FALSE(tree.GetDropHighlightItem().isValid());

    EXPECT_FALSE(tree.model()->flags(plain) & Qt::ItemIsEditable);
    tree.SetLabelEditing(true);
    EXPECT_TRUE(tree.model()->flags(plain) & Qt::ItemIsEditable);
    QSignalSpy edits(&tree, &CFileSystemTreeCtrl::LabelEditEnded);
    // This is what an editor does when it closes. The tree announces the new text in the signal's
    // second argument and keeps the old label, leaving it to the receiver to rename the folder and
    // set the text.
    tree.model()->setData(plain, QString("renamed"), Qt::EditRole);
    ASSERT_EQ(1, edits.count());
    EXPECT_EQ(QString("renamed"), edits.at(0).at(1).toString());
    EXPECT_EQ("plain", Utf8(tree.GetItemText(plain)));
    tree.SetLabelEditing(false);
    EXPECT_FALSE(tree.model()->flags(plain) & Qt::ItemIsEditable);

    // A new filter fills the roots again; the same one changes nothing.
    SmartPtr<OrvelleLib::CFolderFilter> filter = new RefusingFilter();
    tree.set_FolderFilter(filter);
    // Filling the roots drops the items below them, so the path is not found until C: is expanded
    // again.
    EXPECT_FALSE(tree.FindItemByPath(u"C:\\plain").isValid());
    tree.ExpandItem(tree.FindRootItem(u"C:"));
    tree.WaitForListings();
    // With the filter already in use the items under C: stay, which the next line can only see
    // because C: was expanded just before.
    tree.set_FolderFilter(filter);
    EXPECT_TRUE(tree.FindItemByPath(u"C:\\plain").isValid());
    try {
        // Initialize accepts a null filter, but this setter throws. The exception is thrown as a
        // pointer, so the handler catches a pointer and deletes it.
        tree.set_FolderFilter(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (Base::ArgumentNullException* e) {
        EXPECT_EQ(u"Argument val is NULL", e->get_Message().View());
        delete e;
    }
}

TEST_F(FolderTreeTest, AFillLeavesUpdatesAsTheNavigationViewAsks) {
    fs::create_directories(C("R/S"));
    CFileSystemTreeCtrl tree;
    tree.show();
    ASSERT_TRUE(tree.Initialize(m_local.Get(), 0, nullptr));
    // With 0 a fill leaves the widget's updates off when it is done, and whoever set it has to
    // turn them on again, as this test does by hand before the second fill.
    tree.RedrawAfterFill = 0;
    tree.ExpandItem(tree.FindRootItem(u"C:"));
    tree.WaitForListings();
    EXPECT_FALSE(tree.updatesEnabled());
    tree.setUpdatesEnabled(true);
    tree.RedrawAfterFill = 1;
    tree.ExpandItem(tree.FindItemByPath(u"C:\\R"));
    tree.WaitForListings();
    EXPECT_TRUE(tree.updatesEnabled());
    EXPECT_TRUE(tree.FindItemByPath(u"C:\\R\\S").isValid());
}

TEST_F(FolderTreeTest, WithoutAFileSystemOrAListingNothingIsShown) {
    CFileSystemTreeCtrl tree;
    EXPECT_FALSE(tree.Initialize(nullptr, 0, nullptr));
    {
        // A missing system icon (the Videos folder's).
        SmartPtr<Platform::CIconCache> icons = Platform::CPlatform::GetInstance()->get_IconCache();
        // The icon cache belongs to the whole process, so the icon is kept here and put back
        // below; later tests could not initialise a tree without it. The check between the two is
        // not fatal for the same reason, as a fatal one would leave before the icon is back.
        SmartPtr<Platform::CIcon> videos = icons->get_Item(25);
        icons->Remove(25);
        CFileSystemTreeCtrl withoutIcon;
        EXPECT_FALSE(withoutIcon.Initialize(m_local.Get(), 0, nullptr));
        icons->set_Item(25, videos);
    }
    SmartPtr<RecordingFs> lost = new RecordingFs(m_local);
    // A null listing stands for one that failed, as opposed to an empty list, which would mean a
    // folder without subfolders.
    lost->subFolders = [](const char16_t*) { return SmartPtr<explorertest::FileList>(); };
    // The same tree can be initialised after an attempt that failed.
    ASSERT_TRUE(tree.Initialize(lost.Get(), 0, new OrvelleLib::CFolderFilter()));
    const QModelIndex c = tree.FindRootItem(u"C:");
    EXPECT_EQ(0, tree.CountChildFolders(u"C:"));
    EXPECT_EQ(0, tree.CountChildFolders(u""));
    tree.ExpandItem(c);
    tree.WaitForListings();
    EXPECT_EQ(0, tree.model()->rowCount(c));
}

// A listing that fails (the link lost for a moment) says nothing of the
// folder's children: the drive or folder keeps its button, folds up again,
// and its next expansion lists it anew. A walk through it ends there.
TEST_F(FolderTreeTest, AFolderThatCouldNotBeListedKeepsItsButtonAndIsListedAgainWhenExpandedAgain) {
    fs::create_directories(C("P/inner"));
    // Atomic because the test changes it on its own thread while listings read it on theirs.
    std::atomic<bool> down{true};
    SmartPtr<RecordingFs> flaky = new RecordingFs(m_local);
    flaky->subFolders = [&](const char16_t* path) {
        return down.load() ? SmartPtr<explorertest::FileList>() : m_local->GetSubFolders(path);
    };
    CFileSystemTreeCtrl tree;
    tree.resize(300, 400);
    tree.show();
    // The link is down already here, so the look at the drive's folders fails too. The drive keeps
    // its button because its content is unknown.
    ASSERT_TRUE(tree.Initialize(flaky.Get(), 0, new OrvelleLib::CFolderFilter()));
    const QModelIndex drive = tree.FindRootItem(u"C:");
    ASSERT_TRUE(drive.isValid());
    EXPECT_TRUE(tree.model()->hasChildren(drive)) << "the drive's count failed, it was not found empty";

    // The drive has to come first: C:\P becomes an item only once C: has been listed, which the
    // second half of the loop's body does.
    for (const char16_t* path : {u"C:", u"C:\\P"}) {
        SCOPED_TRACE(String(path).ToUtf8String());
        // A persistent index follows the item while listings that fail or succeed change the rows
        // around it.
        const QPersistentModelIndex item = tree.FindItemByPath(path);
        ASSERT_TRUE(item.isValid());
        down = true;
        flaky->Reset();
        tree.ExpandItem(item);
        tree.WaitForListings();
        EXPECT_EQ(1, flaky->Calls("GetSubFolders", path));
        EXPECT_FALSE(tree.isExpanded(item));
        EXPECT_TRUE(tree.model()->hasChildren(item));
        EXPECT_EQ(0, tree.model()->rowCount(item));

        down = false;
        tree.ExpandItem(item);
        tree.WaitForListings();
        // Two since the Reset above: the attempt that failed and the one that worked. Had the
        // failure marked the item as expanded once, the second would not have happened.
        EXPECT_EQ(2, flaky->Calls("GetSubFolders", path));
        EXPECT_TRUE(tree.isExpanded(item));
        EXPECT_FALSE(ChildTexts(tree, item).empty());
    }

    // A walk down to C:\P\inner while C:\P cannot be listed ends at C:\P,
    // after one listing of it.
    down = true;
    // This refresh drops the children that the loop above loaded and fails to get new ones.
    // Without it the walk would find inner among the items it holds and list nothing.
    tree.RefreshItem(tree.FindItemByPath(u"C:\\P"));
    tree.WaitForListings();
    flaky->Reset();
    std::optional<QModelIndex> walked;
    tree.ExpandToPath(u"C:\\P\\inner", 1, [&walked](const QModelIndex& item) { walked = item; });
    tree.WaitForListings();
    ASSERT_TRUE(walked.has_value());
    EXPECT_FALSE(walked->isValid());
    // The walk does not try again by itself after a failure.
    EXPECT_EQ(1, flaky->Calls("GetSubFolders", u"C:\\P"));
}

// ---- Listings on their own threads ---------------------------------------------------

// The local file system with gates on the listings of some folders: the first
// GetSubFolders of such a folder waits at its gate.
class GatedFolders {
public:
    explicit GatedFolders(SmartPtr<OrvelleLib::CLocalFileSystem> local) : fs(new RecordingFs(local)) {
        // The function keeps a pointer to this object, so the object has to stay in place and
        // outlast the listings that go through fs.
        fs->subFolders = [this, local](const char16_t* path) {
            explorertest::Gate* gate = nullptr;
            {
                std::lock_guard<std::mutex> g(m_Lock);
                auto it = m_Gates.find(std::u16string(path));
                // The flag is set under the lock, so just one listing of a path waits at its gate;
                // a later one, such as that of a folder expanded again, goes straight through.
                if (it != m_Gates.end() && !it->second.passed) {
                    it->second.passed = true;
                    gate = &it->second.gate;
                }
            }
            // Waits after the lock is released; otherwise a held listing would block At and the
            // listings of other folders. The pointer stays good meanwhile because entries of a
            // std::map do not move when others are added.
            if (gate) gate->Pass();
            return local->GetSubFolders(path);
        };
    }
    // Makes the gate when the path is first asked for. Call it before the folder is listed: a path
    // without an entry is not held.
    explorertest::Gate& At(const std::u16string& path) {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_Gates[path].gate;
    }
    SmartPtr<RecordingFs> fs;

private:
    struct Held {
        explorertest::Gate gate;
        bool passed = false;
    };
    std::mutex m_Lock;
    std::map<std::u16string, Held> m_Gates;
};

TEST_F(FolderTreeTest, TheTreeAnswersWhileAFolderIsListedAndShowsItsChildrenOnceBack) {
    for (const char* d : {"Big/one", "Big/two"}) fs::create_directories(C(d));
    GatedFolders gated(m_local);
    // The gate has to exist before Big is expanded, or its listing would run through unheld.
    explorertest::Gate& gate = gated.At(u"C:\\Big");
    CFileSystemTreeCtrl tree;
    tree.resize(300, 400);
    tree.show();
    ASSERT_TRUE(tree.Initialize(gated.fs.Get(), 0, new OrvelleLib::CFolderFilter()));
    const QModelIndex c = tree.FindRootItem(u"C:");
    tree.ExpandItem(c);
    tree.WaitForListings();
    const QPersistentModelIndex big = tree.FindChildItem(c, u"Big");
    ASSERT_TRUE(big.isValid());

    explorertest::AnswerProbe probe(gate);
    tree.ExpandItem(big);
    // Back at once: expanded, its button kept, no children yet.
    EXPECT_TRUE(tree.isExpanded(big));
    // The gate still holds the listing here, so the state in between can be seen: the item is open
    // but has no rows yet.
    EXPECT_TRUE(tree.IsListing(big));
    EXPECT_TRUE(tree.model()->hasChildren(big));
    EXPECT_EQ(0, tree.model()->rowCount(big));
    EXPECT_TRUE(probe.Answered()) << "a posted event waited for the listing";
    tree.WaitForListings();
    EXPECT_FALSE(tree.IsListing(big));
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), ChildTexts(tree, big));
    EXPECT_EQ(1, gated.fs->Calls("GetSubFolders", u"C:\\Big"));
}

// A listing under way that the tree gives up (the item collapsed, its parent
// refreshed, the roots filled again, the tree destroyed) changes nothing when
// it ends later; it lets go of the file system, and the folder is listed
// anew when it is expanded again.
TEST_F(FolderTreeTest, AListingGivenUpChangesNothingWhenItEnds) {
    for (const char* d : {"Big/one", "Big/two"}) fs::create_directories(C(d));
    struct Case {
        const char* what;
        // Takes the owning pointer by reference so that a case can destroy the tree; big is the
        // item whose listing is held at that time.
        std::function<void(std::unique_ptr<CFileSystemTreeCtrl>&, const QModelIndex&)> meanwhile;
    };
    const Case cases[] = {
        {"collapsed", [](auto& tree, const QModelIndex& big) { tree->collapse(big); }},
        {"its parent refreshed", [](auto& tree, const QModelIndex& big) { tree->RefreshItem(big.parent()); }},
        {"the roots filled again", [](auto& tree, const QModelIndex&) { tree->FillRoots(); }},
        {"the tree destroyed", [](auto& tree, const QModelIndex&) { tree.reset(); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // New gates for each case, since a gate holds only the first listing of its folder.
        GatedFolders gated(m_local);
        explorertest::Gate& gate = gated.At(u"C:\\Big");
        auto tree = std::make_unique<CFileSystemTreeCtrl>();
        tree->show();
        ASSERT_TRUE(tree->Initialize(gated.fs.Get(), 0, new OrvelleLib::CFolderFilter()));
        tree->ExpandItem(tree->FindRootItem(u"C:"));
        tree->WaitForListings();
        const QModelIndex big = tree->FindItemByPath(u"C:\\Big");
        ASSERT_TRUE(big.isValid());
        tree->ExpandItem(big);
        // The listing has to be waiting at the gate before it is given up; otherwise the case
        // might act before there is anything to give up.
        ASSERT_TRUE(gate.WaitArrived());
        k.meanwhile(tree, big);
        if (tree) {
            EXPECT_FALSE(tree->IsListing(tree->FindItemByPath(u"C:\\Big")));
        }
        gate.Open();
        // Waits for the threads themselves: the tree no longer counts a listing it gave up, and in
        // the last case there is no tree to ask.
        ASSERT_TRUE(HVShare::CFolderListing::WaitForAllThreads(120000));
        QApplication::processEvents();  // a delivery, had one been queued
        // Only gated.fs holds a reference now, so the finished listing has released its own. The
        // tree adds none even while it lives, which is why the file system is declared before it
        // and outlasts it.
        EXPECT_EQ(1, gated.fs->get_ReferenceCount());
        if (!tree) continue;
        tree->WaitForListings();
        const QModelIndex now = tree->FindItemByPath(u"C:\\Big");
        // After the roots are filled again C: is folded up and Big is not an item, so there is
        // nothing to check until the walk below brings it back.
        if (now.isValid()) {
            EXPECT_EQ(0, tree->model()->rowCount(now));
            EXPECT_FALSE(tree->WasExpandedOnce(now));
        }
        tree->ExpandToPath(u"C:\\Big", 1);
        tree->WaitForListings();
        EXPECT_EQ((std::vector<std::string>{"one", "two"}), ChildTexts(*tree, tree->FindItemByPath(u"C:\\Big")));
        // The listing that was given up and the new one. A count of 1 would mean that the late
        // result had been used after all.
        EXPECT_EQ(2, gated.fs->Calls("GetSubFolders", u"C:\\Big"));
    }
}

// ExpandToPath goes on as a slow listing on its way comes back; the user's
// click or moving key meanwhile gives the walk up, and so does a newer walk.
TEST_F(FolderTreeTest, ExpandToPathGoesOnWhenASlowListingOnItsWayIsBack) {
    for (const char* d : {"Slow/Inner/Deep", "Held/x", "Keyed/x", "Later/x"}) fs::create_directories(C(d));
    GatedFolders gated(m_local);
    CFileSystemTreeCtrl tree;
    tree.resize(300, 400);
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
    ASSERT_TRUE(tree.Initialize(gated.fs.Get(), 0, new OrvelleLib::CFolderFilter()));
    std::vector<std::string> ended;
    auto record = [&](const QModelIndex& item) {
        ended.push_back(item.isValid() ? tree.GetItemPath(item).ToUtf8String() : "(none)");
    };
    {
        // C: itself has no gate, so the walk gets as far as Slow and waits there.
        explorertest::AnswerProbe probe(gated.At(u"C:\\Slow"));
        tree.ExpandToPath(u"C:\\Slow\\Inner\\Deep", 0, record);
        EXPECT_TRUE(ended.empty());
        EXPECT_TRUE(tree.get_SelectedPath().IsNull());
        // While a walk is under way the target is where it is heading, and the selected path still
        // tells what is selected now, here nothing.
        EXPECT_EQ("C:\\Slow\\Inner\\Deep", tree.get_TargetPath().ToUtf8String());
        EXPECT_TRUE(probe.Answered()) << "a posted event waited for the listing";
        tree.WaitForListings();
        EXPECT_EQ("C:\\Slow\\Inner\\Deep", tree.get_SelectedPath().ToUtf8String());
        EXPECT_EQ((std::vector<std::string>{"C:\\Slow\\Inner\\Deep"}), ended);
        EXPECT_FALSE(tree.isExpanded(tree.GetSelectedItem()));  // the last one only when asked
    }
    // A click on a drive while the walk waits: the click's item stays.
    ended.clear();
    explorertest::Gate& held = gated.At(u"C:\\Held");
    tree.ExpandToPath(u"C:\\Held\\x", 0, record);
    // Makes sure the walk is waiting at Held when the click comes.
    ASSERT_TRUE(held.WaitArrived());
    const QModelIndex d = tree.FindRootItem(u"D:");
    // The folders opened under C: may have pushed D: out of the viewport, and the click needs its
    // rectangle.
    tree.scrollTo(d);
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, Qt::NoModifier, tree.visualRect(d).center());
    // Checked before the gate opens: the click itself ends the walk and tells its callback,
    // without waiting for the listing.
    EXPECT_EQ((std::vector<std::string>{"(none)"}), ended);
    held.Open();
    tree.WaitForListings();
    // The late listing must have ended and its events been handled before the selection is
    // checked, or the check could pass merely because nothing had arrived yet.
    ASSERT_TRUE(HVShare::CFolderListing::WaitForAllThreads(120000));
    QApplication::processEvents();
    EXPECT_EQ("D:", tree.get_SelectedPath().ToUtf8String());
    EXPECT_EQ("D:", tree.get_TargetPath().ToUtf8String());
    // A key that moves nothing leaves the walk waiting; one that moves the
    // current item gives it up.
    ended.clear();
    explorertest::Gate& keyed = gated.At(u"C:\\Keyed");
    tree.ExpandToPath(u"C:\\Keyed\\x", 0, record);
    ASSERT_TRUE(keyed.WaitArrived());
    QTest::keyClick(&tree, Qt::Key_Shift);
    EXPECT_TRUE(ended.empty());
    EXPECT_EQ("C:\\Keyed\\x", tree.get_TargetPath().ToUtf8String());
    QTest::keyClick(&tree, Qt::Key_Up);
    EXPECT_EQ((std::vector<std::string>{"(none)"}), ended);
    // Which item lies above D: depends on what is expanded under C: by now, so the path is read
    // here and not written out; it only has to differ from D: and stay the same afterwards.
    const std::string moved = tree.get_SelectedPath().ToUtf8String();
    EXPECT_NE("D:", moved);
    keyed.Open();
    ASSERT_TRUE(HVShare::CFolderListing::WaitForAllThreads(120000));
    QApplication::processEvents();
    tree.WaitForListings();
    EXPECT_EQ(moved, tree.get_SelectedPath().ToUtf8String());
    // A newer walk: the older one ends with nothing, the newer one's item stays.
    ended.clear();
    explorertest::Gate& later = gated.At(u"C:\\Later");
    tree.ExpandToPath(u"C:\\Later\\x", 0, record);
    ASSERT_TRUE(later.WaitArrived());
    tree.ExpandToPath(u"C:\\Slow\\Inner", 0, record);  // listed already: at once
    // The older walk is told first, while the new one is being started. Slow was listed by the
    // first walk of this test, so the new one finds Inner within the call and needs no wait.
    EXPECT_EQ((std::vector<std::string>{"(none)", "C:\\Slow\\Inner"}), ended);
    later.Open();
    ASSERT_TRUE(HVShare::CFolderListing::WaitForAllThreads(120000));
    QApplication::processEvents();
    tree.WaitForListings();
    // Still two entries after the late listing of Later has come back: a walk that was given up
    // does not report a second time.
    EXPECT_EQ((std::vector<std::string>{"(none)", "C:\\Slow\\Inner"}), ended);
    EXPECT_EQ("C:\\Slow\\Inner", tree.get_SelectedPath().ToUtf8String());
}

}  // namespace
