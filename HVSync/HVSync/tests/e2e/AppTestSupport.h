#pragma once
// What the application's end-to-end tests share.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "AppInstance.h"

namespace apptest {

// How often `what` occurs in `text`.
inline int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The bytes of a file ("" when it cannot be read).
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The last part of an application's log, for a failure's message.
inline std::string LogTail(const hvtest::AppInstance& app) {
    const std::string log = app.Log();
    return log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
}

}  // namespace apptest
