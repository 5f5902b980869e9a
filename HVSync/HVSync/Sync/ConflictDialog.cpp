#include "HVSync/Sync/ConflictDialog.h"

#include <clocale>
#include <ctime>
#include <locale.h>

#include <QAbstractButton>
#include <QLabel>

#include "HVSync/Shell/ElidedText.h"
#include "HVSync/Sync/SyncResources.h"
#include "HVSyncLib/CoreUiState.h"
#include "Platform/Platform.h"
#include "Platform/Util.h"
#include "UILib/Kit/KitIcons.h"
#include "UILib/Kit/StyledApp.h"
#include "UILib/Kit/UiUtil.h"

namespace HVShare {

using Base::SmartPtr;
using Base::String;
using namespace Win32;

namespace {

constexpr int kChoiceIds[] = {IDC_CHOICE_NOTHING, IDC_CHOICE_COPIES, IDC_CHOICE_LOCAL, IDC_CHOICE_REMOTE,
                              IDC_CHOICE_NEWEST};

// FILETIME (100 ns since 1601) as seconds since 1970.
bool ToUnixTime(const Win32::FILETIME& ft, time_t& out) {
    const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    const int64_t seconds = static_cast<int64_t>(ticks / 10000000ull) - 11644473600ll;
    out = static_cast<time_t>(seconds);
    return true;
}

}  // namespace

CConflictDialog::CConflictDialog(QWidget* parent) : CStyledDialog(IDD_CONFLICT, parent) {
    FirstButtonId = IDOK;
    SecondButtonId = IDCANCEL;
    setProperty("hvClass", QStringLiteral("CConflictDialog"));
}

CConflictDialog::~CConflictDialog() = default;

int CConflictDialog::ResolutionOfChoice(int choice) {
    switch (choice) {
        case 0: return OrvelleLib::ConflictLeaveUnresolved;
        case 1: return OrvelleLib::ConflictKeepBoth;
        case 2: return OrvelleLib::ConflictLeftWins;
        case 3: return OrvelleLib::ConflictRightWins;
        case 4: return OrvelleLib::ConflictNewerWins;
        default: return OrvelleLib::ConflictLeaveUnresolved;
    }
}

SmartPtr<Platform::CIcon> CConflictDialog::GetFileIcon(OrvelleLib::CFolderItem* item) {
    SmartPtr<Platform::CIcon> icon;
    if (SmartPtr<Platform::CPlatform> platform = Platform::CPlatform::GetInstance()) {
        SmartPtr<Platform::CIconCache> icons = platform->get_IconCache();
        SmartPtr<Platform::CIcon> generic;
        if (icons && icons->TryGetValue(2, generic)) icon = generic;
    }
    if (!item) return icon;
    const String name = item->get_Name();
    if (name.IsNull() || name.LastIndexOf(u".") < 0) return icon;
    SmartPtr<HVSyncLib::CCoreUiState> core = HVSyncLib::CCoreUiState::GetInstance();
    SmartPtr<Platform::CFileTypeIconCache> types = core ? core->GetFileTypeIconCache() : nullptr;
    if (types) {
        if (SmartPtr<Platform::CIcon> typed = types->GetIcon(name)) icon = typed;
    }
    return icon;
}

String CConflictDialog::FormatSize(OrvelleLib::CFolderItem* item) {
    if (!item) return String(u"");
    if (item->kind == OrvelleLib::FolderItemFolder) return Platform::CUtil::LoadStr(IDS_IS_A_FOLDER);
    if (!item->fileInfo) return String(u"");
    return Platform::CUtil::FormatByteSize(item->fileInfo->Size);
}

String CConflictDialog::FormatModified(OrvelleLib::CFolderItem* item) {
    if (!item) return String(u"");
    if (item->kind == OrvelleLib::FolderItemFolder) return String(u"--");
    if (!item->fileInfo) return String(u"");
    time_t t = 0;
    if (!ToUnixTime(item->fileInfo->LastWriteTime, t)) return String(u"");
    std::tm local{};
    if (!localtime_r(&t, &local)) return String(u"");
    if (local.tm_year < 0) t = 0;  // before 1900: the start of the epoch
    return UILib::FromQString(UILib::FormatLocalDateTime(static_cast<int64_t>(t)));
}

BOOL CConflictDialog::OnInitDialog() {
    CStyledDialog::OnInitDialog();
    if (LeftItem) {
        FileName = LeftItem->get_Name();
        Icon = GetFileIcon(LeftItem);
        LocalSize = FormatSize(LeftItem);
        LocalModified = FormatModified(LeftItem);
    }
    if (LeftFolder) LocalLocation = LeftFolder->DirFullPath;
    if (RightItem) {
        RemoteSize = FormatSize(RightItem);
        RemoteModified = FormatModified(RightItem);
    }
    if (RightFolder) RemoteLocation = RightFolder->DirFullPath;
    if (Icon) {
        if (auto* label = qobject_cast<QLabel*>(GetDlgItem(IDC_CONFLICT_ICON)))
            label->setPixmap(UILib::IconPixmap(UILib::IconOf(Icon.Get()), QSize(32, 32), devicePixelRatioF()));
    }
    if (Migration) {
        const std::pair<int, UINT> texts[] = {{IDC_LOCAL_LABEL, IDS_SOURCE_LABEL},
                                              {IDC_REMOTE_LABEL, IDS_DESTINATION_LABEL},
                                              {IDC_CHOICE_LOCAL, IDS_KEEP_SOURCE},
                                              {IDC_CHOICE_REMOTE, IDS_KEEP_DESTINATION}};
        for (const auto& [id, text] : texts) {
            const QString value = UILib::ToQString(Platform::CUtil::LoadStr(text));
            if (auto* label = qobject_cast<QLabel*>(GetDlgItem(id))) label->setText(value);
            else if (auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(id))) button->setText(value);
        }
    }
    MoveFieldsToControls();
    // The two locations in full as tooltips, shown as plain text.
    if (QWidget* local = GetDlgItem(IDC_LOCAL_LOCATION)) local->setToolTip(UILib::PlainToolTip(UILib::ToQString(LocalLocation)));
    if (QWidget* remote = GetDlgItem(IDC_REMOTE_LOCATION))
        remote->setToolTip(UILib::PlainToolTip(UILib::ToQString(RemoteLocation)));
    return 1;
}

void CConflictDialog::MoveFieldsToControls() {
    const std::pair<int, const String*> texts[] = {
        {IDC_CONFLICT_NAME, &FileName},         {IDC_LOCAL_SIZE, &LocalSize},
        {IDC_LOCAL_MODIFIED, &LocalModified},   {IDC_LOCAL_LOCATION, &LocalLocation},
        {IDC_REMOTE_SIZE, &RemoteSize},         {IDC_REMOTE_MODIFIED, &RemoteModified},
        {IDC_REMOTE_LOCATION, &RemoteLocation}};
    for (const auto& [id, text] : texts)
        if (auto* label = qobject_cast<QLabel*>(GetDlgItem(id))) SetElidedText(label, UILib::ToQString(*text));
    for (int i = 0; i < 5; ++i)
        if (auto* radio = qobject_cast<QAbstractButton*>(GetDlgItem(kChoiceIds[i]))) radio->setChecked(i == Choice);
    if (auto* check = qobject_cast<QAbstractButton*>(GetDlgItem(IDC_REPEAT_ANSWER))) check->setChecked(RepeatCheck != 0);
}

void CConflictDialog::MoveControlsToFields() {
    Choice = -1;
    for (int i = 0; i < 5; ++i)
        if (auto* radio = qobject_cast<QAbstractButton*>(GetDlgItem(kChoiceIds[i])); radio && radio->isChecked())
            Choice = i;
    if (auto* check = qobject_cast<QAbstractButton*>(GetDlgItem(IDC_REPEAT_ANSWER)))
        RepeatCheck = check->isChecked() ? 1 : 0;
}

void CConflictDialog::OnOK() {
    MoveControlsToFields();
    Repeat = RepeatCheck;
    ConflictRes = ResolutionOfChoice(Choice);
    if (Choice == 4 && RepeatCheck) {
        if (UILib::AfxMessageBox(IDS_NEWEST_WARNING, MB_YESNO | MB_ICONWARNING) != IDYES) return;
    }
    EndDialog(IDOK);
}

void CConflictDialog::OnCancel() {
    const UINT question = Migration ? IDS_CONFIRM_MIGRATION_CANCEL : IDS_CONFIRM_SYNC_CANCEL;
    if (UILib::AfxMessageBox(question, MB_YESNO | MB_ICONWARNING) != IDYES) return;
    EndDialog(IDCANCEL);
}

}  // namespace HVShare
