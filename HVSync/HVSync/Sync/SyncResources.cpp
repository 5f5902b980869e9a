// The texts, dialog templates and pictures of the sync and migration run
// pages, the old/new computer page and the file conflict dialog.
#include "HVSync/Sync/SyncResources.h"

#include <iterator>
#include <mutex>

#include "Base/StringTable.h"
#include "HVSync/Shell/ResourceTables.h"
#include "HVSync/Shell/Resources.h"
#include "Platform/Util.h"
#include "UILib/Kit/DialogTemplate.h"

namespace HVShare {

using namespace Win32;
using UILib::CDialogTemplate;
using UILib::ControlKind;

namespace {

// Ids are separate for each kind of resource: 196 is both IDS_MIGRATION_LOST_TITLE and
// IDD_MIGRATION_FINISHED, and 231 both IDS_NEW_COMPUTER_NOTE and IDR_COMPUTER. Some are also
// written as bare numbers, such as 125 in CProgressPage::CloseQuestionId, so renumbering has to
// reach those places too. The count lines take an integer and then a string, in the order of %d
// and %s. The marker <appname> is plain text in this table. The two texts about file errors begin
// with six spaces, which shift their first line away from the warning picture on the finished
// page.
const Base::StringTableEntry kStrings[] = {
    {IDS_SYNC_LOST_TITLE, u"Connection Lost"},
    {IDS_SYNC_LOST_TEXT,
     u"The connection between the other computer was lost.\n\nYou may need to start <appname> again on both "
     u"computers to re-establish a connection."},
    {IDS_IS_A_FOLDER, u"It is a Folder"},
    {IDS_CONFIRM_SYNC_CANCEL,
     u"Are you sure you want to cancel the synchronization?  Your files are not yet synchronized."},
    {IDS_SYNC_FAILED_TITLE, u"Synchronization Failed: Internal Error"},
    {IDS_SYNC_FAILED_TEXT,
     u"There was an internal error performing the synchronization.  If this keeps happening, contact Customer "
     u"Support for assistance..."},
    {IDS_SYNC_ERRORS_TITLE, u"Finished"},
    {IDS_SYNC_ERRORS_TEXT,
     u"      The synchronization completed, but there were errors synchronizing some files.\nSee the log for more "
     u"details..."},
    {IDS_FILES_SENT, u"Files Sent:\t %d %s"},
    {IDS_FILES_RECEIVED, u"Files Received:\t %d %s"},
    {IDS_NEWEST_WARNING,
     u"Warning: Are you sure you want to always pick the newest file for all conflicts?\n\nIf a file was modified "
     u"without your knowledge, you may lose important data by choosing\nthis option.  The most recently modified "
     u"files will overwrite the older ones, without\nprompting for your approval.\n\nNote that all files and "
     u"folders are deleted by moving them to the recycle bin, assuming\nspace is available."},
    {IDS_SOURCE_LABEL, u"Source:"},
    {IDS_DESTINATION_LABEL, u"Destination:"},
    {IDS_KEEP_SOURCE, u"Keep only the source computer's version"},
    {IDS_KEEP_DESTINATION, u"Keep only the destination computer's version"},
    {IDS_MIGRATION_LOST_TITLE, u"Connection Lost"},
    {IDS_MIGRATION_LOST_TEXT,
     u"The connection with the other computer was lost.  You can safely restart the transfer to finish."},
    {IDS_MIGRATION_ERRORS_TITLE, u"Finished"},
    {IDS_MIGRATION_LOST_EXIT,
     u"The connection with the other computer was lost.\n\nYou need to start <appname> again to transfer your "
     u"data.\n\nIf you have not unplugged the Halvern\u2122 Cable, you should try\nplugging it into a different ports "
     u"on both computers, as frequently used\nports can wear down."},
    {IDS_FILES_COPIED, u"Files Copied:\t %d %s"},
    {IDS_MIGRATION_ERRORS_TEXT,
     u"      The transfer completed, but there were errors copying some files.\nSee the log for more details..."},
    {IDS_MIGRATION_FAILED_TITLE, u"Transfer Failed: Internal Error"},
    {IDS_MIGRATION_FAILED_TEXT,
     u"There was an internal error performing the transfer.  If this keeps happening, contact Customer Support for "
     u"assistance..."},
    {IDS_CONFIRM_MIGRATION_CANCEL,
     u"Are you sure you want to cancel the transfer?  The transfer has not yet completed."},
    {IDS_NEXT, u"Next"},
    {IDS_OLD_COMPUTER_NOTE, u"This is the computer I want to transfer data FROM"},
    {IDS_NEW_COMPUTER_NOTE, u"This is the computer I want to transfer data TO"},
    {IDS_EXIT, u"Exit"},
};

// The pictures.
const char kComputerSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\" viewBox=\"0 0 48 48\">"
    "<rect x=\"4\" y=\"6\" width=\"40\" height=\"28\" rx=\"2\" fill=\"#1a73c8\"/>"
    "<rect x=\"18\" y=\"34\" width=\"12\" height=\"6\" fill=\"#555\"/>"
    "<rect x=\"12\" y=\"40\" width=\"24\" height=\"3\" fill=\"#555\"/></svg>";
const char kScanSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\" viewBox=\"0 0 48 48\">"
    "<circle cx=\"20\" cy=\"20\" r=\"13\" stroke=\"#1a73c8\" stroke-width=\"5\" fill=\"none\"/>"
    "<path d=\"M30 30 L44 44\" stroke=\"#444\" stroke-width=\"6\"/></svg>";
// The shaft runs from x 14 to x 3 and the head meets it at 3, 8, so this arrow points left.
const char kReceivedSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 16 16\">"
    "<path d=\"M14 8 H3 M7 4 L3 8 L7 12\" stroke=\"#2a8a2a\" stroke-width=\"2\" fill=\"none\"/></svg>";
// The counterpart of the received arrow: its head meets the shaft at 13, 8, so it points right.
// Direction and colour both tell the two lines of a finished page apart.
const char kSentSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 16 16\">"
    "<path d=\"M2 8 H13 M9 4 L13 8 L9 12\" stroke=\"#1a73c8\" stroke-width=\"2\" fill=\"none\"/></svg>";

// For push buttons only. BS_OWNERDRAW is a button type, not a flag, and shares the low bits with
// BS_AUTORADIOBUTTON and BS_AUTOCHECKBOX; combining them would lose the radio or check box
// behaviour. That is why the conflict dialog's choices spell out their own styles.
constexpr DWORD kButton = WS_TABSTOP | BS_OWNERDRAW;

// A run page: title, banner, status text, bar and (with a button) Cancel and
// the hidden Next.
CDialogTemplate RunPage(const char16_t* title, int imageId, bool cancel) {
    // Rectangles are x, y, width, height on a 500 by 260 page. The common margin is 20, so
    // full-width controls are 460 wide. The caption stays empty because a WS_CHILD page shows its
    // title in the IDC_TITLE control.
    CDialogTemplate t(u"", 500, 260, WS_CHILD);
    t.Add(IDC_TITLE, ControlKind::Static, title, {20, 14, 460, 20});
    // The image id also picks the layout. The banner is 450 by 85, the size of its picture, and is
    // centred by 25 on each side; another picture gets a 48 by 48 square, centred by x 226 (226 +
    // 24 = 250).
    if (imageId == IDC_PROGRESS_IMAGE) t.Add(IDC_PROGRESS_IMAGE, ControlKind::Static, u"", {25, 44, 450, 85});
    else t.Add(imageId, ControlKind::Static, u"", {226, 60, 48, 48});
    // The dots stand until the first status text arrives. SS_NOPREFIX keeps an ampersand in a file
    // name from being taken as a shortcut mark, and SS_PATHELLIPSIS shortens a long path instead
    // of cutting off its end.
    t.Add(IDC_STATUS_TEXT, ControlKind::Static, u"...", {20, 150, 460, 12}, SS_PATHELLIPSIS | SS_NOPREFIX);
    t.Add(IDC_PROGRESS_BAR, ControlKind::Progress, u"", {20, 166, 460, 12}, WS_BORDER);
    // Without this block the page has no IDC_CANCEL_RUN and no IDC_NEXT control at all, so code
    // shared by the run pages can't count on finding them on the scan page.
    if (cancel) {
        // Cancel has its own id, 1111, rather than IDCANCEL. It sits in the right corner, and
        // Next, ending at 430, leaves a gap of 6 before it.
        t.Add(IDC_CANCEL_RUN, ControlKind::Button, u"Cancel", {436, 236, 50, 16}, kButton);
        t.Add(IDC_NEXT, ControlKind::Button, u"Next", {380, 236, 50, 16}, kButton);
    }
    return t;
}

// A finished page: title, warning picture, message, count lines, View Log, Next.
CDialogTemplate FinishedPage(const char16_t* message, bool received) {
    // The received flag chooses between the two kinds of run: a sync counts both directions, while
    // a migration copies one way and has a single count line.
    CDialogTemplate t(u"", 500, 260, WS_CHILD);
    // Picture and message start at the same corner, 20, 46, so the picture lies over the beginning
    // of the text unless the text leaves room for it. The count lines start out with 0 and have
    // the same wording and tab as IDS_FILES_SENT, IDS_FILES_COPIED and IDS_FILES_RECEIVED; keep
    // them alike.
    t.Add(IDC_TITLE, ControlKind::Static, u"Finished", {20, 14, 460, 20})
        .Add(IDC_WARNING_IMAGE, ControlKind::Static, u"", {20, 46, 16, 16})
        .Add(IDC_FINISHED_MESSAGE, ControlKind::Static, message, {20, 46, 460, 30}, SS_NOPREFIX)
        .Add(IDC_SENT_IMAGE, ControlKind::Static, u"", {20, 90, 16, 16})
        .Add(IDC_SENT_LINE, ControlKind::Static, received ? u"Files Sent:\t 0" : u"Files Copied:\t 0",
             {40, 92, 300, 12}, SS_NOPREFIX);
    // The second line lies 20 below the first (90 to 110, 92 to 112). When it is left out, View
    // Log keeps its place at 140, so a migration page shows a gap there.
    if (received)
        t.Add(IDC_RECEIVED_IMAGE, ControlKind::Static, u"", {20, 110, 16, 16})
            .Add(IDC_RECEIVED_LINE, ControlKind::Static, u"Files Received:\t 0", {40, 112, 300, 12}, SS_NOPREFIX);
    t.Add(IDC_VIEW_LOG, ControlKind::Button, u"View Log...", {20, 140, 80, 12}, kButton)
        .Add(IDC_NEXT, ControlKind::Button, u"Next", {436, 236, 50, 16}, kButton);
    return t;
}

// Passed to RegisterTables as a function. Each template is stored under the id that its page hands
// to its base class, as CProgressPage does with IDD_SYNC_PROGRESS; a page and its template have to
// agree on that id and on the control ids.
void RegisterTemplates() {
    CDialogTemplate::Register(IDD_SYNC_PROGRESS, RunPage(u"Synchronizing Data...", IDC_PROGRESS_IMAGE, true));
    CDialogTemplate::Register(IDD_MIGRATION_PROGRESS, RunPage(u"Transferring Data...", IDC_PROGRESS_IMAGE, true));
    // The one run page without buttons, and the one with the small square picture.
    CDialogTemplate::Register(IDD_MIGRATION_SCAN,
                              RunPage(u"Searching for items to transfer...", IDC_SCAN_IMAGE, false));
    // The success sentence exists only as the template's text. The string table has texts for lost
    // connections, errors and failures, but none for success, so a page that overwrites the
    // message can't load this one back from there.
    CDialogTemplate::Register(IDD_SYNC_FINISHED, FinishedPage(u"All files were successfully synchronized.", true));
    CDialogTemplate::Register(IDD_MIGRATION_FINISHED, FinishedPage(u"All files were successfully transferred.", false));
    // Id -1 marks a label that no code looks up. The two large buttons are 275 wide and nearly
    // centred (112 + 275 leaves 113), with a gap of 10 between them (70 + 42 + 10 = 122).
    CDialogTemplate::Register(
        IDD_OLD_NEW,
        CDialogTemplate(u"", 500, 260, WS_CHILD)
            .Add(IDC_TITLE, ControlKind::Static, u"Is this your old or new computer?", {20, 14, 460, 20})
            .Add(-1, ControlKind::Static,
                 u"The transfer will copy data from your old computer to your new computer", {20, 40, 460, 12})
            .Add(IDC_OLD_COMPUTER, ControlKind::Button, u"This is my old computer", {112, 70, 275, 42}, kButton)
            .Add(IDC_NEW_COMPUTER, ControlKind::Button, u"This is my new computer", {112, 122, 275, 42}, kButton)
            .Add(IDC_BACK, ControlKind::Button, u"Back", {380, 236, 50, 16}, kButton)
            .Add(IDC_HELP, ControlKind::Button, u"Help", {436, 236, 50, 16}, kButton));
    // For names and locations, which come from the file system: long ones are shortened and
    // ampersands show literally. The locations add SS_NOTIFY, since a Win32 static control without
    // it lets mouse events pass through.
    constexpr DWORD kPath = SS_PATHELLIPSIS | SS_NOPREFIX;
    // The order of the Add calls matters. WS_GROUP on "Do nothing" opens the radio group and
    // WS_GROUP on the repeat box ends it, so the five choices between them exclude one another; a
    // control with WS_GROUP put among them would split the set. Their ids are 1022, 1025, 1026,
    // 1027 and 1031, with other controls in between, so don't loop over them as a range. Labels
    // and choices carry the sync wording; a migration shows strings 179 to 182 in their place.
    CDialogTemplate::Register(
        IDD_CONFLICT,
        CDialogTemplate(u"File Conflict", 250, 263, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME)
            .SetFont(u"MS Shell Dlg", 8)
            .Add(-1, ControlKind::Static, u"This file exists and is different on each computer:", {10, 8, 230, 10})
            .Add(IDC_CONFLICT_ICON, ControlKind::Static, u"", {10, 22, 20, 20}, SS_ICON)
            .Add(IDC_CONFLICT_NAME, ControlKind::Static, u"", {36, 26, 204, 10}, kPath)
            .Add(IDC_LOCAL_LABEL, ControlKind::Static, u"This computer:", {10, 50, 230, 10})
            .Add(-1, ControlKind::Static, u"Size:", {20, 62, 50, 10})
            .Add(IDC_LOCAL_SIZE, ControlKind::Static, u"", {76, 62, 164, 10}, SS_NOPREFIX)
            .Add(-1, ControlKind::Static, u"Modified:", {20, 74, 50, 10})
            .Add(IDC_LOCAL_MODIFIED, ControlKind::Static, u"", {76, 74, 164, 10}, SS_NOPREFIX)
            .Add(-1, ControlKind::Static, u"Location:", {20, 86, 50, 10})
            .Add(IDC_LOCAL_LOCATION, ControlKind::Static, u"", {76, 86, 164, 10}, kPath | SS_NOTIFY)
            .Add(IDC_REMOTE_LABEL, ControlKind::Static, u"Other computer:", {10, 104, 230, 10})
            .Add(-1, ControlKind::Static, u"Size:", {20, 116, 50, 10})
            .Add(IDC_REMOTE_SIZE, ControlKind::Static, u"", {76, 116, 164, 10}, SS_NOPREFIX)
            .Add(-1, ControlKind::Static, u"Modified:", {20, 128, 50, 10})
            .Add(IDC_REMOTE_MODIFIED, ControlKind::Static, u"", {76, 128, 164, 10}, SS_NOPREFIX)
            .Add(-1, ControlKind::Static, u"Location:", {20, 140, 50, 10})
            .Add(IDC_REMOTE_LOCATION, ControlKind::Static, u"", {76, 140, 164, 10}, kPath | SS_NOTIFY)
            .Add(-1, ControlKind::Static, u"I would like to:", {10, 158, 230, 10})
            .Add(IDC_CHOICE_NOTHING, ControlKind::Button, u"Do nothing", {20, 170, 220, 10},
                 WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON)
            .Add(IDC_CHOICE_COPIES, ControlKind::Button, u"Make copies of each computer's version",
                 {20, 182, 220, 10}, BS_AUTORADIOBUTTON)
            .Add(IDC_CHOICE_LOCAL, ControlKind::Button, u"Keep only this computer's version", {20, 194, 220, 10},
                 BS_AUTORADIOBUTTON)
            .Add(IDC_CHOICE_REMOTE, ControlKind::Button, u"Keep only the other computer's version",
                 {20, 206, 220, 10}, BS_AUTORADIOBUTTON)
            .Add(IDC_CHOICE_NEWEST, ControlKind::Button, u"Keep only the newest version", {20, 218, 220, 10},
                 BS_AUTORADIOBUTTON)
            .Add(IDC_REPEAT_ANSWER, ControlKind::Button, u"Repeat my answer for all other conflicts",
                 {10, 232, 230, 10}, WS_TABSTOP | WS_GROUP | BS_AUTOCHECKBOX)
            .Add(IDOK, ControlKind::Button, u"OK", {134, 245, 50, 14}, kButton | WS_GROUP)
            .Add(IDCANCEL, ControlKind::Button, u"Cancel", {190, 245, 50, 14}, kButton));
}

}  // namespace

// May be called repeatedly and from several threads: the first call registers, others arriving
// meanwhile wait for it, and later ones return at once. If registering throws, the flag stays
// unset and the next call tries again.
void RegisterSyncResources() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Four pictures are enough here, because IDR_SYNC_BANNER and IDR_WARNING_SMALL are other
        // names for the shell's pictures. The tables have static storage, so pointers to them stay
        // valid for the whole run.
        RegisterTables(kStrings, RegisterTemplates,
                       {Svg(IDR_COMPUTER, kComputerSvg), Svg(IDR_SCAN, kScanSvg), Svg(IDR_RECEIVED_SMALL, kReceivedSvg),
                        Svg(IDR_SENT_SMALL, kSentSvg)});
    });
}

}  // namespace HVShare
