#pragma once
// Checks the shape of one program-log line: the local time (no tab in it), a
// tab, "0x" with eight upper-case hexadecimal digits, a tab, the message and
// CR LF.
#include <optional>
#include <string>

namespace basetest {

// The message of a whole line (with its line end), or no value when the line
// does not have the log shape.
inline std::optional<std::string> MessageOfLogLine(const std::string& line) {
    if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) return std::nullopt;
    size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0) return std::nullopt;
    size_t at = tab + 1;
    if (line.compare(at, 2, "0x") != 0) return std::nullopt;
    at += 2;
    for (int i = 0; i < 8; ++i, ++at) {
        char c = at < line.size() ? line[at] : '\0';
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return std::nullopt;
    }
    if (at >= line.size() || line[at] != '\t') return std::nullopt;
    std::string message = line.substr(at + 1, line.size() - 2 - (at + 1));
    if (message.find("\r\n") != std::string::npos) return std::nullopt;
    return message;
}

}  // namespace basetest
