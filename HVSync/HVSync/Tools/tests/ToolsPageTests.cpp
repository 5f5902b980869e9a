// The tools page with the application's core linked to another computer:
// policy switches, a locked peer, the four tools (with test frames and the
// empty factory), the OBS plug-in server, the reduced edition, the options
// and Ctrl+T.
#include <chrono>
#include <cstring>
#include <thread>

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLabel>
#include <QShortcut>
#include <QTimer>
#include <QtTest/QTest>

#include "HVSync/Shell/Dialogs.h"
#include "HVSync/Shell/ShellApp.h"
#include "HVSync/Connection/DiagnosticsDlg.h"
#include "HVSync/Tools/ToolFactories.h"
#include "HVSync/Tools/ToolsPage.h"
#include "ModalAnswer.h"
#include "OrvelleLib/FileSystems/ExceptionlessFileSystem.h"
#include "Platform/Util.h"
#include "ToolsTestSupport.h"
#include "UILib/Kit/ApplicationBranding.h"
#include "UILib/Kit/MessageWindow.h"

namespace {

using namespace toolstest;
using HVShare::CToolsPage;

// A tool window of a test: counts how it is brought forward and switched.
class CTestFrame : public QWidget, public HVShare::IToolFrame {
public:
    CTestFrame() : MessageWindow(this) {}
    QWidget* GetFrameWidget() override { return this; }
    void ActivateFrame() override { ++Activations; }
    void SetClipboardIntegration(bool enabled) override { Clipboard.push_back(enabled); }
    Os::HWND Id() const { return MessageWindow.GetWindowId(); }
    int Activations = 0;
    std::vector<bool> Clipboard;
    UILib::CMessageWindow MessageWindow;
};

// Whether the application lists the window among its frame windows.
bool IsFrameWindow(Os::HWND id) {
    HVShare::CShellApp* app = HVShare::CShellApp::get_Instance();
    if (!app || !id) return false;
    for (int i = 0; i < app->FrameWindows->get_Count(); ++i)
        if (app->FrameWindows->get_Item(i) == static_cast<uint64_t>(id)) return true;
    return false;
}

// The OBS plug-in server as a test sets it.
class CTestObsFactory : public HVShare::IObsServerFactory {
public:
    bool HasServer(HVSyncLib::CCoreUiState*) override { return Has; }
    bool IsServerActive(HVSyncLib::CCoreUiState*) override { return Active; }
    bool StartServer(HVSyncLib::CCoreUiState*) override {
        ++Starts;
        Has = true;
        return true;
    }
    bool Has = false;
    bool Active = false;
    int Starts = 0;
};

using pagetest::ModalAnswer;

class ToolsPageTest : public LinkedApplication {
protected:
    void SetUp() override {
        LinkedApplication::SetUp();
        m_Explorer = HVShare::ExplorerFrameFactory();
        m_Remote = HVShare::RemoteFrameFactory();
        m_Obs = HVShare::ObsServerFactory();
        HVShare::ExplorerFrameFactory() = [this](SmartPtr<OrvelleLib::IFileSystem> local,
                                                 SmartPtr<OrvelleLib::IFileSystem> remote, const String& key) {
            ++ExplorerMade;
            LocalGiven = local;
            RemoteGiven = remote;
            KeyGiven = S(key);
            return static_cast<HVShare::IToolFrame*>(ExplorerFrame.get());
        };
        HVShare::RemoteFrameFactory() = [this] {
            ++RemoteMade;
            return static_cast<HVShare::IToolFrame*>(RemoteFrame.get());
        };
        HVShare::ObsServerFactory() = &Obs;
    }
    void TearDown() override {
        LinkedApplication::TearDown();
        HVShare::ExplorerFrameFactory() = m_Explorer;
        HVShare::RemoteFrameFactory() = m_Remote;
        HVShare::ObsServerFactory() = m_Obs;
        LocalGiven = nullptr;
        RemoteGiven = nullptr;
    }

    CToolsPage* Tools() { return Page<CToolsPage>(u"Tools"); }
    void Click(int id) {
        auto* button = qobject_cast<QAbstractButton*>(Tools()->GetDlgItem(id));
        ASSERT_NE(button, nullptr) << id;
        button->click();
        Pump();
    }
    void CtrlT(QWidget* on) {
        // The main window is the active one, as for a user at the keyboard.
        QApplication::setActiveWindow(MainDialog.get());
        QTest::keyClick(on, Qt::Key_T, Qt::ControlModifier);
        Pump();
    }
    static std::u16string Text(unsigned id) { return S(Platform::CUtil::LoadStr(id)); }

    std::unique_ptr<CTestFrame> ExplorerFrame = std::make_unique<CTestFrame>();
    std::unique_ptr<CTestFrame> RemoteFrame = std::make_unique<CTestFrame>();
    CTestObsFactory Obs;
    int ExplorerMade = 0, RemoteMade = 0;
    SmartPtr<OrvelleLib::IFileSystem> LocalGiven, RemoteGiven;
    std::u16string KeyGiven;

private:
    HVShare::ExplorerFrameFactoryFn m_Explorer;
    HVShare::RemoteFrameFactoryFn m_Remote;
    HVShare::IObsServerFactory* m_Obs = nullptr;
};

const int kToolButtons[] = {HVShare::IDC_SYNC_FILES, HVShare::IDC_MIGRATE_DATA, HVShare::IDC_DRAG_DROP,
                            HVShare::IDC_REMOTE_CONTROL};

TEST_F(ToolsPageTest, EachPolicySwitchShows221AndSendsNothing) {
    for (const char16_t* name : {u"DisableSync", u"DisableMigration", u"DisableDragAndDrop", u"DisableRemoteConnect"})
        ASSERT_TRUE(coretest::SetDword(HVSyncLib::CGroupPolicySettings::KeyName, name, 1));
    ASSERT_NO_FATAL_FAILURE(Boot());
    ClearCalls();
    for (int id : kToolButtons) {
        SCOPED_TRACE(id);
        ClearBoxes();
        ASSERT_NO_FATAL_FAILURE(Click(id));
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].text, Text(HVShare::IDS_FEATURE_DISABLED));
        EXPECT_TRUE(MainDialog->Wizard.IsCurrentPage(u"Tools"));
    }
    EXPECT_TRUE(Calls(true).empty());
    EXPECT_TRUE(Ui->Notifications().empty());
    EXPECT_EQ(ExplorerMade + RemoteMade, 0);
}

TEST_F(ToolsPageTest, ALockedPeerStopsEveryToolAndCtrlTWith216AfterTheMetricsEvent) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    PeerLocked = 1;
    ClearCalls();
    for (int id : kToolButtons) {
        SCOPED_TRACE(id);
        ClearBoxes();
        ASSERT_NO_FATAL_FAILURE(Click(id));
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].text, Text(HVShare::IDS_REMOTE_LOCKED));
        EXPECT_EQ(Boxes()[0].type & 0xF0u, static_cast<unsigned>(Win32::MB_ICONWARNING));
    }
    ClearBoxes();
    ModalAnswer<HVShare::CDiagnosticsDlg> diagnostics([](HVShare::CDiagnosticsDlg& d) { d.EndDialog(Win32::IDCANCEL); });
    CtrlT(Tools());
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, Text(HVShare::IDS_REMOTE_LOCKED));
    EXPECT_EQ(diagnostics.Seen, 0);
    // Only the lock checks reached the other computer: five of them.
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(Calls(true).size(), 5u);
    for (int code : {4, 5, 6, 7}) EXPECT_TRUE(WaitForEvent(code)) << code;
    EXPECT_TRUE(Ui->Notifications().empty());
    EXPECT_EQ(ExplorerMade + RemoteMade, 0);
}

TEST_F(ToolsPageTest, SyncAndMigrationTellThePeerAndMoveOn) {
    struct Case {
        int button;
        const char16_t* page;
        int notification;
        int event;
    };
    const Case cases[] = {{HVShare::IDC_SYNC_FILES, u"Sync Selection", 7, 4},
                          {HVShare::IDC_MIGRATE_DATA, u"Migration Old New", 5, 5}};
    ASSERT_NO_FATAL_FAILURE(Boot());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        ASSERT_NO_FATAL_FAILURE(GoTo(u"Tools"));
        ClearCalls();
        const size_t before = Ui->Notifications().size();
        ASSERT_NO_FATAL_FAILURE(Click(c.button));
        EXPECT_EQ(Calls(), (std::vector<PeerCall>{Busy(1)}));
        EXPECT_TRUE(MainDialog->Wizard.IsCurrentPage(c.page));
        ASSERT_EQ(Ui->Notifications().size(), before + 1);
        EXPECT_EQ(Ui->Notifications().back(), c.notification);
        EXPECT_TRUE(WaitForEvent(c.event));
    }
    EXPECT_TRUE(Boxes().empty());
}

// The other computer's busy and then, a millisecond later, its idle: the
// messages reach whichever page is current as each comes, and the pages go
// by the state the core holds, so the wizard ends on "Tools" every time.
TEST_F(ToolsPageTest, BusyThenIdleAMillisecondApartAlwaysEndsOnTools) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    ASSERT_NO_FATAL_FAILURE(GoTo(u"Tools"));
    auto announce = [&](uint32_t idle, uint32_t flags) {
        SmartPtr<Base::ByteArray> input = new Base::ByteArray(static_cast<uint64_t>(8));
        std::memcpy(input->get_Data(), &idle, 4);
        std::memcpy(input->get_Data() + 4, &flags, 4);
        SmartPtr<Transports::CCallbackParams> params =
            new Transports::CCallbackParams(input, new Base::ByteArray(static_cast<uint64_t>(0)));
        return Far->SendRPC(u"UI_TransferInProgress", *params, 120000) != 0;
    };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(announce(0, 1));
        // Every other round this thread runs its messages in between.
        if (round % 2) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(announce(1, 0));
        const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < settle) Pump();
        EXPECT_TRUE(MainDialog->Wizard.IsCurrentPage(u"Tools"));
        if (!MainDialog->Wizard.IsCurrentPage(u"Tools")) MainDialog->Wizard.GoToPage(u"Tools");
    }
}

TEST_F(ToolsPageTest, DragAndDropOpensTheExplorerOnceAndThenBringsItForward) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    ClearCalls();
    ASSERT_NO_FATAL_FAILURE(Click(HVShare::IDC_DRAG_DROP));
    EXPECT_EQ(ExplorerMade, 1);
    EXPECT_EQ(Ui->ExplorerWindow, ExplorerFrame.get());
    EXPECT_TRUE(ExplorerFrame->isVisible());
    EXPECT_TRUE(IsFrameWindow(ExplorerFrame->Id()));
    EXPECT_EQ(KeyGiven, u"HKCU\\Software\\Halvern Share");
    ASSERT_TRUE(LocalGiven);
    EXPECT_NE(dynamic_cast<OrvelleLib::CExceptionlessFileSystem*>(RemoteGiven.Get()), nullptr);
    EXPECT_EQ(Calls(), (std::vector<PeerCall>{Busy(1)}));
    EXPECT_EQ(Ui->Notifications(), (std::vector<int>{3}));
    EXPECT_TRUE(WaitForEvent(7));

    ClearCalls();
    ASSERT_NO_FATAL_FAILURE(Click(HVShare::IDC_DRAG_DROP));
    EXPECT_EQ(ExplorerMade, 1);
    EXPECT_EQ(ExplorerFrame->Activations, 1);
    EXPECT_TRUE(Calls(true).empty());
    EXPECT_EQ(Ui->Notifications(), (std::vector<int>{3}));
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ToolsPageTest, AnExplorerThatCannotBeMadeLeavesThePeerIdle) {
    HVShare::ExplorerFrameFactory() = nullptr;
    ASSERT_NO_FATAL_FAILURE(Boot());
    ClearCalls();
    ASSERT_NO_FATAL_FAILURE(Click(HVShare::IDC_DRAG_DROP));
    EXPECT_EQ(Calls(), (std::vector<PeerCall>{Busy(1), Idle()}));
    EXPECT_EQ(Ui->ExplorerWindow, nullptr);
    EXPECT_TRUE(Ui->Notifications().empty());
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ToolsPageTest, RemoteControlAdjustsThePeerAndOpensTheScreenWindow) {
    struct Case {
        bool fpsSet;
        unsigned expectedFps;
    };
    // The stores stay for the whole test: the value absent first.
    for (const Case& c : {Case{false, 0u}, Case{true, 20u}}) {
        SCOPED_TRACE(c.fpsSet);
        TearDown();
        SetUp();
        if (c.fpsSet) {
            ASSERT_TRUE(coretest::SetDword(HVSyncLib::CApplicationSettings::KeyName, u"FpsLimit", 20));
        }
        ASSERT_NO_FATAL_FAILURE(Boot());
        ClearCalls();
        ASSERT_NO_FATAL_FAILURE(Click(HVShare::IDC_REMOTE_CONTROL));
        EXPECT_EQ(Calls(), (std::vector<PeerCall>{Busy(2), Adjust(1)}));
        SmartPtr<RemoteDisplay::CSimpleRemoteClient> client = Ui->get_RemoteClient();
        ASSERT_TRUE(client);
        EXPECT_EQ(client->pollingTasks->get_Count(), 12);
        EXPECT_EQ(client->channel.Get(), static_cast<Transports::CCommunicationChannel*>(Link.Get()));
        ASSERT_TRUE(client->GetWindowClient());
        EXPECT_EQ(client->GetWindowClient()->GetFpsLimit(), c.expectedFps);
        EXPECT_EQ(RemoteMade, 1);
        EXPECT_EQ(Ui->RemoteViewWindow, RemoteFrame.get());
        EXPECT_TRUE(IsFrameWindow(RemoteFrame->Id()));
        EXPECT_EQ(Ui->Notifications(), (std::vector<int>{9}));
        EXPECT_TRUE(WaitForEvent(6));

        // Pressed again: brought forward, nothing else.
        ClearCalls();
        ASSERT_NO_FATAL_FAILURE(Click(HVShare::IDC_REMOTE_CONTROL));
        EXPECT_EQ(RemoteFrame->Activations, 1);
        EXPECT_EQ(RemoteMade, 1);
        EXPECT_TRUE(Calls(true).empty());
        EXPECT_EQ(Ui->Notifications(), (std::vector<int>{9}));
        RemoteFrame = std::make_unique<CTestFrame>();
        RemoteMade = 0;
    }
}

TEST_F(ToolsPageTest, RemoteControlEmptiesThisClipboardUnlessItCannotBeOpened) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    SmartPtr<RemoteDisplay::CMemoryClipboard> clipboard = new RemoteDisplay::CMemoryClipboard();
    Ui->set_Clipboard(clipboard.Get());
    auto put = [&] {
        ASSERT_EQ(clipboard->Open(0), 1);
        ASSERT_EQ(clipboard->SetData(13, Encode(static_cast<uint32_t>(0x41))), 1);
        clipboard->Close();
    };
    // Held open elsewhere: left as it is, and remote control goes on.
    ASSERT_NO_FATAL_FAILURE(put());
    ASSERT_EQ(clipboard->Open(0), 1);
    ASSERT_NO_FATAL_FAILURE(Click(HVShare::IDC_REMOTE_CONTROL));
    EXPECT_EQ(clipboard->Formats(), (std::vector<uint32_t>{13}));
    EXPECT_EQ(Ui->RemoteViewWindow, RemoteFrame.get());
    clipboard->Close();
    // The window closed, remote control again: emptied and closed.
    Ui->RemoteViewWindow = nullptr;
    ASSERT_NO_FATAL_FAILURE(Click(HVShare::IDC_REMOTE_CONTROL));
    EXPECT_TRUE(clipboard->Formats().empty());
    EXPECT_FALSE(clipboard->IsOpen());
    ASSERT_TRUE(Ui->get_RemoteClient());
    // Files the other computer puts on its clipboard can be fetched.
    EXPECT_TRUE(Ui->get_RemoteClient()->syncEngine);
    EXPECT_EQ(RemoteMade, 2);
}

TEST_F(ToolsPageTest, AScreenWindowThatCannotBeMadeGivesThePeerItsScreenBack) {
    HVShare::RemoteFrameFactory() = nullptr;
    ASSERT_NO_FATAL_FAILURE(Boot());
    ClearCalls();
    ASSERT_NO_FATAL_FAILURE(Click(HVShare::IDC_REMOTE_CONTROL));
    EXPECT_EQ(Calls(), (std::vector<PeerCall>{Busy(2), Adjust(1), Adjust(0), Idle()}));
    EXPECT_TRUE(Ui->get_RemoteClient());  // kept until replaced or shut down
    EXPECT_EQ(Ui->RemoteViewWindow, nullptr);
    EXPECT_TRUE(Ui->Notifications().empty());
}

TEST_F(ToolsPageTest, AnActiveObsPluginRefusesRemoteControl) {
    Obs.Has = true;
    Obs.Active = true;
    ASSERT_NO_FATAL_FAILURE(Boot());
    ClearCalls();
    ASSERT_NO_FATAL_FAILURE(Click(HVShare::IDC_REMOTE_CONTROL));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, Text(HVShare::IDS_OBS_PLUGIN_ACTIVE));
    EXPECT_TRUE(Calls(true).empty());
    EXPECT_EQ(RemoteMade, 0);
    EXPECT_FALSE(Ui->get_RemoteClient());
}

TEST_F(ToolsPageTest, TheObsServerStartsOnceOverTwoActivations) {
    ASSERT_TRUE(coretest::SetDword(HVSyncLib::CApplicationSettings::KeyName, u"ObsServer", 1));
    ASSERT_NO_FATAL_FAILURE(Boot());
    EXPECT_EQ(Obs.Starts, 1);
    ASSERT_NO_FATAL_FAILURE(GoTo(u"Sync Selection"));
    ASSERT_NO_FATAL_FAILURE(GoTo(u"Tools"));
    EXPECT_EQ(Obs.Starts, 1);
}

TEST_F(ToolsPageTest, WithoutTheSettingOrAServerFactoryNoServerStarts) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    EXPECT_EQ(Obs.Starts, 0);
    TearDown();
    SetUp();
    ASSERT_TRUE(coretest::SetDword(HVSyncLib::CApplicationSettings::KeyName, u"ObsServer", 1));
    HVShare::ObsServerFactory() = nullptr;
    ASSERT_NO_FATAL_FAILURE(Boot());
    EXPECT_TRUE(MainDialog->Wizard.IsCurrentPage(u"Tools"));
    EXPECT_EQ(Obs.Starts, 0);
}

TEST_F(ToolsPageTest, TheReducedEditionOffersOnlyMigrationInTheFirstPlace) {
    ASSERT_TRUE(coretest::SetDword(HVSyncLib::CApplicationSettings::KeyName, u"Edition", 1));
    ASSERT_TRUE(coretest::SetDword(HVSyncLib::CApplicationSettings::KeyName, u"ObsServer", 1));
    ASSERT_NO_FATAL_FAILURE(Boot());
    CToolsPage* page = Tools();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->MigrateDataButton.isVisible());
    EXPECT_FALSE(page->SyncFilesButton.isVisible());
    EXPECT_FALSE(page->DragDropButton.isVisible());
    EXPECT_FALSE(page->RemoteControlButton.isVisible());
    EXPECT_EQ(page->MigrateDataButton.geometry(), page->RemoteControlButton.geometry());
    auto* subtitle = qobject_cast<QLabel*>(page->GetDlgItem(HVShare::IDC_TOOLS_SUBTITLE));
    ASSERT_NE(subtitle, nullptr);
    EXPECT_EQ(subtitle->text().toStdU16String(),
              S(UILib::CApplicationBranding::get_Instance()->ReplaceProductName(Platform::CUtil::LoadStr(267))));
    EXPECT_EQ(Obs.Starts, 0);
}

TEST_F(ToolsPageTest, TheFullEditionShowsFourToolsAndSubtitle266) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    CToolsPage* page = Tools();
    for (UILib::CSvgButtonEx* b : {&page->SyncFilesButton, &page->MigrateDataButton, &page->DragDropButton,
                                   &page->RemoteControlButton}) {
        EXPECT_TRUE(b->isVisible());
        ASSERT_TRUE(b->SvgButtonStyle);
        EXPECT_GT(b->SvgButtonStyle->SvgText.get_Length(), 0);
        EXPECT_GT(b->Description.get_Length(), 0);
    }
    EXPECT_EQ(S(page->RemoteControlButton.Description), Text(HVShare::IDS_REMOTE_CONTROL_DESCRIPTION));
    // Each button has its own copy of the style with its own picture.
    EXPECT_NE(page->SyncFilesButton.SvgButtonStyle.Get(), page->MigrateDataButton.SvgButtonStyle.Get());
    EXPECT_NE(S(page->SyncFilesButton.SvgButtonStyle->SvgText), S(page->MigrateDataButton.SvgButtonStyle->SvgText));
    // The title line of every SVG button wraps.
    SmartPtr<UILib::CSvgButtonExStyle> shared = UILib::CApplicationResources::get_Instance()->SvgButtonStyle;
    ASSERT_TRUE(shared && shared->TitleText);
    EXPECT_EQ(shared->TitleText->Format, static_cast<Win32::UINT>(Win32::DT_WORDBREAK));
    auto* subtitle = qobject_cast<QLabel*>(page->GetDlgItem(HVShare::IDC_TOOLS_SUBTITLE));
    EXPECT_EQ(subtitle->text().toStdU16String(),
              S(UILib::CApplicationBranding::get_Instance()->ReplaceProductName(Platform::CUtil::LoadStr(266))));
}

TEST_F(ToolsPageTest, SettingsOkWithAChangedTickSavesAndSwitchesSharingCancelChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    Ui->RemoteViewWindow = RemoteFrame.get();
    SmartPtr<RemoteDisplay::CSimpleRemoteServer> server = Ui->get_RemoteServer();
    ASSERT_TRUE(server);
    const bool before = Ui->get_GeneralSettings()->ClipboardIntegration != 0;
    const unsigned optionsBefore = server->GetOptions();
    auto stored = [] {
        uint32_t type = 0, value = 0xFFFF;
        coretest::ReadValue(HVSyncLib::CGeneralSettingsStore::KeyName, u"ClipboardIntegration", type, value);
        return value;
    };
    const uint32_t storedBefore = stored();

    // Cancel after changing the tick: nothing changes.
    {
        ModalAnswer<HVShare::COptionsDialog> answer([](HVShare::COptionsDialog& d) {
            qobject_cast<QAbstractButton*>(d.GetDlgItem(HVShare::IDC_CLIPBOARD_SHARING))->click();
            d.SendCommand(Win32::IDCANCEL);
        });
        ASSERT_NO_FATAL_FAILURE(Click(HVShare::IDC_SETTINGS));
        EXPECT_EQ(answer.Seen, 1);
    }
    EXPECT_EQ(Ui->get_GeneralSettings()->ClipboardIntegration != 0, before);
    EXPECT_EQ(server->GetOptions(), optionsBefore);
    EXPECT_EQ(stored(), storedBefore);
    EXPECT_TRUE(RemoteFrame->Clipboard.empty());

    // OK after changing it, twice: each time saved and switched.
    for (bool expected : {!before, before}) {
        SCOPED_TRACE(expected);
        bool shown = false;
        ModalAnswer<HVShare::COptionsDialog> answer([&](HVShare::COptionsDialog& d) {
            auto* check = qobject_cast<QAbstractButton*>(d.GetDlgItem(HVShare::IDC_CLIPBOARD_SHARING));
            shown = check->isChecked();
            check->click();
            d.SendCommand(Win32::IDOK);
        });
        ASSERT_NO_FATAL_FAILURE(Click(HVShare::IDC_SETTINGS));
        ASSERT_EQ(answer.Seen, 1);
        EXPECT_EQ(shown, !expected);
        EXPECT_EQ(Ui->get_GeneralSettings()->ClipboardIntegration, expected ? 1 : 0);
        EXPECT_EQ(stored(), expected ? 1u : 0u);
        EXPECT_EQ((server->GetOptions() & 0x2u) != 0, expected);
        ASSERT_FALSE(RemoteFrame->Clipboard.empty());
        EXPECT_EQ(RemoteFrame->Clipboard.back(), expected);
    }
    EXPECT_EQ(RemoteFrame->Clipboard.size(), 2u);
    EXPECT_TRUE(Calls().empty());
    // The remote-screen window is open: each change was told the other
    // computer.
    EXPECT_TRUE(PumpUntil([&] { return ClipboardSharingHeard().size() == 2; }));
    EXPECT_EQ(ClipboardSharingHeard(), (std::vector<int32_t>{!before ? 1 : 0, before ? 1 : 0}));
}

TEST_F(ToolsPageTest, CtrlTOpensTheDiagnosticsOnToolsOnly) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    {
        ModalAnswer<HVShare::CDiagnosticsDlg> answer([](HVShare::CDiagnosticsDlg& d) { d.SendCommand(Win32::IDCANCEL); });
        CtrlT(Tools());
        EXPECT_EQ(answer.Seen, 1);
        // A key sent straight to the focused control (no shortcut path) is
        // taken by the page's pre-translation, once as well.
        QApplication::setActiveWindow(MainDialog.get());
        Tools()->SettingsButton.setFocus();
        ASSERT_EQ(QApplication::focusWidget(), &Tools()->SettingsButton);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_T, Qt::ControlModifier, QStringLiteral("t"));
        QCoreApplication::sendEvent(&Tools()->SettingsButton, &press);
        Pump();
        EXPECT_EQ(answer.Seen, 2);
    }
    ASSERT_NO_FATAL_FAILURE(GoTo(u"Sync Selection"));
    {
        ModalAnswer<HVShare::CDiagnosticsDlg> answer([](HVShare::CDiagnosticsDlg& d) { d.SendCommand(Win32::IDCANCEL); });
        CtrlT(MainDialog->Wizard.get_CurrentPage());
        EXPECT_EQ(answer.Seen, 0);
    }
    EXPECT_TRUE(Boxes().empty());
}

}  // namespace
