/*
 * Lets an outside test program drive the running Qt interface over a Unix stream socket, one text
 * command per line, answered by a line that starts with "ok" or "err". FromEnvironment opens the
 * socket, and Qt notifiers then carry control through OnAccept and OnReadable to Execute, all on
 * the event loop of the thread that owns the object. Execute finds widgets by path through Resolve
 * and sends its answer with Reply. Actions that may open a modal loop are queued, and waits poll
 * on a timer, so neither blocks the socket.
 */
#include "HVSync/TestControl.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>

#include "HVSync/OrvelleApp.h"
#include "HVSync/OrvelleDlg.h"
#include "HVSync/UiState.h"
#include "UILib/Dialog.h"
#include "UILib/MessageBox.h"
#include "UILib/UiUtil.h"
#include "UILib/Wizard.h"

namespace HVShare {

// One connection. It is held by unique_ptr in m_clients, so its address stays the same when the
// vector grows; the notifier and timer lambdas keep that raw address.
struct CTestControl::Client {
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
    // Bytes received but not yet ended by a newline; they stay here between reads.
    std::string buffer;
};

namespace {

// Keeps an answer on one line: a raw newline in a label would end the reply early, and a raw tab
// would look like the field separator of "modal".
std::string Escape(const QString& text) {
    std::string out;
    for (char c : text.toStdString()) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else out += c;
    }
    return out;
}

// The name used to address a window. An explicit hvClass property wins, then the message box test,
// and last Qt's own meta-object name, which includes the namespace if the class has one.
QString ClassOf(QWidget* widget) {
    const QVariant cls = widget->property("hvClass");
    if (cls.isValid()) return cls.toString();
    if (dynamic_cast<UILib::CMessageBox*>(widget)) return QStringLiteral("CMessageBox");
    return QString::fromLatin1(widget->metaObject()->className());
}

// Empty text gives an empty list, not a list with one empty part, so callers must check before
// they take the first element.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

// The message box comes first because it is a window too: tested later, it would yield its title
// in place of its message. Widgets of other kinds that are not windows give an empty string.
QString TextOf(QWidget* widget) {
    if (auto* box = dynamic_cast<UILib::CMessageBox*>(widget)) return UILib::ToQString(box->Text);
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
    if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) return edit->toPlainText();
    if (widget->isWindow()) return widget->windowTitle();
    return QString();
}

}  // namespace

// Returns null, meaning no test control, if the variable is unset or empty or if a socket step
// fails.
std::unique_ptr<CTestControl> CTestControl::FromEnvironment() {
    const char* path = std::getenv("HALVERN_SHARE_TEST_CONTROL");
    if (!path || !*path) return nullptr;
    sockaddr_un address{};
    // The path must fit with its terminating zero, so a length equal to the size of sun_path is
    // already too long; the strcpy below relies on this.
    if (std::strlen(path) >= sizeof(address.sun_path)) return nullptr;
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path);
    // Non-blocking, because OnAccept calls accept until it fails; on a blocking socket that last
    // call would freeze the interface.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    ::unlink(path);
    // bind creates the socket file with the permissions the umask leaves: 0777 without 0177 is
    // 0600, owner read and write only. The umask belongs to the whole process, so it is restored
    // straight after bind. The unlink before it removes a leftover file, which would make bind
    // fail.
    const mode_t old = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::umask(old);
    if (bound != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<CTestControl>(fd, path);
}

// Takes over the listening descriptor and the socket file; the destructor closes the one and
// removes the other.
CTestControl::CTestControl(int listenFd, std::string path) : m_listenFd(listenFd), m_path(std::move(path)) {
    m_acceptNotifier = new QSocketNotifier(m_listenFd, QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, [this] { OnAccept(); });
}

CTestControl::~CTestControl() {
    for (auto& client : m_clients) ::close(client->fd);
    m_clients.clear();
    ::close(m_listenFd);
    ::unlink(m_path.c_str());
}

void CTestControl::OnAccept() {
    // One notification can stand for several waiting connections, so accept until none is left.
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        struct ucred cred {};
        socklen_t len = sizeof(cred);
        // Only a peer with this process's effective user id is kept; if the credentials can't be
        // read, the connection is closed as well.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
            ::close(fd);
            continue;
        }
        auto client = std::make_unique<Client>();
        client->fd = fd;
        client->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        Client* raw = client.get();
        connect(client->notifier, &QSocketNotifier::activated, this, [this, raw] { OnReadable(raw); });
        m_clients.push_back(std::move(client));
    }
}

// Frees the client, so the caller must not touch the pointer afterwards.
void CTestControl::DropClient(Client* client) {
    client->notifier->setEnabled(false);
    // Deleted later, since this can run inside the notifier's own activated signal. It is disabled
    // first so that it no longer watches a descriptor about to be closed.
    client->notifier->deleteLater();
    ::close(client->fd);
    for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
        if (it->get() == client) {
            m_clients.erase(it);
            break;
        }
    }
}

void CTestControl::OnReadable(Client* client) {
    char data[4096];
    const ssize_t n = ::read(client->fd, data, sizeof(data));
    // Zero means the peer has closed its end; a negative result is treated the same way.
    if (n <= 0) {
        DropClient(client);
        return;
    }
    client->buffer.append(data, static_cast<size_t>(n));
    size_t end;
    // A read can hold several commands or part of one. With "page\r\nte" in the buffer, "page" is
    // executed and "te" waits for the next read.
    while ((end = client->buffer.find('\n')) != std::string::npos) {
        std::string line = client->buffer.substr(0, end);
        client->buffer.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        Execute(client, line);
    }
}

void CTestControl::Reply(Client* client, const std::string& answer) {
    const std::string line = answer + "\n";
    size_t done = 0;
    // send may take only part of the line, so continue from the first unsent byte. MSG_NOSIGNAL
    // turns a vanished peer into an error return instead of a SIGPIPE that would end the process.
    while (done < line.size()) {
        const ssize_t n = ::send(client->fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Resolves "Top/child/grandchild": the first part is the class name of a visible top-level window
// or, failing that, a wizard page name; the others are object names. Returns null as soon as a
// part isn't found.
QWidget* CTestControl::Resolve(const std::string& path) {
    const std::vector<std::string> parts = Split(path, '/');
    if (parts.empty()) return nullptr;
    const QString top = QString::fromStdString(parts[0]);
    QWidget* widget = nullptr;
    // The active modal window first, so a box over the main window wins.
    QList<QWidget*> windows;
    if (QWidget* modal = QApplication::activeModalWidget()) windows.append(modal);
    windows.append(QApplication::topLevelWidgets());
    for (QWidget* w : windows) {
        if (w->isVisible() && ClassOf(w) == top) {
            widget = w;
            break;
        }
    }
    // Pages are matched whether or not they are the current one, so a test can inspect a page
    // before it is shown. If names repeat, the last page wins.
    if (!widget) {
        if (UILib::CWizard* wizard = CUiState::get_Instance()->Wizard) {
            for (int i = 0; i < wizard->get_PageCount(); ++i) {
                UILib::CWizardPage* page = wizard->get_Page(i);
                if (UILib::ToQString(page->GetPageName()) == top) widget = page;
            }
        }
    }
    // findChild searches all descendants, so levels in between may be left out of the path.
    for (size_t i = 1; widget && i < parts.size(); ++i)
        widget = widget->findChild<QWidget*>(QString::fromStdString(parts[i]));
    return widget;
}

void CTestControl::Execute(Client* client, const std::string& line) {
    // Without a space, find gives npos, substr then takes the whole line as the command, and rest
    // is empty.
    const size_t space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
    UILib::CWizard* wizard = CUiState::get_Instance()->Wizard;
    auto currentPage = [wizard]() -> std::string {
        UILib::CWizardPage* page = wizard ? wizard->get_CurrentPage() : nullptr;
        return page ? UILib::ToQString(page->GetPageName()).toStdString() : std::string();
    };

    if (command == "page") {
        const std::string name = currentPage();
        Reply(client, name.empty() ? "err no page" : "ok " + name);
    } else if (command == "wait-page" || command == "wait-modal") {
        // Split at the last space, so the name may contain spaces: "Select Folder 500" waits up to
        // 500 ms for "Select Folder". An empty name, as in "wait-modal" followed by two spaces and
        // 500, waits until no modal window is active.
        const size_t last = rest.rfind(' ');
        if (last == std::string::npos) return Reply(client, "err usage: " + command + " NAME MS");
        const std::string name = rest.substr(0, last);
        const int ms = std::atoi(rest.c_str() + last + 1);
        const bool page = command == "wait-page";
        // What is shown now: the current page's name, or the modal window's class.
        auto shown = [page]() -> std::string {
            if (!page) {
                QWidget* modal = QApplication::activeModalWidget();
                return modal ? ClassOf(modal).toStdString() : std::string();
            }
            UILib::CWizard* w = CUiState::get_Instance()->Wizard;
            UILib::CWizardPage* current = w ? w->get_CurrentPage() : nullptr;
            return current ? UILib::ToQString(current->GetPageName()).toStdString() : std::string();
        };
        auto* timer = new QTimer(this);
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        // Runs every 20 ms until it has an answer. Meanwhile the client may have been dropped, so
        // its pointer is only compared with the live list before use. The name is tested before
        // the time, so a match seen on a late tick still counts. Commands sent after the wait run
        // at once, and their replies can arrive before this one.
        auto check = [this, client, name, ms, timer, started, shown] {
            const bool alive = std::any_of(m_clients.begin(), m_clients.end(),
                                           [client](const auto& c) { return c.get() == client; });
            const std::string now = shown();
            if (alive && now == name) Reply(client, "ok " + name);
            else if (alive && started->elapsed() > ms) Reply(client, "err timeout on " + now);
            else if (alive) return;
            timer->stop();
            timer->deleteLater();
        };
        connect(timer, &QTimer::timeout, this, check);
        timer->start(20);
    } else if (command == "text" || command == "state" || command == "rect" || command == "click" ||
               command == "type" || command == "grab" || command == "minimise") {
        std::string target = rest;
        std::string argument;
        // Only these two take an argument after the path. It starts after the first space, so text
        // to type may itself contain spaces.
        if (command == "type" || command == "grab") {
            const size_t sp = rest.find(' ');
            target = rest.substr(0, sp);
            argument = sp == std::string::npos ? std::string() : rest.substr(sp + 1);
        }
        QWidget* widget = Resolve(target);
        QAction* action = nullptr;
        // A QAction is not a widget, so Resolve can't find it. It is looked up by the last path
        // part under the window or page named by the first.
        if (!widget && command == "click") {
            const std::vector<std::string> parts = Split(target, '/');
            QWidget* owner = parts.size() > 1 ? Resolve(parts[0]) : nullptr;
            if (owner) action = owner->findChild<QAction*>(QString::fromStdString(parts.back()));
        }
        if (!widget && !action) return Reply(client, "err no " + target);
        if (command == "text") {
            Reply(client, "ok " + Escape(TextOf(widget)));
        } else if (command == "state") {
            auto* button = qobject_cast<QAbstractButton*>(widget);
            std::ostringstream out;
            // Flags print as 0 or 1, and checked is 0 for a widget that isn't a button. A typical
            // answer is "ok visible=1 enabled=1 checked=0 minimised=0".
            out << "ok visible=" << widget->isVisible() << " enabled=" << widget->isEnabled()
                << " checked=" << (button && button->isChecked()) << " minimised=" << widget->window()->isMinimized();
            Reply(client, out.str());
        } else if (command == "minimise") {
            widget->window()->showMinimized();
            Reply(client, widget->window()->isMinimized() ? "ok" : "err not minimised");
        } else if (command == "rect") {
            // Global coordinates of the top left corner, then width and height.
            const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
            std::ostringstream out;
            out << "ok " << origin.x() << " " << origin.y() << " " << widget->width() << " " << widget->height();
            Reply(client, out.str());
        } else if (command == "click") {
            QPointer<QWidget> guard(widget);
            QPointer<QAction> actionGuard(action);
            // Queued, because a click may open a modal dialog whose loop would hold back the reply
            // until it closed. The "ok" thus means queued, not done. The guards turn null if the
            // target is destroyed first.
            QTimer::singleShot(0, this, [guard, actionGuard] {
                if (actionGuard) actionGuard->trigger();
                else if (auto* button = qobject_cast<QAbstractButton*>(guard.data())) button->click();
            });
            Reply(client, "ok");
        } else if (command == "type") {
            // Replaces the whole content. On a line edit, setText emits textChanged but not
            // textEdited.
            if (auto* edit = qobject_cast<QLineEdit*>(widget)) edit->setText(QString::fromStdString(argument));
            else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) plain->setPlainText(QString::fromStdString(argument));
            else return Reply(client, "err not an edit");
            Reply(client, "ok");
        } else {
            Reply(client, widget->grab().save(QString::fromStdString(argument), "PNG") ? "ok" : "err grab");
        }
    } else if (command == "modal") {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return Reply(client, "err no modal");
        // Three fields split by tabs: class, title, text. For a plain dialog the text is the
        // window title again.
        Reply(client, "ok " + ClassOf(modal).toStdString() + "\t" + Escape(modal->windowTitle()) + "\t" +
                          Escape(TextOf(modal)));
    } else if (command == "answer") {
        auto* dialog = dynamic_cast<UILib::CDialog*>(QApplication::activeModalWidget());
        if (!dialog) return Reply(client, "err no modal");
        const int id = std::atoi(rest.c_str());
        QPointer<QWidget> guard(dialog);
        // Queued and guarded like a click, so the reply doesn't depend on what the command sets
        // off.
        QTimer::singleShot(0, this, [guard, id] {
            if (auto* d = dynamic_cast<UILib::CDialog*>(guard.data())) d->SendCommand(id);
        });
        Reply(client, "ok");
    } else if (command == "close") {
        COrvelleApp* app = COrvelleApp::get_Instance();
        if (!app || !app->MainDialog) return Reply(client, "err no main window");
        QPointer<QWidget> guard(app->MainDialog);
        // close() goes through the window's close event, so its handler can still ask a question
        // or refuse.
        QTimer::singleShot(0, this, [guard] {
            if (guard) guard->close();
        });
        Reply(client, "ok");
    } else {
        Reply(client, "err unknown command " + command);
    }
}

}  // namespace HVShare
