#pragma once
// File names between Linux (bytes, normally UTF-8) and the Windows form the
// rest of the system sees (UTF-16).
//
// The mapping is lossless for every Linux name:
// - valid UTF-8 becomes UTF-16;
// - the characters a Windows name cannot hold (\ : * ? " < > | and the
//   control characters 1-31) become U+F000 + the character;
// - each byte that is not part of valid UTF-8 becomes U+DC80 + the byte value
//   (so byte 0x80 is U+DD00 and byte 0xFF is U+DD7F: lone low surrogates);
// - a Linux name that already holds one of the private-use characters the
//   mapping produces (U+F001-U+F01F, U+F022, U+F02A, U+F03A, U+F03C,
//   U+F03E, U+F03F, U+F05C, U+F07C) has the bytes of that character escaped
//   as above, so that it too maps back to the very same bytes.
// This is deliberately not the U+FFFD conversion of OsLayer/Text/Utf.h.
#include <string>
#include <string_view>

#include "OsLayer/Win32Values.h"

namespace Os::Fs {

// A Linux name (one path component) in its Windows form.
std::u16string NativeNameToWindows(std::string_view name);

// A Windows name (one path component) back to Linux bytes. Fails with
// ERROR_INVALID_NAME (123) for an empty name, for characters no Windows name
// may hold (\ / : * ? " < > | and 0-31), for lone surrogates other than the
// escaped bytes, and for names that no Linux name maps to (so that the
// mapping stays one to one). Returns 0 on success.
Win32::DWORD WindowsNameToNative(std::u16string_view name, std::string& out);

// Upper-cases a UTF-16 text the way names are compared without case
// (simple per-character mapping; lone surrogates are kept). The mapping is
// the C library's simple upper case over all of Unicode, not the narrower
// table of OsLayer/Text/CaseMap.h: names on a disk come in every script,
// and a narrower fold would change which file a look-up finds and which
// names a sync pairs. Each unit the table upper-cases maps the same way here.
std::u16string FoldForCompare(std::u16string_view text);
// True when the two names are equal without regard to case.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);

// The check made on a name that came from the peer (a listing, a clipboard
// file, a migration task) before it is joined into a local path: false for
// null, empty, "." and "..", and for names holding \, / or NUL.
bool IsSafePeerName(const char16_t* name);
bool IsSafePeerName(std::u16string_view name);

}  // namespace Os::Fs
