#pragma once
// Platform::CProcess: the running processes and the privileges of this
// process.
//
// The enumeration reads /proc: one entry per process with its name (the
// kernel's command name, which may hold blanks and ")"), its id and its
// parent's id. Processes that end during the walk are left out.
//
// Privileges are Linux capabilities: a Windows privilege name maps to the
// capability that grants the same power (SeBackupPrivilege: reading every
// file, CAP_DAC_READ_SEARCH; SeRestorePrivilege: writing every file and
// setting owners, CAP_DAC_OVERRIDE, CAP_FOWNER, CAP_CHOWN; ...). Enabling
// raises those capabilities in the effective set; that works only for
// capabilities in the permitted set.
#include <cstdint>

#include <string>

#include "Base/String.h"
#include "OsLayer/Win32Values.h"

namespace Platform {

// Windows error codes of the privilege calls.
constexpr Win32::DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr Win32::DWORD ERROR_NOT_ALL_ASSIGNED = 1300;
constexpr Win32::DWORD ERROR_NO_SUCH_PRIVILEGE = 1313;

// The record handed to the enumeration callback; it lives only during the call.
struct CProcessEntry {
    Base::String Name;
    uint32_t ProcessId = 0;
    uint32_t ParentProcessId = 0;
};

class CEnumerateProcessCallback {
public:
    virtual ~CEnumerateProcessCallback() = default;
    // Non-zero continues the enumeration, 0 stops it.
    virtual int OnProcess(const CProcessEntry& entry) = 0;
};

class CProcess {
public:
    CProcess() = delete;

    // Calls the callback once per running process. TRUE when the list was
    // read and walked (also when the callback stopped early); FALSE with the
    // last error set when /proc cannot be read. Null callback:
    // ArgumentNullException "Argument Callback is NULL".
    static int EnumerateProcesses(CEnumerateProcessCallback* callback);

    // Enables one privilege ("SeBackupPrivilege", ...). TRUE only when every
    // capability it stands for is now effective. An unknown name gives FALSE
    // with ERROR_NO_SUCH_PRIVILEGE, a capability outside the permitted set
    // FALSE with ERROR_NOT_ALL_ASSIGNED.
    static int EnablePrivilege(const char16_t* privilegeName);

    // Reads one /proc/<pid>/stat text: the name between the first "(" and
    // the last ")", and the parent id after the state. False when the text
    // does not have that form.
    static bool ParseStatLine(const std::string& text, CProcessEntry& entry);
};

}  // namespace Platform
