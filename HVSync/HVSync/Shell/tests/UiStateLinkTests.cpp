// The user-interface state on a link: one CUiState over loopback TCP with a
// scripted other computer. What the state tells the other side when it is
// idle or busy depends on the wizard's page; what the other side reports
// gives each notification once; its cancel ends the wizard. And the
// application's clipboard read by another thread while the user-interface
// thread sits in a message box's modal loop.
#include <atomic>
#include <mutex>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <thread>
#include <QDialog>
#include <QElapsedTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "AdvancedPlatform/WindowsFirewall.h"
#include "Base/MemoryStream.h"
#include "Base/StreamUtil.h"
#include "FreePort.h"
#include "HVSync/Shell/OrvellePage.h"
#include "NamedTestPage.h"
#include "HVSync/Shell/UiState.h"
#include "PairChannel.h"
#include "ScriptedCallback.h"
#include "TransportsEx/Tcp/TcpChannel.h"
#include "UILib/Kit/MessageBox.h"
#include "UILib/RemoteView/QtClipboard.h"
#include "UILib/Kit/StyledApp.h"
#include "UILib/Kit/Wizard.h"

namespace {

using namespace HVShare;
using Base::SmartPtr;

// The state with the notifications it would show recorded.
class CRecordingUiState : public CUiState {
public:
    int ShowNotification(int type) override {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Shown.push_back(type);
        return 1;
    }
    std::vector<int> Shown() {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Shown;
    }

private:
    std::mutex m_Lock;
    std::vector<int> m_Shown;
};

struct Transfer {
    int32_t idle;
    uint32_t flags;
    bool operator==(const Transfer& o) const { return idle == o.idle && flags == o.flags; }
};

SmartPtr<Base::ByteArray> Encode(int32_t idle, uint32_t flags) {
    SmartPtr<Base::MemoryStream> out = new Base::MemoryStream();
    Base::WritePrimitive(out.Get(), idle);
    Base::WritePrimitive(out.Get(), flags);
    return out->ToArray();
}

bool PumpUntil(const std::function<bool()>& condition) {
    QElapsedTimer t;
    t.start();
    while (!condition() && t.elapsed() < 120000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

class UiStateLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        AdvancedPlatform::CWindowsFirewall::SetDefaultBackend(new AdvancedPlatform::CRecordingFirewallBackend());
        previous = HVSyncLib::CCoreUiState::GetInstance();
        state = new CRecordingUiState();
        HVSyncLib::CCoreUiState::SetInstance(state.Get());
        ASSERT_EQ(1, state->Initialize(0));

        // The wizard: an introduction and the tools, in a dialog of their own.
        auto* layout = new QVBoxLayout(&host);
        wizard = new UILib::CWizard(&host);
        layout->addWidget(wizard);
        wizard->AddPage(new hvtest::CNamedTestPage(wizard, u"Introduction"));
        wizard->AddPage(new hvtest::CNamedTestPage(wizard, u"Tools"));
        state->Wizard = wizard;
        host.show();
        GoTo(0);

        const int port = hvtest::FreePort();
        ASSERT_GT(port, 0);
        link = new Transports::CTcpChannel(Transports::DefaultStatusCallback, port, u"127.0.0.1");
        far = new Transports::CTcpChannel(Transports::DefaultStatusCallback, u"127.0.0.1", port);
        far->RegisterRPC(u"UI_TransferInProgress", new hvtest::CScriptedCallback([this](Transports::CCallbackParams& p) {
                             SmartPtr<Base::MemoryStreamReadonly> in = new Base::MemoryStreamReadonly(p.m_Input);
                             Transfer t{};
                             Base::ReadPrimitive(in.Get(), t.idle);
                             Base::ReadPrimitive(in.Get(), t.flags);
                             {
                                 std::lock_guard<std::mutex> g(lock);
                                 sent.push_back(t);
                             }
                             SmartPtr<Base::MemoryStream> out = new Base::MemoryStream();
                             Base::WritePrimitive(out.Get(), static_cast<int32_t>(1));
                             p.m_Output = out->ToArray();
                         }));
        ASSERT_EQ(1, link->Start());
        ASSERT_EQ(1, far->Start());
        ASSERT_TRUE(hvtest::WaitUntil([&] { return link->IsConnected() && far->IsConnected(); }, 120000));
        ASSERT_EQ(1, state->RegisterServices(link.Get()));
    }
    void TearDown() override {
        if (far) far->Stop();
        state->Wizard = nullptr;
        state->CurrentPageWindow.store(0);
        state->Shutdown();
        HVSyncLib::CCoreUiState::SetInstance(previous);
        AdvancedPlatform::CWindowsFirewall::SetDefaultBackend(nullptr);
    }

    // What the main dialog does at a page change.
    void GoTo(int index) {
        ASSERT_TRUE(wizard->SetActivePage(index));
        state->CurrentPageWindow.store(wizard->get_CurrentPage()->MessageWindow.GetWindowId());
    }
    std::vector<Transfer> Sent() {
        std::lock_guard<std::mutex> g(lock);
        return sent;
    }
    // The other computer reports its transfer state.
    void FarReports(int32_t idle, uint32_t flags) {
        SmartPtr<Transports::CCallbackParams> params =
            new Transports::CCallbackParams(Encode(idle, flags), new Base::ByteArray(static_cast<uint64_t>(0)));
        ASSERT_TRUE(far->SendRPC(u"UI_TransferInProgress", *params, 120000));
    }

    SmartPtr<HVSyncLib::CCoreUiState> previous;
    SmartPtr<CRecordingUiState> state;
    QDialog host;
    UILib::CWizard* wizard = nullptr;
    SmartPtr<Transports::CTcpChannel> link, far;
    std::mutex lock;
    std::vector<Transfer> sent;
};

TEST_F(UiStateLinkTest, IdleOnToolsIsSaidAsIdleAndElsewhereAsBusyWithTheWizardsFlag) {
    GoTo(1);
    EXPECT_EQ(state->NotifyRemoteIdle(), 1);
    GoTo(0);
    EXPECT_EQ(state->NotifyRemoteBusy(0), 1);
    EXPECT_EQ(state->NotifyRemoteIdle(), 1);  // not on Tools: busy with the wizard
    GoTo(1);
    EXPECT_EQ(state->NotifyRemoteBusy(0), 1);
    EXPECT_EQ(Sent(), (std::vector<Transfer>{{1, 0}, {0, 1}, {0, 1}, {0, 0}}));
}

TEST_F(UiStateLinkTest, TheOtherSidesFilesThenScreenGiveEachNotificationOnce) {
    GoTo(1);
    FarReports(0, 1);
    FarReports(0, 3);
    FarReports(0, 3);
    FarReports(0, 1);
    FarReports(1, 0);
    FarReports(0, 2);
    // The callbacks run on the link's dispatcher; a report is answered after them.
    EXPECT_EQ(state->Shown(), (std::vector<int>{4, 10, 10}));
    EXPECT_EQ(state->get_RemoteBusy(), 1);
    EXPECT_EQ(state->get_RemoteFlags(), 2u);
}

TEST_F(UiStateLinkTest, ARemoteCancelOnTheIntroductionEndsTheWizard) {
    GoTo(0);
    bool finished = false;
    QObject::connect(&host, &QDialog::finished, [&](int) { finished = true; });
    SmartPtr<Transports::CCallbackParams> params = new Transports::CCallbackParams(
        new Base::ByteArray(static_cast<uint64_t>(0)), new Base::ByteArray(static_cast<uint64_t>(0)));
    ASSERT_TRUE(far->SendRPC(u"UI_RemoteCancel", *params, 120000));
    EXPECT_TRUE(PumpUntil([&] { return finished; }));
    EXPECT_FALSE(host.isVisible());
}

// A dispatcher thread (the sharing server's) reads the clipboard while the
// user-interface thread waits in a modal loop: it gets what was copied inside
// that loop, and never needs the waiting thread.
TEST(ApplicationClipboardTest, AReaderDuringAModalLoopGetsWhatWasCopiedInIt) {
    SmartPtr<RemoteDisplay::IClipboard> clipboard(new RemoteDisplay::CQtClipboard());
    auto* before = new QMimeData();
    before->setText(QStringLiteral("before the box"));
    QGuiApplication::clipboard()->setMimeData(before);
    QCoreApplication::processEvents();

    std::u16string read;
    int opened = 0;
    bool hookRan = false;
    auto previous = UILib::CMessageBox::SetTestHook([&](UILib::CMessageBox&) -> std::optional<int> {
        hookRan = true;
        auto* inside = new QMimeData();
        inside->setText(QStringLiteral("copied in the box"));
        QGuiApplication::clipboard()->setMimeData(inside);
        QCoreApplication::processEvents();
        std::thread reader([&] {
            opened = clipboard->Open(0);
            if (!opened) return;
            SmartPtr<Base::ByteArray> text = clipboard->GetData(Win32::CF_UNICODETEXT);
            clipboard->Close();
            if (!text) return;
            for (size_t i = 0; i + 1 < text->get_Length(); i += 2) {
                const char16_t c = static_cast<char16_t>(text->get_Data()[i] | (text->get_Data()[i + 1] << 8));
                if (c == 0) break;
                read.push_back(c);
            }
        });
        reader.join();  // inside the modal loop, the user-interface thread blocked
        return Win32::IDOK;
    });
    EXPECT_EQ(UILib::AfxMessageBox(u"The clipboard is read meanwhile."), Win32::IDOK);
    UILib::CMessageBox::SetTestHook(previous);
    ASSERT_TRUE(hookRan);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(read, u"copied in the box");
}

}  // namespace
