// The records that cross the file-system interface, their binary form, and
// the operations IFileSystem builds on the others.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Base/MemoryStream.h"
#include "OrvelleLib/FileSystems/DriveInfo.h"
#include "OrvelleLib/FileSystems/FileInfo.h"
#include "OrvelleLib/FileSystems/FileSystem.h"
#include "OrvelleLib/FileSystems/FileSystemInfo.h"
#include "OrvelleLib/FileSystems/Folder.h"
#include "OrvelleLib/FileSystems/VolumeInformation.h"
#include "OrvelleTestSupport.h"

using namespace OrvelleLib;
using Base::SmartPtr;
using Base::String;
using orvtest::ExpectThrows;
using orvtest::FakeFileSystem;

namespace {

// The low half comes first, as in the record: Ft(1, 100) stands for 100 x 2^32 + 1.
Win32::FILETIME Ft(uint32_t low, uint32_t high) { return Win32::FILETIME{low, high}; }

// Copies the bytes out, so the result stays valid after the array is released and can be compared
// or cut with plain vector operations.
std::vector<unsigned char> Bytes(Base::MemoryStream* s) {
    SmartPtr<Base::ByteArray> a = s->ToArray();
    return std::vector<unsigned char>(a->get_Data(), a->get_Data() + a->get_Length());
}

// Builds a new stream at each call, so every read starts at the beginning of the bytes.
SmartPtr<Base::MemoryStreamReadonly> Reader(const std::vector<unsigned char>& bytes) {
    SmartPtr<Base::ByteArray> a = new Base::ByteArray(bytes.data(), bytes.size());
    return new Base::MemoryStreamReadonly(a);
}

// A fake that already has its information. Tests about missing information or another separator
// make a FakeFileSystem themselves.
SmartPtr<FakeFileSystem> WindowsFake() {
    SmartPtr<FakeFileSystem> fs = new FakeFileSystem();
    fs->info = CFileSystemInfo::MakeWindows();
    return fs;
}

// ---- CFileInfo and its binary record -------------------------------------------------

TEST(FileInfoRecord, GoldenBytesInFieldOrder) {
    // Each field has its own values, so a swapped field, a swapped time half or a wrong byte order
    // changes the expected bytes. The size 0x0102030405060708 has to appear as 8, 7, 6 down to 1.
    SmartPtr<CFileInfo> info =
        new CFileInfo(u"ab", 0x0102030405060708ull, Ft(0x11, 0x12), Ft(0x21, 0x22), Ft(0x31, 0x32), 0x20);
    SmartPtr<Base::MemoryStream> s = new Base::MemoryStream();
    WriteFileInfo(s, info);
    const std::vector<unsigned char> expected = {
        6,    0,    0,    0,                              // N = 2 x 2 + 2
        'a',  0,    'b',  0,    0,    0,                  // name and NUL
        8,    7,    6,    5,    4,    3,    2,    1,      // Size
        0x11, 0,    0,    0,    0x12, 0,    0,    0,      // LastWriteTime (low, high)
        0x21, 0,    0,    0,    0x22, 0,    0,    0,      // LastAccessTime
        0x31, 0,    0,    0,    0x32, 0,    0,    0,      // CreationTime
        0x20, 0,    0,    0,                              // Attributes
    };
    EXPECT_EQ(Bytes(s), expected);
    // The fixed part is 4 (count) + 8 (size) + 3 x 8 (times) + 4 (attributes) = 40 bytes; "ab"
    // with its NUL adds 6.
    EXPECT_EQ(expected.size(), 40u + 6u);
}

TEST(FileInfoRecord, EmptyNameHasTwoBytesAndReadsBack) {
    SmartPtr<CFileInfo> info = new CFileInfo(u"", 0, Ft(0, 0), Ft(0, 0), Ft(0, 0), 0x10);
    SmartPtr<Base::MemoryStream> s = new Base::MemoryStream();
    WriteFileInfo(s, info);
    std::vector<unsigned char> bytes = Bytes(s);
    // The 40 fixed bytes plus the two of the NUL. The count is therefore 2, which keeps an empty
    // name apart from the null name that a count of 0 means.
    ASSERT_EQ(bytes.size(), 42u);
    EXPECT_EQ(bytes[0], 2);
    EXPECT_EQ(bytes[4], 0);
    EXPECT_EQ(bytes[5], 0);
    SmartPtr<CFileInfo> back = ReadFileInfo(Reader(bytes));
    ASSERT_TRUE(back);
    // An empty name has to come back as an empty string, not a null one.
    EXPECT_FALSE(back->Name.IsNull());
    EXPECT_EQ(back->Name.get_Length(), 0);
    EXPECT_EQ(back->Attributes, 0x10u);
}

TEST(FileInfoRecord, RoundTripKeepsEachTimeInItsField) {
    // All six time halves differ, so a reader that mixes up two times or their halves fails. The
    // name also has two letters outside ASCII.
    SmartPtr<CFileInfo> info = new CFileInfo(u"r\u00e9sum\u00e9.txt", 12345, Ft(1, 100), Ft(2, 200), Ft(3, 300), 0x21);
    SmartPtr<Base::MemoryStream> s = new Base::MemoryStream();
    WriteFileInfo(s, info);
    SmartPtr<CFileInfo> back = ReadFileInfo(Reader(Bytes(s)));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Name, String(u"r\u00e9sum\u00e9.txt"));
    EXPECT_EQ(back->Size, 12345u);
    EXPECT_EQ(back->LastWriteTime.dwLowDateTime, 1u);
    EXPECT_EQ(back->LastWriteTime.dwHighDateTime, 100u);
    EXPECT_EQ(back->LastAccessTime.dwLowDateTime, 2u);
    EXPECT_EQ(back->LastAccessTime.dwHighDateTime, 200u);
    EXPECT_EQ(back->CreationTime.dwLowDateTime, 3u);
    EXPECT_EQ(back->CreationTime.dwHighDateTime, 300u);
    EXPECT_EQ(back->Attributes, 0x21u);
}

TEST(FileInfoRecord, BadInputIsRefused) {
    // N = 0 stands for a null name, which no record may have.
    std::vector<unsigned char> nullName(40, 0);
    // The 40 zero bytes are enough for all fixed fields, so what fails here is the missing name
    // and not a short read.
    ExpectThrows<Base::ArgumentNullException>([&] { ReadFileInfo(Reader(nullName)); }, u"Argument name is NULL");

    // Every truncation of a valid record is a short read, never a crash.
    SmartPtr<Base::MemoryStream> s = new Base::MemoryStream();
    WriteFileInfo(s, new CFileInfo(u"abc", 1, Ft(1, 1), Ft(2, 2), Ft(3, 3), 0x20));
    std::vector<unsigned char> whole = Bytes(s);
    // The name "abc" takes 8 bytes and the whole record 48, so the cuts run from 0 to 47 and fall
    // inside every field as well as between fields.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        std::vector<unsigned char> part(whole.begin(), whole.begin() + cut);
        ExpectThrows<Base::IOException>([&] { ReadFileInfo(Reader(part)); }, u"ReadPrimitive failed");
    }
    // A name count far beyond the bytes present.
    std::vector<unsigned char> huge = {0xFF, 0xFF, 0xFF, 0x7F, 'a', 0};
    // The count reads as 0x7FFFFFFF with only two bytes behind it. It has to end as an ordinary
    // short read.
    ExpectThrows<Base::IOException>([&] { ReadFileInfo(Reader(huge)); }, u"ReadPrimitive failed");

    ExpectThrows<Base::ArgumentNullException>([] { ReadFileInfo(nullptr); }, u"Argument s is NULL");
    ExpectThrows<Base::ArgumentNullException>(
        [] { WriteFileInfo(nullptr, new CFileInfo(u"a", 0, Ft(0, 0), Ft(0, 0), Ft(0, 0), 0)); },
        u"Argument s is NULL");
    SmartPtr<Base::MemoryStream> out = new Base::MemoryStream();
    ExpectThrows<Base::ArgumentNullException>([&] { WriteFileInfo(out, nullptr); }, u"Argument info is NULL");
    // The null record has to be noticed before anything is written; otherwise the stream would
    // hold part of a record.
    EXPECT_EQ(out->get_Length(), 0);
}

// Because the constructor refuses a null name, WriteFileInfo does not meet one in a record built
// this way.
TEST(FileInfoRecord, ConstructorRefusesNullName) {
    ExpectThrows<Base::ArgumentNullException>(
        [] { SmartPtr<CFileInfo> i = new CFileInfo(nullptr, 0, Ft(0, 0), Ft(0, 0), Ft(0, 0), 0); },
        u"Argument name is NULL");
}

// ---- Other records ---------------------------------------------------------------------

TEST(FileSystemRecords, InformationDriveAndVolume) {
    SmartPtr<CFileSystemInfo> w = CFileSystemInfo::MakeWindows();
    EXPECT_EQ(w->OperatingSystemType, OperatingSystemType::Windows);
    EXPECT_EQ(static_cast<int>(w->OperatingSystemType), 1);
    EXPECT_EQ(w->pathSeparator, String(u"\\"));
    EXPECT_EQ(w->InvalidFileNameChars, String(u"\\/:*?\"<>|"));
    EXPECT_EQ(w->Flags, 0u);
    // The cast gives both list elements the same pointer type, which the range loop needs. Null
    // and empty have to give the same message.
    for (const char16_t* bad : {static_cast<const char16_t*>(nullptr), u""}) {
        ExpectThrows<Base::ArgumentNullException>(
            [&] { SmartPtr<CFileSystemInfo> i = new CFileSystemInfo(OperatingSystemType::Windows, String(bad), u"", 0); },
            u"Argument pathSeparator is NULL or empty");
    }
    // Only the separator is required: a null set of invalid characters is accepted and stays null
    // instead of becoming empty.
    SmartPtr<CFileSystemInfo> noChars = new CFileSystemInfo(OperatingSystemType::Windows, u"/", nullptr, 7);
    EXPECT_TRUE(noChars->InvalidFileNameChars.IsNull());

    // The drive letter is put in lower case, so u'C' gives "c:", and no separator is added.
    EXPECT_EQ(CDriveInfo::MakeDriveName(u'C'), String(u"c:"));
    EXPECT_EQ(CDriveInfo::MakeDriveName(u'e'), String(u"e:"));
    SmartPtr<CDriveInfo> d = new CDriveInfo(u"d:", 5);
    EXPECT_EQ(d->Name, String(u"d:"));
    EXPECT_EQ(d->DriveType, 5u);

    // The platform record: free bytes before the total in the arguments.
    SmartPtr<CVolumeInformation> v = new CVolumeInformation(u"", 40, 100);
    // With the arguments 40 and 100, swapped fields would show up here as a total smaller than the
    // free bytes.
    EXPECT_EQ(v->TotalBytes, 100u);
    EXPECT_EQ(v->FreeBytes, 40u);
    // A volume without a label has an empty name; only a null name is refused, as the next check
    // shows.
    EXPECT_EQ(v->Name, String(u""));
    ExpectThrows<Base::ArgumentNullException>(
        [] { SmartPtr<CVolumeInformation> x = new CVolumeInformation(nullptr, 1, 1); }, u"Argument name is NULL");
}

// ---- Path helpers -------------------------------------------------------------------------

struct PathCase {
    const char16_t* path;
    const char16_t* parent;
    const char16_t* name;
};

// Both helpers split at the last separator: the parent is what stands before it, the name what
// follows. "C:\\" therefore gives "C:" and an empty name, and a path with no separator, such as
// "c:", comes back whole from both.
TEST(FileSystemPaths, ParentAndFileNameTable) {
    SmartPtr<FakeFileSystem> fs = WindowsFake();
    const PathCase cases[] = {
        {u"C:\\dir\\file.txt", u"C:\\dir", u"file.txt"},
        {u"C:\\", u"C:", u""},
        {u"c:", u"c:", u"c:"},
        {u"name.txt", u"name.txt", u"name.txt"},
        {u"C:\\dir\\", u"C:\\dir", u""},
    };
    for (const PathCase& c : cases) {
        // Names the row in a failure message, since all rows share the same two checks.
        SCOPED_TRACE(String(c.path).ToUtf8String());
        EXPECT_EQ(fs->GetParentPath(c.path), String(c.parent));
        EXPECT_EQ(fs->GetFileName(c.path), String(c.name));
    }
    ExpectThrows<Base::ArgumentNullException>([&] { fs->GetParentPath(String(nullptr)); }, u"Argument s is NULL");
    ExpectThrows<Base::ArgumentNullException>([&] { fs->GetFileName(String(nullptr)); }, u"Argument s is NULL");
}

// path and name may be null here, unlike expected, which also labels the row.
struct CombineCase {
    const char16_t* path;
    const char16_t* name;
    const char16_t* expected;
};

// The two parts are joined with exactly one separator, whatever number of them the path ends with
// or the name begins with. A null part counts as empty, so two empty parts still give a lone
// separator.
TEST(FileSystemPaths, CombineTable) {
    SmartPtr<FakeFileSystem> fs = WindowsFake();
    const CombineCase cases[] = {
        {u"C:\\", u"a.txt", u"C:\\a.txt"},
        {u"C:", u"a.txt", u"C:\\a.txt"},
        // Blanks are part of the names, on either side.
        {u"C:\\dir ", u" a.txt", u"C:\\dir \\ a.txt"},
        {u"C:\\Tax ", u"Trip ", u"C:\\Tax \\Trip "},
        {u"C:\\dir", u" ..", u"C:\\dir\\ .."},
        {u"C:\\dir\\\\", u"\\\\a", u"C:\\dir\\a"},
        {nullptr, u"a", u"\\a"},
        {u"C:\\dir", nullptr, u"C:\\dir\\"},
        {u"", u"", u"\\"},
    };
    for (const CombineCase& c : cases) {
        // The trace uses the expected result because the path is null in one row.
        SCOPED_TRACE(String(c.expected).ToUtf8String());
        EXPECT_EQ(fs->CombinePath(c.path, c.name), String(c.expected));
    }
}

// The separator comes from the file system's information, not from a constant: with "/" the path
// "/a/b" splits into "/a" and "b", and joining "/a/" with "b" does not double it.
TEST(FileSystemPaths, OtherSeparatorIsUsedForSplittingAndJoining) {
    SmartPtr<FakeFileSystem> fs = new FakeFileSystem();
    fs->info = new CFileSystemInfo(OperatingSystemType::Windows, u"/", u"/", 0);
    EXPECT_EQ(fs->GetParentPath(u"/a/b"), String(u"/a"));
    EXPECT_EQ(fs->GetFileName(u"/a/b"), String(u"b"));
    EXPECT_EQ(fs->CombinePath(u"/a/", u"b"), String(u"/a/b"));
    EXPECT_EQ(fs->GetInvalidFileNameChars(), String(u"/"));
}

TEST(FileSystemInfoCache, FallbacksAskAgainUntilInformationComes) {
    SmartPtr<FakeFileSystem> fs = new FakeFileSystem();  // no information yet
    EXPECT_EQ(fs->GetPathSeparator(), String(u"\\"));
    EXPECT_EQ(fs->GetOperatingSystemType(), OperatingSystemType::Windows);
    EXPECT_EQ(fs->GetInvalidFileNameChars(), String(u"\\/:*?\"<>|"));
    // Each of the three getters asked once and kept nothing, since a fallback must not be stored
    // as if it were the real answer.
    EXPECT_EQ(fs->infoCalls, 3);

    fs->info = new CFileSystemInfo(OperatingSystemType::Windows, u"/", u"x", 0);
    EXPECT_EQ(fs->GetPathSeparator(), String(u"/"));
    // The first call that gets real information brings the count from 3 to 4, and this is the last
    // time the source is asked.
    EXPECT_EQ(fs->infoCalls, 4);
    // Kept from now on, never asked again (even when the source changes).
    fs->info = CFileSystemInfo::MakeWindows();
    EXPECT_EQ(fs->GetPathSeparator(), String(u"/"));
    // The value "x" was kept along with the separator, although another getter made the call that
    // fetched it.
    EXPECT_EQ(fs->GetInvalidFileNameChars(), String(u"x"));
    EXPECT_EQ(fs->infoCalls, 4);
}

TEST(FileSystemBuiltOps, FileExistsAndEnvironment) {
    SmartPtr<FakeFileSystem> fs = WindowsFake();
    fs->attributes[u"C:\\f"] = 0x20;
    fs->attributes[u"C:\\d"] = 0x10;
    // 0x410 contains the 0x10 bit that "C:\\d" has, so FileExists has to test that bit and not
    // compare the whole value.
    fs->attributes[u"C:\\l"] = 0x410;
    EXPECT_EQ(fs->FileExists(u"C:\\f"), 1);
    EXPECT_EQ(fs->FileExists(u"C:\\d"), 0);
    EXPECT_EQ(fs->FileExists(u"C:\\l"), 0);
    // A path the fake has no attributes for counts as not existing and does not throw.
    EXPECT_EQ(fs->FileExists(u"C:\\missing"), 0);

    fs->variables[u"COMPUTERNAME"] = u"HOST1";
    fs->variables[u"EMPTY"] = u"";
    // A value that begins with '%' has to be reported as empty, like an unknown variable.
    fs->variables[u"PCT"] = u"%odd";
    EXPECT_EQ(fs->GetComputerName(), String(u"HOST1"));
    EXPECT_EQ(fs->GetEnvironmentVariable(u"COMPUTERNAME"), String(u"HOST1"));
    // All five cases have to give an empty string that is not null, so callers can use the result
    // without a null check.
    for (const char16_t* name : {static_cast<const char16_t*>(nullptr), u"", u"UNKNOWN", u"EMPTY", u"PCT"}) {
        String v = fs->GetEnvironmentVariable(name);
        EXPECT_FALSE(v.IsNull());
        EXPECT_EQ(v.get_Length(), 0);
    }
}

// ---- CFolder ---------------------------------------------------------------------------------

SmartPtr<CFileInfo> FolderEntry(const char16_t* name) {
    return new CFileInfo(name, 0, Ft(0, 0), Ft(0, 0), Ft(0, 0), 0x10);
}

// With both arguments null the message names the path, which fixes the order of the checks. The
// file system has to be there too, because the name is split off with its separator.
TEST(Folder, ConstructionChecksPathFirst) {
    SmartPtr<FakeFileSystem> fs = WindowsFake();
    ExpectThrows<Base::ArgumentNullException>([] { SmartPtr<CFolder> f = new CFolder(nullptr, nullptr); },
                                              u"Argument DirFullPath is NULL");
    ExpectThrows<Base::ArgumentNullException>([] { SmartPtr<CFolder> f = new CFolder(u"C:\\x", nullptr); },
                                              u"Argument FileSystem is NULL");
    SmartPtr<CFolder> f = new CFolder(u"C:\\Users\\alice", fs);
    EXPECT_EQ(f->Name, String(u"alice"));
    EXPECT_EQ(f->DirFullPath, String(u"C:\\Users\\alice"));
    EXPECT_EQ(f->FileSystem, fs.Get());
    // The list of exclusions starts as null, and GetSubFolders takes that as nothing excluded.
    EXPECT_FALSE(f->ExcludedSubFolders);
}

TEST(Folder, DriveLetter) {
    SmartPtr<FakeFileSystem> fs = WindowsFake();
    // The letter comes back in lower case, so "C:\\x" gives u'c'. An empty path has no letter and
    // gives 0.
    EXPECT_EQ((SmartPtr<CFolder>(new CFolder(u"C:\\x", fs)))->GetDriveLetter(), u'c');
    EXPECT_EQ((SmartPtr<CFolder>(new CFolder(u"d:", fs)))->GetDriveLetter(), u'd');
    EXPECT_EQ((SmartPtr<CFolder>(new CFolder(u"", fs)))->GetDriveLetter(), 0);
}

TEST(Folder, SubFoldersSkipExcludedNamesWithoutCase) {
    SmartPtr<FakeFileSystem> fs = WindowsFake();
    fs->subFolders = new Base::List<SmartPtr<CFileInfo>>();
    fs->subFolders->Add(FolderEntry(u"Program Files"));
    fs->subFolders->Add(FolderEntry(u"Windows"));
    fs->subFolders->Add(FolderEntry(u"Users"));
    SmartPtr<CFolder> root = new CFolder(u"C:\\", fs);

    SmartPtr<Base::List<SmartPtr<CFolder>>> all = root->GetSubFolders();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->get_Count(), 3);
    // The fake keeps the path it was last asked to list, which shows that the folder passes its
    // own path on unchanged.
    EXPECT_EQ(fs->lastListed, u"C:\\");
    // "C:\\" already ends with a separator, and the joined path must not get a second one.
    EXPECT_EQ(all->get_Item(0)->DirFullPath, String(u"C:\\Program Files"));
    EXPECT_EQ(all->get_Item(0)->Name, String(u"Program Files"));
    EXPECT_EQ(all->get_Item(0)->FileSystem, fs.Get());

    // The exclusions are spelled in another case than the listed names, yet both have to match.
    root->ExcludedSubFolders = new Base::List<String>();
    root->ExcludedSubFolders->Add(u"windows");
    root->ExcludedSubFolders->Add(u"USERS");
    SmartPtr<Base::List<SmartPtr<CFolder>>> some = root->GetSubFolders();
    ASSERT_EQ(some->get_Count(), 1);
    EXPECT_EQ(some->get_Item(0)->Name, String(u"Program Files"));
    // No exclusion leads through "Program Files" so far, so the subfolder gets no list at all, not
    // even an empty one.
    EXPECT_FALSE(some->get_Item(0)->ExcludedSubFolders);

    // A path hides a folder further down: the subfolder it passes through
    // is listed and carries the rest of the path.
    root->ExcludedSubFolders->Add(u"program files\\Common\\Old");
    root->ExcludedSubFolders->Add(u"Program Files\\Media");
    // The first part of an exclusion has to match a whole name: "Program" does not match "Program
    // Files", so this entry has no effect.
    root->ExcludedSubFolders->Add(u"Program\\Elsewhere");
    // Nothing follows the separator here. The entry neither hides "Program Files" nor adds an
    // empty exclusion below it.
    root->ExcludedSubFolders->Add(u"Program Files\\");
    SmartPtr<Base::List<SmartPtr<CFolder>>> deeper = root->GetSubFolders();
    // "windows" and "USERS" are still in the list, so only "Program Files" is left.
    ASSERT_EQ(deeper->get_Count(), 1);
    const SmartPtr<Base::List<String>> below = deeper->get_Item(0)->ExcludedSubFolders;
    ASSERT_TRUE(below);
    ASSERT_EQ(below->get_Count(), 2);
    // The matched first part is cut off and the rest is kept whole, so "program
    // files\\Common\\Old" becomes "Common\\Old". The order of the exclusions is kept.
    EXPECT_EQ(below->get_Item(0), String(u"Common\\Old"));
    EXPECT_EQ(below->get_Item(1), String(u"Media"));

    // Names that cannot be joined as they stand are left out; blanks are kept.
    root->ExcludedSubFolders = nullptr;
    fs->subFolders = new Base::List<SmartPtr<CFileInfo>>();
    for (const char16_t* name : {u"..", u".", u"a\\b", u"c/d", u"", u" .."})
        fs->subFolders->Add(FolderEntry(name));
    SmartPtr<Base::List<SmartPtr<CFolder>>> plain = root->GetSubFolders();
    // Of the six names only " .." is left: its leading blank makes it an ordinary name, whereas
    // "..", "." and the empty name are not, and the other two contain a separator. Both "\\" and
    // "/" count here, although the separator in force is "\\".
    ASSERT_EQ(plain->get_Count(), 1);
    EXPECT_EQ(plain->get_Item(0)->DirFullPath, String(u"C:\\ .."));

    fs->subFolders = nullptr;  // the folder cannot be listed
    // A null result tells the caller that the listing failed, so it cannot be taken for a folder
    // without subfolders.
    EXPECT_FALSE(root->GetSubFolders());
}

}  // namespace
