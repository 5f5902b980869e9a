#pragma once
// What the application's end-to-end tests share.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace apptest {

// How often `what` occurs in `text`.
inline int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Whether `name` is one a copy writes its bytes under until it is complete
// (".~hv" ... ".part"), as the other computer's folder shows it.
inline bool IsTemporaryCopyName(const std::string& name) {
    return name.size() > 9 && name.rfind(".~hv", 0) == 0 && name.compare(name.size() - 5, 5, ".part") == 0;
}

// The last `size` characters of `text` (a log's end for a failure message).
inline std::string Tail(const std::string& text, size_t size = 6000) {
    return text.substr(text.size() > size ? text.size() - size : 0);
}

// The bytes of a file ("" when it cannot be read).
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace apptest
