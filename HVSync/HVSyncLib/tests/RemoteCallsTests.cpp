// The application's remote calls with one core over loopback TCP and a
// scripted far side: the eight procedures against short and hostile
// requests, the clients against wrong and short answers, the connection id
// exchange, calls that do not wait, and registration before the run.
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Base/MemoryStream.h"
#include "Base/StreamUtil.h"
#include "Base/tests/ThrowCheck.h"
#include "CoreTestSupport.h"
#include "DbusMock.h"
#include "FreePort.h"
#include "HVSyncLib/CoreUiState.h"
#include "PairChannel.h"
#include "ScriptedCallback.h"
#include "Platform/Util.h"
#include "TransportsEx/Tcp/TcpChannel.h"

namespace {

using namespace coretest;
using Base::SmartPtr;
using Base::String;
using HVSyncLib::CCoreUiState;

SmartPtr<Base::ByteArray> Bytes(const std::vector<uint8_t>& v) {
    SmartPtr<Base::ByteArray> a = new Base::ByteArray(static_cast<uint64_t>(v.size()));
    if (!v.empty()) std::memcpy(a->get_Data(), v.data(), v.size());
    return a;
}

template <class... T>
SmartPtr<Base::ByteArray> Encode(const T&... values) {
    SmartPtr<Base::MemoryStream> out = new Base::MemoryStream();
    (Base::WritePrimitive(out.Get(), values), ...);
    return out->ToArray();
}

int32_t Int32Of(const SmartPtr<Base::ByteArray>& a) {
    int32_t v = -12345;
    if (a && a->get_Length() >= 4) std::memcpy(&v, a->get_Data(), 4);
    return v;
}

// The core with the user interface's two slots recorded.
class CRecordingCore : public CCoreUiState {
public:
    struct Change {
        int idle;
        unsigned oldFlags, newFlags;
        bool operator==(const Change& o) const {
            return idle == o.idle && oldFlags == o.oldFlags && newFlags == o.newFlags;
        }
    };
    void OnRemoteCancel() override { ++cancels; }
    void RunWaitedCall(const std::function<void()>& call) override {
        ++waitedCalls;
        call();
    }
    std::atomic<int> waitedCalls{0};
    void OnPeerClipboardSharingOff() override { ++clipboardOffSaid; }
    std::atomic<int> clipboardOffSaid{0};
    void OnRemoteTransferStateChanged(int idle, unsigned oldFlags, unsigned newFlags) override {
        std::lock_guard<std::mutex> g(lock);
        changes.push_back({idle, oldFlags, newFlags});
    }
    std::vector<Change> Changes() {
        std::lock_guard<std::mutex> g(lock);
        return changes;
    }
    std::atomic<int> cancels{0};

private:
    std::mutex lock;
    std::vector<Change> changes;
};

// One core linked to a scripted far side over loopback TCP.
class RemoteCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        core = new CRecordingCore();
        installed = std::make_unique<InstalledCore>(core.Get());
        ASSERT_EQ(1, core->Initialize(0));
        core->set_MainWindow(window.hwnd());
        const int port = hvtest::FreePort();
        ASSERT_GT(port, 0);
        link = new Transports::CTcpChannel(Transports::DefaultStatusCallback, port, u"127.0.0.1");
        far = new Transports::CTcpChannel(Transports::DefaultStatusCallback, u"127.0.0.1", port);
        far->RegisterRPC(u"UI_VersionCheck", new hvtest::CScriptedCallback([this](Transports::CCallbackParams& p) {
                             std::lock_guard<std::mutex> g(scriptLock);
                             p.m_Output = versionReply;
                         }));
        far->RegisterRPC(u"UI_GetConnectionID", new hvtest::CScriptedCallback([this](Transports::CCallbackParams& p) {
                             std::unique_lock<std::mutex> g(scriptLock);
                             if (holdReplies) gateChanged.wait(g, [&] { return gateOpen; });
                             p.m_Output = idReply;
                         }));
        far->RegisterRPC(u"TEST_Echo", new hvtest::CScriptedCallback([this](Transports::CCallbackParams& p) {
                             uint32_t v = 0;
                             if (p.m_Input->get_Length() >= 4) std::memcpy(&v, p.m_Input->get_Data(), 4);
                             std::lock_guard<std::mutex> g(scriptLock);
                             echoed.push_back(v);
                             p.m_Output = Encode(static_cast<uint32_t>(v + echoSkew));
                         }));
        far->RegisterRPC(u"Slow", new hvtest::CScriptedCallback([this](Transports::CCallbackParams& p) {
                             std::unique_lock<std::mutex> g(scriptLock);
                             ++slowCalls;
                             gateChanged.notify_all();
                             gateChanged.wait(g, [&] { return gateOpen; });
                             p.m_Output = Encode(static_cast<int32_t>(1));
                         }));
        far->RegisterRPC(u"TEST_Receive", new hvtest::CScriptedCallback([this](Transports::CCallbackParams& p) {
                             received += p.m_Input->get_Length();
                             ++receives;
                             p.m_Output = new Base::ByteArray(static_cast<uint64_t>(0));
                         }));
        ASSERT_EQ(1, link->Start());
        ASSERT_EQ(1, far->Start());
        ASSERT_TRUE(hvtest::WaitUntil([&] { return link->IsConnected() && far->IsConnected(); }, 120000));
        ASSERT_EQ(1, core->RegisterServices(link.Get()));
    }
    void TearDown() override {
        {
            std::lock_guard<std::mutex> g(scriptLock);
            gateOpen = true;
            gateChanged.notify_all();
        }
        core->set_MainWindow(0);
        if (far) far->Stop();
        installed.reset();
    }

    // The far side calls the core; the reply (null when the call failed).
    SmartPtr<Base::ByteArray> FarCall(const char16_t* name, SmartPtr<Base::ByteArray> input) {
        SmartPtr<Transports::CCallbackParams> params =
            new Transports::CCallbackParams(input, new Base::ByteArray(static_cast<uint64_t>(0)));
        if (!far->SendRPC(name, *params, 120000)) return nullptr;
        return params->m_Output;
    }

    PrivateComputer computer;
    RecordingWindow window;
    SmartPtr<CRecordingCore> core;
    std::unique_ptr<InstalledCore> installed;
    SmartPtr<Transports::CTcpChannel> link, far;
    std::mutex scriptLock;
    std::condition_variable gateChanged;
    bool gateOpen = false;
    bool holdReplies = false;  // UI_GetConnectionID waits for the gate
    int slowCalls = 0;
    SmartPtr<Base::ByteArray> versionReply = Encode(static_cast<uint32_t>(64));
    SmartPtr<Base::ByteArray> idReply;
    std::vector<uint32_t> echoed;
    uint32_t echoSkew = 0;
    std::atomic<uint64_t> received{0};
    std::atomic<int> receives{0};
};

TEST_F(RemoteCallsTest, ShortRequestsGetEmptyRepliesAndChangeNothing) {
    for (const char16_t* name : {u"UI_TransferInProgress", u"UI_AdjustSystemSettings"}) {
        SmartPtr<Base::ByteArray> reply = FarCall(name, Bytes({1, 2, 3}));
        ASSERT_TRUE(reply) << String(name).ToUtf8String();
        EXPECT_EQ(0u, reply->get_Length());
    }
    EXPECT_EQ(0, core->get_RemoteBusy());
    EXPECT_EQ(0u, core->get_RemoteFlags());
    EXPECT_TRUE(core->Changes().empty());
    EXPECT_EQ(0, core->get_SettingsAdjuster()->IsAdjusted());
    EXPECT_TRUE(window.Messages().empty());
    // The same procedures still serve whole requests.
    EXPECT_EQ(1, Int32Of(FarCall(u"UI_TransferInProgress", Encode(int32_t(0), uint32_t(5)))));
    EXPECT_EQ(1, core->get_RemoteBusy());
    EXPECT_EQ(5u, core->get_RemoteFlags());
}

TEST_F(RemoteCallsTest, TransferAnnouncementsFollowTheBusyState) {
    auto announce = [&](int32_t idle, uint32_t flags) {
        EXPECT_EQ(1, Int32Of(FarCall(u"UI_TransferInProgress", Encode(idle, flags))));
    };
    announce(1, 0);  // already idle: nothing
    announce(0, 1);
    announce(0, 3);
    EXPECT_EQ(1, core->get_RemoteBusy());
    EXPECT_EQ(3u, core->get_RemoteFlags());
    announce(1, 7);
    announce(1, 0);
    EXPECT_EQ(0, core->get_RemoteBusy());
    EXPECT_EQ(0u, core->get_RemoteFlags());
    using C = CRecordingCore::Change;
    EXPECT_EQ((std::vector<C>{{0, 0, 1}, {0, 1, 3}, {1, 3, 0}}), core->Changes());
}

// Clipboard sharing works only when both computers have it on: each tells
// the other its setting, and the one that has it on says that the other has
// not, once per remote-screen session.
TEST_F(RemoteCallsTest, ClipboardSharingIsExchangedAndTheSideThatHasItOnSaysSoOncePerSession) {
    std::vector<int32_t> heard;
    int32_t farSetting = 0;
    far->RegisterRPC(u"UI_ClipboardSharing", new hvtest::CScriptedCallback([&](Transports::CCallbackParams& p) {
                         std::lock_guard<std::mutex> g(scriptLock);
                         heard.push_back(Int32Of(p.m_Input));
                         p.m_Output = Encode(farSetting);
                     }));
    EXPECT_EQ(-1, core->get_PeerClipboardSharing());
    // This computer has it on; the viewing one (far) asks with its own off.
    core->set_OwnClipboardSharing(true);
    EXPECT_EQ(1, Int32Of(FarCall(u"UI_ClipboardSharing", Encode(int32_t(0)))));
    EXPECT_EQ(0, core->get_PeerClipboardSharing());
    EXPECT_EQ(1, core->clipboardOffSaid.load());
    EXPECT_EQ(1, Int32Of(FarCall(u"UI_ClipboardSharing", Encode(int32_t(0)))));
    EXPECT_EQ(1, core->clipboardOffSaid.load()) << "once per session";
    // A new remote-screen session (the other computer shows this screen
    // again) may say it again.
    EXPECT_EQ(1, Int32Of(FarCall(u"UI_TransferInProgress", Encode(int32_t(0), uint32_t(2)))));
    EXPECT_EQ(1, Int32Of(FarCall(u"UI_ClipboardSharing", Encode(int32_t(0)))));
    EXPECT_EQ(2, core->clipboardOffSaid.load());
    // Both on: nothing to say. Too short a request: an empty reply.
    EXPECT_EQ(1, Int32Of(FarCall(u"UI_TransferInProgress", Encode(int32_t(1), uint32_t(0)))));
    EXPECT_EQ(1, Int32Of(FarCall(u"UI_ClipboardSharing", Encode(int32_t(1)))));
    EXPECT_EQ(1, core->get_PeerClipboardSharing());
    SmartPtr<Base::ByteArray> shortReply = FarCall(u"UI_ClipboardSharing", Bytes({1}));
    ASSERT_TRUE(shortReply);
    EXPECT_EQ(0u, shortReply->get_Length());
    EXPECT_EQ(2, core->clipboardOffSaid.load());

    // This computer asks (it opens the other's screen: a new session).
    EXPECT_EQ(1, core->ExchangeClipboardSharing(true));
    EXPECT_EQ(0, core->get_PeerClipboardSharing());
    EXPECT_EQ(3, core->clipboardOffSaid.load());
    EXPECT_EQ(1, core->ExchangeClipboardSharing(false));
    EXPECT_EQ(3, core->clipboardOffSaid.load());
    // Off here: the other side is the one to say it.
    core->set_OwnClipboardSharing(false);
    EXPECT_EQ(1, core->ExchangeClipboardSharing(true));
    EXPECT_EQ(3, core->clipboardOffSaid.load());
    {
        std::lock_guard<std::mutex> g(scriptLock);
        EXPECT_EQ((std::vector<int32_t>{1, 1, 0}), heard);
    }
    // The same on a thread of its own; Shutdown waits for it.
    core->set_OwnClipboardSharing(true);
    core->ExchangeClipboardSharingLater(true);
    EXPECT_TRUE(hvtest::WaitUntil([&] { return core->clipboardOffSaid.load() == 4; }, 120000));
}

// The other computer stops showing this screen (or goes idle): a copy of
// clipboard files from it that is still under way ends.
TEST_F(RemoteCallsTest, TheEndOfTheScreenSessionCancelsItsClipboardTransfer) {
    class CRecordingTransfer : public virtual RemoteDisplay::IClipboardFileTransfer {
    public:
        int CopyFilesFromRemote(SmartPtr<RemoteDisplay::ClipboardFileInfoList>, Os::HWND, SmartPtr<Base::CCallback>,
                                SmartPtr<Platform::IProgress>) override {
            return 1;
        }
        void Cancel() override { ++cancels; }
        std::atomic<int> cancels{0};
    };
    SmartPtr<CRecordingTransfer> transfer = new CRecordingTransfer();
    core->set_ScreenClipboardTransfer(transfer.Get());
    auto announce = [&](int32_t idle, uint32_t flags) {
        EXPECT_EQ(1, Int32Of(FarCall(u"UI_TransferInProgress", Encode(idle, flags))));
    };
    announce(0, 1);  // the explorer: no screen session
    announce(0, 3);
    EXPECT_EQ(0, transfer->cancels.load());
    announce(0, 1);  // the remote screen closed, the explorer stays
    EXPECT_EQ(1, transfer->cancels.load());
    announce(0, 2);
    announce(1, 0);
    EXPECT_EQ(2, transfer->cancels.load());
    announce(1, 0);
    EXPECT_EQ(2, transfer->cancels.load());
}

TEST_F(RemoteCallsTest, AdjustingMinimisesAndRestoringRestores) {
    const auto syscommands = [&] {
        std::vector<Win32::WPARAM> out;
        for (const RecordingWindow::Posted& p : window.Messages())
            if (p.msg == Win32::WM_SYSCOMMAND) out.push_back(p.wParam);
        return out;
    };
    // Restore without an adjust: 0, and the window is restored anyway.
    EXPECT_EQ(0, Int32Of(FarCall(u"UI_AdjustSystemSettings", Encode(int32_t(0)))));
    EXPECT_EQ((std::vector<Win32::WPARAM>{Win32::SC_RESTORE}), syscommands());
    link->set_CompressionEnabled(0);
    EXPECT_EQ(1, Int32Of(FarCall(u"UI_AdjustSystemSettings", Encode(int32_t(1)))));
    EXPECT_EQ(1, core->get_SettingsAdjuster()->IsAdjusted());
    EXPECT_EQ(1, Int32Of(FarCall(u"UI_AdjustSystemSettings", Encode(int32_t(7)))));  // again: still 1
    EXPECT_EQ(1, Int32Of(FarCall(u"UI_AdjustSystemSettings", Encode(int32_t(0)))));
    EXPECT_EQ(0, core->get_SettingsAdjuster()->IsAdjusted());
    EXPECT_EQ((std::vector<Win32::WPARAM>{Win32::SC_RESTORE, Win32::SC_MINIMIZE, Win32::SC_MINIMIZE, Win32::SC_RESTORE}),
              syscommands());
    // The link's compression switch is as it was before the adjust.
    EXPECT_EQ(0, link->get_CompressionEnabled());
}

TEST_F(RemoteCallsTest, TheOtherProceduresAnswerAsTheyShould) {
    SmartPtr<Base::ByteArray> version = FarCall(u"UI_VersionCheck", new Base::ByteArray(static_cast<uint64_t>(0)));
    ASSERT_TRUE(version);
    EXPECT_EQ(4u, version->get_Length());
    EXPECT_EQ(64, Int32Of(version));
    // No logind here: the session counts as not locked.
    EXPECT_EQ(0, Int32Of(FarCall(u"UI_IsSessionLocked", new Base::ByteArray(static_cast<uint64_t>(0)))));
    SmartPtr<Base::ByteArray> id = FarCall(u"UI_GetConnectionID", Bytes({9}));
    ASSERT_TRUE(id);
    ASSERT_EQ(16u, id->get_Length());
    Win32::GUID mine = core->get_ConnectionID();
    EXPECT_EQ(0, std::memcmp(&mine, id->get_Data(), 16));
    SmartPtr<Base::ByteArray> none = FarCall(u"UI_RemoteCancel", new Base::ByteArray(static_cast<uint64_t>(0)));
    ASSERT_TRUE(none);
    EXPECT_EQ(0u, none->get_Length());
    EXPECT_EQ(1, core->cancels.load());
    std::vector<uint8_t> big(1u << 20);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    SmartPtr<Base::ByteArray> echo = FarCall(u"TEST_Echo", Bytes(big));
    ASSERT_TRUE(echo);
    ASSERT_EQ(big.size(), echo->get_Length());
    EXPECT_EQ(0, std::memcmp(big.data(), echo->get_Data(), big.size()));
    SmartPtr<Base::ByteArray> received = FarCall(u"TEST_Receive", Bytes(big));
    ASSERT_TRUE(received);
    EXPECT_EQ(0u, received->get_Length());
}

TEST_F(RemoteCallsTest, SessionLockedAnswersLogindsLockedHint) {
    HV_REQUIRE_DBUSMOCK();
    hvtest::DbusMock mock;
    ASSERT_TRUE(mock.StartLogind(static_cast<uint32_t>(::getuid()), "root", "c7")) << mock.error();
    mock.ExportEnvironment();
    EXPECT_EQ(0, Int32Of(FarCall(u"UI_IsSessionLocked", new Base::ByteArray(static_cast<uint64_t>(0)))));
    ASSERT_TRUE(mock.Call(hvtest::DbusMock::Bus::System, "org.freedesktop.login1", "/org/freedesktop/login1/session/c7",
                          "org.freedesktop.login1.Session", "SetLockedHint", {hvtest::BusValue::Bool(true)}));
    EXPECT_EQ(1, Int32Of(FarCall(u"UI_IsSessionLocked", new Base::ByteArray(static_cast<uint64_t>(0)))));
}

TEST_F(RemoteCallsTest, VersionCheckNeedsSixtyFourInFourBytes) {
    struct Case {
        SmartPtr<Base::ByteArray> reply;
        bool expected;
    };
    const Case cases[] = {
        {Encode(uint32_t(64)), true},
        {Encode(uint32_t(63)), false},
        {Bytes({64, 0, 0}), false},
        {Bytes({}), false},
        {Encode(uint32_t(64), uint32_t(1)), true},  // more than the value is fine
    };
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> g(scriptLock);
            versionReply = c.reply;
        }
        EXPECT_EQ(c.expected, CCoreUiState::VersionCheck()) << c.reply->get_Length();
    }
}

Win32::GUID Guid(uint32_t data1, uint8_t last) {
    Win32::GUID g{};
    g.Data1 = data1;
    g.Data2 = 0x1111;
    g.Data3 = 0x4222;
    for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(0x80 + i);
    g.Data4[7] = last;
    return g;
}

TEST_F(RemoteCallsTest, TheLargerData1WinsTheConnectionId) {
    struct Case {
        uint32_t local, remote;
        bool adoptsRemote;
    };
    const Case cases[] = {
        {0x10, 0x20, true},
        {0x20, 0x10, false},
        {0x30, 0x30, false},                  // equal Data1: the local id stays whatever the rest
        {0x7FFFFFFF, 0x80000000u, true},      // compared unsigned
        {0xFFFFFFFFu, 0x00000001, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.local << " " << c.remote);
        const Win32::GUID local = Guid(c.local, 0xAA), remote = Guid(c.remote, 0xBB);
        core->set_ConnectionID(local);
        {
            std::lock_guard<std::mutex> g(scriptLock);
            idReply = Encode(remote);
        }
        ASSERT_TRUE(core->GetRemoteConnectionID());
        const Win32::GUID now = core->get_ConnectionID();
        const Win32::GUID& expected = c.adoptsRemote ? remote : local;
        EXPECT_EQ(0, std::memcmp(&now, &expected, sizeof now));
        EXPECT_EQ(Platform::CUtil::GuidToString(expected), core->get_MetricsReporter()->get_ConnectionID());
    }
    // A short answer: false, the id kept.
    core->set_ConnectionID(Guid(0x10, 1));
    {
        std::lock_guard<std::mutex> g(scriptLock);
        idReply = Bytes(std::vector<uint8_t>(15, 0xFF));
    }
    EXPECT_FALSE(core->GetRemoteConnectionID());
    const Win32::GUID kept = core->get_ConnectionID(), before = Guid(0x10, 1);
    EXPECT_EQ(0, std::memcmp(&kept, &before, sizeof kept));
}

TEST_F(RemoteCallsTest, EchoesCarryTheNextNumberAndMustComeBackUnchanged) {
    // A far side that answers another number: false, whatever the timing.
    {
        std::lock_guard<std::mutex> g(scriptLock);
        echoSkew = 1;
    }
    EXPECT_FALSE(core->TestEcho());
    EXPECT_FALSE(core->TestEcho());
    {
        std::lock_guard<std::mutex> g(scriptLock);
        echoSkew = 0;
    }
    // The right number: true (as the page base, a slow answer is tried again).
    bool answered = false;
    for (int i = 0; i < 200 && !answered; ++i) answered = core->TestEcho();
    EXPECT_TRUE(answered);
    std::lock_guard<std::mutex> g(scriptLock);
    ASSERT_GE(echoed.size(), 3u);
    // Each echo carries the next number: distinct and without gaps. A late
    // request after its caller gave up may reach the far side after the
    // next one, so the order of arrival is not the order of numbering.
    std::vector<uint32_t> numbers(echoed.begin(), echoed.end());
    std::sort(numbers.begin(), numbers.end());
    for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(i + 1, numbers[i]);
}

TEST_F(RemoteCallsTest, ACallWithoutWaitingReturnsAtOnce) {
    SmartPtr<Base::ByteArray> reply;
    EXPECT_EQ(1, CCoreUiState::MakeRemoteCall(u"Slow", new Base::ByteArray(static_cast<uint64_t>(0)), reply, 0, 0));
    EXPECT_FALSE(reply);  // not touched
    {
        // The far side got it and is still holding it.
        std::unique_lock<std::mutex> g(scriptLock);
        ASSERT_TRUE(gateChanged.wait_for(g, std::chrono::seconds(120), [&] { return slowCalls == 1; }));
        gateOpen = true;
        gateChanged.notify_all();
    }
    // Waiting calls get the reply; an unknown procedure times out with 0.
    EXPECT_EQ(1, CCoreUiState::MakeRemoteCall(u"Slow", Bytes({1}), reply, 1, 120000));
    EXPECT_EQ(1, Int32Of(reply));
    SmartPtr<Base::ByteArray> nothing;
    EXPECT_EQ(0, CCoreUiState::MakeRemoteCall(u"Nobody", Bytes({1}), nothing, 1, 200));
    EXPECT_FALSE(nothing);
    EXPECT_TRUE(basetest::Throws<Base::ArgumentNullException>(
        [&] { CCoreUiState::MakeRemoteCall(nullptr, Bytes({1}), reply, 1, 1); }, u"Argument FunctionName is NULL"));
    EXPECT_TRUE(basetest::Throws<Base::ArgumentNullException>(
        [&] { CCoreUiState::MakeRemoteCall(u"Slow", nullptr, reply, 1, 1); }, u"Argument InputBuffer is NULL"));
    EXPECT_TRUE(CCoreUiState::IsConnected());
}

TEST_F(RemoteCallsTest, CallsTheOtherComputerNeverAnswersFailAfterTenSeconds) {
    // The far side takes each call and answers only when the gate opens (the
    // pings keep the link up meanwhile).
    for (const char16_t* name : {u"UI_TransferInProgress", u"UI_AdjustSystemSettings"})
        far->RegisterRPC(name, new hvtest::CScriptedCallback([this](Transports::CCallbackParams& p) {
                             std::unique_lock<std::mutex> g(scriptLock);
                             gateChanged.wait(g, [&] { return gateOpen; });
                             p.m_Output = Encode(static_cast<int32_t>(1));
                         }));
    {
        std::lock_guard<std::mutex> g(scriptLock);
        holdReplies = true;
        idReply = new Base::ByteArray(static_cast<uint64_t>(16));
    }
    struct Call {
        const char* name;
        std::function<int()> run;
        std::atomic<int> result{-1};
        std::atomic<long long> ms{-1};
        std::thread thread;
    };
    Call calls[3];
    calls[0].name = "UI_GetConnectionID";
    calls[0].run = [&] { return core->GetRemoteConnectionID() ? 1 : 0; };
    calls[1].name = "UI_TransferInProgress";
    calls[1].run = [] { return CCoreUiState::TransferInProgress(0, 1); };
    calls[2].name = "UI_AdjustSystemSettings";
    calls[2].run = [] { return CCoreUiState::AdjustRemoteSystemSettings(1); };
    const auto start = std::chrono::steady_clock::now();
    for (Call& c : calls)
        c.thread = std::thread([&c, start] {
            const int r = c.run();
            const auto spent = std::chrono::steady_clock::now() - start;
            c.ms = std::chrono::duration_cast<std::chrono::milliseconds>(spent).count();
            c.result = r;
        });
    // Each fails at its time limit (10 s), long before this test's 30.
    hvtest::WaitUntil([&] { return calls[0].result >= 0 && calls[1].result >= 0 && calls[2].result >= 0; }, 30000);
    for (Call& c : calls) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(0, c.result.load()) << "still waiting after 30 s: -1";
        EXPECT_GE(c.ms.load(), 9000);
        EXPECT_LE(c.ms.load(), 20000);
    }
    {
        std::lock_guard<std::mutex> g(scriptLock);
        gateOpen = true;
        gateChanged.notify_all();
    }
    for (Call& c : calls) c.thread.join();
    // The link itself is still there.
    EXPECT_TRUE(CCoreUiState::IsConnected());
}

TEST_F(RemoteCallsTest, EveryCallThatWaitsRunsThroughTheCoresHook) {
    const int before = core->waitedCalls.load();
    EXPECT_TRUE(CCoreUiState::VersionCheck());
    EXPECT_TRUE(core->TestEcho());
    core->GetRemoteConnectionID();
    // Not waited for: straight to the channel.
    CCoreUiState::RemoteCancel();
    EXPECT_EQ(before + 3, core->waitedCalls.load());
}

TEST_F(RemoteCallsTest, AfterDisconnectEveryClientFailsAtOnce) {
    EXPECT_EQ(1, CCoreUiState::Disconnect());
    EXPECT_FALSE(CCoreUiState::IsConnected());
    EXPECT_FALSE(core->TestEcho());
    EXPECT_FALSE(CCoreUiState::VersionCheck());
    EXPECT_EQ(0, core->IsRemoteSessionLocked());
    EXPECT_FALSE(core->GetRemoteConnectionID());
    EXPECT_EQ(0, core->NotifyRemoteBusy(1));
    EXPECT_EQ(0, core->NotifyRemoteIdle());
    EXPECT_EQ(0, CCoreUiState::AdjustRemoteSystemSettings(1));
    CCoreUiState::RemoteCancel();
    SmartPtr<Base::ByteArray> reply;
    EXPECT_EQ(0, CCoreUiState::MakeRemoteCall(u"Slow", Bytes({1}), reply, 0, 0));
}

TEST(RegisterServices, BeforeInitializeRegistersNothing) {
    PrivateComputer computer;
    InstalledCore core(new CCoreUiState());
    hvtest::LinkedChannels channels;
    EXPECT_EQ(0, core->RegisterServices(channels.server.Get()));
    EXPECT_TRUE(channels.server->Registered().empty());
    EXPECT_TRUE(basetest::Throws<Base::ArgumentNullException>([&] { core->RegisterServices(nullptr); },
                                                              u"Argument channel is NULL"));
    // Initialised: the eight procedures in the catalogue's order, after the
    // file system's, and then the clipboard-sharing exchange.
    ASSERT_EQ(1, core->Initialize(0));
    ASSERT_EQ(1, core->RegisterServices(channels.server.Get()));
    std::vector<std::u16string> order = channels.server->RegisterOrder();
    const std::vector<std::u16string> catalogue = {u"UI_VersionCheck",       u"UI_IsSessionLocked",
                                                   u"UI_RemoteCancel",       u"UI_TransferInProgress",
                                                   u"UI_AdjustSystemSettings", u"UI_GetConnectionID",
                                                   u"TEST_Receive",          u"TEST_Echo",
                                                   u"UI_ClipboardSharing"};
    ASSERT_GE(order.size(), catalogue.size());
    EXPECT_EQ(catalogue, std::vector<std::u16string>(order.end() - 9, order.end()));
    EXPECT_TRUE(channels.server->Registered().count(u"GetDrives"));  // the served file system
    // Every client fails without a connected channel.
    EXPECT_FALSE(CCoreUiState::IsConnected());
    EXPECT_FALSE(CCoreUiState::VersionCheck());
    EXPECT_EQ(0, CCoreUiState::Disconnect());  // the channel never ran
}

}  // namespace

// ---- The link stress tester ------------------------------------------------------------------

namespace {

using HVSyncLib::CStressTester;
using HVSyncLib::CStressTesterBurstTask;

TEST_F(RemoteCallsTest, StressRunsKeepTheirCallsGoingUntilStopped) {
    SmartPtr<CStressTester> tester = new CStressTester();
    const Transports::ChannelStatistics before = link->GetStatistics();
    ASSERT_EQ(1, tester->Start(2, 1024000));
    ASSERT_TRUE(hvtest::WaitUntil([&] { return receives.load() >= 6; }, 120000));
    // A second start changes nothing: still two threads.
    EXPECT_EQ(1, tester->Start(4, 10));
    EXPECT_EQ(2, tester->get_Pool()->GetTaskCount());
    EXPECT_EQ(2, tester->get_Pool()->GetMaxThreads());
    tester->Stop();
    const int calls = receives.load();
    EXPECT_EQ(static_cast<uint64_t>(calls) * 1024000u, received.load());  // every payload whole
    const Transports::ChannelStatistics after = link->GetStatistics();
    EXPECT_GE(after.BytesSent - before.BytesSent, static_cast<uint64_t>(calls) * 1024000u);
    EXPECT_GE(far->GetStatistics().BytesReceived, static_cast<uint64_t>(calls) * 1024000u);
    // Stopped means stopped: a call made afterwards finds no stress call behind it.
    EXPECT_TRUE(CCoreUiState::VersionCheck());
    EXPECT_EQ(calls, receives.load());
    EXPECT_EQ(0, tester->get_Pool()->IsStarted());
    // And it can run again.
    ASSERT_EQ(1, tester->Start(1, 100));
    ASSERT_TRUE(hvtest::WaitUntil([&] { return receives.load() > calls; }, 120000));
    tester->Stop();
}

TEST_F(RemoteCallsTest, AStressRunEndsWhenStoppedAfterTheLinkWentDown) {
    SmartPtr<CStressTester> tester = new CStressTester();
    ASSERT_EQ(1, tester->Start(2, 1024000));
    ASSERT_TRUE(hvtest::WaitUntil([&] { return receives.load() >= 2; }, 120000));
    // The far side goes away: its channel stops and its connection closes.
    far->Stop();
    far->GetTcpDevice()->Close();
    ASSERT_TRUE(hvtest::WaitUntil([&] { return !link->IsConnected(); }, 120000));
    tester->Stop();  // returns once the calls in progress have failed
    EXPECT_EQ(0, tester->get_Pool()->IsStarted());
}

TEST_F(RemoteCallsTest, ABurstCancelledInItsFirstWaitCallsNothing) {
    SmartPtr<CStressTesterBurstTask> burst = core->get_StressBurstTask();
    ASSERT_TRUE(burst);
    burst->Cancel();
    ASSERT_EQ(1, burst->Start(nullptr));
    int result = 0;
    ASSERT_EQ(1, burst->Wait(&result));
    EXPECT_EQ(1, result);
    EXPECT_TRUE(CCoreUiState::VersionCheck());  // a call after the burst's end, on the same link
    EXPECT_EQ(0, receives.load());
}

TEST_F(RemoteCallsTest, ABurstLoadsTheLinkForAWhile) {
    SmartPtr<CStressTesterBurstTask> burst = core->get_StressBurstTask();
    ASSERT_EQ(1, burst->Start(nullptr));
    int result = 0;
    ASSERT_EQ(1, burst->Wait(&result));
    EXPECT_EQ(1, result);
    EXPECT_GT(receives.load(), 0);
    EXPECT_EQ(static_cast<uint64_t>(receives.load()) * CStressTesterBurstTask::BurstPayloadBytes, received.load());
}

TEST(StressTester, WithoutALinkItWaitsToBeStopped) {
    PrivateComputer computer;
    InstalledCore core(new CCoreUiState());
    SmartPtr<CStressTester> tester = new CStressTester();
    EXPECT_EQ(0, tester->Start(0, 1000));  // the pool refuses no threads: 0, nothing thrown
    EXPECT_EQ(4, tester->get_Pool()->GetMaxThreads());
    ASSERT_EQ(1, tester->Start(2, 1000));  // no core run, no channel
    EXPECT_EQ(1, tester->get_Pool()->IsStarted());
    tester->Stop();
    EXPECT_EQ(0, tester->get_Pool()->IsStarted());
    ASSERT_EQ(1, core->Initialize(0));  // a run, but no link yet
    ASSERT_EQ(1, tester->Start(2, 1000));
    tester->Stop();
    EXPECT_TRUE(basetest::Throws<Base::ArgumentNullException>(
        [] { CStressTester::CStressTestWorkItem item(nullptr, 10); }, u"Argument stressTester is NULL"));
}

}  // namespace
