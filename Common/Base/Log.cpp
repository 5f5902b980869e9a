#include "Base/Log.h"

#include <clocale>
#include <ctime>
#include <fcntl.h>
#include <locale.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "OsLayer/Text/Utf.h"

namespace Base {

// The program log is built before every other static object of the program
// that has no init_priority (GCC and Clang run prioritised initialisers of all
// translation units first, lowest number first; 101 is the first one open to
// programs) and, being built first, is destroyed after all of them. So static
// objects may log, and throw, in their constructors and destructors.
CLog g_Log __attribute__((init_priority(101)));

namespace {

locale_t TheCLocale() {
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// The local date and time in the "%c" form of the C locale; empty on failure.
std::u16string LocalTimeText() {
    time_t now = time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local)) return std::u16string();
    char buffer[128];
    locale_t c = TheCLocale();
    size_t n = c ? strftime_l(buffer, sizeof buffer, "%c", &local, c) : strftime(buffer, sizeof buffer, "%c", &local);
    return Os::Utf8ToUtf16(std::string_view(buffer, n));
}

uint32_t CurrentThreadId() { return static_cast<uint32_t>(gettid()); }

// UTF-8 of `text` with every LF that is not already preceded by CR written
// as CR LF, as a text-mode file would.
void AppendFileText(std::string& out, std::u16string_view text) {
    std::string utf8 = Os::Utf16ToUtf8(text);
    out.reserve(out.size() + utf8.size() + 2);
    char previous = 0;
    for (char c : utf8) {
        if (c == '\n' && previous != '\r') out.push_back('\r');
        out.push_back(c);
        previous = c;
    }
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

constexpr size_t kConsoleLimit = 1023;

}  // namespace

CLog::CLog()
    : m_IsOpen(0), m_Path(), m_Flags(FlagTime | FlagThread), m_LevelMask(0xFFFFFFFFu),
      m_File(nullptr), m_Console(stdout) {}

CLog::~CLog() { Close(); }

int CLog::Open(const char16_t* path, int append) {
    ScopeLock lock(&m_Lock);
    if (m_IsOpen) return 1;
    if (!path || !*path) return 0;
    std::u16string_view pathText(path, Os::WideLength(path));
    std::string native = Os::Utf16ToUtf8(pathText);
    // O_NONBLOCK keeps a FIFO at the path from blocking the open; anything
    // but a regular file is refused below.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (append ? O_APPEND : O_TRUNC);
    int fd = open(native.c_str(), flags, 0600);
    if (fd < 0) return 0;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return 0;
    }
    int fdFlags = fcntl(fd, F_GETFL);
    if (fdFlags != -1) fcntl(fd, F_SETFL, fdFlags & ~O_NONBLOCK);
    if ((st.st_mode & 0077) != 0 && st.st_uid == geteuid()) fchmod(fd, 0600);
    FILE* file = fdopen(fd, append ? "a" : "w");
    if (!file) {
        close(fd);
        return 0;
    }
    m_File = file;
    m_Path = String(pathText);
    m_IsOpen = 1;
    WriteRaw("\r\n", 2);
    Write(LevelInformation, u"Log Started at: %s", LocalTimeText());
    return 1;
}

int CLog::Close() {
    ScopeLock lock(&m_Lock);
    if (m_File) {
        Write(LevelInformation, u"Log Finished at: %s", LocalTimeText());
        fclose(m_File);
        m_File = nullptr;
    }
    m_IsOpen = 0;
    m_Path = String();
    return 1;
}

void CLog::WriteList(uint32_t level, const char16_t* format, const Os::FormatArg* args, size_t count) {
    ScopeLock lock(&m_Lock);
    if (!format || !m_IsOpen || !m_File || (m_LevelMask & level) == 0) return;

    std::u16string prefix;
    if (m_Flags & FlagTime) {
        prefix += LocalTimeText();
        prefix += u'\t';
    }
    if (m_Flags & FlagThread) {
        const Os::FormatArg id[] = {Os::MakeFormatArg(CurrentThreadId())};
        Os::AppendFormatWide(prefix, u"0x%.8X\t", id, 1);
    }

    // The message is formatted once; the console and the file get the same text.
    std::u16string message = Os::FormatWide(format, args, count);

    if ((m_Flags & FlagConsole) && m_Console) {
        size_t cut = message.size() < kConsoleLimit ? message.size() : kConsoleLimit;
        if (cut < message.size() && cut > 0 && IsHighSurrogate(message[cut - 1])) --cut;
        std::string console = Os::Utf16ToUtf8(std::u16string_view(message).substr(0, cut));
        console.push_back('\n');
        fwrite(console.data(), 1, console.size(), m_Console);
        fflush(m_Console);
    }

    std::string line;
    AppendFileText(line, prefix);
    AppendFileText(line, message);
    line += "\r\n";
    WriteRaw(line.data(), line.size());
}

void CLog::WriteRaw(const char* bytes, size_t length) {
    if (!m_File) return;
    // Output errors (a full disk, for example) are ignored: logging never fails.
    (void)fwrite(bytes, 1, length, m_File);
    if (m_Flags & FlagFlush) fflush(m_File);
}

int CLog::AppendModeFor(const char16_t* path) {
    if (!path || !*path) return 1;
    std::string native = Os::Utf16ToUtf8(std::u16string_view(path, Os::WideLength(path)));
    struct stat st;
    if (stat(native.c_str(), &st) != 0) return 1;
    if (S_ISDIR(st.st_mode)) return 1;
    return st.st_size > MaxAppendSize ? 0 : 1;
}

int CLog::get_IsOpen() {
    ScopeLock lock(&m_Lock);
    return m_IsOpen;
}

String CLog::get_Path() {
    ScopeLock lock(&m_Lock);
    return m_Path;
}

int32_t CLog::get_Flags() {
    ScopeLock lock(&m_Lock);
    return m_Flags;
}

void CLog::set_Flags(int32_t flags) {
    ScopeLock lock(&m_Lock);
    m_Flags = flags;
}

uint32_t CLog::get_LevelMask() {
    ScopeLock lock(&m_Lock);
    return m_LevelMask;
}

void CLog::set_LevelMask(uint32_t mask) {
    ScopeLock lock(&m_Lock);
    m_LevelMask = mask;
}

void CLog::set_Console(FILE* stream) {
    ScopeLock lock(&m_Lock);
    m_Console = stream;
}

}  // namespace Base
