#pragma once
// The application's window messages (WM_USER + n) and timers: who sends them,
// who receives them, and what they carry.
//
//   name                        number  sender (thread)                    receiver
//   WM_PROGRESS_INFO            1225    a task's progress handler (task)    progress pages and dialogs
//   WM_UPDATE_AVAILABLE         1226    the update-check task (its own)     main dialog -> current page
//   WM_PEER_CONNECTED           1325    the core's status callback          main dialog -> current page
//   WM_CONNECTION_LOST          1326    the core's status callback          main dialog -> open frames, current page
//   WM_REMOTE_CANCEL            1327    CUiState::OnRemoteCancel            current page
//   WM_RESOLVE_CONFLICT         1329    the engines' conflict resolver      progress page (sent)
//   WM_LOCAL_CANCEL             1330    the progress page itself            the same page
//   WM_SHOW_TOOLS               1331    CUiState (remote idle)              current page
//   WM_RUN_FILE_OPERATION       1332    explorer panes, drop targets        explorer frame (sent)
//   WM_ERROR_HANDLER_REQUEST    1333    a file operation's error proxy      transfer dialog (sent)
//   WM_CLOSE_REMOTE_VIEW        1335    (nobody)                            remote-screen frame
//   WM_SHOW_ABOUT               1336    (nobody)                            remote-screen frame
//   WM_REMOTE_STATE_CHANGED     1337    CUiState (remote busy)              current page
//
// Posted messages never wait; sent ones come from worker threads that wait
// for the user-interface thread's answer.
#include "HVSyncLib/CoreUiState.h"
#include "OsLayer/Win32Values.h"

namespace HVShare {

using Win32::BOOL;
using Win32::UINT;

constexpr Win32::UINT WM_PROGRESS_INFO = Win32::WM_USER + 201;
constexpr Win32::UINT WM_UPDATE_AVAILABLE = Win32::WM_USER + 202;
constexpr Win32::UINT WM_PEER_CONNECTED = HVSyncLib::WM_PEER_CONNECTED;
constexpr Win32::UINT WM_CONNECTION_LOST = HVSyncLib::WM_CONNECTION_LOST;
constexpr Win32::UINT WM_REMOTE_CANCEL = Win32::WM_USER + 303;
constexpr Win32::UINT WM_RESOLVE_CONFLICT = Win32::WM_USER + 305;
constexpr Win32::UINT WM_LOCAL_CANCEL = Win32::WM_USER + 306;
constexpr Win32::UINT WM_SHOW_TOOLS = Win32::WM_USER + 307;
constexpr Win32::UINT WM_RUN_FILE_OPERATION = Win32::WM_USER + 308;
constexpr Win32::UINT WM_ERROR_HANDLER_REQUEST = Win32::WM_USER + 309;
constexpr Win32::UINT WM_CLOSE_REMOTE_VIEW = Win32::WM_USER + 311;
constexpr Win32::UINT WM_SHOW_ABOUT = Win32::WM_USER + 312;
constexpr Win32::UINT WM_REMOTE_STATE_CHANGED = Win32::WM_USER + 313;
// The framework's messages the application uses.
constexpr Win32::UINT WM_SYSCOMMAND = 0x0112;
constexpr Win32::UINT WM_IDLEUPDATECMDUI = 0x0363;
constexpr Win32::UINT WM_KICKIDLE = 0x036A;
constexpr Win32::WPARAM SC_MINIMIZE = 0xF020;
constexpr Win32::WPARAM SC_RESTORE = 0xF120;

// Timers (WM_TIMER ids).
constexpr Win32::UINT kRemoteViewTimer = 70;    // the remote display view, 1000 ms
constexpr Win32::UINT kConnectPageTimer = 78;   // the "Connect" page, 500 ms
constexpr Win32::UINT kDiagnosticsTimer = 80;   // the diagnostics dialog, 1000 ms

}  // namespace HVShare
