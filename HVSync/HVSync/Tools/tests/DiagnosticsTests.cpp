// The diagnostics dialog: the proposed client threads, the workloads, the
// validation of the two fields, the statistics tick on a manual clock with
// scripted counters, the announcements, and a run over a real link.
#include <QLineEdit>
#include <QTimer>

#include "HVSync/Shell/AppMessages.h"
#include "HVSync/Connection/DiagnosticsDlg.h"
#include "HVSync/Tools/ToolsPage.h"
#include "Platform/Util.h"
#include "ToolsTestSupport.h"

namespace {

using namespace toolstest;
using HVShare::CDiagnosticsDlg;

// Counts what the dialog asks of the accessibility services.
class CRecordingAccessibility : public UILib::CAccessibilityServices {
public:
    int SetAssertiveLiveRegion(QWidget* window) override {
        ++LiveRegions;
        return CAccessibilityServices::SetAssertiveLiveRegion(window);
    }
    int NotifyLiveRegionChanged(QWidget* window) override {
        ++Announcements;
        return CAccessibilityServices::NotifyLiveRegionChanged(window);
    }
    int LiveRegions = 0;
    int Announcements = 0;
};

// A dialog made modeless on a manual clock, with counters the test scripts.
class DiagnosticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_PreviousHook = UILib::CMessageBox::SetTestHook([this](UILib::CMessageBox& box) -> std::optional<int> {
            Boxes.push_back(S(box.Text));
            return Win32::IDOK;
        });
    }
    void TearDown() override {
        Boxes.clear();
        if (Dialog) {
            Dialog->DestroyWindow();
            Dialog.reset();
        }
        UILib::CMessageBox::SetTestHook(m_PreviousHook);
    }
    void Make(long processors = 4) {
        Dialog = std::make_unique<CDiagnosticsDlg>(nullptr, Clock);
        Dialog->OnlineProcessors = [processors] { return processors; };
        Dialog->Counters = [this](uint64_t& sent, uint64_t& received) {
            if (!Connected) return false;
            sent = Sent;
            received = Received;
            return true;
        };
        Dialog->Accessibility = Accessibility;
        ASSERT_TRUE(Dialog->Create(HVShare::IDD_DIAGNOSTICS, nullptr));
    }
    QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(Dialog->GetDlgItem(id)); }
    std::u16string Status() { return Dialog->StatusText.text().toStdU16String(); }
    void Tick(uint64_t ms) {
        Clock.AdvanceMs(ms);
        Dialog->OnTimer(HVShare::kDiagnosticsTimer);
    }

    Os::ManualClock Clock;
    SmartPtr<CRecordingAccessibility> Accessibility{new CRecordingAccessibility()};
    std::unique_ptr<CDiagnosticsDlg> Dialog;
    bool Connected = true;
    uint64_t Sent = 0, Received = 0;
    std::vector<std::u16string> Boxes;

private:
    UILib::CMessageBox::TestHook m_PreviousHook;
};

TEST_F(DiagnosticsTest, ProcessorsProposeClientThreadsBetweenOneAndSixteen) {
    struct Case {
        long online;
        int proposed;
    };
    for (const Case& c : {Case{32, 16}, Case{4, 4}, Case{16, 16}, Case{1, 1}, Case{0, 1}, Case{-1, 1}}) {
        SCOPED_TRACE(c.online);
        TearDown();
        SetUp();
        ASSERT_NO_FATAL_FAILURE(Make(c.online));
        EXPECT_EQ(Dialog->ClientThreads, c.proposed);
        EXPECT_EQ(Edit(HVShare::IDC_DIAG_CLIENT_THREADS)->text(), QString::number(c.proposed));
        EXPECT_EQ(Edit(HVShare::IDC_DIAG_BUFFER_SIZE)->text(), QStringLiteral("100"));
    }
    EXPECT_EQ(Status(), u"Press Start to run the diagnostic test");
}

TEST_F(DiagnosticsTest, EachWorkloadSetsItsBufferAndThreads) {
    ASSERT_NO_FATAL_FAILURE(Make(32));
    struct Case {
        const char16_t* text;
        const char* buffer;
        const char* threads;
    };
    const Case cases[] = {{u"Network Performance", "100", "16"},
                          {u"Video - 1080P", "8192", "4"},
                          {u"Video - 4K", "32768", "4"},
                          {u"File Transfer", "8192", "12"}};
    ASSERT_EQ(Dialog->WorkloadCombo.count(), 4);
    // Backwards, so that every choice is a change.
    for (int i = 3; i >= 0; --i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Dialog->WorkloadCombo.itemText(i).toStdU16String(), cases[i].text);
        EXPECT_EQ(Dialog->WorkloadCombo.itemData(i).toInt(), i);
        Dialog->WorkloadCombo.setCurrentIndex(i);
        EXPECT_EQ(Edit(HVShare::IDC_DIAG_BUFFER_SIZE)->text(), QString::fromLatin1(cases[i].buffer));
        EXPECT_EQ(Edit(HVShare::IDC_DIAG_CLIENT_THREADS)->text(), QString::fromLatin1(cases[i].threads));
    }
    // The I/O threads are the machine settings' connection count ("1" without settings).
    auto* io = qobject_cast<QLabel*>(Dialog->GetDlgItem(HVShare::IDC_DIAG_IO_THREADS));
    ASSERT_NE(io, nullptr);
    EXPECT_FALSE(io->text().isEmpty());
}

TEST_F(DiagnosticsTest, OutOfRangeFieldsAreRefusedAndNothingStarts) {
    struct Case {
        const char* threads;
        const char* buffer;
        const char16_t* message;
    };
    const Case cases[] = {{"40", "100", u"Please enter an integer between 1 and 32."},
                          {"0", "100", u"Please enter an integer between 1 and 32."},
                          {"4", "2", u"Please enter an integer between 4 and 131072."},
                          {"4", "131073", u"Please enter an integer between 4 and 131072."},
                          {"x", "100", u"Please enter an integer."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threads);
        TearDown();
        SetUp();
        ASSERT_NO_FATAL_FAILURE(Make());
        Edit(HVShare::IDC_DIAG_CLIENT_THREADS)->setText(QString::fromLatin1(c.threads));
        Edit(HVShare::IDC_DIAG_BUFFER_SIZE)->setText(QString::fromLatin1(c.buffer));
        Dialog->SendCommand(HVShare::IDC_DIAG_START);
        EXPECT_EQ(Boxes, (std::vector<std::u16string>{c.message}));
        SmartPtr<Platform::CWorkerThreadPool> pool = Dialog->StressTester->get_Pool();
        EXPECT_TRUE(!pool || !pool->IsStarted());
        EXPECT_FALSE(Dialog->Timer->isActive());
        EXPECT_TRUE(Dialog->FirstButton.isEnabled());
        EXPECT_EQ(Status(), u"Press Start to run the diagnostic test");
        EXPECT_EQ(Accessibility->LiveRegions, 0);
    }
}

TEST_F(DiagnosticsTest, TheFirstTickStartsTheFiguresAndLaterTicksShowRatesAndBytes) {
    ASSERT_NO_FATAL_FAILURE(Make());
    Edit(HVShare::IDC_DIAG_CLIENT_THREADS)->setText(QStringLiteral("1"));
    Edit(HVShare::IDC_DIAG_BUFFER_SIZE)->setText(QStringLiteral("4"));
    Dialog->SendCommand(HVShare::IDC_DIAG_START);
    EXPECT_TRUE(Boxes.empty());
    EXPECT_EQ(Status(), u"Starting diagnostics...");
    EXPECT_EQ(Accessibility->LiveRegions, 1);
    EXPECT_TRUE(Dialog->Timer->isActive());
    EXPECT_FALSE(Dialog->FirstButton.isEnabled());
    EXPECT_EQ(Dialog->ProgressBar.maximum(), 0);  // busy

    // Counters from long before the dialog: none of it counts.
    Sent = 900000000;
    Received = 5000000;
    Tick(5000);
    EXPECT_EQ(Status(), u"Send: " + S(Platform::CUtil::FormatBitRate(0)) + u"/s\nReceive: " +
                            S(Platform::CUtil::FormatBitRate(0)) + u"/s\nBytes Sent: " +
                            S(Platform::CUtil::FormatByteSize(0)) + u"\nBytes Received: " +
                            S(Platform::CUtil::FormatByteSize(0)) + u"\n");
    EXPECT_EQ(Status(), u"Send: 0 Bbps/s\nReceive: 0 Bbps/s\nBytes Sent: 0 bytes\nBytes Received: 0 bytes\n");

    Sent += 1250000;
    Tick(1000);
    EXPECT_NE(Status().find(u"Send: 10.00 Mbps/s\n"), std::u16string::npos) << Status().size();
    EXPECT_NE(Status().find(u"Receive: 0 Bbps/s\n"), std::u16string::npos);
    EXPECT_NE(Status().find(u"Bytes Sent: 1.19 MB\n"), std::u16string::npos);

    // The link down: the text stays, the timer runs on.
    const std::u16string shown = Status();
    Connected = false;
    Sent += 777777;
    Tick(1000);
    EXPECT_EQ(Status(), shown);
    EXPECT_TRUE(Dialog->Timer->isActive());
    // Another timer's tick changes nothing.
    Connected = true;
    Dialog->OnTimer(HVShare::kDiagnosticsTimer + 1);
    EXPECT_EQ(Status(), shown);

    Dialog->SendCommand(Win32::IDCANCEL);
}

TEST_F(DiagnosticsTest, AnnouncementsComeAtMostEveryFifteenSeconds) {
    ASSERT_NO_FATAL_FAILURE(Make());
    for (int second = 1; second <= 15; ++second) Tick(1000);
    EXPECT_EQ(Accessibility->Announcements, 0);
    Tick(1000);  // 16 s after the dialog was made
    EXPECT_EQ(Accessibility->Announcements, 1);
    for (int second = 17; second <= 31; ++second) Tick(1000);
    EXPECT_EQ(Accessibility->Announcements, 1);
    Tick(1000);  // 32 s: more than 15 s after the first
    EXPECT_EQ(Accessibility->Announcements, 2);
}

// Over a real link: the other computer counts the tester's calls; Cancel
// returns once they have stopped.
class DiagnosticsLinkTest : public LinkedApplication {};

TEST_F(DiagnosticsLinkTest, AStartedRunLoadsThePeerAndCancelStopsIt) {
    ASSERT_NO_FATAL_FAILURE(Boot());
    CDiagnosticsDlg dialog(MainDialog.get());
    ASSERT_TRUE(dialog.Create(HVShare::IDD_DIAGNOSTICS, MainDialog.get()));
    qobject_cast<QLineEdit*>(dialog.GetDlgItem(HVShare::IDC_DIAG_CLIENT_THREADS))->setText(QStringLiteral("2"));
    qobject_cast<QLineEdit*>(dialog.GetDlgItem(HVShare::IDC_DIAG_BUFFER_SIZE))->setText(QStringLiteral("64"));
    dialog.SendCommand(HVShare::IDC_DIAG_START);
    ASSERT_TRUE(Boxes().empty());
    ASSERT_TRUE(PumpUntil([&] { return Receives.load() >= 3; }));
    // The real timer's second tick shows what went out since the first.
    ASSERT_TRUE(PumpUntil([&] {
        const std::u16string text = dialog.StatusText.text().toStdU16String();
        return text.find(u"Bytes Sent: ") != std::u16string::npos &&
               text.find(u"Bytes Sent: 0 bytes") == std::u16string::npos;
    }));
    dialog.SendCommand(Win32::IDCANCEL);
    const int after = Receives.load();
    // A round trip over the same link: nothing of the run was still under way.
    SmartPtr<Transports::CCallbackParams> params =
        new Transports::CCallbackParams(Encode(static_cast<uint32_t>(7)), new Base::ByteArray(static_cast<uint64_t>(0)));
    ASSERT_TRUE(Far->SendRPC(u"TEST_Echo", *params, 120000));
    EXPECT_EQ(Receives.load(), after);
    dialog.DestroyWindow();
}

}  // namespace
