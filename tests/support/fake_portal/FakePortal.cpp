#include "FakePortal.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

namespace hvtest {

namespace {

constexpr const char* kName = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";

constexpr const char* kXml = R"(<node>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectDevices"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="NotifyPointerMotionAbsolute"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="u" direction="in"/><arg type="d" direction="in"/><arg type="d" direction="in"/></method>
    <method name="NotifyPointerButton"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <method name="NotifyPointerAxisDiscrete"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="u" direction="in"/><arg type="i" direction="in"/></method>
    <method name="NotifyKeyboardKeysym"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <method name="NotifyKeyboardKeycode"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <property name="version" type="u" access="read"/>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="SelectSources"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="OpenPipeWireRemote"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="h" direction="out"/></method>
    <property name="version" type="u" access="read"/>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Clipboard">
    <method name="RequestClipboard"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/></method>
    <method name="SetSelection"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/></method>
    <method name="SelectionWrite"><arg type="o" direction="in"/><arg type="u" direction="in"/><arg type="h" direction="out"/></method>
    <method name="SelectionWriteDone"><arg type="o" direction="in"/><arg type="u" direction="in"/><arg type="b" direction="in"/></method>
    <method name="SelectionRead"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="h" direction="out"/></method>
    <signal name="SelectionOwnerChanged"><arg type="o"/><arg type="a{sv}"/></signal>
    <signal name="SelectionTransfer"><arg type="o"/><arg type="s"/><arg type="u"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed"><arg type="a{sv}"/></signal>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
    <signal name="Response"><arg type="u"/><arg type="a{sv}"/></signal>
  </interface>
</node>)";

std::string SenderPart(const char* sender) {
    std::string s = sender && sender[0] == ':' ? sender + 1 : (sender ? sender : "");
    for (char& c : s)
        if (c == '.') c = '_';
    return s;
}

std::string StringOption(GVariant* options, const char* key) {
    const gchar* v = nullptr;
    if (options && g_variant_lookup(options, key, "&s", &v) && v) return v;
    return {};
}

uint32_t UIntOption(GVariant* options, const char* key) {
    guint32 v = 0;
    if (options && g_variant_lookup(options, key, "u", &v)) return v;
    return 0;
}

// A connection to this session's PipeWire daemon, as the portal hands one out.
int PipeWireSocket() {
    const char* dir = std::getenv("PIPEWIRE_RUNTIME_DIR");
    if (!dir || !*dir) dir = std::getenv("XDG_RUNTIME_DIR");
    const char* name = std::getenv("PIPEWIRE_REMOTE");
    const std::string path = std::string(dir ? dir : "") + "/" + (name && *name ? name : "pipewire-0");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

}  // namespace

struct FakePortal::Internals {
    Options options;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* node = nullptr;
    std::vector<guint> registrations;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Call> calls;
    int dialogs = 0;
    std::vector<std::string> offered, given;
    std::string validToken;
    int tokens = 0;
    struct Session {
        std::string path, sender;
        bool persist = false;
        bool restored = false;
    };
    std::vector<Session> sessions;
    std::vector<std::string> closed;
    // The clipboard.
    std::vector<std::string> foreignTypes;
    std::string foreignContent;
    std::vector<std::string> sessionTypes;
    std::map<uint32_t, int> transferEnds;  // serial -> the end the paste reads
    std::map<uint32_t, bool> transferDone;
    uint32_t serials = 0;
    std::vector<std::thread> writers;

    Session* FindSession(const std::string& path) {
        for (Session& s : sessions)
            if (s.path == path) return &s;
        return nullptr;
    }

    void Emit(const std::string& destination, const std::string& path, const char* interface, const char* name,
              GVariant* parameters) {
        g_dbus_connection_emit_signal(connection, destination.c_str(), path.c_str(), interface, name, parameters,
                                      nullptr);
    }

    // Answers a request method with its Request object, then its Response.
    void Respond(GDBusMethodInvocation* invocation, GVariant* options, uint32_t code, GVariant* results) {
        const char* sender = g_dbus_method_invocation_get_sender(invocation);
        const std::string path =
            std::string(kPath) + "/request/" + SenderPart(sender) + "/" + StringOption(options, "handle_token");
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
        Emit(sender, path, "org.freedesktop.portal.Request", "Response", g_variant_new("(u@a{sv})", code, results));
    }

    void OnCall(const char* sender, const char* path, const char* interface, const char* method, GVariant* parameters,
                GDBusMethodInvocation* invocation);
    GVariant* OnProperty(const char* interface, const char* name);
};

namespace {

GVariant* EmptyDict() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

void HandleCall(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface, const gchar* method,
                GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    static_cast<FakePortal::Internals*>(data)->OnCall(sender, path, interface, method, parameters, invocation);
}

GVariant* HandleProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name,
                         GError**, gpointer data) {
    return static_cast<FakePortal::Internals*>(data)->OnProperty(interface, name);
}

const GDBusInterfaceVTable kVTable = {HandleCall, HandleProperty, nullptr, {nullptr}};


}  // namespace

GVariant* FakePortal::Internals::OnProperty(const char* interface, const char* name) {
    const std::string i = interface, n = name;
    if (i == "org.freedesktop.portal.RemoteDesktop" && !options.remoteDesktop) return nullptr;
    if (i == "org.freedesktop.portal.Clipboard" && !options.clipboard) return nullptr;
    if (i == "org.freedesktop.portal.RemoteDesktop") {
        if (n == "version") return g_variant_new_uint32(options.remoteDesktopVersion);
        if (n == "AvailableDeviceTypes") return g_variant_new_uint32(7);
    } else if (i == "org.freedesktop.portal.ScreenCast") {
        if (n == "version") return g_variant_new_uint32(4);
        if (n == "AvailableSourceTypes") return g_variant_new_uint32(1);
        if (n == "AvailableCursorModes") return g_variant_new_uint32(options.cursorModes);
    } else if (i == "org.freedesktop.portal.Clipboard" && n == "version") {
        return g_variant_new_uint32(1);
    }
    return nullptr;
}

void FakePortal::Internals::OnCall(const char* sender, const char* path, const char* interface, const char* method,
                                   GVariant* parameters, GDBusMethodInvocation* invocation) {
    const std::string m = method, objectPath = path;
    {
        gchar* text = g_variant_print(parameters, FALSE);
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back(Call{interface, m, text});
        g_free(text);
    }
    changed.notify_all();
    auto done = [&] {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        changed.notify_all();
    };
    if (objectPath != kPath) {
        // Close of a session.
        if (m == "Close") {
            std::lock_guard<std::mutex> guard(mutex);
            if (FindSession(objectPath)) closed.push_back(objectPath);
        }
        done();
        return;
    }
    GVariant* options = nullptr;
    if (std::string(interface) == "org.freedesktop.DBus.Properties") {
        // Property reads are answered here, so that they are logged as calls.
        const gchar* i = nullptr;
        const gchar* n = nullptr;
        g_variant_get(parameters, "(&s&s)", &i, &n);
        GVariant* value = m == "Get" ? OnProperty(i, n) : nullptr;
        if (value)
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        else
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownProperty",
                                                       "no such property");
        changed.notify_all();
        return;
    }
    if (m == "CreateSession") {
        g_variant_get(parameters, "(@a{sv})", &options);
        const std::string session =
            std::string(kPath) + "/session/" + SenderPart(sender) + "/" + StringOption(options, "session_handle_token");
        {
            std::lock_guard<std::mutex> guard(mutex);
            sessions.push_back(Session{session, sender});
        }
        // The session's object, for its Close.
        const guint id = g_dbus_connection_register_object(
            connection, session.c_str(), g_dbus_node_info_lookup_interface(node, "org.freedesktop.portal.Session"),
            &kVTable, this, nullptr, nullptr);
        if (id) registrations.push_back(id);
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
        Respond(invocation, options, 0, g_variant_builder_end(&results));
    } else if (m == "SelectDevices") {
        const gchar* session = nullptr;
        g_variant_get(parameters, "(&o@a{sv})", &session, &options);
        const std::string token = StringOption(options, "restore_token");
        {
            std::lock_guard<std::mutex> guard(mutex);
            offered.push_back(token);
            if (Session* s = FindSession(session)) {
                s->persist = UIntOption(options, "persist_mode") == 2;
                s->restored = !token.empty() && token == validToken;
            }
        }
        Respond(invocation, options, 0, EmptyDict());
    } else if (m == "SelectSources") {
        g_variant_get(parameters, "(&o@a{sv})", nullptr, &options);
        Respond(invocation, options, 0, EmptyDict());
    } else if (m == "Start") {
        const gchar* session = nullptr;
        g_variant_get(parameters, "(&o&s@a{sv})", &session, nullptr, &options);
        uint32_t code = 0;
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
        {
            std::lock_guard<std::mutex> guard(mutex);
            Session* s = FindSession(session);
            if (!s || !s->restored) {
                ++dialogs;
                code = this->options.dialogAnswer;
            }
            if (code == 0) {
                g_variant_builder_add(&results, "{sv}", "devices", g_variant_new_uint32(3));
                GVariantBuilder streams;
                g_variant_builder_init(&streams, G_VARIANT_TYPE("a(ua{sv})"));
                for (const Stream& st : this->options.streams) {
                    GVariantBuilder props;
                    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
                    if (st.positioned)
                        g_variant_builder_add(&props, "{sv}", "position", g_variant_new("(ii)", st.x, st.y));
                    g_variant_builder_add(&props, "{sv}", "size", g_variant_new("(ii)", st.width, st.height));
                    g_variant_builder_add(&props, "{sv}", "source_type", g_variant_new_uint32(1));
                    g_variant_builder_add(&streams, "(u@a{sv})", st.node, g_variant_builder_end(&props));
                }
                g_variant_builder_add(&results, "{sv}", "streams", g_variant_builder_end(&streams));
                if (s && s->persist) {
                    validToken = "token-" + std::to_string(++tokens);
                    given.push_back(validToken);
                    g_variant_builder_add(&results, "{sv}", "restore_token", g_variant_new_string(validToken.c_str()));
                }
            }
        }
        Respond(invocation, options, code, g_variant_builder_end(&results));
    } else if (m == "OpenPipeWireRemote" || m == "SelectionWrite" || m == "SelectionRead") {
        int fd = -1;
        if (m == "OpenPipeWireRemote") {
            fd = PipeWireSocket();
        } else {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) == 0) {
                std::lock_guard<std::mutex> guard(mutex);
                if (m == "SelectionWrite") {
                    guint32 serial = 0;
                    g_variant_get(parameters, "(&ou)", nullptr, &serial);
                    transferEnds[serial] = fds[0];
                    fd = fds[1];
                } else {
                    // The other program writes its content and closes.
                    writers.emplace_back([w = fds[1], bytes = foreignContent] {
                        size_t off = 0;
                        while (off < bytes.size()) {
                            const ssize_t n = ::write(w, bytes.data() + off, bytes.size() - off);
                            if (n <= 0) break;
                            off += static_cast<size_t>(n);
                        }
                        ::close(w);
                    });
                    fd = fds[0];
                }
            }
        }
        if (fd < 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed", "no descriptor");
        } else {
            GUnixFDList* list = g_unix_fd_list_new_from_array(&fd, 1);  // takes fd
            g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), list);
            g_object_unref(list);
        }
        changed.notify_all();
    } else if (m == "SetSelection") {
        g_variant_get(parameters, "(&o@a{sv})", nullptr, &options);
        const gchar** types = nullptr;
        std::vector<std::string> list;
        if (g_variant_lookup(options, "mime_types", "^a&s", &types) && types) {
            for (const gchar** t = types; *t; ++t) list.push_back(*t);
            g_free(types);
        }
        {
            std::lock_guard<std::mutex> guard(mutex);
            sessionTypes = list;
        }
        done();
    } else if (m == "SelectionWriteDone") {
        guint32 serial = 0;
        gboolean ok = FALSE;
        g_variant_get(parameters, "(&oub)", nullptr, &serial, &ok);
        {
            std::lock_guard<std::mutex> guard(mutex);
            transferDone[serial] = ok;
        }
        done();
    } else {
        done();  // the input, RequestClipboard
    }
    if (options) g_variant_unref(options);
}

FakePortal::FakePortal() : FakePortal(Options{}) {}

FakePortal::FakePortal(Options options) : m_in(std::make_unique<Internals>()) { m_in->options = std::move(options); }

FakePortal::~FakePortal() {
    Internals& in = *m_in;
    if (in.loop) {
        GSource* quit = g_idle_source_new();
        g_source_set_callback(
            quit,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<Internals*>(data);
                for (guint id : self->registrations) g_dbus_connection_unregister_object(self->connection, id);
                g_main_loop_quit(self->loop);
                return G_SOURCE_REMOVE;
            },
            &in, nullptr);
        g_source_attach(quit, in.context);
        g_source_unref(quit);
        if (in.thread.joinable()) in.thread.join();
    }
    if (in.connection) {
        g_dbus_connection_close_sync(in.connection, nullptr, nullptr);
        g_object_unref(in.connection);
    }
    for (std::thread& t : in.writers) t.join();
    for (auto& [serial, fd] : in.transferEnds) ::close(fd);
    if (in.node) g_dbus_node_info_unref(in.node);
    if (in.loop) g_main_loop_unref(in.loop);
    if (in.context) g_main_context_unref(in.context);
}

bool FakePortal::Start() {
    Internals& in = *m_in;
    GError* error = nullptr;
    in.node = g_dbus_node_info_new_for_xml(kXml, &error);
    if (!in.node) {
        m_error = error ? error->message : "bad interface description";
        g_clear_error(&error);
        return false;
    }
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address) {
        in.connection = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
    }
    if (!in.connection) {
        m_error = std::string("no session bus: ") + (error ? error->message : "?");
        g_clear_error(&error);
        return false;
    }
    g_dbus_connection_set_exit_on_close(in.connection, FALSE);
    in.context = g_main_context_new();
    in.loop = g_main_loop_new(in.context, FALSE);
    std::promise<std::string> registered;
    std::future<std::string> result = registered.get_future();
    in.thread = std::thread([&in, &registered] {
        g_main_context_push_thread_default(in.context);
        std::string why;
        auto add = [&](const char* path, const char* interface) {
            GError* e = nullptr;
            const guint id = g_dbus_connection_register_object(
                in.connection, path, g_dbus_node_info_lookup_interface(in.node, interface), &kVTable, &in, nullptr, &e);
            if (!id && why.empty()) why = e ? e->message : "cannot register";
            g_clear_error(&e);
            if (id) in.registrations.push_back(id);
        };
        add(kPath, "org.freedesktop.DBus.Properties");
        if (in.options.remoteDesktop) add(kPath, "org.freedesktop.portal.RemoteDesktop");
        add(kPath, "org.freedesktop.portal.ScreenCast");
        if (in.options.clipboard) add(kPath, "org.freedesktop.portal.Clipboard");
        registered.set_value(why);
        g_main_loop_run(in.loop);
        g_main_context_pop_thread_default(in.context);
    });
    m_error = result.get();
    if (!m_error.empty()) return false;
    GVariant* reply = g_dbus_connection_call_sync(in.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", kName, 4u), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    guint32 answer = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    if (answer != 1) {
        m_error = "the portal's name is taken";
        return false;
    }
    return true;
}

void FakePortal::SetStreams(std::vector<Stream> streams) {
    std::lock_guard<std::mutex> guard(m_in->mutex);
    m_in->options.streams = std::move(streams);
}

std::vector<FakePortal::Call> FakePortal::Calls() const {
    std::lock_guard<std::mutex> guard(m_in->mutex);
    return m_in->calls;
}

std::vector<FakePortal::Call> FakePortal::CallsOf(const std::string& method) const {
    std::vector<Call> out;
    for (const Call& c : Calls())
        if (c.method == method) out.push_back(c);
    return out;
}

bool FakePortal::WaitForCalls(const std::string& method, size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock<std::mutex> lock(m_in->mutex);
    return m_in->changed.wait_for(lock, bound, [&] {
        size_t n = 0;
        for (const Call& c : m_in->calls) n += c.method == method;
        return n >= count;
    });
}

int FakePortal::Dialogs() const {
    std::lock_guard<std::mutex> guard(m_in->mutex);
    return m_in->dialogs;
}

std::vector<std::string> FakePortal::OfferedTokens() const {
    std::lock_guard<std::mutex> guard(m_in->mutex);
    return m_in->offered;
}

std::vector<std::string> FakePortal::GivenTokens() const {
    std::lock_guard<std::mutex> guard(m_in->mutex);
    return m_in->given;
}

std::vector<std::string> FakePortal::Sessions() const {
    std::lock_guard<std::mutex> guard(m_in->mutex);
    std::vector<std::string> out;
    for (const Internals::Session& s : m_in->sessions) out.push_back(s.path);
    return out;
}

std::vector<std::string> FakePortal::ClosedSessions() const {
    std::lock_guard<std::mutex> guard(m_in->mutex);
    return m_in->closed;
}

bool FakePortal::CloseNewestSession() {
    std::string path, sender;
    {
        std::lock_guard<std::mutex> guard(m_in->mutex);
        if (m_in->sessions.empty()) return false;
        path = m_in->sessions.back().path;
        sender = m_in->sessions.back().sender;
    }
    m_in->Emit(sender, path, "org.freedesktop.portal.Session", "Closed", g_variant_new("(@a{sv})", EmptyDict()));
    return g_dbus_connection_flush_sync(m_in->connection, nullptr, nullptr) != FALSE;
}

bool FakePortal::SetForeignSelection(const std::vector<std::string>& mimeTypes, const std::string& content) {
    std::string path, sender;
    {
        std::lock_guard<std::mutex> guard(m_in->mutex);
        if (m_in->sessions.empty()) return false;
        path = m_in->sessions.back().path;
        sender = m_in->sessions.back().sender;
        m_in->foreignTypes = mimeTypes;
        m_in->foreignContent = content;
    }
    GVariantBuilder types;
    g_variant_builder_init(&types, G_VARIANT_TYPE("as"));
    for (const std::string& t : mimeTypes) g_variant_builder_add(&types, "s", t.c_str());
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "mime_types", g_variant_builder_end(&types));
    g_variant_builder_add(&options, "{sv}", "session_is_owner", g_variant_new_boolean(FALSE));
    m_in->Emit(sender, kPath, "org.freedesktop.portal.Clipboard", "SelectionOwnerChanged",
               g_variant_new("(o@a{sv})", path.c_str(), g_variant_builder_end(&options)));
    return g_dbus_connection_flush_sync(m_in->connection, nullptr, nullptr) != FALSE;
}

bool FakePortal::Paste(const std::string& mimeType, std::string& content) {
    content.clear();
    std::string path, sender;
    uint32_t serial = 0;
    {
        std::lock_guard<std::mutex> guard(m_in->mutex);
        if (m_in->sessions.empty()) return false;
        path = m_in->sessions.back().path;
        sender = m_in->sessions.back().sender;
        serial = ++m_in->serials;
    }
    m_in->Emit(sender, kPath, "org.freedesktop.portal.Clipboard", "SelectionTransfer",
               g_variant_new("(osu)", path.c_str(), mimeType.c_str(), serial));
    g_dbus_connection_flush_sync(m_in->connection, nullptr, nullptr);
    int fd = -1;
    {
        std::unique_lock<std::mutex> lock(m_in->mutex);
        m_in->changed.wait_for(lock, std::chrono::seconds(30), [&] {
            return m_in->transferEnds.count(serial) != 0 || m_in->transferDone.count(serial) != 0;
        });
        auto it = m_in->transferEnds.find(serial);
        if (it != m_in->transferEnds.end()) {
            fd = it->second;
            m_in->transferEnds.erase(it);
        }
    }
    if (fd >= 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<size_t>(n));
        ::close(fd);
    }
    std::unique_lock<std::mutex> lock(m_in->mutex);
    m_in->changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_in->transferDone.count(serial) != 0; });
    auto done = m_in->transferDone.find(serial);
    return fd >= 0 && done != m_in->transferDone.end() && done->second;
}

std::vector<std::string> FakePortal::SessionSelectionTypes() const {
    std::lock_guard<std::mutex> guard(m_in->mutex);
    return m_in->sessionTypes;
}

}  // namespace hvtest
