#pragma once
// CTransferProgressDlg::CProxyErrorHandler: the error handler the transfer
// dialog gives the file-operation task. On the task's thread it packs each
// call into a request record and sends it to the dialog's window with 1333,
// waiting for the answer (ErrorHandlerRequest.h).
//
// Answers without a dialog to ask: when the send returns 0 or less (the
// window is gone) a question gives Cancel (1) and a retry question Cancel
// (3). Once the task it was given reports cancellation nothing is sent: a
// question gives 1, a retry question 3, an error report is dropped.
#include "OrvelleLib/FileOperations/FileOperation.h"
#include "OsLayer/Sync/Messages.h"
#include "Platform/Canceled.h"
#include "HVSync/Explorer/TransferProgressDlg.h"

namespace HVShare {

class CTransferProgressDlg::CProxyErrorHandler : public virtual Base::Object, public virtual OrvelleLib::IErrorHandler {
public:
    // `canceled` (not counted; may be null): the task whose cancellation
    // ends the asking.
    CProxyErrorHandler(Os::HWND window, Platform::ICanceled* canceled);
    ~CProxyErrorHandler() override;

    // A kind 0 request; nothing returned.
    void ShowError(const char16_t* text) override;
    // A kind 1 request; its answer (1 when nobody answered).
    OrvelleLib::Answer AskQuestion(OrvelleLib::QuestionType type, const char16_t* text) override;
    // A kind 2 request; its retry answer (3 when nobody answered).
    OrvelleLib::RetryAnswer AskRetry(const char16_t* text, Win32::DWORD error) override;
    // String 233 with the drive, the computer and the size as text, sent as
    // a kind 0 request; always 3 (Cancel).
    OrvelleLib::RetryAnswer ShowDiskSpaceError(const char16_t* computer, const char16_t* drive,
                                               uint64_t bytesNeeded) override;

    const Os::HWND Window;

private:
    bool IsCanceled() const;
    // Sends the request; the send's result.
    Win32::LRESULT Send(CRequest& request) const;

    Platform::ICanceled* const m_Canceled;
};

}  // namespace HVShare
