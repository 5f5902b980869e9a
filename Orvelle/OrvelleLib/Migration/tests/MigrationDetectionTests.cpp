// Detection of migration tasks between two computers with fake homes: the
// user-profile agent, the data-folders agent with its drive list and folder
// filter, and the detector that joins them; also with a lying peer.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "FileOperationTestSupport.h"
#include "MigrationTestSupport.h"
#include "OrvelleLib/Migration/DataFoldersAgent.h"
#include "OrvelleLib/FileSystems/DriveList.h"
#include "OrvelleLib/Migration/DriveMigrationTask.h"
#include "OrvelleLib/Migration/FolderMigrationTask.h"
#include "OrvelleLib/Migration/MigrationTaskDetector.h"
#include "OrvelleLib/Migration/UserProfileAgent.h"
#include "OrvelleTestSupport.h"
#include "TransportLog.h"

namespace {

using Base::SmartPtr;
using Base::String;
using migtest::FsSystem;
using OrvelleLib::CDataFoldersAgent;
using OrvelleLib::CDriveMigrationTask;
using OrvelleLib::CFolderMigrationTask;
using OrvelleLib::CMigrationTask;
using OrvelleLib::CMigrationTaskDetector;
using orvtest::ExpectThrows;
using TaskList = Base::List<SmartPtr<CMigrationTask>>;

std::string Utf8(const String& s) { return s.IsNull() ? std::string("(null)") : s.ToUtf8String(); }

// One line per task: id | parent | name | state [| source -> destination]
std::vector<std::string> Describe(const SmartPtr<TaskList>& tasks) {
    std::vector<std::string> out;
    if (!tasks) return out;
    for (int i = 0; i < tasks->get_Count(); ++i) {
        SmartPtr<CMigrationTask> t = tasks->get_Item(i);
        std::string line = Utf8(t->get_ID()) + " | " + Utf8(t->get_ParentID()) + " | " + Utf8(t->get_Name()) + " | " +
                           std::to_string(t->get_State());
        if (auto* drive = dynamic_cast<CDriveMigrationTask*>(t.Get()))
            line += " | " + Utf8(drive->get_SourceDrive()) + " -> " + Utf8(drive->get_DestDrive());
        if (auto* folder = dynamic_cast<CFolderMigrationTask*>(t.Get()))
            for (int p = 0; p < folder->FolderPairs->get_Count(); ++p)
                line += " | " + Utf8(folder->FolderPairs->get_Item(p)->SourceFolder->Folder) + " -> " +
                        Utf8(folder->FolderPairs->get_Item(p)->DestFolder->Folder);
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> Ids(const SmartPtr<TaskList>& tasks) {
    std::vector<std::string> out;
    if (tasks)
        for (int i = 0; i < tasks->get_Count(); ++i) out.push_back(Utf8(tasks->get_Item(i)->get_ID()));
    return out;
}

bool HasId(const SmartPtr<TaskList>& tasks, const std::string& id) {
    for (const std::string& s : Ids(tasks))
        if (s == id) return true;
    return false;
}

// A file system that forwards to another one and lies where a test says.
class LyingFs : public fotest::CountingFs {
public:
    using CountingFs::CountingFs;
    bool replaceRoots = false;
    std::vector<std::u16string> roots;
    std::u16string label;  // non-empty: every volume is named so
    int rootCalls = 0, listCalls = 0;

    SmartPtr<Base::List<String>> GetDriveRoots() override {
        ++rootCalls;
        if (!replaceRoots) return CountingFs::GetDriveRoots();
        SmartPtr<Base::List<String>> l = new Base::List<String>();
        for (auto& r : roots) l->Add(String(std::u16string_view(r)));
        return l;
    }
    SmartPtr<Platform::CVolumeInformation> GetVolumeInformation_(const char16_t* root) override {
        if (label.empty()) return CountingFs::GetVolumeInformation_(root);
        return new Platform::CVolumeInformation(label.c_str(), 1, 2);
    }
    SmartPtr<fotest::FileList> GetSubFolders(const char16_t* p) override {
        ++listCalls;
        return CountingFs::GetSubFolders(p);
    }
};

SmartPtr<OrvelleLib::CFileInfo> FolderInfo(const char16_t* name) {
    return new OrvelleLib::CFileInfo(name, 0, Win32::FILETIME{}, Win32::FILETIME{}, Win32::FILETIME{},
                                     Win32::FILE_ATTRIBUTE_DIRECTORY);
}

class MigrationDetection : public migtest::MigrationComputersTest {
protected:
    // A's drives as the scenario wants them.
    void StandardDrives() {
        for (const char* d : {"Data/Work", "bin", "usr", "opt", "tmp", "media", "Windows", "Program Files (x86)",
                              "Users", "$WINDOWS.~BT", "Sandboxed/Sandbox", ".hidden"})
            std::filesystem::create_directories(A.C(d));
        Touch(A.C("Data/report.txt"));
        std::filesystem::create_directories(A.E("Backup"));
    }

    std::string Label(migtest::Computer& c, const char16_t* root, const char* upper) {
        SmartPtr<Platform::CVolumeInformation> v = c.fs->GetVolumeInformation_(root);
        std::string label = v && v->Name.get_Length() > 0 ? Utf8(v->Name) : "Local Disk";
        return label + " (" + upper + ")";
    }

    std::vector<std::string> Expected(const std::string& docsDest = "C:\\home\\bob\\Documents") {
        return {
            "UserProfile alice | (null) | alice | 1",
            "UserProfile DataFolder %CSIDL_MYDOCUMENTS% | UserProfile alice | Documents | 1 | "
            "C:\\home\\alice\\Documents -> " + docsDest,
            "UserProfile DataFolder %CSIDL_MYPICTURES% | UserProfile alice | Pictures | 1 | "
            "C:\\home\\alice\\Pictures -> C:\\home\\bob\\Bilder",
            "UserProfile DataFolder %CSIDL_DOWNLOADS% | UserProfile alice | Downloads | 1 | "
            "C:\\home\\alice\\Downloads -> C:\\home\\bob\\Downloads",
            "UserProfile DataFolder %CSIDL_DESKTOP% | UserProfile alice | Desktop | 1 | "
            "C:\\home\\alice\\Desktop -> C:\\home\\bob\\Desktop",
            "MyComputer | (null) | My Computer | 0",
            "Drive c: | MyComputer | " + Label(A, u"c:", "C:") + " | 0 | c: -> c:",
            "Folder c:\\Data | Drive c: | Data | 0 | c:\\Data -> c:\\Data",
            "Drive e: | MyComputer | " + Label(A, u"e:", "E:") + " | 0 | e: -> c:",
            "Folder e:\\Backup | Drive e: | Backup | 0 | e:\\Backup -> c:\\Backup",
        };
    }

    SmartPtr<TaskList> Detect(SmartPtr<OrvelleLib::ISystem> source, SmartPtr<OrvelleLib::ISystem> dest,
                              int expectInit = 1) {
        SmartPtr<CMigrationTaskDetector> detector = new CMigrationTaskDetector();
        EXPECT_EQ(detector->Initialize(source, dest), expectInit);
        return detector->DetectTasks();
    }

    void StandardScenario() {
        StandardUserDirs();
        StandardDrives();
        StartPlatform(A);
        StartPlatform(B);
    }
};

TEST_F(MigrationDetection, NewComputerDetectsTheOldOnesTasksOverTheLink) {
    StandardScenario();
    ASSERT_TRUE(Serve(A));
    SmartPtr<TaskList> tasks = Detect(m_remote.Get(), LocalB());
    EXPECT_EQ(Describe(tasks), Expected());

    // Documents leaves the same four names out on both sides, one list.
    auto* docs = dynamic_cast<CFolderMigrationTask*>(tasks->get_Item(1).Get());
    ASSERT_NE(docs, nullptr);
    SmartPtr<OrvelleLib::CMigrationFolderPair> pair = docs->FolderPairs->get_Item(0);
    EXPECT_EQ(pair->SourceFolder->ExcludedSubfolders.Get(), pair->DestFolder->ExcludedSubfolders.Get());
    std::vector<std::string> names;
    for (int i = 0; i < pair->SourceFolder->ExcludedSubfolders->get_Count(); ++i)
        names.push_back(Utf8(pair->SourceFolder->ExcludedSubfolders->get_Item(i)));
    EXPECT_EQ(names, (std::vector<std::string>{"My Pictures", "My Music", "My Videos", "My Virtual Machines"}));
    auto* pictures = dynamic_cast<CFolderMigrationTask*>(tasks->get_Item(2).Get());
    ASSERT_NE(pictures, nullptr);
    EXPECT_EQ(pictures->FolderPairs->get_Item(0)->SourceFolder->ExcludedSubfolders->get_Count(), 0);
    EXPECT_EQ(docs->HasProperties, 1);
    EXPECT_EQ(docs->CanChangeDestination, 0);
    auto* data = dynamic_cast<CFolderMigrationTask*>(tasks->get_Item(7).Get());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->HasProperties, 1);
    EXPECT_EQ(data->CanChangeDestination, 1);
    EXPECT_EQ(tasks->get_Item(0)->HasProperties, 0);
}

TEST_F(MigrationDetection, OldComputerDetectsWithTheDestinationOverTheLink) {
    StandardScenario();
    ASSERT_TRUE(Serve(B));
    EXPECT_EQ(Describe(Detect(LocalA(), m_remote.Get())), Expected());
}

TEST_F(MigrationDetection, SourceWithoutUserNameOffersNoProfile) {
    StandardUserDirs();
    StandardDrives();
    StartPlatform(A, false);
    StartPlatform(B);
    SmartPtr<TaskList> tasks = Detect(LocalA(), LocalB());
    ASSERT_FALSE(Ids(tasks).empty());
    EXPECT_EQ(Ids(tasks).front(), "MyComputer");
    EXPECT_FALSE(HasId(tasks, "UserProfile DataFolder %CSIDL_MYDOCUMENTS%"));
}

TEST_F(MigrationDetection, DocumentsInASystemFolderAtTheRootOrMissingAreNotOffered) {
    StandardUserDirs();
    StandardDrives();
    std::filesystem::create_directories(A.C("etc"));
    const std::string kOthers =
        "XDG_PICTURES_DIR=\"$HOME/Pictures\"\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    const std::vector<std::string> documents = {
        "XDG_DOCUMENTS_DIR=\"" + A.C("etc").string() + "\"\n",       // system attribute there
        "XDG_DOCUMENTS_DIR=\"" + A.C().string() + "\"\n",            // the drive root
        "XDG_DOCUMENTS_DIR=\"$HOME/Missing\"\n",                     // no such folder
        "XDG_DOCUMENTS_DIR=\"" + A.C("usr/share/doc").string() + "\"\n",  // below the system folder
        "XDG_DOCUMENTS_DIR=\"" + A.C("home").string() + "\"\n",      // the profiles folder
    };
    std::filesystem::create_directories(A.C("usr/share/doc"));
    StartPlatform(B);
    for (const std::string& line : documents) {
        WriteUserDirs(A, line + kOthers);
        StartPlatform(A);
        SmartPtr<TaskList> tasks = Detect(LocalA(), LocalB());
        EXPECT_FALSE(HasId(tasks, "UserProfile DataFolder %CSIDL_MYDOCUMENTS%")) << line;
        EXPECT_TRUE(HasId(tasks, "UserProfile DataFolder %CSIDL_MYPICTURES%")) << line;
    }
}

TEST_F(MigrationDetection, DriveFoldersAreNeverMigratedIntoSystemOrProfilesFolders) {
    StandardScenario();
    for (const char* d : {"etc", "home", "Backup"}) std::filesystem::create_directories(A.E(d));
    std::filesystem::create_directories(B.C("etc"));
    SmartPtr<TaskList> tasks = Detect(LocalA(), LocalB());
    EXPECT_TRUE(HasId(tasks, "Folder e:\\Backup"));
    EXPECT_FALSE(HasId(tasks, "Folder e:\\etc"));
    EXPECT_FALSE(HasId(tasks, "Folder e:\\home"));
}

// The other profile folders inside Documents, directly or deeper down, are
// left out of Documents by their path below it.
TEST_F(MigrationDetection, ProfileFoldersInsideDocumentsAreLeftOutOfDocuments) {
    struct Case {
        const char* userDirs;
        std::vector<std::string> folders;  // below the home
        std::vector<std::string> excluded, notExcluded;
    } cases[] = {
        {"XDG_PICTURES_DIR=\"$HOME/Documents/Photos\"\n", {"Documents/Photos"}, {"Photos"}, {}},
        {"XDG_PICTURES_DIR=\"$HOME/Documents/Media/Pictures\"\nXDG_MUSIC_DIR=\"$HOME/Documents/Media/Audio/Music\"\n",
         {"Documents/Media/Pictures", "Documents/Media/Audio/Music"},
         {"Media\\Pictures", "Media\\Audio\\Music"},
         {"Media", "Pictures", "Music"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.userDirs);
        StandardScenario();
        WriteUserDirs(A, std::string("XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n") +
                             "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n" + c.userDirs);
        for (const std::string& f : c.folders) std::filesystem::create_directories(A.Home(f));
        StartPlatform(A);
        SmartPtr<TaskList> tasks = Detect(LocalA(), LocalB());
        ASSERT_TRUE(HasId(tasks, "UserProfile DataFolder %CSIDL_MYPICTURES%"));
        CFolderMigrationTask* docs = nullptr;
        for (int i = 0; i < tasks->get_Count(); ++i)
            if (Utf8(tasks->get_Item(i)->get_ID()) == "UserProfile DataFolder %CSIDL_MYDOCUMENTS%")
                docs = dynamic_cast<CFolderMigrationTask*>(tasks->get_Item(i).Get());
        ASSERT_NE(docs, nullptr);
        std::vector<std::string> names;
        const auto& excluded = docs->FolderPairs->get_Item(0)->SourceFolder->ExcludedSubfolders;
        for (int i = 0; i < excluded->get_Count(); ++i) names.push_back(Utf8(excluded->get_Item(i)));
        for (const std::string& e : c.excluded) EXPECT_NE(std::find(names.begin(), names.end(), e), names.end()) << e;
        for (const std::string& e : c.notExcluded)
            EXPECT_EQ(std::find(names.begin(), names.end(), e), names.end()) << e;
    }
}

TEST_F(MigrationDetection, DestinationWithoutDesktopGetsNoDesktopTask) {
    StandardScenario();
    WriteUserDirs(B, "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    StartPlatform(B);
    SmartPtr<TaskList> tasks = Detect(LocalA(), LocalB());
    EXPECT_FALSE(HasId(tasks, "UserProfile DataFolder %CSIDL_DESKTOP%"));
    EXPECT_TRUE(HasId(tasks, "UserProfile DataFolder %CSIDL_MYPICTURES%"));
}

TEST_F(MigrationDetection, DriveRootsDecideWhetherAnythingIsOffered) {
    StandardScenario();
    // A destination without drives fails the detector (the data-folders
    // agent cannot initialise); the profile agent still initialised first.
    SmartPtr<LyingFs> noDrives = new LyingFs(B.fs.Get());
    noDrives->replaceRoots = true;
    SmartPtr<CMigrationTaskDetector> detector = new CMigrationTaskDetector();
    EXPECT_EQ(detector->Initialize(LocalA(), new FsSystem(noDrives.Get())), 0);
    EXPECT_EQ(detector->get_Agents()->get_Item(0)->get_Initialized(), 1);
    EXPECT_EQ(detector->get_Agents()->get_Item(1)->get_Initialized(), 1);

    // A source without drives: no MyComputer at all, the profile still there.
    SmartPtr<LyingFs> sourceNoDrives = new LyingFs(A.fs.Get());
    sourceNoDrives->replaceRoots = true;
    SmartPtr<TaskList> tasks = Detect(new FsSystem(sourceNoDrives.Get()), LocalB());
    EXPECT_FALSE(HasId(tasks, "MyComputer"));
    EXPECT_TRUE(HasId(tasks, "UserProfile alice"));

    // A labelled volume is named after its label.
    SmartPtr<LyingFs> labelled = new LyingFs(A.fs.Get());
    labelled->label = u"Backup";
    SmartPtr<CDataFoldersAgent> agent = new CDataFoldersAgent();
    ASSERT_EQ(agent->Initialize(new FsSystem(labelled.Get()), LocalB()), 1);
    SmartPtr<CDriveMigrationTask> e = agent->GetDriveMigrationTask(u"e:");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->get_Name(), String(u"Backup (E:)"));
    EXPECT_EQ(e->get_DestDrive(), String(u"c:"));
    EXPECT_FALSE(agent->GetDriveMigrationTask(u""));
}

TEST_F(MigrationDetection, NamesFromALyingPeerAreCheckedBeforeUse) {
    StandardScenario();
    // The extra names would give it more than its one "Sandbox" subfolder.
    std::filesystem::remove_all(A.C("Sandboxed"));
    SmartPtr<LyingFs> peer = new LyingFs(A.fs.Get());
    peer->replaceRoots = true;
    peer->roots = {u"c:", u"c:\\..", u"1:", u"zz"};
    for (const char16_t* n : {u"..", u".", u"a\\b", u"x/y", u" Data", u"Data ", u""})
        peer->extraFolders.push_back(FolderInfo(n));
    SmartPtr<TaskList> tasks;
    transporttest::TransportLog log;
    ASSERT_TRUE(log.Opened());
    ASSERT_NO_THROW(tasks = Detect(new FsSystem(peer.Get()), LocalB()));
    // A name that cannot be joined as it stands is not offered, and the
    // log says so; blanks at its ends are part of a name, joined exactly.
    for (const char* n : {"..", ".", "a\\b", "x/y", ""})
        EXPECT_EQ(log.Count(std::string("Migration: the folder name '") + n +
                            "' on c: cannot be joined into a path; it is not offered"),
                  1u)
            << n;
    std::vector<std::string> dataFolders;
    for (int i = 0; i < tasks->get_Count(); ++i) {
        SmartPtr<CMigrationTask> t = tasks->get_Item(i);
        if (auto* drive = dynamic_cast<CDriveMigrationTask*>(t.Get())) {
            EXPECT_EQ(drive->get_SourceDrive(), String(u"c:"));
        }
        auto* folder = dynamic_cast<CFolderMigrationTask*>(t.Get());
        if (!folder || t->get_ParentID() != u"Drive c:") continue;
        dataFolders.push_back(Utf8(folder->FolderPairs->get_Item(0)->DestFolder->Folder));
    }
    EXPECT_EQ(dataFolders, (std::vector<std::string>{"c:\\Data", "c:\\ Data", "c:\\Data "}));
    EXPECT_FALSE(HasId(tasks, "Drive e:"));

    // A destination that lies about its drives gets only its real ones used.
    SmartPtr<LyingFs> dest = new LyingFs(B.fs.Get());
    dest->replaceRoots = true;
    dest->roots = {u"c:\\..", u"zz", u"d:"};
    SmartPtr<OrvelleLib::CDriveList> drives = new OrvelleLib::CDriveList();
    ASSERT_EQ(drives->Initialize(dest.Get()), 1);
    EXPECT_EQ(drives->GetDestinationDrive(u"c:"), String(u"d:"));
    dest->roots = {u"zz"};
    EXPECT_EQ(drives->Initialize(dest.Get()), 0);
    EXPECT_EQ(drives->GetDestinationDrive(u"c:"), String(u""));
}

TEST_F(MigrationDetection, FolderFilterRefusesTheComputersOwnFolders) {
    StandardScenario();
    for (const char* d : {"root", "mnt", "Media2"}) std::filesystem::create_directories(A.C(d));
    std::filesystem::create_directories(A.E("tmp"));
    SmartPtr<OrvelleLib::CMigrationFolderFilter> filter = new OrvelleLib::CMigrationFolderFilter(A.fs.Get());
    struct Case {
        const char16_t* path;
        int included;
    };
    const Case cases[] = {
        {u"c:\\usr", 0},   {u"C:\\OPT", 0},   {u"c:\\home", 0},  {u"c:\\root", 0},   {u"c:\\tmp", 0},
        {u"c:\\media", 0}, {u"c:\\mnt", 0},   {u"c:\\bin", 0},   {u"c:\\Media2", 1}, {u"c:\\Data", 1},
        {u"e:\\tmp", 1},   {u"c:\\Sandboxed", 0},
    };
    for (const Case& c : cases) {
        String path(c.path);
        SmartPtr<OrvelleLib::CFileInfo> info = A.fs->GetFileInfo(path);
        ASSERT_TRUE(info) << Utf8(path);
        EXPECT_EQ(filter->IsFolderIncluded(path, info), c.included) << Utf8(path);
    }
}

// ---- The static operations the selection page calls -------------------------------------

TEST(UserProfileAgentStatics, AHomeBelowASystemFolderIsOffered) {
    SmartPtr<orvtest::FakeFileSystem> fs = new orvtest::FakeFileSystem();
    fs->variables = {{u"USERPROFILE", u"C:\\var\\home\\alice"}, {u"PROFILESFOLDER", u"C:\\var\\home"}};
    fs->attributes = {{u"C:\\var", 0x14}, {u"C:\\var\\home\\alice\\Documents", 0x10}, {u"C:\\var\\lib", 0x10}};
    EXPECT_TRUE(OrvelleLib::CUserProfileAgent::IsOfferableFolder(fs, u"C:\\var\\home\\alice\\Documents", true));
    EXPECT_FALSE(OrvelleLib::CUserProfileAgent::IsOfferableFolder(fs, u"C:\\var\\lib", true));
    EXPECT_FALSE(OrvelleLib::CUserProfileAgent::IsOfferableFolder(fs, u"C:\\var\\home\\alice\\..\\..\\lib", true));
}

TEST(DataFoldersAgentStatics, UserAddedFoldersAndIds) {
    SmartPtr<CMigrationTask> added = CDataFoldersAgent::GetUserAddedFolderMigrationTask(u"C:\\Projects", u"D:\\Old\\Projects");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->get_ID(), String(u"UserAddedFolder C:\\Projects"));
    EXPECT_EQ(added->get_ParentID(), String(u"Drive c:"));
    EXPECT_EQ(added->get_Name(), String(u"Projects"));
    EXPECT_EQ(added->get_State(), 1);
    auto* folder = dynamic_cast<CFolderMigrationTask*>(added.Get());
    ASSERT_NE(folder, nullptr);
    ASSERT_EQ(folder->FolderPairs->get_Count(), 1);
    EXPECT_EQ(folder->FolderPairs->get_Item(0)->DestFolder->Folder, String(u"D:\\Old\\Projects"));
    EXPECT_EQ(folder->FolderPairs->get_Item(0)->SourceFolder->ExcludedSubfolders->get_Count(), 0);

    EXPECT_FALSE(CDataFoldersAgent::GetUserAddedFolderMigrationTask(u"\\\\server\\share", u"D:\\x"));
    EXPECT_FALSE(CDataFoldersAgent::GetUserAddedFolderMigrationTask(u"C:\\x", u"relative"));
    String id = CDataFoldersAgent::GetFolderTaskID(u"C:\\Projects", 0);
    EXPECT_EQ(id, String(u"Folder C:\\Projects"));
    EXPECT_NE(id, String(u"Folder c:\\Projects"));
    EXPECT_EQ(String::CompareNoCase(id, String(u"Folder c:\\Projects")), 0);
    EXPECT_EQ(CDataFoldersAgent::GetDriveTaskID(u"e:"), String(u"Drive e:"));

    using E = Base::ArgumentNullException;
    ExpectThrows<E>([] { CDataFoldersAgent::GetDriveTaskID(u""); }, u"Argument drive is NULL or empty");
    ExpectThrows<E>([] { CDataFoldersAgent::GetFolderTaskID(String(nullptr), 1); }, u"Argument folder is NULL or empty");
    ExpectThrows<E>([] { CDataFoldersAgent::GetUserAddedFolderMigrationTask(u"", u"x"); },
                    u"Argument sourceFolder is NULL or empty");
    ExpectThrows<E>([] { CDataFoldersAgent::GetUserAddedFolderMigrationTask(u"C:\\x", u""); },
                    u"Argument destFolder is NULL or empty");
    ExpectThrows<E>([] { CDataFoldersAgent::GetFolderMigrationTask(u"", u"p", u"", u""); },
                    u"Argument id is NULL or empty");
    ExpectThrows<E>([] { CDataFoldersAgent::GetFolderMigrationTask(u"i", u"p", u"", u""); },
                    u"Argument sourceFolder is NULL or empty");
    ExpectThrows<E>([] { CDataFoldersAgent::GetFolderMigrationTask(u"i", u"p", u"c:\\x", u""); },
                    u"Argument destFolder is NULL or empty");
    // A drive root keeps its whole path as the name.
    EXPECT_EQ(CDataFoldersAgent::GetFolderMigrationTask(u"i", String(), u"c:\\", u"d:\\")->get_Name(), String(u"c:\\"));
    EXPECT_EQ(CDataFoldersAgent::GetFolderMigrationTask(u"i", String(), u"c:\\Data\\Work", u"d:\\x")->get_Name(),
              String(u"Data\\Work"));
}

TEST_F(MigrationDetection, EmptyRootOrParentThrowsBeforeAnyFileSystemCall) {
    StandardScenario();
    SmartPtr<LyingFs> source = new LyingFs(A.fs.Get());
    SmartPtr<CDataFoldersAgent> agent = new CDataFoldersAgent();
    ASSERT_EQ(agent->Initialize(new FsSystem(source.Get()), LocalB()), 1);
    const int before = source->listCalls;
    using E = Base::ArgumentNullException;
    ExpectThrows<E>([&] { agent->DetectRootFolderTasks(u"", u"Drive c:"); }, u"Argument driveRoot is NULL or empty");
    ExpectThrows<E>([&] { agent->DetectRootFolderTasks(u"c:", String(nullptr)); }, u"Argument parentID is NULL or empty");
    EXPECT_EQ(source->listCalls, before);
    // An agent that was never initialised offers nothing.
    SmartPtr<CDataFoldersAgent> fresh = new CDataFoldersAgent();
    EXPECT_FALSE(fresh->DetectTasks());
    SmartPtr<OrvelleLib::CUserProfileAgent> profile = new OrvelleLib::CUserProfileAgent();
    EXPECT_FALSE(profile->DetectTasks());
    SmartPtr<CMigrationTaskDetector> detector = new CMigrationTaskDetector();
    ASSERT_TRUE(detector->DetectTasks());
    EXPECT_EQ(detector->DetectTasks()->get_Count(), 0);
}

}  // namespace
