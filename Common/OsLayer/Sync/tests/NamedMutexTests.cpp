// Named mutexes: lock files in the runtime folders, held with flock.
#include "OsLayer/Sync/NamedMutex.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "OsLayer/LastError.h"
#include "OsLayer/Sync/RuntimeFolder.h"
#include "ScopedEnv.h"
#include "TempDir.h"

namespace {

using Os::NamedMutex;
namespace fs = std::filesystem;

// Private runtime folders: XDG_RUNTIME_DIR and the machine-wide folder in a
// temporary folder.
class NamedMutexTest : public ::testing::Test {
protected:
    // Declared first because the two variables below build their values from m_Dir.path(); members
    // are initialised in this order and destroyed in reverse.
    hvtest::TempDir m_Dir;
    hvtest::ScopedEnv m_Runtime{"XDG_RUNTIME_DIR", (m_Dir.path() / "runtime").string()};
    hvtest::ScopedEnv m_Global{Os::kGlobalRunDirEnvironmentVariable, (m_Dir.path() / "global").string()};

    // Creates just the user's runtime folder. The "global" folder is left absent so that a test
    // can see the mutex code create it, or can plant one with bad permissions first.
    void SetUp() override { fs::create_directory(m_Dir.path() / "runtime"); }
};

// A child process that takes the mutex, reports through a pipe and then
// waits to be killed.
class Holder {
public:
    // Forks after opening the pipe, so both processes share it. The constructor returns once the
    // child has reported or gone, so by the time Took() is true the lock is already held and the
    // test needs no sleep.
    explicit Holder(const std::string& name) {
        int p[2];
        if (::pipe(p) != 0) return;
        m_Pid = ::fork();
        if (m_Pid == 0) {
            ::close(p[0]);
            // Lives in the child's endless loop below, so its destructor does not run and the lock
            // ends with the process, as it would in a crash.
            NamedMutex m;
            char ok = m.Create(name) ? 1 : 0;
            (void)!::write(p[1], &ok, 1);
            // The child must not leave this constructor, or a second copy of the test would run on
            // from here.
            for (;;) ::pause();
        }
        ::close(p[1]);
        char ok = 0;
        // The parent has closed its own write end, so if the child dies without reporting, read()
        // returns 0 instead of blocking and m_Took stays false. A failed Create arrives as a byte
        // of value 0.
        m_Took = ::read(p[0], &ok, 1) == 1 && ok == 1;
        ::close(p[0]);
    }
    ~Holder() { Kill(); }
    bool Took() const { return m_Took; }
    pid_t Pid() const { return m_Pid; }
    // Returns after waitpid has reaped the child. By then the kernel has closed its descriptors
    // and dropped its flock, so a caller may test the lock straight away.
    void Kill() {
        if (m_Pid <= 0) return;
        ::kill(m_Pid, SIGKILL);
        ::waitpid(m_Pid, nullptr, 0);
        // Makes a second call, such as the one from the destructor, do nothing instead of
        // signalling a process id that may have been reused.
        m_Pid = -1;
    }

private:
    pid_t m_Pid = -1;
    bool m_Took = false;
};

TEST_F(NamedMutexTest, OneOwnerAtATimeAlsoInOneProcess) {
    // flock locks belong to the open file description, not to the process, so two objects that
    // each open the file exclude one another even here.
    NamedMutex first;
    ASSERT_TRUE(first.Create("Corvane.HalvernShare"));
    EXPECT_TRUE(first.IsOwned());
    EXPECT_EQ(first.Path(), (m_Dir.path() / "runtime" / "halvern-share" / "Corvane.HalvernShare.lock").string());

    struct stat st;
    ASSERT_EQ(::stat(first.Path().c_str(), &st), 0);
    // The mask 07777 drops the file type but keeps the set-id and sticky bits, so the mode must be
    // exactly read and write for the owner.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(hvtest::ReadFile(first.Path()), std::to_string(::getpid()) + "\n");
    EXPECT_EQ(NamedMutex::OwnerPid("Corvane.HalvernShare"), ::getpid());

    NamedMutex second;
    // Cleared so that the code checked below must come from this Create.
    Os::SetLastError(0);
    EXPECT_FALSE(second.Create("Corvane.HalvernShare"));
    EXPECT_EQ(Os::GetLastError(), Win32::ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(second.IsOwned());
    EXPECT_TRUE(second.Path().empty());
    // The refusal left the owner's file alone.
    EXPECT_EQ(hvtest::ReadFile(first.Path()), std::to_string(::getpid()) + "\n");

    // Copied while the lock is held, because the check after Release still needs the file name.
    std::string path = first.Path();
    first.Release();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(NamedMutex::OwnerPid("Corvane.HalvernShare"), 0);
    // An object whose Create was refused can be used for another try.
    EXPECT_TRUE(second.Create("Corvane.HalvernShare"));
}

TEST_F(NamedMutexTest, HeldByAnotherProcessUntilItDies) {
    Holder holder("Auto.Updater");
    ASSERT_TRUE(holder.Took());
    EXPECT_EQ(NamedMutex::OwnerPid("Auto.Updater"), holder.Pid());

    NamedMutex mine;
    EXPECT_FALSE(mine.Create("Auto.Updater"));
    EXPECT_EQ(Os::GetLastError(), Win32::ERROR_ALREADY_EXISTS);

    // A killed owner removes nothing, yet its lock is free.
    std::string path = NamedMutex::LockFilePath("Auto.Updater");
    holder.Kill();
    EXPECT_TRUE(fs::exists(path));
    // The leftover file alone does not count as an owner: the answer is 0 although the file still
    // exists.
    EXPECT_EQ(NamedMutex::OwnerPid("Auto.Updater"), 0);
    ASSERT_TRUE(mine.Create("Auto.Updater"));
    // The new owner reused the leftover file name and the content is now its own process id.
    EXPECT_EQ(hvtest::ReadFile(path), std::to_string(::getpid()) + "\n");
}

TEST_F(NamedMutexTest, GlobalAndLocalNamesAndTheirFiles) {
    // The prefix picks the folder and is cut from the file name, and "global\x" shows that its
    // case does not matter. Other awkward characters become % and two hex digits: in "a b/c\d" the
    // space gives %20, the slash %2F and the backslash %5C, so a name cannot reach into another
    // folder.
    struct Case {
        const char* name;
        std::string path;
    } cases[] = {
        {"Global\\Corvane.HVService", (m_Dir.path() / "global" / "Corvane.HVService.lock").string()},
        {"global\\x", (m_Dir.path() / "global" / "x.lock").string()},
        {"Local\\Auto.Updater", (m_Dir.path() / "runtime" / "halvern-share" / "Auto.Updater.lock").string()},
        {"a b/c\\d", (m_Dir.path() / "runtime" / "halvern-share" / "a%20b%2Fc%5Cd.lock").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NamedMutex::LockFilePath(c.name), c.path);
        NamedMutex m;
        ASSERT_TRUE(m.Create(c.name));
        EXPECT_EQ(m.Path(), c.path);
        EXPECT_TRUE(fs::is_regular_file(c.path));
    }
    // The machine-wide folder was made for us, not writable by others.
    struct stat st;
    ASSERT_EQ(::stat((m_Dir.path() / "global").c_str(), &st), 0);
    // 022 selects the write bits of group and others.
    EXPECT_EQ(st.st_mode & 022, 0u);

    // Nothing may be left empty once the prefix is cut. The 300-character name is over the 255
    // bytes that common Linux file systems allow for one file name.
    const std::string bads[] = {"", "Global\\", "Local\\", std::string(300, 'x')};
    for (const std::string& bad : bads) {
        NamedMutex m;
        EXPECT_FALSE(m.Create(bad)) << bad;
        EXPECT_EQ(Os::GetLastError(), Win32::ERROR_INVALID_NAME) << bad;
    }
}

TEST_F(NamedMutexTest, ASymlinkOrAForeignEntryIsNeverFollowedOrTaken) {
    // The folder has to exist before the symlink can be planted in it; LockFilePath then gives the
    // exact name Create will try.
    ASSERT_FALSE(Os::EnsureRuntimeFolder().empty());
    std::string path = NamedMutex::LockFilePath("Corvane.HalvernShare");
    std::string target = (m_Dir.path() / "victim").string();
    hvtest::WriteFile(target, "keep");
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);

    NamedMutex m;
    EXPECT_FALSE(m.Create("Corvane.HalvernShare"));
    EXPECT_EQ(Os::GetLastError(), Win32::ERROR_CANT_RESOLVE_FILENAME);
    // Following the link would have put a process id in place of "keep".
    EXPECT_EQ(hvtest::ReadFile(target), "keep");
    EXPECT_EQ(NamedMutex::OwnerPid("Corvane.HalvernShare"), 0);

    // A folder (or anything but a regular file) in its place is refused too.
    ::unlink(path.c_str());
    fs::create_directory(path);
    EXPECT_FALSE(m.Create("Corvane.HalvernShare"));
    EXPECT_NE(Os::GetLastError(), 0u);
    EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(NamedMutexTest, AFolderThatIsNotPrivateIsRefused) {
    // A machine-wide folder that others may write.
    fs::create_directory(m_Dir.path() / "global");
    ::chmod((m_Dir.path() / "global").c_str(), 0777);
    NamedMutex m;
    EXPECT_FALSE(m.Create("Global\\Corvane.HVService"));
    EXPECT_EQ(Os::GetLastError(), Win32::ERROR_ACCESS_DENIED);
    // Still empty, so the refusal came without leaving a lock file behind.
    EXPECT_TRUE(fs::is_empty(m_Dir.path() / "global"));

    // The user's folder replaced by a symlink to somewhere else.
    fs::create_directory(m_Dir.path() / "elsewhere");
    // Nothing has created "halvern-share" in this test yet, so the link can take its name.
    fs::create_directory_symlink(m_Dir.path() / "elsewhere", m_Dir.path() / "runtime" / "halvern-share");
    EXPECT_FALSE(m.Create("Corvane.HalvernShare"));
    EXPECT_EQ(Os::GetLastError(), Win32::ERROR_ACCESS_DENIED);
    EXPECT_TRUE(fs::is_empty(m_Dir.path() / "elsewhere"));
}

}  // namespace
