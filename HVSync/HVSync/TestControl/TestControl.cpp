/*
 * Lets a test program drive the user interface over a Unix socket, one text command per line,
 * answered by a line that begins with ok or err. A socket notifier leads to OnAccept, then
 * OnReadable cuts the incoming bytes into lines, Execute finds the widget through Resolve and
 * Reply sends the answer. It runs on the Qt event loop, so a command that may open a modal window
 * is queued and answered first. Clients are known by raw pointers whose lifetime is tied to
 * m_clients, so a callback that fires later must check that its client is still in that list.
 */
#include "HVSync/TestControl/TestControl.h"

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
#include <QAbstractItemView>
#include <QAbstractItemModel>
#include <QComboBox>
#include <QKeySequence>
#include <QWindow>
#include <QTreeView>
#include <QtTest/QTest>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>

#include "HVSync/Shell/ShellApp.h"
#include "HVSync/Shell/OrvelleDlg.h"
#include "HVSync/Shell/UiState.h"
#include "UILib/Kit/Dialog.h"
#include "UILib/Kit/MessageBox.h"
#include "UILib/Kit/UiUtil.h"
#include "UILib/Kit/Wizard.h"

namespace HVShare {

// One accepted connection. m_clients owns it through a unique_ptr, so its address stays the same
// while the container grows, and lambdas may hold a raw pointer until DropClient erases it.
struct CTestControl::Client {
    // Closed explicitly by DropClient or the destructor of CTestControl; destroying a Client does
    // not close it.
    int fd = -1;
    // A child of the CTestControl, not owned by this struct.
    QSocketNotifier* notifier = nullptr;
    // Bytes received but not yet run: whatever follows the last newline waits here for the next
    // read.
    std::string buffer;
};

namespace {

// A Wayland client does not know where its windows are on the screen: the
// rectangles in screen pixels are an X11 matter.
bool ScreenPositionsKnown() { return !QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }
constexpr const char* kNoScreenPositions = "err no screen positions on Wayland";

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

// The name by which a window is addressed and reported. An hvClass property wins, so a widget can
// choose its name; a message box comes next, and otherwise Qt's meta-object name is used, which
// includes the namespace and, for a class without Q_OBJECT, is that of its nearest base that has
// one.
QString ClassOf(QWidget* widget) {
    const QVariant cls = widget->property("hvClass");
    if (cls.isValid()) return cls.toString();
    if (dynamic_cast<UILib::CMessageBox*>(widget)) return QStringLiteral("CMessageBox");
    return QString::fromLatin1(widget->metaObject()->className());
}

// An empty text gives no parts, and a trailing separator adds none: "a/b/" gives "a" and "b". An
// empty part in the middle is kept.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

// The first matching type decides, so the order matters: a message box must be tested before the
// window case, or its title would be returned instead of its message. A widget of another kind
// that is not a window gives an empty text.
QString TextOf(QWidget* widget) {
    if (auto* box = dynamic_cast<UILib::CMessageBox*>(widget)) return UILib::ToQString(box->Text);
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
    if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) return edit->toPlainText();
    if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->currentText();
    if (widget->isWindow()) return widget->windowTitle();
    return QString();
}

// The file views (folder trees and file lists) list folders on threads of
// their own: before their rows are read, what they list is finished (their
// WaitForListings, on the view or a widget around it).
void FinishListings(QObject* object) {
    // Climbs through the parents because the method may belong to a widget around the view. The
    // lookup by name needs no knowledge of the view classes here, and the direct connection makes
    // the call finish before the loop goes on.
    for (QObject* o = object; o; o = o->parent())
        if (o->metaObject()->indexOfMethod("WaitForListings()") >= 0)
            QMetaObject::invokeMethod(o, "WaitForListings", Qt::DirectConnection);
}

// The item of a tree view at the texts `path` ("T1/T2/..."), each looked up
// among the children of the one before, from the top; every item on the way
// is expanded (and its children fetched). Invalid when a text is not there.
QModelIndex FindTreeItem(QTreeView* tree, const std::string& path) {
    QAbstractItemModel* model = tree->model();
    if (!model) return QModelIndex();
    QModelIndex parent;
    const std::vector<std::string> texts = Split(path, '/');
    // For "T1/T2", the first pass looks for T1 among the top rows and expands it, the second looks
    // for T2 below T1 and leaves it as it was. The invalid parent of the first pass stands for the
    // root of the model.
    for (size_t i = 0; i < texts.size(); ++i) {
        // Fetching has to come before the wait, since it may start the listing that FinishListings
        // then waits for; the rows are counted after both.
        if (model->canFetchMore(parent)) model->fetchMore(parent);
        FinishListings(tree);
        const QString wanted = QString::fromStdString(texts[i]);
        QModelIndex found;
        for (int row = 0; row < model->rowCount(parent) && !found.isValid(); ++row) {
            const QModelIndex child = model->index(row, 0, parent);
            if (model->data(child, Qt::DisplayRole).toString() == wanted) found = child;
        }
        if (!found.isValid()) return QModelIndex();
        // The last item is not expanded, so selecting or ticking a folder does not open it.
        if (i + 1 < texts.size()) tree->expand(found);
        parent = found;
    }
    return parent;
}

// The item of a list or tree view at the texts `path` ("T1/T2/..." from the
// top; a list's rows are all at the top). Invalid when a text is not there.
QModelIndex FindViewItem(QAbstractItemView* view, const std::string& path) {
    if (auto* tree = qobject_cast<QTreeView*>(view)) return FindTreeItem(tree, path);
    QAbstractItemModel* model = view->model();
    // Outside a tree there is no level below the top, so a path with a slash cannot match.
    if (!model || path.find('/') != std::string::npos) return QModelIndex();
    FinishListings(view);
    const QString wanted = QString::fromStdString(path);
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex child = model->index(row, 0);
        if (model->data(child, Qt::DisplayRole).toString() == wanted) return child;
    }
    return QModelIndex();
}

// The item view of P: P itself, else the visible one among its children (a
// file list shows its rows in one of several views).
QAbstractItemView* ItemViewOf(QWidget* widget) {
    if (auto* view = qobject_cast<QAbstractItemView*>(widget)) return view;
    // The search covers nested children too. Hidden views are passed over because their rows are
    // not what the user sees.
    for (QAbstractItemView* view : widget->findChildren<QAbstractItemView*>())
        if (view->isVisible()) return view;
    return nullptr;
}

// Whether the core's cable or network channel has its peer.
bool AnyChannelConnected() {
    // Either channel may be null, which counts as not connected. The cable is asked first, and the
    // network channel is not looked at when the cable has its peer.
    Base::SmartPtr<CUiState> ui = CUiState::get_Instance();
    Base::SmartPtr<Transports::CCommunicationChannel> cable = ui->get_CableChannel();
    if (cable && cable->GetStatus() == Transports::ChannelStatusPeerConnected) return true;
    Base::SmartPtr<Transports::CMultiChannel> network = ui->get_NetworkChannel();
    return network && network->GetStatus() == Transports::ChannelStatusPeerConnected;
}

}  // namespace

// Returns null when the variable is unset or empty, or when the socket cannot be set up, so a
// caller has to be ready for no test control at all.
std::unique_ptr<CTestControl> CTestControl::FromEnvironment() {
    const char* path = std::getenv("HALVERN_SHARE_TEST_CONTROL");
    if (!path || !*path) return nullptr;
    sockaddr_un address{};
    // The path must leave room for its terminating null, which is what lets the strcpy below stay
    // within sun_path.
    if (std::strlen(path) >= sizeof(address.sun_path)) return nullptr;
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    ::unlink(path);
    // 0600 from the start, without touching the process's umask.
    const int bound = ::fchmod(fd, 0600) == 0 ? ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) : -1;
    // If fchmod failed, bound is -1 and the socket was not bound at all, so no socket file with
    // wider rights is left behind.
    if (bound != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return nullptr;
    }
    // From here the object owns the descriptor and the socket file, and its destructor closes the
    // one and removes the other.
    return std::make_unique<CTestControl>(fd, path);
}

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
    // One notification can stand for several waiting connections, so they are taken until accept4
    // fails. The listening socket is non-blocking, which makes the call return instead of hanging
    // when none is left.
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        struct ucred cred {};
        socklen_t len = sizeof(cred);
        // The kernel reports the user at the other end. A connection from a user other than the
        // one this process runs as is closed without an answer, and the loop goes on to the next.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
            ::close(fd);
            continue;
        }
        auto client = std::make_unique<Client>();
        client->fd = fd;
        client->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        Client* raw = client.get();
        // The lambda keeps a raw pointer, which is valid because DropClient disables this notifier
        // before it destroys the Client.
        connect(client->notifier, &QSocketNotifier::activated, this, [this, raw] { OnReadable(raw); });
        m_clients.push_back(std::move(client));
    }
}

// After this call the pointer is dangling, so a caller must return without touching the client
// again.
void CTestControl::DropClient(Client* client) {
    // The notifier is switched off before the descriptor is closed, because the system may hand
    // the same number to the next file opened. It is deleted later, not here, since this can run
    // inside its own activated signal.
    client->notifier->setEnabled(false);
    client->notifier->deleteLater();
    ::close(client->fd);
    for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
        if (it->get() == client) {
            m_clients.erase(it);
            break;
        }
    }
}

// Takes at most 4096 bytes per call; the notifier fires again while more is waiting. With
// "page\nte" received, "page" is run and "te" stays in the buffer until its newline comes.
void CTestControl::OnReadable(Client* client) {
    char data[4096];
    const ssize_t n = ::read(client->fd, data, sizeof(data));
    if (n <= 0) {
        DropClient(client);
        return;
    }
    client->buffer.append(data, static_cast<size_t>(n));
    size_t end;
    while ((end = client->buffer.find('\n')) != std::string::npos) {
        std::string line = client->buffer.substr(0, end);
        // The line is taken out of the buffer before it is run, so the buffer already holds just
        // what follows it.
        client->buffer.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        Execute(client, line);
    }
}

void CTestControl::Reply(Client* client, const std::string& answer) {
    const std::string line = answer + "\n";
    size_t done = 0;
    // send may accept part of the line, so it is repeated from where it stopped. MSG_NOSIGNAL
    // turns a vanished peer into an error return instead of a SIGPIPE that would end the process.
    // A failed send gives up the rest of the answer; dropping the client is left to OnReadable.
    while (done < line.size()) {
        const ssize_t n = ::send(client->fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Turns "TOP/NAME/NAME" into a widget, or null. TOP is the class name of a visible top-level
// window or else the name of a wizard page; the parts after it are Qt object names. The result is
// not owned and may be destroyed once the event loop runs, so queued work has to hold it in a
// QPointer.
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
    if (!widget) {
        // Tried when no visible window has that class. The page need not be the current one, so
        // controls on pages not yet shown can be reached as well.
        if (UILib::CWizard* wizard = CUiState::get_Instance()->Wizard) {
            for (int i = 0; i < wizard->get_PageCount(); ++i) {
                UILib::CWizardPage* page = wizard->get_Page(i);
                if (UILib::ToQString(page->GetPageName()) == top) widget = page;
            }
        }
    }
    // findChild looks through the whole subtree, so levels between two names may be left out. A
    // missing name makes widget null and ends the loop.
    for (size_t i = 1; widget && i < parts.size(); ++i)
        widget = widget->findChild<QWidget*>(QString::fromStdString(parts[i]));
    return widget;
}

// Where the path P ends in "P ARGUMENT": the longest text before a blank
// that names a widget (page names hold blanks: "Connect Wifi/1115 1234");
// the first blank when none does; npos without a blank.
size_t CTestControl::TargetEnd(const std::string& rest) {
    size_t best = std::string::npos;
    // In "Connect Wifi/1115 1234" the blanks are at 7 and 17. "Connect" names nothing and "Connect
    // Wifi/1115" names a widget, so the answer is 17 and the argument is "1234". Taking the
    // longest match keeps the blank in the page name from cutting the path short.
    for (size_t at = rest.find(' '); at != std::string::npos; at = rest.find(' ', at + 1))
        if (Resolve(rest.substr(0, at))) best = at;
    return best != std::string::npos ? best : rest.find(' ');
}

// Splits the line at its first blank into the command and the rest; without a blank the rest is
// empty. Except for the two wait commands, the reply is sent before this returns, and for queued
// actions "ok" means accepted, not finished.
void CTestControl::Execute(Client* client, const std::string& line) {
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
        // The time is what follows the last blank, as names may hold blanks: "wait-page Connect
        // Wifi 5000" waits up to 5000 ms for "Connect Wifi".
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
            // The wizard is fetched anew at each poll, since it may have been opened, closed or
            // replaced while waiting.
            UILib::CWizard* w = CUiState::get_Instance()->Wizard;
            UILib::CWizardPage* current = w ? w->get_CurrentPage() : nullptr;
            return current ? UILib::ToQString(current->GetPageName()).toStdString() : std::string();
        };
        auto* timer = new QTimer(this);
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        // Waiting by timer keeps the event loop running, without which the awaited page or window
        // could not appear. It also means that later commands from the same client can be answered
        // before this one.
        auto check = [this, client, name, ms, timer, started, shown] {
            // The client may have been dropped meanwhile. Its pointer is merely compared here, not
            // followed, and if it is gone the timer is cleaned up without a reply.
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
        // Polls every 20 ms. The first check comes after the first interval, even when the name
        // already matches.
        timer->start(20);
    } else if (command == "text" || command == "state" || command == "rect" || command == "click" ||
               command == "type" || command == "grab" || command == "minimise" || command == "has-focus") {
        std::string target = rest;
        std::string argument;
        // These two take an argument after the path. For the others the whole rest is the path, so
        // blanks in it need no special care.
        if (command == "type" || command == "grab") {
            const size_t sp = TargetEnd(rest);
            target = rest.substr(0, sp);
            argument = sp == std::string::npos ? std::string() : rest.substr(sp + 1);
        }
        QWidget* widget = Resolve(target);
        QAction* action = nullptr;
        // Menu and toolbar actions are not widgets, so Resolve cannot find them. The action is
        // searched by object name under the first part of the path; parts in between are not
        // consulted.
        if (!widget && command == "click") {
            const std::vector<std::string> parts = Split(target, '/');
            QWidget* owner = parts.size() > 1 ? Resolve(parts[0]) : nullptr;
            if (owner) action = owner->findChild<QAction*>(QString::fromStdString(parts.back()));
        }
        // Only click can get past this line without a widget, which is why the other branches use
        // it unchecked.
        if (!widget && !action) return Reply(client, "err no " + target);
        if (command == "text") {
            Reply(client, "ok " + Escape(TextOf(widget)));
        } else if (command == "state") {
            auto* button = qobject_cast<QAbstractButton*>(widget);
            std::ostringstream out;
            // The flags are written as 0 or 1. For a widget that is not a button, checked is 0;
            // minimised is about the window around the widget.
            out << "ok visible=" << widget->isVisible() << " enabled=" << widget->isEnabled()
                << " checked=" << (button && button->isChecked()) << " minimised=" << widget->window()->isMinimized();
            Reply(client, out.str());
        } else if (command == "has-focus") {
            Reply(client, widget->hasFocus() ? "ok 1" : "ok 0");
        } else if (command == "minimise") {
            widget->window()->showMinimized();
            Reply(client, widget->window()->isMinimized() ? "ok" : "err not minimised");
        } else if (command == "rect") {
            if (!ScreenPositionsKnown()) return Reply(client, kNoScreenPositions);
            const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
            std::ostringstream out;
            out << "ok " << origin.x() << " " << origin.y() << " " << widget->width() << " " << widget->height();
            Reply(client, out.str());
        } else if (command == "click") {
            // The click may open a modal window with an event loop of its own, which would hold
            // back the reply until that window closes, so it is queued. The guarded pointers
            // become null if the target is destroyed before then, and nothing is clicked.
            QPointer<QWidget> guard(widget);
            QPointer<QAction> actionGuard(action);
            QTimer::singleShot(0, this, [guard, actionGuard] {
                if (actionGuard) actionGuard->trigger();
                else if (auto* button = qobject_cast<QAbstractButton*>(guard.data())) button->click();
            });
            Reply(client, "ok");
        } else if (command == "type") {
            // Replaces the whole content without key events. A line edit then emits textChanged
            // but not textEdited, so code that listens for the latter does not notice.
            if (auto* edit = qobject_cast<QLineEdit*>(widget)) edit->setText(QString::fromStdString(argument));
            else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) plain->setPlainText(QString::fromStdString(argument));
            else return Reply(client, "err not an edit");
            Reply(client, "ok");
        } else {
            // The argument is the file to write, as PNG whatever its extension. The widget paints
            // itself into the picture, so this needs no screen position and also works on Wayland.
            Reply(client, widget->grab().save(QString::fromStdString(argument), "PNG") ? "ok" : "err grab");
        }
    } else if (command == "connected") {
        Reply(client, AnyChannelConnected() ? "ok 1" : "ok 0");
    } else if (command == "rows") {
        QWidget* widget = Resolve(rest);
        if (!widget) return Reply(client, "err no " + rest);
        QAbstractItemView* view = ItemViewOf(widget);
        if (!view || !view->model()) return Reply(client, "err not a list or tree");
        FinishListings(view);
        QAbstractItemModel* model = view->model();
        auto* tree = qobject_cast<QTreeView*>(view);
        std::string shown, selected;
        // Depth first; a tree's children only under expanded items.
        std::vector<QModelIndex> pending;
        // Rows go onto the stack in reverse so that they come off in display order. With A
        // expanded over A1 and A2, followed by B, the output is A, A1, A2, B.
        for (int row = model->rowCount() - 1; row >= 0; --row) pending.push_back(model->index(row, 0));
        while (!pending.empty()) {
            const QModelIndex item = pending.back();
            pending.pop_back();
            const std::string text = Escape(model->data(item, Qt::DisplayRole).toString());
            shown += (shown.empty() ? "" : "\t") + text;
            // A selected text brings its own leading tab, so with A1 selected the answer ends in
            // "selected=", a tab and "A1", and with no selection it ends right after the equals
            // sign.
            if (view->selectionModel() && view->selectionModel()->isSelected(item)) selected += "\t" + text;
            if (tree && tree->isExpanded(item))
                for (int row = model->rowCount(item) - 1; row >= 0; --row) pending.push_back(model->index(row, 0, item));
        }
        Reply(client, "ok " + shown + "\tselected=" + selected);
    } else if (command == "focus") {
        QWidget* widget = QApplication::focusWidget();
        if (!widget) return Reply(client, "err no focus");
        Reply(client, "ok " + ClassOf(widget).toStdString() + "\t" + Escape(TextOf(widget)));
    } else if (command == "value") {
        auto* bar = qobject_cast<QProgressBar*>(Resolve(rest));
        if (!bar) return Reply(client, "err no progress bar " + rest);
        std::ostringstream out;
        out << "ok " << bar->value() << " " << bar->minimum() << " " << bar->maximum();
        Reply(client, out.str());
    } else if (command == "item-rect") {
        const size_t sp = TargetEnd(rest);
        if (sp == std::string::npos) return Reply(client, "err usage: item-rect P TEXT");
        if (!ScreenPositionsKnown()) return Reply(client, kNoScreenPositions);
        const std::string target = rest.substr(0, sp);
        const std::string text = rest.substr(sp + 1);
        QWidget* widget = Resolve(target);
        if (!widget) return Reply(client, "err no " + target);
        if (qobject_cast<QMenuBar*>(widget) || qobject_cast<QMenu*>(widget)) {
            // A menu bar's title or a menu's item, by its text ("&View").
            QRect place;
            for (QAction* action : widget->actions()) {
                // The text must match in full, with the ampersand that marks the shortcut letter.
                // Hidden actions are skipped, as they have no place on the screen.
                if (action->text() != QString::fromStdString(text) || !action->isVisible()) continue;
                if (auto* bar = qobject_cast<QMenuBar*>(widget)) place = bar->actionGeometry(action);
                else place = static_cast<QMenu*>(widget)->actionGeometry(action);
            }
            if (place.isEmpty()) return Reply(client, "err no item " + text);
            const QPoint origin = widget->mapToGlobal(place.topLeft());
            std::ostringstream out;
            out << "ok " << origin.x() << " " << origin.y() << " " << place.width() << " " << place.height();
            return Reply(client, out.str());
        }
        QAbstractItemView* view = ItemViewOf(widget);
        if (!view) return Reply(client, "err not a list or tree");
        const QModelIndex item = FindViewItem(view, text);
        if (!item.isValid()) return Reply(client, "err no item " + text);
        // Scrolling comes first because visualRect depends on the scroll position. The rectangle
        // is then cut to the viewport: an item 300 wide in a viewport 200 wide is reported as 200
        // at most, so a click at its centre lands on the visible part.
        view->scrollTo(item);
        const QRect shown = view->visualRect(item).intersected(view->viewport()->rect());
        if (shown.isEmpty()) return Reply(client, "err item not shown " + text);
        const QPoint origin = view->viewport()->mapToGlobal(shown.topLeft());
        std::ostringstream out;
        out << "ok " << origin.x() << " " << origin.y() << " " << shown.width() << " " << shown.height();
        Reply(client, out.str());
    } else if (command == "key" || command == "combo" || command == "tree-select" || command == "tree-check") {
        // P, then the rest: the key sequence, the item data, the item path (and 0|1).
        const size_t sp = TargetEnd(rest);
        if (sp == std::string::npos) return Reply(client, "err usage: " + command + " P ...");
        const std::string target = rest.substr(0, sp);
        std::string argument = rest.substr(sp + 1);
        QWidget* widget = Resolve(target);
        if (!widget) return Reply(client, "err no " + target);
        QPointer<QWidget> guard(widget);
        if (command == "key") {
            const QKeySequence sequence(QString::fromStdString(argument), QKeySequence::PortableText);
            // A sequence can hold several key strokes, and one that Qt does not recognise refuses
            // the whole. An empty sequence is refused too, before anything is queued.
            bool known = !sequence.isEmpty();
            for (int i = 0; i < sequence.count(); ++i) known = known && sequence[i].key() != Qt::Key_unknown;
            if (!known) return Reply(client, "err bad key " + argument);
            // Queued, as a click: a key may open a modal window.
            QTimer::singleShot(0, this, [guard, sequence] {
                if (!guard) return;
                // Its window active and the focus on it, then the keys through
                // the window system's path, where shortcuts are matched.
                QWidget* window = guard->window();
                window->activateWindow();
                QApplication::setActiveWindow(window);
                guard->setFocus(Qt::OtherFocusReason);
                if (QWindow* handle = window->windowHandle()) QTest::keySequence(handle, sequence);
                else QTest::keySequence(guard.data(), sequence);
            });
            return Reply(client, "ok");
        }
        if (command == "combo") {
            auto* combo = qobject_cast<QComboBox*>(widget);
            if (!combo) return Reply(client, "err not a combo box");
            const QString wanted = QString::fromStdString(argument);
            int index = -1;
            // Item data is tried before the shown text, so a test can pick an entry by a value
            // that does not change with the language. The first match wins.
            for (int i = 0; i < combo->count() && index < 0; ++i)
                if (combo->itemData(i).toString() == wanted) index = i;
            if (index < 0) index = combo->findText(wanted);
            if (index < 0) return Reply(client, "err no item " + argument);
            QTimer::singleShot(0, this, [guard, index] {
                auto* c = qobject_cast<QComboBox*>(guard.data());
                if (!c) return;
                c->setCurrentIndex(index);
                // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the
                // user, so it is emitted by hand to run the slots connected to it.
                emit c->activated(index);
            });
            return Reply(client, "ok");
        }
        auto* tree = qobject_cast<QTreeView*>(widget);
        if (!tree || !tree->model()) return Reply(client, "err not a tree");
        int wantChecked = -1;
        if (command == "tree-check") {
            // The state follows the last blank, so item texts may hold blanks: "T1/My Files 1"
            // means the path "T1/My Files" and the state 1. Without a blank the state is empty and
            // refused, so the cut below has a real position.
            const size_t last = argument.rfind(' ');
            const std::string state = last == std::string::npos ? std::string() : argument.substr(last + 1);
            if (state != "0" && state != "1") return Reply(client, "err usage: tree-check P T1/T2/... 0|1");
            wantChecked = state == "1" ? 1 : 0;
            argument = argument.substr(0, last);
        }
        const QModelIndex item = FindTreeItem(tree, argument);
        if (!item.isValid()) return Reply(client, "err no item " + argument);
        if (command == "tree-select") {
            tree->scrollTo(item);
            tree->setCurrentIndex(item);
            return Reply(client, "ok");
        }
        // A toggle at a time (through the model, as the view's indicator does)
        // until the box shows the state asked for.
        const Qt::CheckState wanted = wantChecked ? Qt::Checked : Qt::Unchecked;
        // The state is read before it is written, so a box that is already right is left alone. A
        // partly checked box equals neither wanted state and is therefore written to.
        for (int i = 0; i < 3; ++i) {
            const QVariant state = tree->model()->data(item, Qt::CheckStateRole);
            if (!state.isValid()) return Reply(client, "err no check box");
            if (static_cast<Qt::CheckState>(state.toInt()) == wanted) return Reply(client, "ok");
            tree->model()->setData(item, wanted, Qt::CheckStateRole);
        }
        // The loop reads before each write, so the outcome of the third write is still to be
        // looked at here.
        const bool done = static_cast<Qt::CheckState>(tree->model()->data(item, Qt::CheckStateRole).toInt()) == wanted;
        Reply(client, done ? "ok" : "err state unchanged");
    } else if (command == "modal") {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return Reply(client, "err no modal");
        // Three fields parted by tabs: class, title and text. Escaping the last two keeps a tab or
        // line break in them from being taken for a separator.
        Reply(client, "ok " + ClassOf(modal).toStdString() + "\t" + Escape(modal->windowTitle()) + "\t" +
                          Escape(TextOf(modal)));
    } else if (command == "answer") {
        // The cast also gives null for a modal window that is not a CDialog, such as a plain Qt
        // dialog, and that is answered like no modal at all.
        auto* dialog = dynamic_cast<UILib::CDialog*>(QApplication::activeModalWidget());
        if (!dialog) return Reply(client, "err no modal");
        const int id = std::atoi(rest.c_str());
        QPointer<QWidget> guard(dialog);
        // Queued because the command may close the dialog or open another. The dialog is looked up
        // again through the guard, as it may be gone by then.
        QTimer::singleShot(0, this, [guard, id] {
            if (auto* d = dynamic_cast<UILib::CDialog*>(guard.data())) d->SendCommand(id);
        });
        Reply(client, "ok");
    } else if (command == "close" && !rest.empty()) {
        QWidget* widget = Resolve(rest);
        if (!widget) return Reply(client, "err no " + rest);
        // The path may name a control inside a window; it is the window around it that is closed.
        QPointer<QWidget> guard(widget->window());
        QTimer::singleShot(0, this, [guard] {
            if (guard) guard->close();
        });
        Reply(client, "ok");
    } else if (command == "close") {
        // Without a path, close is aimed at the main window, even if another window is active.
        CShellApp* app = CShellApp::get_Instance();
        if (!app || !app->MainDialog) return Reply(client, "err no main window");
        QPointer<QWidget> guard(app->MainDialog);
        QTimer::singleShot(0, this, [guard] {
            if (guard) guard->close();
        });
        Reply(client, "ok");
    } else {
        Reply(client, "err unknown command " + command);
    }
}

}  // namespace HVShare
