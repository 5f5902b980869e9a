#pragma once
// The resource ids of the sync and migration run pages, their finished pages,
// the old/new computer page and the file conflict dialog: templates, controls,
// pictures and texts (SyncResources.cpp registers them, the application object
// calls RegisterSyncResources).
#include "HVSync/Shell/Resources.h"
#include "OsLayer/Win32Values.h"

namespace HVShare {

// Dialog templates.
constexpr Win32::UINT IDD_SYNC_PROGRESS = 147;
constexpr Win32::UINT IDD_SYNC_FINISHED = 148;
constexpr Win32::UINT IDD_CONFLICT = 153;
constexpr Win32::UINT IDD_OLD_NEW = 190;
constexpr Win32::UINT IDD_MIGRATION_SCAN = 194;
constexpr Win32::UINT IDD_MIGRATION_PROGRESS = 195;
constexpr Win32::UINT IDD_MIGRATION_FINISHED = 196;

// Controls.
constexpr int IDC_VIEW_LOG = 1004;
constexpr int IDC_STATUS_TEXT = 1016;
constexpr int IDC_PROGRESS_BAR = 1017;
constexpr int IDC_FINISHED_MESSAGE = 1018;
constexpr int IDC_CONFLICT_ICON = 1020;
constexpr int IDC_CONFLICT_NAME = 1021;
constexpr int IDC_CHOICE_NOTHING = 1022;  // the first of the five choices
constexpr int IDC_REPEAT_ANSWER = 1023;
constexpr int IDC_LOCAL_SIZE = 1024;
constexpr int IDC_CHOICE_COPIES = 1025;
constexpr int IDC_CHOICE_LOCAL = 1026;
constexpr int IDC_CHOICE_REMOTE = 1027;
constexpr int IDC_REMOTE_SIZE = 1028;
constexpr int IDC_LOCAL_MODIFIED = 1029;
constexpr int IDC_REMOTE_MODIFIED = 1030;
constexpr int IDC_CHOICE_NEWEST = 1031;
constexpr int IDC_REMOTE_LOCATION = 1033;
constexpr int IDC_LOCAL_LOCATION = 1034;
constexpr int IDC_WARNING_IMAGE = 1036;
constexpr int IDC_SENT_LINE = 1037;
constexpr int IDC_RECEIVED_LINE = 1038;
constexpr int IDC_OLD_COMPUTER = 1072;
constexpr int IDC_NEW_COMPUTER = 1073;
constexpr int IDC_LOCAL_LABEL = 1075;
constexpr int IDC_REMOTE_LABEL = 1076;
constexpr int IDC_PROGRESS_IMAGE = 1086;
constexpr int IDC_SCAN_IMAGE = 1093;
constexpr int IDC_SENT_IMAGE = 1095;
constexpr int IDC_RECEIVED_IMAGE = 1096;
constexpr int IDC_CANCEL_RUN = 1111;

// Static styles the run pages use beyond the common ones.
constexpr Win32::DWORD SS_PATHELLIPSIS = 0x8000;

// Pictures (RT_SVG).
constexpr Win32::UINT IDR_SYNC_BANNER = IDR_BANNER_IMAGE;     // the shell's, 450 x 85
constexpr Win32::UINT IDR_COMPUTER = 231;        // 48 x 48, the old/new buttons
constexpr Win32::UINT IDR_SCAN = 235;            // 48 x 48
constexpr Win32::UINT IDR_WARNING_SMALL = IDR_WARNING_IMAGE;  // the shell's, 16 x 16
constexpr Win32::UINT IDR_RECEIVED_SMALL = 238;  // 16 x 16
constexpr Win32::UINT IDR_SENT_SMALL = 239;      // 16 x 16

// Strings.
constexpr Win32::UINT IDS_SYNC_LOST_TITLE = 105;
constexpr Win32::UINT IDS_SYNC_LOST_TEXT = 106;
constexpr Win32::UINT IDS_IS_A_FOLDER = 117;
constexpr Win32::UINT IDS_CONFIRM_SYNC_CANCEL = 125;
constexpr Win32::UINT IDS_SYNC_FAILED_TITLE = 127;
constexpr Win32::UINT IDS_SYNC_FAILED_TEXT = 128;
constexpr Win32::UINT IDS_SYNC_ERRORS_TITLE = 129;
constexpr Win32::UINT IDS_SYNC_ERRORS_TEXT = 130;
constexpr Win32::UINT IDS_FILES_SENT = 131;
constexpr Win32::UINT IDS_FILES_RECEIVED = 132;
constexpr Win32::UINT IDS_NEWEST_WARNING = 156;
constexpr Win32::UINT IDS_SOURCE_LABEL = 179;
constexpr Win32::UINT IDS_DESTINATION_LABEL = 180;
constexpr Win32::UINT IDS_KEEP_SOURCE = 181;
constexpr Win32::UINT IDS_KEEP_DESTINATION = 182;
constexpr Win32::UINT IDS_MIGRATION_LOST_TITLE = 196;
constexpr Win32::UINT IDS_MIGRATION_LOST_TEXT = 197;
constexpr Win32::UINT IDS_MIGRATION_ERRORS_TITLE = 198;
constexpr Win32::UINT IDS_MIGRATION_LOST_EXIT = 199;
constexpr Win32::UINT IDS_FILES_COPIED = 200;
constexpr Win32::UINT IDS_MIGRATION_ERRORS_TEXT = 202;
constexpr Win32::UINT IDS_MIGRATION_FAILED_TITLE = 203;
constexpr Win32::UINT IDS_MIGRATION_FAILED_TEXT = 204;
constexpr Win32::UINT IDS_CONFIRM_MIGRATION_CANCEL = 205;
constexpr Win32::UINT IDS_NEXT = 218;
constexpr Win32::UINT IDS_OLD_COMPUTER_NOTE = 230;
constexpr Win32::UINT IDS_NEW_COMPUTER_NOTE = 231;
constexpr Win32::UINT IDS_EXIT = 32777;

// Registers the texts, templates and pictures above (once).
void RegisterSyncResources();

}  // namespace HVShare
