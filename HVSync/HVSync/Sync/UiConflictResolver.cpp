/*
 * Resolve serves a remembered answer first; otherwise it fills a question record, sends it to the
 * page's window and blocks until the handler has written the answer back.
 */
#include "HVSync/Sync/UiConflictResolver.h"

#include "HVSync/Shell/AppMessages.h"

namespace HVShare {

CUiConflictResolver::CUiConflictResolver(Os::HWND targetWindow) : TargetWindow(targetWindow) {}

CUiConflictResolver::~CUiConflictResolver() = default;

OrvelleLib::ConflictResolution CUiConflictResolver::Resolve(OrvelleLib::CFolderItem* leftItem,
                                                            OrvelleLib::CFolderItem* rightItem,
                                                            OrvelleLib::CFolder* leftFolder,
                                                            OrvelleLib::CFolder* rightFolder) {
    if (RepeatAnswer) return static_cast<OrvelleLib::ConflictResolution>(RememberedAnswer);
    ConflictQuestion question;
    question.LeftItem = leftItem;
    question.RightItem = rightItem;
    question.LeftFolder = leftFolder;
    question.RightFolder = rightFolder;
    // The record is on this stack, so it has to be sent; a posted message would outlive it.
    const Win32::LRESULT answered =
        Os::SendMessage(TargetWindow, WM_RESOLVE_CONFLICT, reinterpret_cast<Win32::WPARAM>(&question), 0);
    // Tested before the record is read, so values left by a cancelled question are dropped.
    if (answered <= 0) return OrvelleLib::ConflictLeaveUnresolved;
    RepeatAnswer = question.Repeat;
    RememberedAnswer = question.Answer;
    return static_cast<OrvelleLib::ConflictResolution>(question.Answer);
}

}  // namespace HVShare
