#pragma once
// Shared pieces of the process, utility and update-client tests: scoped
// environment variables, executable scripts in temporary folders, and
// waiting for a file to appear.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "Base/String.h"
#include "Platform/Util.h"
#include "TempDir.h"

namespace proctest {

// Sets (or with nullopt, removes) a variable and puts the old state back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : m_Name(name) {
        const char* old = std::getenv(name);
        if (old) m_Old = std::string(old);
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_Old) ::setenv(m_Name.c_str(), m_Old->c_str(), 1);
        else ::unsetenv(m_Name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_Name;
    std::optional<std::string> m_Old;
};

// Writes a shell script with mode 0755 and returns its path.
inline std::filesystem::path WriteScript(const std::filesystem::path& path, const std::string& body) {
    hvtest::WriteFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

// The Windows form of a native path, as the utilities take it.
inline Base::String Win(const std::filesystem::path& native) {
    return Platform::CUtil::FromNativePath(native.string());
}

// Waits (polling, up to `seconds`) until the file exists.
inline bool WaitForFile(const std::filesystem::path& path, int seconds = 20) {
    for (int i = 0; i < seconds * 50; ++i) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::filesystem::exists(path);
}

// Whether a process of that id exists (a zombie counts).
inline bool ProcessExists(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace proctest
