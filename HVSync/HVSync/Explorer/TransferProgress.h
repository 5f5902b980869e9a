#pragma once
// CTransferProgressDlg::CTransferProgress: the transfer dialog's progress
// sink, fed on the user-interface thread with the records the task's thread
// posts. Every call but SetStatus does nothing once the task was cancelled.
//
//   SetRange(total)   the bar leaves busy mode and runs 0..total
//   SetPosition(pos)  the bar's position
//   SetText(text)     the status text (plain text), repainted
//   SetSubText        nothing
//   SetStatus         the task has ended: the dialog waits for its thread and closes (IDOK)
#include "Platform/Progress.h"
#include "HVSync/Explorer/TransferProgressDlg.h"

namespace HVShare {

class CTransferProgressDlg::CTransferProgress : public Platform::IProgress {
public:
    explicit CTransferProgress(CTransferProgressDlg* dialog);
    ~CTransferProgress() override;

    void SetRange(unsigned int max) override;
    void SetPosition(unsigned int pos) override;
    void SetText(const char16_t* text) override;
    void SetSubText(const char16_t* text) override;
    void SetStatus(int result) override;

    CTransferProgressDlg* const Dialog;

private:
    bool Ignored() const;
};

}  // namespace HVShare
