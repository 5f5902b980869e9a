// CPipeServerDevice over a Unix stream socket in a runtime folder made for
// each test: listening, clients seen by CheckConnection, a request read in
// pieces with ReadEntireBuffer, the client's close, single-instance refusal,
// left-over socket files and clients of another user.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Base/Exception.h"
#include "OsLayer/LastError.h"
#include "OsLayer/Sync/Event.h"
#include "TcpTestSupport.h"
#include "TempDir.h"
#include "TransportLog.h"
#include "TransportsEx/Engine/DeviceUtil.h"
#include "TransportsEx/Pipe/PipeDevice.h"

using namespace Transports;
using Base::SmartPtr;
using tcptest::Bytes;
using Win32::DWORD;

namespace {

constexpr const char16_t* kName = u"\\\\.\\pipe\\HalvernShareTestPipe";

// Points XDG_RUNTIME_DIR at a fresh folder for one test.
class RuntimeDir {
public:
    RuntimeDir() {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        m_HadOld = old != nullptr;
        if (old) m_Old = old;
        ::setenv("XDG_RUNTIME_DIR", m_Dir.path().c_str(), 1);
    }
    ~RuntimeDir() {
        if (m_HadOld) ::setenv("XDG_RUNTIME_DIR", m_Old.c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::string path() const { return m_Dir.path().string(); }

private:
    hvtest::TempDir m_Dir;
    bool m_HadOld = false;
    std::string m_Old;
};

// A client of the pipe: a non-blocking connect; -1 with errno when refused.
int ConnectClient(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

template <class F>
std::string ThrownMessage(F f) {
    try {
        f();
    } catch (Base::Exception* e) {
        std::string m = e->get_Message().ToUtf8String();
        delete e;
        return m;
    }
    return "(no exception)";
}

}  // namespace

TEST(PipeDeviceTest, EmptyNameThrowsBeforeAnythingExists) {
    RuntimeDir dir;
    EXPECT_EQ(ThrownMessage([] { CPipeServerDevice d(Base::String(u"")); }), "Argument pipeName is NULL or empty");
    EXPECT_EQ(ThrownMessage([] { CPipeServerDevice d(Base::String(nullptr)); }), "Argument pipeName is NULL or empty");
    struct stat st;
    EXPECT_NE(::lstat((dir.path() + "/halvern-share").c_str(), &st), 0);
}

TEST(PipeDeviceTest, PathsOfPipeNames) {
    RuntimeDir dir;
    EXPECT_EQ(CPipeBaseDevice::PipePath(kName), dir.path() + "/halvern-share/HalvernShareTestPipe.sock");
    EXPECT_EQ(CPipeBaseDevice::PipePath(u"\\\\.\\PIPE\\a/b c"), dir.path() + "/halvern-share/a%2Fb%20c.sock");
    EXPECT_EQ(CPipeBaseDevice::PipePath(u"\\\\.\\pipe\\"), "");
    EXPECT_EQ(CPipeBaseDevice::PipePath(Base::String(std::string(200, 'x').c_str())), "");  // too long
}

TEST(PipeDeviceTest, ListenAcceptReadInPiecesWriteAndTheClientsClose) {
    RuntimeDir dir;
    transporttest::TransportLog log;
    SmartPtr<CPipeServerDevice> device = new CPipeServerDevice(kName);
    EXPECT_EQ(log.Count("CPipeServerDevice created: \\\\.\\pipe\\HalvernShareTestPipe"), 1u);
    EXPECT_EQ(device->CheckConnection(), 0);  // before Listen
    ASSERT_EQ(device->Listen(nullptr, 1), 1);
    const int listenFd = device->GetListenSocket();
    EXPECT_EQ(device->Listen(nullptr, 1), 1);  // no second socket
    EXPECT_EQ(device->GetListenSocket(), listenFd);

    const std::string path = CPipeBaseDevice::PipePath(kName);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::lstat((dir.path() + "/halvern-share").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_EQ(device->CheckConnection(), 0);  // nobody yet
    // The client connects before CheckConnection looks: seen at once.
    const int client = ConnectClient(path);
    ASSERT_GE(client, 0);
    EXPECT_EQ(device->CheckConnection(), 1);
    EXPECT_EQ(device->CheckConnection(), 1);

    // A request sent in three pieces is read whole: each piece goes once the
    // device has taken the one before (nothing left in the client's queue).
    const Bytes request = transporttest::Pattern(3000, 5);
    std::thread writer([&] {
        for (int piece = 0; piece < 3; ++piece) {
            ASSERT_EQ(::send(client, request.data() + piece * 1000, 1000, MSG_NOSIGNAL), 1000);
            ASSERT_TRUE(tcptest::PollUntil([&] {
                int unread = -1;
                return ::ioctl(client, SIOCOUTQ, &unread) == 0 && unread == 0;
            }));
        }
    });
    SmartPtr<Base::OverlappedOperationData> data = new Base::OverlappedOperationData(16);
    Os::Event cancel(Os::EventReset::Manual, false);
    uint32_t read = 0;
    EXPECT_EQ(CDeviceUtil::ReadEntireBuffer(device.Get(), data, 3000, read, &cancel), 1);
    writer.join();
    EXPECT_EQ(read, 3000u);
    EXPECT_EQ(Bytes(data->get_Data(), data->get_Data() + 3000), request);

    // The server's messages reach the client.
    CAsyncOperationData op;
    DWORD n = 0;
    ASSERT_EQ(tcptest::WriteOnce(device.Get(), Bytes{'h', 'i'}, &n, op), DeviceResult::Done);
    char in[2];
    ASSERT_EQ(::recv(client, in, 2, MSG_WAITALL), 2);
    EXPECT_EQ(std::string(in, 2), "hi");

    // The client goes: the read fails, the device closes itself and the
    // socket file goes with it.
    ::close(client);
    uint8_t buf[16];
    EXPECT_EQ(tcptest::ReadOnce(device.Get(), buf, sizeof buf, &n, op), DeviceResult::Failed);
    EXPECT_EQ(log.Count("Pipe - read 0 bytes"), 1u);
    EXPECT_EQ(device->CheckConnection(), 0);
    EXPECT_NE(::lstat(path.c_str(), &st), 0);

    // Closed: everything fails without a log line, until it listens again.
    const size_t lines = log.Messages().size();
    EXPECT_EQ(device->Read(buf, sizeof buf, &n, op.GetOverlapped()), DeviceResult::Failed);
    EXPECT_EQ(device->Write(buf, sizeof buf, &n, op.GetOverlapped()), DeviceResult::Failed);
    EXPECT_EQ(device->GetAsyncResult(op.GetOverlapped(), &n), DeviceResult::Failed);
    EXPECT_EQ(log.Messages().size(), lines);
    ASSERT_EQ(device->Initialize(3000), 1);
    const int again = ConnectClient(path);
    ASSERT_GE(again, 0);
    EXPECT_EQ(device->CheckConnection(), 1);
    ::close(again);
}

TEST(PipeDeviceTest, SingleInstanceRefusesOtherClients) {
    RuntimeDir dir;
    SmartPtr<CPipeServerDevice> device = new CPipeServerDevice(kName);
    ASSERT_EQ(device->Listen(nullptr, 1), 1);
    const std::string path = CPipeBaseDevice::PipePath(kName);
    const int first = ConnectClient(path);
    ASSERT_GE(first, 0);
    // A second client while the first waits to be taken: refused.
    EXPECT_EQ(ConnectClient(path), -1);
    ASSERT_EQ(device->CheckConnection(), 1);
    // And once the first was taken.
    EXPECT_EQ(ConnectClient(path), -1);
    // The first client is served.
    ASSERT_EQ(::send(first, "x", 1, MSG_NOSIGNAL), 1);
    CAsyncOperationData op;
    DWORD n = 0;
    uint8_t b[4];
    EXPECT_EQ(tcptest::ReadOnce(device.Get(), b, sizeof b, &n, op), DeviceResult::Done);
    EXPECT_EQ(n, 1u);
    ::close(first);

    // Without single instance, further clients may connect (and wait).
    SmartPtr<CPipeServerDevice> open = new CPipeServerDevice(u"\\\\.\\pipe\\Open");
    ASSERT_EQ(open->Initialize(3000), 1);
    const std::string openPath = CPipeBaseDevice::PipePath(u"\\\\.\\pipe\\Open");
    const int a = ConnectClient(openPath);
    const int c = ConnectClient(openPath);
    EXPECT_GE(a, 0);
    EXPECT_GE(c, 0);
    EXPECT_EQ(open->CheckConnection(), 1);
    ::close(a);
    ::close(c);
}

TEST(PipeDeviceTest, LeftOverSocketIsReplacedButNotALiveServerOrAnotherFile) {
    RuntimeDir dir;
    const std::string path = CPipeBaseDevice::PipePath(kName);
    ASSERT_FALSE(CPipeBaseDevice::PipeFolder().empty());
    {
        // A socket file whose server is gone.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::close(fd);
    }
    SmartPtr<CPipeServerDevice> first = new CPipeServerDevice(kName);
    ASSERT_EQ(first->Listen(nullptr, 1), 1);

    // A live server keeps its name.
    SmartPtr<CPipeServerDevice> second = new CPipeServerDevice(kName);
    EXPECT_EQ(second->Listen(nullptr, 1), 0);
    EXPECT_EQ(Os::GetLastError(), Win32::ERROR_PIPE_BUSY);
    second = nullptr;  // closing the refused device leaves the first's file alone
    const int client = ConnectClient(path);
    ASSERT_GE(client, 0);
    EXPECT_EQ(first->CheckConnection(), 1);
    ::close(client);
    first->Close();

    // A file that is not a socket is never removed.
    {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    SmartPtr<CPipeServerDevice> third = new CPipeServerDevice(kName);
    EXPECT_EQ(third->Listen(nullptr, 0), 0);
    EXPECT_EQ(Os::GetLastError(), Win32::ERROR_ACCESS_DENIED);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(PipeDeviceTest, ClientOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    RuntimeDir dir;
    transporttest::TransportLog log;
    SmartPtr<CPipeServerDevice> device = new CPipeServerDevice(kName);
    ASSERT_EQ(device->Listen(nullptr, 0), 1);
    const std::string path = CPipeBaseDevice::PipePath(kName);
    // Open the way for the test's other user (it starts inside the socket's
    // folder, so the private folders above do not stop it); the check of the
    // peer's user id must still refuse it.
    const std::string folder = dir.path() + "/halvern-share";
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);
    const std::string file = path.substr(folder.size() + 1);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls here.
        if (::fchdir(folderFd) != 0) ::_exit(1);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        for (size_t i = 0; i < file.size() && i + 1 < sizeof a.sun_path; ++i) a.sun_path[i] = file[i];
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(3);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20000) != 1) ::_exit(4);
        char c;
        ::_exit(::recv(fd, &c, 1, 0) <= 0 ? 0 : 5);  // 0: the server closed it
    }
    ::close(folderFd);
    const bool refused = tcptest::PollUntil([&] {
        device->CheckConnection();
        return log.Count("Pipe - client of another user refused (uid 65534)") == 1;
    });
    EXPECT_TRUE(refused);
    EXPECT_EQ(device->CheckConnection(), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The same user is served.
    const int mine = ConnectClient(path);
    ASSERT_GE(mine, 0);
    EXPECT_TRUE(tcptest::PollUntil([&] { return device->CheckConnection() == 1; }));
    ::close(mine);
}
