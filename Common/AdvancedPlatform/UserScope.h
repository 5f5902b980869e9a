#pragma once
// CUserScopeRequest: a process asks its own user's service manager for the
// transient scope "app-<program name>-<its pid>.scope" that holds it (mode
// "fail"; PIDs itself, Slice "app.slice", CollectMode "inactive-or-failed")
// and waits until the manager reports that job "done".
//
// It serves the child of a launch by root (CSystemUtil::LaunchInSession)
// between fork and exec, once that child has taken the user's identity: the
// sockets of a user's runtime folder are the user's (the user may plant one
// that accepts and never answers, or swap it for another), so root never
// connects to them and never reads what they send; what the manager does or
// fails to do only delays that user's own program, by at most the deadline.
// The constructor prepares everything; Run makes system calls and uses the
// object's own buffers only (async-signal-safe, as the child of a threaded
// program must be).
//
// The manager is reached at its private socket "systemd/private" in the
// runtime folder (a direct connection), else at the user's bus "bus" there
// (a bus client: Hello and a match for the manager's JobRemoved). D-Bus is
// spoken directly: EXTERNAL authentication as the process's uid; messages
// of either byte order are read; a message larger than the read buffer is
// skipped unread; anything that cannot be read ends the request.
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace AdvancedPlatform {

class CUserScopeRequest {
public:
    // The whole request, from the first connect to the job's end, at most.
    static constexpr int DefaultTimeoutMs = 5000;
    // The largest message read; a larger one is skipped.
    static constexpr size_t ReadBufferSize = 65536;

    // `runtimeFolder`: the user's runtime folder (absolute); `program`: the
    // program's path or name (its last component names the scope).
    CUserScopeRequest(const std::string& runtimeFolder, const std::string& program);
    CUserScopeRequest(const CUserScopeRequest&) = delete;
    CUserScopeRequest& operator=(const CUserScopeRequest&) = delete;

    // False when the folder is not absolute or its sockets' paths do not fit
    // a socket address (Run then fails at once).
    bool IsUsable() const { return m_HavePrivate || m_HaveBus; }

    // Asks for the scope of the calling process (getpid) and waits for its
    // job, `timeoutMs` at most in all. 0 when the job is "done"; else a
    // negative errno: -ENOENT no manager socket could be connected, -EACCES
    // authentication refused, -EIO the manager refused the scope or its job
    // ended otherwise, -EPROTO an answer that cannot be read, -ECONNRESET the
    // connection ended, -ETIMEDOUT the deadline passed.
    int Run(int timeoutMs = DefaultTimeoutMs);

private:
    struct Message;
    int Connect(bool& direct);
    int Authenticate(int fd, int64_t deadline);
    int SendAll(int fd, const uint8_t* data, size_t size, int64_t deadline);
    size_t BuildRequests(bool direct, uint32_t pid);
    int ReadAnswers(int fd, int64_t deadline);
    // 1 when the request is decided (`result` set), 0 to read on.
    int Consider(const Message& m, int& result);

    sockaddr_un m_Private{};
    sockaddr_un m_Bus{};
    bool m_HavePrivate = false;
    bool m_HaveBus = false;
    std::string m_UnitPrefix;  // "app-<escaped name>-"
    std::vector<uint8_t> m_Out;
    std::vector<uint8_t> m_In;
    size_t m_Have = 0;     // bytes held in m_In
    size_t m_Skip = 0;     // bytes of an oversized message still to drop
    char m_Job[256] = {};  // the job's object path, once the manager named it
    bool m_HaveJob = false;
};

}  // namespace AdvancedPlatform
