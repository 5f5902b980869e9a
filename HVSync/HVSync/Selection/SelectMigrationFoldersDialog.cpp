/*
 * Reuses the two-tree picker with other label texts and its own acceptance rules. OnInitDialog
 * lets the base class set up the dialog and then rewords three labels. When OK is pressed,
 * Validate decides whether the two paths are accepted.
 */
#include "HVSync/Selection/SelectMigrationFoldersDialog.h"

#include "HVSync/Selection/PickResources.h"
#include "HVSync/Sync/SyncResources.h"
#include "Platform/Util.h"
#include "UILib/Kit/StyledApp.h"
#include "UILib/Kit/UiUtil.h"

namespace HVShare {

using Base::String;
using namespace Win32;
using namespace PickerSupport;

CSelectMigrationFoldersDialog::CSelectMigrationFoldersDialog(QWidget* parent) : CSelectFoldersDialog(parent) {
    setProperty("hvClass", QStringLiteral("CSelectMigrationFoldersDialog"));
}

CSelectMigrationFoldersDialog::~CSelectMigrationFoldersDialog() = default;

BOOL CSelectMigrationFoldersDialog::OnInitDialog() {
    CSelectFoldersDialog::OnInitDialog();
    const std::pair<int, UINT> texts[] = {{IDC_PICK_PROMPT, IDS_MIGRATION_PICK_PROMPT},
                                          {IDC_PICK_LEFT_LABEL, IDS_SOURCE_LABEL},
                                          {IDC_PICK_RIGHT_LABEL, IDS_DESTINATION_LABEL}};
    // A label that is not found is skipped, so the other texts are still set.
    for (const auto& [id, text] : texts)
        if (QLabel* label = Label(id)) label->setText(UILib::ToQString(Platform::CUtil::LoadStr(text)));
    return 1;
}

bool CSelectMigrationFoldersDialog::Validate(const String& source, const String& destination) {
    // Zero means accepted. The chain stops at the first broken rule, so the source is judged in
    // full before the destination and one message is shown at a time. The length test precedes the
    // file system check: "C:\" (3 characters) is refused as a disk at once, "C:\a" (4) goes on to
    // IsSafeFolder.
    UINT refusal = 0;
    if (IsEmpty(source)) refusal = IDS_NEED_SOURCE;
    else if (source.get_Length() <= 3) refusal = IDS_SOURCE_IS_DISK;
    else if (!IsSafeFolder(LeftFileSystem, source)) refusal = IDS_SOURCE_NOT_SAFE;
    else if (IsEmpty(destination)) refusal = IDS_NEED_DESTINATION;
    else if (destination.get_Length() <= 3) refusal = IDS_DESTINATION_IS_ROOT;
    else if (!IsSafeFolder(RightFileSystem, destination)) refusal = IDS_DESTINATION_NOT_SAFE;
    if (!refusal) return true;
    UILib::AfxMessageBox(refusal, MB_OK);
    return false;
}

}  // namespace HVShare
