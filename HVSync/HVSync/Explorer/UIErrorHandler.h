#pragma once
// CTransferProgressDlg::CUIErrorHandler: answers the transfer's questions
// and error reports on the user-interface thread with message boxes over the
// dialog, and remembers an answer per kind of question for the rest of the
// batch when the box's check box (string 234 "Repeat my answer next time")
// was ticked, whichever button closed the box (a ticked Cancel remembers
// Cancel).
//
//   question: Yes 3, No 2, anything else 1
//   retry:    Continue 1, Try Again 2, anything else 3 (Cancel is the default)
#include "Base/Dictionary.h"
#include "Base/SmartPtr.h"
#include "OrvelleLib/FileOperations/FileOperation.h"
#include "HVSync/Explorer/TransferProgressDlg.h"

namespace HVShare {

class CTransferProgressDlg::CUIErrorHandler : public virtual Base::Object, public virtual OrvelleLib::IErrorHandler {
public:
    using AnswerMap = Base::Dictionary<OrvelleLib::QuestionType, OrvelleLib::Answer>;

    // `parent`: the owner of the boxes (the dialog). Null `remembered`: a
    // new empty map.
    CUIErrorHandler(QWidget* parent, Base::SmartPtr<AnswerMap> remembered);
    ~CUIErrorHandler() override;

    // The text, empty caption (the product name), the error icon, OK.
    void ShowError(const char16_t* text) override;
    // A remembered answer for the type at once; else Yes/No/Cancel with the
    // warning icon and the check box.
    OrvelleLib::Answer AskQuestion(OrvelleLib::QuestionType type, const char16_t* text) override;
    // Cancel/Try Again/Continue with the warning icon; the code is not shown.
    OrvelleLib::RetryAnswer AskRetry(const char16_t* text, Win32::DWORD error) override;
    // 3 (not used on this thread).
    OrvelleLib::RetryAnswer ShowDiskSpaceError(const char16_t* computer, const char16_t* drive,
                                               uint64_t bytesNeeded) override;

    QWidget* const Parent;
    const Base::SmartPtr<AnswerMap> RememberedAnswers;
};

}  // namespace HVShare
