/*
 * Presents Qt's clipboard through open, empty, set and close calls in the Win32 style, with
 * support for callers outside the user-interface thread. A writer collects formats in m_pending
 * between Open and Close; Close then hands the set to Publish on the application's thread. Readers
 * on that thread fetch the live content, while others get m_snapshot, which is renewed at each
 * change signal and after each Publish. m_sequence counts changes, and this object's own writes
 * are counted in Close instead of at the signal.
 */
#include "UILib/RemoteView/QtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>
#include <QUrl>

#include "OsLayer/Win32Values.h"
#include "RemoteDisplay/Model/ClipboardFormats.h"

namespace RemoteDisplay {

using Base::SmartPtr;

namespace {

// QGuiApplication::clipboard needs a GUI application, so with a plain QCoreApplication, or none,
// the result is null and Open fails.
QClipboard* SystemClipboard() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

SmartPtr<Base::ByteArray> FromQt(const QByteArray& bytes) {
    return new Base::ByteArray(bytes.constData(), static_cast<uint64_t>(bytes.size()));
}

}  // namespace

CQtClipboard::CQtClipboard() {
    if (QClipboard* cb = SystemClipboard()) {
        if (OnUiThread()) {
            // The first copy is taken once the event loop turns: reading the
            // system clipboard asks its owner over the display connection,
            // which would hold back the first window by milliseconds. Until
            // then other threads read an empty clipboard (no link exists yet
            // at that point of a start); this thread always reads it live.
            m_firstSnapshot = new QObject();
            // m_firstSnapshot is the context object of the queued call: deleting it cancels the
            // call, so the captured this is not used after destruction.
            QMetaObject::invokeMethod(m_firstSnapshot, [this]() { TakeSnapshot(); }, Qt::QueuedConnection);
        }
        // This connection has no context object that would end it, so its handle is kept for the
        // destructor to disconnect.
        auto* connection = new QMetaObject::Connection(QObject::connect(cb, &QClipboard::dataChanged, [this, cb]() {
            // The copy is renewed before the listener runs, so a thread that the listener wakes
            // already reads the new content.
            TakeSnapshot();
            {
                // This object's own writes were counted when they were closed.
                std::lock_guard<std::recursive_mutex> g(m_mutex);
                if (!m_lastSet || cb->mimeData() != m_lastSet) ++m_sequence;
            }
            // Called after the lock is released, so other threads are not held up while the
            // listener works.
            if (m_listener) m_listener();
        }));
        m_connection = connection;
    }
}

CQtClipboard::~CQtClipboard() {
    delete m_firstSnapshot;  // a first copy not yet taken is dropped with it
    if (m_connection) {
        auto* connection = static_cast<QMetaObject::Connection*>(m_connection);
        QObject::disconnect(*connection);
        delete connection;
    }
}

void CQtClipboard::SetChangeListener(std::function<void()> listener) { m_listener = std::move(listener); }

bool CQtClipboard::OnUiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Has to run on the user-interface thread, because it reads Qt's clipboard. The content is
// gathered without the lock, since fetching it may wait for another program; only the final
// exchange is locked.
void CQtClipboard::TakeSnapshot() {
    Snapshot copy;
    const QMimeData* data = Current();
    if (data) {
        copy.hasText = data->hasText();
        if (copy.hasText) copy.text = data->text();
        copy.hasHtml = data->hasHtml();
        if (copy.hasHtml) copy.html = data->html();
        if (data->hasUrls()) copy.urls = data->urls();
        for (const QString& type : data->formats()) {
            // These three types are already held in their own fields, so GetData and
            // IsFormatAvailable must look there and not in the data map.
            if (type == QLatin1String("text/plain") || type == QLatin1String("text/html") ||
                type == QLatin1String("text/uri-list"))
                continue;
            copy.data[type] = data->data(type);
        }
    }
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    // Ownership is decided by identity: the clipboard still holds the very object that Publish
    // handed over.
    copy.ours = data && m_lastSet && data == m_lastSet;
    m_snapshot = std::move(copy);
}

CQtClipboard::Snapshot CQtClipboard::Read() {
    if (!OnUiThread()) {
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        return m_snapshot;
    }
    TakeSnapshot();
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    return m_snapshot;
}

// The mutex is held only during the call; m_open is what keeps the clipboard reserved until Close.
// A second Open fails even on the same thread, although the mutex is recursive.
int CQtClipboard::Open(Os::HWND owner) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    if (m_open || !SystemClipboard()) return 0;
    m_open = true;
    m_owner = owner;
    return 1;
}

void CQtClipboard::Publish(Pending pending, Os::HWND owner) {
    QClipboard* cb = SystemClipboard();
    if (!cb) return;
    auto* data = new QMimeData();
    if (pending.text) data->setText(*pending.text);
    if (pending.html) data->setHtml(*pending.html);
    if (!pending.urls.isEmpty()) {
        data->setUrls(pending.urls);
        QByteArray copied = "copy";
        for (const QUrl& url : pending.urls) copied += "\n" + url.toEncoded();
        data->setData(QStringLiteral("x-special/gnome-copied-files"), copied);
    }
    // Written last, so raw bytes stored under a type that was set above replace that value.
    for (auto& [type, bytes] : pending.data) data->setData(type, bytes);
    {
        // Set before the change is announced, so that a listener already
        // sees this object as the writer.
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        m_lastSet = data;
        m_lastOwner = owner;
    }
    cb->setMimeData(data);  // Qt takes it
    // Renews the copy directly, so that other threads do not depend on when the change signal
    // arrives.
    TakeSnapshot();
}

void CQtClipboard::Close() {
    std::optional<Pending> pending;
    Os::HWND owner = 0;
    {
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        if (!m_open) return;
        m_open = false;
        // The swap leaves m_pending empty for the next Open. It stays without a value here if
        // nothing was emptied or set, and then Close only ends the reservation.
        pending.swap(m_pending);
        owner = m_emptiedBy;
        // Counted now even if publishing is queued: the caller sees the new number right after
        // Close, while other threads still read the old snapshot until the queued call has run.
        if (pending) ++m_sequence;
    }
    if (!pending) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    if (QThread::currentThread() == app->thread()) {
        Publish(std::move(*pending), owner);
    } else {
        // The object must outlive the event: it is the application's one
        // clipboard, made and destroyed on the user-interface thread.
        QMetaObject::invokeMethod(
            app, [this, p = std::move(*pending), owner]() mutable { Publish(std::move(p), owner); },
            Qt::QueuedConnection);
    }
}

// Starts a new pending set and drops what was collected since Open. The system clipboard keeps its
// content until Close publishes.
int CQtClipboard::Empty() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    if (!m_open) return 0;
    m_pending.emplace();
    m_emptiedBy = m_owner;
    return 1;
}

uint32_t CQtClipboard::GetSequenceNumber() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    return m_sequence;
}

Os::HWND CQtClipboard::GetOwner() {
    // Read comes first and takes its own lock, so the mutex is not held during a live fetch.
    const bool ours = Read().ours;
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    if (!ours) return 0;
    return m_lastOwner;
}

uint32_t CQtClipboard::RegisterFormat(const char16_t* name) { return m_formatNames.Register(name); }

std::string CQtClipboard::MimeOf(uint32_t format) const {
    if (format == Win32::CF_UNICODETEXT) return "text/plain";
    return m_formatNames.MimeOf(format);
}

// The object belongs to Qt and may go with the next change, so callers copy what they need at
// once.
const QMimeData* CQtClipboard::Current() const {
    QClipboard* cb = SystemClipboard();
    return cb ? cb->mimeData() : nullptr;
}

int CQtClipboard::IsFormatAvailable(uint32_t format) {
    if (!m_open) return 0;
    if (format == Win32::CF_HDROP) {
        // Files count as available only if at least one URL is local; a copied web link alone
        // gives 0.
        std::vector<std::string> files;
        return GetDroppedFiles(files) ? 1 : 0;
    }
    const Snapshot data = Read();
    if (format == Win32::CF_UNICODETEXT) return data.hasText ? 1 : 0;
    const std::string mime = MimeOf(format);
    if (mime == "text/html") return data.hasHtml ? 1 : 0;
    return data.data.count(QString::fromStdString(mime)) ? 1 : 0;
}

SmartPtr<Base::ByteArray> CQtClipboard::GetData(uint32_t format) {
    if (!m_open || format == 0 || format == Win32::CF_HDROP) return nullptr;
    const Snapshot data = Read();
    if (format == Win32::CF_UNICODETEXT) {
        if (!data.hasText) return nullptr;
        const std::u16string text = data.text.toStdU16String();
        return MakeUnicodeTextBlock(Base::String(text.c_str()));
    }
    const std::string mime = MimeOf(format);
    if (mime == "text/html") {
        if (!data.hasHtml) return nullptr;
        // HTML is wrapped into the clipboard's HTML block here; SetData does the reverse and keeps
        // only the fragment.
        return MakeHtmlFormat(data.html.toStdString());
    }
    auto it = data.data.find(QString::fromStdString(mime));
    if (it == data.data.end()) return nullptr;
    return FromQt(it->second);
}

// Needs Open and a pending set, normally from Empty. Formats add up over several calls, and a
// repeated format replaces its earlier value. Nothing reaches Qt before Close.
int CQtClipboard::SetData(uint32_t format, SmartPtr<Base::ByteArray> block) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    if (!m_open || !m_pending || format == 0 || format == Win32::CF_HDROP || !block) return 0;
    const qsizetype size = static_cast<qsizetype>(block->get_Length());
    if (format == Win32::CF_UNICODETEXT) {
        const Base::String text = ReadUnicodeTextBlock(block.Get());
        // A null text is stored as an empty string, so the text format is still offered.
        m_pending->text = text.IsNull() ? QString() : QString::fromStdU16String(text.c_str());
        return 1;
    }
    const std::string mime = MimeOf(format);
    if (mime == "text/html") {
        HtmlClipboardParts parts;
        if (!block->get_Data() || !ParseHtmlFormat(block->get_Data(), static_cast<size_t>(size), parts)) return 0;
        m_pending->html = QString::fromStdString(parts.fragment);
        return 1;
    }
    const char* bytes = reinterpret_cast<const char*>(block->get_Data());
    // A block without data becomes an empty entry, which still makes the format available.
    m_pending->data[QString::fromStdString(mime)] = QByteArray(bytes ? bytes : "", bytes ? size : 0);
    return 1;
}

bool CQtClipboard::GetDroppedFiles(std::vector<std::string>& nativePaths) {
    nativePaths.clear();
    if (!m_open) return false;
    const Snapshot data = Read();
    for (const QUrl& url : data.urls)
        if (url.isLocalFile()) nativePaths.push_back(url.toLocalFile().toStdString());
    return !nativePaths.empty();
}

int CQtClipboard::SetDroppedFiles(const std::vector<std::string>& nativePaths) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    if (!m_open || nativePaths.empty()) return 0;
    // Unlike SetData, this works without a preceding Empty: it starts the pending set itself and
    // records the owner. An existing set keeps its other formats, and only its file list is
    // replaced.
    if (!m_pending) {
        m_pending.emplace();
        m_emptiedBy = m_owner;
    }
    m_pending->urls.clear();
    for (const std::string& p : nativePaths) m_pending->urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p)));
    return 1;
}

}  // namespace RemoteDisplay
