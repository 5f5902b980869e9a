#pragma once
// CSessionClipboard: the clipboard of a Wayland desktop as the sharing side
// reaches it, through the selection calls of its remote-desktop session. A
// program in the background of a Wayland desktop sees no clipboard of its
// own; the compositor's session does.
//
// The formats map to MIME types as the application's clipboard maps them:
//   CF_UNICODETEXT (13)   text/plain;charset=utf-8 (read also UTF8_STRING,
//                         text/plain, STRING, TEXT); the block is UTF-16LE
//                         with its NUL
//   "HTML Format"         text/html (the block is the HTML clipboard form)
//   "PNG"                 image/png
//   CF_HDROP              text/uri-list of local files (offered also as
//                         x-special/gnome-copied-files)
//   other formats         application/x-halvern-format;value="<number or name>"
// (the registered names and these types: CClipboardFormatNames).
//
// Open collects what is put; Close offers it to the desktop in one piece.
// Reads ask the program that owns the clipboard for the content, at most
// kMaxClipboardBytes per format. The sequence number grows with every write
// of this object and every time another program takes the clipboard.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OsLayer/Wayland/RemoteDesktopSession.h"
#include "RemoteDisplay/Model/Clipboard.h"
#include "RemoteDisplay/Model/ClipboardFormats.h"

namespace RemoteDisplay {

class CSessionClipboard : public virtual IClipboard {
public:
    // The session whose clipboard is used now (null: none); called on every
    // operation, so a session made anew is followed.
    using SessionSource = std::function<std::shared_ptr<Os::RemoteDesktopSession>()>;
    explicit CSessionClipboard(SessionSource source);
    ~CSessionClipboard() override;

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

    // The MIME type of a format ("text/plain;charset=utf-8", ...).
    std::string MimeOf(uint32_t format);
    // The file URL list of native paths (percent-encoded, one "file://" URL a
    // line ending in CR LF), and the local paths of such a list (other
    // schemes and comment lines left out).
    static std::string UriListOf(const std::vector<std::string>& nativePaths);
    static std::vector<std::string> PathsOfUriList(const std::string& list);

private:
    Os::SessionSelection* Selection(std::shared_ptr<Os::RemoteDesktopSession>& keep);
    // The types offered now: this object's own when it owns the clipboard.
    std::vector<std::string> OfferedTypes(Os::SessionSelection* selection);
    bool ReadType(const std::string& type, std::string& bytes);
    void FollowForeignChanges();

    SessionSource m_source;
    std::recursive_mutex m_mutex;
    bool m_open = false;
    Os::HWND m_owner = 0;
    Os::HWND m_emptiedBy = 0;
    Os::HWND m_lastOwner = 0;
    // What Empty and the writes collect until Close (type -> bytes).
    std::optional<std::map<std::string, std::string>> m_pending;
    // What this object offered last, while the desktop still has it.
    std::map<std::string, std::string> m_published;
    bool m_ours = false;
    uint32_t m_sequence = 0;
    const Os::SessionSelection* m_followed = nullptr;
    uint32_t m_foreignSeen = 0;
    CClipboardFormatNames m_formatNames;
};

}  // namespace RemoteDisplay
