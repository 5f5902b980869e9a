#pragma once
// Builds wire frames byte by byte for the tests, independently of CPacket.
#include <cstdint>
#include <string>
#include <vector>

namespace transporttest {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

inline Bytes Header(uint8_t type, uint32_t length, uint16_t signature = 0x1234, uint8_t compression = 0,
                    uint8_t flags = 0) {
    Bytes b;
    Put16(b, signature);
    b.push_back(type);
    b.push_back(compression);
    b.push_back(flags);
    b.push_back(0);
    b.push_back(0);
    b.push_back(0);
    Put32(b, length);
    return b;
}

inline Bytes PingFrame(uint8_t type, uint32_t value) {
    Bytes b = Header(type, 6);
    Put32(b, value);
    Put16(b, 0x5678);
    return b;
}

// A call or response body (call number, N, name bytes, M, parameters, trailer).
inline Bytes CallBody(uint16_t callNumber, const std::string& nameBytes, const Bytes& params) {
    Bytes b;
    Put16(b, callNumber);
    Put32(b, static_cast<uint32_t>(nameBytes.size()));
    b.insert(b.end(), nameBytes.begin(), nameBytes.end());
    Put32(b, static_cast<uint32_t>(params.size()));
    Append(b, params);
    Put16(b, 0x5678);
    return b;
}

// A whole call or response frame; `name` gets its NUL appended.
inline Bytes CallFrame(uint8_t type, uint16_t callNumber, const std::string& name, const Bytes& params,
                       uint8_t compression = 0, uint8_t flags = 0) {
    Bytes body = CallBody(callNumber, name + std::string(1, '\0'), params);
    Bytes b = Header(type, static_cast<uint32_t>(body.size()), 0x1234, compression, flags);
    Append(b, body);
    return b;
}

inline Bytes Pattern(size_t n, uint32_t seed = 1) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

}  // namespace transporttest
