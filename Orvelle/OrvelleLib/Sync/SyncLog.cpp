#include "OrvelleLib/Sync/SyncLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "OsLayer/Text/Utf.h"
#include "Platform/Util.h"

namespace OrvelleLib {

namespace {
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

Base::String WithErrorText(const char16_t* path, Win32::DWORD error) {
    Base::String text{std::u16string_view(path)};
    if (error == 0) return text;
    const Base::String message = Platform::CUtil::GetErrorMessage(error);
    if (message.IsNull() || message.get_Length() == 0) return text;
    return Base::String::Format(u"%s (%s)", text, message);
}

Base::SmartPtr<Base::List<Base::String>> NewList() { return new Base::List<Base::String>(); }

bool Empty(const char16_t* text) { return !text || !*text; }
}  // namespace

CSyncReport::CSyncReport() = default;
CSyncReport::~CSyncReport() = default;

CSyncLog::CSyncLog(Os::IClock* clock)
    : FilesSent(NewList()),
      SendFailures(NewList()),
      FilesReceived(NewList()),
      ReceiveFailures(NewList()),
      m_Clock(clock ? clock : &Os::SystemClock()) {
    StartTime = Now();
}

CSyncLog::~CSyncLog() = default;

time_t CSyncLog::Now() {
    const uint64_t ft = m_Clock->Now();
    if (ft < kUnixEpochAsFileTime) return 0;
    return static_cast<time_t>((ft - kUnixEpochAsFileTime) / 10000000ull);
}

void CSyncLog::Start() { StartTime = Now(); }

void CSyncLog::AddTransfer(int success, int sending, const char16_t* sourcePath, Win32::DWORD sourceError,
                           const char16_t* destPath, Win32::DWORD destError, uint64_t bytes) {
    if (Empty(sourcePath) || Empty(destPath)) return;
    const Base::String source = WithErrorText(sourcePath, sourceError);
    const Base::String dest = WithErrorText(destPath, destError);
    if (sending) {
        const Base::String entry = Base::String::Format(u"%s\n  to %s\n", source, dest);
        if (success) {
            SentBytes += bytes;
            FilesSent->Add(entry);
        } else {
            SendFailures->Add(entry);
        }
    } else {
        const Base::String entry = Base::String::Format(u"%s\n  from %s\n", dest, source);
        if (success) {
            ReceivedBytes += bytes;
            FilesReceived->Add(entry);
        } else {
            ReceiveFailures->Add(entry);
        }
    }
}

void CSyncLog::Reset() {
    FilesSent = NewList();
    SendFailures = NewList();
    FilesReceived = NewList();
    ReceiveFailures = NewList();
}

int CSyncLog::HasFailures() { return (SendFailures->get_Count() > 0 || ReceiveFailures->get_Count() > 0) ? 1 : 0; }

Base::String CSyncLog::get_Title() { return Base::String(u"Synchronization Log"); }

Base::String CSyncLog::SizePart(const Base::SmartPtr<Base::List<Base::String>>& list, uint64_t bytes) {
    if (!list || list->get_Count() == 0) return Base::String();
    return Base::String::Format(u" (%s)", Platform::CUtil::FormatByteSize(bytes));
}

void CSyncLog::WriteSummary(FILE* file) {
    const Base::String text = Base::String::Format(
        u"%s\n_________________________________________\n\nStarted:  \t%s\nCompleted:\t%s\n\n"
        u"Files Sent:      \t%s%s\nFiles Received:  \t%s%s\n\nSend Failures:   \t%s\nReceive Failures:\t%s\n\n\n",
        get_Title(), FormatTime(StartTime), FormatTime(EndTime),
        Base::String::Format(u"%d", FilesSent->get_Count()), SizePart(FilesSent, SentBytes),
        Base::String::Format(u"%d", FilesReceived->get_Count()), SizePart(FilesReceived, ReceivedBytes),
        Base::String::Format(u"%d", SendFailures->get_Count()),
        Base::String::Format(u"%d", ReceiveFailures->get_Count()));
    WriteText(file, text);
}

void CSyncLog::WriteLists(FILE* file) {
    const struct {
        const char16_t* title;
        Base::SmartPtr<Base::List<Base::String>> list;
    } sections[] = {{u"Send Failures", SendFailures},
                    {u"Receive Failures", ReceiveFailures},
                    {u"Files Sent", FilesSent},
                    {u"Files Received", FilesReceived}};
    for (const auto& s : sections) {
        if (!s.list || s.list->get_Count() == 0) continue;
        WriteHeader(file, s.title);
        WriteList(file, s.list);
    }
}

void CSyncLog::WriteHeader(FILE* file, const char16_t* title) {
    if (Empty(title)) return;
    WriteText(file, Base::String::Format(u"\n_____________________________________________________\n\n%s\n"
                                         u"_____________________________________________________\n\n",
                                         title));
}

void CSyncLog::WriteList(FILE* file, Base::SmartPtr<Base::List<Base::String>> list) {
    if (!list) return;
    for (int i = 0; i < list->get_Count(); ++i) {
        const Base::String& entry = list->get_Item(i);
        if (entry.IsNull() || entry.get_Length() == 0) continue;
        WriteText(file, Base::String::Format(u"%s\n", entry));
    }
}

Base::SmartPtr<CSyncReport> CSyncLog::CreateReport() {
    Base::SmartPtr<CSyncReport> report = new CSyncReport();
    report->BeginTime = StartTime;
    report->EndTime = EndTime;
    report->SentBytes = SentBytes;
    report->ReceivedBytes = ReceivedBytes;
    report->SendSuccesses = static_cast<uint32_t>(FilesSent->get_Count());
    report->SendFailures = static_cast<uint32_t>(SendFailures->get_Count());
    report->ReceiveSuccesses = static_cast<uint32_t>(FilesReceived->get_Count());
    report->ReceiveFailures = static_cast<uint32_t>(ReceiveFailures->get_Count());
    return report;
}

Base::SmartPtr<CSyncReport> CSyncLog::Finish(const char16_t* logPath) {
    EndTime = Now();
    Base::SmartPtr<CSyncReport> report = CreateReport();
    if (Empty(logPath)) return report;
    const std::string native = Os::Utf16ToUtf8(std::u16string_view(logPath));
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return report;
    ::fchmod(fd, 0600);
    FILE* file = ::fdopen(fd, "w");
    if (!file) {
        ::close(fd);
        return report;
    }
    WriteSummary(file);
    WriteLists(file);
    const bool written = std::fflush(file) == 0 && !std::ferror(file);
    std::fclose(file);
    if (written) report->LogFilePath = Base::String(std::u16string_view(logPath));
    return report;
}

void CSyncLog::WriteText(FILE* file, const Base::String& text) {
    if (!file || text.IsNull()) return;
    std::string utf8 = Os::Utf16ToUtf8(text.View());
    std::string out;
    out.reserve(utf8.size() + utf8.size() / 16);
    for (char c : utf8) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    std::fwrite(out.data(), 1, out.size(), file);
}

Base::String CSyncLog::FormatTime(time_t when) {
    static const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
    ::tzset();
    struct tm t {};
    if (!::localtime_r(&when, &t) || t.tm_wday < 0 || t.tm_wday > 6 || t.tm_mon < 0 || t.tm_mon > 11)
        return Base::String();
    char buffer[128];
    const int n = std::snprintf(buffer, sizeof buffer, "%s, %s %d, %d, %02d:%02d:%02d", kDays[t.tm_wday],
                                kMonths[t.tm_mon], t.tm_mday, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    if (n <= 0 || n >= static_cast<int>(sizeof buffer)) return Base::String();
    return Base::String(buffer);
}

}  // namespace OrvelleLib
