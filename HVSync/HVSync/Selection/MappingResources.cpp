// The templates, picture and texts of the drive and folder mapping pages.
#include "HVSync/Selection/MappingResources.h"

#include <iterator>
#include <mutex>

#include <QLabel>
#include <QLineEdit>

#include "Base/StringTable.h"
#include "HVSync/Shell/ResourceTables.h"
#include "Platform/Util.h"
#include "UILib/Kit/DialogTemplate.h"
#include "UILib/Kit/KitIcons.h"
#include "UILib/Kit/UiUtil.h"

namespace HVShare {

using namespace Win32;
using UILib::CDialogTemplate;
using UILib::ControlKind;

namespace {

const Base::StringTableEntry kStrings[] = {
    {IDS_MAPPING_LOCAL_DISK, u"Local Disk"},
    {IDS_MAPPING_DRIVE_NAME, u"%s (%s)"},
    {IDS_MAPPING_FREE_SPACE, u"%s free / %s total"},
};

// A right-pointing arrow, 16 x 16 (the picture control is 11 x 11 dialog units).
const char kArrowSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 16 16\">"
    "<path d=\"M1 6.5 H9 V3 L15 8 L9 13 V9.5 H1 Z\" fill=\"#1a73c8\"/></svg>";

constexpr DWORD SS_ETCHEDHORZ = 0x10;
constexpr DWORD kDropDownList = 0x0003;  // CBS_DROPDOWNLIST
constexpr DWORD kReadOnlyEdit = WS_TABSTOP | WS_BORDER | ES_READONLY;

// The head both pages share: icon, name, the type row with its fixed text,
// one more labelled row, the separator and the sentence above the mapping.
CDialogTemplate MappingPage(const char16_t* type, const char16_t* rowLabel, int rowId, const char16_t* sentence) {
    CDialogTemplate t(u"", 235, 232, WS_CHILD);
    t.Add(IDC_MAPPING_ICON, ControlKind::Static, u"", {14, 14, 20, 20}, SS_ICON)
        .Add(IDC_MAPPING_NAME, ControlKind::Edit, u"", {60, 17, 161, 14}, kReadOnlyEdit)
        .Add(-1, ControlKind::Static, u"", {7, 40, 221, 1}, SS_ETCHEDHORZ)
        .Add(-1, ControlKind::Static, u"Type:", {7, 50, 50, 8})
        .Add(IDC_MAPPING_TYPE, ControlKind::Static, type, {60, 50, 161, 8})
        .Add(-1, ControlKind::Static, rowLabel, {7, 64, 50, 8})
        .Add(rowId, ControlKind::Static, u"", {60, 64, 161, 8}, SS_NOPREFIX)
        .Add(-1, ControlKind::Static, u"", {7, 82, 221, 1}, SS_ETCHEDHORZ)
        .Add(-1, ControlKind::Static, sentence, {17, 93, 204, 18});
    return t;
}

void RegisterTemplates() {
    CDialogTemplate drive = MappingPage(u"Local Disk", u"Drive:", IDC_MAPPING_DRIVE,
                                        u"This drive transfers to the following drive on the destination computer:");
    drive.Add(IDC_MAPPING_SOURCE_DRIVE, ControlKind::Static, u"", {18, 119, 12, 13}, SS_NOPREFIX)
        .Add(IDC_MAPPING_ARROW, ControlKind::Static, u"", {31, 121, 11, 11}, SS_OWNERDRAW)
        .Add(IDC_MAPPING_DEST_DRIVES, ControlKind::ComboBox, u"", {49, 120, 31, 80}, WS_TABSTOP | kDropDownList)
        .Add(IDC_MAPPING_FREE_SPACE, ControlKind::Static, u"", {89, 119, 126, 13}, SS_NOPREFIX);
    CDialogTemplate::Register(IDD_DRIVE_MAPPING, drive);

    CDialogTemplate folder = MappingPage(u"Folder", u"Location:", IDC_MAPPING_LOCATION,
                                         u"This folder transfers to the following folder on the destination computer:");
    folder.Add(IDC_MAPPING_DEST_FOLDER, ControlKind::Edit, u"", {17, 116, 204, 14}, kReadOnlyEdit)
        .Add(IDC_MAPPING_CHANGE, ControlKind::Button, u"Change", {17, 133, 36, 9}, WS_TABSTOP | BS_OWNERDRAW);
    CDialogTemplate::Register(IDD_FOLDER_MAPPING, folder);
}

}  // namespace

void ExchangeMappingText(UILib::CDataExchange* pDX, int id, Base::String& value) {
    if (!pDX || !pDX->m_pDlgWnd) return;
    QWidget* control = pDX->m_pDlgWnd->GetDlgItem(id);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        if (pDX->m_bSaveAndValidate) value = UILib::FromQString(edit->text());
        else edit->setText(UILib::ToQString(value));
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        if (pDX->m_bSaveAndValidate) {
            value = UILib::FromQString(label->text());
        } else {
            label->setTextFormat(Qt::PlainText);
            label->setText(UILib::ToQString(value));
        }
    }
}

void SetMappingIcon(UILib::CDialog& page, int number) {
    const QIcon icon = UILib::PlatformIcon(number);
    auto* picture = qobject_cast<QLabel*>(page.GetDlgItem(IDC_MAPPING_ICON));
    if (icon.isNull() || !picture) return;
    picture->setPixmap(UILib::IconPixmap(icon, QSize(32, 32), page.devicePixelRatioF()));
}

void RegisterMappingResources() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterTables(kStrings, RegisterTemplates, {Svg(IDR_MAPPING_ARROW, kArrowSvg)});
    });
}

}  // namespace HVShare
