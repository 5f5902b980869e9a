#pragma once
// CLog: the diagnostic log of a process, one text file to which every
// subsystem appends lines. The one instance is Base::g_Log, a static object
// that exists from before any other static object of the program to after
// them all (see Log.cpp), closed until the start-up code opens it:
//
//   Base::g_Log.Open(path, Base::CLog::AppendModeFor(path));
//   Base::g_Log.set_Flags(Base::g_Log.get_Flags() | Base::CLog::FlagFlush);
//   Base::g_Log.Write(Base::CLog::LevelInformation, u"Connected to %s", name);
//
// A line is written only while the log is open and when its level's bit is in
// the level mask. Each line: the local time ("%c" of the C locale, e.g.
// "Mon Dec 15 07:32:00 2025") and a tab when flag 1 is set; the thread id
// (the Linux thread id cut to 32 bits, "0x%.8X") and a tab when flag 2 is set;
// the formatted message; CR LF. The file is UTF-8, created with mode 0600; a
// lone LF inside a message is written as CR LF too. With flag 8 the message
// (cut to 1023 units, no prefixes) also goes to the console stream with a LF.
// Any thread may write; each line is written whole under the log's lock.
//
// Formats follow String::Format; never pass outside text as the format:
// Write(level, u"%s", text).
#include <cstdint>
#include <cstdio>

#include "Base/Lock.h"
#include "Base/Object.h"
#include "Base/String.h"
#include "OsLayer/Text/WideFormat.h"

namespace Base {

class CLog : public virtual Object {
public:
    // Flags bits.
    static constexpr int32_t FlagTime = 1;     // prefix the local time and a tab
    static constexpr int32_t FlagThread = 2;   // prefix "0x%.8X" thread id and a tab
    static constexpr int32_t FlagFlush = 4;    // flush after every line
    static constexpr int32_t FlagConsole = 8;  // echo the message to the console

    // Levels (each Write names exactly one).
    static constexpr uint32_t LevelInformation = 1;
    static constexpr uint32_t LevelException = 4;
    static constexpr uint32_t LevelWarning = 8;
    static constexpr uint32_t LevelError = 16;
    static constexpr uint32_t LevelTransport = 256;
    static constexpr uint32_t LevelNavigation = 512;

    // An existing log larger than this is started anew instead of appended to.
    static constexpr int64_t MaxAppendSize = 10485760;  // 10 MiB, 0xA00000

    CLog();
    ~CLog() override;  // Close
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    // Already open: returns 1 and changes nothing. Null or empty path: 0.
    // Else opens the (native, UTF-16) path for appending (`append` non-zero)
    // or recreates it, mode 0600; on failure returns 0 and stays closed; on
    // success keeps the path, writes an empty line and the level-1 line
    // "Log Started at: %s" with the local time, and returns 1.
    int Open(const char16_t* path, int append);
    // Writes "Log Finished at: %s" and closes the file when one is open;
    // always leaves the log closed and returns 1.
    int Close();

    // One line (see the top). A null format, a closed log or a level outside
    // the mask writes nothing, and nothing is formatted then.
    template <class... A>
    void Write(uint32_t level, const char16_t* format, const A&... args) {
        if constexpr (sizeof...(A) == 0) {
            WriteList(level, format, nullptr, 0);
        } else {
            const Os::FormatArg list[] = {MakeFormatArg(args)...};
            WriteList(level, format, list, sizeof...(A));
        }
    }
    void WriteList(uint32_t level, const char16_t* format, const Os::FormatArg* args, size_t count);

    // 1 unless the file at `path` exists, is not a folder and is larger than
    // MaxAppendSize bytes (a file of exactly MaxAppendSize is appended to).
    // The `append` argument that the opener passes to Open.
    static int AppendModeFor(const char16_t* path);

    // The members, each read and written under the log's lock.
    int get_IsOpen();
    String get_Path();  // empty (non-null) while no log is open
    int32_t get_Flags();
    void set_Flags(int32_t flags);
    uint32_t get_LevelMask();
    void set_LevelMask(uint32_t mask);
    // Where the console echo of flag 8 goes (standard output unless changed;
    // null switches the echo off). The stream is not closed by the log.
    void set_Console(FILE* stream);

private:
    void WriteRaw(const char* bytes, size_t length);

    int32_t m_IsOpen;
    String m_Path;
    int32_t m_Flags;
    uint32_t m_LevelMask;
    FILE* m_File;
    FILE* m_Console;
    Lock m_Lock;
};

// The one program log of the process.
extern CLog g_Log;

}  // namespace Base
