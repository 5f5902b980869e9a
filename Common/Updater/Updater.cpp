/*
 * Carries out one update run: it fetches the version text, then for each listed address downloads
 * the package, fetches and checks its signature and installs it, stopping at the first success.
 * One HTTP session serves the whole run, so each download clears the hook and size limit it has
 * set before it returns. Between the steps the package is handed on as an open descriptor owned by
 * CTemporaryPackage. Progress passes through a ticker with three weighted stages, while status
 * text goes straight to the sink.
 */
#include "Updater/Updater.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "AdvancedPlatform/HttpProtocol.h"
#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "Base/Stream.h"
#include "Platform/Canceled.h"
#include "Platform/TrustedPath.h"
#include "Platform/Util.h"
#include "Updater/PackageSignature.h"
#include "Updater/UpdaterTypes.h"

namespace Updater {

using Base::SmartPtr;
using Base::String;

namespace {

constexpr const char* kStageInfo = "DownloadInfo";
constexpr const char* kStageDownload = "DownloadUpdate";
constexpr const char* kStageInstall = "InstallUpdate";

// The updater's cancellation as the HTTP client asks for it.
class CancelAdapter : public Platform::ICanceled {
public:
    explicit CancelAdapter(ICancelable* cancel) : m_Cancel(cancel) {}
    // Without an ICancelable the answer is 0, so such a run cannot be cancelled.
    int IsCanceled() override { return m_Cancel && m_Cancel->IsCanceled() ? 1 : 0; }

private:
    ICancelable* m_Cancel;
};

// The downloaded package: written to the temporary file, with the progress
// reported at most every 30 ms (the first block always).
class PackageStream : public Base::Stream {
public:
    using Report = std::function<void(uint64_t count)>;
    // The descriptor is borrowed: Close does nothing here, and the CTemporaryPackage that made the
    // file closes it.
    PackageStream(int fd, uint64_t limit, Report report) : m_Fd(fd), m_Limit(limit), m_Report(std::move(report)) {}
    int get_CanRead() const override { return 0; }
    int get_CanSeek() const override { return 0; }
    int get_CanWrite() const override { return 1; }
    int64_t get_Length() const override { return static_cast<int64_t>(m_Count); }
    int64_t get_Position() const override { return static_cast<int64_t>(m_Count); }
    using Base::Stream::Read;
    using Base::Stream::Write;
    int64_t Read(unsigned char*, uint64_t, uint64_t) override { return -1; }
    void Write(const unsigned char* buffer, uint64_t offset, uint64_t count) override {
        // Tested before writing, so no part of a block that is too long reaches the file. m_Count
        // never passes m_Limit, so the unsigned subtraction cannot wrap: with limit 1000 and 900
        // written, a block of 101 is refused.
        if (count > m_Limit - m_Count) HV_THROW(new Base::IOException(u"The package is larger than announced"));
        for (uint64_t at = 0; at < count;) {
            // write may take only part of the block; the loop goes on from `at` until all of it is
            // stored.
            ssize_t n = ::write(m_Fd, buffer + offset + at, static_cast<size_t>(count - at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) HV_THROW(new Base::IOException(u"The package could not be written"));
            at += static_cast<uint64_t>(n);
        }
        m_Count += count;
        auto now = std::chrono::steady_clock::now();
        // A last block that falls inside the interval goes unreported, which is why DownloadUpdate
        // sets its stage to 1.0 itself at the end.
        if (m_First || now - m_Last > std::chrono::milliseconds(CUpdater::ReportIntervalMs)) {
            m_First = false;
            m_Last = now;
            m_Report(m_Count);
        }
    }
    int64_t Seek(int64_t, Base::SeekOrigin) override { return -1; }
    void Close() override {}
    void Flush() override {}

private:
    int m_Fd;
    uint64_t m_Limit;
    Report m_Report;
    uint64_t m_Count = 0;
    bool m_First = true;
    std::chrono::steady_clock::time_point m_Last;
};

// The cache folder of the user ($XDG_CACHE_HOME, else $HOME/.cache); empty
// when neither is an absolute path.
std::string UserCacheFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/') return cache;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.cache";
    return std::string();
}

// "halvern-share/Temp" inside the cache folder open at `cache` (closed here).
int OpenBaseIn(int cache, const std::string& cachePath, std::string& path) {
    // Accepting -1 lets callers pass the result of OpenFolder straight in.
    if (cache < 0) return -1;
    Win32::DWORD error = 0;
    // Each folder is opened relative to its parent's descriptor, and the parent is closed once the
    // child is open. `path` is only text put together for the caller and is set on success alone.
    int app = Platform::CTrustedPath::OpenPrivateFolderAt(cache, "halvern-share", error);
    ::close(cache);
    if (app < 0) return -1;
    int base = Platform::CTrustedPath::OpenPrivateFolderAt(app, "Temp", error);
    ::close(app);
    if (base >= 0) path = cachePath + "/halvern-share/Temp";
    return base;
}

}  // namespace

bool CTemporaryPackage::Create(int folder, const std::string& folderPath) {
    // Drops any earlier file first, so one object holds at most one. `folder` belongs to this
    // object from the call on: it is kept on success and closed on failure, so the caller must not
    // close it.
    Remove();
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) break;
        std::string name = "UPD";
        // The -1 leaves out the string's closing zero, giving 62 letters: a random byte of 200
        // gives index 14, the letter O.
        for (unsigned char r : random) name.push_back(kLetters[r % (sizeof kLetters - 1)]);
        // O_EXCL makes the call fail if the name exists in any form, even as a symbolic link; a
        // new name is then drawn, up to 100 times. Any other error ends the attempts.
        int fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) break;
        // The members are set only once the file exists, so Remove unlinks nothing but a file made
        // here.
        m_Folder = folder;
        m_File = fd;
        m_Name = name;
        m_Path = folderPath + "/" + name;
        return true;
    }
    ::close(folder);
    return false;
}

void CTemporaryPackage::Remove() {
    // May be called repeatedly: the descriptors become -1 below, and the next call finds nothing
    // to do. The name is unlinked through the folder's descriptor, so it does not depend on the
    // path still leading there.
    if (m_File >= 0) ::close(m_File);
    if (m_Folder >= 0) {
        ::unlinkat(m_Folder, m_Name.c_str(), 0);
        ::close(m_Folder);
    }
    m_File = m_Folder = -1;
    m_Name.clear();
    m_Path.clear();
}

CUpdater::CUpdater(int32_t currentVersion, String infoAddress, String installFolder, const CUpdaterSettings& settings)
    : m_Valid(true),
      m_Ticker(nullptr),
      m_OwnTicker(nullptr),
      m_Sink(nullptr),
      m_Cancel(nullptr),
      m_CurrentVersion(currentVersion),
      m_InfoAddress(infoAddress),
      m_InstallFolder(installFolder),
      m_Settings(settings) {
    RegisterUpdaterStrings();
}

// Only the ticker made by Run is deleted; one given through set_Ticker stays the caller's.
CUpdater::~CUpdater() { delete m_OwnTicker; }

void CUpdater::ShowText(const char16_t* text) {
    if (m_Sink) m_Sink->SetText(text);
}

void CUpdater::SetStage(const char* stage, double fraction) {
    if (m_Ticker) m_Ticker->SetStageProgress(stage, fraction);
}

SmartPtr<Internet::CHttpProtocol> CUpdater::OpenSession() {
    SmartPtr<Internet::CHttpProtocol> http = new Internet::CHttpProtocol();
    if (!http->Initialize(UserAgent)) return nullptr;
    http->ConnectTimeout = ConnectTimeoutMs;
    http->ReceiveTimeout = ReceiveTimeoutMs;
    http->AllowedProtocols = u"https";
    http->MaxRedirects = 5;
    http->CaCertificateFile = String::FromUtf8(m_Settings.caFile.c_str());
    return http;
}

String CUpdater::SignatureAddress(const String& packageAddress) {
    // The suffix goes on the parsed path, so /v65.cab becomes /v65.cab.sig; an address that does
    // not parse gets it at the end of its text.
    SmartPtr<Internet::CUrl> url = Internet::CUrl::Parse(packageAddress);
    if (!url) return String::Concat(2, packageAddress.c_str(), u".sig");
    url->UrlPath = String::Concat(2, url->UrlPath.c_str(), u".sig");
    return url->ToRequestUrl();
}

bool CUpdater::DownloadInfo(Internet::CHttpProtocol* session, CUpdateInfo& info) {
    // The stage moves to 0.1 before the request, 0.2 at the headers and 1.0 after the body: 100,
    // 200 and 1000 on Run's bar of 10000.
    SetStage(kStageInfo, 0.1);
    bool refused = false;
    session->MaxResponseBytes = MaxInfoBytes;
    session->HeadersHook = [&](int status, int64_t) {
        SetStage(kStageInfo, 0.2);
        // Returning false from the hook refuses the body; the flag keeps that decision for the
        // test after the call.
        refused = status > 399;
        return !refused;
    };
    CancelAdapter canceled(m_Cancel);
    SmartPtr<Base::MemoryStream> body = new Base::MemoryStream();
    Internet::CHttpResult r;
    try {
        r = session->HttpCall(m_InfoAddress, u"GET", nullptr, nullptr, body, &canceled);
    } catch (Base::Exception* e) {
        // Exceptions are thrown as pointers, so the handler has to delete them. The failure is
        // then reported as a plain false.
        delete e;
    }
    session->MaxResponseBytes = -1;
    // The hook refers to locals of this function, so it must be gone from the shared session
    // before they are.
    session->HeadersHook = nullptr;
    if (!r.Succeeded || refused || r.StatusCode > 399) return false;

    // One character per byte, up to the first zero byte.
    std::u16string text;
    const unsigned char* bytes = body->GetBuffer();
    for (int64_t i = 0; bytes && i < body->get_Length() && bytes[i] != 0; ++i) text.push_back(bytes[i]);
    bool parsed = !text.empty() && info.Parse(text);
    // The stage is filled even when the text did not parse; only the return value tells.
    SetStage(kStageInfo, 1.0);
    return parsed;
}

int CUpdater::OpenTemporaryBase(std::string& path) const {
    path.clear();
    Win32::DWORD error = 0;
    uid_t self = ::geteuid();
    std::string cache = UserCacheFolder();
    int base = -1;
    if (!cache.empty()) base = OpenBaseIn(Platform::CTrustedPath::OpenFolder(cache, self, error, true), cache, path);
    // For an ordinary user a failure is final. Only root goes on to try a second folder.
    if (base >= 0 || self != 0) return base;
    // Root: its own cache folder, never a user's.
    std::string own = m_Settings.rootTemporaryBase;
    if (own.empty()) {
        struct passwd* pw = ::getpwuid(0);
        if (!pw || !pw->pw_dir || pw->pw_dir[0] != '/') return -1;
        own = std::string(pw->pw_dir) + "/.cache";
    }
    return OpenBaseIn(Platform::CTrustedPath::OpenFolder(own, 0, error, true), own, path);
}

bool CUpdater::DownloadUpdate(Internet::CHttpProtocol* session, const String& address, CTemporaryPackage& package) {
    package.Remove();
    std::string basePath;
    int base = OpenTemporaryBase(basePath);
    if (base < 0) return false;
    // Create has taken over `base`, so there is nothing to close here when it fails.
    if (!package.Create(base, basePath)) return false;
    const int fd = package.get_Descriptor();
    const int64_t limit = m_Settings.maxPackageBytes;
    // Stays -1 until the headers arrive, so a call that never got that far fails the length test
    // below.
    int64_t length = -1;
    bool refused = false;
    session->HeadersHook = [&](int status, int64_t contentLength) {
        length = contentLength;
        // A negative length means none was announced. Without one neither the size limit nor the
        // final comparison with the bytes received could work, so the package is refused.
        refused = status > 399 || contentLength < 0 || contentLength > limit;
        return !refused;
    };
    const String kb = Platform::CUtil::LoadStr(IDS_DOWNLOADED);
    CancelAdapter canceled(m_Cancel);
    Internet::CHttpResult r;
    bool ok = false;
    try {
        // The stream is made once the file is there (in the hook).
        struct LazyStream : public Base::Stream {
            int fd;
            // A pointer, because the length is not yet known when this object is filled in; it is
            // read at the first block.
            int64_t* length;
            CUpdater* owner;
            const String* format;
            SmartPtr<PackageStream> inner;
            int get_CanRead() const override { return 0; }
            int get_CanSeek() const override { return 0; }
            int get_CanWrite() const override { return 1; }
            int64_t get_Length() const override { return inner ? inner->get_Length() : 0; }
            int64_t get_Position() const override { return get_Length(); }
            using Base::Stream::Read;
            using Base::Stream::Write;
            int64_t Read(unsigned char*, uint64_t, uint64_t) override { return -1; }
            void Write(const unsigned char* buffer, uint64_t offset, uint64_t count) override {
                // Relies on the headers hook having run before the first block. With the length
                // still at -1 the limit would be 0 and any non-empty block would be refused.
                if (!inner) {
                    CUpdater* self = owner;
                    int64_t total = *length;
                    const String* text = format;
                    inner = new PackageStream(fd, static_cast<uint64_t>(total > 0 ? total : 0), [self, total, text](uint64_t done) {
                        // The 1 in place of a zero total avoids a division by zero. Halfway
                        // through 7000000 bytes the fraction is 0.5 and the text gets 3417 and
                        // 6835, both cut to whole units of 1024.
                        double fraction = static_cast<double>(done) / static_cast<double>(total > 0 ? total : 1);
                        if (fraction >= 0.0 && fraction <= 1.0) self->SetStage(kStageDownload, fraction);
                        self->ShowText(String::Format(text->c_str(), static_cast<int>(done / 1024),
                                                      static_cast<int>((total > 0 ? total : 1) / 1024))
                                           .c_str());
                    });
                }
                inner->Write(buffer, offset, count);
            }
            int64_t Seek(int64_t, Base::SeekOrigin) override { return -1; }
            void Close() override {}
            void Flush() override {}
        };
        SmartPtr<LazyStream> lazy = new LazyStream();
        // The stream holds plain pointers to locals of this function and to the updater, so it
        // must not be used after this call returns.
        lazy->fd = fd;
        lazy->length = &length;
        lazy->owner = this;
        lazy->format = &kb;
        r = session->HttpCall(address, u"GET", nullptr, nullptr, lazy, &canceled);
        // Exactly the announced length, no more, no less.
        ok = r.Succeeded && !refused && !r.StoppedByHook && r.StatusCode <= 399 && length >= 0 &&
             r.BodyBytes == length && (!m_Cancel || !m_Cancel->IsCanceled());
    } catch (Base::Exception* e) {
        delete e;
        ok = false;
    }
    session->HeadersHook = nullptr;
    if (ok) SetStage(kStageDownload, 1.0);
    return ok;
}

bool CUpdater::DownloadSignature(Internet::CHttpProtocol* session, const String& address,
                                 std::vector<uint8_t>& signature) {
    // Filled again only after every test has passed, so after a failure the caller sees an empty
    // signature.
    signature.clear();
    bool refused = false;
    session->MaxResponseBytes = static_cast<int64_t>(kSignatureFileSize) + 1;  // one more tells a longer file
    session->HeadersHook = [&](int status, int64_t) {
        refused = status > 399;
        return !refused;
    };
    CancelAdapter canceled(m_Cancel);
    SmartPtr<Base::MemoryStream> body = new Base::MemoryStream();
    Internet::CHttpResult r;
    try {
        r = session->HttpCall(SignatureAddress(address), u"GET", nullptr, nullptr, body, &canceled);
    } catch (Base::Exception* e) {
        delete e;
    }
    session->MaxResponseBytes = -1;
    session->HeadersHook = nullptr;
    // The size must match exactly, which also makes the fixed-length copy below stay within the
    // buffer.
    if (!r.Succeeded || refused || r.StatusCode > 399 || body->get_Length() != static_cast<int64_t>(kSignatureFileSize))
        return false;
    signature.assign(body->GetBuffer(), body->GetBuffer() + kSignatureFileSize);
    return true;
}

bool CUpdater::InstallUpdate(const CTemporaryPackage& package) {
    ShowText(Platform::CUtil::LoadStr(IDS_UPDATING).c_str());
    // Turns the extraction's own 0 to 1 into this stage's share of the bar; it also accepts a null
    // ticker.
    CStageTicker stage(m_Ticker, kStageInstall);
    // Reads through the descriptor that was written and checked, without opening the path again.
    CCabFile cabinet(package.get_Descriptor());
    cabinet.set_FileOps(m_Settings.fileOps);
    return cabinet.Extract(m_InstallFolder.c_str(), &stage);
}

int CUpdater::Run(IProgress* sink, ICancelable* cancel) {
    if (!m_Valid) return NotRun;
    m_Cancel = cancel;
    m_Sink = sink;
    // A repeated Run starts with a fresh ticker, which also takes the place of one given through
    // set_Ticker.
    delete m_OwnTicker;
    m_OwnTicker = new CProgressTicker(sink);
    m_Ticker = m_OwnTicker;
    // The weights add up to 10000. With the information read and half the package loaded, the bar
    // stands at 1000 + 3500 = 4500.
    m_Ticker->AddStage(kStageInfo, 1000);
    m_Ticker->AddStage(kStageDownload, 7000);
    m_Ticker->AddStage(kStageInstall, 2000);
    m_Ticker->Start();
    ShowText(Platform::CUtil::LoadStr(IDS_CONNECTING).c_str());

    SmartPtr<Internet::CHttpProtocol> session = OpenSession();
    if (!session) return NotRun;
    int result = NotRun;
    CUpdateInfo info;
    if (!DownloadInfo(session, info)) {
        result = InfoFailed;
    } else if (static_cast<uint32_t>(info.get_LatestVersion()) <= static_cast<uint32_t>(m_CurrentVersion)) {
        // An equal version ends here too: 64 offered to a running 64 downloads nothing.
        result = UpToDate;
    } else {
        // Each address overwrites `result`, so without a success the last one tried decides: a
        // failed install followed by a failed download gives DownloadFailed.
        for (const String& address : info.get_UpdatePaths()) {
            if (m_Cancel && m_Cancel->IsCanceled()) {
                result = NotRun;
                break;
            }
            if (address.get_Length() == 0) {
                result = NotRun;
                continue;
            }
            // Made anew for each address, so nothing of a failed download is left for the next;
            // the destructor deletes the file if an exception leaves the loop.
            CTemporaryPackage package;
            std::vector<uint8_t> signature;
            // The order matters: the signature is fetched only for a complete package, and checked
            // only once it has its full size. Both versions go into the check along with the file.
            // A failure in any of the three gives the same result.
            if (!DownloadUpdate(session, address, package) || !DownloadSignature(session, address, signature) ||
                VerifyPackageSignature(m_Settings.trustedKeyPem, package.get_Descriptor(), signature,
                                       static_cast<uint32_t>(info.get_LatestVersion()),
                                       static_cast<uint32_t>(m_CurrentVersion)) != SignatureCheck::Valid) {
                result = DownloadFailed;
            } else {
                if (m_Settings.afterSignatureCheck) m_Settings.afterSignatureCheck(package.get_Path());
                result = InstallUpdate(package) ? Updated : InstallFailed;
            }
            package.Remove();
            if (result == Updated) break;
        }
    }
    session = nullptr;
    // A cancel seen here replaces any result from above, Updated included.
    if (m_Cancel && m_Cancel->IsCanceled()) result = Canceled;
    // The bar is filled whatever the result. Done is not sent from here, so ending the dialog is
    // left to the caller.
    m_Ticker->Finish();
    return result;
}

}  // namespace Updater
