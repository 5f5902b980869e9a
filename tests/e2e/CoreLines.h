#pragma once
// One computer for the link tests: a core_peer (CorePeerProcess.h) inside a
// network namespace, with folders of its own, whose printed lines are kept
// and taken one by one.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "CorePeerProcess.h"
#include "NetNamespace.h"
#include "TempDir.h"

namespace e2etest {

class CoreLines {
public:
    CoreLines(const std::filesystem::path& folder, const hvtest::NetNamespace& ns, const std::vector<std::string>& options)
        : m_Folder(folder),
          m_Process(std::make_unique<ChildProcess>(CorePeerCommand(HV_CORE_PEER_PATH, folder, ns.name(), options))) {}

    // A failed test shows the end of the computer's log.
    ~CoreLines() {
        if (!::testing::Test::HasFailure()) return;
        m_Process->Signal(SIGCONT);
        m_Process->CloseInput();
        m_Process->WaitForExit(120000);
        const std::string log = Log();
        std::fprintf(stderr, "---- end of %s ----\n%s\n", CorePeerLog(m_Folder).c_str(),
                     log.substr(log.size() > 20000 ? log.size() - 20000 : 0).c_str());
    }

    ChildProcess& process() { return *m_Process; }
    const std::filesystem::path& folder() const { return m_Folder; }
    // Drive C: of this computer.
    std::filesystem::path DriveC() const { return m_Folder / "c"; }
    std::string Log() const { return hvtest::ReadFile(CorePeerLog(m_Folder)); }

    // The first line not taken yet for which `match` holds, taken; "" when
    // none came within timeoutMs.
    std::string Take(const std::function<bool(const std::string&)>& match, int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        size_t looked = 0;
        for (;;) {
            for (; looked < m_Lines.size(); ++looked) {
                if (!m_Taken[looked] && match(m_Lines[looked])) {
                    m_Taken[looked] = true;
                    return m_Lines[looked];
                }
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::string();
            std::string line = m_Process->ReadLine(static_cast<int>(left.count()));
            if (line.empty()) continue;
            m_Lines.push_back(line);
            m_Taken.push_back(false);
        }
    }
    std::string Take(const std::string& exact, int timeoutMs) {
        return Take([&](const std::string& l) { return l == exact; }, timeoutMs);
    }
    // Runs one command; its reply line (the first untaken line that starts
    // with the command's word).
    std::string Command(const std::string& command, int timeoutMs = 120000) {
        if (!m_Process->WriteLine(command)) return std::string();
        const std::string word = command.substr(0, command.find(' '));
        return Take([&](const std::string& l) { return l == word || l.rfind(word + " ", 0) == 0; }, timeoutMs);
    }
    // How many of the lines printed until now are `exact`.
    size_t Count(const std::string& exact) {
        for (std::string l; !(l = m_Process->ReadLine(50)).empty();) {
            m_Lines.push_back(l);
            m_Taken.push_back(false);
        }
        size_t n = 0;
        for (const std::string& l : m_Lines) n += l == exact ? 1 : 0;
        return n;
    }
    // Ends it through its standard input; its exit code.
    int End() {
        m_Process->Signal(SIGCONT);
        m_Process->CloseInput();
        return m_Process->WaitForExit(120000);
    }

private:
    std::filesystem::path m_Folder;
    std::unique_ptr<ChildProcess> m_Process;
    std::vector<std::string> m_Lines;
    std::vector<bool> m_Taken;
};

// The application's messages as core_peer prints them.
inline std::string CoreMessage(unsigned msg, unsigned long wParam, long lParam) {
    return std::to_string(msg) + " " + std::to_string(wParam) + " " + std::to_string(lParam);
}

inline size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace e2etest
