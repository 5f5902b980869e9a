#pragma once
// CFilePropertiesDlg: the modal Properties dialog of the explorer and of the
// migration selection page. A tab control (1058) hosts one or more pages
// (UILib::CPage), each on its own tab with the page's title.
//
//   CFilePropertiesDlg dialog(view);
//   int changed = 0;
//   auto* page = new CFilePropertiesPage(fs, u"C:\\docs", info);
//   page->Changed = &changed;
//   dialog.AddPage(page);                       // or dialog.Pages->Add(page)
//   dialog.set_ItemNames(names);                // e.g. {"C:\\docs\\report.docx"}
//   if (dialog.DoModal() == IDOK && changed) refresh();
//
// - The dialog owns its pages: its destructor deletes every page in Pages
//   (append only pages made with new, each once).
// - Opening: every page's window is made from its own template as a child of
//   the tab control, then each is added to the control with its title, in
//   list order. The title is "Properties", or the item names, each cut to the
//   text after its last backslash, joined with ", ", then " Properties"
//   ("report.docx, photo.jpg Properties").
// - OK asks every page's OnPageOK in order; the first FALSE keeps the dialog
//   open, else it ends with IDOK. Cancel (also Esc and the close box) does the
//   same with OnPageCancel and IDCANCEL.
//
// User-interface thread only.
#include "Base/List.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "UILib/Kit/SmartTabCtrl.h"
#include "UILib/Kit/StyledDialog.h"

namespace HVShare {

constexpr Win32::UINT IDD_FILE_PROPERTIES = 179;
constexpr int IDC_PROPERTIES_TABS = 1058;

class CFilePropertiesDlg : public UILib::CStyledDialog {
public:
    using PageList = Base::List<UILib::CPage*>;

    // Empty page and name lists.
    explicit CFilePropertiesDlg(QWidget* parent = nullptr);
    // Deletes every page of Pages.
    ~CFilePropertiesDlg() override;

    // Null list: ArgumentNullException "Argument val is NULL".
    void set_ItemNames(Base::SmartPtr<Base::List<Base::String>> val);
    Base::SmartPtr<Base::List<Base::String>> get_ItemNames() const { return ItemNames; }
    // Appends a page made with new (the dialog owns it from now on); null is
    // ignored. Before the dialog opens.
    void AddPage(UILib::CPage* page);
    Base::SmartPtr<PageList> get_Pages() const { return Pages; }

    // The title the item names give ("Properties" when they give none).
    static Base::String MakeTitle(const Base::List<Base::String>* names);
    // Ends every Properties dialog running under `owner` (at any depth) as
    // its Cancel does (the pages stop and wait for their counts), after
    // closing what the dialog itself has open (a box, a folder picker); a
    // page that refuses the Cancel does not keep the dialog open. For the
    // lost link: no modal loop of these outlives it. Returns how many ended.
    static int CancelOpenDialogs(QWidget* owner);

    void DoDataExchange(UILib::CDataExchange* pDX) override;
    Win32::BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    Base::SmartPtr<Base::List<Base::String>> ItemNames;
    Base::SmartPtr<PageList> Pages;
    UILib::CSmartTabCtrl TabCtrl;
};

}  // namespace HVShare
