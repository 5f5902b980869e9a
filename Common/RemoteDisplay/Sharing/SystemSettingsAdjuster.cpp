/*
 * Switches off costly desktop settings while sharing and puts the saved values back afterwards.
 * Each old value is written to a journal file before its setting is changed, so that a later
 * process can restore it if this one ends without calling Restore. Adjust replays such leftovers
 * once per process before it saves anything, unless RecoverAtStartup has already run. Restore,
 * also called by the destructor, writes the values back and removes this adjuster's own lines. A
 * journal line belongs to a process by pid and start time together. g_journalMutex is not
 * recursive, so nothing that locks it may be called while it is held.
 */
#include "RemoteDisplay/Sharing/SystemSettingsAdjuster.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <utility>
#include <vector>
#include <unistd.h>

namespace RemoteDisplay {

namespace {

using Os::DesktopSetting;

// One journal line: pid, start time, setting number and saved value, separated by single spaces.
// The value comes last because it may itself contain spaces.
struct Entry {
    long pid = 0;
    unsigned long long start = 0;
    int setting = 0;
    std::string value;
};

// The journal is shared by every adjuster of the process.
std::mutex g_journalMutex;
// Set by the first Adjust or by RecoverAtStartup, so later adjusters of the process do not replay
// the journal again.
std::atomic<bool> g_recovered{false};

unsigned long long StartTimeOf(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may contain spaces or a ')' itself, so counting
    // fields is only reliable after the last one.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    // Fields after the name start at 3 (state); the start time is field 22.
    for (int i = 3; i <= 22; ++i) {
        if (!(rest >> field)) return 0;
        if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
    }
    return 0;
}

// Whether the process that wrote a line still runs and so will restore its settings itself.
bool IsAlive(long pid, unsigned long long start) {
    if (pid <= 0) return false;
    // Only ESRCH proves that the process is gone; an error such as EPERM means that it exists
    // under another user.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
    const unsigned long long now = StartTimeOf(pid);
    // A zombie still has its stat line; an ended process whose pid was reused has another start time.
    if (now == 0 || now != start) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

// A missing file gives an empty list, and lines that do not parse are skipped.
std::vector<Entry> ReadJournal(const std::string& path) {
    std::vector<Entry> entries;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Entry e;
        if (!(fields >> e.pid >> e.start >> e.setting)) continue;
        // Five settings are known, 0 to 4; the number is later cast to DesktopSetting.
        if (e.setting < 0 || e.setting > 4) continue;
        std::getline(fields, e.value);
        // Only the one separating space is removed, so a value that begins with a space keeps it.
        if (!e.value.empty() && e.value.front() == ' ') e.value.erase(0, 1);
        entries.push_back(std::move(e));
    }
    return entries;
}

// Makes the parents only: the part after the last slash is the file. For /a/b/c it makes /a and
// /a/b; starting at 1 skips the root.
bool MakeFolders(const std::string& path) {
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        const std::string part = path.substr(0, i);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Replaces the whole journal. An empty list removes the file, and a file already gone counts as
// success.
bool WriteJournal(const std::string& path, const std::vector<Entry>& entries) {
    if (path.empty() || !MakeFolders(path)) return false;
    if (entries.empty()) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    std::string text;
    for (const Entry& e : entries)
        text += std::to_string(e.pid) + " " + std::to_string(e.start) + " " + std::to_string(e.setting) + " " +
                e.value + "\n";
    // The text goes to a temporary file in the same folder, which then takes the journal's name by
    // rename. A reader sees the old or the new journal, never half of one.
    const std::string temp = path + ".new." + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // Flushed to disk before the rename, so that after a crash the journal's name does not point
    // to content that was never stored.
    const bool ok = done == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// Removes the newest line of this process for the setting with that saved
// value (two adjusters of the process may each have one for a setting);
// whether there was one.
bool RemoveOwnLine(std::vector<Entry>& entries, DesktopSetting setting, const std::string& value) {
    const long self = ::getpid();
    const unsigned long long start = StartTimeOf(self);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->pid == self && it->start == start && it->setting == static_cast<int>(setting) && it->value == value) {
            // base() of a reverse iterator points one past its element, hence the step with next.
            // For the last of three entries this gives index 2, the entry itself.
            entries.erase(std::next(it).base());
            return true;
        }
    return false;
}

}  // namespace

// Relative values of the variables are ignored. With neither usable the path is empty,
// WriteJournal then fails and SwitchOff changes no setting.
std::string CSystemSettingsAdjuster::JournalPath() {
    std::string base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') {
        base = state;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        base = std::string(home) + "/.local/state";
    } else {
        return {};
    }
    return base + "/halvern-share/adjusted-settings";
}

CSystemSettingsAdjuster::CSystemSettingsAdjuster(uint32_t flags, std::shared_ptr<Os::IDesktopSettings> settings,
                                                 const Platform::OSVersionFacts* version)
    : m_flags(flags),
      m_settings(settings ? std::move(settings) : Os::CreateDesktopSettings()),
      m_version(version ? Platform::COSVersion(*version) : Platform::COSVersion()) {}

// Restores if the owner did not, so settings do not stay switched off when the adjuster goes away.
CSystemSettingsAdjuster::~CSystemSettingsAdjuster() {
    if (m_adjusted) Restore();
}

// Reads the value, journals it, then writes the off value. A setting that cannot be read is left
// alone.
void CSystemSettingsAdjuster::SwitchOff(DesktopSetting setting, Saved& saved) {
    std::string value;
    if (!m_settings->Read(setting, value)) return;
    // Composition is touched only when it is on.
    if (setting == DesktopSetting::Composition && value == m_settings->OffValue(setting)) return;
    // The saved value is in the journal before the setting changes.
    {
        std::lock_guard<std::mutex> guard(g_journalMutex);
        const std::string path = JournalPath();
        std::vector<Entry> entries = ReadJournal(path);
        Entry e;
        e.pid = ::getpid();
        e.start = StartTimeOf(e.pid);
        e.setting = static_cast<int>(setting);
        e.value = value;
        entries.push_back(e);
        if (!WriteJournal(path, entries)) return;  // not recoverable: leave it alone
    }
    saved.value = value;
    saved.changed = m_settings->Write(setting, m_settings->OffValue(setting)) ? 1 : 0;
    // The setting was not changed, so its line must go; otherwise a later recovery would write
    // back an old value over whatever is set by then.
    if (!saved.changed) {
        std::lock_guard<std::mutex> guard(g_journalMutex);
        const std::string path = JournalPath();
        std::vector<Entry> entries = ReadJournal(path);
        if (RemoveOwnLine(entries, setting, value)) WriteJournal(path, entries);
    }
}

// A second call before Restore does nothing. Without that check the values already switched off
// would be saved as the ones to restore.
int CSystemSettingsAdjuster::Adjust() {
    if (m_adjusted) return 1;
    m_adjusted = 1;
    // Must come before the first SwitchOff: leftovers of an ended process are put back first, so
    // the values saved below are the user's and not the switched-off ones.
    if (!g_recovered.exchange(true)) RecoverJournal(*m_settings);
    if (m_flags & AdjustFullWindowDrag) SwitchOff(DesktopSetting::FullWindowDrag, m_saved[0]);
    if (m_flags & AdjustWallpaper) SwitchOff(DesktopSetting::Wallpaper, m_saved[1]);
    if (m_flags & AdjustUiEffects) SwitchOff(DesktopSetting::UiEffects, m_saved[2]);
    if (m_flags & AdjustAnimation) SwitchOff(DesktopSetting::Animation, m_saved[3]);
    // Composition also needs a valid version from the ClientVistaAndLater set; on others the flag
    // has no effect.
    if ((m_flags & AdjustDwmComposition) && m_version.get_IsValid() &&
        m_version.IsOneOf(Platform::OSVersionMask::ClientVistaAndLater))
        SwitchOff(DesktopSetting::Composition, m_saved[4]);
    return 1;
}

// Returns 0 when nothing was adjusted or it was already restored. Afterwards Adjust may be called
// again.
int CSystemSettingsAdjuster::Restore() {
    if (!m_adjusted) return 0;
    // Must match the m_saved indexes used in Adjust, or a value would be written to the wrong
    // setting.
    const DesktopSetting order[5] = {DesktopSetting::FullWindowDrag, DesktopSetting::Wallpaper,
                                     DesktopSetting::UiEffects, DesktopSetting::Animation,
                                     DesktopSetting::Composition};
    std::vector<std::pair<DesktopSetting, std::string>> restored;
    for (int i = 0; i < 5; ++i) {
        if (!m_saved[i].changed) continue;
        m_saved[i].changed = 0;
        m_settings->Write(order[i], m_saved[i].value);
        restored.emplace_back(order[i], m_saved[i].value);
    }
    if (!restored.empty()) {
        // Only the lines of what this adjuster put back: another adjuster of
        // the process may still have settings switched off.
        std::lock_guard<std::mutex> guard(g_journalMutex);
        const std::string path = JournalPath();
        std::vector<Entry> entries = ReadJournal(path);
        bool removed = false;
        // RemoveOwnLine stands first on purpose: with removed on the left, the || would skip the
        // call once one line was found and leave the rest in the journal.
        for (const auto& [setting, value] : restored) removed = RemoveOwnLine(entries, setting, value) || removed;
        if (removed) WriteJournal(path, entries);
    }
    m_adjusted = 0;
    return 1;
}

// Puts back what ended processes left and returns the number of lines replayed. If one process
// saved "on" and a later one saved "off", "off" is written first and "on" last, so "on" remains.
int CSystemSettingsAdjuster::RecoverJournal(Os::IDesktopSettings& settings) {
    std::lock_guard<std::mutex> guard(g_journalMutex);
    const std::string path = JournalPath();
    std::vector<Entry> entries = ReadJournal(path);
    std::vector<Entry> keep;
    int restored = 0;
    // The oldest saved value of a setting is the user's: restore newest first.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (IsAlive(it->pid, it->start)) continue;
        settings.Write(static_cast<DesktopSetting>(it->setting), it->value);
        ++restored;
    }
    // Lines of running processes, this one included, are kept in their old order, which both the
    // recovery and RemoveOwnLine depend on.
    for (const Entry& e : entries)
        if (IsAlive(e.pid, e.start)) keep.push_back(e);
    if (restored) WriteJournal(path, keep);
    return restored;
}

int CSystemSettingsAdjuster::RecoverJournal() {
    std::shared_ptr<Os::IDesktopSettings> settings = Os::CreateDesktopSettings();
    return RecoverJournal(*settings);
}

// Sets the flag first, so a later Adjust does not replay the journal. Unlike Adjust it does not
// test the flag: each call replays.
int CSystemSettingsAdjuster::RecoverAtStartup() {
    g_recovered = true;
    return RecoverJournal();
}

}  // namespace RemoteDisplay
