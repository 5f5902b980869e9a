/*
 * Turns a Qt key into a Windows virtual key code in three steps: keypad keys, then the letter,
 * digit and function key ranges by offset, then a table searched from the top. The first match is
 * returned, so the keypad step has to come first: its digits and operators have the same Qt key
 * values as those of the main block. The result depends on the two arguments alone.
 */
#include "UILib/Kit/VirtualKeys.h"

namespace UILib {

uint16_t VirtualKeyFromQtKey(int key, Qt::KeyboardModifiers modifiers) {
    // Only the modifier tells the two blocks apart: Key_5 with it gives 0x60 + 5 = 0x65, without
    // it 0x35.
    if (modifiers & Qt::KeypadModifier) {
        if (key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<uint16_t>(0x60 + (key - Qt::Key_0));
        switch (key) {
            case Qt::Key_Asterisk: return 0x6A;
            case Qt::Key_Plus: return 0x6B;
            case Qt::Key_Minus: return 0x6D;
            case Qt::Key_Period: return 0x6E;
            case Qt::Key_Slash: return 0x6F;
            case Qt::Key_Enter: return 0x0D;
            // Keypad keys not listed here, such as Key_Home, go on to the ranges and the table and
            // get the code of the main key, 0x24 for Home.
            default: break;
        }
    }
    // Qt has one key value for a letter in either case, so Shift plays no part: Key_C gives 0x41 +
    // 2 = 0x43.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<uint16_t>(0x41 + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<uint16_t>(0x30 + (key - Qt::Key_0));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return static_cast<uint16_t>(0x70 + (key - Qt::Key_F1));
    struct Entry {
        int key;
        uint16_t vk;
    };
    // Several Qt keys may share a code, so the table cannot be read backwards. Qt reports
    // Shift+Tab as Key_Backtab, hence its entry with Tab's code. Shifted digits arrive as their
    // symbol and map back to the digit key: Key_Exclam gives 0x31, the key of 1. Key_Asterisk gets
    // here only without the keypad modifier and gives 0x38, not 0x6A.
    static constexpr Entry kKeys[] = {
        {Qt::Key_Backspace, 0x08}, {Qt::Key_Tab, 0x09},       {Qt::Key_Backtab, 0x09},   {Qt::Key_Clear, 0x0C},
        {Qt::Key_Return, 0x0D},    {Qt::Key_Enter, 0x0D},     {Qt::Key_Shift, 0x10},     {Qt::Key_Control, 0x11},
        {Qt::Key_Alt, 0x12},       {Qt::Key_AltGr, 0x12},     {Qt::Key_Pause, 0x13},     {Qt::Key_CapsLock, 0x14},
        {Qt::Key_Escape, 0x1B},    {Qt::Key_Space, 0x20},     {Qt::Key_PageUp, 0x21},    {Qt::Key_PageDown, 0x22},
        {Qt::Key_End, 0x23},       {Qt::Key_Home, 0x24},      {Qt::Key_Left, 0x25},      {Qt::Key_Up, 0x26},
        {Qt::Key_Right, 0x27},     {Qt::Key_Down, 0x28},      {Qt::Key_Select, 0x29},    {Qt::Key_Printer, 0x2A},
        {Qt::Key_Execute, 0x2B},   {Qt::Key_Print, 0x2C},     {Qt::Key_SysReq, 0x2C},    {Qt::Key_Insert, 0x2D},
        {Qt::Key_Delete, 0x2E},    {Qt::Key_Help, 0x2F},      {Qt::Key_Meta, 0x5B},      {Qt::Key_Super_L, 0x5B},
        {Qt::Key_Super_R, 0x5C},   {Qt::Key_Menu, 0x5D},      {Qt::Key_Sleep, 0x5F},     {Qt::Key_NumLock, 0x90},
        {Qt::Key_ScrollLock, 0x91}, {Qt::Key_Back, 0xA6},     {Qt::Key_Forward, 0xA7},   {Qt::Key_Refresh, 0xA8},
        {Qt::Key_Stop, 0xA9},      {Qt::Key_Search, 0xAA},    {Qt::Key_Favorites, 0xAB}, {Qt::Key_HomePage, 0xAC},
        {Qt::Key_VolumeMute, 0xAD}, {Qt::Key_VolumeDown, 0xAE}, {Qt::Key_VolumeUp, 0xAF}, {Qt::Key_MediaNext, 0xB0},
        {Qt::Key_MediaPrevious, 0xB1}, {Qt::Key_MediaStop, 0xB2}, {Qt::Key_MediaTogglePlayPause, 0xB3},
        {Qt::Key_MediaPlay, 0xB3}, {Qt::Key_LaunchMail, 0xB4},
        // The symbol keys of a US layout, shifted or not.
        {Qt::Key_Semicolon, 0xBA}, {Qt::Key_Colon, 0xBA},     {Qt::Key_Equal, 0xBB},     {Qt::Key_Plus, 0xBB},
        {Qt::Key_Comma, 0xBC},     {Qt::Key_Less, 0xBC},      {Qt::Key_Minus, 0xBD},     {Qt::Key_Underscore, 0xBD},
        {Qt::Key_Period, 0xBE},    {Qt::Key_Greater, 0xBE},   {Qt::Key_Slash, 0xBF},     {Qt::Key_Question, 0xBF},
        {Qt::Key_QuoteLeft, 0xC0}, {Qt::Key_AsciiTilde, 0xC0}, {Qt::Key_BracketLeft, 0xDB}, {Qt::Key_BraceLeft, 0xDB},
        {Qt::Key_Backslash, 0xDC}, {Qt::Key_Bar, 0xDC},       {Qt::Key_BracketRight, 0xDD}, {Qt::Key_BraceRight, 0xDD},
        {Qt::Key_Apostrophe, 0xDE}, {Qt::Key_QuoteDbl, 0xDE}, {Qt::Key_Exclam, 0x31},    {Qt::Key_At, 0x32},
        {Qt::Key_NumberSign, 0x33}, {Qt::Key_Dollar, 0x34},   {Qt::Key_Percent, 0x35},   {Qt::Key_AsciiCircum, 0x36},
        {Qt::Key_Ampersand, 0x37}, {Qt::Key_Asterisk, 0x38},  {Qt::Key_ParenLeft, 0x39}, {Qt::Key_ParenRight, 0x30},
    };
    for (const Entry& k : kKeys)
        if (k.key == key) return k.vk;
    // Symbols the table does not list, such as Key_section, end here.
    return 0;
}

}  // namespace UILib
