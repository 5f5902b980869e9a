#pragma once
// The pointer's shape and position: the XFixes cursor image, the stand-in for
// the cursor information of desktop duplication.
#include <cstdint>
#include <string>
#include <vector>

#include "OsLayer/Display/DisplayConnection.h"

namespace Os {

struct CursorImage {
    int32_t x = 0;  // the pointer's position, root window coordinates
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t xhot = 0;  // the hot spot, inside the image
    uint32_t yhot = 0;
    // Changes whenever the cursor's shape changes; equal serials mean the
    // same shape.
    uint32_t serial = 0;
    // The cursor's name where it was made from a named theme cursor
    // ("left_ptr"), else empty.
    std::string name;
    // width * height values 0xAARRGGBB, rows top-down, premultiplied alpha
    // (UnpremultiplyArgb gives straight alpha).
    std::vector<uint32_t> argb;
};

// The current cursor. False (last error ERROR_NOT_SUPPORTED) without the
// XFixes extension, ERROR_NOT_READY when the connection is lost,
// ERROR_GEN_FAILURE when the server fails.
bool GetCursorImage(DisplayConnection& connection, CursorImage& cursor);

// The pointer's position on the root window.
bool GetPointerPosition(DisplayConnection& connection, int32_t& x, int32_t& y);

}  // namespace Os
