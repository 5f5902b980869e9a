#pragma once
// CSyncOptionsDlg: the "Sync Options" dialog of the sync selection page. The
// caller sets Direction and ConflictRes, runs it and reads both back after
// IDOK. Each combo box item carries its value; a value no item has leaves
// its box without a selection (and the field as it was). OK on "Use the
// newest version" (5) asks 156 and stays open unless the answer is Yes.
#include "UILib/Kit/AccessibleComboBox.h"
#include "UILib/Kit/StyledDialog.h"
#include "UILib/Kit/SvgStaticImage.h"

namespace HVShare {

class CSyncOptionsDlg : public UILib::CStyledDialog {
public:
    explicit CSyncOptionsDlg(QWidget* parent = nullptr);
    ~CSyncOptionsDlg() override;

    Win32::BOOL OnInitDialog() override;
    void DoDataExchange(UILib::CDataExchange* pDX) override;
    void OnOK() override;

    int Direction = 3;
    int ConflictRes = 1;

    UILib::CAccessibleComboBox DirectionCombo;
    UILib::CAccessibleComboBox ConflictCombo;
    UILib::CSvgStaticImage Picture;
};

}  // namespace HVShare
