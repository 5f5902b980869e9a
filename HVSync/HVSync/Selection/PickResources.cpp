// The texts, dialog templates and pictures of the selection pages, the sync
// options dialog and the folder pickers.
#include "HVSync/Selection/PickResources.h"

#include <iterator>
#include <mutex>

#include "Base/StringTable.h"
#include "HVSync/FileViews/CreateFolderDialog.h"
#include "HVSync/Shell/ResourceTables.h"
#include "HVSync/Shell/Resources.h"
#include "HVSync/Sync/SyncResources.h"
#include "Platform/Util.h"
#include "UILib/Kit/DialogTemplate.h"

namespace HVShare {

using namespace Win32;
using UILib::CDialogTemplate;
using UILib::ControlKind;

namespace {

// One row per text id, in ascending id order from 107 to 201. Adjacent literals are joined without
// a separator, so a sentence broken over two source lines needs its blank before the closing
// quote. Rows with %s are format strings: their count and order of arguments must match the
// caller, as with the single reason that CreateFolderIn passes for IDS_CREATE_FOLDER_ERROR.
const Base::StringTableEntry kStrings[] = {
    {IDS_SELECT_AN_ITEM, u"You need to select at least one item above."},
    {IDS_DIR_BOTH, u"In Both Directions (Default)"},
    {IDS_DIR_TO_THIS, u"Only to this computer"},
    {IDS_DIR_TO_OTHER, u"Only to other computer"},
    {IDS_CONFLICT_ASK, u"Ask me what to do (Default)"},
    {IDS_CONFLICT_NOTHING, u"Do Nothing"},
    {IDS_CONFLICT_COPIES, u"Make Copies"},
    {IDS_CONFLICT_THIS, u"Use this computer's version"},
    {IDS_CONFLICT_OTHER, u"Use other computer's version"},
    {IDS_NONE_SELECTED, u"None Selected"},
    {IDS_NEED_LOCAL,
     u"You need to select a folder on this computer to synchronize.  Select one of the folders on the left hand "
     u"side."},
    {IDS_LOCAL_SYSTEM_DISK,
     u"You cannot synchronize the system disk.  Please select a different folder on the local computer."},
    {IDS_NEED_REMOTE,
     u"You need to select a folder on the connected computer to synchronize.  Select one of the folders on the "
     u"right hand side."},
    {IDS_REMOTE_SYSTEM_DISK,
     u"You cannot synchronize the system disk on the connected computer.  Please select a different folder on the "
     u"connected computer."},
    {IDS_ADDED_FOLDER_NAME, u"Folder '%s' (to '%s')"},
    {IDS_SELECT_FOLDER_ABOVE, u"Select a folder above"},
    {IDS_CREATE_FOLDER_ERROR, u"There was an error creating the folder:\n\n%s"},
    {IDS_USE_DEFAULTS, u"Are you sure you want to use the default options, and clear all added folders?"},
    {IDS_CONFLICT_NEWEST, u"Use the newest version"},
    {IDS_SHOW_PROTECTED,
     u"Warning: Are you sure you want to show the Protected Folders?\n\nModifying data in these folders (Program "
     u"Files, Users/Documents and Settings etc...)\ncan easily damage your computer if you do not know what you are "
     u"doing."},
    {IDS_LOCAL_NOT_SAFE,
     u"You need to select a different folder on this computer.  The folder you have selected is not safe for "
     u"synchonization."},
    {IDS_REMOTE_NOT_SAFE,
     u"You need to select a different folder on the connected computer.  The folder you have selected is not safe "
     u"for synchronization."},
    {IDS_ITEM_FOR_PROPERTIES, u"Click on an item above to view its properties"},
    {IDS_NO_PROPERTIES, u"There are no properties to display for this item"},
    {IDS_ONE_NEEDED, u"Select a folder above."},
    {IDS_ONE_SYSTEM_DISK, u"You cannot select the system disk.  Please select a different folder above."},
    {IDS_ONE_NOT_SAFE, u"You need to select a different folder.  The folder you have selected is not safe to use."},
    {IDS_ALREADY_ADDED,
     u"You have already added that folder.  Please select a different folder on the source computer."},
    {IDS_MIGRATION_PICK_PROMPT,
     u"Select a pair of folders.  The source folder will be copied to the destination folder."},
    {IDS_NEED_SOURCE,
     u"You need to select a folder on the source computer to transfer.  Select one of the folders on the left hand "
     u"side."},
    {IDS_NEED_DESTINATION,
     u"You need to select a folder on the destination computer to transfer to.  Select one of the folders on the "
     u"right hand side."},
    {IDS_SOURCE_IS_DISK,
     u"You cannot transfer an entire disk.  Please select a different folder on the source computer."},
    {IDS_DESTINATION_IS_ROOT,
     u"You cannot transfer to a root directory.  Please select a different folder on the destination computer."},
    {IDS_SOURCE_NOT_SAFE,
     u"You need to select a different folder on the source computer.  The folder you have selected is not safe for "
     u"transfer."},
    {IDS_DESTINATION_NOT_SAFE,
     u"You need to select a different folder on the destination computer.  The folder you have selected is not "
     u"safe for transfer."},
    {IDS_ALREADY_DETECTED,
     u"That source folder is already present.  You can select it under \"My Computer\"."},
};

// Drawn on a 48 x 48 canvas and scaled by the viewBox. The stroke lies half on each side of the
// circle, so radius 14 with width 6 gives a ring from 11 to 17 around the centre at 24, which ends
// at 41 and stays inside the canvas.
const char kOptionsSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\" viewBox=\"0 0 48 48\">"
    "<circle cx=\"24\" cy=\"24\" r=\"14\" stroke=\"#1a73c8\" stroke-width=\"6\" fill=\"none\"/>"
    "<circle cx=\"24\" cy=\"24\" r=\"4\" fill=\"#444\"/></svg>";

// BS_OWNERDRAW is a button type, not a free flag: its bits (0x0B) already contain those of
// BS_AUTOCHECKBOX (0x03). Combining the two would still give an owner-drawn button, so the check
// boxes below spell out their own style instead of adding to kButton.
constexpr DWORD kButton = WS_TABSTOP | BS_OWNERDRAW;
// With this style the user can pick an entry but not type one, so a selection is an entry of the
// list or nothing.
constexpr DWORD kDropDownList = 0x0003;  // CBS_DROPDOWNLIST
// In a Win32 tree the last flag matters for the top level: without lines at the root, the top
// items would get no expand buttons either.
constexpr DWORD kTree = WS_TABSTOP | WS_BORDER | 0x0001 | 0x0002 | 0x0004;  // buttons, lines, root lines
// The path is shortened in its middle, which keeps the last folder name readable. SS_NOPREFIX
// keeps an ampersand in a folder name: "R&D" would otherwise lose it and underline the D.
// SS_NOTIFY lets a static control take part in mouse handling.
constexpr DWORD kPathLabel = SS_PATHELLIPSIS | SS_NOPREFIX | SS_NOTIFY;
// Shared by the three dialogs that stand on their own; the selection pages use WS_CHILD because
// they sit inside the wizard.
constexpr DWORD kPopup = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;

// A selection page: title, subtitle, tree, the link, the buttons; the
// migration page (`properties`) has a line under its tree that says why no
// user profile is offered, when none can be.
CDialogTemplate SelectionPage(const char16_t* title, const char16_t* subtitle, bool properties) {
    // The caption is empty because a child page has no title bar; the title is a static control of
    // the page itself.
    CDialogTemplate t(u"", 500, 260, WS_CHILD);
    // Rectangles are left, top, width, height in dialog units: 20 + 460 = 480 leaves a margin of
    // 20 on both sides of the 500 wide page. Id -1 marks a text that no code needs to find again.
    t.Add(IDC_TITLE, ControlKind::Static, title, {20, 14, 460, 20})
        .Add(-1, ControlKind::Static, subtitle, {20, 36, 460, 12});
    // Both trees start at 52 and must end above the link at 216. The shorter one ends at 52 + 146
    // = 198, which leaves 201 to 213 for the note; the taller one ends at 212. The room for the
    // note stays reserved while it is hidden.
    if (properties)
        t.Add(IDC_SELECTION_TREE, ControlKind::TreeView, u"", {20, 52, 460, 146}, kTree)
            .Add(IDC_NO_PROFILE_NOTE, ControlKind::Static,
                 u"No user profile can be offered: <appname> runs as root. Start it as yourself to migrate your "
                 u"profile.",
                 {20, 201, 460, 12}, SS_NOPREFIX);
    else
        t.Add(IDC_SELECTION_TREE, ControlKind::TreeView, u"", {20, 52, 460, 160}, kTree);
    // These two controls have the same place and id on both pages, so a change of the tree heights
    // above must keep clear of 216.
    t.Add(IDC_USE_DEFAULTS, ControlKind::Button, u"Use Defaults...", {20, 216, 80, 12}, kButton)
        .Add(IDC_ADD_FOLDER, ControlKind::Button, u"Add Folder", {20, 236, 60, 16}, kButton);
    // Either button takes the same slot, 6 units right of Add Folder (20 + 60 + 6 = 86). The ids
    // differ, so a page must handle the command of the button it was given.
    if (properties)
        t.Add(IDC_PROPERTIES, ControlKind::Button, u"&Properties", {86, 236, 60, 16}, kButton);
    else
        t.Add(IDC_OPTIONS, ControlKind::Button, u"&Options", {86, 236, 60, 16}, kButton);
    // Start ends at 268 + 50 = 318 and Back begins 6 units later, the same gap as between the
    // buttons on the left.
    t.Add(IDC_NEXT, ControlKind::Button, u"Start", {268, 236, 50, 16}, kButton)
        .Add(IDC_BACK, ControlKind::Button, u"Back", {324, 236, 50, 16}, kButton)
        .Add(IDC_HELP, ControlKind::Button, u"Help", {470, 236, 16, 16}, kButton);  // an icon: square
    return t;
}

// Handed to RegisterTables as a function by RegisterPickResources. Each id used here must be the
// one that a dialog passes to its base class.
void RegisterTemplates() {
    // The last argument chooses the variant: false gives the Options button, the taller tree and
    // no note.
    CDialogTemplate::Register(IDD_SYNC_SELECTION,
                              SelectionPage(u"Select folders to synchronize",
                                            u"You can start the synchronization from either computer", false));
    // The variant with Properties and the note. Its subtitle is a single blank, so the line under
    // the title shows no text.
    CDialogTemplate::Register(IDD_MIGRATION_SELECTION, SelectionPage(u"Select items to transfer", u" ", true));
    // A combo box's height covers its opened list, not just the closed field. That is why the
    // direction box may reach from 40 to 100 although the conflict box starts at 70: closed, it is
    // one line high.
    CDialogTemplate::Register(
        IDD_SYNC_OPTIONS,
        CDialogTemplate(u"Sync Options", 250, 120, kPopup)
            .SetFont(u"MS Shell Dlg", 8)
            .Add(IDC_OPTIONS_IMAGE, ControlKind::Static, u"", {10, 10, 32, 32})
            .Add(-1, ControlKind::Static, u"Choose your synchronization options:", {52, 10, 188, 10})
            .Add(-1, ControlKind::Static, u"Transfer Files:", {52, 28, 188, 10})
            .Add(IDC_DIRECTION_COMBO, ControlKind::ComboBox, u"", {52, 40, 188, 60}, WS_TABSTOP | kDropDownList)
            .Add(-1, ControlKind::Static, u"If there is a conflict:", {52, 58, 188, 10})
            .Add(IDC_CONFLICT_COMBO, ControlKind::ComboBox, u"", {52, 70, 188, 80}, WS_TABSTOP | kDropDownList)
            .Add(IDOK, ControlKind::Button, u"OK", {134, 98, 50, 16}, kButton | WS_GROUP)
            .Add(IDCANCEL, ControlKind::Button, u"Cancel", {190, 98, 50, 16}, kButton));
    // Two equal columns: the left one runs from 10 to 162, the right one from 172 to 324, with a
    // margin of 10 in a width of 334. The prompt and both column headings have ids, so code can
    // replace their texts. The check box toggles itself before its command is handled, so the
    // handler reads the new state.
    CDialogTemplate::Register(
        IDD_SELECT_FOLDERS,
        CDialogTemplate(u"Select Folders", 334, 270, kPopup)
            .SetFont(u"MS Shell Dlg", 8)
            .Add(IDC_PICK_IMAGE, ControlKind::Static, u"", {10, 8, 32, 32})
            .Add(IDC_PICK_PROMPT, ControlKind::Static,
                 u"Select one folder on each computer.  Their contents will be synchronized.", {50, 12, 274, 20})
            .Add(IDC_PICK_LEFT_LABEL, ControlKind::Static, u"This Computer:", {10, 42, 152, 10})
            .Add(IDC_LEFT_PATH, ControlKind::Static, u"None Selected", {10, 54, 152, 10}, kPathLabel)
            .Add(IDC_LEFT_TREE, ControlKind::TreeView, u"", {10, 66, 152, 150}, kTree)
            .Add(IDC_PICK_RIGHT_LABEL, ControlKind::Static, u"Connected Computer:", {172, 42, 152, 10})
            .Add(IDC_RIGHT_PATH, ControlKind::Static, u"None Selected", {172, 54, 152, 10}, kPathLabel)
            .Add(IDC_RIGHT_TREE, ControlKind::TreeView, u"", {172, 66, 152, 150}, kTree)
            .Add(IDC_CREATE_LEFT, ControlKind::Button, u"Create Folder", {10, 220, 70, 10}, kButton)
            .Add(IDC_CREATE_RIGHT, ControlKind::Button, u"Create Folder", {172, 220, 70, 10}, kButton)
            .Add(IDC_SHOW_PROTECTED, ControlKind::Button, u"&Show Protected Folders", {10, 236, 150, 10},
                 WS_TABSTOP | BS_AUTOCHECKBOX)
            .Add(IDOK, ControlKind::Button, u"OK", {218, 250, 50, 16}, kButton | WS_GROUP)
            .Add(IDCANCEL, ControlKind::Button, u"Cancel", {274, 250, 50, 16}, kButton));
    // The one-column form of the picker above. Rows follow closely: the tree ends at 44 + 160 =
    // 204, Create Folder takes 208 to 218, the check box 222 to 232, and the buttons end at 251 of
    // 255. A taller tree means moving all of them and raising the dialog height.
    CDialogTemplate::Register(
        IDD_SELECT_FOLDER,
        CDialogTemplate(u"Select Folder", 250, 255, kPopup)
            .SetFont(u"MS Shell Dlg", 8)
            .Add(IDC_PICK_IMAGE, ControlKind::Static, u"", {10, 8, 32, 32})
            .Add(-1, ControlKind::Static, u"Select a folder:", {50, 12, 190, 10})
            .Add(IDC_ONE_PATH, ControlKind::Static, u"None Selected", {50, 26, 190, 10}, kPathLabel)
            .Add(IDC_ONE_TREE, ControlKind::TreeView, u"", {10, 44, 230, 160}, kTree)
            .Add(IDC_CREATE_ONE, ControlKind::Button, u"Create Folder", {10, 208, 70, 10}, kButton)
            .Add(IDC_SHOW_PROTECTED, ControlKind::Button, u"&Show Protected Folders", {10, 222, 150, 10},
                 WS_TABSTOP | BS_AUTOCHECKBOX)
            .Add(IDOK, ControlKind::Button, u"OK", {134, 235, 50, 16}, kButton | WS_GROUP)
            .Add(IDCANCEL, ControlKind::Button, u"Cancel", {190, 235, 50, 16}, kButton));
}

}  // namespace

// May be called any number of times and from several threads; the picker constructors call it each
// time before they name their template.
void RegisterPickResources() {
    static std::once_flag once;
    // A second caller that arrives during the first run waits for its end, so the resources are
    // registered whenever this returns. If the body throws, the flag stays unset and the next call
    // tries again.
    std::call_once(once, [] {
        // Texts, templates and the one picture of this unit go in together; the templates are
        // passed as a function, not as data.
        RegisterTables(kStrings, RegisterTemplates, {Svg(IDR_OPTIONS_IMAGE, kOptionsSvg)});
        // The folder picture is the create-folder dialog's (one picture 236).
        RegisterCreateFolderResources();
    });
}

}  // namespace HVShare
