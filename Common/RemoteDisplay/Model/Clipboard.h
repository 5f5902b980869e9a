#pragma once
// IClipboard: the local clipboard as the clipboard records see it, in Windows
// terms (numbered formats holding blocks of bytes, registered format names,
// the dropped-files list). The desktop application implements it over Qt's
// QClipboard; CMemoryClipboard keeps everything in memory (tests, and
// programs without a desktop).
//
// Like the Windows clipboard it is opened by one owner at a time: Open fails
// while it is open, and every other operation requires it open (they answer
// 0 or null otherwise).
//
// The formats the system itself puts and takes (ClipboardFormats.h has the
// conversions):
//   CF_UNICODETEXT (13)  UTF-16LE text with its terminating NUL
//   CF_DIB (8)           BITMAPINFOHEADER, colour masks or table, pixels
//   "PNG"                a PNG file
//   "HTML Format"        the UTF-8 HTML clipboard form with its header offsets
// Dropped files are named by native (Linux) absolute paths here; the records
// turn them into Windows-form paths through the drive map.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Base/ByteArray.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "OsLayer/Sync/Messages.h"
#include "RemoteDisplay/Model/ClipboardFormats.h"

namespace RemoteDisplay {

class IClipboard : public virtual Base::Object {
public:
    // 1 when the clipboard is now open for `owner` (0 for none); 0 when it is
    // open already.
    virtual int Open(Os::HWND owner) = 0;
    // Closes it (nothing when it is not open).
    virtual void Close() = 0;
    // Removes every format and the dropped files; 0 when not open. The
    // window that opened the clipboard becomes its owner.
    virtual int Empty() = 0;
    // The window that last emptied the clipboard (0 for none, or when another
    // program changed it since).
    virtual Os::HWND GetOwner() { return 0; }

    // The number of a registered format name (the same number for the same
    // name, case-insensitive, from 0xC000 on: CClipboardFormatNames); 0 for
    // a null or empty name. Needs no open clipboard.
    virtual uint32_t RegisterFormat(const char16_t* name) = 0;

    // Whether the format is present (CF_HDROP: whether files are dropped).
    virtual int IsFormatAvailable(uint32_t format) = 0;
    // The whole block of a format; null when absent or not open.
    virtual Base::SmartPtr<Base::ByteArray> GetData(uint32_t format) = 0;
    // Puts a block under a format, replacing one already there; 0 when not
    // open, for format 0 or CF_HDROP, or for a null block.
    virtual int SetData(uint32_t format, Base::SmartPtr<Base::ByteArray> data) = 0;

    // The dropped files (CF_HDROP) as native absolute paths, in order; false
    // when not open or when there are none.
    virtual bool GetDroppedFiles(std::vector<std::string>& nativePaths) = 0;
    // Offers files as dropped files; 0 when not open or for an empty list.
    virtual int SetDroppedFiles(const std::vector<std::string>& nativePaths) = 0;

    // A number that grows by 1 with every change of the content (an Empty,
    // a SetData or a SetDroppedFiles that succeeded); needs no open clipboard.
    virtual uint32_t GetSequenceNumber() = 0;
};

class CMemoryClipboard : public virtual IClipboard {
public:
    CMemoryClipboard();
    ~CMemoryClipboard() override;

    int Open(Os::HWND owner) override;
    void Close() override;
    int Empty() override;
    Os::HWND GetOwner() override;
    uint32_t RegisterFormat(const char16_t* name) override;
    int IsFormatAvailable(uint32_t format) override;
    Base::SmartPtr<Base::ByteArray> GetData(uint32_t format) override;
    int SetData(uint32_t format, Base::SmartPtr<Base::ByteArray> data) override;
    bool GetDroppedFiles(std::vector<std::string>& nativePaths) override;
    int SetDroppedFiles(const std::vector<std::string>& nativePaths) override;
    uint32_t GetSequenceNumber() override;

    // For tests: whether the clipboard is open now, the formats present in
    // ascending order, and how many times it was opened.
    bool IsOpen() const;
    std::vector<uint32_t> Formats() const;
    int OpenCount() const;

private:
    mutable std::mutex m_mutex;
    bool m_open;
    Os::HWND m_owner;
    Os::HWND m_clipboardOwner;
    int m_openCount;
    uint32_t m_sequence = 0;
    std::map<uint32_t, Base::SmartPtr<Base::ByteArray>> m_formats;
    std::vector<std::string> m_files;
    CClipboardFormatNames m_formatNames;
};

}  // namespace RemoteDisplay
