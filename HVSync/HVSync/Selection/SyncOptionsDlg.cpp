/*
 * Offers the two sync options in combo boxes filled from tables that pair a text resource with a
 * value. OnInitDialog selects the items that match Direction and ConflictRes, and OnOK reads the
 * selected values back into those fields before it closes the dialog.
 */
#include "HVSync/Selection/SyncOptionsDlg.h"

#include "HVSync/Selection/PickResources.h"
#include "HVSync/Sync/SyncResources.h"
#include "Platform/Util.h"
#include "UILib/Kit/StyledApp.h"
#include "UILib/Kit/UiUtil.h"

namespace HVShare {

using namespace Win32;

namespace {

struct Choice {
    UINT text;
    int value;
};
// Table order is the order on screen and is independent of the values: 3 stands at index 0 and is
// found by its data, not its position.
constexpr Choice kDirections[] = {{IDS_DIR_BOTH, 3}, {IDS_DIR_TO_THIS, 1}, {IDS_DIR_TO_OTHER, 2}};
constexpr Choice kConflicts[] = {{IDS_CONFLICT_ASK, 1},  {IDS_CONFLICT_NOTHING, 0}, {IDS_CONFLICT_COPIES, 2},
                                 {IDS_CONFLICT_THIS, 3}, {IDS_CONFLICT_OTHER, 4},   {IDS_CONFLICT_NEWEST, 5}};

template <size_t N>
void Fill(QComboBox& box, const Choice (&choices)[N], int value) {
    box.clear();
    for (const Choice& c : choices) box.addItem(UILib::ToQString(Platform::CUtil::LoadStr(c.text)), c.value);
    box.setCurrentIndex(box.findData(value));  // -1: no selection
}

}  // namespace

CSyncOptionsDlg::CSyncOptionsDlg(QWidget* parent)
    : CStyledDialog((RegisterPickResources(), IDD_SYNC_OPTIONS), parent),
      Picture(Platform::CUtil::LoadTextResource(IDR_OPTIONS_IMAGE, u"RT_SVG", nullptr)) {
    setProperty("hvClass", QStringLiteral("CSyncOptionsDlg"));
    FirstButtonId = IDOK;
    SecondButtonId = IDCANCEL;
}

CSyncOptionsDlg::~CSyncOptionsDlg() = default;

void CSyncOptionsDlg::DoDataExchange(UILib::CDataExchange* pDX) {
    CStyledDialog::DoDataExchange(pDX);
    UILib::DDX_Control(pDX, IDC_DIRECTION_COMBO, DirectionCombo);
    UILib::DDX_Control(pDX, IDC_CONFLICT_COMBO, ConflictCombo);
    UILib::DDX_Control(pDX, IDC_OPTIONS_IMAGE, Picture);
}

BOOL CSyncOptionsDlg::OnInitDialog() {
    CStyledDialog::OnInitDialog();
    Fill(DirectionCombo, kDirections, Direction);
    Fill(ConflictCombo, kConflicts, ConflictRes);
    return 1;
}

void CSyncOptionsDlg::OnOK() {
    UpdateData(1);
    // Without a selection currentData would convert to 0, so the index test is what keeps a value
    // the box does not know.
    if (DirectionCombo.currentIndex() >= 0) Direction = DirectionCombo.currentData().toInt();
    if (ConflictCombo.currentIndex() >= 0) {
        ConflictRes = ConflictCombo.currentData().toInt();
        // ConflictRes already holds 5 here, also when the answer is No and the dialog stays open;
        // the next OK reads the box again.
        if (ConflictRes == 5 && UILib::AfxMessageBox(IDS_NEWEST_WARNING, MB_YESNO | MB_ICONWARNING) != IDYES) return;
    }
    EndDialog(IDOK);
}

}  // namespace HVShare
