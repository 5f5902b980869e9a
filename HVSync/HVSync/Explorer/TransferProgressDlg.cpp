#include "HVSync/Explorer/TransferProgressDlg.h"

#include <iterator>
#include <mutex>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include "Base/Exception.h"
#include "Base/StringTable.h"
#include "HVSync/Shell/AppMessages.h"
#include "HVSync/Explorer/ErrorHandlerRequest.h"
#include "HVSync/Explorer/ProxyErrorHandler.h"
#include "HVSync/Explorer/TransferProgress.h"
#include "HVSync/Explorer/UIErrorHandler.h"
#include "Platform/DispatchingWait.h"
#include "Platform/Util.h"
#include "UILib/Kit/MessageBox.h"
#include "UILib/Kit/UiUtil.h"

namespace HVShare {

using namespace Win32;
using UILib::CDialogTemplate;
using UILib::ControlKind;

namespace {

// Two screens with an arrow between them.
const char kTransferSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"220\" height=\"40\" viewBox=\"0 0 220 40\">"
    "<rect x=\"4\" y=\"6\" width=\"44\" height=\"28\" rx=\"3\" fill=\"#1a73c8\"/>"
    "<rect x=\"172\" y=\"6\" width=\"44\" height=\"28\" rx=\"3\" fill=\"#1a73c8\"/>"
    "<path d=\"M60 20 H150 M140 12 L152 20 L140 28\" stroke=\"#444\" stroke-width=\"3\" fill=\"none\"/></svg>";

// The dialog's texts, registered with the program's string table at start-up
// (other code shows them too, before any dialog exists).
const Base::StringTableEntry kStrings[] = {
    {IDS_LOW_DISK_SPACE,
     u"There is not enough disk space available on drive '%s' (on '%s').\n\n%s are needed."},
    {IDS_REPEAT_ANSWER, u"Repeat my answer next time"},
    {IDS_CANCELLING, u"Cancelling..."},
    {IDS_CANCELLING_OTHER_COMPUTER, u"Cancelling... waiting for the other computer to finish its current step."},
};
const Base::StringTableRegistration kStringsRegistration(kStrings, std::size(kStrings));

UINT RegisterTransferResources() {
    static std::once_flag once;
    std::call_once(once, [] {
        const Platform::TextResourceEntry texts[] = {
            {IDR_TRANSFER_IMAGE, u"RT_SVG", kTransferSvg, sizeof(kTransferSvg) - 1},
        };
        Platform::CUtil::RegisterTextResources(texts, std::size(texts));
        CDialogTemplate::Register(
            IDD_TRANSFER_PROGRESS,
            CDialogTemplate(u"Transfer Progress", 308, 127, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME)
                .SetFont(u"MS Shell Dlg", 8)
                .Add(IDC_TRANSFER_PICTURE, ControlKind::Static, u"", {88, 23, 166, 31}, SS_OWNERDRAW)
                .Add(IDC_TRANSFER_PROGRESS, ControlKind::Progress, u"", {29, 59, 249, 14})
                .Add(IDC_TRANSFER_STATUS, ControlKind::Static, u"Copying: ...", {30, 78, 246, 19})
                .Add(IDCANCEL, ControlKind::Button, u"Cancel", {125, 104, 57, 16}, WS_TABSTOP | BS_OWNERDRAW));
    });
    return IDD_TRANSFER_PROGRESS;
}

Base::SmartPtr<CTransferProgressDlg::Task> CheckedTask(Base::SmartPtr<CTransferProgressDlg::Task> task) {
    if (!task) HV_THROW(new Base::ArgumentNullException(u"Argument task is NULL"));
    return task;
}

}  // namespace

CTransferProgressDlg::CTransferProgressDlg(Base::SmartPtr<Task> task, QWidget* parent)
    : CStyledDialog(RegisterTransferResources(), parent),
      FileOperationTask(CheckedTask(std::move(task))),
      Picture(Platform::CUtil::LoadTextResource(IDR_TRANSFER_IMAGE, u"RT_SVG", nullptr)),
      MessageWindow(this),
      ProgressFanOut(new Platform::CProgressHandler()) {
    setProperty("hvClass", QStringLiteral("CTransferProgressDlg"));
    FirstButtonId = IDCANCEL;
    Progress = new CTransferProgress(this);
    MessageWindow.SetHandler(WM_PROGRESS_INFO, [this](Os::Message& m) { return OnProgressInfo(m); });
    MessageWindow.SetHandler(WM_ERROR_HANDLER_REQUEST, [this](Os::Message& m) { return OnErrorHandlerRequest(m); });
}

CTransferProgressDlg::~CTransferProgressDlg() {
    // Nothing may reach this object from the fan-out or the registry now.
    ProgressFanOut->RemoveWindow(MessageWindow.GetWindowId());
    MessageWindow.Unregister();
}

void CTransferProgressDlg::DoDataExchange(UILib::CDataExchange* pDX) {
    CStyledDialog::DoDataExchange(pDX);
    UILib::DDX_Control(pDX, IDC_TRANSFER_PICTURE, Picture);
}

QProgressBar* CTransferProgressDlg::ProgressBar() const {
    return qobject_cast<QProgressBar*>(GetDlgItem(IDC_TRANSFER_PROGRESS));
}

QLabel* CTransferProgressDlg::StatusText() const { return qobject_cast<QLabel*>(GetDlgItem(IDC_TRANSFER_STATUS)); }

BOOL CTransferProgressDlg::OnInitDialog() {
    CStyledDialog::OnInitDialog();
    if (QLabel* status = StatusText()) {
        // File names are shown as they are, never read as rich text.
        status->setTextFormat(Qt::PlainText);
        status->setText(QString());
        status->repaint();
    }
    ProgressFanOut->AddWindow(MessageWindow.GetWindowId());
    if (QProgressBar* bar = ProgressBar()) {
        bar->setTextVisible(false);
        bar->setRange(0, 0);  // busy until the first SetRange
    }
    ProxyHandler = new CProxyErrorHandler(MessageWindow.GetWindowId(), FileOperationTask.Get());
    UiHandler = new CUIErrorHandler(this, nullptr);
    FileOperationTask->ErrorHandler = ProxyHandler.Get();
    if (!FileOperationTask->Start(ProgressFanOut.Get())) {
        // A task that is still running (or no thread): nothing will end the dialog.
        m_Finished = true;
        EndDialog(IDCANCEL);
    }
    return 1;
}

LRESULT CTransferProgressDlg::OnProgressInfo(Os::Message& message) {
    Platform::CProgressHandler::HandleProgressMessage(Progress.Get(), message);
    return 0;
}

LRESULT CTransferProgressDlg::OnErrorHandlerRequest(Os::Message& message) {
    auto* request = reinterpret_cast<CRequest*>(message.wParam);
    if (request == nullptr) return 1;
    if (m_Canceling) {
        // Answered without a box: the batch is being stopped.
        if (request->kind == CRequest::KindQuestion) request->answer = static_cast<int32_t>(OrvelleLib::Answer::Cancel);
        if (request->kind == CRequest::KindRetry)
            request->retryAnswer = static_cast<int32_t>(OrvelleLib::RetryAnswer::Cancel);
        return 1;
    }
    // The box's loop runs nested in this handler; a cancel from outside
    // (the lost link) closes it and leaves the wait for after it (OnCancel).
    ++m_OpenBoxes;
    switch (request->kind) {
        case CRequest::KindError:
            UiHandler->ShowError(request->text.c_str());
            break;
        case CRequest::KindQuestion:
            request->answer = static_cast<int32_t>(UiHandler->AskQuestion(
                static_cast<OrvelleLib::QuestionType>(request->questionType), request->text.c_str()));
            break;
        case CRequest::KindRetry:
            request->retryAnswer = static_cast<int32_t>(
                UiHandler->AskRetry(request->text.c_str(), static_cast<DWORD>(request->errorCode)));
            break;
        default:
            break;
    }
    --m_OpenBoxes;
    if (m_Canceling) {
        // Cancelled while the box was open: the task gets the cancel answer,
        // and the wait runs from the dialog's own loop once this send is
        // answered (the task cannot end before).
        if (request->kind == CRequest::KindQuestion) request->answer = static_cast<int32_t>(OrvelleLib::Answer::Cancel);
        if (request->kind == CRequest::KindRetry)
            request->retryAnswer = static_cast<int32_t>(OrvelleLib::RetryAnswer::Cancel);
        if (m_OpenBoxes == 0 && m_CancelPending) QTimer::singleShot(0, this, [this] { FinishCancel(); });
    }
    return 1;
}

void CTransferProgressDlg::OnTaskFinished() {
    if (m_Finished) return;
    m_Finished = true;
    int result = 0;
    Platform::WaitDispatching(FileOperationTask.Get(), MessageWindow.GetWindowId(), &result);
    EndWaitCursor();
    EndDialog(m_Canceling ? IDCANCEL : IDOK);
}

void CTransferProgressDlg::OnCancel() {
    if (m_Canceling) return;
    if (m_Finished) {
        // The task has ended and the dialog is closing with IDOK already.
        return;
    }
    m_Canceling = true;
    ShowCancelling();
    if (m_OpenBoxes > 0) {
        // Called from inside an open box's loop (the lost link): the task
        // waits in its send for that box. Cancel now, close the box (its
        // send is then answered with Cancel) and go on once the loops have
        // unwound.
        m_CancelPending = true;
        FileOperationTask->Cancel();
        for (UILib::CMessageBox* box : findChildren<UILib::CMessageBox*>())
            if (box->IsInModalLoop()) box->EndDialog(IDCANCEL);
        return;
    }
    FinishCancel();
}

void CTransferProgressDlg::ShowCancelling() {
    // Shown before anything waits: the press has been taken.
    if (QWidget* button = GetDlgItem(IDCANCEL)) {
        button->setEnabled(false);
        button->repaint();
    }
    if (QLabel* status = StatusText()) {
        status->setText(UILib::ToQString(
            Platform::CUtil::LoadStr(WithOtherComputer ? IDS_CANCELLING_OTHER_COMPUTER : IDS_CANCELLING)));
        status->repaint();
    }
    if (!m_WaitCursor) {
        m_WaitCursor = true;
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
}

void CTransferProgressDlg::FinishCancel() {
    m_CancelPending = false;
    if (m_Finished) return;
    FileOperationTask->Cancel();
    // A running task ends with its SetStatus record (OnTaskFinished).
    if (FileOperationTask->IsRunning()) return;
    m_Finished = true;
    int result = 0;
    Platform::WaitDispatching(FileOperationTask.Get(), MessageWindow.GetWindowId(), &result);
    EndWaitCursor();
    EndDialog(IDCANCEL);
}

void CTransferProgressDlg::EndWaitCursor() {
    if (!m_WaitCursor) return;
    m_WaitCursor = false;
    QApplication::restoreOverrideCursor();
}

void CTransferProgressDlg::OnDestroy() {
    EndWaitCursor();
    ProgressFanOut->RemoveWindow(MessageWindow.GetWindowId());
    MessageWindow.Unregister();
    CStyledDialog::OnDestroy();
}

}  // namespace HVShare
