#pragma once
// Bringing a top-level window of the X display (DISPLAY) forward by its
// title, through the EWMH conventions: the window whose _NET_WM_NAME (else
// WM_NAME) is the title exactly, looked up in the window manager's
// _NET_CLIENT_LIST and, when that has none, in the root window's tree. It is
// mapped when it is unmapped or iconic, a _NET_ACTIVE_WINDOW request is sent
// and it is raised; without a window manager (no _NET_SUPPORTING_WM_CHECK)
// the input focus is set on it directly.
#include <string>

// Whether a window with that title exists; with `activate`, brings it
// forward too. False when the display cannot be opened.
bool FindAndActivateWindow(const std::string& titleUtf8, bool activate = true);
