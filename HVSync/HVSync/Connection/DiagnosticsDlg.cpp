/*
 * Runs a stress test with a chosen thread count and buffer size and shows the traffic it causes.
 * Choosing a workload fills the two edits, and Start reads them back, checks them and starts both
 * the tester and a one-second timer. Each tick reads the byte counters of the engine's channel and
 * turns the differences into rates and totals. The baselines, the last counters and the last tick
 * time carry over between ticks. Cancel stops the worker pool before the dialog closes, and
 * destruction stops the timer.
 */
#include "HVSync/Connection/DiagnosticsDlg.h"

#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <mutex>

#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QTimer>

#include "Base/StringTable.h"
#include "HVSync/Shell/AppMessages.h"
#include "HVSyncLib/CoreUiState.h"
#include "Platform/Util.h"
#include "UILib/Kit/ApplicationBranding.h"
#include "UILib/Kit/DialogTemplate.h"
#include "UILib/Kit/StyledApp.h"
#include "UILib/Kit/UiUtil.h"

namespace HVShare {

using Base::SmartPtr;
using Base::String;
using namespace Win32;
using UILib::CDialogTemplate;
using UILib::ControlKind;

namespace {

// Shared by the labels and the separator line, which the code never looks up by id.
constexpr int kIdStatic = -1;
constexpr DWORD CBS_DROPDOWNLIST = 0x3;
constexpr DWORD ES_AUTOHSCROLL = 0x80;
constexpr DWORD SS_ETCHEDHORZ = 0x10;
constexpr DWORD PBS_SMOOTH = 0x1;
constexpr double kAnnouncementIntervalMs = 15000;

const Base::StringTableEntry kStrings[] = {
    {IDS_WORKLOAD_NETWORK, u"Network Performance"},
    {IDS_WORKLOAD_VIDEO_1080P, u"Video - 1080P"},
    {IDS_WORKLOAD_VIDEO_4K, u"Video - 4K"},
    {IDS_WORKLOAD_FILE_TRANSFER, u"File Transfer"},
};

// A preset for the two editable fields. The text id names it in the combo box.
struct Workload {
    UINT textId;
    int bufferKB;
    int threads;  // 0: the processors
};
// The combo box stores the row number as item data, so rows can be added without touching the
// dialog's code. Values should stay within the limits checked in DoDataExchange, or Start would
// reject its own preset.
const Workload kWorkloads[] = {
    {IDS_WORKLOAD_NETWORK, 100, 0},
    {IDS_WORKLOAD_VIDEO_1080P, 8192, 4},
    {IDS_WORKLOAD_VIDEO_4K, 32768, 4},
    {IDS_WORKLOAD_FILE_TRANSFER, 8192, 12},
};

}  // namespace

// Called from the constructor for every dialog; the flag makes all calls after the first do
// nothing.
void RegisterDiagnosticsResources() {
    static std::once_flag once;
    std::call_once(once, [] {
        Base::RegisterStrings(kStrings, std::size(kStrings));
        // I/O Threads is a static, so the user sees the value but cannot edit it; its "1" is
        // replaced during the data exchange.
        CDialogTemplate::Register(
            IDD_DIAGNOSTICS,
            CDialogTemplate(u"<appname> Diagnostics", 308, 261, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME)
                .SetFont(u"MS Shell Dlg", 8)
                .Add(kIdStatic, ControlKind::Static, u"Workload", {35, 26, 32, 8})
                .Add(IDC_DIAG_WORKLOAD, ControlKind::ComboBox, u"", {95, 24, 115, 30}, WS_TABSTOP | CBS_DROPDOWNLIST)
                .Add(kIdStatic, ControlKind::Static, u"I/O Threads", {35, 42, 41, 8})
                .Add(IDC_DIAG_IO_THREADS, ControlKind::Static, u"1", {96, 42, 8, 8})
                .Add(kIdStatic, ControlKind::Static, u"Client Threads", {35, 59, 58, 8})
                .Add(IDC_DIAG_CLIENT_THREADS, ControlKind::Edit, u"", {95, 57, 116, 12}, WS_TABSTOP | ES_AUTOHSCROLL)
                .Add(kIdStatic, ControlKind::Static, u"Buffer Size (KB)", {35, 77, 54, 8})
                .Add(IDC_DIAG_BUFFER_SIZE, ControlKind::Edit, u"", {95, 75, 116, 12}, WS_TABSTOP | ES_AUTOHSCROLL)
                .Add(IDC_DIAG_START, ControlKind::Button, u"Start", {95, 96, 57, 16}, WS_TABSTOP | BS_OWNERDRAW)
                .Add(IDCANCEL, ControlKind::Button, u"Cancel", {159, 96, 57, 16}, WS_TABSTOP | BS_OWNERDRAW)
                .Add(kIdStatic, ControlKind::Static, u"", {7, 134, 294, 1}, SS_ETCHEDHORZ)
                .Add(IDC_DIAG_PROGRESS, ControlKind::Progress, u"", {30, 148, 249, 10}, PBS_SMOOTH)
                .Add(IDC_DIAG_STATUS, ControlKind::Static, u"Copying: ...", {30, 163, 248, 40}));
    });
}

CDiagnosticsDlg::CDiagnosticsDlg(QWidget* parent) : CDiagnosticsDlg(parent, Os::SystemClock()) {}

// The comma expression registers the template before the base class receives its id, since base
// classes are built before any member or the constructor's body. The processor count and the
// counters are held as callables, separate from the code that uses them.
CDiagnosticsDlg::CDiagnosticsDlg(QWidget* parent, Os::IClock& clock)
    : CStyledDialog((RegisterDiagnosticsResources(), IDD_DIAGNOSTICS), parent),
      OnlineProcessors([] { return ::sysconf(_SC_NPROCESSORS_ONLN); }),
      Counters(&CDiagnosticsDlg::ReadCallChannelCounters),
      Accessibility(UILib::CAccessibilityServices::get_Instance()),
      StressTester(new HVSyncLib::CStressTester()),
      m_Clock(clock) {
    setProperty("hvClass", QStringLiteral("CDiagnosticsDlg"));
    FirstButtonId = IDC_DIAG_START;
    SecondButtonId = IDCANCEL;
    OnCommandId(IDC_DIAG_START, [this] { OnStart(); });
    // Only created here; it starts ticking in OnStart. As a child of the dialog it is deleted with
    // it.
    Timer = new QTimer(this);
    Timer->setInterval(1000);
    connect(Timer, &QTimer::timeout, this, [this] { OnTimer(kDiagnosticsTimer); });
}

CDiagnosticsDlg::~CDiagnosticsDlg() = default;

// sysconf gives -1 on failure, which becomes 1; 64 processors become 16.
int CDiagnosticsDlg::ClampedProcessors(long online) { return static_cast<int>(std::clamp<long>(online, 1, 16)); }

// Gives false, with both outputs untouched, when there is no core, engine or channel, or when the
// channel's status is another one.
bool CDiagnosticsDlg::ReadCallChannelCounters(uint64_t& sent, uint64_t& received) {
    SmartPtr<HVSyncLib::CCoreUiState> core = HVSyncLib::CCoreUiState::GetInstance();
    SmartPtr<OrvelleLib::CSyncEngine> engine = core ? core->GetSyncEngine() : nullptr;
    if (!engine) return false;
    SmartPtr<Transports::CCommunicationChannel> channel;
    {
        // The lock covers only the copy of the pointer. The local reference keeps the channel
        // alive while its statistics are read without the engine's lock.
        Base::ScopeLock lock(engine->get_Lock());
        channel = engine->Channel;
    }
    if (!channel || channel->GetStatus() != static_cast<Transports::ChannelStatus>(1)) return false;
    const Transports::ChannelStatistics statistics = channel->GetStatistics();
    sent = statistics.BytesSent;
    received = statistics.BytesReceived;
    return true;
}

// Moves one integer between a field and its edit, in the direction given by m_bSaveAndValidate. A
// missing edit counts as success, and the value changes only when the text passes.
bool CDiagnosticsDlg::ExchangeInt(UILib::CDataExchange* pDX, int id, int& value, int low, int high) {
    auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(id));
    if (!edit) return true;
    if (!pDX->m_bSaveAndValidate) {
        edit->setText(QString::number(value));
        return true;
    }
    bool ok = false;
    // Read as 64 bits, so 5000000000 is reported as out of range instead of failing as no number.
    const long long read = edit->text().trimmed().toLongLong(&ok);
    if (ok && read >= low && read <= high) {
        value = static_cast<int>(read);
        return true;
    }
    const String text = ok ? String::Format(u"Please enter an integer between %d and %d.", low, high)
                           : String(u"Please enter an integer.");
    UILib::AfxMessageBox(text.c_str(), MB_OK | MB_ICONEXCLAMATION);
    // Puts the user back on the rejected text, selected so that typing replaces it.
    edit->setFocus();
    edit->selectAll();
    return false;
}

void CDiagnosticsDlg::DoDataExchange(UILib::CDataExchange* pDX) {
    CStyledDialog::DoDataExchange(pDX);
    UILib::DDX_Control(pDX, IDC_DIAG_PROGRESS, ProgressBar);
    UILib::DDX_Control(pDX, IDC_DIAG_STATUS, StatusText);
    // Validation stops at the first field that fails, as the framework does.
    if (!ExchangeInt(pDX, IDC_DIAG_CLIENT_THREADS, ClientThreads, 1, 32) ||
        !ExchangeInt(pDX, IDC_DIAG_BUFFER_SIZE, BufferSizeKB, 4, 131072)) {
        // Tells OnStart that the check failed; OnStart clears it before each exchange.
        m_ExchangeFailed = true;
        return;
    }
    if (!pDX->m_bSaveAndValidate) {
        if (auto* io = qobject_cast<QLabel*>(GetDlgItem(IDC_DIAG_IO_THREADS))) io->setText(UILib::ToQString(IoThreadsText));
    }
    UILib::DDX_Control(pDX, IDC_DIAG_WORKLOAD, WorkloadCombo);
}

BOOL CDiagnosticsDlg::OnInitDialog() {
    CStyledDialog::OnInitDialog();
    // One thread is assumed when no processor count can be asked for.
    ClientThreads = ClampedProcessors(OnlineProcessors ? OnlineProcessors() : 1);
    Status = u"Press Start to run the diagnostic test";
    ShowStatus();
    SmartPtr<HVSyncLib::CCoreUiState> core = HVSyncLib::CCoreUiState::GetInstance();
    SmartPtr<HVSyncLib::CApplicationSettings> settings = core ? core->get_ApplicationSettings() : nullptr;
    IoThreadsText = String::Format(u"%d", settings ? static_cast<int>(settings->NetworkConnections) : 1);
    // Runs the exchange that binds WorkloadCombo to its control, so it comes before the list is
    // filled.
    UpdateData(0);
    WorkloadCombo.clear();
    for (int i = 0; i < static_cast<int>(std::size(kWorkloads)); ++i)
        WorkloadCombo.addItem(UILib::ToQString(Platform::CUtil::LoadStr(kWorkloads[i].textId)), i);
    WorkloadCombo.setCurrentIndex(0);
    // Connected after the list is filled and its first row chosen, so neither step triggers the
    // handler; the call below applies the first preset once.
    connect(&WorkloadCombo, &QComboBox::currentIndexChanged, this, [this] { ApplyWorkload(); });
    ApplyWorkload();
    return 1;
}

// Copies the chosen preset into the fields and then into the edits, replacing whatever was typed
// there. With no selection or an unexpected row number the first preset is used.
void CDiagnosticsDlg::ApplyWorkload() {
    const int index = WorkloadCombo.currentIndex();
    int data = index >= 0 ? WorkloadCombo.itemData(index).toInt() : 0;
    if (data < 0 || data >= static_cast<int>(std::size(kWorkloads))) data = 0;
    const Workload& w = kWorkloads[data];
    BufferSizeKB = w.bufferKB;
    // Zero stands for the processor count, held between 1 and 16; the video presets always use 4.
    ClientThreads = w.threads ? w.threads : ClampedProcessors(OnlineProcessors ? OnlineProcessors() : 1);
    UpdateData(0);
}

void CDiagnosticsDlg::ShowStatus() {
    StatusText.setText(UILib::ToQString(Status));
    StatusText.update();
}

void CDiagnosticsDlg::OnStart() {
    m_ExchangeFailed = false;
    // Reads the edits into ClientThreads and BufferSizeKB, showing a message if one is refused. In
    // that case nothing has been started yet.
    UpdateData(1);
    if (m_ExchangeFailed) return;
    Status = u"Starting diagnostics...";
    ShowStatus();
    if (Accessibility) Accessibility->SetAssertiveLiveRegion(&StatusText);
    // A busy bar moves by itself (the marquee).
    ProgressBar.setRange(0, 0);
    Timer->start();
    TimerId = kDiagnosticsTimer;
    // The tester takes bytes: 8192 KB becomes 8,388,608. The largest accepted size, 131072 KB,
    // gives 134,217,728 and still fits a DWORD.
    StressTester->Start(static_cast<DWORD>(ClientThreads), static_cast<DWORD>(BufferSizeKB) * 1024u);
    // The focus goes to Cancel before Start is disabled, so keyboard users stay on a working
    // button.
    SecondButton.setFocus();
    FirstButton.setEnabled(false);
}

void CDiagnosticsDlg::OnTimer(UINT id) {
    if (id != kDiagnosticsTimer) return;
    const double now = m_Clock.GetElapsedMillisecondsExact();
    const double interval = now - LastTickMs;
    LastTickMs = now;
    uint64_t sent = 0, received = 0;
    if (!Counters || !Counters(sent, received)) return;
    if (!BaselinesTaken) {
        // The first tick starts the figures: no rate over the time before it.
        BaselinesTaken = true;
        BaselineSent = LastSent = sent;
        BaselineReceived = LastReceived = received;
    }
    // Change per second over the measured interval, not an assumed one: 3,000,000 more after 1500
    // ms gives 2,000,000. No time passed or a counter that did not grow gives 0, which avoids a
    // division by zero and an unsigned wrap.
    auto rate = [interval](uint64_t current, uint64_t last) -> uint64_t {
        if (interval <= 0 || current <= last) return 0;
        return static_cast<uint64_t>(static_cast<double>(current - last) / (interval / 1000.0));
    };
    // A counter below its baseline gives 0; the plain unsigned subtraction would wrap to a huge
    // total.
    auto since = [](uint64_t current, uint64_t base) { return current >= base ? current - base : 0; };
    Status = String::Format(u"Send: %s/s\nReceive: %s/s\nBytes Sent: %s\nBytes Received: %s\n",
                            Platform::CUtil::FormatBitRate(rate(sent, LastSent)),
                            Platform::CUtil::FormatBitRate(rate(received, LastReceived)),
                            Platform::CUtil::FormatByteSize(since(sent, BaselineSent)),
                            Platform::CUtil::FormatByteSize(since(received, BaselineReceived)));
    LastSent = sent;
    LastReceived = received;
    ShowStatus();
    // The text changes on each successful tick, but screen readers are told at most once in 15
    // seconds, so that speech can keep up.
    if (now - LastAnnouncementMs > kAnnouncementIntervalMs) {
        LastAnnouncementMs = now;
        if (Accessibility) Accessibility->NotifyLiveRegionChanged(&StatusText);
    }
}

void CDiagnosticsDlg::OnCancel() {
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // The pool may be null, and then there is nothing to stop. The wait cursor covers the time
        // Stop takes, and each override needs its matching restore because Qt keeps them on a
        // stack.
        if (SmartPtr<Platform::CWorkerThreadPool> pool = StressTester->get_Pool()) pool->Stop();
        QApplication::restoreOverrideCursor();
    }
    EndDialog(IDCANCEL);
}

void CDiagnosticsDlg::OnDestroy() {
    CStyledDialog::OnDestroy();
    // Zero means the timer was never started by OnStart or has already been stopped.
    if (TimerId) {
        Timer->stop();
        TimerId = 0;
    }
}

}  // namespace HVShare
