// Migration tasks as tree nodes and units of work: argument checks, the task
// order, the drive task's destination drive and its child folders, and the
// folder task's refusal of pairs it cannot copy.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "OrvelleLib/Migration/DataFoldersAgent.h"
#include "OrvelleLib/Migration/DriveMigrationTask.h"
#include "OrvelleLib/Migration/FolderMigrationTask.h"
#include "OrvelleLib/Migration/MigrationAgent.h"
#include "OrvelleLib/Migration/MigrationTask.h"
#include "OrvelleLib/FileSystems/System.h"
#include "OrvelleTestSupport.h"
#include "UIBase/UiNodeTree.h"

namespace {

using Base::SmartPtr;
using Base::String;
using OrvelleLib::CDriveMigrationTask;
using OrvelleLib::CFolderMigrationTask;
using OrvelleLib::CMigrationFolder;
using OrvelleLib::CMigrationFolderPair;
using OrvelleLib::CMigrationTask;
using orvtest::ExpectThrows;
using TaskList = Base::List<SmartPtr<CMigrationTask>>;

// Printing null as a word of its own keeps it apart from an empty string in failure messages.
std::string Utf8(const String& s) { return s.IsNull() ? std::string("(null)") : s.ToUtf8String(); }

// A task whose order keys the test sets directly (a null id included).
class OrderTask : public CMigrationTask {
public:
    // The base constructor refuses a null or empty id, so a valid one is passed first and the
    // fields are overwritten afterwards. That is the way a null id gets into the ordering test.
    OrderTask(unsigned order, const char16_t* id) : CMigrationTask(u"x", u"", u"x", 0) {
        SortOrder = order;
        m_ID = id ? String(id) : String(nullptr);
    }
};

// Stands in for the engine where a task only keeps the pointer.
class UnusedHandler : public OrvelleLib::IMigrationErrorHandler {
public:
    // This getter returns a plain value, while the two below abort the process. A test that hands
    // this handler to a task therefore also shows that the task asks for neither the resolver nor
    // the log.
    int get_ConflictResolution() override { return 0; }
    [[noreturn]] SmartPtr<OrvelleLib::CConflictResolver> get_ConflictResolver() override { std::abort(); }
    [[noreturn]] SmartPtr<OrvelleLib::CMigrationLog> get_Log() override { std::abort(); }
};

// Both file systems are null, so the tests that use this class cover only work that gets by
// without one. Separate instances still have separate addresses, which lets a test tell source
// from destination.
class NullSystem : public OrvelleLib::ISystem {
public:
    SmartPtr<OrvelleLib::IFileSystem> get_FileSystem() override { return nullptr; }
    SmartPtr<OrvelleLib::IFileSystem> get_ExceptionlessFileSystem() override { return nullptr; }
};

TEST(MigrationTask, ConstructorChecksIdThenNameAndMakesAnEmptyParentNull) {
    using E = Base::ArgumentNullException;
    // Id and name are both null here, and the message names the id, which pins the order of the
    // checks.
    ExpectThrows<E>([] { SmartPtr<CMigrationTask> t = new CMigrationTask(String(), u"p", String(), 0); },
                    u"Argument id is NULL or empty");
    ExpectThrows<E>([] { SmartPtr<CMigrationTask> t = new CMigrationTask(u"", u"p", u"n", 0); },
                    u"Argument id is NULL or empty");
    ExpectThrows<E>([] { SmartPtr<CMigrationTask> t = new CMigrationTask(u"a", u"p", u"", 0); },
                    u"Argument displayName is NULL or empty");

    // An empty parent id is stored as null, and this is what marks the task as a root. The values
    // checked below are the defaults of a task that nobody has initialized.
    SmartPtr<CMigrationTask> root = new CMigrationTask(u"MyComputer", u"", u"My Computer", 7);
    EXPECT_TRUE(root->get_ParentID().IsNull());
    EXPECT_EQ(root->get_ID(), String(u"MyComputer"));
    EXPECT_EQ(root->get_Name(), String(u"My Computer"));
    EXPECT_EQ(root->get_Kind(), 2);
    EXPECT_EQ(root->get_Value(), -1);
    EXPECT_EQ(root->get_Size(), -1);
    EXPECT_EQ(root->get_Enabled(), 1);
    EXPECT_EQ(root->get_State(), 1);
    EXPECT_EQ(root->SortOrder, 1000u);
    EXPECT_EQ(root->HasProperties, 0);
    EXPECT_EQ(root->CanChangeDestination, 0);
    // No platform instance here: no icon, both handles null.
    EXPECT_FALSE(root->get_SmallIcon());
    EXPECT_FALSE(root->get_LargeIcon());
    // A parent that is not empty is kept as given; the constructor does not check that such a task
    // exists.
    SmartPtr<CMigrationTask> child = new CMigrationTask(u"Drive c:", u"MyComputer", u"c", 0);
    EXPECT_EQ(child->get_ParentID(), String(u"MyComputer"));
}

TEST(MigrationTask, InitializeChecksInOrderKeepsNothingOnErrorAndEndsInPrepare) {
    using E = Base::ArgumentNullException;
    SmartPtr<CMigrationTask> task = new CMigrationTask(u"t", String(), u"t", 0);
    SmartPtr<NullSystem> a = new NullSystem(), b = new NullSystem();
    SmartPtr<UnusedHandler> h = new UnusedHandler();
    // With everything null the source is reported first. The next two calls each leave out one
    // argument, so each message can come only from its own check.
    ExpectThrows<E>([&] { task->Initialize(nullptr, nullptr, nullptr); }, u"Argument pSourceSystem is NULL");
    ExpectThrows<E>([&] { task->Initialize(a.Get(), nullptr, h.Get()); }, u"Argument pDestSystem is NULL");
    ExpectThrows<E>([&] { task->Initialize(a.Get(), b.Get(), nullptr); }, u"Argument pErrorHandler is NULL");
    // Two of the failed calls had a valid source, and one had a valid destination as well. All
    // three getters still return null, so the arguments must be checked before the first one is
    // stored.
    EXPECT_EQ(task->get_SourceSystem(), nullptr);
    EXPECT_EQ(task->get_DestSystem(), nullptr);
    EXPECT_EQ(task->get_ErrorHandler(), nullptr);

    EXPECT_EQ(task->Initialize(a.Get(), b.Get(), h.Get()), 1);
    EXPECT_EQ(task->get_SourceSystem(), a.Get());
    EXPECT_EQ(task->get_DestSystem(), b.Get());
    EXPECT_EQ(task->get_ErrorHandler(), h.Get());
    // The start value of 77 shows that the estimation writes its result: a body that left the
    // argument alone would fail the check for 0.
    uint64_t bytes = 77;
    EXPECT_EQ(task->PerformEstimation(bytes, nullptr, nullptr), 1);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(task->Run(nullptr, nullptr), 1);

    // A subclass's Prepare decides Initialize's result.
    class Failing : public CMigrationTask {
    public:
        Failing() : CMigrationTask(u"f", u"", u"f", 0) {}
        // Initialize() passes on what Prepare() returns, so a subclass can refuse its work here
        // without throwing.
        int Prepare() override { return 0; }
    };
    SmartPtr<CMigrationTask> failing = new Failing();
    EXPECT_EQ(failing->Initialize(a.Get(), b.Get(), h.Get()), 0);
}

TEST(MigrationTask, CompareToOrdersBySortOrderThenIdWithoutCase) {
    // Only the sign of the comparison is part of the contract, so the cases hold -1, 0 or 1 and
    // not an exact result.
    struct Case {
        unsigned order1;
        const char16_t* id1;
        unsigned order2;
        const char16_t* id2;
        int sign;
    };
    // The sort order wins over the id: 5 with "z" comes before 1000 with "a". The order must be
    // compared as unsigned, because 0xFFFFFFFF read as a signed int is -1 and would land before 1.
    // A null id sorts before a real one and equals another null.
    const Case cases[] = {
        {1000, u"b", 1000, u"A", 1},          {5, u"z", 1000, u"a", -1},     {0xFFFFFFFFu, u"a", 1, u"z", 1},
        {1000, nullptr, 1000, u"a", -1},      {1000, nullptr, 1000, nullptr, 0},
        {1000, u"Drive C:", 1000, u"drive c:", 0},
    };
    for (const Case& c : cases) {
        SmartPtr<OrderTask> x = new OrderTask(c.order1, c.id1), y = new OrderTask(c.order2, c.id2);
        // The expression reduces a result to its sign, for example 7 to 1 - 0 = 1 and -7 to 0 - 1
        // = -1. The swapped call below must give the opposite sign, since a sort needs a
        // consistent order.
        int r = x->CompareTo(y.Get());
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.order1 << " vs " << c.order2;
        int back = y->CompareTo(x.Get());
        EXPECT_EQ((back > 0) - (back < 0), -c.sign);
    }
    // An object that is not a task compares as equal; it does not throw.
    SmartPtr<OrderTask> x = new OrderTask(1, u"a");
    SmartPtr<Base::List<String>> notATask = new Base::List<String>();
    EXPECT_EQ(x->CompareTo(notATask.Get()), 0);
}

TEST(MigrationTask, DetectedIdsSortIntoRunOrder) {
    SmartPtr<TaskList> list = new TaskList();
    // No sort order is set, so all five share the default of 1000 and the ids decide. Case has to
    // be ignored: by character code "drive d:" would come last, as 'd' is 100 and 'U' is 85.
    // Ignoring it keeps the drives together, ahead of their folders and the user profiles.
    for (const char16_t* id : {u"UserProfile bob", u"Drive c:", u"MyComputer", u"Folder c:\\Data", u"drive d:"})
        list->Add(new CMigrationTask(id, String(), u"n", 0));
    list->Sort();
    std::vector<std::string> ids;
    for (int i = 0; i < list->get_Count(); ++i) ids.push_back(Utf8(list->get_Item(i)->get_ID()));
    EXPECT_EQ(ids, (std::vector<std::string>{"Drive c:", "drive d:", "Folder c:\\Data", "MyComputer",
                                             "UserProfile bob"}));
}

TEST(MigrationTask, TreeLinksTasksByParentId) {
    SmartPtr<Base::List<SmartPtr<UIBase::IBaseTask>>> tasks = new Base::List<SmartPtr<UIBase::IBaseTask>>();
    tasks->Add(new CMigrationTask(u"MyComputer", u"", u"My Computer", 0));
    tasks->Add(new CMigrationTask(u"Drive c:", u"MyComputer", u"Local Disk (C:)", 0));
    SmartPtr<UIBase::CUiNodeTree> tree = new UIBase::CUiNodeTree();
    EXPECT_EQ(tree->GenerateTree(tasks), 1);
    // No task in the list has the id "Drive x:", so the link cannot be made and the tree throws,
    // although the same list without this entry was accepted above.
    tasks->Add(new CMigrationTask(u"Folder x:\\y", u"Drive x:", u"y", 0));
    ExpectThrows<Base::Exception>([&] { tree->GenerateTree(tasks); },
                                  u"could not build tree, since node contains undefined parent!");
}

// ---- Folders and pairs ------------------------------------------------------------------

TEST(MigrationFolder, ArgumentsAndSharedExclusionList) {
    using E = Base::ArgumentNullException;
    ExpectThrows<E>([] { SmartPtr<CMigrationFolder> f = new CMigrationFolder(u""); },
                    u"Argument folder is NULL or empty");
    SmartPtr<CMigrationFolder> f = new CMigrationFolder(u"C:\\Data");
    ASSERT_TRUE(f->ExcludedSubfolders);
    EXPECT_EQ(f->ExcludedSubfolders->get_Count(), 0);
    // The setter is looser than the constructor: it refuses null but accepts an empty string,
    // which the constructor rejects. The pair test further down relies on this to build an empty
    // destination.
    ExpectThrows<E>([&] { f->set_Folder(String(nullptr)); }, u"Argument val is NULL");
    f->set_Folder(u"");
    EXPECT_EQ(f->get_Folder(), String(u""));
    ExpectThrows<E>([&] { f->set_ExcludedSubfolders(nullptr); }, u"Argument val is NULL");
    // The folder keeps the caller's list and not a copy. "My Music" is added after the list was
    // set, and the folder still counts one entry, so later changes by the caller take effect in
    // the folder too.
    SmartPtr<Base::List<String>> names = new Base::List<String>();
    f->set_ExcludedSubfolders(names);
    names->Add(u"My Music");
    EXPECT_EQ(f->get_ExcludedSubfolders().Get(), names.Get());
    EXPECT_EQ(f->ExcludedSubfolders->get_Count(), 1);

    // Both arguments are null and the source is named, so it is checked first.
    ExpectThrows<E>([&] { SmartPtr<CMigrationFolderPair> p = new CMigrationFolderPair(nullptr, nullptr); },
                    u"Argument sourceFolder is NULL");
    ExpectThrows<E>([&] { SmartPtr<CMigrationFolderPair> p = new CMigrationFolderPair(f, nullptr); },
                    u"Argument destFolder is NULL");
}

TEST(FolderMigrationTask, PrepareRefusesPairsItCannotCopy) {
    SmartPtr<NullSystem> a = new NullSystem(), b = new NullSystem();
    SmartPtr<UnusedHandler> h = new UnusedHandler();
    struct Case {
        const char16_t* source;
        const char16_t* dest;
    };
    // Each row has one side that cannot be used and one ordinary side, so a refusal points to the
    // bad side. The paths must be normalized before the root check: "C:\home\.." goes up one level
    // to C:\, and "C:\home\bob\..\.." goes up two to the same place.
    const Case cases[] = {
        {u"d:\\", u"C:\\home\\bob\\Documents"},
        {u"C:\\home\\alice\\Documents", u"d:\\"},
        {u"%CSIDL_FAVORITES%", u"C:\\home\\bob\\Favorites"},
        {u"C:\\home\\alice\\Favorites", u"%CSIDL_FAVORITES%"},
        {u"C:\\home\\alice\\Documents", u""},
        {u"\\\\server\\share\\x", u"C:\\x"},
        // Drive roots however they are spelt.
        {u"C:\\.", u"C:\\home\\bob\\x"},
        {u"C:/.", u"C:\\home\\bob\\x"},
        {u"C:\\home\\..", u"C:\\home\\bob\\x"},
        {u"C:\\home\\alice\\x", u"C:\\home\\bob\\..\\.."},
        {u"C:\\home\\alice\\x", u"c://"},
    };
    // A task without pairs is refused too, as it has nothing to copy.
    SmartPtr<CFolderMigrationTask> none = new CFolderMigrationTask(u"Folder c:\\x", u"Drive c:", u"x", 0);
    EXPECT_EQ(none->Initialize(a.Get(), b.Get(), h.Get()), 0);
    for (const Case& c : cases) {
        SmartPtr<CFolderMigrationTask> task = new CFolderMigrationTask(u"Folder c:\\x", u"Drive c:", u"x", 0);
        // The constructor throws on an empty folder, so the destination starts with a filler path
        // and gets its real value through the setter.
        SmartPtr<CMigrationFolder> dest = new CMigrationFolder(u"C:\\placeholder");
        dest->set_Folder(c.dest);
        task->FolderPairs->Add(new CMigrationFolderPair(new CMigrationFolder(c.source), dest));
        EXPECT_EQ(task->Initialize(a.Get(), b.Get(), h.Get()), 0) << Utf8(c.source) << " -> " << Utf8(c.dest);
    }
    // One bad pair among good ones fails the task as well.
    SmartPtr<CFolderMigrationTask> mixed = new CFolderMigrationTask(u"Folder c:\\x", u"Drive c:", u"x", 0);
    mixed->FolderPairs->Add(new CMigrationFolderPair(new CMigrationFolder(u"C:\\a"), new CMigrationFolder(u"C:\\b")));
    // The source of this second pair is a drive root, which spoils the task although the first
    // pair is fine.
    mixed->FolderPairs->Add(new CMigrationFolderPair(new CMigrationFolder(u"c:\\"), new CMigrationFolder(u"C:\\b")));
    // The check works before Initialize() has run, so it needs the pairs alone and neither of the
    // systems.
    EXPECT_EQ(mixed->HasUsablePairs(), 0);
    EXPECT_EQ(mixed->Initialize(a.Get(), b.Get(), h.Get()), 0);
}

// ---- Drive task -------------------------------------------------------------------------

TEST(DriveMigrationTask, DriveSettersStoreDriveNamesAsGiven) {
    // A drive that was not set reads as an empty string and not as null; both properties of the
    // value are checked.
    SmartPtr<CDriveMigrationTask> drive = new CDriveMigrationTask(u"Drive c:", u"MyComputer", u"Local Disk (C:)");
    EXPECT_EQ(drive->get_SourceDrive(), String(u""));
    EXPECT_FALSE(drive->get_SourceDrive().IsNull());
    EXPECT_EQ(drive->get_DestDrive(), String(u""));
    // Either case is accepted and kept as typed. The loop ends on "D:", the value that the refused
    // calls below must leave in place.
    for (const char16_t* ok : {u"d:", u"D:"}) {
        drive->set_DestDrive(ok);
        EXPECT_EQ(drive->get_DestDrive(), String(ok));
    }
    // A valid name is exactly one letter and a colon. These break the rule by a trailing
    // backslash, a second letter, a digit and an empty text. The setter has to validate before it
    // stores, or the old drive would be lost.
    for (const char16_t* bad : {u"d:\\", u"dd:", u"1:", u""}) {
        ExpectThrows<Base::InvalidArgumentException>([&] { drive->set_DestDrive(bad); },
                                                     u"val is not a valid drive string");
        EXPECT_EQ(drive->get_DestDrive(), String(u"D:"));
        ExpectThrows<Base::InvalidArgumentException>([&] { drive->set_SourceDrive(bad); },
                                                     u"val is not a valid drive string");
    }
    // Null gets the same exception as a malformed name, not the null argument exception used
    // elsewhere in these tests.
    ExpectThrows<Base::InvalidArgumentException>([&] { drive->set_SourceDrive(String(nullptr)); },
                                                 u"val is not a valid drive string");
    drive->set_SourceDrive(u"c:");
    EXPECT_EQ(drive->get_SourceDrive(), String(u"c:"));
    // The base bodies: nothing to copy, never a failure.
    SmartPtr<NullSystem> a = new NullSystem();
    SmartPtr<UnusedHandler> h = new UnusedHandler();
    // One system may serve as source and destination, and Initialize() succeeds although no
    // destination drive is valid yet beyond the "D:" set above.
    EXPECT_EQ(drive->Initialize(a.Get(), a.Get(), h.Get()), 1);
    uint64_t bytes = 5;
    EXPECT_EQ(drive->PerformEstimation(bytes, nullptr, nullptr), 1);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(drive->Run(nullptr, nullptr), 1);
}

// Builds a folder task with one pair for each destination, so the length of the list decides how
// many pairs it has. Every source is c:\src, which differs from the destinations on purpose: the
// expected results below can then come only from the destination paths.
SmartPtr<CFolderMigrationTask> FolderTask(const char16_t* id, const char16_t* parent, std::vector<const char16_t*> dests) {
    SmartPtr<CFolderMigrationTask> t = new CFolderMigrationTask(id, parent, u"n", 0);
    for (const char16_t* d : dests)
        t->FolderPairs->Add(new CMigrationFolderPair(new CMigrationFolder(u"c:\\src"), new CMigrationFolder(d)));
    return t;
}

String DestOf(const SmartPtr<CFolderMigrationTask>& t, int pair = 0) {
    return t->FolderPairs->get_Item(pair)->DestFolder->Folder;
}

// Each task in the list stands for one condition of the update. A folder moves when its parent id
// names this drive, it has exactly one pair and its destination is more than a drive root. The
// others must come out unchanged.
TEST(DriveMigrationTask, UpdateChildTasksMovesOnlyItsOwnSinglePairFolders) {
    SmartPtr<CDriveMigrationTask> drive = new CDriveMigrationTask(u"Drive c:", u"MyComputer", u"Local Disk (C:)");
    drive->set_SourceDrive(u"c:");
    SmartPtr<CFolderMigrationTask> data = FolderTask(u"Folder c:\\Data", u"Drive c:", {u"c:\\Data"});
    SmartPtr<CFolderMigrationTask> pictures =
        FolderTask(u"Folder c:\\Users Backup", u"Drive c:", {u"c:\\Users Backup\\Pictures"});
    // The parent id differs from the drive's id in case only, and the folder still has to move.
    SmartPtr<CFolderMigrationTask> upper = FolderTask(u"Folder c:\\Work", u"DRIVE C:", {u"c:\\Work"});
    // The destination is on D:, not on the source drive c:. It still moves, so the update replaces
    // whatever drive letter is there.
    SmartPtr<CFolderMigrationTask> added =
        FolderTask(u"UserAddedFolder C:\\Projects", u"Drive c:", {u"D:\\Old\\Projects"});
    SmartPtr<CFolderMigrationTask> other = FolderTask(u"Folder e:\\Backup", u"Drive e:", {u"c:\\Backup"});
    SmartPtr<CFolderMigrationTask> two = FolderTask(u"Folder c:\\Two", u"Drive c:", {u"c:\\Two", u"c:\\Too"});
    SmartPtr<CFolderMigrationTask> bare = FolderTask(u"Folder c:\\Bare", u"Drive c:", {u"c:\\"});
    SmartPtr<CFolderMigrationTask> none = FolderTask(u"Folder c:\\None", u"Drive c:", {});
    // A child of the drive that is not a folder task has no pairs to look at and must be passed
    // over.
    SmartPtr<CMigrationTask> group = new CMigrationTask(u"Group", u"Drive c:", u"g", 0);
    SmartPtr<TaskList> tasks = new TaskList();
    // The drive itself is in the list as well, as it would be in a full task list, and the update
    // has to step over it.
    for (SmartPtr<CMigrationTask> t : std::vector<SmartPtr<CMigrationTask>>{
             drive.Get(), data.Get(), pictures.Get(), upper.Get(), added.Get(), other.Get(), two.Get(), bare.Get(),
             none.Get(), group})
        tasks->Add(t);

    // No destination drive is set at this point, so the null check must come before the early exit
    // for a missing drive.
    ExpectThrows<Base::ArgumentNullException>([&] { drive->UpdateChildTasks(nullptr); }, u"Argument tasks is NULL");
    // No destination drive yet: nothing changes.
    drive->UpdateChildTasks(tasks);
    EXPECT_EQ(DestOf(data), String(u"c:\\Data"));

    // Only the drive part changes: "c:\Users Backup\Pictures" becomes "e:\Users Backup\Pictures",
    // and the folders below it stay.
    drive->set_DestDrive(u"e:");
    drive->UpdateChildTasks(tasks);
    EXPECT_EQ(DestOf(data), String(u"e:\\Data"));
    EXPECT_EQ(DestOf(pictures), String(u"e:\\Users Backup\\Pictures"));
    EXPECT_EQ(DestOf(upper), String(u"e:\\Work"));
    EXPECT_EQ(DestOf(added), String(u"e:\\Old\\Projects"));
    EXPECT_EQ(DestOf(other), String(u"c:\\Backup"));
    EXPECT_EQ(DestOf(two, 0), String(u"c:\\Two"));
    EXPECT_EQ(DestOf(two, 1), String(u"c:\\Too"));
    EXPECT_EQ(DestOf(bare), String(u"c:\\"));

    // The drive as stored, in its case.
    drive->set_DestDrive(u"F:");
    // This update starts from e:\Data, the result of the previous one, so the drive can be changed
    // again and again.
    drive->UpdateChildTasks(tasks);
    EXPECT_EQ(DestOf(data), String(u"F:\\Data"));
}

// ---- Agent base -------------------------------------------------------------------------

TEST(MigrationAgent, InitializeChecksBothSystemsThenCallsTheHook) {
    class Agent : public OrvelleLib::CMigrationAgent {
    public:
        // The test sets this to choose what the hook returns; the counter below shows whether the
        // hook ran at all.
        int hookResult = 1;
        int hookCalls = 0;
        SmartPtr<TaskList> DetectTasks() override { return nullptr; }
        int OnInitialize() override {
            ++hookCalls;
            return hookResult;
        }
    };
    SmartPtr<Agent> agent = new Agent();
    SmartPtr<NullSystem> s = new NullSystem();
    ExpectThrows<Base::ArgumentNullException>([&] { agent->Initialize(nullptr, nullptr); },
                                              u"Argument sourceSystem is NULL");
    ExpectThrows<Base::ArgumentNullException>([&] { agent->Initialize(s.Get(), nullptr); },
                                              u"Argument destSystem is NULL");
    // Failed argument checks leave the agent uninitialized and never reach the hook.
    EXPECT_EQ(agent->get_Initialized(), 0);
    EXPECT_EQ(agent->hookCalls, 0);
    agent->hookResult = 0;
    // The hook's 0 becomes the result, yet the agent counts as initialized afterwards. The flag
    // therefore tells that the systems were accepted, not that the hook succeeded.
    EXPECT_EQ(agent->Initialize(s.Get(), s.Get()), 0);
    EXPECT_EQ(agent->get_Initialized(), 1);
    EXPECT_EQ(agent->hookCalls, 1);
}

}  // namespace
