#include "RemoteDisplay/Model/Clipboard.h"

#include "OsLayer/Win32Values.h"

namespace RemoteDisplay {

CMemoryClipboard::CMemoryClipboard() : m_open(false), m_owner(0), m_clipboardOwner(0), m_openCount(0) {}

CMemoryClipboard::~CMemoryClipboard() = default;

int CMemoryClipboard::Open(Os::HWND owner) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_open) return 0;
    m_open = true;
    m_owner = owner;
    ++m_openCount;
    return 1;
}

void CMemoryClipboard::Close() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_open = false;
    m_owner = 0;
}

int CMemoryClipboard::Empty() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_open) return 0;
    m_formats.clear();
    m_files.clear();
    m_clipboardOwner = m_owner;
    ++m_sequence;
    return 1;
}

Os::HWND CMemoryClipboard::GetOwner() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_clipboardOwner;
}

uint32_t CMemoryClipboard::RegisterFormat(const char16_t* name) { return m_formatNames.Register(name); }

int CMemoryClipboard::IsFormatAvailable(uint32_t format) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (format == Win32::CF_HDROP) return m_files.empty() ? 0 : 1;
    return m_formats.count(format) ? 1 : 0;
}

Base::SmartPtr<Base::ByteArray> CMemoryClipboard::GetData(uint32_t format) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_open) return nullptr;
    auto it = m_formats.find(format);
    return it == m_formats.end() ? nullptr : it->second;
}

int CMemoryClipboard::SetData(uint32_t format, Base::SmartPtr<Base::ByteArray> data) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_open || format == 0 || format == Win32::CF_HDROP || !data) return 0;
    m_formats[format] = data;
    ++m_sequence;
    return 1;
}

bool CMemoryClipboard::GetDroppedFiles(std::vector<std::string>& nativePaths) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_open || m_files.empty()) return false;
    nativePaths = m_files;
    return true;
}

int CMemoryClipboard::SetDroppedFiles(const std::vector<std::string>& nativePaths) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_open || nativePaths.empty()) return 0;
    m_files = nativePaths;
    ++m_sequence;
    return 1;
}

uint32_t CMemoryClipboard::GetSequenceNumber() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_sequence;
}

bool CMemoryClipboard::IsOpen() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_open;
}

std::vector<uint32_t> CMemoryClipboard::Formats() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<uint32_t> out;
    for (const auto& [format, data] : m_formats) out.push_back(format);
    return out;
}

int CMemoryClipboard::OpenCount() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_openCount;
}

}  // namespace RemoteDisplay
