/*
 * Captures one fixed screen area repeatedly into a frame buffer it owns. Initialize drops any
 * earlier capture, opens the new one and lets Prepare size the buffer; GrabFrame then refills that
 * memory, so a frame's contents last only until the next grab or Release.
 */
#include "RemoteDisplay/Model/CaptureContext.h"

#include <span>

namespace RemoteDisplay {

CGDICaptureContext::CGDICaptureContext() : m_initialised(0), m_rect{0, 0, 0, 0} {}

CGDICaptureContext::~CGDICaptureContext() { Release(); }

uint32_t CGDICaptureContext::get_Width() const {
    // The right edge is exclusive, unlike the inclusive corners of CDisplayRect, so no 1 is added.
    return m_initialised ? static_cast<uint32_t>(m_rect.right - m_rect.left) : 0;
}

uint32_t CGDICaptureContext::get_Height() const {
    return m_initialised ? static_cast<uint32_t>(m_rect.bottom - m_rect.top) : 0;
}

int CGDICaptureContext::Initialize(const std::string& displayName, const Win32::RECT* rect,
                                   Os::CaptureMethod method) {
    // Runs before the argument checks, so even a call with a bad rectangle ends the previous
    // capture.
    Release();
    if (!rect || rect->right <= rect->left || rect->bottom <= rect->top) return 0;
    if (!m_capture.Initialize(displayName, method)) {
        Release();
        return 0;
    }
    return Prepare(rect);
}

int CGDICaptureContext::Initialize(std::shared_ptr<Os::DisplayConnection> connection, const Win32::RECT* rect,
                                   Os::CaptureMethod method) {
    Release();
    if (!rect || !connection || rect->right <= rect->left || rect->bottom <= rect->top) return 0;
    if (!m_capture.Initialize(std::move(connection), method)) {
        Release();
        return 0;
    }
    return Prepare(rect);
}

int CGDICaptureContext::Prepare(const Win32::RECT* rect) {
    // Widening before subtracting avoids 32-bit overflow and handles negative origins: left -1920
    // and right 0 give 1920.
    uint64_t w = static_cast<uint64_t>(static_cast<int64_t>(rect->right) - rect->left);
    uint64_t h = static_cast<uint64_t>(static_cast<int64_t>(rect->bottom) - rect->top);
    // The frame memory is made once per area, like the DIB section.
    try {
        m_frame.assign(w * h * 4, 0);
    } catch (const std::bad_alloc&) {
        Release();
        return 0;
    }
    // Set only once the memory exists, because the size getters and GrabFrame rely on the flag.
    m_rect = *rect;
    m_initialised = 1;
    return 1;
}

int CGDICaptureContext::Release() {
    m_capture.Release();
    m_frame.clear();
    // Clearing alone would keep the capacity; this asks for the memory to be given back.
    m_frame.shrink_to_fit();
    m_rect = Win32::RECT{0, 0, 0, 0};
    m_initialised = 0;
    return 1;
}

bool CGDICaptureContext::GrabFrame() {
    if (!m_initialised) return false;
    size_t stride = static_cast<size_t>(get_Width()) * 4;
    return m_capture.Grab(m_rect, std::span<uint8_t>(m_frame.data(), m_frame.size()), stride);
}

}  // namespace RemoteDisplay
