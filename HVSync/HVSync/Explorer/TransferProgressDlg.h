#pragma once
// CTransferProgressDlg: the modal dialog the explorer shows while one batch
// of file operations runs on the sync engine's file-operation task. It
// starts the task, shows its progress, answers the questions and error
// reports the operations raise on the task's thread, remembers an answer per
// kind of question for the rest of the batch when the user ticks "Repeat my
// answer next time", and lets the user cancel. It ends by itself when the
// task ends (IDOK), or with IDCANCEL after Cancel.
//
//   engine->ResetFileOperationTask();
//   engine->FileOperationTask->Operations = operations;   // built by CUserFileOperation
//   CTransferProgressDlg dialog(engine->FileOperationTask, frame);
//   int result = dialog.DoModal();                         // IDOK or IDCANCEL
//
// Threads. The task's thread never touches a widget: progress goes through
// the fan-out (Platform::CProgressHandler), which posts 1225 records to the
// dialog's message window; questions and error reports go through
// CProxyErrorHandler, which sends 1333 (Os::SendMessage) with a request
// record on its own stack and waits for the answer. Both are handled on the
// user-interface thread by whatever loop runs there (the dialog's, a message
// box's). Nothing on the user-interface thread blocks on the task except
// through Platform::WaitDispatching (Platform/DispatchingWait.h), which runs
// the window's messages while it waits:
// - Cancel: at once the Cancel button is disabled, the status says that the
//   copy is being cancelled (and, for a batch with the other computer, that
//   its step under way must finish first), the wait cursor shows, and the
//   task is cancelled. The dialog's own loop then goes on (it repaints and
//   stays responsive) until the task's final SetStatus record, which waits
//   for the thread's end and closes the dialog with IDCANCEL. A question
//   that arrives meanwhile is answered at once without a box (question 1
//   Cancel, retry 3 Cancel, an error report dropped), and progress records
//   are ignored. A Cancel made from inside an open question or error box's
//   loop (the explorer's lost link) closes that box, whose question then
//   gets the cancel answer, and goes on from the dialog's own loop
//   afterwards. The copies check the cancel before every block, so the end
//   comes once the blocks under way are written (one per section of a
//   large file).
// - The task's final SetStatus record waits (dispatching) for the thread's
//   end and closes the dialog: IDOK, or IDCANCEL after Cancel.
// After Cancel the proxy, which knows the task, answers Cancel without
// sending at all; when the dialog's window is gone a send returns 0 and the
// proxy answers Cancel as well (1, 3, and 3 for a disk-space report).
#include "Base/SmartPtr.h"
#include "OrvelleLib/Sync/SyncEngine.h"
#include "Platform/ProgressHandler.h"
#include "UILib/Kit/MessageWindow.h"
#include "UILib/Kit/StyledDialog.h"
#include "UILib/Kit/SvgStaticImage.h"

class QLabel;
class QProgressBar;

namespace HVShare {

constexpr Win32::UINT IDD_TRANSFER_PROGRESS = 174;
constexpr Win32::UINT IDR_TRANSFER_IMAGE = 226;
constexpr int IDC_TRANSFER_PROGRESS = 1055;
constexpr int IDC_TRANSFER_STATUS = 1056;
constexpr int IDC_TRANSFER_PICTURE = 1089;
constexpr Win32::UINT IDS_LOW_DISK_SPACE = 233;
constexpr Win32::UINT IDS_REPEAT_ANSWER = 234;
constexpr Win32::UINT IDS_CANCELLING = 296;
constexpr Win32::UINT IDS_CANCELLING_OTHER_COMPUTER = 297;

class CTransferProgressDlg : public UILib::CStyledDialog {
public:
    class CTransferProgress;   // TransferProgress.h
    class CProxyErrorHandler;  // ProxyErrorHandler.h
    class CUIErrorHandler;     // UIErrorHandler.h
    struct CRequest;           // ErrorHandlerRequest.h

    using Task = OrvelleLib::CSyncEngine::CFileOperationTask;

    // Null task: ArgumentNullException "Argument task is NULL". The task
    // holds the batch's operations; the dialog gives it its error handler
    // and starts it when it opens.
    CTransferProgressDlg(Base::SmartPtr<Task> task, QWidget* parent = nullptr);
    ~CTransferProgressDlg() override;

    // Clears the status, registers with the fan-out, puts the bar in busy
    // mode (until the first SetRange), makes both handlers and starts the
    // task with the fan-out as its progress. When the task cannot be
    // started the dialog ends with IDCANCEL at once.
    Win32::BOOL OnInitDialog() override;
    void DoDataExchange(UILib::CDataExchange* pDX) override;
    // Cancel, Esc, the close box: shows the cancel and cancels (see the
    // top); the task's end closes the dialog with IDCANCEL.
    void OnCancel() override;
    // Leaves the fan-out and unregisters the message window.
    void OnDestroy() override;

    // 1225: replays the record on the progress sink; 0.
    Win32::LRESULT OnProgressInfo(Os::Message& message);
    // 1333: answers the request (see the top); 1.
    Win32::LRESULT OnErrorHandlerRequest(Os::Message& message);

    // The task's end (SetStatus): waits for its thread, then IDOK (IDCANCEL
    // after Cancel).
    void OnTaskFinished();

    // True once Cancel was pressed.
    bool IsCanceling() const { return m_Canceling; }
    // True after a Cancel made while a box of the dialog was open, until
    // the dialog's own loop has gone on after the box's close.
    bool IsCancelPending() const { return m_CancelPending; }
    QProgressBar* ProgressBar() const;
    QLabel* StatusText() const;

    // The batch makes calls to the other computer (set before DoModal): a
    // cancel then says that it waits for the other computer's step.
    bool WithOtherComputer = false;
    const Base::SmartPtr<Task> FileOperationTask;
    UILib::CSvgStaticImage Picture;
    UILib::CMessageWindow MessageWindow;
    Base::SmartPtr<CProxyErrorHandler> ProxyHandler;
    Base::SmartPtr<CUIErrorHandler> UiHandler;
    Base::SmartPtr<CTransferProgress> Progress;
    Base::SmartPtr<Platform::CProgressHandler> ProgressFanOut;

private:
    // The button, the status text and the wait cursor of a cancel.
    void ShowCancelling();
    // Cancels the task; IDCANCEL at once when its thread has ended already,
    // else its end closes the dialog.
    void FinishCancel();
    void EndWaitCursor();

    bool m_Canceling = false;
    bool m_CancelPending = false;
    int m_OpenBoxes = 0;
    bool m_Finished = false;
    bool m_WaitCursor = false;
};

}  // namespace HVShare
