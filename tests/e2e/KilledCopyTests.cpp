// A copy killed half-way leaves no hidden temporary file for good. The
// person at the keyboard kills the program that copies (channel_peer's
// copier form, SIGKILL once it has written part of the file), or the other
// computer's program while it receives; the next copy into the folder, by
// the program started again, leaves no ".~hv....part" behind, and files of
// the user's own that merely look like one (".~hv1.part", even one under the
// very name the copy would write to) stay as they were. This computer's
// folder and the other computer's (served by channel_peer over loopback TCP).
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "ChildProcess.h"
#include "FileOperationTestSupport.h"
#include "OrvelleLib/FileOperations/ParallelFileCopy.h"
#include "OrvelleLib/FileSystems/FileSystemUtil.h"
#include "OrvelleLib/FileSystems/LocalFileSystem.h"
#include "OrvelleLib/FileSystems/RemoteFileSystem.h"
#include "OrvelleLib/FileSystems/TemporaryCopyRecord.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "TemporaryDataHome.h"
#include "TransportsEx/Engine/ChannelCallback.h"
#include "TransportsEx/Tcp/TcpChannel.h"

namespace {

using Base::SmartPtr;
using Base::String;
using OrvelleLib::OpResult;
namespace fs = std::filesystem;

class Peer : public e2etest::ChildProcess {
public:
    explicit Peer(std::vector<std::string> args) : ChildProcess(WithProgram(std::move(args))) {}

private:
    static std::vector<std::string> WithProgram(std::vector<std::string> args) {
        args.insert(args.begin(), HV_CHANNEL_PEER_PATH);
        return args;
    }
};

std::string Utf8(const String& s) { return s.ToUtf8String(); }

// The user's own files that look like temporary copies: one of another
// form, and one under the name a copy of big.bin is written under first.
std::vector<std::pair<std::string, std::string>> LookAlikes() {
    return {{".~hv1.part", "the user's own"}, {Utf8(OrvelleLib::TemporaryCopyName(u"big.bin")), "the user's too"}};
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The temporary copies in a folder that are not the user's look-alikes.
std::vector<std::string> LeftOvers(const fs::path& folder) {
    std::vector<std::string> found;
    for (const std::string& name : Names(folder)) {
        bool mine = false;
        for (const auto& [own, text] : LookAlikes()) mine = mine || own == name;
        if (!mine && OrvelleLib::IsTemporaryCopyName(String::FromUtf8(name.c_str()).View())) found.push_back(name);
    }
    return found;
}

int PortOf(const std::string& line) {
    return line.rfind("listening ", 0) == 0 ? std::atoi(line.c_str() + 10) : 0;
}

// What the next copy is: the killed one tried again, or another file.
struct Case {
    const char* name;
    const char* file;
};
const Case kCases[] = {{"the same copy again", "big.bin"}, {"another file", "other.bin"}};

class KilledCopyTest : public ::testing::Test {
protected:
    // A folder of files to copy and a destination folder holding the
    // look-alikes; each case is a program started anew, with a record of
    // its own.
    void Prepare(const fs::path& destination) {
        fs::remove_all(m_temp.path() / "here");
        fs::remove_all(m_temp.path() / "there");
        fotest::WriteRandomFile(Here("src/big.bin"), 5 << 20, 1);
        fotest::WriteRandomFile(Here("src/other.bin"), 3000, 2);
        fs::create_directories(destination);
        for (const auto& [name, text] : LookAlikes()) hvtest::WriteFile(destination / name, text);
        m_state = std::make_unique<hvtest::ScopedEnv>("XDG_STATE_HOME",
                                                      (m_temp.path() / ("state" + std::to_string(++m_round))).string());
    }
    // Only the copied file and the look-alikes, as they were.
    void ExpectOnly(const fs::path& destination, const std::string& copied) {
        std::vector<std::string> expected{copied};
        for (const auto& [name, text] : LookAlikes()) {
            expected.push_back(name);
            EXPECT_EQ(hvtest::ReadFile(destination / name), text) << name;
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Names(destination), expected);
        EXPECT_TRUE(fotest::SameBytes(Here("src/" + copied), destination / copied));
    }
    fs::path Here(const std::string& rel) const { return m_temp.path() / "here" / rel; }
    fs::path There(const std::string& rel) const { return m_temp.path() / "there" / rel; }
    std::shared_ptr<const Os::Fs::DriveMap> Map(const fs::path& root) const {
        return std::make_shared<const Os::Fs::DriveMap>(
            std::vector<Os::Fs::Drive>{{u'C', root.string(), Win32::DRIVE_FIXED}});
    }
    static OpResult Copy(OrvelleLib::IFileSystem* from, OrvelleLib::IFileSystem* to, const std::string& file) {
        const String path = String::FromUtf8(("C:\\src\\" + file).c_str());
        SmartPtr<OrvelleLib::CFileInfo> info = from->GetFileInfo(path.c_str());
        EXPECT_TRUE(info);
        if (!info) return OpResult::Failed;
        SmartPtr<OrvelleLib::CCopyFileParallelOperation> copy = new OrvelleLib::CCopyFileParallelOperation(
            new OrvelleLib::CFolder(u"C:\\src", from), info, new OrvelleLib::CFolder(u"C:\\dst", to));
        return copy->Execute(nullptr, nullptr, nullptr);
    }

    hvtest::TempDir m_temp;
    hvtest::TemporaryDataHome m_trash;
    std::unique_ptr<hvtest::ScopedEnv> m_state;
    int m_round = 0;
};

TEST_F(KilledCopyTest, IntoThisComputersFolder) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Prepare(Here("dst"));
        {
            Peer copier({"--root", Here("").string(), "--copy", "C:\\src\\big.bin", "--into", "C:\\dst"});
            ASSERT_TRUE(copier.Started());
            ASSERT_EQ(copier.ReadLine(), "writing");
            // Half-way: the temporary file holds the first block.
            const std::vector<std::string> partial = LeftOvers(Here("dst"));
            ASSERT_EQ(partial.size(), 1u);
            EXPECT_GE(fs::file_size(Here("dst") / partial[0]), 1u << 20);
            // A copy still running is no left-over.
            EXPECT_EQ(OrvelleLib::CTemporaryCopyRecord::RemoveLeftOvers(), 0);
            ASSERT_EQ(LeftOvers(Here("dst")), partial);
            copier.Signal(SIGKILL);
            EXPECT_EQ(copier.WaitForExit(), -1);
            ASSERT_EQ(LeftOvers(Here("dst")), partial);
        }
        SmartPtr<OrvelleLib::CLocalFileSystem> local = new OrvelleLib::CLocalFileSystem(Map(Here("")));
        EXPECT_EQ(Copy(local, local, c.file), OpResult::Done);
        ExpectOnly(Here("dst"), c.file);
    }
}

// The left-over deleted by the user, and a file of theirs made under its
// name: the record names another file now, which stays.
TEST_F(KilledCopyTest, AUsersFileUnderALeftOversNameStays) {
    Prepare(Here("dst"));
    std::vector<std::string> partial;
    {
        Peer copier({"--root", Here("").string(), "--copy", "C:\\src\\big.bin", "--into", "C:\\dst"});
        ASSERT_TRUE(copier.Started());
        ASSERT_EQ(copier.ReadLine(), "writing");
        partial = LeftOvers(Here("dst"));
        ASSERT_EQ(partial.size(), 1u);
        copier.Signal(SIGKILL);
        EXPECT_EQ(copier.WaitForExit(), -1);
    }
    fs::remove(Here("dst") / partial[0]);
    hvtest::WriteFile(Here("dst") / partial[0], "made by hand");
    SmartPtr<OrvelleLib::CLocalFileSystem> local = new OrvelleLib::CLocalFileSystem(Map(Here("")));
    EXPECT_EQ(Copy(local, local, "big.bin"), OpResult::Done);
    EXPECT_EQ(hvtest::ReadFile(Here("dst") / partial[0]), "made by hand");
    EXPECT_EQ(LeftOvers(Here("dst")), partial);
    EXPECT_TRUE(fotest::SameBytes(Here("src/big.bin"), Here("dst/big.bin")));
}

TEST_F(KilledCopyTest, IntoTheOtherComputersFolder) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Prepare(There("dst"));
        SmartPtr<OrvelleLib::CLocalFileSystem> local = new OrvelleLib::CLocalFileSystem(Map(Here("")));
        for (int start = 0; start < 2; ++start) {
            SCOPED_TRACE(start == 0 ? "killed while it receives" : "started again");
            Peer server({"--address", "127.0.0.1", "--port", "0", "--root", There("").string()});
            ASSERT_TRUE(server.Started());
            const int port = PortOf(server.ReadLine());
            ASSERT_GT(port, 0);
            SmartPtr<Transports::CTcpChannel> channel =
                new Transports::CTcpChannel(Transports::DefaultStatusCallback, String(u"127.0.0.1"), port);
            ASSERT_TRUE(channel->Start());
            ASSERT_TRUE(e2etest::WaitUntil([&] { return channel->IsConnected() != 0; }));
            SmartPtr<OrvelleLib::CRemoteFileSystem> remote = new OrvelleLib::CRemoteFileSystem(channel.Get());
            if (start == 0) {
                // The gate: the other computer has written the first block.
                SmartPtr<fotest::CountingFs> receiving = new fotest::CountingFs(remote.Get());
                std::once_flag once;
                receiving->afterWrite = [&] {
                    std::call_once(once, [&] {
                        server.Signal(SIGKILL);
                        server.WaitForExit();
                    });
                };
                try {
                    EXPECT_NE(Copy(local, receiving, "big.bin"), OpResult::Done);
                } catch (Base::Exception* e) {
                    delete e;  // the link is lost with the program
                }
                channel->Stop();
                const std::vector<std::string> partial = LeftOvers(There("dst"));
                ASSERT_EQ(partial.size(), 1u);
                EXPECT_GE(fs::file_size(There("dst") / partial[0]), 1u << 20);
                continue;
            }
            EXPECT_EQ(Copy(local, remote, c.file), OpResult::Done);
            channel->Stop();
            server.CloseInput();
            EXPECT_EQ(server.WaitForExit(), 0);
        }
        std::vector<std::string> expected{c.file};
        for (const auto& [name, text] : LookAlikes()) {
            expected.push_back(name);
            EXPECT_EQ(hvtest::ReadFile(There("dst") / name), text) << name;
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Names(There("dst")), expected);
        EXPECT_TRUE(fotest::SameBytes(Here("src/" + std::string(c.file)), There("dst") / c.file));
    }
}

}  // namespace
