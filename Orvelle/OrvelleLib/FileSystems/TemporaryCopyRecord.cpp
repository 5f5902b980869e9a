/*
 * Keeps an on-disk account of unfinished temporary copies, so that a later process can delete what
 * a killed one left. Note and Forget work on one process-wide Journal, which appends "+" and "-"
 * lines to a file held under flock. RemoveLeftOvers retries the entries this process carries, then
 * locks each other journal it can, replays its text with ParseJournal and settles the surviving
 * entries through RemoveIfStill. What cannot be reached now is handed to this process's own
 * journal. The lock alone tells a running owner from a gone one, so it has to last as long as the
 * process.
 */
#include "OrvelleLib/FileSystems/TemporaryCopyRecord.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Base/Log.h"
#include "Base/String.h"

namespace OrvelleLib {

namespace {

// An inode number can be given to a new file once the old one is deleted; the birth time tells the
// two apart where the file system reports one.
struct Identity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool hasBirth = false;
    int64_t birthSeconds = 0;
    uint32_t birthNanoseconds = 0;
};

struct Entry {
    Identity id;
    std::string path;
};

using Key = std::pair<uint64_t, uint64_t>;

// A file system without birth times leaves STATX_BTIME out of stx_mask; hasBirth then stays false
// and both time fields stay 0. makedev packs the two halves into the single number that stat
// reports as st_dev.
Identity IdentityOf(const struct statx& sx) {
    Identity id;
    id.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    id.inode = sx.stx_ino;
    if (sx.stx_mask & STATX_BTIME) {
        id.hasBirth = true;
        id.birthSeconds = sx.stx_btime.tv_sec;
        id.birthNanoseconds = sx.stx_btime.tv_nsec;
    }
    return id;
}

// Birth times count only when both sides have one; otherwise device and inode decide alone.
bool SameFile(const Identity& a, const Identity& b) {
    return a.device == b.device && a.inode == b.inode &&
           (!a.hasBirth || !b.hasBirth || (a.birthSeconds == b.birthSeconds && a.birthNanoseconds == b.birthNanoseconds));
}

// ".~hv" + 16 of 0-9a-f + ".part" (FileSystemUtil.h), on a native name.
bool IsTemporaryName(const std::string& name) {
    // The name has 25 bytes: prefix at 0 to 3, digits at 4 to 19, suffix at 20 to 24. Testing the
    // length first keeps the fixed offsets inside it.
    if (name.size() != 4 + 16 + 5 || name.compare(0, 4, ".~hv") != 0 || name.compare(20, 5, ".part") != 0) return false;
    for (size_t i = 4; i < 20; ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
    return true;
}

// Paths are written with every byte below 0x21, 0x7f and '%' as "%XX".
std::string Escape(const std::string& path) {
    std::string out;
    // As unsigned char, bytes from 0x80 up stay above 0x20, so UTF-8 names pass through unchanged.
    for (unsigned char c : path) {
        // A blank or newline would split the journal's fields or lines, and a bare '%' would read
        // back as an escape: "/a b%" becomes "/a%20b%25".
        if (c <= 0x20 || c == 0x7f || c == '%') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// Reverses Escape. It fails on a malformed escape and on a path that is not absolute, and
// ParseJournal then drops the line.
bool Unescape(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // An escape needs two digits after the '%': in the text "%2", i + 2 equals the size and
        // the path is refused.
        if (i + 2 >= text.size()) return false;
        char* end = nullptr;
        const std::string hex = text.substr(i + 1, 2);
        const unsigned long v = std::strtoul(hex.c_str(), &end, 16);
        if (!end || *end) return false;
        out.push_back(static_cast<char>(v));
        i += 2;
    }
    return !out.empty() && out[0] == '/';
}

std::string AddLine(const Entry& e) {
    return "+ " + std::to_string(e.id.device) + " " + std::to_string(e.id.inode) + " " + (e.id.hasBirth ? "1" : "0") +
           " " + std::to_string(e.id.birthSeconds) + " " + std::to_string(e.id.birthNanoseconds) + " " +
           Escape(e.path) + "\n";
}

// The entries a journal's text still names: added and not forgotten.
std::vector<Entry> ParseJournal(const std::string& text) {
    // Lines are replayed in order, so a "-" cancels the earlier "+" of the same device and inode,
    // and a later "+" for a reused inode replaces the older entry. Adding inodes 5 and 7 and then
    // forgetting 5 leaves only 7.
    std::map<Key, Entry> live;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string kind;
        Entry e;
        if (!(fields >> kind >> e.id.device >> e.id.inode)) continue;
        const Key key{e.id.device, e.id.inode};
        if (kind == "-") {
            live.erase(key);
            continue;
        }
        int birth = 0;
        std::string path;
        // A line with fields missing, such as the last one of a process killed while writing, is
        // skipped and the others still count.
        if (kind != "+" || !(fields >> birth >> e.id.birthSeconds >> e.id.birthNanoseconds >> path)) continue;
        e.id.hasBirth = birth != 0;
        if (!Unescape(path, e.path)) continue;
        live[key] = e;
    }
    std::vector<Entry> out;
    for (auto& [key, e] : live) out.push_back(std::move(e));
    return out;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    // write may take only part of the text, so the loop goes on from done; a signal before any
    // byte was written just repeats the call.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A read error ends the text as the end of the file does; what was read until then is
        // still used.
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// Creates the folder and its missing parents, the user's alone.
bool MakeFolders(const std::string& path) {
    // For "/a/b" this makes "/a" and then "/a/b". Starting at 1 passes over the root, and the
    // round with i equal to the size makes the last folder.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        const std::string part = path.substr(0, i);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Opens the record's folder when it is this user's alone (not a symlink,
// not writable by others); -1 otherwise.
int OpenFolder(const std::string& folder, bool create) {
    if (folder.empty()) return -1;
    if (create && !MakeFolders(folder)) return -1;
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return -1;
    struct stat st {};
    // The checks look at the opened descriptor, and callers reach the journals through that same
    // descriptor, so a path changed in between cannot swap the folder. 022 covers the write bits
    // of group and others.
    if (::fstat(dir, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022)) {
        ::close(dir);
        return -1;
    }
    return dir;
}

// Gone lets the entry be dropped, Unreachable keeps it for a later look, and Removed is what
// RemoveLeftOvers counts.
enum class Outcome { Removed, Gone, Unreachable };

// Removes the recorded file when it is still exactly the one recorded.
Outcome RemoveIfStill(const Entry& e) {
    const size_t cut = e.path.find_last_of('/');
    if (cut == std::string::npos || !IsTemporaryName(e.path.substr(cut + 1))) return Outcome::Gone;
    struct statx sx {};
    if (::statx(AT_FDCWD, e.path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &sx) != 0) {
        // Only ENOENT can mean that the file is gone; an error such as EACCES tells nothing about
        // it, so the entry is kept.
        if (errno != ENOENT) return Outcome::Unreachable;
        // Its folder gone (a disk not there now) is a question for later.
        struct stat parent {};
        // For a file directly under the root, cut is 0 and the folder is "/" instead of an empty
        // path.
        const std::string folder = cut == 0 ? std::string("/") : e.path.substr(0, cut);
        return ::stat(folder.c_str(), &parent) == 0 ? Outcome::Gone : Outcome::Unreachable;
    }
    // A symlink, a folder or a new file now bearing the recorded name fails this test and is left
    // alone.
    if (!S_ISREG(sx.stx_mode) || !SameFile(IdentityOf(sx), e.id)) return Outcome::Gone;
    if (::unlink(e.path.c_str()) == 0) return Outcome::Removed;
    return errno == ENOENT ? Outcome::Gone : Outcome::Unreachable;
}

// This process's journal.
class Journal {
public:
    // The identity comes from the descriptor and the path from its /proc link, so no name has to
    // be passed. When either cannot be had, nothing is recorded.
    void Note(int descriptor) {
        struct statx sx {};
        if (::statx(descriptor, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO | STATX_BTIME, &sx) != 0) return;
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
        char target[4096];
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        if (n <= 0) return;
        Entry e;
        e.id = IdentityOf(sx);
        // readlink adds no NUL, so its count gives the length.
        e.path.assign(target, static_cast<size_t>(n));
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!Open()) return;
        // This has to follow Open, which clears m_InFlight when it begins a new journal.
        m_InFlight[Key{e.id.device, e.id.inode}] = e;
        WriteAll(m_Fd, AddLine(e));
    }

    void Forget(uint64_t device, uint64_t inode) {
        std::lock_guard<std::mutex> lock(m_Lock);
        // The process test stands before the erase, so a forked child does not alter the map it
        // inherited. A file this journal did not note writes no line.
        if (m_Fd < 0 || m_Pid != ::getpid() || !m_InFlight.erase(Key{device, inode})) return;
        // Nothing in flight: the journal starts afresh (it never grows
        // beyond what one run of copies has in flight).
        if (m_InFlight.empty() && m_Carried.empty() && ::ftruncate(m_Fd, 0) == 0) return;
        WriteAll(m_Fd, "- " + std::to_string(device) + " " + std::to_string(inode) + "\n");
    }

    // Whether this process keeps a journal in the record folder in force.
    bool Started() {
        const std::string folder = CTemporaryCopyRecord::Folder();
        std::lock_guard<std::mutex> lock(m_Lock);
        // The folder is formed anew on each call because the environment can change; a journal
        // kept in another folder does not count as started.
        return m_Fd >= 0 && m_Pid == ::getpid() && m_Folder == folder;
    }

    // The name of this process's journal in `folder`, or "".
    std::string OwnName(const std::string& folder) {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Fd >= 0 && m_Pid == ::getpid() && m_Folder == folder ? m_Name : std::string();
    }

    // Entries a gone process could not have removed, carried on here.
    void Adopt(const std::vector<Entry>& entries) {
        std::lock_guard<std::mutex> lock(m_Lock);
        // With nothing to carry, no journal is created.
        if (entries.empty() || !Open()) return;
        for (const Entry& e : entries) {
            // Held apart from m_InFlight, because Forget empties the file only when both maps are
            // empty; otherwise the lines of carried entries would be lost.
            m_Carried[Key{e.id.device, e.id.inode}] = e;
            WriteAll(m_Fd, AddLine(e));
        }
    }

    // Hands the carried entries over and takes them out of the journal. The caller has to settle
    // them and Adopt again those still unreachable, as RemoveLeftOvers does.
    std::vector<Entry> TakeCarried() {
        std::lock_guard<std::mutex> lock(m_Lock);
        std::vector<Entry> out;
        for (auto& [key, e] : m_Carried) out.push_back(e);
        m_Carried.clear();
        if (m_Fd >= 0 && !out.empty()) {
            // Rewritten with what is still in flight.
            if (::ftruncate(m_Fd, 0) == 0)
                for (const auto& [key, e] : m_InFlight) WriteAll(m_Fd, AddLine(e));
        }
        return out;
    }

private:
    // Under m_Lock. A child made by fork gets a journal of its own.
    bool Open() {
        const std::string folder = CTemporaryCopyRecord::Folder();
        if (m_Fd >= 0 && m_Pid == ::getpid() && m_Folder == folder) return true;
        if (m_Fd >= 0 && m_Pid == ::getpid()) {
            // Another record folder (a test's own home): this one stays
            // open, and so locked, for what is in flight in it.
            m_Old.push_back(m_Fd);
        } else if (m_Fd >= 0) {
            ::close(m_Fd);  // the parent's: its lock stays the parent's
        }
        // The reset comes before the attempt, so after a failure the journal counts as closed and
        // the next call tries again.
        m_Fd = -1;
        m_InFlight.clear();
        m_Carried.clear();
        const int dir = OpenFolder(folder, true);
        if (dir < 0) return false;
        std::random_device random;
        // A name already taken, or a lock that another process's look got first, leads to a new
        // name, eight times at most.
        for (int attempt = 0; attempt < 8 && m_Fd < 0; ++attempt) {
            const std::string name = std::to_string(::getpid()) + "-" + std::to_string(random());
            // O_APPEND makes writes start at 0 again after ftruncate; with a kept offset they
            // would leave a gap of zero bytes. O_CLOEXEC matters for the lock: a program started
            // by exec would otherwise inherit the descriptor and keep the journal locked after
            // this process ended.
            const int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) continue;
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::unlinkat(dir, name.c_str(), 0);
                ::close(fd);
                continue;
            }
            m_Fd = fd;
            m_Name = name;
        }
        ::close(dir);
        if (m_Fd < 0) return false;
        m_Pid = ::getpid();
        m_Folder = folder;
        return true;
    }

    // Guards the fields below. The public methods take it, and Open expects it to be held.
    std::mutex m_Lock;
    int m_Fd = -1;
    // The process that opened m_Fd; it differs from getpid() in a forked child, which shares the
    // parent's open file and lock.
    pid_t m_Pid = 0;
    std::string m_Folder, m_Name;
    // Closing one of these would release its lock, and another process would then take the copies
    // still being written for left-overs.
    std::vector<int> m_Old;
    std::map<Key, Entry> m_InFlight;
    std::map<Key, Entry> m_Carried;
};

Journal& TheJournal() {
    // It is not deleted, so static destructors can still use it. The journal file outlives the
    // process, unlocked, until a later RemoveLeftOvers unlinks it.
    static Journal* journal = new Journal();  // for the whole process, exit included
    return *journal;
}

// Lets one look run at a time within the process; flock does the same between processes. It is
// taken before the journal's m_Lock, so Journal methods must not call RemoveLeftOvers.
std::mutex g_ScanLock;

}  // namespace

std::string CTemporaryCopyRecord::Folder() {
    std::string base;
    // A relative XDG_STATE_HOME is treated like an unset one. With no absolute HOME either, the
    // result is empty, and OpenFolder refuses that.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') {
        base = state;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        base = std::string(home) + "/.local/state";
    } else {
        return {};
    }
    return base + "/halvern-share/temporary-copies";
}

void CTemporaryCopyRecord::Note(int descriptor) {
    if (descriptor >= 0) TheJournal().Note(descriptor);
}

void CTemporaryCopyRecord::Forget(uint64_t device, uint64_t inode) { TheJournal().Forget(device, inode); }

bool CTemporaryCopyRecord::Started() { return TheJournal().Started(); }

int CTemporaryCopyRecord::RemoveLeftOvers() {
    std::lock_guard<std::mutex> serial(g_ScanLock);
    const std::string folder = Folder();
    int removed = 0;
    std::vector<Entry> unreachable;
    auto settle = [&](const std::vector<Entry>& entries) {
        for (const Entry& e : entries) {
            switch (RemoveIfStill(e)) {
                case Outcome::Removed:
                    ++removed;
                    Base::g_Log.Write(Base::CLog::LevelInformation, u"Removed the unfinished temporary copy '%s'",
                                      Base::String::FromUtf8(e.path.c_str()));
                    break;
                case Outcome::Gone:
                    break;
                case Outcome::Unreachable:
                    unreachable.push_back(e);
                    break;
            }
        }
    };
    // What this process carried on from earlier looks.
    settle(TheJournal().TakeCarried());
    // Opened without creating it: where no record folder exists, there are no journals to read.
    const int dir = OpenFolder(folder, false);
    if (dir >= 0) {
        const std::string own = TheJournal().OwnName(folder);
        // The names are gathered first because the loop below unlinks journals, and changing a
        // folder while listing it can make readdir skip or repeat names.
        std::vector<std::string> names;
        // closedir closes the descriptor it was given, so it gets a duplicate and dir stays open
        // for openat and unlinkat.
        if (DIR* listing = ::fdopendir(::dup(dir))) {
            while (dirent* d = ::readdir(listing)) {
                const std::string name = d->d_name;
                if (name != "." && name != ".." && name != own) names.push_back(name);
            }
            ::closedir(listing);
        }
        for (const std::string& name : names) {
            // O_NOFOLLOW refuses a symlink, and O_NONBLOCK keeps the open from waiting on
            // something that is not a regular file; the check of st_mode then passes over it.
            const int fd = ::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0) continue;
            struct stat st {};
            // A running process holds its journal locked.
            if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
                ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd);
                continue;
            }
            // Another look may have dealt with it before the lock was ours.
            if (::fstat(fd, &st) != 0 || st.st_nlink == 0) {
                ::close(fd);
                continue;
            }
            // The lock is held until the journal is settled and unlinked, so two processes do not
            // work through the same entries.
            settle(ParseJournal(ReadAll(fd)));
            ::unlinkat(dir, name.c_str(), 0);
            ::close(fd);
        }
        ::close(dir);
    }
    // One call at the end takes over what was unreachable, both from the entries carried before
    // and from the journals just unlinked.
    TheJournal().Adopt(unreachable);
    return removed;
}

}  // namespace OrvelleLib
