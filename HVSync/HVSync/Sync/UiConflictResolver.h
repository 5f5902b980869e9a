#pragma once
// CUiConflictResolver: the engines' conflict resolver of the user interface.
// Called on the task's thread, it sends WM_RESOLVE_CONFLICT (1329) with a
// ConflictQuestion to the progress page that made it and waits for the
// page's answer (the page runs the conflict dialog):
//
//   engine->ConflictResolver = new CUiConflictResolver(page->MessageWindow.GetWindowId());
//
// The page answers TRUE with the record's answer and repeat filled in, or 0
// (or less) when the question was cancelled or the window is gone; the
// resolver then answers 0 (do nothing) and remembers nothing. Once an
// answer came with its repeat flag, every later conflict of the run gets
// that answer without a question. The two fields are used on the task's
// thread only.
#include "Base/SmartPtr.h"
#include "OrvelleLib/Sync/FolderSynchronizer.h"
#include "OsLayer/Sync/Messages.h"

namespace HVShare {

// What WM_RESOLVE_CONFLICT carries by address in wParam (lParam 0); it lives
// on the sending thread's stack for the time of the send.
struct ConflictQuestion {
    OrvelleLib::CFolderItem* LeftItem = nullptr;
    OrvelleLib::CFolderItem* RightItem = nullptr;
    OrvelleLib::CFolder* LeftFolder = nullptr;
    OrvelleLib::CFolder* RightFolder = nullptr;
    int Answer = 0;
    int Repeat = 0;
};

class CUiConflictResolver : public OrvelleLib::CConflictResolver {
public:
    explicit CUiConflictResolver(Os::HWND targetWindow);
    ~CUiConflictResolver() override;

    OrvelleLib::ConflictResolution Resolve(OrvelleLib::CFolderItem* leftItem, OrvelleLib::CFolderItem* rightItem,
                                           OrvelleLib::CFolder* leftFolder,
                                           OrvelleLib::CFolder* rightFolder) override;

    const Os::HWND TargetWindow;
    int RememberedAnswer = 0;
    int RepeatAnswer = 0;
};

}  // namespace HVShare
