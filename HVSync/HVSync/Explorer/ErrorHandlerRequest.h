#pragma once
// The request record of message 1333 (WM_ERROR_HANDLER_REQUEST): one call of
// an error handler carried from the task's thread to the transfer dialog.
// It lives on the sending thread's stack for the length of the send; its
// address is the message's wParam. The dialog reads it and writes the answer
// fields while the sender waits.
#include <cstdint>

#include "Base/String.h"
#include "HVSync/Explorer/TransferProgressDlg.h"

namespace HVShare {

struct CTransferProgressDlg::CRequest {
    enum : int32_t {
        KindError = 0,     // ShowError (and the disk-space report)
        KindQuestion = 1,  // AskQuestion
        KindRetry = 2,     // AskRetry
    };

    int32_t kind = KindError;
    Base::String text;
    // For a retry question: the system error code of the failure.
    int32_t errorCode = 0;
    // For a question: an OrvelleLib::QuestionType.
    int32_t questionType = 0;
    // Written by the dialog for kind 2: an OrvelleLib::RetryAnswer.
    int32_t retryAnswer = 0;
    // Written by the dialog for kind 1: an OrvelleLib::Answer.
    int32_t answer = 0;
};

}  // namespace HVShare
