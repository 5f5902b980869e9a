/*
 * Fixes the numbers that tie the dialog templates, their controls and their texts to the code that
 * uses them. A number must be unique only among ids of its own kind, and a control id only within
 * one dialog, so equal values below are no conflict. RegisterPickResources has to run before a
 * template or text is looked up by its id; the pickers do this in their constructors.
 */
#pragma once
// The resource ids of the sync and migration selection pages, the sync
// options dialog and the three folder pickers: templates, controls, pictures
// and texts (PickResources.cpp registers them; the application object and the pages
// call RegisterPickResources).
#include "OsLayer/Win32Values.h"

namespace HVShare {

// Dialog templates.
constexpr Win32::UINT IDD_SYNC_SELECTION = 130;
constexpr Win32::UINT IDD_SYNC_OPTIONS = 145;
constexpr Win32::UINT IDD_SELECT_FOLDERS = 154;
// Also the value of the text IDS_NEED_DESTINATION; templates and texts are looked up separately.
constexpr Win32::UINT IDD_MIGRATION_SELECTION = 191;
// Also the value of the text IDS_ALREADY_DETECTED, again of another kind.
constexpr Win32::UINT IDD_SELECT_FOLDER = 201;

// Controls.
constexpr int IDC_SELECTION_TREE = 1006;
constexpr int IDC_ADD_FOLDER = 1008;
constexpr int IDC_CONFLICT_COMBO = 1012;
constexpr int IDC_OPTIONS = 1014;
constexpr int IDC_DIRECTION_COMBO = 1015;
// Right comes before left here and in the path labels, but after it in the create buttons (1040,
// 1041), so a side cannot be computed from an id.
constexpr int IDC_RIGHT_TREE = 1031;
constexpr int IDC_LEFT_TREE = 1032;
constexpr int IDC_RIGHT_PATH = 1034;
constexpr int IDC_LEFT_PATH = 1035;
constexpr int IDC_CREATE_LEFT = 1040;
constexpr int IDC_CREATE_RIGHT = 1041;
constexpr int IDC_USE_DEFAULTS = 1045;
constexpr int IDC_PICK_PROMPT = 1048;
// Used in both the pair picker and the single picker.
constexpr int IDC_SHOW_PROTECTED = 1051;
constexpr int IDC_PROPERTIES = 1074;
constexpr int IDC_PICK_LEFT_LABEL = 1075;
constexpr int IDC_PICK_RIGHT_LABEL = 1076;
constexpr int IDC_CREATE_ONE = 1083;
constexpr int IDC_ONE_PATH = 1084;
constexpr int IDC_OPTIONS_IMAGE = 1092;
constexpr int IDC_PICK_IMAGE = 1094;
// Same number as IDC_SELECTION_TREE. The two trees are in different templates and must never meet
// in one, nor as cases of one switch.
constexpr int IDC_ONE_TREE = 1006;
constexpr int IDC_NO_PROFILE_NOTE = 1100;

// Pictures (RT_SVG, 48 x 48).
constexpr Win32::UINT IDR_OPTIONS_IMAGE = 234;
// Registered through RegisterCreateFolderResources, not by the picture list in PickResources.cpp.
constexpr Win32::UINT IDR_PICK_IMAGE = 236;

// Strings.
constexpr Win32::UINT IDS_SELECT_AN_ITEM = 107;
constexpr Win32::UINT IDS_DIR_BOTH = 108;
constexpr Win32::UINT IDS_DIR_TO_THIS = 109;
constexpr Win32::UINT IDS_DIR_TO_OTHER = 110;
constexpr Win32::UINT IDS_CONFLICT_ASK = 111;
constexpr Win32::UINT IDS_CONFLICT_NOTHING = 112;
constexpr Win32::UINT IDS_CONFLICT_COPIES = 113;
constexpr Win32::UINT IDS_CONFLICT_THIS = 114;
constexpr Win32::UINT IDS_CONFLICT_OTHER = 115;
constexpr Win32::UINT IDS_NONE_SELECTED = 118;
constexpr Win32::UINT IDS_NEED_LOCAL = 120;
constexpr Win32::UINT IDS_LOCAL_SYSTEM_DISK = 121;
constexpr Win32::UINT IDS_NEED_REMOTE = 122;
constexpr Win32::UINT IDS_REMOTE_SYSTEM_DISK = 123;
// Format text with two string arguments, in the order of its two %s.
constexpr Win32::UINT IDS_ADDED_FOLDER_NAME = 124;
constexpr Win32::UINT IDS_SELECT_FOLDER_ABOVE = 140;
constexpr Win32::UINT IDS_CREATE_FOLDER_ERROR = 141;
constexpr Win32::UINT IDS_USE_DEFAULTS = 142;
// Stands apart from the other conflict texts (111 to 115), so a loop over that range misses it.
constexpr Win32::UINT IDS_CONFLICT_NEWEST = 155;
constexpr Win32::UINT IDS_SHOW_PROTECTED = 157;
constexpr Win32::UINT IDS_LOCAL_NOT_SAFE = 158;
constexpr Win32::UINT IDS_REMOTE_NOT_SAFE = 159;
constexpr Win32::UINT IDS_ITEM_FOR_PROPERTIES = 183;
constexpr Win32::UINT IDS_NO_PROPERTIES = 184;
// 185 to 187 are the single picker's refusals; the pair picker has its own for each side.
constexpr Win32::UINT IDS_ONE_NEEDED = 185;
constexpr Win32::UINT IDS_ONE_SYSTEM_DISK = 186;
constexpr Win32::UINT IDS_ONE_NOT_SAFE = 187;
constexpr Win32::UINT IDS_ALREADY_ADDED = 188;
constexpr Win32::UINT IDS_MIGRATION_PICK_PROMPT = 189;
constexpr Win32::UINT IDS_NEED_SOURCE = 190;
constexpr Win32::UINT IDS_NEED_DESTINATION = 191;
constexpr Win32::UINT IDS_SOURCE_IS_DISK = 192;
constexpr Win32::UINT IDS_DESTINATION_IS_ROOT = 193;
constexpr Win32::UINT IDS_SOURCE_NOT_SAFE = 194;
constexpr Win32::UINT IDS_DESTINATION_NOT_SAFE = 195;
constexpr Win32::UINT IDS_ALREADY_DETECTED = 201;

// Registers the texts, templates and pictures above (once).
void RegisterPickResources();

}  // namespace HVShare
