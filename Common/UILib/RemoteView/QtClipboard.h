#pragma once
// CQtClipboard: the application's IClipboard over Qt's QClipboard.
//
// Open collects what is put; Close hands it to QClipboard in one piece, so
// other programs see one change. The formats map to MIME types:
//   CF_UNICODETEXT (13)   text/plain (the block is UTF-16LE with its NUL)
//   "HTML Format"         text/html (the block is the HTML clipboard form)
//   "PNG"                 image/png
//   CF_HDROP              text/uri-list of local files
//   other formats         application/x-halvern-format;value="<number or name>"
// (the registered names and these types: CClipboardFormatNames).
// The owner (GetOwner) is the window that emptied the clipboard, as long as
// the clipboard still holds what this object put there; 0 once another
// program (or another writer of this one) has changed it.
//
// QClipboard belongs to the user-interface thread. Reads made there see the
// clipboard itself; reads from other threads (the sharing server's dispatcher
// threads) see a copy that the user-interface thread takes at every change of
// the clipboard, so they never wait for that thread (which may itself be
// waiting for the other computer). Files are offered as text/uri-list and as
// x-special/gnome-copied-files ("copy" and the file URLs, a line each). A
// write may come from another thread (the clipboard file transfer offers its
// copies from its task): what is put is collected as plain data and handed
// to QClipboard on the user-interface thread (at once there, else by a posted
// event). Every change of the system clipboard calls the listener given to
// SetChangeListener (the view's OnClipboardChanged).
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "RemoteDisplay/Model/Clipboard.h"
#include "RemoteDisplay/Model/ClipboardFormats.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

class QMimeData;
class QObject;

namespace RemoteDisplay {

class CQtClipboard : public virtual IClipboard {
public:
    CQtClipboard();
    ~CQtClipboard() override;

    int Open(Os::HWND owner) override;
    void Close() override;
    int Empty() override;
    Os::HWND GetOwner() override;
    // One more for each write of this object (counted when it is closed) and
    // for each change made by another program.
    uint32_t GetSequenceNumber() override;
    uint32_t RegisterFormat(const char16_t* name) override;
    int IsFormatAvailable(uint32_t format) override;
    Base::SmartPtr<Base::ByteArray> GetData(uint32_t format) override;
    int SetData(uint32_t format, Base::SmartPtr<Base::ByteArray> data) override;
    bool GetDroppedFiles(std::vector<std::string>& nativePaths) override;
    int SetDroppedFiles(const std::vector<std::string>& nativePaths) override;

    // Called on every change of the system clipboard (null: none).
    void SetChangeListener(std::function<void()> listener);

private:
    struct Pending {
        std::optional<QString> text;
        std::optional<QString> html;
        QList<QUrl> urls;
        std::map<QString, QByteArray> data;
    };
    // What the clipboard holds, as a copy that any thread may read.
    struct Snapshot {
        bool hasText = false;
        QString text;
        bool hasHtml = false;
        QString html;
        QList<QUrl> urls;
        std::map<QString, QByteArray> data;  // every other MIME type
        bool ours = false;                   // what this object put there
    };
    // The system clipboard's data (user-interface thread).
    const QMimeData* Current() const;
    static bool OnUiThread();
    // The clipboard now (on the user-interface thread) or the copy taken at
    // its last change (elsewhere).
    Snapshot Read();
    // Takes the copy; on the user-interface thread.
    void TakeSnapshot();
    std::string MimeOf(uint32_t format) const;
    // Hands the data to QClipboard; on the user-interface thread.
    void Publish(Pending pending, Os::HWND owner);

    std::recursive_mutex m_mutex;
    bool m_open = false;
    Os::HWND m_owner = 0;
    Os::HWND m_emptiedBy = 0;
    uint32_t m_sequence = 0;
    std::optional<Pending> m_pending;
    const QMimeData* m_lastSet = nullptr;  // what this object put (owned by Qt)
    Os::HWND m_lastOwner = 0;
    Snapshot m_snapshot;
    CClipboardFormatNames m_formatNames;
    std::function<void()> m_listener;
    void* m_connection = nullptr;  // QMetaObject::Connection
    QObject* m_firstSnapshot = nullptr;  // the receiver of the queued first copy
};

}  // namespace RemoteDisplay
