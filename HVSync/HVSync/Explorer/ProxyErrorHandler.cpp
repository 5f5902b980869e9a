#include "HVSync/Explorer/ProxyErrorHandler.h"

#include "HVSync/Shell/AppMessages.h"
#include "HVSync/Explorer/ErrorHandlerRequest.h"
#include "Platform/Util.h"

namespace HVShare {

using OrvelleLib::Answer;
using OrvelleLib::RetryAnswer;

CTransferProgressDlg::CProxyErrorHandler::CProxyErrorHandler(Os::HWND window, Platform::ICanceled* canceled)
    : Window(window), m_Canceled(canceled) {}

CTransferProgressDlg::CProxyErrorHandler::~CProxyErrorHandler() = default;

bool CTransferProgressDlg::CProxyErrorHandler::IsCanceled() const {
    return m_Canceled != nullptr && m_Canceled->IsCanceled() != 0;
}

Win32::LRESULT CTransferProgressDlg::CProxyErrorHandler::Send(CRequest& request) const {
    return Os::SendMessage(Window, WM_ERROR_HANDLER_REQUEST, reinterpret_cast<Win32::WPARAM>(&request), 0);
}

void CTransferProgressDlg::CProxyErrorHandler::ShowError(const char16_t* text) {
    if (IsCanceled()) return;
    CRequest request;
    request.kind = CRequest::KindError;
    request.text = text;
    Send(request);
}

Answer CTransferProgressDlg::CProxyErrorHandler::AskQuestion(OrvelleLib::QuestionType type, const char16_t* text) {
    if (IsCanceled()) return Answer::Cancel;
    CRequest request;
    request.kind = CRequest::KindQuestion;
    request.text = text;
    request.questionType = static_cast<int32_t>(type);
    if (Send(request) <= 0) return Answer::Cancel;
    switch (static_cast<Answer>(request.answer)) {
        case Answer::Yes:
        case Answer::No:
            return static_cast<Answer>(request.answer);
        default:
            return Answer::Cancel;
    }
}

RetryAnswer CTransferProgressDlg::CProxyErrorHandler::AskRetry(const char16_t* text, Win32::DWORD error) {
    if (IsCanceled()) return RetryAnswer::Cancel;
    CRequest request;
    request.kind = CRequest::KindRetry;
    request.text = text;
    request.errorCode = static_cast<int32_t>(error);
    if (Send(request) <= 0) return RetryAnswer::Cancel;
    switch (static_cast<RetryAnswer>(request.retryAnswer)) {
        case RetryAnswer::Continue:
        case RetryAnswer::TryAgain:
            return static_cast<RetryAnswer>(request.retryAnswer);
        default:
            return RetryAnswer::Cancel;
    }
}

RetryAnswer CTransferProgressDlg::CProxyErrorHandler::ShowDiskSpaceError(const char16_t* computer,
                                                                         const char16_t* drive,
                                                                         uint64_t bytesNeeded) {
    const Base::String format = Platform::CUtil::LoadStr(IDS_LOW_DISK_SPACE);
    const Base::String size = Platform::CUtil::FormatByteSize(bytesNeeded);
    const Base::String text = Base::String::Format(format.c_str(), Base::String(drive ? drive : u""),
                                                   Base::String(computer ? computer : u""), size);
    ShowError(text.c_str());
    return RetryAnswer::Cancel;
}

}  // namespace HVShare
