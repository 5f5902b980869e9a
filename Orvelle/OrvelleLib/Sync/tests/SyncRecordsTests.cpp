// Sync items and their tree nodes, the sync progress, folder items, pairs,
// listings and the default item filter.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Base/StringTable.h"
#include "OrvelleLib/Sync/FolderItem.h"
#include "OrvelleLib/Sync/FolderItemFilter.h"
#include "OrvelleLib/Sync/FolderPair.h"
#include "OrvelleLib/Sync/SyncItem.h"
#include "OrvelleLib/Sync/SyncItemUiNode.h"
#include "OrvelleLib/Sync/SyncProgress.h"
#include "OrvelleTestSupport.h"

using namespace OrvelleLib;
using Base::SmartPtr;
using Base::String;
using orvtest::ExpectThrows;
using orvtest::FakeFileSystem;

namespace {

class PositionRecorder : public Platform::IProgress {
public:
    std::vector<unsigned> positions;
    void SetRange(unsigned) override {}
    void SetPosition(unsigned p) override { positions.push_back(p); }
    void SetText(const char16_t*) override {}
    void SetSubText(const char16_t*) override {}
    void SetStatus(int) override {}
};

Win32::FILETIME Ft(uint64_t v) {
    return Win32::FILETIME{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
}

SmartPtr<CFolderItem> File(const char16_t* name, uint64_t size, uint64_t writeTime, uint32_t attributes = 0x20) {
    return new CFolderItem(SmartPtr<CFileInfo>(new CFileInfo(name, size, Ft(writeTime), Ft(0), Ft(0), attributes)));
}

class FolderItems : public ::testing::Test {
protected:
    SmartPtr<CFolderItem> Folder(const char16_t* name, uint32_t attributes = 0x10) {
        String path = String::Concat(2, u"C:\\base\\", name);
        return new CFolderItem(SmartPtr<CFolder>(new CFolder(path, m_fs.Get())), attributes);
    }
    SmartPtr<FakeFileSystem> m_fs = new FakeFileSystem();
};

// ---- Sync items -------------------------------------------------------------------

TEST(SyncItem, UserAddedItemStartsEnabledWithoutIconOrExclusions) {
    SmartPtr<CSyncItem> item = new CSyncItem(u"Photos", u"C:\\photos", u"D:\\pics", 7);
    EXPECT_EQ(item->get_Name(), String(u"Photos"));
    EXPECT_EQ(item->get_LocalDir(), String(u"C:\\photos"));
    EXPECT_EQ(item->get_RemoteDir(), String(u"D:\\pics"));
    EXPECT_EQ(item->get_Enabled(), 1);
    EXPECT_EQ(item->get_IsUserAdded(), 1);
    EXPECT_EQ(item->get_Icon(), nullptr);
    EXPECT_EQ(item->get_ExcludedSubfolders(), nullptr);
}

TEST(SyncItem, BuiltInItemTakesItsNameFromTheStringTable) {
    const Base::StringTableEntry entry{61001, u"Test folder"};
    Base::StringTable::Register(&entry, 1);
    SmartPtr<CSyncItem> item = new CSyncItem(61001, u"%CSIDL_MYMUSIC%", u"%CSIDL_MYMUSIC%", 0);
    EXPECT_EQ(item->get_Name(), String(u"Test folder"));
    EXPECT_EQ(item->get_IsUserAdded(), 0);
    EXPECT_EQ(item->get_Enabled(), 1);
    Base::StringTable::Remove(61001);
}

TEST(SyncItem, NullArgumentsAreCheckedInOrder) {
    struct Case {
        const char16_t *name, *local, *remote, *message;
    } cases[] = {
        {nullptr, nullptr, nullptr, u"Argument DisplayName is NULL"},
        {u"n", nullptr, nullptr, u"Argument localDir is NULL"},
        {u"n", u"l", nullptr, u"Argument remoteDir is NULL"},
    };
    for (const Case& c : cases)
        ExpectThrows<Base::ArgumentNullException>([&] { CSyncItem item(c.name, c.local, c.remote, 0); }, c.message);
    ExpectThrows<Base::ArgumentNullException>([] { CSyncItem item(61002, nullptr, nullptr, 0); },
                                              u"Argument localDir is NULL");
    ExpectThrows<Base::ArgumentNullException>([] { CSyncItem item(61002, u"l", nullptr, 0); },
                                              u"Argument remoteDir is NULL");
}

TEST(SyncItem, FolderSettersKeepTheFolderOnNullAndAcceptEmpty) {
    SmartPtr<CSyncItem> item = new CSyncItem(u"n", u"C:\\a", u"C:\\b", 0);
    ExpectThrows<Base::ArgumentNullException>([&] { item->set_LocalDir(nullptr); }, u"Argument val is NULL");
    ExpectThrows<Base::ArgumentNullException>([&] { item->set_RemoteDir(nullptr); }, u"Argument val is NULL");
    EXPECT_EQ(item->get_LocalDir(), String(u"C:\\a"));
    EXPECT_EQ(item->get_RemoteDir(), String(u"C:\\b"));
    item->set_LocalDir(u"");
    EXPECT_FALSE(item->get_LocalDir().IsNull());
    EXPECT_EQ(item->get_LocalDir().get_Length(), 0);
    SmartPtr<Base::List<String>> excluded = new Base::List<String>();
    item->set_ExcludedSubfolders(excluded);
    EXPECT_EQ(item->get_ExcludedSubfolders().Get(), excluded.Get());  // shared, not copied
    item->set_Enabled(5);
    EXPECT_EQ(item->get_Enabled(), 5);
}

TEST(SyncItemUiNode, CheckBoxIsTheEnabledFlag) {
    SmartPtr<CSyncItem> item = new CSyncItem(u"Docs", u"C:\\a", u"C:\\b", 0);
    item->set_Enabled(0);
    SmartPtr<CSyncItemUiNode> node = new CSyncItemUiNode(item);
    EXPECT_EQ(node->GetCheckState(), UIBase::kUnchecked);
    node->SetCheckState(UIBase::kChecked);
    EXPECT_EQ(item->get_Enabled(), 1);
    node->SetCheckState(UIBase::kUnchecked);
    EXPECT_EQ(item->get_Enabled(), 0);
    EXPECT_EQ(node->GetName(), String(u"Docs"));
    EXPECT_EQ(node->GetSize(), 0);
    EXPECT_EQ(node->GetID(), String());
    EXPECT_EQ(node->GetText3(), String());
    EXPECT_EQ(node->GetText4(), String());
    EXPECT_EQ(node->GetStringList(), nullptr);
    EXPECT_EQ(node->GetFirstChild(), nullptr);
}

TEST(SyncItemUiNode, IconsAreTheItemsIcon) {
    SmartPtr<CSyncItem> item = new CSyncItem(u"Docs", u"C:\\a", u"C:\\b", 0);
    SmartPtr<CSyncItemUiNode> node = new CSyncItemUiNode(item);
    EXPECT_EQ(node->GetSmallIcon(), nullptr);
    EXPECT_EQ(node->GetLargeIcon(), nullptr);
    SmartPtr<Platform::CIcon> icon = new Platform::CIcon(u"folder-documents");
    item->set_Icon(icon);
    EXPECT_EQ(node->GetSmallIcon().Get(), icon.Get());
    EXPECT_EQ(node->GetLargeIcon().Get(), icon.Get());
    ExpectThrows<Base::ArgumentNullException>([] { CSyncItemUiNode n(nullptr); }, u"Argument SyncItem is NULL");
}

// ---- Sync progress --------------------------------------------------------------

TEST(SyncProgress, TicksBecomePositionsOf400) {
    PositionRecorder sink;
    CSyncProgress p(&sink);
    p.Tick(10);  // Total 0: nothing
    EXPECT_EQ(p.Done, 0u);
    EXPECT_TRUE(sink.positions.empty());
    p.Total = 1000;
    p.Tick(1);   // 0.4 -> 0: no change of position
    p.Tick(1);   // 0.8 -> 0
    p.Tick(1);   // 1.2 -> 1
    p.Tick(2);   // 2.0 -> 2
    p.Tick(5000);  // capped: 400
    p.Tick(1);     // nothing more
    EXPECT_EQ(sink.positions, (std::vector<unsigned>{1, 2, 400}));
    EXPECT_EQ(p.Done, 1000u);
    EXPECT_EQ(p.LastReported, 400);
}

TEST(SyncProgress, HugeSizesSaturateInsteadOfWrapping) {
    PositionRecorder sink;
    CSyncProgress p(&sink);
    p.AddEstimate(UINT64_MAX - 5);
    p.AddEstimate(100);
    EXPECT_EQ(p.Total, UINT64_MAX);
    EXPECT_EQ(p.Count, 2u);
    p.Tick(UINT64_MAX / 2);
    p.Tick(UINT64_MAX);  // would wrap Done back below the first tick
    EXPECT_EQ(p.Done, UINT64_MAX);
    EXPECT_EQ(sink.positions, (std::vector<unsigned>{200, 400}));
    CSyncProgress nullSink(nullptr);
    nullSink.Total = 4;
    nullSink.Tick(2);
    EXPECT_EQ(nullSink.LastReported, 200);
}

TEST(SyncProgress, ConflictsTickTheirSizeOnce) {
    PositionRecorder sink;
    CSyncProgress p(&sink);
    p.EstimateConflict(u"a.txt", 300);
    p.EstimateConflict(u"a.txt", 100);  // the second size stays, both count
    p.EstimateConflict(u"b.txt", 100);
    EXPECT_EQ(p.Count, 3u);
    EXPECT_EQ(p.Total, 500u);
    p.TickConflict(u"never.txt");
    EXPECT_EQ(p.Done, 0u);
    p.TickConflict(u"a.txt");
    EXPECT_EQ(p.Done, 100u);
    p.TickConflict(u"a.txt");
    EXPECT_EQ(p.Done, 100u);
    EXPECT_EQ(sink.positions, (std::vector<unsigned>{80}));
    ExpectThrows<Base::ArgumentNullException>([&] { p.EstimateConflict(nullptr, 1); },
                                              u"Argument LeftItemName is NULL");
    ExpectThrows<Base::ArgumentNullException>([&] { p.TickConflict(nullptr); }, u"Argument LeftItemName is NULL");
    EXPECT_EQ(p.Count, 3u);
}

// ---- Folder items ----------------------------------------------------------------

TEST_F(FolderItems, CompareForSyncAndCompareToAgreeOnNames) {
    const uint64_t T = 133000000001234567ull;
    const uint64_t G = 20000000ull * 6650000000ull;  // a whole multiple of 2 s
    struct Case {
        const char* what;
        SmartPtr<CFolderItem> left, right;
        int expected;
    } cases[] = {
        {"case only", File(u"Report.docx", 10, T), File(u"report.DOCX", 10, T), 0},
        {"one unit apart", File(u"a.txt", 10, T), File(u"a.txt", 10, T + 1), 2},
        {"url, times differ", File(u"Link.URL", 5, T), File(u"Link.URL", 5, T + 99999999), 0},
        {"url, sizes differ", File(u"Link.URL", 5, T), File(u"Link.URL", 6, T), 2},
        {"sizes differ", File(u"a.txt", 10, T), File(u"a.txt", 11, T), 2},
        {"file and folder", File(u"Data", 1, T), Folder(u"DATA"), 3},
        {"folder and file", Folder(u"Data"), File(u"data", 1, T), 3},
        {"folders", Folder(u"Music"), Folder(u"music"), 0},
        {"non-ASCII case", File(u"\u00c4rger.txt", 3, T), File(u"\u00e4rger.txt", 3, T), 0},
        {"2 s multiple, 1.5 s earlier", File(u"f", 1, G), File(u"f", 1, G - 15000000), 0},
        {"2 s multiple, 1.5 s later", File(u"f", 1, G), File(u"f", 1, G + 15000000), 0},
        {"2 s multiple, 2 s later", File(u"f", 1, G), File(u"f", 1, G + 20000000), 2},
        {"truncated to 1 s", File(u"f", 1, T - T % 10000000), File(u"f", 1, T), 0},
        {"rounded up to 10 ms", File(u"f", 1, T), File(u"f", 1, T + (100000 - T % 100000)), 0},
        {"left first", File(u"a.txt", 1, T), File(u"b.txt", 1, T), -1},
        {"right first", File(u"b.txt", 1, T), Folder(u"A"), 1},
        {"start, start", CFolderItem::MakeListStart(), CFolderItem::MakeListStart(), 0},
        {"start, file", CFolderItem::MakeListStart(), File(u"a", 1, T), -1},
        {"file, start", File(u"a", 1, T), CFolderItem::MakeListStart(), 1},
        {"end, start", CFolderItem::MakeListEnd(), CFolderItem::MakeListStart(), 1},
        {"start, end", CFolderItem::MakeListStart(), CFolderItem::MakeListEnd(), -1},
        {"end, end", CFolderItem::MakeListEnd(), CFolderItem::MakeListEnd(), 0},
        {"end, file", CFolderItem::MakeListEnd(), File(u"a", 1, T), 1},
        {"file, end", File(u"a", 1, T), CFolderItem::MakeListEnd(), -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.left->CompareForSync(c.right.Get()), c.expected) << c.what;
        const int order = c.left->CompareTo(c.right.Get());
        if (c.expected == 0 || c.expected >= 2)
            EXPECT_EQ(order, 0) << c.what;
        else
            EXPECT_EQ(order < 0 ? -1 : 1, c.expected) << c.what;
    }
    EXPECT_EQ(File(u"a", 1, T)->CompareForSync(nullptr), 0);
    EXPECT_EQ(File(u"a", 1, T)->CompareTo(nullptr), 0);
    EXPECT_EQ(File(u"a", 1, T)->CompareTo(m_fs.Get()), 0);  // not a folder item
}

TEST_F(FolderItems, NamesAndNullArguments) {
    EXPECT_EQ(CFolderItem::MakeListStart()->get_Name(), String(u"__Invalid__"));
    EXPECT_EQ(CFolderItem::MakeListEnd()->get_Name(), String(u"__Invalid__"));
    EXPECT_EQ(Folder(u"Music")->get_Name(), String(u"Music"));
    EXPECT_EQ(Folder(u"Music")->kind, FolderItemFolder);
    EXPECT_EQ(File(u"x.txt", 1, 0)->kind, FolderItemFile);
    ExpectThrows<Base::ArgumentNullException>([] { CFolderItem i{SmartPtr<CFolder>()}; }, u"Argument folder is NULL");
    ExpectThrows<Base::ArgumentNullException>([] { CFolderItem i{SmartPtr<CFileInfo>()}; },
                                              u"Argument fileInfo is NULL");
    ExpectThrows<Base::ArgumentNullException>([] { CFolderPair p(nullptr, nullptr); },
                                              u"Argument leftFolder is NULL");
    SmartPtr<CFolder> f = new CFolder(u"C:\\x", m_fs.Get());
    ExpectThrows<Base::ArgumentNullException>([&] { CFolderPair p(f, nullptr); }, u"Argument rightFolder is NULL");
    SmartPtr<CFolderPair> pair = new CFolderPair(f, f);
    EXPECT_EQ(pair->leftFolder.Get(), f.Get());
}

TEST(CompareNames, RawDifferenceWithNullFirst) {
    EXPECT_EQ(CompareNamesNoCase(String(nullptr), String(nullptr)), 0);
    EXPECT_LT(CompareNamesNoCase(String(nullptr), String(u"")), 0);
    EXPECT_GT(CompareNamesNoCase(String(u""), String(nullptr)), 0);
    EXPECT_EQ(CompareNamesNoCase(String(u"abc"), String(u"ABD")), u'C' - u'D');
    EXPECT_LT(CompareNamesNoCase(String(u"ab"), String(u"abc")), 0);
    EXPECT_GT(CompareNamesNoCase(String(u"abc"), String(u"ab")), 0);
}

TEST_F(FolderItems, SortedListingWalksOnceWithMarkers) {
    SmartPtr<CFolderItemList> list = new CFolderItemList();
    list->Add(File(u"b.txt", 1, 0));
    list->Add(File(u"a.txt", 1, 0));
    list->Add(Folder(u"A"));
    list->Sort();
    std::vector<std::string> names;
    SmartPtr<CFolderItem> item;
    while (list->GetNextItem(item)) names.push_back(item->get_Name().ToUtf8String() + ":" + std::to_string(item->kind));
    EXPECT_EQ(names, (std::vector<std::string>{"__Invalid__:2", "A:1", "a.txt:0", "b.txt:0", "__Invalid__:3"}));
    EXPECT_EQ(list->GetNextItem(item), 0);
    EXPECT_EQ(item->kind, FolderItemListEnd);  // unchanged

    SmartPtr<CFolderItemList> empty = new CFolderItemList();
    ASSERT_EQ(empty->GetNextItem(item), 1);
    EXPECT_EQ(item->kind, FolderItemListStart);
    ASSERT_EQ(empty->GetNextItem(item), 1);
    EXPECT_EQ(item->kind, FolderItemListEnd);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(empty->GetNextItem(item), 0);
}

// ---- Filter ------------------------------------------------------------------------

TEST_F(FolderItems, DefaultFilterLeavesOutShortcutsMetadataLinksAndTemporaryNames) {
    struct Case {
        SmartPtr<CFolderItem> item;
        int included;
    } cases[] = {
        {File(u"shortcut.LNK", 1, 0), 0},
        {File(u"remote.rdp", 1, 0), 0},
        {File(u"THUMBS.DB", 1, 0), 0},
        {File(u"desktop.INI", 1, 0), 0},
        {File(u".lnk", 1, 0), 0},
        {File(u"lnk", 1, 0), 1},
        {File(u"desktop.ini.bak", 1, 0), 1},
        {File(u"notes.txt", 1, 0), 1},
        {Folder(u"Thumbs.db"), 1},
        {Folder(u"Old.lnk"), 1},
        {Folder(u"linked", 0x410), 0},
        {File(u"linked.txt", 1, 0, 0x420), 1},
        {File(u".~hv0123456789abcdef.part", 1, 0), 0},
        {Folder(u".~hv0123456789abcdef.part"), 0},
        {File(u".~hv0123.part", 1, 0), 1},
        {File(u".~hv0123456789ABCDEF.part", 1, 0), 1},
        {CFolderItem::MakeListStart(), 1},
    };
    CDefaultFolderItemFilter filter;
    for (const Case& c : cases) EXPECT_EQ(filter.IncludeItem(c.item.Get()) != 0, c.included != 0) << c.item->get_Name().ToUtf8String();
}

}  // namespace
