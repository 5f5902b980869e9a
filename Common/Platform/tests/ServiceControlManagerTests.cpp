// CServiceControlManager: unit names, the state mapping, the pending-state
// wait on a manual clock, and, where systemd runs, the bus itself.
#include <gtest/gtest.h>

#include <vector>

#include "Base/Exception.h"
#include "Base/tests/ThrowCheck.h"
#include "OsLayer/LastError.h"
#include "OsLayer/Sync/Clock.h"
#include "Platform/ServiceControlManager.h"

namespace {

using Base::SmartPtr;
using Base::String;
using Platform::CServiceControlManager;
using namespace Platform;  // the SERVICE_ states

TEST(ServiceControl, UnitNames) {
    EXPECT_EQ(CServiceControlManager::UnitNameOf(String(u"HVService")), "HVService.service");
    EXPECT_EQ(CServiceControlManager::UnitNameOf(String(u"ssh.service")), "ssh.service");
    EXPECT_EQ(CServiceControlManager::UnitNameOf(String(u"multi-user.target")), "multi-user.target");
    EXPECT_EQ(CServiceControlManager::UnitNameOf(String(u".service")), ".service.service");
}

TEST(ServiceControl, StatesFromUnitStates) {
    struct Row {
        const char* active;
        bool job;
        Win32::DWORD pending;
        Win32::DWORD state;
    } rows[] = {
        {"active", false, 0, SERVICE_RUNNING},
        {"reloading", false, 0, SERVICE_RUNNING},
        {"activating", false, 0, SERVICE_START_PENDING},
        {"deactivating", false, 0, SERVICE_STOP_PENDING},
        {"inactive", false, 0, SERVICE_STOPPED},
        {"failed", false, 0, SERVICE_STOPPED},
        {"maintenance", false, 0, SERVICE_STOPPED},
        // A queued start job: still pending although not yet activating.
        {"inactive", true, SERVICE_START_PENDING, SERVICE_START_PENDING},
        {"failed", true, SERVICE_START_PENDING, SERVICE_START_PENDING},
        {"active", true, SERVICE_START_PENDING, SERVICE_RUNNING},
        {"active", true, SERVICE_STOP_PENDING, SERVICE_STOP_PENDING},
        {"inactive", true, SERVICE_STOP_PENDING, SERVICE_STOPPED},
        {"inactive", true, 0, SERVICE_STOPPED},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(CServiceControlManager::StateOf(r.active, r.job, r.pending), r.state)
            << r.active << " job " << r.job << " pending " << r.pending;
    }
}

TEST(ServiceControl, PendingWaitEndsOnANewStateAFailedQueryOrTheLimit) {
    struct Case {
        const char* what;
        std::vector<Win32::DWORD> states;  // answers; 0 = the query fails
        Win32::DWORD first;
        Win32::DWORD result;
        size_t queries;
    } cases[] = {
        {"not pending at all", {}, SERVICE_RUNNING, SERVICE_RUNNING, 0},
        {"reaches running", {SERVICE_START_PENDING, SERVICE_START_PENDING, SERVICE_RUNNING},
         SERVICE_START_PENDING, SERVICE_RUNNING, 3},
        {"stops during start-up", {SERVICE_STOPPED}, SERVICE_START_PENDING, SERVICE_STOPPED, 1},
        {"query fails", {SERVICE_START_PENDING, 0}, SERVICE_START_PENDING, SERVICE_START_PENDING, 2},
    };
    for (const Case& c : cases) {
        Os::ManualClock clock;
        size_t asked = 0;
        Win32::DWORD result = CServiceControlManager::WaitWhilePending(
            c.first, SERVICE_START_PENDING,
            [&](Win32::DWORD& s) {
                if (asked >= c.states.size()) return false;
                s = c.states[asked++];
                return s != 0;
            },
            clock);
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(asked, c.queries) << c.what;
        EXPECT_EQ(clock.SleptMs(), c.queries * CServiceControlManager::PollIntervalMs) << c.what;
    }
    // Always pending: gives up once the limit has passed.
    Os::ManualClock clock;
    size_t asked = 0;
    Win32::DWORD result = CServiceControlManager::WaitWhilePending(
        SERVICE_STOP_PENDING, SERVICE_STOP_PENDING,
        [&](Win32::DWORD& s) {
            ++asked;
            s = SERVICE_STOP_PENDING;
            return true;
        },
        clock, 5000);
    EXPECT_EQ(result, SERVICE_STOP_PENDING);
    EXPECT_EQ(asked, 5000u / CServiceControlManager::PollIntervalMs);
    EXPECT_EQ(clock.SleptMs(), 5000u);
}

TEST(ServiceControl, NamesAreCheckedAndNoManagerMeansFalse) {
    SmartPtr<CServiceControlManager> scm = new CServiceControlManager();
    using basetest::Throws;
    EXPECT_TRUE(Throws<Base::ArgumentNullException>([&] { scm->StartService(String(nullptr), nullptr, 0); },
                                                    u"Argument serviceName is NULL or empty"));
    EXPECT_TRUE(Throws<Base::ArgumentNullException>([&] { scm->StartService(String(u""), nullptr, 1); },
                                                    u"Argument serviceName is NULL or empty"));
    if (scm->IsOpen()) GTEST_SKIP() << "a system bus with systemd is running; covered by the bus test";
    EXPECT_EQ(scm->StartService(String(u"HVService"), nullptr, 1), 0);
    EXPECT_EQ(scm->StopService(), 0);
    Win32::DWORD state = 0;
    EXPECT_EQ(scm->QueryServiceState(String(u"HVService"), state), 0);
}

TEST(ServiceControl, SystemdOverTheSystemBus) {
    SmartPtr<CServiceControlManager> scm = new CServiceControlManager();
    if (!scm->IsOpen()) GTEST_SKIP() << "no system bus with systemd here (no systemd running in this container)";
    Win32::DWORD state = 0;
    EXPECT_EQ(scm->QueryServiceState(String(u"hv-no-such-unit-4711"), state), 0);
    EXPECT_EQ(Os::GetLastError(), Win32::ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_EQ(scm->StartService(String(u"hv-no-such-unit-4711"), nullptr, 0), 0);
    // A unit every systemd machine has running.
    ASSERT_EQ(scm->QueryServiceState(String(u"systemd-journald"), state), 1);
    EXPECT_EQ(state, SERVICE_RUNNING);
}

}  // namespace
