#include "Updater/Updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "AdvancedPlatform/HttpProtocol.h"
#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "Base/Stream.h"
#include "Platform/Canceled.h"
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
    int IsCanceled() override { return m_Cancel && m_Cancel->IsCanceled() ? 1 : 0; }

private:
    ICancelable* m_Cancel;
};

// The downloaded package: written to the temporary file, with the progress
// reported at most every 30 ms (the first block always).
class PackageStream : public Base::Stream {
public:
    using Report = std::function<void(uint64_t count)>;
    PackageStream(int fd, Report report) : m_Fd(fd), m_Report(std::move(report)) {}
    int get_CanRead() const override { return 0; }
    int get_CanSeek() const override { return 0; }
    int get_CanWrite() const override { return 1; }
    int64_t get_Length() const override { return static_cast<int64_t>(m_Count); }
    int64_t get_Position() const override { return static_cast<int64_t>(m_Count); }
    using Base::Stream::Read;
    using Base::Stream::Write;
    int64_t Read(unsigned char*, uint64_t, uint64_t) override { return -1; }
    void Write(const unsigned char* buffer, uint64_t offset, uint64_t count) override {
        for (uint64_t at = 0; at < count;) {
            ssize_t n = ::write(m_Fd, buffer + offset + at, static_cast<size_t>(count - at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) HV_THROW(new Base::IOException(u"The package could not be written"));
            at += static_cast<uint64_t>(n);
        }
        m_Count += count;
        auto now = std::chrono::steady_clock::now();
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
    Report m_Report;
    uint64_t m_Count = 0;
    bool m_First = true;
    std::chrono::steady_clock::time_point m_Last;
};

}  // namespace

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
    SmartPtr<Internet::CUrl> url = Internet::CUrl::Parse(packageAddress);
    if (!url) return String::Concat(2, packageAddress.c_str(), u".sig");
    url->UrlPath = String::Concat(2, url->UrlPath.c_str(), u".sig");
    return url->ToRequestUrl();
}

bool CUpdater::DownloadInfo(Internet::CHttpProtocol* session, CUpdateInfo& info) {
    SetStage(kStageInfo, 0.1);
    bool refused = false;
    session->MaxResponseBytes = MaxInfoBytes;
    session->HeadersHook = [&](int status, int64_t) {
        SetStage(kStageInfo, 0.2);
        refused = status > 399;
        return !refused;
    };
    CancelAdapter canceled(m_Cancel);
    SmartPtr<Base::MemoryStream> body = new Base::MemoryStream();
    Internet::CHttpResult r;
    try {
        r = session->HttpCall(m_InfoAddress, u"GET", nullptr, nullptr, body, &canceled);
    } catch (Base::Exception* e) {
        delete e;
    }
    session->MaxResponseBytes = -1;
    session->HeadersHook = nullptr;
    if (!r.Succeeded || refused || r.StatusCode > 399) return false;

    // One character per byte, up to the first zero byte.
    std::u16string text;
    const unsigned char* bytes = body->GetBuffer();
    for (int64_t i = 0; bytes && i < body->get_Length() && bytes[i] != 0; ++i) text.push_back(bytes[i]);
    bool parsed = !text.empty() && info.Parse(text);
    SetStage(kStageInfo, 1.0);
    return parsed;
}

bool CUpdater::DownloadUpdate(Internet::CHttpProtocol* session, const String& address, std::string& temporaryPath) {
    temporaryPath.clear();
    std::string base = Platform::CUtil::GetTempBaseNative();
    if (base.empty()) return false;
    int fd = -1;
    int64_t length = -1;
    bool refused = false;
    session->HeadersHook = [&](int status, int64_t contentLength) {
        length = contentLength;
        if (status > 399 || contentLength < 0) {
            refused = true;
            return false;
        }
        std::string path = base + "/UPDXXXXXX";
        fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd < 0) {
            refused = true;
            return false;
        }
        temporaryPath = path;
        return true;
    };
    const String kb = Platform::CUtil::LoadStr(IDS_DOWNLOADED);
    CancelAdapter canceled(m_Cancel);
    Internet::CHttpResult r;
    bool ok = false;
    try {
        // The stream is made once the file is there (in the hook).
        struct LazyStream : public Base::Stream {
            int* fd;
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
                if (!inner) {
                    CUpdater* self = owner;
                    int64_t total = *length;
                    const String* text = format;
                    inner = new PackageStream(*fd, [self, total, text](uint64_t done) {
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
        lazy->fd = &fd;
        lazy->length = &length;
        lazy->owner = this;
        lazy->format = &kb;
        r = session->HttpCall(address, u"GET", nullptr, nullptr, lazy, &canceled);
        // Exactly the announced length, no more, no less.
        ok = r.Succeeded && !refused && !r.StoppedByHook && r.StatusCode <= 399 && length >= 0 &&
             r.BodyBytes == length && fd >= 0 && (!m_Cancel || !m_Cancel->IsCanceled());
    } catch (Base::Exception* e) {
        delete e;
        ok = false;
    }
    session->HeadersHook = nullptr;
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (ok) SetStage(kStageDownload, 1.0);
    return ok;
}

bool CUpdater::DownloadSignature(Internet::CHttpProtocol* session, const String& address,
                                 std::vector<uint8_t>& signature) {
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
    if (!r.Succeeded || refused || r.StatusCode > 399 || body->get_Length() != static_cast<int64_t>(kSignatureFileSize))
        return false;
    signature.assign(body->GetBuffer(), body->GetBuffer() + kSignatureFileSize);
    return true;
}

bool CUpdater::InstallUpdate(const std::string& temporaryPath) {
    ShowText(Platform::CUtil::LoadStr(IDS_UPDATING).c_str());
    CStageTicker stage(m_Ticker, kStageInstall);
    std::u16string path = String::FromUtf8(temporaryPath.c_str()).c_str();
    CCabFile cabinet(path.c_str());
    cabinet.set_FileOps(m_Settings.fileOps);
    return cabinet.Extract(m_InstallFolder.c_str(), &stage);
}

int CUpdater::Run(IProgress* sink, ICancelable* cancel) {
    if (!m_Valid) return NotRun;
    m_Cancel = cancel;
    m_Sink = sink;
    delete m_OwnTicker;
    m_OwnTicker = new CProgressTicker(sink);
    m_Ticker = m_OwnTicker;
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
        result = UpToDate;
    } else {
        for (const String& address : info.get_UpdatePaths()) {
            if (m_Cancel && m_Cancel->IsCanceled()) {
                result = NotRun;
                break;
            }
            if (address.get_Length() == 0) {
                result = NotRun;
                continue;
            }
            std::string temporary;
            std::vector<uint8_t> signature;
            if (!DownloadUpdate(session, address, temporary) || !DownloadSignature(session, address, signature) ||
                VerifyPackageSignature(m_Settings.trustedKeyPem, temporary, signature,
                                       static_cast<uint32_t>(info.get_LatestVersion()),
                                       static_cast<uint32_t>(m_CurrentVersion)) != SignatureCheck::Valid) {
                result = DownloadFailed;
            } else {
                if (m_Settings.afterSignatureCheck) m_Settings.afterSignatureCheck(temporary);
                result = InstallUpdate(temporary) ? Updated : InstallFailed;
            }
            if (!temporary.empty()) ::unlink(temporary.c_str());
            if (result == Updated) break;
        }
    }
    session = nullptr;
    if (m_Cancel && m_Cancel->IsCanceled()) result = Canceled;
    m_Ticker->Finish();
    return result;
}

}  // namespace Updater
