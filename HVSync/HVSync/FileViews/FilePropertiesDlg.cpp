/*
 * Runs a tabbed Properties dialog whose pages are supplied by the caller. Names and pages have to
 * be set before the dialog opens, because OnInitDialog creates the pages, fills the tabs and
 * builds the title once. OK and Cancel are put to the pages in turn, and any page can keep the
 * dialog open. CancelOpenDialogs closes running dialogs from outside, even if a page objects.
 */
#include "HVSync/FileViews/FilePropertiesDlg.h"

#include <mutex>
#include <string>
#include <vector>

#include <QPointer>

#include "Base/Exception.h"
#include "Platform/Util.h"
#include "UILib/Kit/UiUtil.h"

namespace HVShare {

using Base::SmartPtr;
using Base::String;
using namespace Win32;
using UILib::CDialogTemplate;
using UILib::ControlKind;

namespace {

UINT RegisterPropertiesDialog() {
    static std::once_flag once;
    std::call_once(once, [] {
        CDialogTemplate::Register(
            IDD_FILE_PROPERTIES,
            CDialogTemplate(u"Properties", 251, 271, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME)
                .SetFont(u"MS Shell Dlg", 8)
                .Add(IDC_PROPERTIES_TABS, ControlKind::Tab, u"", {7, 7, 236, 233}, WS_TABSTOP)
                .Add(IDOK, ControlKind::Button, u"OK", {60, 248, 57, 16}, WS_TABSTOP | BS_OWNERDRAW)
                .Add(IDCANCEL, ControlKind::Button, u"Cancel", {133, 248, 57, 16}, WS_TABSTOP | BS_OWNERDRAW));
    });
    return IDD_FILE_PROPERTIES;
}

}  // namespace

CFilePropertiesDlg::CFilePropertiesDlg(QWidget* parent)
    : CStyledDialog(RegisterPropertiesDialog(), parent),
      ItemNames(new Base::List<String>()),
      Pages(new PageList()) {
    setProperty("hvClass", QStringLiteral("CFilePropertiesDlg"));
    FirstButtonId = IDOK;
    SecondButtonId = IDCANCEL;
}

CFilePropertiesDlg::~CFilePropertiesDlg() {
    // The pages go before the tab control that is their parent.
    if (Pages) {
        // The dialog owns the pages given to AddPage, so they must be heap-allocated and not
        // deleted by the caller.
        for (int i = 0; i < Pages->get_Count(); ++i) delete Pages->get_Item(i);
        Pages->Clear();
    }
}

void CFilePropertiesDlg::set_ItemNames(SmartPtr<Base::List<String>> val) {
    if (!val) HV_THROW(new Base::ArgumentNullException(u"Argument val is NULL"));
    ItemNames = val;
}

void CFilePropertiesDlg::AddPage(UILib::CPage* page) {
    if (page) Pages->Add(page);
}

String CFilePropertiesDlg::MakeTitle(const Base::List<String>* names) {
    std::u16string joined;
    if (names) {
        for (int i = 0; i < names->get_Count(); ++i) {
            const String& name = names->get_Item(i);
            if (i > 0) joined += u", ";
            if (!name.IsNull()) joined += Platform::CUtil::GetStringAfterLastWack(name.c_str()).View();
        }
    }
    if (joined.empty()) return String(u"Properties");
    joined += u" Properties";
    return String(std::u16string_view(joined));
}

int CFilePropertiesDlg::CancelOpenDialogs(QWidget* owner) {
    if (!owner) return 0;
    // Collected first, since ending one dialog can destroy others; a QPointer turns null when its
    // dialog is deleted. Only dialogs in a modal loop are taken.
    std::vector<QPointer<CFilePropertiesDlg>> running;
    for (QDialog* child : owner->findChildren<QDialog*>())
        if (auto* dialog = dynamic_cast<CFilePropertiesDlg*>(child); dialog && dialog->IsInModalLoop())
            running.emplace_back(dialog);
    int ended = 0;
    for (const QPointer<CFilePropertiesDlg>& dialog : running) {
        // The pages' waits dispatch: a dialog may have gone meanwhile.
        if (!dialog || !dialog->IsInModalLoop()) continue;
        // A loop opened from the dialog runs above its own one.
        for (QDialog* child : dialog->findChildren<QDialog*>())
            if (auto* inner = dynamic_cast<UILib::CDialog*>(child); inner && inner->IsInModalLoop())
                inner->EndDialog(IDCANCEL);
        dialog->OnCancel();
        // A page may have refused the cancel, which leaves the dialog visible, so it is ended
        // regardless. The pointer is tested again because OnCancel may have led to its deletion.
        if (dialog && dialog->isVisible()) dialog->EndDialog(IDCANCEL);
        ++ended;
    }
    return ended;
}

void CFilePropertiesDlg::DoDataExchange(UILib::CDataExchange* pDX) {
    CStyledDialog::DoDataExchange(pDX);
    UILib::DDX_Control(pDX, IDC_PROPERTIES_TABS, TabCtrl);
}

BOOL CFilePropertiesDlg::OnInitDialog() {
    CStyledDialog::OnInitDialog();
    // Every page is created as a child of the tab control before the first one is added as a tab.
    for (int i = 0; i < Pages->get_Count(); ++i) {
        UILib::CPage* page = Pages->get_Item(i);
        page->Create(page->TemplateId, &TabCtrl);
    }
    for (int i = 0; i < Pages->get_Count(); ++i) {
        UILib::CPage* page = Pages->get_Item(i);
        TabCtrl.AddPage(page, page->Title.IsNull() ? u"" : page->Title.c_str());
    }
    setWindowTitle(UILib::ToQString(MakeTitle(ItemNames.Get())));
    return 1;
}

void CFilePropertiesDlg::OnOK() {
    // Stops at the first refusal. If the second of three pages refuses, the first has already
    // handled OnPageOK and will get it again on the next OK, so a page must cope with repeated
    // calls.
    for (int i = 0; i < Pages->get_Count(); ++i)
        if (!Pages->get_Item(i)->OnPageOK()) return;
    EndDialog(IDOK);
}

void CFilePropertiesDlg::OnCancel() {
    // Cancel works the same way: pages before the refusing one have already been told, and later
    // ones are not asked.
    for (int i = 0; i < Pages->get_Count(); ++i)
        if (!Pages->get_Item(i)->OnPageCancel()) return;
    EndDialog(IDCANCEL);
}

}  // namespace HVShare
