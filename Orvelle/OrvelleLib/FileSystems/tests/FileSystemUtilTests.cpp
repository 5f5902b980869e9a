// New folder names, folders under their own names, the MIME database
// reader, and the file-type name and icon caches.
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "OrvelleLib/FileSystems/FileSystemUtil.h"
#include "OrvelleLib/FileSystems/FileTypeIconCacheEx.h"
#include "OrvelleLib/FileSystems/FileTypeNameCache.h"
#include "OrvelleLib/FileSystems/MimeDatabase.h"
#include "OrvelleTestSupport.h"
#include "RemoteFsTestSupport.h"

using namespace OrvelleLib;
using Base::SmartPtr;
using Base::String;
using orvtest::ExpectThrows;
namespace stdfs = std::filesystem;

namespace {

// ---- GetNewFolderName -------------------------------------------------------------------

class NewFolderName : public orvtest::LocalDriveTest {};

// Grows one folder step by step and asks again after each change. The bare name comes first, then
// the suffix counts up from 1, and the first candidate that no entry holds is returned.
TEST_F(NewFolderName, FirstFreeNameCountsFoldersAndFiles) {
    stdfs::create_directories(Native("work"));
    EXPECT_EQ(CFileSystemUtil::GetNewFolderName(m_fs, u"C:\\work"), String(u"New Folder"));

    stdfs::create_directories(Native("work/New Folder"));
    stdfs::create_directories(Native("work/New Folder (1)"));
    // The bare name and "(1)" are taken by now, so the count stops at "(2)".
    EXPECT_EQ(CFileSystemUtil::GetNewFolderName(m_fs, u"C:\\work"), String(u"New Folder (2)"));

    // A file with the candidate's name takes the name as well.
    hvtest::WriteFile(Native("work/New Folder (2)"), "not a folder");
    EXPECT_EQ(CFileSystemUtil::GetNewFolderName(m_fs, u"C:\\work"), String(u"New Folder (3)"));
    // Names are looked up without case, as the new folder would be.
    stdfs::create_directories(Native("work/new folder (3)"));
    // The bare name, "(1)", the file "(2)" and the lower-case "(3)" are all taken here. An exact
    // comparison would have offered "New Folder (3)" again.
    EXPECT_EQ(CFileSystemUtil::GetNewFolderName(m_fs, u"C:\\work"), String(u"New Folder (4)"));

    // The root path already ends in a backslash. Its one entry is "work", so the bare name is
    // free, and the result is the name alone without the parent's path.
    EXPECT_EQ(CFileSystemUtil::GetNewFolderName(m_fs, u"C:\\"), String(u"New Folder"));
}

// A parent that is missing or is a file gives a null String, not an empty one and not an
// exception, so a caller has to test IsNull before building a path from the result.
TEST_F(NewFolderName, NoNameForAMissingParentOrAFile) {
    hvtest::WriteFile(Native("file.txt"), "f");
    EXPECT_TRUE(CFileSystemUtil::GetNewFolderName(m_fs, u"C:\\missing").IsNull());
    EXPECT_TRUE(CFileSystemUtil::GetNewFolderName(m_fs, u"C:\\file.txt").IsNull());
}

TEST(NewFolderNameArgs, ChecksAndExhaustion) {
    // Both arguments are null and the message names the file system, so that argument is checked
    // before the path.
    ExpectThrows<Base::ArgumentNullException>([] { CFileSystemUtil::GetNewFolderName(nullptr, nullptr); },
                                              u"Argument FileSystem is NULL");
    SmartPtr<orvtest::FakeFileSystem> fs = new orvtest::FakeFileSystem();
    fs->info = CFileSystemInfo::MakeWindows();
    // The cast gives both list elements the type const char16_t*. A plain nullptr beside the
    // literal would leave the element type of the braced list undeducible.
    for (const char16_t* bad : {static_cast<const char16_t*>(nullptr), u""}) {
        ExpectThrows<Base::ArgumentNullException>([&] { CFileSystemUtil::GetNewFolderName(fs, bad); },
                                                  u"Argument DirFullPath is NULL or empty");
    }
    // Every one of the 10000 candidates taken: no name.
    fs->attributes[u"D:\\x"] = 0x10;
    fs->attributes[u"D:\\x\\New Folder"] = 0x10;
    // The suffixes 1 to 9999 plus the bare name make the 10000 candidates. They are entries in the
    // fake's map, so no real folders are needed.
    for (int i = 1; i < 10000; ++i)
        fs->attributes[std::u16string(String::Format(u"D:\\x\\New Folder (%d)", i).View())] = 0x10;
    EXPECT_TRUE(CFileSystemUtil::GetNewFolderName(fs, u"D:\\x").IsNull());
    // Freeing just the last candidate shows that 9999 itself is still tried. A limit one too low
    // would return null here too.
    fs->attributes.erase(u"D:\\x\\New Folder (9999)");
    EXPECT_EQ(CFileSystemUtil::GetNewFolderName(fs, u"D:\\x"), String(u"New Folder (9999)"));
}

// ---- Folders under their own names --------------------------------------------------------

// This computer's file system and the one it serves to the other computer.
class FolderUnderOwnName : public rfstest::RemoteDriveTest {};

// Runs eight cases on two file systems and sets three kinds of look-up against each other.
// FolderExistsUnderOwnName wants the last name exactly, FolderExists and GetFiles also accept a
// single twin in another case, and CreateFolder is stopped just by an entry with the exact name.
TEST_F(FolderUnderOwnName, ExactNamesTwinsAndTypedNames) {
    // Each folder made holds a file "in-<its name>", so a listing shows
    // which folder a path reached.
    struct Case {
        const char* name;
        // An empty list leaves C:\work with nothing but its own marker file "in-work".
        std::vector<std::string> folders;  // below C:\work
        const char16_t* path;
        // Just the last name has to match exactly: C:\WORK\Documents gives 1 although the folder
        // above is "work" on disk.
        int underOwnName;
        // With "Data" and "data" present, the path "DATA" gives 0, because neither twin is exact
        // and the look-up does not pick one of them.
        int exists;                 // FolderExists: found through the look-up
        // "" stands for a null list, which is not the same as the empty list a folder without
        // files gives.
        const char* listed;         // the file GetFiles of the path gives, "" for none
        int created;                // CreateFolder of the path
        const char* createdFolder;  // below C:\work, the folder it made
    } cases[] = {
        {"the exact name", {"data"}, u"C:\\work\\data", 1, 1, "in-data", 0, ""},
        {"only a case twin", {"Data"}, u"C:\\work\\data", 0, 1, "in-Data", 1, "data"},
        {"two case twins", {"Data", "data"}, u"C:\\work\\data", 1, 1, "in-data", 0, ""},
        {"two case twins, neither exact", {"Data", "data"}, u"C:\\work\\DATA", 0, 0, "", 1, "DATA"},
        {"a typed name finds the unique twin", {"Documents"}, u"C:\\WORK\\documents", 0, 1, "in-Documents", 1,
         "documents"},
        {"a typed folder above the exact name", {"Documents"}, u"C:\\WORK\\Documents", 1, 1, "in-Documents", 0, ""},
        {"nothing of that name", {"Other"}, u"C:\\work\\data", 0, 0, "", 1, "data"},
        {"a file of that name", {}, u"C:\\work\\in-work", 0, 0, "", 0, ""},
    };
    for (bool served : {false, true}) {
        // The cast gives both arms of the conditional a common type, so the rest of the loop runs
        // unchanged against either file system.
        OrvelleLib::IFileSystem* fs = served ? static_cast<OrvelleLib::IFileSystem*>(m_remote.Get()) : m_fs.Get();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (served ? ", served" : ", this computer"));
            // CreateFolder changes the disk at the end of a round, so the tree is rebuilt first. A
            // "data" left over from one case would turn "only a case twin" into two twins in the
            // next.
            stdfs::remove_all(Native("work"));
            stdfs::create_directories(Native("work"));
            hvtest::WriteFile(Native("work/in-work"), "w");
            for (const std::string& f : c.folders) {
                stdfs::create_directories(Native("work/" + f));
                hvtest::WriteFile(Native("work/" + f + "/in-" + f), f);
            }
            // The look-ups come before CreateFolder, which would otherwise make the own name exist
            // and hide the difference between them.
            EXPECT_EQ(CFileSystemUtil::FolderExistsUnderOwnName(fs, c.path), c.underOwnName);
            EXPECT_EQ(fs->FolderExists(c.path), c.exists);
            SmartPtr<Base::List<SmartPtr<CFileInfo>>> files = fs->GetFiles(c.path);
            if (c.listed[0]) {
                // The assertions guard get_Item against a null or empty list. When one fails, the
                // test ends and the remaining cases are not run.
                ASSERT_TRUE(files);
                ASSERT_EQ(files->get_Count(), 1);
                EXPECT_EQ(files->get_Item(0)->Name.ToUtf8String(), c.listed);
            } else {
                EXPECT_FALSE(files);
            }
            EXPECT_EQ(fs->CreateFolder(c.path), c.created);
            // The code is read directly after the failed call, before another call can replace it.
            // A file in the way, as in the last case, gives the same code as a folder.
            if (!c.created) EXPECT_EQ(fs->GetLastError(), Win32::ERROR_ALREADY_EXISTS);
            if (c.createdFolder[0]) {
                // Made beside what was there, which stays as it was.
                EXPECT_TRUE(stdfs::is_directory(Native(std::string("work/") + c.createdFolder)));
                EXPECT_TRUE(stdfs::is_empty(Native(std::string("work/") + c.createdFolder)));
                EXPECT_EQ(CFileSystemUtil::FolderExistsUnderOwnName(fs, c.path), 1);
                // With the exact name present the look-up prefers it. In "only a case twin" the
                // same path listed "in-Data" before, and now it lists the new empty folder: a list
                // with 0 entries, not null.
                SmartPtr<Base::List<SmartPtr<CFileInfo>>> now = fs->GetFiles(c.path);
                ASSERT_TRUE(now);
                EXPECT_EQ(now->get_Count(), 0);
            }
            for (const std::string& f : c.folders)
                EXPECT_TRUE(stdfs::exists(Native("work/" + f + "/in-" + f))) << f;
        }
    }
}

// A null path simply gives 0 here, whereas GetNewFolderName throws for a null parent. A null file
// system throws in both.
TEST(FolderUnderOwnNameArgs, NullsAndRoots) {
    ExpectThrows<Base::ArgumentNullException>(
        [] { CFileSystemUtil::FolderExistsUnderOwnName(nullptr, u"C:\\x"); }, u"Argument FileSystem is NULL");
    SmartPtr<orvtest::FakeFileSystem> fs = new orvtest::FakeFileSystem();
    fs->info = CFileSystemInfo::MakeWindows();
    EXPECT_EQ(CFileSystemUtil::FolderExistsUnderOwnName(fs, nullptr), 0);
    fs->attributes[u"D:\\"] = 0x10;
    EXPECT_EQ(CFileSystemUtil::FolderExistsUnderOwnName(fs, u"D:\\"), 1);
    EXPECT_EQ(CFileSystemUtil::FolderExistsUnderOwnName(fs, u"E:\\"), 0);
}

// ---- The MIME database reader ---------------------------------------------------------

class MimeFixture : public ::testing::Test {
protected:
    // Writes two small MIME folders, "user" and "system", whose entries overlap on purpose. A
    // globs2 line holds weight, type and pattern, and sometimes flags after a further colon.
    MimeFixture() {
        m_user = (m_temp.path() / "user").string();
        m_system = (m_temp.path() / "system").string();
        stdfs::create_directories(m_user);
        stdfs::create_directories(m_system + "/text");
        stdfs::create_directories(m_system + "/image");
        // "*.tie" has weight 50 here and in the system file, with different types, so just the
        // order of the folders can decide between them.
        hvtest::WriteFile(m_user + "/globs2",
                          "# user overrides\n"
                          "50:application/x-mine:*.mine\n"
                          "50:text/x-tie:*.tie\n");
        // Besides plain entries this holds two weights for "*.log", an upper-case "*.JPG", a
        // case-sensitive "*.C" beside "*.c", a double extension, and a pattern with a second
        // wildcard. The last three lines are malformed: a type that is a path, a weight that is no
        // number, and a missing pattern.
        hvtest::WriteFile(m_system + "/globs2",
                          "# generated\n"
                          "80:text/html:*.html\n"
                          "60:text/x-log:*.log\n"
                          "50:text/plain:*.txt\n"
                          "50:text/plain:*.log\n"
                          "50:text/x-other-tie:*.tie\n"
                          "50:image/jpeg:*.JPG\n"
                          "50:text/x-csrc:*.c\n"
                          "50:text/x-c++src:*.C:cs\n"
                          "50:application/gzip:*.gz\n"
                          "50:application/x-compressed-tar:*.tar.gz\n"
                          "50:text/x-star:*.a*\n"
                          "50:../../etc/passwd:*.evil\n"
                          "oops:text/plain:*.bad\n"
                          "50:text/plain\n");
        hvtest::WriteFile(m_system + "/icons", "text/html:my-html-icon\n");
        // text/html has its own icon but no generic one, text/plain and image/jpeg have the
        // reverse, and application/gzip has neither, so the fallbacks can be told apart.
        hvtest::WriteFile(m_system + "/generic-icons", "text/plain:text-x-generic\nimage/jpeg:image-x-generic\n");
        hvtest::WriteFile(m_system + "/text/plain.xml",
                          "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                          "<mime-type xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\" type=\"text/plain\">\n"
                          "  <comment>plain text document</comment>\n"
                          "  <comment xml:lang=\"de\">Einfaches Textdokument</comment>\n"
                          "  <comment xml:lang=\"pt_BR\">Documento de Texto</comment>\n"
                          "  <acronym>TXT</acronym>\n"
                          "</mime-type>\n");
        // The "commentary" element comes first to catch a search that matches just the start of
        // the tag name. The text mixes named, decimal and hexadecimal character references.
        hvtest::WriteFile(m_system + "/text/html.xml",
                          "<mime-type type=\"text/html\"><commentary>no</commentary>"
                          "<comment>HTML &amp; &lt;web&gt; page &#233;&#x4E2D;</comment></mime-type>");
    }
    // Builds a new database on each call, with the user folder before the system folder, because
    // the earlier folder wins ties. An empty language selects the comment without xml:lang.
    SmartPtr<CMimeDatabase> Db(const std::string& language = "") {
        return new CMimeDatabase({m_user, m_system}, language);
    }

    hvtest::TempDir m_temp;
    std::string m_user;
    std::string m_system;
};

TEST_F(MimeFixture, TypesOfExtensions) {
    SmartPtr<CMimeDatabase> db = Db();
    struct Case {
        const char* extension;
        const char* type;
    };
    // ".log" has text/x-log with 60 against text/plain with 50, so the higher weight wins. ".jpg"
    // finds the pattern written "*.JPG", while ".c" is not taken by the case-sensitive "*.C". An
    // extension has to come with its dot: "txt" gives nothing.
    const Case cases[] = {
        {".txt", "text/plain"},   {".html", "text/html"},     {".log", "text/x-log"},     // higher weight wins
        {".tie", "text/x-tie"},   {".mine", "application/x-mine"},                      // earlier folder wins ties
        {".jpg", "image/jpeg"},   {".c", "text/x-csrc"},      {".gz", "application/gzip"},
        {".evil", ""},            {".bad", ""},               {".unknown", ""},
        {"", ""},                 {".", ""},                  {"txt", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(db->TypeOfExtension(c.extension), c.type) << c.extension;
}

TEST_F(MimeFixture, CommentsByLanguage) {
    EXPECT_EQ(Db()->CommentOf("text/plain"), "plain text document");
    // There is no "de_AT" comment, so the region is dropped and "de" matches. "fr" has no match at
    // all and falls back to the comment without a language.
    EXPECT_EQ(Db("de_AT")->CommentOf("text/plain"), "Einfaches Textdokument");
    EXPECT_EQ(Db("pt_BR")->CommentOf("text/plain"), "Documento de Texto");
    EXPECT_EQ(Db("fr")->CommentOf("text/plain"), "plain text document");
    // &#233; becomes the UTF-8 bytes C3 A9 and &#x4E2D; becomes E4 B8 AD.
    EXPECT_EQ(Db()->CommentOf("text/html"), "HTML & <web> page \xC3\xA9\xE4\xB8\xAD");
    // The type is known from globs2 but has no XML file, which gives an empty comment and no
    // error.
    EXPECT_EQ(Db()->CommentOf("image/jpeg"), "");
    EXPECT_EQ(Db()->CommentOf("../text/plain"), "");
    EXPECT_EQ(Db()->CommentOf("text"), "");

    // The encoding after the dot and the modifier after "@" are cut off. "C" and "POSIX" name no
    // language and give an empty string.
    EXPECT_EQ(CMimeDatabase::LanguageOfLocale("de_DE.UTF-8"), "de_DE");
    EXPECT_EQ(CMimeDatabase::LanguageOfLocale("sr_RS@latin"), "sr_RS");
    EXPECT_EQ(CMimeDatabase::LanguageOfLocale("C.UTF-8"), "");
    EXPECT_EQ(CMimeDatabase::LanguageOfLocale("POSIX"), "");
}

TEST_F(MimeFixture, IconNames) {
    SmartPtr<CMimeDatabase> db = Db();
    EXPECT_EQ(db->IconOf("text/html"), "my-html-icon");
    // Without an entry in "icons" the name is made from the type, with "-" in place of the slash.
    EXPECT_EQ(db->IconOf("text/plain"), "text-plain");
    EXPECT_EQ(db->GenericIconOf("text/plain"), "text-x-generic");
    // Without an entry in "generic-icons" the part before the slash gets "-x-generic" appended.
    EXPECT_EQ(db->GenericIconOf("application/gzip"), "application-x-generic");
    EXPECT_EQ(db->IconOf("bad"), "");
}

TEST(MimeDatabase, MissingFoldersGiveEmptyAnswers) {
    SmartPtr<CMimeDatabase> db = new CMimeDatabase({"/nonexistent/mime"}, "");
    EXPECT_EQ(db->TypeOfExtension(".txt"), "");
    EXPECT_EQ(db->CommentOf("text/plain"), "");
}

TEST(MimeDatabase, SystemDatabaseKnowsPlainText) {
    // The result depends on the machine, so the test is skipped where the shared database is not
    // installed.
    if (!stdfs::exists("/usr/share/mime/globs2")) GTEST_SKIP() << "no shared MIME database here";
    SmartPtr<CMimeDatabase> db = new CMimeDatabase({"/usr/share/mime"}, "");
    EXPECT_EQ(db->TypeOfExtension(".txt"), "text/plain");
    EXPECT_FALSE(db->CommentOf("text/plain").empty());
}

// ---- The type-name cache --------------------------------------------------------------

class CountingNameCache : public CFileTypeNameCache {
public:
    using CFileTypeNameCache::CFileTypeNameCache;
    std::vector<std::u16string> asked;

protected:
    // Records the extension and then asks the base class, so the results stay the real ones while
    // the list shows which look-ups the cache did not answer itself.
    String LookUpTypeName(const String& extension) override {
        asked.emplace_back(extension.View());
        return CFileTypeNameCache::LookUpTypeName(extension);
    }
};

TEST_F(MimeFixture, TypeNamesAreAskedOncePerExtension) {
    SmartPtr<CountingNameCache> cache = new CountingNameCache(Db());
    EXPECT_EQ(cache->GetTypeName(u"Notes.TXT"), String(u"plain text document"));
    EXPECT_EQ(cache->GetTypeName(u"notes.txt"), String(u"plain text document"));
    EXPECT_EQ(cache->GetTypeName(u"report.tar.gz"), String(u""));  // .gz has no comment here
    // An empty answer is remembered like a found one: "y.NOTHING" in the next call causes no
    // second look-up.
    EXPECT_EQ(cache->GetTypeName(u"x.nothing"), String(u""));
    EXPECT_EQ(cache->GetTypeName(u"y.NOTHING"), String(u""));
    EXPECT_EQ(cache->GetTypeName(u"README"), String(u""));
    EXPECT_EQ(cache->GetTypeName(u""), String(u""));
    // Even a null file name gives an empty String, not a null one.
    EXPECT_FALSE(cache->GetTypeName(nullptr).IsNull());
    // Eight calls lead to three look-ups. Names differing in case share one key, and names without
    // an extension cause no look-up.
    EXPECT_EQ(cache->asked, (std::vector<std::u16string>{u".txt", u".gz", u".nothing"}));

    EXPECT_EQ(CFileTypeNameCache::ExtensionOf(u"a.b.C"), String(u".c"));
    EXPECT_EQ(CFileTypeNameCache::ExtensionOf(u"none"), String(u""));
}

// ---- The type-icon cache ----------------------------------------------------------------

TEST_F(MimeFixture, TypeIconsFromTheDatabase) {
    SmartPtr<CFileTypeIconCacheEx> cache = new CFileTypeIconCacheEx(Db());
    SmartPtr<Platform::CIcon> txt = cache->LoadIcon(u".txt");
    ASSERT_TRUE(txt);
    EXPECT_EQ(txt->get_IconName(), String(u"text-plain"));
    EXPECT_EQ(txt->get_FallbackIconName(), String(u"text-x-generic"));
    SmartPtr<Platform::CIcon> html = cache->LoadIcon(u".html");
    ASSERT_TRUE(html);
    EXPECT_EQ(html->get_IconName(), String(u"my-html-icon"));
    // text/html has no generic entry, so its fallback is built from "text", the part before the
    // slash.
    EXPECT_EQ(html->get_FallbackIconName(), String(u"text-x-generic"));
    // An unknown, empty or null extension gives a null icon, so a caller has to check before using
    // it.
    EXPECT_FALSE(cache->LoadIcon(u".unknown"));
    EXPECT_FALSE(cache->LoadIcon(u""));
    EXPECT_FALSE(cache->LoadIcon(nullptr));

    // Through the base cache: one icon object per extension, whatever the case.
    SmartPtr<Platform::CIcon> a = cache->GetIcon(u"A.JPG");
    SmartPtr<Platform::CIcon> b = cache->GetIcon(u"b.jpg");
    ASSERT_TRUE(a);
    // Compares the pointers, not the icon names: both files must share the one cached object.
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_EQ(a->get_IconName(), String(u"image-jpeg"));
    EXPECT_FALSE(cache->GetIcon(u"noext"));
}

}  // namespace
