#pragma once
// The calls of a compositor's clipboard interface for an
// Os::SessionSelection, made by the test: it records what the selection
// asked, and pipes stand where the compositor's file descriptors would (the
// test reads a transfer's end from readEnds; a read of the clipboard gets
// `content`).
//
//   hvtest::FakeSelectionCalls compositor;
//   Os::SessionSelection selection(compositor.Calls());
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "OsLayer/Wayland/RemoteDesktopSession.h"
#include "PairChannel.h"

namespace hvtest {

struct FakeSelectionCalls {
    std::mutex mutex;
    std::vector<std::vector<std::string>> selections;
    std::vector<std::pair<uint32_t, bool>> done;
    std::vector<uint32_t> writes;
    std::map<uint32_t, int> readEnds;  // serial -> the end the "paster" reads
    bool closeReaderFirst = false;
    std::string content;  // what a read of the clipboard gets
    bool contentEnds = true;
    std::vector<std::thread> writers;
    std::atomic<bool> release{false};

    ~FakeSelectionCalls() {
        release = true;
        for (std::thread& t : writers) t.join();
        for (auto& [serial, fd] : readEnds) ::close(fd);
    }

    Os::SessionSelection::Calls Calls() {
        Os::SessionSelection::Calls c;
        c.setSelection = [this](const std::vector<std::string>& types) {
            std::lock_guard<std::mutex> guard(mutex);
            selections.push_back(types);
            return true;
        };
        c.write = [this](uint32_t serial) {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
            std::lock_guard<std::mutex> guard(mutex);
            writes.push_back(serial);
            if (closeReaderFirst) {
                ::close(fds[0]);
            } else {
                readEnds[serial] = fds[0];
            }
            return fds[1];
        };
        c.writeDone = [this](uint32_t serial, bool ok) {
            std::lock_guard<std::mutex> guard(mutex);
            done.emplace_back(serial, ok);
        };
        c.read = [this](const std::string&) {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
            std::lock_guard<std::mutex> guard(mutex);
            const std::string bytes = content;
            const bool ends = contentEnds;
            writers.emplace_back([this, fd = fds[1], bytes, ends] {
                size_t off = 0;
                while (off < bytes.size()) {
                    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
                    if (n <= 0) break;
                    off += static_cast<size_t>(n);
                }
                // A writer that never ends holds its end open until the test is over.
                if (!ends) WaitUntil([this] { return release.load(); }, 10000);
                ::close(fd);
            });
            return fds[0];
        };
        return c;
    }

    size_t Done() {
        std::lock_guard<std::mutex> guard(mutex);
        return done.size();
    }

    // The pipe end a paste of transfer `serial` reads, once it was asked for (-1 after 10 s).
    int ReadEnd(uint32_t serial) {
        if (!WaitUntil([&] {
                std::lock_guard<std::mutex> guard(mutex);
                return readEnds.count(serial) != 0;
            }, 10000))
            return -1;
        std::lock_guard<std::mutex> guard(mutex);
        return readEnds[serial];
    }

    // Everything a pipe end holds until its writer closes it.
    static std::string ReadAll(int fd) {
        std::string out;
        char buffer[4096];
        ssize_t n;
        while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
        return out;
    }
};

}  // namespace hvtest
