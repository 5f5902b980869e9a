#include "HVSync/Explorer/UIErrorHandler.h"

#include "Platform/Util.h"
#include "UILib/Kit/MessageBox.h"

namespace HVShare {

using namespace Win32;
using OrvelleLib::Answer;
using OrvelleLib::RetryAnswer;

CTransferProgressDlg::CUIErrorHandler::CUIErrorHandler(QWidget* parent, Base::SmartPtr<AnswerMap> remembered)
    : Parent(parent), RememberedAnswers(remembered ? remembered : Base::SmartPtr<AnswerMap>(new AnswerMap())) {}

CTransferProgressDlg::CUIErrorHandler::~CUIErrorHandler() = default;

void CTransferProgressDlg::CUIErrorHandler::ShowError(const char16_t* text) {
    UILib::CMessageBox box(Parent, text ? text : u"", u"", MB_OK | MB_ICONERROR, 0);
    box.DoModal();
}

Answer CTransferProgressDlg::CUIErrorHandler::AskQuestion(OrvelleLib::QuestionType type, const char16_t* text) {
    Answer answer = Answer::Cancel;
    if (RememberedAnswers->TryGetValue(type, answer)) return answer;
    UILib::CMessageBox box(Parent, text ? text : u"", u"", MB_YESNOCANCEL | MB_ICONWARNING, 0);
    box.CheckBoxText = Platform::CUtil::LoadStr(IDS_REPEAT_ANSWER);
    const int id = box.DoModal();
    answer = id == IDYES ? Answer::Yes : id == IDNO ? Answer::No : Answer::Cancel;
    if (box.CheckBoxChecked) RememberedAnswers->set_Item(type, answer);
    return answer;
}

RetryAnswer CTransferProgressDlg::CUIErrorHandler::AskRetry(const char16_t* text, Win32::DWORD /*error*/) {
    UILib::CMessageBox box(Parent, text ? text : u"", u"", MB_CANCELTRYCONTINUE | MB_ICONWARNING, 0);
    const int id = box.DoModal();
    return id == IDCONTINUE ? RetryAnswer::Continue : id == IDTRYAGAIN ? RetryAnswer::TryAgain : RetryAnswer::Cancel;
}

RetryAnswer CTransferProgressDlg::CUIErrorHandler::ShowDiskSpaceError(const char16_t*, const char16_t*, uint64_t) {
    return RetryAnswer::Cancel;
}

}  // namespace HVShare
