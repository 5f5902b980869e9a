#include "HVNotify/DesktopNotificationManagerCompat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "Base/Exception.h"
#include "OsLayer/Registry/Registry.h"
#include "Platform/Registry.h"
#include "Platform/Util.h"

using Base::SmartPtr;
using Base::String;

namespace {

constexpr const char16_t* kIconBackgroundColor = u"FFFFFFFF";

struct State {
    std::mutex lock;
    String identity{u""};
    DesktopNotificationManagerCompat::Handler handler;
};

State& Process() {
    static State* state = new State();  // lives to process exit
    return *state;
}

// Creates the folders of `path` (mode 0755 for the ones made).
bool MakeFolders(const std::string& path) {
    for (size_t at = 1; at != std::string::npos; ) {
        at = path.find('/', at + 1);
        std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes `text` to a temporary file beside `path` and renames it into place.
bool WriteAtomically(const std::string& path, const std::string& text) {
    size_t slash = path.rfind('/');
    std::string folder = path.substr(0, slash);
    if (!MakeFolders(folder)) return false;
    std::string temporary = folder + "/." + path.substr(slash + 1) + ".XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0644) == 0;
    for (size_t at = 0; ok && at < text.size();) {
        ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else at += static_cast<size_t>(n);
    }
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

// An Exec argument: quoted, with the characters the quoting reserves
// escaped, then the string escapes of a desktop entry and "%" doubled.
bool ExecArgument(const std::string& argument, std::string& out) {
    out = "\"";
    for (unsigned char c : argument) {
        if (c < 0x20 || c == 0x7F) return false;
        if (c == '"' || c == '`' || c == '$') {
            out += "\\\\";  // the quoting's backslash, itself escaped for the file
            out += static_cast<char>(c);
        } else if (c == '\\') {
            out += "\\\\\\\\";
        } else if (c == '%') {
            out += "%%";
        } else {
            out += static_cast<char>(c);
        }
    }
    out += "\"";
    return true;
}

// A plain value of a desktop entry (no line ends; backslashes escaped).
std::string EntryValue(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else out += c;
    }
    return out;
}

}  // namespace

bool DesktopNotificationManagerCompat::HasPackageIdentity() { return false; }

String DesktopNotificationManagerCompat::GetModulePath() {
    return String::FromUtf8(Platform::CUtil::ToNativePath(Platform::CUtil::GetModulePath()).c_str());
}

String DesktopNotificationManagerCompat::GetIdentity() {
    std::lock_guard<std::mutex> g(Process().lock);
    return Process().identity;
}

String DesktopNotificationManagerCompat::ClsidFromAumid(const String& identity) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (char16_t c : identity.View()) {
        for (int shift : {0, 8}) {
            hash ^= static_cast<uint8_t>((c >> shift) & 0xFF);
            hash *= 0x100000001b3ULL;
        }
    }
    std::string digits = std::to_string(hash);
    std::string text;
    size_t next = 0;
    for (int position = 0; position < 36; ++position) {
        if (position == 8 || position == 13 || position == 18 || position == 23) {
            text += '-';
        } else {
            text += next < digits.size() ? digits[next++] : '0';
        }
    }
    return String::FromUtf8(text.c_str());
}

bool DesktopNotificationManagerCompat::SetRegistryKeyValue(const String& subKey, const String& valueName,
                                                           const String& value) {
    SmartPtr<Platform::CRegistryKey> key =
        Platform::CRegistry::CreateKey(String::Concat(2, u"HKCU\\", subKey.c_str()).c_str(), Win32::KEY_ALL_ACCESS);
    if (!key) return false;
    return key->SetValue(valueName.c_str(), value) != 0;
}

String DesktopNotificationManagerCompat::RegisterComServer() {
    String clsid = ClsidFromAumid(GetIdentity());
    String command = String::Format(u"\"%s\" -ToastActivated", GetModulePath());
    SetRegistryKeyValue(String::Format(u"SOFTWARE\\Classes\\CLSID\\{%s}\\LocalServer32", clsid), u"", command);
    return clsid;
}

std::string DesktopNotificationManagerCompat::DesktopEntryPath(const String& identity) {
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (data && data[0] == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') return std::string();
        base = std::string(home) + "/.local/share";
    }
    return base + "/applications/" + identity.ToUtf8String() + ".desktop";
}

bool DesktopNotificationManagerCompat::MakeDesktopEntry(const String& displayName, const String& iconPath,
                                                        const std::string& programPath, std::string& text) {
    std::string exec;
    if (!ExecArgument(programPath, exec)) return false;
    text = "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + EntryValue(displayName.ToUtf8String()) + "\n";
    if (iconPath.get_Length() > 0) text += "Icon=" + EntryValue(iconPath.ToUtf8String()) + "\n";
    text += "Exec=" + exec + " -ToastActivated\n"
            "NoDisplay=true\n";
    return true;
}

void DesktopNotificationManagerCompat::Register(const String& identity, const String& displayName,
                                                const String& iconPath) {
    if (HasPackageIdentity()) return;
    {
        std::lock_guard<std::mutex> g(Process().lock);
        Process().identity = identity;
    }
    String clsid = RegisterComServer();
    String key = String::Concat(2, u"SOFTWARE\\Classes\\AppUserModelId\\", identity.c_str());
    SetRegistryKeyValue(key, u"DisplayName", displayName);
    if (iconPath.get_Length() > 0) {
        SetRegistryKeyValue(key, u"IconUri", iconPath);
    } else {
        SmartPtr<Platform::CRegistryKey> k =
            Platform::CRegistry::OpenKey(String::Concat(2, u"HKCU\\", key.c_str()).c_str(), Win32::KEY_ALL_ACCESS);
        if (k) Os::RegDeleteValueW(k->get_Handle(), u"IconUri");
    }
    SetRegistryKeyValue(key, u"IconBackgroundColor", kIconBackgroundColor);
    SetRegistryKeyValue(key, u"CustomActivator", String::Format(u"{%s}", clsid));

    std::string text;
    std::string path = DesktopEntryPath(identity);
    if (!path.empty() && MakeDesktopEntry(displayName, iconPath, GetModulePath().ToUtf8String(), text))
        WriteAtomically(path, text);
}

void DesktopNotificationManagerCompat::OnActivated(Handler handler) {
    std::lock_guard<std::mutex> g(Process().lock);
    if (!HasPackageIdentity() && Process().identity.get_Length() == 0)
        HV_THROW(new Base::InvalidOperationException(u"Must call Register first."));
    Process().handler = std::move(handler);
}

void DesktopNotificationManagerCompat::Activate(const DesktopNotificationActivatedEventArgsCompat& args) {
    Handler handler;
    {
        std::lock_guard<std::mutex> g(Process().lock);
        handler = Process().handler;
    }
    if (handler) handler(args);
}

void DesktopNotificationManagerCompat::ResetProcessState() {
    std::lock_guard<std::mutex> g(Process().lock);
    Process().identity = String(u"");
    Process().handler = nullptr;
}
