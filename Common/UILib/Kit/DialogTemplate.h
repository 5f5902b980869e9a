#pragma once
// Dialog templates: a dialog is described by a CDialogTemplate value (caption,
// size in dialog units, font, styles and controls) that one builder turns
// into Qt widgets. The program keeps its templates in a table by id, as a
// Windows program keeps them in its resources:
//
//   static const bool registered = UILib::CDialogTemplate::Register(IDD_ABOUT,
//       UILib::CDialogTemplate(u"About <appname>", 260, 120, WS_POPUP | WS_CAPTION | WS_SYSMENU)
//           .SetFont(u"MS Shell Dlg", 8)
//           .Add(IDC_TITLE, UILib::ControlKind::Static, u"About", {10, 8, 240, 16})
//           .Add(IDOK, UILib::ControlKind::Button, u"OK", {200, 96, 50, 14},
//                WS_TABSTOP | BS_OWNERDRAW));
//
// Dialog units map to pixels as MapDialogRect does with the template's font:
// base width = (width of "A..Za..z" / 26 + 1) / 2, base height = the font's
// line height; x = MulDiv(du, base width, 4), y = MulDiv(du, base height, 8).
//
// A combo box's template height is the height of its open list, as in a
// dialog resource: the closed box is one line high (the style's height) and
// the list shows as many items as the template height leaves below it; the
// template height stays in the property "hvDropHeight" (pixels).
//
// Every control the builder makes carries its id as its objectName (decimal),
// its template styles as the property "hvStyle" and its kind as "hvKind";
// controls are made in template order, which is the tab order. A dialog class
// binds its members to the controls with DDX_Control (Dialog.h).
#include <cstdint>
#include <optional>
#include <vector>

#include <QFont>
#include <QRect>
#include <QSize>

#include "Base/String.h"
#include "OsLayer/Win32Values.h"

class QWidget;

namespace UILib {

using Win32::BOOL;
using Win32::DWORD;
using Win32::UINT;

enum class ControlKind : int32_t {
    Static = 0,    // QLabel (SS_CENTER, SS_RIGHT align it; SS_ICON and SS_OWNERDRAW are empty)
    Button = 1,    // by BS_ type: QPushButton, QCheckBox, QRadioButton or QGroupBox
    Edit = 2,      // QLineEdit, or QPlainTextEdit with ES_MULTILINE
    ComboBox = 3,  // QComboBox
    ListBox = 4,   // QListWidget
    TreeView = 5,  // QTreeView
    ListView = 6,  // QTreeView without a tree
    Tab = 7,       // an empty QWidget for the tab control that binds to it
    Progress = 8,  // QProgressBar
    Custom = 9,    // an empty QWidget that a member of the named class binds to
};

// Position and size in dialog units.
struct CDialogUnits {
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
};

struct CDialogItem {
    int Id = 0;
    ControlKind Kind = ControlKind::Static;
    Base::String Text;
    CDialogUnits Rect;
    DWORD Style = Win32::WS_VISIBLE;
    DWORD ExStyle = 0;
    Base::String ClassName;  // of a Custom control ("QevWizard")
};

class CDialogTemplate {
public:
    CDialogTemplate() = default;
    CDialogTemplate(Base::String caption, int cx, int cy, DWORD style, DWORD exStyle = 0);

    // The font (sets DS_SETFONT). Returns the template for chaining.
    CDialogTemplate& SetFont(Base::String face, int points);
    // Appends a control; WS_CHILD and WS_VISIBLE are always added, as the
    // resource compiler does.
    CDialogTemplate& Add(int id, ControlKind kind, Base::String text, CDialogUnits rect, DWORD style = 0,
                         DWORD exStyle = 0, Base::String className = Base::String(nullptr));
    // The control with that id, or null.
    const CDialogItem* Find(int id) const;

    // The font of the template: the face at MulDiv(points, 96, 72) pixels with
    // DS_SETFONT, else the application's font.
    QFont GetFont() const;

    // The program's table of templates. Register replaces an earlier template
    // of the same id and returns true; Load gives a copy, or none.
    static bool Register(UINT id, const CDialogTemplate& dialogTemplate);
    static std::optional<CDialogTemplate> Load(UINT id);
    // The ids of the table, in ascending order.
    static std::vector<UINT> RegisteredIds();

    Base::String Caption;
    CDialogUnits Rect;
    DWORD Style = 0;
    DWORD ExStyle = 0;
    Base::String FaceName;
    int PointSize = 0;
    std::vector<CDialogItem> Items;
};

// Pixels of dialog units, measured with a font (see the top).
QSize DialogBaseUnits(const QFont& font);
QRect MapDialogRect(const QFont& font, const CDialogUnits& units);

// Builds the controls of the template as children of `dialog`, in template
// order; the dialog gets the template's font and its client size. Returns the
// number of controls made.
int BuildDialogControls(QWidget* dialog, const CDialogTemplate& dialogTemplate);

// The id a control carries (its objectName), or 0 when it has none.
int ControlId(const QWidget* control);
// The template styles of a control ("hvStyle"), 0 when it has none.
DWORD ControlStyle(const QWidget* control);
void SetControlStyle(QWidget* control, DWORD style);

}  // namespace UILib
