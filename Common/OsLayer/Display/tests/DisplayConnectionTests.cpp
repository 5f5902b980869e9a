/*
 * Tests how a display is named and opened, and above all who receives the errors the X server
 * sends back. Xlib reports them through one handler for the whole process, often long after the
 * request, so the tests send requests for a window that does not exist and check which trap,
 * counter or foreign handler got each error. The fixture's tests share one server but open their
 * own connections to it.
 */
#include "OsLayer/Display/DisplayConnection.h"

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DisplayTestSupport.h"
#include "OsLayer/LastError.h"

using namespace Win32;

namespace {

// A request that names this id fails with BadWindow, or BadDrawable where a drawable is expected.
constexpr Window kNoSuchWindow = 0x3FFFFFF;

TEST(DisplayConnection, TellsLocalDisplayNamesFromRemoteOnes) {
    struct Case {
        const char* name;
        bool local;
    };
    // A host part before the colon makes a name remote, even "localhost"; only "unix" or a socket
    // path may stand there.
    const Case cases[] = {
        {"", true},           {":0", true},           {":0.1", true},
        {"unix:0", true},     {"unix:12.0", true},    {"/tmp/.X11-unix/X0", true},
        {"host:0", false},    {"localhost:0", false}, {"192.0.2.1:0", false},
        {"host/unix:0", false}, {"host::0", false},   {"no colon", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Os::DisplayConnection::IsLocalDisplayName(c.name), c.local) << c.name;
}

class DisplayConnectionTest : public ::testing::Test {
protected:
    // Runs once before the fixture's first test. Without Xvfb the pointer stays null, so SetUp
    // runs HV_REQUIRE_XVFB before it asserts the server.
    static void SetUpTestSuite() {
        if (hvtest::XvfbAvailable()) s_server = hvtest::StartXvfb(160, 120, 24);
    }
    static void TearDownTestSuite() { s_server.reset(); }
    void SetUp() override {
        HV_REQUIRE_XVFB();
        ASSERT_TRUE(s_server);
    }
    static std::unique_ptr<hvtest::XvfbServer> s_server;
};
std::unique_ptr<hvtest::XvfbServer> DisplayConnectionTest::s_server;

// Restores an environment variable when the test ends.
class EnvGuard {
public:
    // Keeps the pointer to the name, so the name must outlive the guard; a string literal does.
    // The value is copied, because a later setenv may invalidate what getenv returned.
    explicit EnvGuard(const char* name) : m_name(name) {
        if (const char* v = std::getenv(name)) m_value = v, m_had = true;
    }
    // Runs also when a failed ASSERT leaves the test early. `m_had` tells a variable that was
    // unset from one that was set but empty.
    ~EnvGuard() {
        if (m_had)
            setenv(m_name, m_value.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::string m_value;
    bool m_had = false;
};

TEST_F(DisplayConnectionTest, OpensByNameOrFromTheEnvironment) {
    EnvGuard guard("DISPLAY");
    unsetenv("DISPLAY");
    EXPECT_FALSE(Os::DisplayConnection::Open());
    EXPECT_EQ(Os::GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_NE(Os::GetLastDisplayErrorText().find("DISPLAY"), std::string::npos);

    setenv("DISPLAY", s_server->DisplayName().c_str(), 1);
    auto fromEnv = Os::DisplayConnection::Open();
    ASSERT_TRUE(fromEnv) << Os::GetLastDisplayErrorText();
    EXPECT_EQ(fromEnv->Name(), s_server->DisplayName());
    EXPECT_TRUE(fromEnv->IsLocal());
    EXPECT_FALSE(fromEnv->IsBroken());
    EXPECT_NE(fromEnv->RootWindowId(), 0ul);
    EXPECT_EQ(fromEnv->ScreenNumber(), 0);

    auto byName = Os::DisplayConnection::Open(s_server->DisplayName());
    ASSERT_TRUE(byName);
    // Each Open makes a connection of its own, even for the same name.
    EXPECT_NE(byName->Native(), fromEnv->Native());
}

TEST_F(DisplayConnectionTest, TrapsCollectTheErrorsOfTheirOwnRequests) {
    auto c = Os::DisplayConnection::Open(s_server->DisplayName());
    ASSERT_TRUE(c);
    Display* dpy = c->Native();
    {
        Os::XErrorTrap trap(*c);
        XMapWindow(dpy, kNoSuchWindow);  // an asynchronous request
        // XMapWindow only queues the request; the round trip of Sync brings its error back.
        EXPECT_FALSE(trap.Sync());
        EXPECT_EQ(trap.ErrorCode(), BadWindow);
        EXPECT_EQ(trap.RequestCode(), 8);  // X_MapWindow
        EXPECT_NE(trap.Describe().find("BadWindow"), std::string::npos) << trap.Describe();
    }
    {
        // A request with a reply fails in place; the first error is kept.
        Os::XErrorTrap trap(*c);
        // XGetImage waits for its reply, so its error is recorded before it returns null. The
        // BadWindow from XUnmapWindow comes second and must not replace it.
        XImage* image = XGetImage(dpy, kNoSuchWindow, 0, 0, 1, 1, AllPlanes, ZPixmap);
        EXPECT_EQ(image, nullptr);
        XUnmapWindow(dpy, kNoSuchWindow);
        trap.Sync();
        EXPECT_EQ(trap.ErrorCode(), BadDrawable);
        EXPECT_EQ(trap.RequestCode(), 73);  // X_GetImage
    }
    {
        Os::XErrorTrap trap(*c);
        // Gives Sync a request that cannot fail, so that success is tested with something sent.
        XNoOp(dpy);
        EXPECT_TRUE(trap.Sync());
        EXPECT_FALSE(trap.HasError());
        EXPECT_TRUE(trap.Describe().empty());
    }
    EXPECT_EQ(c->StrayErrorCount(), 0u);
}

TEST_F(DisplayConnectionTest, NestedTrapsAndStrayErrors) {
    auto c = Os::DisplayConnection::Open(s_server->DisplayName());
    ASSERT_TRUE(c);
    Display* dpy = c->Native();
    {
        Os::XErrorTrap outer(*c);
        {
            Os::XErrorTrap inner(*c);
            XMapWindow(dpy, kNoSuchWindow);
        }  // closing syncs: the error belongs to the inner trap
        EXPECT_TRUE(outer.Sync());
        // The outer trap goes on collecting after a clean Sync, and after the inner trap has
        // closed.
        XUnmapWindow(dpy, kNoSuchWindow);
        EXPECT_FALSE(outer.Sync());
        EXPECT_EQ(outer.ErrorCode(), BadWindow);
        EXPECT_EQ(outer.RequestCode(), 10);  // X_UnmapWindow
    }
    // Without a trap an error is counted, never fatal, and not taken by the
    // next trap.
    {
        // No round trip happens here, so both errors may still be on their way when the next trap
        // opens. That trap has to tell them from its own and leave them to the stray count.
        auto lock = c->Lock();
        XMapWindow(dpy, kNoSuchWindow);
        XMapWindow(dpy, kNoSuchWindow);
    }
    {
        Os::XErrorTrap trap(*c);
        EXPECT_TRUE(trap.Sync());
    }
    EXPECT_EQ(c->StrayErrorCount(), 2u);
}

TEST_F(DisplayConnectionTest, TrapsOnManyThreadsAndConnectionsStayApart) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 150;
    auto shared = Os::DisplayConnection::Open(s_server->DisplayName());
    ASSERT_TRUE(shared);
    std::atomic<int> wrong{0};
    // Every third round fails, shifted by the seed: seed 0 fails at i = 0, 3, 6 and seed 1 at i =
    // 2, 5, 8. Good and bad requests of different threads so mix on the server and on the shared
    // connection.
    auto work = [&](Os::DisplayConnection& c, int seed) {
        for (int i = 0; i < kRounds; ++i) {
            const bool fail = ((i + seed) % 3) == 0;
            Os::XErrorTrap trap(c);
            if (fail)
                XMapWindow(c.Native(), kNoSuchWindow);
            else
                XNoOp(c.Native());
            const bool ok = trap.Sync();
            // Counts an error that got lost as well as one that came from another thread's
            // request.
            if (ok == fail || (fail && trap.ErrorCode() != BadWindow)) ++wrong;
        }
    };
    std::vector<std::shared_ptr<Os::DisplayConnection>> own;
    // All connections are opened before the first thread starts: a failed ASSERT returns from the
    // test, and destroying a thread that is not joined ends the process.
    for (int t = 0; t < kThreads; ++t) {
        own.push_back(Os::DisplayConnection::Open(s_server->DisplayName()));
        ASSERT_TRUE(own.back());
    }
    std::vector<std::thread> threads;
    // `t` is captured by value, as the loop changes it while the threads run.
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { work(*own[t], t); });
    // Two more threads share one connection.
    for (int t = 0; t < 2; ++t) threads.emplace_back([&, t] { work(*shared, t); });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    for (auto& c : own) EXPECT_EQ(c->StrayErrorCount(), 0u);
    EXPECT_EQ(shared->StrayErrorCount(), 0u);
}

// Errors on displays this layer did not open go to the handler installed
// before, also when that handler was installed after this layer's own.
std::atomic<int> g_foreignErrors{0};
int CountingHandler(Display*, XErrorEvent*) {
    ++g_foreignErrors;
    return 0;
}

TEST_F(DisplayConnectionTest, ErrorsOfOtherConnectionsReachTheirHandler) {
    auto ours = Os::DisplayConnection::Open(s_server->DisplayName());
    ASSERT_TRUE(ours);
    // Opened with plain Xlib, so this layer does not know the display.
    Display* foreign = XOpenDisplay(s_server->DisplayName().c_str());
    ASSERT_TRUE(foreign);
    g_foreignErrors = 0;
    XErrorHandler before = XSetErrorHandler(CountingHandler);  // replaces this layer's
    XMapWindow(foreign, kNoSuchWindow);
    // Waits until the server has answered, so the handler has run before the count is read.
    XSync(foreign, False);
    EXPECT_EQ(g_foreignErrors.load(), 1);
    {
        Os::XErrorTrap trap(*ours);  // puts this layer's handler back, chained
        XMapWindow(ours->Native(), kNoSuchWindow);
        EXPECT_FALSE(trap.Sync());
    }
    // Still 1: the error on this layer's own connection went to the trap and was not passed on.
    EXPECT_EQ(g_foreignErrors.load(), 1);
    // This layer's handler is in front again and must pass the foreign error on to
    // CountingHandler, which makes the count 2.
    XMapWindow(foreign, kNoSuchWindow);
    XSync(foreign, False);
    EXPECT_EQ(g_foreignErrors.load(), 2);
    XCloseDisplay(foreign);
    (void)before;
}

}  // namespace
