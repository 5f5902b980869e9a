#pragma once
// CDiagnosticsDlg (dialog 247): loads the link to the other computer with a
// chosen workload and shows the throughput once a second. A link stress
// tester sends "TEST_Receive" calls of the chosen size on the chosen number
// of threads; the figures come from the byte counters of the channel that
// carries the application's remote calls, and are updated only while that
// channel is connected (status 1).
//
//   CDiagnosticsDlg dialog(toolsPage);
//   dialog.DoModal();                   // Start, watch, Cancel (IDCANCEL)
//
// The first tick after Start takes the counters as both the baselines and
// the last counters, so it shows rates of 0 and 0 bytes; later ticks show
// the rates since the tick before and the bytes since that first tick. The
// status text is an assertive live region, announced at most every 15 s.
//
// Tests inject the clock, the processor count and the counters. The dialog
// runs on the user-interface thread; the tester's threads send on their own.
#include <cstdint>
#include <functional>

#include <QLabel>
#include <QProgressBar>

#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "HVSyncLib/StressTester.h"
#include "OsLayer/Sync/Clock.h"
#include "Platform/Timer.h"
#include "UILib/Kit/AccessibilityServices.h"
#include "UILib/Kit/AccessibleComboBox.h"
#include "UILib/Kit/StyledDialog.h"

class QTimer;

namespace HVShare {

constexpr Win32::UINT IDD_DIAGNOSTICS = 247;
constexpr int IDC_DIAG_PROGRESS = 1055;
constexpr int IDC_DIAG_STATUS = 1056;
constexpr int IDC_DIAG_CLIENT_THREADS = 1106;
constexpr int IDC_DIAG_BUFFER_SIZE = 1107;
constexpr int IDC_DIAG_WORKLOAD = 1108;
constexpr int IDC_DIAG_IO_THREADS = 1109;
constexpr int IDC_DIAG_START = 3;
constexpr Win32::UINT IDS_WORKLOAD_NETWORK = 249;
constexpr Win32::UINT IDS_WORKLOAD_VIDEO_1080P = 250;
constexpr Win32::UINT IDS_WORKLOAD_VIDEO_4K = 251;
constexpr Win32::UINT IDS_WORKLOAD_FILE_TRANSFER = 252;

class CDiagnosticsDlg : public UILib::CStyledDialog {
public:
    // Bytes sent and received so far by the link; false while it is not connected.
    using CounterSource = std::function<bool(uint64_t& sent, uint64_t& received)>;

    // The system clock.
    explicit CDiagnosticsDlg(QWidget* parent = nullptr);
    // `clock` drives the dialog's simple timer (it must outlive the dialog).
    CDiagnosticsDlg(QWidget* parent, Os::IClock& clock);
    ~CDiagnosticsDlg() override;

    // The online processors clamped to 1..16.
    static int ClampedProcessors(long online);
    // The counters of the call channel of the process-wide core's sync
    // engine, read only while its status is 1.
    static bool ReadCallChannelCounters(uint64_t& sent, uint64_t& received);

    void DoDataExchange(UILib::CDataExchange* pDX) override;
    Win32::BOOL OnInitDialog() override;
    // Sets buffer size and client threads from the chosen workload.
    void ApplyWorkload();
    void OnStart();
    void OnCancel() override;
    // The statistics tick (timer 80 only).
    void OnTimer(Win32::UINT id);
    void OnDestroy() override;

    // Injection points (set before DoModal).
    std::function<long()> OnlineProcessors;
    CounterSource Counters;
    Base::SmartPtr<UILib::CAccessibilityServices> Accessibility;

    QProgressBar ProgressBar;
    QLabel StatusText;
    UILib::CAccessibleComboBox WorkloadCombo;
    Base::SmartPtr<HVSyncLib::CStressTester> StressTester;
    Base::String Status;
    int ClientThreads = 1;
    int BufferSizeKB = 100;
    Base::String IoThreadsText;
    double LastTickMs = 0;
    double LastAnnouncementMs = 0;
    uint64_t LastSent = 0;
    uint64_t LastReceived = 0;
    uint64_t BaselineSent = 0;
    uint64_t BaselineReceived = 0;
    bool BaselinesTaken = false;
    // The running timer's id (80), 0 when none.
    Win32::UINT TimerId = 0;
    QTimer* Timer = nullptr;

private:
    void ShowStatus();
    // Reads one edit field as an integer in [low, high]; false (message
    // shown, focus on the field) when it is not one.
    bool ExchangeInt(UILib::CDataExchange* pDX, int id, int& value, int low, int high);

    Platform::CSimpleTimer m_Clock;
    bool m_ExchangeFailed = false;
};

// The dialog's template and texts (once; safe to call again).
void RegisterDiagnosticsResources();

}  // namespace HVShare
