// The explorer's action objects: argument checks, Validate's decisions for
// the drop cases, and the three builders (types, order, vanished sources) on
// two computers, the other one served over loopback TCP.
#include <initializer_list>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "HVSync/Explorer/DirectoryLocation.h"
#include "HVSync/Explorer/FileGroup.h"
#include "HVSync/Explorer/UserFileOperation.h"
#include "OrvelleLib/FileOperations/FileOperations.h"
#include "OrvelleLib/FileOperations/ParallelFileCopy.h"
#include "FileOperationTestSupport.h"
#include "OrvelleTestSupport.h"

namespace {

using Base::SmartPtr;
using Base::String;
using HVShare::CDirectoryLocation;
using HVShare::CFileGroup;
using HVShare::CUserFileOperation;
using StringList = Base::List<String>;

// A null pointer in the list becomes a null String entry instead of being dropped, so the row "a
// null folder" really hands Validate a one-item list holding a null name. An empty list gives an
// empty StringList, not a null one, which matters because CFileGroup refuses null lists.
SmartPtr<StringList> Paths(std::initializer_list<const char16_t*> paths) {
    SmartPtr<StringList> list = new StringList();
    for (const char16_t* p : paths) list->Add(p == nullptr ? String(nullptr) : String(p));
    return list;
}

// Fixture for requests made of a group of sources, a target location and a kind. Tests either set
// the kind by hand and call a builder directly, or leave it 0 and let Validate choose it first. As
// the expectations below show, 2 is copy, 3 is move and 4 is delete, while 0 and 1 build nothing.
class FileOperationBuilderTest : public fotest::TwoComputersTest {
protected:
    // The source paths need not exist, since the group only carries names. A null target leaves
    // the location unset and dstFs unused, which is how the delete cases and the missing-location
    // case are made.
    SmartPtr<CUserFileOperation> Op(std::initializer_list<const char16_t*> files,
                                    std::initializer_list<const char16_t*> dirs, OrvelleLib::IFileSystem* srcFs,
                                    const char16_t* target, OrvelleLib::IFileSystem* dstFs, int kind = 0) {
        SmartPtr<CUserFileOperation> op = new CUserFileOperation();
        op->group = new CFileGroup(Paths(files), Paths(dirs), srcFs);
        if (target) op->location = new CDirectoryLocation(target, dstFs);
        op->kind = kind;
        return op;
    }
    // Turns a built list into readable names so that class and order are compared in one
    // expectation. The list must not be null, so callers test it first. An operation of some other
    // class is reported by its runtime type name and so shows up in the failure message instead of
    // being skipped.
    static std::vector<std::string> Types(const SmartPtr<CUserFileOperation::OperationList>& list) {
        std::vector<std::string> names;
        for (int i = 0; i < list->get_Count(); ++i) {
            // Borrowed pointer: the list holds the operation while its type is examined.
            OrvelleLib::CFileOperation* op = list->get_Item(i).Get();
            if (dynamic_cast<OrvelleLib::CCopyFileParallelOperation*>(op)) names.push_back("copy file");
            else if (dynamic_cast<OrvelleLib::CCopyDirectoryOperation*>(op)) names.push_back("copy folder");
            else if (dynamic_cast<OrvelleLib::CMoveFileOperation*>(op)) names.push_back("move file");
            else if (dynamic_cast<OrvelleLib::CMoveDirectoryOperation*>(op)) names.push_back("move folder");
            else if (dynamic_cast<OrvelleLib::CDeleteFileOperation*>(op)) names.push_back("delete file");
            else if (dynamic_cast<OrvelleLib::CDeleteDirectoryOperation*>(op)) names.push_back("delete folder");
            else names.push_back(typeid(*op).name());
        }
        return names;
    }
    static void Touch(const std::filesystem::path& p) { fotest::WriteRandomFile(p, 16, 1); }
};

// The order shows because the calls leave later arguments bad as well: with both arguments null
// the complaint must be about dirName, and with three nulls about fileNames. Each following call
// repairs one argument and expects the next one to be named.
TEST_F(FileOperationBuilderTest, ConstructorsCheckTheirArgumentsInOrder) {
    OrvelleLib::IFileSystem* fs = m_leftLocal.Get();
    orvtest::ExpectThrows<Base::ArgumentNullException>([&] { CDirectoryLocation(String(nullptr), nullptr); },
                                                       u"Argument dirName is NULL or empty");
    // An empty folder name is refused with the same exception and message as a null one.
    orvtest::ExpectThrows<Base::ArgumentNullException>([&] { CDirectoryLocation(u"", fs); },
                                                       u"Argument dirName is NULL or empty");
    orvtest::ExpectThrows<Base::ArgumentNullException>([&] { CDirectoryLocation(u"C:\\A", nullptr); },
                                                       u"Argument fileSystem is NULL");
    orvtest::ExpectThrows<Base::ArgumentNullException>([&] { CFileGroup(nullptr, nullptr, nullptr); },
                                                       u"Argument fileNames is NULL");
    orvtest::ExpectThrows<Base::ArgumentNullException>([&] { CFileGroup(Paths({}), nullptr, nullptr); },
                                                       u"Argument dirNames is NULL");
    orvtest::ExpectThrows<Base::ArgumentNullException>([&] { CFileGroup(Paths({}), Paths({}), nullptr); },
                                                       u"Argument fileSystem is NULL");
    SmartPtr<CUserFileOperation> fresh = new CUserFileOperation();
    EXPECT_FALSE(fresh->group);
    EXPECT_FALSE(fresh->location);
    EXPECT_EQ(0, fresh->kind);
}

// The table fixes how Validate reads a drop. A move needs every source on the target's drive and
// in the same file system; a single source from elsewhere turns the whole request into a copy, as
// with C:\A\x.txt and D:\y.txt dropped on C:\B. Drive letters compare without regard to case.
// Refusals return zero and still set the kind: 1 when items are dropped where they already are, 0
// for the others.
TEST_F(FileOperationBuilderTest, ValidateDecidesRefusalCopyAndMove) {
    ASSERT_TRUE(ConnectRemote());
    OrvelleLib::IFileSystem* left = m_leftLocal.Get();
    OrvelleLib::IFileSystem* right = m_remote.Get();
    // The initializer_list members do not own their elements. Their arrays live as long as the
    // table only because each row is initialised in place as an aggregate; keeping the rows in a
    // std::vector would leave them dangling.
    struct Case {
        const char* what;
        std::initializer_list<const char16_t*> files, dirs;
        OrvelleLib::IFileSystem* dst;
        const char16_t* target;
        int valid, kind;
    };
    const Case cases[] = {
        {"file onto its own folder", {u"C:\\A\\x.txt"}, {}, left, u"C:\\A", 0, 1},
        {"file onto its own folder, other case", {u"c:\\a\\X.txt"}, {}, left, u"C:\\A", 0, 1},
        {"folder onto itself", {}, {u"C:\\A"}, left, u"C:\\A", 0, 0},
        {"folder into its child", {}, {u"C:\\A"}, left, u"C:\\A\\B", 0, 0},
        {"folder onto a sibling with its name as prefix", {}, {u"C:\\A"}, left, u"C:\\AB", 0, 0},
        {"folder into its own parent", {}, {u"C:\\P\\A"}, left, u"C:\\P", 0, 1},
        {"a drive dragged", {}, {u"C:"}, left, u"D:\\B", 0, 0},
        {"a null folder", {}, {nullptr}, left, u"D:\\B", 0, 0},
        {"same drive: move", {u"C:\\A\\x.txt"}, {}, left, u"C:\\B", 1, 3},
        {"same drive, other case: move", {u"c:\\A\\x.txt"}, {u"C:\\F"}, left, u"C:\\B", 1, 3},
        {"two drives: copy", {u"C:\\A\\x.txt", u"D:\\y.txt"}, {}, left, u"C:\\B", 1, 2},
        {"folder and file on two drives: copy", {u"D:\\y.txt"}, {u"C:\\F"}, left, u"C:\\B", 1, 2},
        {"other drive: copy", {u"C:\\A\\x.txt"}, {}, left, u"D:\\B", 1, 2},
        {"other computer, same letter: copy", {u"C:\\A\\x.txt"}, {u"C:\\F"}, right, u"C:\\B", 1, 2},
        {"other computer, the same path: copy", {u"C:\\A\\x.txt"}, {u"C:\\A"}, right, u"C:\\A", 1, 2},
        {"nothing dragged", {}, {}, left, u"C:\\B", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The kind starts at 4, a value no row expects, so a Validate that forgot to write it
        // would fail in every row.
        SmartPtr<CUserFileOperation> op = Op(c.files, c.dirs, left, c.target, c.dst, 4);
        // Only zero or non-zero counts in the result, so it is reduced to 1 or 0 before the
        // comparison.
        EXPECT_EQ(c.valid, op->Validate() != 0 ? 1 : 0);
        EXPECT_EQ(c.kind, op->kind);
    }

    // A missing group or location: accepted with kind 0 (the pane fills it in).
    SmartPtr<CUserFileOperation> noLocation = Op({u"C:\\A\\x.txt"}, {}, left, nullptr, nullptr, 3);
    // The kind went in as 3 here and as 2 below, so reading 0 afterwards proves that Validate
    // reset it.
    EXPECT_NE(0, noLocation->Validate());
    EXPECT_EQ(0, noLocation->kind);
    SmartPtr<CUserFileOperation> noGroup = new CUserFileOperation();
    noGroup->location = new CDirectoryLocation(u"C:\\B", left);
    noGroup->kind = 2;
    EXPECT_NE(0, noGroup->Validate());
    EXPECT_EQ(0, noGroup->kind);
}

// Each builder acts only on its own kind, so every row runs all three and at most one may produce
// a list.
TEST_F(FileOperationBuilderTest, BuildersMakeTheirClassesFilesFirstAndOnlyForTheirKind) {
    ASSERT_TRUE(ConnectRemote());
    // The sources must be on disk before building, because a builder gives no list when a source
    // it checks is missing.
    Touch(Left("A/x.txt"));
    Touch(Left("A/y.txt"));
    std::filesystem::create_directories(Left("A/F1"));
    std::filesystem::create_directories(Left("A/F2"));
    std::filesystem::create_directories(Right("T"));
    struct Case {
        int kind;
        const char16_t* target;
        bool remoteTarget;
        std::vector<std::string> copy, move, del;
    };
    // Stands for "no list" in the comparisons; a bare {} cannot be an operand of the conditional
    // operator.
    const std::vector<std::string> none;
    const Case cases[] = {
        {2, u"C:\\T", true, {"copy file", "copy file", "copy folder", "copy folder"}, none, none},
        {3, u"C:\\B", false, none, {"move file", "move file", "move folder", "move folder"}, none},
        {4, nullptr, false, none, none, {"delete file", "delete file", "delete folder", "delete folder"}},
        {0, u"C:\\B", false, none, none, none},
        {1, u"C:\\B", false, none, none, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Folders listed first: the built list still starts with the files.
        SmartPtr<CUserFileOperation> op =
            Op({u"C:\\A\\x.txt", u"C:\\A\\y.txt"}, {u"C:\\A\\F1", u"C:\\A\\F2"}, m_leftLocal.Get(), c.target,
               c.remoteTarget ? static_cast<OrvelleLib::IFileSystem*>(m_remote.Get()) : m_leftLocal.Get(), c.kind);
        // One variable goes through all three builders on purpose. With kind 2 the copy builder
        // fills it, and the move builder must then clear it, or the copy list would be taken for a
        // move list.
        SmartPtr<CUserFileOperation::OperationList> list;
        op->BuildCopyOperations(list);
        EXPECT_EQ(c.copy, list ? Types(list) : none);
        // Tells a null list from an empty one, which the comparison of names alone would accept.
        EXPECT_EQ(!c.copy.empty(), bool(list));
        op->BuildMoveOperations(list);
        EXPECT_EQ(c.move, list ? Types(list) : none);
        EXPECT_EQ(!c.move.empty(), bool(list));
        op->BuildDeleteOperations(list);
        EXPECT_EQ(c.del, list ? Types(list) : none);
        EXPECT_EQ(!c.del.empty(), bool(list));
    }

    // Items at a drive's top: their parent is the drive ("C:").
    SmartPtr<CUserFileOperation> top = Op({}, {u"C:\\A"}, m_leftLocal.Get(), u"C:\\T", m_remote.Get(), 2);
    SmartPtr<CUserFileOperation::OperationList> list;
    top->BuildCopyOperations(list);
    // Types dereferences the list, so the test has to stop here if nothing was built.
    ASSERT_TRUE(list);
    EXPECT_EQ(std::vector<std::string>{"copy folder"}, Types(list));
}

// A copy built for the other computer runs through the engine's processor:
// the order of the built list is the order on disk, and folders arrive whole.
TEST_F(FileOperationBuilderTest, BuiltCopyAndMoveDoWhatTheySay) {
    ASSERT_TRUE(ConnectRemote());
    fotest::WriteRandomFile(Left("A/x.txt"), 70000, 7);
    fotest::WriteRandomFile(Left("A/F/inner.bin"), 1000, 8);
    std::filesystem::create_directories(Right("T"));
    SmartPtr<CUserFileOperation> copy =
        Op({u"C:\\A\\x.txt"}, {u"C:\\A\\F"}, m_leftLocal.Get(), u"C:\\T", m_remote.Get());
    // Op left the kind at 0, for which no builder does anything. Validate has to run first and
    // raise it to 2, since the target is on the other computer.
    ASSERT_NE(0, copy->Validate());
    ASSERT_EQ(2, copy->kind);
    SmartPtr<CUserFileOperation::OperationList> list;
    copy->BuildCopyOperations(list);
    ASSERT_TRUE(list);
    fotest::ScriptedHandler handler;
    // Runs the operations in list order, each expected to finish before the next starts.
    for (int i = 0; i < list->get_Count(); ++i)
        EXPECT_EQ(OrvelleLib::OpResult::Done, list->get_Item(i)->Execute(nullptr, nullptr, &handler));
    // Compared before the move below, which takes the left-hand originals away.
    EXPECT_TRUE(fotest::SameBytes(Left("A/x.txt"), Right("T/x.txt")));
    EXPECT_TRUE(fotest::SameBytes(Left("A/F/inner.bin"), Right("T/F/inner.bin")));

    std::filesystem::create_directories(Left("B"));
    // The same two sources now go to a folder on their own drive and file system, so Validate
    // picks 3 instead of 2.
    SmartPtr<CUserFileOperation> move = Op({u"C:\\A\\x.txt"}, {u"C:\\A\\F"}, m_leftLocal.Get(), u"C:\\B", m_leftLocal.Get());
    ASSERT_NE(0, move->Validate());
    ASSERT_EQ(3, move->kind);
    // Replaces the finished copy list in the same variable.
    move->BuildMoveOperations(list);
    ASSERT_TRUE(list);
    for (int i = 0; i < list->get_Count(); ++i)
        EXPECT_EQ(OrvelleLib::OpResult::Done, list->get_Item(i)->Execute(nullptr, nullptr, &handler));
    EXPECT_TRUE(std::filesystem::exists(Left("B/x.txt")));
    EXPECT_TRUE(std::filesystem::exists(Left("B/F/inner.bin")));
    EXPECT_FALSE(std::filesystem::exists(Left("A/x.txt")));
    EXPECT_FALSE(std::filesystem::exists(Left("A/F")));
    // The handler served both runs, so empty records mean that neither the copy nor the move had
    // to ask anything.
    EXPECT_TRUE(handler.questions.empty());
    EXPECT_TRUE(handler.retries.empty());
}

// Building is all or nothing: one missing source leaves the list null even when the others exist.
// Delete is looser about files, where only the containing folder must exist, but a folder to be
// deleted must itself be there.
TEST_F(FileOperationBuilderTest, VanishedSourcesRefuseTheWholeRequest) {
    ASSERT_TRUE(ConnectRemote());
    Touch(Left("A/x.txt"));
    std::filesystem::create_directories(Left("A/F"));
    std::filesystem::create_directories(Right("T"));
    // The rows can share the same files because the loop only builds lists and executes none of
    // them.
    struct Case {
        const char* what;
        std::initializer_list<const char16_t*> files, dirs;
        int kind;
        bool built;
    };
    const Case cases[] = {
        {"copy: the file's folder is gone", {u"C:\\A\\x.txt", u"C:\\Gone\\y.txt"}, {}, 2, false},
        {"copy: the file is gone", {u"C:\\A\\x.txt", u"C:\\A\\gone.txt"}, {}, 2, false},
        {"copy: a folder is gone", {u"C:\\A\\x.txt"}, {u"C:\\A\\F", u"C:\\A\\Gone"}, 2, false},
        {"copy: a folder's parent is gone", {}, {u"C:\\Gone\\F"}, 2, false},
        {"move: the file is gone", {u"C:\\A\\gone.txt"}, {u"C:\\A\\F"}, 3, false},
        {"move: a folder is gone", {u"C:\\A\\x.txt"}, {u"C:\\A\\Gone"}, 3, false},
        {"delete: a folder is gone", {u"C:\\A\\x.txt"}, {u"C:\\A\\Gone"}, 4, false},
        {"delete: the file's folder is gone", {u"C:\\Gone\\x.txt"}, {}, 4, false},
        {"delete: a file without a name", {u"C:\\A\\"}, {}, 4, false},
        {"delete: a file without a folder", {u"x.txt"}, {}, 4, false},
        {"delete: the file is gone, its folder is not", {u"C:\\A\\gone.txt"}, {u"C:\\A\\F"}, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SmartPtr<CUserFileOperation> op =
            Op(c.files, c.dirs, m_leftLocal.Get(), c.kind == 4 ? nullptr : u"C:\\T", m_remote.Get(), c.kind);
        // Starts null for each row, so a list from an earlier row cannot pass for this one's
        // result.
        SmartPtr<CUserFileOperation::OperationList> list;
        if (c.kind == 2) op->BuildCopyOperations(list);
        if (c.kind == 3) op->BuildMoveOperations(list);
        if (c.kind == 4) op->BuildDeleteOperations(list);
        EXPECT_EQ(c.built, bool(list));
    }

    // The queued delete of a file that is gone fails on its own, as a failed
    // delete does: the handler is asked whether to retry.
    SmartPtr<CUserFileOperation> op = Op({u"C:\\A\\gone.txt"}, {}, m_leftLocal.Get(), nullptr, nullptr, 4);
    SmartPtr<CUserFileOperation::OperationList> list;
    op->BuildDeleteOperations(list);
    ASSERT_TRUE(list);
    ASSERT_EQ(1, list->get_Count());
    fotest::ScriptedHandler handler;
    // Answering Continue gives the file up: the operation returns Skipped after exactly one retry
    // question.
    handler.defaultRetry = OrvelleLib::RetryAnswer::Continue;
    const OrvelleLib::OpResult result = list->get_Item(0)->Execute(nullptr, nullptr, &handler);
    EXPECT_EQ(OrvelleLib::OpResult::Skipped, result);
    EXPECT_EQ(1u, handler.retries.size());
    // The neighbouring file in the same folder must survive the failed delete.
    EXPECT_TRUE(std::filesystem::exists(Left("A/x.txt")));
}

}  // namespace
