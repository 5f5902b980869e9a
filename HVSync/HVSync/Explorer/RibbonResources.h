#pragma once
// The explorer ribbon's own resources: its image strips and the prompts of
// its commands.
//
// - Images: strip 219 (small, 16 x 16 cells) and 217 (large, 32 x 32), one
//   picture drawn at both sizes ("RT_SVG" text resources, so sharp at any
//   device pixel ratio: the high-DPI strips 224 and 222 are the same
//   pictures). RibbonIcon gives a command's cell as an icon, whatever icon
//   theme the desktop has or lacks.
// - Prompts: "description\nshort name" string-table texts of the ribbon's
//   command ids; the ribbon's tool tips are their first lines.
#include <QIcon>

#include "OsLayer/Win32Values.h"

namespace HVShare {

constexpr Win32::UINT IDB_RIBBON_SMALL = 219;
constexpr Win32::UINT IDB_RIBBON_LARGE = 217;

// Registers the strips and the prompts once.
void RegisterRibbonResources();
// The image index of a ribbon command in the strips; -1 for a command
// without an image (the check boxes).
int RibbonImageIndex(Win32::UINT commandId);
// The command's picture from the small or large strip; a null icon for a
// command without one.
QIcon RibbonIcon(Win32::UINT commandId, bool large);

}  // namespace HVShare
