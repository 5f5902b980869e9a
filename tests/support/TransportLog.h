#pragma once
// Opens the program log on a fresh file in a temporary folder for one test
// and reads back the messages written to it (without the time and thread
// prefixes), so tests can check the exact log lines of the transports.
#include <string>
#include <vector>

#include "Base/Log.h"
#include "Base/String.h"
#include "TempDir.h"

namespace transporttest {

class TransportLog {
public:
    TransportLog() : m_Path((m_Dir / "transport.log").string()), m_SavedFlags(Base::g_Log.get_Flags()) {
        Base::g_Log.Close();
        Base::g_Log.set_Flags(Base::CLog::FlagThread | Base::CLog::FlagFlush);
        m_Opened = Base::g_Log.Open(Base::String(m_Path.c_str()), 0) == 1;
        m_Skip = Messages().size();  // the opening lines
    }
    ~TransportLog() {
        Base::g_Log.Close();
        Base::g_Log.set_Flags(m_SavedFlags);
    }
    TransportLog(const TransportLog&) = delete;
    TransportLog& operator=(const TransportLog&) = delete;

    bool Opened() const { return m_Opened; }

    // Every message written since the log was opened for this test, in order.
    std::vector<std::string> Messages() const {
        std::vector<std::string> out;
        const std::string all = hvtest::ReadFile(m_Path);
        size_t at = 0;
        while (at < all.size()) {
            size_t end = all.find("\r\n", at);
            if (end == std::string::npos) end = all.size();
            std::string line = all.substr(at, end - at);
            at = end + 2;
            // "0x%.8X<tab>message"
            const size_t tab = line.find('\t');
            out.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
        }
        if (m_Skip <= out.size()) out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(m_Skip));
        return out;
    }
    // Messages that are not throw lines of the exception family.
    std::vector<std::string> TransportMessages() const {
        std::vector<std::string> out;
        for (auto& m : Messages())
            if (m.rfind("Throwing Exception", 0) != 0) out.push_back(m);
        return out;
    }
    size_t Count(const std::string& message) const {
        size_t n = 0;
        for (auto& m : Messages())
            if (m == message) ++n;
        return n;
    }

    // Messages that hold `text` anywhere.
    size_t CountContaining(const std::string& text) const {
        size_t n = 0;
        for (auto& m : Messages())
            if (m.find(text) != std::string::npos) ++n;
        return n;
    }

private:
    hvtest::TempDir m_Dir;
    std::string m_Path;
    int32_t m_SavedFlags;
    bool m_Opened = false;
    size_t m_Skip = 0;
};

}  // namespace transporttest
