// A process asking its user's service manager for its scope: the fake
// systemd on a bus of its own, a manager on its private socket (a direct
// D-Bus server of the test's own), and managers that answer what a local
// user's planted socket may answer (nothing, refusals, garbage, oversized
// or foreign-endian messages, a connection that ends).
#include "AdvancedPlatform/UserScope.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-id128.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DbusMock.h"
#include "SilentSocket.h"
#include "TempDir.h"

using AdvancedPlatform::CUserScopeRequest;
using hvtest::BusValue;
using hvtest::DbusMock;
namespace fs = std::filesystem;

namespace {

constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";

// The request is always about the calling process, here the test itself: with pid 4321 the name
// "HVShare" gives "app-HVShare-4321.scope".
std::string OwnScope(const std::string& name) { return "app-" + name + "-" + std::to_string(::getpid()) + ".scope"; }

// The caller owns the returned descriptor. On failure it is closed here and -1 comes back. The
// path must not exist yet, since bind does not replace a file.
int Listen(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// The properties of a recorded StartTransientUnit: name -> value.
std::map<std::string, BusValue> Properties(const BusValue& array) {
    // Entries that are not pairs are skipped, and of two with the same name the last one counts.
    std::map<std::string, BusValue> out;
    for (const BusValue& p : array.Items())
        if (p.Items().size() == 2) out[p.Items()[0].AsString()] = p.Items()[1].Unwrapped();
    return out;
}

// A failed ASSERT leaves only this helper and not the calling test, so the counts are asserted
// before the elements are used.
void ExpectTheOwnScopeWasAsked(const std::vector<BusValue>& args, const std::string& name) {
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[0].AsString(), OwnScope(name));
    EXPECT_EQ(args[1].AsString(), "fail");
    std::map<std::string, BusValue> properties = Properties(args[2]);
    ASSERT_EQ(properties.count("PIDs"), 1u);
    ASSERT_EQ(properties["PIDs"].Items().size(), 1u);
    EXPECT_EQ(properties["PIDs"].Items()[0].AsUInt(), static_cast<uint64_t>(::getpid()));
    EXPECT_EQ(properties["Slice"].AsString(), "app.slice");
    EXPECT_EQ(properties["CollectMode"].AsString(), "inactive-or-failed");
    EXPECT_TRUE(args[3].Items().empty());
}

// A user's manager on its private socket: a direct connection served by
// sd-bus, which makes the scope ("done"), lets its job fail, or refuses it.
class DirectManager {
public:
    enum class Answer { Done, Failed, Refused };

    // The socket listens before the thread starts, so a client may connect as soon as the
    // constructor returns. If the socket or the pipe fails, no thread is started, and ok() reports
    // just that.
    DirectManager(const std::string& path, Answer answer) : m_Answer(answer) {
        m_Listen = Listen(path);
        if (m_Listen < 0 || ::pipe2(m_Wake, O_CLOEXEC) != 0) return;
        m_Thread = std::thread([this] { Serve(); });
    }
    ~DirectManager() {
        if (m_Thread.joinable()) {
            // One byte in the pipe wakes the thread out of either of its two polls. The thread has
            // to be joined before the descriptors are closed, because it uses them until it ends.
            char c = 1;
            (void)!::write(m_Wake[1], &c, 1);
            m_Thread.join();
        }
        for (int fd : {m_Listen, m_Wake[0], m_Wake[1]})
            if (fd >= 0) ::close(fd);
    }
    bool ok() const { return m_Thread.joinable(); }
    // Returns a copy made under the lock, since the serving thread may add a call at any time.
    std::vector<std::vector<BusValue>> Calls() {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_Calls;
    }

private:
    static int OnStart(sd_bus_message* m, void* data, sd_bus_error* error) {
        auto* self = static_cast<DirectManager*>(data);
        // StartTransientUnit has four arguments: the name, the mode, the properties and the
        // auxiliary units. They must be read in this order, because reading moves a position
        // through the message.
        std::vector<BusValue> args(4);
        for (BusValue& v : args)
            if (!BusValue::ReadFrom(m, v)) return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "unreadable");
        {
            // The call is recorded before the answer is chosen, so a refused request can be
            // inspected as well.
            std::lock_guard<std::mutex> g(self->m_Lock);
            self->m_Calls.push_back(args);
        }
        if (self->m_Answer == Answer::Refused)
            return sd_bus_error_set(error, "org.freedesktop.systemd1.UnitExists", "no scope for you");
        const char* job = "/org/freedesktop/systemd1/job/7";
        // The reply goes out before the signals, so the client already knows its job's path when
        // the first JobRemoved arrives.
        int r = sd_bus_reply_method_return(m, "o", job);
        if (r < 0) return r;
        // Another job ends first: only the scope's own counts.
        sd_bus_emit_signal(sd_bus_message_get_bus(m), kManagerPath, kManagerInterface, "JobRemoved", "uoss", 6u,
                           "/org/freedesktop/systemd1/job/6", "other.service", "failed");
        // This signal carries the path from the reply, and its last argument decides how the
        // request ends: "done" for Done, "failed" for Failed.
        return sd_bus_emit_signal(sd_bus_message_get_bus(m), kManagerPath, kManagerInterface, "JobRemoved", "uoss",
                                  7u, job, args[0].AsString().c_str(),
                                  self->m_Answer == Answer::Done ? "done" : "failed");
    }
    // The empty reply is enough for a client that subscribes before it waits for signals; they are
    // sent here whether it did or not.
    static int OnSubscribe(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

    void Serve() {
        static const sd_bus_vtable kVtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("StartTransientUnit", "ssa(sv)a(sa(sv))", "o", &DirectManager::OnStart, 0),
            SD_BUS_METHOD("Subscribe", "", "", &DirectManager::OnSubscribe, 0),
            SD_BUS_SIGNAL("JobRemoved", "uoss", 0),
            SD_BUS_VTABLE_END};
        // Clients are served one after another: the outer loop accepts a connection, the inner one
        // serves it until it ends. The wake pipe is watched in both, so the destructor gets
        // through whether or not a client is connected.
        for (;;) {
            pollfd fds[2] = {{m_Listen, POLLIN, 0}, {m_Wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            int fd = ::accept4(m_Listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            sd_bus* bus = nullptr;
            sd_id128_t id;
            sd_id128_randomize(&id);
            // A direct connection has no bus daemon, so this end has to act as the server of the
            // handshake and needs an id for it. The object is registered before the start, so the
            // first call already finds it, and `this` reaches OnStart as its data pointer.
            if (sd_bus_new(&bus) < 0 || sd_bus_set_fd(bus, fd, fd) < 0 || sd_bus_set_server(bus, 1, id) < 0 ||
                sd_bus_add_object_vtable(bus, nullptr, kManagerPath, kManagerInterface, kVtable, this) < 0 ||
                sd_bus_start(bus) < 0) {
                sd_bus_unref(bus);
                ::close(fd);
                continue;
            }
            for (;;) {
                int r;
                // Everything pending is handled before the poll: sd-bus may already have read
                // messages into memory, and the descriptor would not report those.
                while ((r = sd_bus_process(bus, nullptr)) > 0) {
                }
                if (r < 0) break;  // the client went away
                // sd-bus says which events it waits for at the moment, for instance room to write
                // while output is still queued.
                pollfd p[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                               {m_Wake[0], POLLIN, 0}};
                if (::poll(p, 2, -1) < 0) continue;
                if (p[1].revents) {
                    sd_bus_flush_close_unref(bus);
                    return;
                }
            }
            sd_bus_flush_close_unref(bus);
        }
    }

    Answer m_Answer;
    int m_Listen = -1;
    int m_Wake[2] = {-1, -1};
    std::thread m_Thread;
    // Guards m_Calls, the one member that both threads use while the server runs.
    std::mutex m_Lock;
    std::vector<std::vector<BusValue>> m_Calls;
};

// ---- What a planted socket may answer --------------------------------------------------

// One D-Bus message as a hostile or foreign peer may write it.
struct RawMessage {
    bool big = false;
    // D-Bus numbers its message types: 2 is a method's reply, 3 an error and 4 a signal.
    uint8_t type = 2;
    uint32_t replySerial = 0;  // 0: none
    std::string path, interface, member, signature;
    std::vector<uint8_t> body;
};

class RawWriter {
public:
    // Alignment is counted from the start of `bytes`, so what is written must later be placed at
    // an offset that is a multiple of 8, or already hold the bytes before it.
    explicit RawWriter(bool big) : m_Big(big) {}
    std::vector<uint8_t> bytes;
    void Pad(size_t n) {
        while (bytes.size() % n) bytes.push_back(0);
    }
    void U32(uint32_t v) {
        Pad(4);
        // The value 9 becomes 09 00 00 00 in little-endian order and 00 00 00 09 in big-endian
        // order.
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (m_Big ? 8 * (3 - i) : 8 * i)));
    }
    // The length leaves out the closing zero, which is written all the same.
    void Str(const std::string& s) {
        U32(static_cast<uint32_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
    }
    // A signature has a length of a single byte and so needs no padding, unlike a string.
    void Sig(const std::string& s) {
        bytes.push_back(static_cast<uint8_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
    }

private:
    bool m_Big;
};

// A body can be built on its own, from offset 0, because Encode pads the header to a multiple of 8
// in front of it.
std::vector<uint8_t> Body(bool big, const std::function<void(RawWriter&)>& fill) {
    RawWriter w(big);
    fill(w);
    return w.bytes;
}

// The fields are built first, because the fixed part of the header holds their length. Empty
// members of the message are left out, which is how the tests make messages that lack something.
std::vector<uint8_t> Encode(const RawMessage& m) {
    RawWriter fields(m.big);
    // Field offsets count from the message's start: 16 bytes come first.
    fields.bytes.assign(16, 0);
    // Each field is a code and a variant (its type as a signature, then the value), and each
    // starts at a multiple of 8.
    auto field = [&](uint8_t code, char type, const std::string& value) {
        fields.Pad(8);
        fields.bytes.push_back(code);
        fields.Sig(std::string(1, type));
        if (type == 'u') fields.U32(static_cast<uint32_t>(std::stoul(value)));
        else if (type == 'g') fields.Sig(value);
        else fields.Str(value);
    };
    if (!m.path.empty()) field(1, 'o', m.path);
    if (!m.interface.empty()) field(2, 's', m.interface);
    if (!m.member.empty()) field(3, 's', m.member);
    if (m.replySerial) field(5, 'u', std::to_string(m.replySerial));
    if (!m.signature.empty()) field(8, 'g', m.signature);
    // Taken before the last padding, which D-Bus does not count. In a JobReply the reply serial
    // takes 8 bytes and the signature "o" takes 7, so the length is 15, although 16 bytes are sent
    // before the body.
    size_t fieldsLength = fields.bytes.size() - 16;
    fields.Pad(8);
    RawWriter head(m.big);
    // The byte order mark, the type, no flags and protocol version 1. With the three numbers that
    // follow this makes the 16 bytes allowed for above.
    head.bytes = {static_cast<uint8_t>(m.big ? 'B' : 'l'), m.type, 0, 1};
    head.U32(static_cast<uint32_t>(m.body.size()));
    // The message's own serial; it must not be zero, and nothing here replies to it.
    head.U32(99);
    head.U32(static_cast<uint32_t>(fieldsLength));
    std::vector<uint8_t> out = head.bytes;
    out.insert(out.end(), fields.bytes.begin() + 16, fields.bytes.end());
    out.insert(out.end(), m.body.begin(), m.body.end());
    return out;
}

RawMessage JobReply(bool big, const std::string& job = "/org/freedesktop/systemd1/job/9") {
    RawMessage m;
    m.big = big;
    m.replySerial = 4;  // StartTransientUnit is the request's fourth message
    m.signature = "o";
    m.body = Body(big, [&](RawWriter& w) { w.Str(job); });
    return m;
}

RawMessage JobRemoved(bool big, const std::string& job, const std::string& result) {
    RawMessage m;
    m.big = big;
    m.type = 4;
    m.path = kManagerPath;
    m.interface = kManagerInterface;
    m.member = "JobRemoved";
    m.signature = "uoss";
    m.body = Body(big, [&](RawWriter& w) {
        w.U32(9);
        w.Str(job);
        // This is not the unit name that the request asks for, yet the rows ending in "done" for
        // its job succeed: the signal is matched by the job's path.
        w.Str("app.scope");
        w.Str(result);
    });
    return m;
}

// A planted socket that answers the authentication with `greeting`, then
// writes `answer`, then ends the connection or holds it.
class ScriptedSocket {
public:
    ScriptedSocket(const std::string& path, std::string greeting, std::vector<uint8_t> answer, bool hold)
        : m_Greeting(std::move(greeting)), m_Answer(std::move(answer)), m_Hold(hold) {
        m_Listen = Listen(path);
        if (m_Listen >= 0) m_Thread = std::thread([this] { Serve(); });
    }
    // The shutdown wakes a thread that still waits in accept, so the join returns even if no
    // client came. m_Held is read only after the join and therefore needs no lock.
    ~ScriptedSocket() {
        ::shutdown(m_Listen, SHUT_RDWR);
        if (m_Thread.joinable()) m_Thread.join();
        if (m_Held >= 0) ::close(m_Held);
        ::close(m_Listen);
    }
    bool ok() const { return m_Listen >= 0; }

private:
    // Serves a single client and then ends, so a second connection would get no answer.
    void Serve() {
        int fd = ::accept4(m_Listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::string line;
        char c;
        // Reads one byte at a time up to the end of the first line, with a limit of 512 bytes, so
        // the greeting goes out only after the client has begun to authenticate.
        while (line.size() < 512 && ::read(fd, &c, 1) == 1) {
            line.push_back(c);
            if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) break;
        }
        (void)!::write(fd, m_Greeting.data(), m_Greeting.size());
        size_t sent = 0;
        while (sent < m_Answer.size()) {
            // The client may hang up in the middle of the answer. MSG_NOSIGNAL turns that into an
            // error code, where a SIGPIPE would end the whole test program.
            ssize_t n = ::send(fd, m_Answer.data() + sent, m_Answer.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        // A held connection stays open until the destructor, so the client sees silence and not an
        // end of the stream.
        if (m_Hold) m_Held = fd;
        else ::close(fd);
    }

    std::string m_Greeting;
    std::vector<uint8_t> m_Answer;
    bool m_Hold;
    int m_Listen = -1;
    int m_Held = -1;
    std::thread m_Thread;
};

std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Each test gets a fresh runtime folder with the systemd folder in it but no sockets, so a test
// decides by what it creates which ways to a manager exist.
class UserScope : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_Runtime / "systemd");
    }
    std::string Private() const { return (m_Runtime / "systemd" / "private").string(); }
    std::string BusPath() const { return (m_Runtime / "bus").string(); }

    hvtest::TempDir m_Runtime;
};

TEST_F(UserScope, TheUsersBusManagerMakesTheScope) {
    HV_REQUIRE_DBUSMOCK();
    DbusMock manager;
    ASSERT_TRUE(manager.Start(DbusMock::Bus::Session, "systemd")) << manager.error();
    std::string address = manager.Address(DbusMock::Bus::Session);
    ASSERT_EQ(address.rfind("unix:path=", 0), 0u) << address;
    fs::create_symlink(address.substr(10), BusPath());
    // The scope is named after the last part of the program's path, here "HVShare".
    CUserScopeRequest request(m_Runtime.path().string(), "/opt/halvern-share/HVShare");
    ASSERT_TRUE(request.IsUsable());
    EXPECT_EQ(request.Run(), 0);
    std::vector<hvtest::MockMethodCall> calls = manager.GetMethodCalls("systemd", "", "StartTransientUnit");
    ASSERT_EQ(calls.size(), 1u);
    ExpectTheOwnScopeWasAsked(calls[0].args, "HVShare");

    // A bus on which no manager runs refuses it.
    DbusMock bare;
    ASSERT_TRUE(bare.StartBus(DbusMock::Bus::Session)) << bare.error();
    fs::remove(BusPath());
    fs::create_symlink(bare.Address(DbusMock::Bus::Session).substr(10), BusPath());
    // The same request object is run again and follows the new link, so a run connects afresh and
    // keeps nothing of the earlier success.
    EXPECT_EQ(request.Run(), -EIO);
}

TEST_F(UserScope, TheManagersPrivateSocketComesFirst) {
    struct Case {
        DirectManager::Answer answer;
        int result;
    } const cases[] = {{DirectManager::Answer::Done, 0},
                       {DirectManager::Answer::Failed, -EIO},
                       {DirectManager::Answer::Refused, -EIO}};
    // The user's bus beside it is not asked.
    hvtest::SilentSocket bus(BusPath());
    ASSERT_TRUE(bus.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        // The socket file of the turn before stays behind when its manager ends, and bind would
        // fail on it.
        fs::remove(Private());
        DirectManager manager(Private(), c.answer);
        ASSERT_TRUE(manager.ok());
        // The last part of this name is one letter outside ASCII. Its two UTF-8 bytes C3 and A9
        // appear in the unit name as the text \xc3\xa9.
        CUserScopeRequest request(m_Runtime.path().string(), "a b/é");
        EXPECT_EQ(request.Run(), c.result);
        std::vector<std::vector<BusValue>> calls = manager.Calls();
        // One call in every case: a failed job or a refusal is not tried again, and it does not
        // send the request to the bus either, as the last check shows.
        ASSERT_EQ(calls.size(), 1u);
        ExpectTheOwnScopeWasAsked(calls[0], "\\xc3\\xa9");
    }
    EXPECT_TRUE(bus.Peers().empty());
}

// A local user without rights owns the runtime folder and every socket in
// it: it plants sockets that accept and never answer, answer garbage,
// refuse, send messages too large to read or of the other byte order, or
// end the connection. The request ends with a failure (or, for a readable
// answer, as that answer says), never hangs past its deadline, never crashes.
TEST_F(UserScope, WhateverAPlantedSocketAnswers) {
    const std::string ok = "OK 0123456789abcdef0123456789abcdef\r\n";
    const std::string job = "/org/freedesktop/systemd1/job/9";
    // The body still holds a job path, but without a signature its type is not declared, so it
    // must not be read as one.
    RawMessage unsigned_ = JobReply(false);
    unsigned_.signature.clear();
    RawMessage error;
    error.type = 3;
    error.replySerial = 4;
    RawMessage huge;
    huge.type = 4;
    huge.member = "PropertiesChanged";
    // One and a half times the read buffer, so the message can never be held as a whole.
    huge.body.assign(CUserScopeRequest::ReadBufferSize * 3 / 2, 'x');
    RawMessage odd = JobRemoved(false, job, "done");
    odd.signature = "uossv";  // not JobRemoved's: not read as it
    // With hold set, the connection stays open and the result must come from the answer or the
    // deadline. Without it the stream ends, so a request that found nothing it could use fails
    // with -ECONNRESET at once. In the row "too large, then the answer" the oversized message has
    // to be skipped to its exact end, or the reply after it would be read from the wrong offset.
    struct Case {
        const char* what;
        std::string greeting;
        std::vector<uint8_t> answer;
        bool hold;
        int result;
    } const cases[] = {
        {"silent", "", {}, true, -ETIMEDOUT},
        {"silent once admitted", ok, {}, true, -ETIMEDOUT},
        {"refused", "REJECTED EXTERNAL\r\n", {}, true, -EACCES},
        {"a line without end", std::string(600, 'O'), {}, true, -EPROTO},
        {"ends at once", "", {}, false, -ECONNRESET},
        {"garbage", ok, std::vector<uint8_t>(64, '#'), true, -EPROTO},
        {"a reply without its type", ok, Encode(unsigned_), true, -EPROTO},
        {"an error", ok, Encode(error), true, -EIO},
        {"the job failed", ok, Join({Encode(JobReply(false)), Encode(JobRemoved(false, job, "failed"))}), true, -EIO},
        {"another job only", ok, Join({Encode(JobReply(false)), Encode(JobRemoved(false, "/j/1", "done"))}), false,
         -ECONNRESET},
        {"a signal that only looks like it", ok, Join({Encode(JobReply(false)), Encode(odd)}), false, -ECONNRESET},
        {"too large, then the end", ok, Encode(huge), false, -ECONNRESET},
        {"too large, then the answer", ok,
         Join({Encode(huge), Encode(JobReply(false)), Encode(JobRemoved(false, job, "done"))}), true, 0},
        {"the other byte order", ok, Join({Encode(JobReply(true)), Encode(JobRemoved(true, job, "done"))}), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(Private());
        // Lives for one turn only, so its thread has ended before the next one listens on the same
        // path.
        ScriptedSocket planted(Private(), c.greeting, c.answer, c.hold);
        ASSERT_TRUE(planted.ok());
        CUserScopeRequest request(m_Runtime.path().string(), "HVShare");
        // The short limit applies to the whole request and keeps the silent rows from waiting out
        // the default one.
        EXPECT_EQ(request.Run(300), c.result);
    }

    // One that accepts and never reads, and none at all.
    fs::remove(Private());
    {
        hvtest::SilentSocket silent(Private());
        ASSERT_TRUE(silent.ok());
        CUserScopeRequest request(m_Runtime.path().string(), "HVShare");
        EXPECT_EQ(request.Run(300), -ETIMEDOUT);
        // One connection only: after the deadline the request does not try the socket again.
        EXPECT_EQ(silent.Peers().size(), 1u);
    }
    CUserScopeRequest none(m_Runtime.path().string(), "HVShare");
    // By now neither the private socket nor a bus is left in the folder, and that is told apart
    // from a manager that fails.
    EXPECT_EQ(none.Run(300), -ENOENT);
    CUserScopeRequest relative("run/user/1", "HVShare");
    EXPECT_FALSE(relative.IsUsable());
    // Run may be called on an unusable request as well; it reports -ENOENT and does not look for
    // the path under the current folder.
    EXPECT_EQ(relative.Run(300), -ENOENT);
    // The folder alone has 201 characters, more than the 108 bytes that a unix socket address
    // holds on Linux, so it is refused and not cut short to some other path.
    CUserScopeRequest tooLong("/" + std::string(200, 'r'), "HVShare");
    EXPECT_FALSE(tooLong.IsUsable());
}

}  // namespace
