#pragma once
// Small pieces every control of the kit shares: text and colour conversions
// between the system's types and Qt's, MulDiv, and DrawText, the one routine
// that draws text by the DrawText format flags (DT_ values of Win32Values).
//
// Lengths: the kit's lengths are 96-DPI pixels. Qt applies the device pixel
// ratio itself, so the kit draws them as Qt logical pixels, unscaled; what is
// loaded at device size (icons) is scaled with CDpiConverter (DpiUtil.h).
#include <cstdint>

#include <QColor>
#include <QRect>
#include <QString>

#include "Base/String.h"
#include "OsLayer/Win32Values.h"

class QPainter;
class QFont;

namespace UILib {

using Win32::BOOL;
using Win32::COLORREF;
using Win32::DWORD;
using Win32::UINT;

// MulDiv: a * b / c rounded to the nearest integer (halves away from zero);
// -1 when c is 0.
int MulDiv(int a, int b, int c);

// A String as a QString: the null String gives the null QString.
QString ToQString(const Base::String& text);
QString ToQString(const char16_t* text);
// A QString as a String: the null QString gives the null String.
Base::String FromQString(const QString& text);

QColor ToQColor(COLORREF color);
COLORREF FromQColor(const QColor& color);

QRect ToQRect(const Win32::RECT& rect);
// A file's date and time as every window of the application shows it: the
// system locale's short date and time ("12/17/26 5:27 PM", "17.12.26 17:27").
QString FormatLocalDateTime(int64_t unixSeconds);
// A tool tip that shows `text` as it is: a text Qt would take for markup
// ("<b>notes</b>.txt") is escaped; any other text is returned unchanged.
QString PlainToolTip(const QString& text);
Win32::RECT FromQRect(const QRect& rect);

// The Qt text flags of a DrawText format: alignment (DT_CENTER, DT_RIGHT;
// DT_VCENTER and DT_BOTTOM only with DT_SINGLELINE, as DrawText has it), word
// wrapping (DT_WORDBREAK), one line (DT_SINGLELINE) and mnemonics ("&" marks
// the next character unless DT_NOPREFIX; "&&" shows one "&").
int TextFlags(UINT format);

// DrawText: draws `text` into `rect` with the painter's font and pen by the
// format (clipped to the rectangle unless DT_NOCLIP; DT_END_ELLIPSIS elides a
// single line; DT_RTLREADING reads right to left). With DT_CALCRECT nothing is
// drawn. Returns the rectangle the text takes (for DT_CALCRECT: the rectangle
// from rect's top-left corner that holds the text, as wide as the longest
// line).
QRect DrawText(QPainter& painter, const QString& text, const QRect& rect, UINT format);
// The DT_CALCRECT measurement without a painter.
QRect CalcTextRect(const QFont& font, const QString& text, const QRect& rect, UINT format);

}  // namespace UILib
