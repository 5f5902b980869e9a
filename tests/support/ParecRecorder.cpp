#include "ParecRecorder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace hvtest {

ParecRecorder::~ParecRecorder() { Stop(); }

bool ParecRecorder::Start(const std::string& server, const std::string& source, unsigned rate, std::string* error) {
    if (m_pid > 0) return true;
    const std::string log = (m_dir.path() / "parec.log").string();
    std::vector<std::string> args = {"parec",
                                     "--server=" + server,
                                     "--device=" + source,
                                     "--format=float32le",
                                     "--rate=" + std::to_string(rate),
                                     "--channels=1",
                                     "--raw"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        if (error) *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        if (null >= 0) ::dup2(null, 0);
        ::dup2(out[1], 1);
        if (err >= 0) ::dup2(err, 2);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execvpe(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    if (err >= 0) ::close(err);
    if (null >= 0) ::close(null);
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        if (error) *error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    m_pid = pid;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_samples.clear();
        m_partial.clear();
        m_ended = false;
    }
    m_reader = std::thread([this, fd = out[0]] { Read(fd); });
    return true;
}

void ParecRecorder::Read(int fd) {
    uint8_t buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard<std::mutex> guard(m_mutex);
        m_partial.insert(m_partial.end(), buf, buf + n);
        const size_t whole = m_partial.size() / 4;
        const size_t at = m_samples.size();
        m_samples.resize(at + whole);
        std::memcpy(m_samples.data() + at, m_partial.data(), whole * 4);
        m_partial.erase(m_partial.begin(), m_partial.begin() + static_cast<std::ptrdiff_t>(whole * 4));
        m_cv.notify_all();
    }
    ::close(fd);
    std::lock_guard<std::mutex> guard(m_mutex);
    m_ended = true;
    m_cv.notify_all();
}

void ParecRecorder::Stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    // parec ends at once on SIGTERM; a bounded wait, then SIGKILL.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(m_pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::unique_lock<std::mutex> guard(m_mutex);
        m_cv.wait_for(guard, std::chrono::milliseconds(20));
    }
    if (done == 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
    if (m_reader.joinable()) m_reader.join();
}

std::vector<float> ParecRecorder::Samples() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_samples;
}

bool ParecRecorder::WaitFor(const std::function<bool(const std::vector<float>&)>& done,
                            std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> guard(m_mutex);
    m_cv.wait_for(guard, timeout, [&] { return m_ended || done(m_samples); });
    return done(m_samples);
}

std::string ParecRecorder::Log() const { return ReadFile(m_dir.path() / "parec.log"); }

}  // namespace hvtest
