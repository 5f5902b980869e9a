#pragma once
// Platform::CUtil: small static helpers used throughout the system: cutting
// path texts at backslashes, quoting, starting a program and waiting for it
// and everything it started, resource texts, Windows error texts, byte
// counts, bit rates, numbers and times as display text, the running
// program's own file, fresh temporary folders, the program log file, the
// command line and GUIDs as text. No state is kept; every function may be
// called from any thread.
//
// Paths handed in and out are Windows-form paths (C:\home\ann\x) through the
// drive map in force (OsLayer/Files/DriveMap.h); ExecuteProgram also takes an
// absolute native path ("/usr/bin/true"). The log file path is native, since
// the log is a local file of the program itself.
//
// Null and empty Strings stay distinct: a null String is the null value.
#include <cstdint>
#include <string>

#include "Base/List.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OsLayer/Win32Values.h"

namespace Platform {

class ICanceled;

// What a program is started with beyond its command line. Only the standard
// handles are used here: with STARTF_USESTDHANDLES in dwFlags, the three
// native descriptors become the child's 0, 1 and 2; without it the child
// shares this process's standard streams.
struct STARTUPINFOW {
    Win32::DWORD cb = sizeof(STARTUPINFOW);
    Win32::DWORD dwFlags = 0;
    int hStdInput = 0;
    int hStdOutput = 1;
    int hStdError = 2;
};
constexpr Win32::DWORD STARTF_USESTDHANDLES = 0x100;

// The module whose text resources LoadTextResource reads; this system has
// one table per program, so every value (null included) names it.
using HINSTANCE = const void*;

// One text resource of the program's table: id, type name ("XML", "TEXT")
// and its UTF-8 bytes.
struct TextResourceEntry {
    uint32_t id;
    const char16_t* type;
    const char* bytes;
    uint32_t size;
};

class CUtil {
public:
    CUtil() = delete;

    // ---- Path and text operations ------------------------------------------
    // The text after (before) the last backslash; the whole text when there
    // is none. NULL: ArgumentNullException "Argument s is NULL".
    static Base::String GetStringAfterLastWack(const char16_t* s);
    static Base::String GetStringBeforeLastWack(const char16_t* s);
    // The same with the first character of `separator`. NULL s: "Argument s
    // is NULL"; NULL or empty separator: "Argument separator is NULL or empty".
    static Base::String GetStringAfterLastSeparator(const char16_t* s, const char16_t* separator);
    static Base::String GetStringBeforeLastSeparator(const char16_t* s, const char16_t* separator);
    // s unchanged when it ends with a backslash, else with one added.
    static Base::String AppendWack(const char16_t* s);
    // str between two double quotes. NULL: "Argument str is NULL".
    static Base::String AddQuotes(const char16_t* str);
    // Up to 25 units unchanged; longer texts: the first 22 units and "...".
    // NULL gives the null String.
    static Base::String ShortenForDisplay(const char16_t* s);

    // A decimal integer read as _wtoi reads it (leading blanks, a sign, up to
    // the first non-digit). TRUE for a non-empty text whose value is non-zero
    // and neither INT_MAX nor INT_MIN (what overflow gives), or 0 from a text
    // of only '0' characters.
    static int TryParseInt(const char16_t* text, int& value);

    // ---- Programs ------------------------------------------------------------
    // Starts AppPath (Windows-form or absolute native path) with the command
    // line "\"AppPath\" Parameters", split by the Windows rules
    // (SplitCommandLine) into an argv array; no shell is involved. The program
    // runs in a process group of its own; when waiting, the call returns once
    // the program has ended and no process of its group is left (so also
    // after background children it started), within waitTime milliseconds
    // (INFINITE: no limit). A command line of 32768 characters or more is not
    // started (FALSE, last error 0). bWaitUntilFinished FALSE needs a null
    // pReturnCode (InvalidOperationException). pReturnCode receives the exit
    // status (128 + the signal number for a program ended by a signal). On a
    // time-out timedOut is 1 and the program is left running. currentDirectory
    // (Windows-form or native) is the program's working folder when given.
    static int ExecuteProgram(const char16_t* AppPath, const char16_t* Parameters, int bWaitUntilFinished,
                              Win32::DWORD* pReturnCode, Win32::DWORD waitTime, int& timedOut,
                              const char16_t* currentDirectory, STARTUPINFOW* startupInfo);
    // The same with a cancellation source, polled while waiting. When it
    // reports cancellation, or when the wait times out and `endOnTimeout` is
    // set, the program's whole process group is killed and reaped and the
    // result is FALSE (last error ERROR_CANCELLED, ERROR_TIMEOUT).
    static int ExecuteProgram(const char16_t* AppPath, const char16_t* Parameters, int bWaitUntilFinished,
                              Win32::DWORD* pReturnCode, Win32::DWORD waitTime, int& timedOut,
                              const char16_t* currentDirectory, STARTUPINFOW* startupInfo,
                              ICanceled* cancel, int endOnTimeout);

    // The Windows command-line rules (as CommandLineToArgvW applies them):
    // the first argument ends at the next blank or tab, or, when it begins
    // with a double quote, at the next double quote (no escapes there). After
    // it, blanks and tabs separate; a double quote switches quoting on and
    // off; 2n backslashes before a double quote give n backslashes and the
    // quote acts, 2n+1 give n backslashes and a literal quote; other
    // backslashes are literal; inside quotes, "" gives one literal quote.
    // NULL: a null pointer. An empty text gives an empty list.
    static Base::SmartPtr<Base::List<Base::String>> SplitCommandLine(const char16_t* commandLine);
    // One argument written so that SplitCommandLine gives it back unchanged
    // as one argument: as it is when it is non-empty and holds no blank, tab
    // or double quote; otherwise between double quotes, with backslashes
    // doubled before a quote and at the end and every quote as \". NULL: "".
    static Base::String QuoteArgument(const char16_t* argument);

    // ---- Resources -----------------------------------------------------------
    // The string-table text of id (Base/StringTable.h). An empty text writes
    // "CUtil::LoadStr Failed to load resource '%d'" at level 16.
    static Base::String LoadStr(unsigned id);
    // The text resource id of `type` from the program's table, decoded from
    // UTF-8; empty (with a level-16 log line) when it is missing or empty.
    static Base::String LoadTextResource(unsigned id, const char16_t* type, HINSTANCE module);
    // Adds entries to the program's text-resource table (bytes are copied;
    // a later entry with the same id and type replaces an earlier one).
    static void RegisterTextResources(const TextResourceEntry* entries, size_t count);

    // The Windows message text of an error code, trimmed; empty for a code
    // without text.
    static Base::String GetErrorMessage(Win32::DWORD error);

    // ---- Display texts -------------------------------------------------------
    // "532 bytes", "1.30 KB", "2.24 MB", ... (three significant digits, cut
    // rather than rounded, units of 1024).
    static Base::String FormatByteSize(uint64_t bytes);
    // "%.2f Kbps" and its neighbours (decimal thresholds, see Util.cpp).
    static Base::String FormatBitRate(uint64_t bytesPerSecond);
    // The value with the user's digit grouping ("1,234,567"; "-12" for negatives).
    static Base::String FormatNumber(int64_t value);

    // ---- The running program -------------------------------------------------
    // The program file's path in Windows form; empty on failure.
    static Base::String GetModulePath();
    // The same without its last backslash and name; empty on failure.
    static Base::String GetModuleDirectory();

    // ---- Environment ---------------------------------------------------------
    // %NAME% replaced by process environment values (unknown names stay);
    // NULL or empty: empty; a result of 32768 units or more: the text itself.
    static Base::String ExpandEnvironmentVariables(const char16_t* text);
    // The value; null when missing, empty or 32768 units or longer.
    static Base::String GetEnvironmentVariableValue(const char16_t* name);

    // ---- Temporary folders and the log -----------------------------------------
    // The private per-user base of temporary folders, created with mode 0700
    // when missing: "$XDG_CACHE_HOME/halvern-share/Temp" (HOME/.cache when
    // XDG_CACHE_HOME is unset). Native path; empty when neither variable is
    // set or when the base is not a folder of this user (a symlink, another
    // owner), which is never used. Both kinds of temporary folder
    // (useWindowsTemp or not) live there: shared /tmp names are never used.
    static std::string GetTempBaseNative();
    // A new folder "<prefix><i>" (prefix "tmp" when NULL or empty) under the
    // base, for the first i < maxAttempts whose name is free, created with
    // mode 0700 (an existing entry of that name, a symlink included, is
    // never reused or followed). The Windows-form path, or null on failure.
    static Base::String CreateTempDirectory(const char16_t* prefix, int useWindowsTemp, int maxAttempts);
    // The same folder made the same way, whatever drive holds it: its native
    // path, or empty on failure (the last error says why).
    static std::string CreateNativeTempDirectory(const char16_t* prefix, int maxAttempts);
    // "$XDG_DATA_HOME/Halvern Share/Logs/<program>.log" (HOME/.local/share
    // when XDG_DATA_HOME is unset), the folders created (mode 0700); the
    // program name is cut at its first "." when it has one and used whole
    // otherwise. Native path; null when it cannot be formed.
    static Base::String GetLogFilePath();
    // Opens Base::g_Log at GetLogFilePath(): appended to, unless the file is
    // larger than 10 MiB, then started afresh. The log's open result.
    static int OpenLogFile();

    // ---- Command line, times, GUIDs ------------------------------------------
    // The process's arguments, the program path at index 0 (from the argument
    // vector the process was started with); null when it cannot be read.
    static Base::SmartPtr<Base::List<Base::String>> GetCommandLineArgs();
    // "%Y-%m-%dT%H:%M:%SZ" in UTC. A time that cannot be converted throws
    // SystemException with E_INVALIDARG.
    static Base::String FormatUtcTime(int64_t t);
    // 8-4-4-4-12 upper-case hexadecimal digits without braces.
    static Base::String GuidToString(const Win32::GUID& guid);

    // Native form of a Windows-form path through the drive map in force (an
    // absolute native path is returned as it is); empty when it does not
    // resolve.
    static std::string ToNativePath(const char16_t* path);
    // Windows form of an absolute native path (through the drive map, else
    // "C:" and the path with backslashes).
    static Base::String FromNativePath(const std::string& nativePath);
};

}  // namespace Platform
