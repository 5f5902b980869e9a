#pragma once
// Opens the program log on a fresh file in a temporary folder for one test
// (flushing every line) and closes it again, so that tests can read what the
// system logged.
#include <string>

#include "Base/Log.h"
#include "Base/String.h"
#include "TempDir.h"

namespace basetest {

class LogCapture {
public:
    LogCapture() : m_Path((m_Dir / "program.log").string()), m_SavedFlags(Base::g_Log.get_Flags()) {
        Base::g_Log.set_Flags(m_SavedFlags | Base::CLog::FlagFlush);
        m_Opened = Base::g_Log.Open(Base::String(m_Path.c_str()), 0) == 1;
    }
    ~LogCapture() {
        Base::g_Log.Close();
        Base::g_Log.set_Flags(m_SavedFlags);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool Opened() const { return m_Opened; }
    const std::string& Path() const { return m_Path; }
    // Everything written so far.
    std::string Contents() const { return hvtest::ReadFile(m_Path); }
    // The whole last line (with its line end) that holds `needle`; empty when
    // no line does.
    std::string LineContaining(const std::string& needle) const {
        std::string all = Contents();
        size_t at = all.rfind(needle);
        if (at == std::string::npos) return std::string();
        size_t begin = all.rfind('\n', at);
        begin = begin == std::string::npos ? 0 : begin + 1;
        size_t end = all.find('\n', at);
        end = end == std::string::npos ? all.size() : end + 1;
        return all.substr(begin, end - begin);
    }

private:
    hvtest::TempDir m_Dir;
    std::string m_Path;
    int32_t m_SavedFlags;
    bool m_Opened = false;
};

}  // namespace basetest
