#pragma once
// CSelectMigrationFoldersDialog: the folder-pair picker with source (left)
// and destination (right) wording and the migration rules: 190-195, a path
// of three characters or fewer (a drive root) refused on either side.
#include "HVSync/Selection/SelectFoldersDialog.h"

namespace HVShare {

class CSelectMigrationFoldersDialog : public CSelectFoldersDialog {
public:
    explicit CSelectMigrationFoldersDialog(QWidget* parent = nullptr);
    ~CSelectMigrationFoldersDialog() override;

    Win32::BOOL OnInitDialog() override;
    bool Validate(const Base::String& source, const Base::String& destination) override;
};

}  // namespace HVShare
