#pragma once
// The Windows virtual key of a Qt key: what the kit's message pre-translation
// hands to its windows as WM_KEYDOWN/WM_KEYUP, and what the remote-screen view
// sends for a key its keyboard layout does not name. Keypad digits and
// operators (with Qt::KeypadModifier) give the VK_NUMPAD keys, letters, digits
// and F1 to F24 their own, the symbol keys those of a US layout; 0 for a key
// without one.
#include <cstdint>

#include <Qt>

namespace UILib {

uint16_t VirtualKeyFromQtKey(int key, Qt::KeyboardModifiers modifiers);

}  // namespace UILib
