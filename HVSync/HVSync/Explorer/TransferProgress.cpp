#include "HVSync/Explorer/TransferProgress.h"

#include <QLabel>
#include <QProgressBar>

#include "UILib/Kit/UiUtil.h"

namespace HVShare {

CTransferProgressDlg::CTransferProgress::CTransferProgress(CTransferProgressDlg* dialog) : Dialog(dialog) {}

CTransferProgressDlg::CTransferProgress::~CTransferProgress() = default;

bool CTransferProgressDlg::CTransferProgress::Ignored() const {
    return Dialog->IsCanceling() || Dialog->FileOperationTask->IsCanceled() != 0;
}

void CTransferProgressDlg::CTransferProgress::SetRange(unsigned int max) {
    if (Ignored()) return;
    if (QProgressBar* bar = Dialog->ProgressBar()) {
        // Leaves busy mode (a 0..0 range) for 0..max; the bar's ints hold
        // the 32-bit range as the control's signed range does.
        bar->setRange(0, static_cast<int>(max));
        bar->setValue(0);
    }
}

void CTransferProgressDlg::CTransferProgress::SetPosition(unsigned int pos) {
    if (Ignored()) return;
    if (QProgressBar* bar = Dialog->ProgressBar()) bar->setValue(static_cast<int>(pos));
}

void CTransferProgressDlg::CTransferProgress::SetText(const char16_t* text) {
    if (Ignored()) return;
    if (QLabel* status = Dialog->StatusText()) {
        status->setText(text ? UILib::ToQString(text) : QString());
        status->repaint();
    }
}

void CTransferProgressDlg::CTransferProgress::SetSubText(const char16_t*) {}

void CTransferProgressDlg::CTransferProgress::SetStatus(int) { Dialog->OnTaskFinished(); }

}  // namespace HVShare
