#pragma once
// What the application's end-to-end tests share.
#include <string>

namespace apptest {

// How often `what` occurs in `text`.
inline int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The last `size` characters of `text` (a log's end for a failure message).
inline std::string Tail(const std::string& text, size_t size = 6000) {
    return text.substr(text.size() > size ? text.size() - size : 0);
}

}  // namespace apptest
