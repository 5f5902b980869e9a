#pragma once
// Updater::CUpdater: one update run (apart from Platform::CUpdater, which
// starts this program).
//
//   Updater::CUpdaterSettings settings{publicKeyPem, caFile};
//   Updater::CUpdater updater(64, u"https://.../version.txt", u"/opt/halvern-share", settings);
//   int result = updater.Run(&progress, &cancel);        // an UpdaterResult
//
// Run reads the update information (https only, redirects included, at most
// five; the body up to 4095 bytes), and when it names a greater version,
// tries its addresses in order: the package is downloaded to a private
// temporary file "UPD" and six random characters (mode 0600, made with
// O_EXCL in the temporary base, see below), its signature (the package
// address with ".sig" added to the path, PackageSignature.h) is checked
// against the pinned key, and only then is it installed (CabFile.h). The
// file is written, hashed and installed through the one descriptor it was
// made with, so a file or folder swapped in after the check is never what
// is installed. The temporary file is deleted after every outcome. A body
// that ends short of its Content-Length, or runs past it, is a failed
// download; so is a package without a Content-Length, or one larger than
// maxPackageBytes (refused from its Content-Length, before a byte is
// written).
//
// The temporary base is "halvern-share/Temp" in the user's cache folder
// ($XDG_CACHE_HOME, else $HOME/.cache), used only when every folder from
// "/" to it belongs to root or to the user running the Updater and no one
// else can write it (CTrustedPath). Running as root, the folders must be
// root's alone: a user's cache (sudo keeps HOME) is never used, and root's
// own is taken instead (rootTemporaryBase, else the ".cache" of root's home
// folder in the password database).
#include <cstdint>
#include <functional>
#include <string>

#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "Updater/CabFile.h"
#include "Updater/Progress.h"
#include "Updater/UpdateInfo.h"

namespace Internet {
class CHttpProtocol;
}

namespace Updater {

// The largest package downloaded unless the build says otherwise: 512 MiB.
constexpr int64_t kDefaultMaxPackageBytes = int64_t{512} << 20;

// What the program hands the library from its build settings.
struct CUpdaterSettings {
    std::string trustedKeyPem;   // the pinned Ed25519 public key; empty: every package is refused
    std::string caFile;          // the authorities of HTTPS servers; empty: the system's
    IFileOps* fileOps = nullptr; // renames and unlinks of the installation (null: the system calls)
    int64_t maxPackageBytes = kDefaultMaxPackageBytes;  // a larger package is refused
    // The build's update address (HV_UPDATE_BASE_URL), before "/v1": what an
    // elevated run takes the information address from.
    Base::String updateBaseUrl{u""};
    // Running as root: the cache folder whose "halvern-share/Temp" holds the
    // temporary files when the user's one is not root's alone (empty: root's
    // home folder's ".cache").
    std::string rootTemporaryBase;
    // Tests: called with the package's temporary path between its signature
    // check and its installation.
    std::function<void(const std::string& temporaryPath)> afterSignatureCheck;
};

// A downloaded package: a file in the temporary base, kept open; deleted
// (through its folder's descriptor) when this goes.
class CTemporaryPackage {
public:
    CTemporaryPackage() = default;
    ~CTemporaryPackage() { Remove(); }
    CTemporaryPackage(const CTemporaryPackage&) = delete;
    CTemporaryPackage& operator=(const CTemporaryPackage&) = delete;

    // Makes a fresh file in the folder open at `folder` (taken over; its
    // path `folderPath` is only for the hook and logs); false when none
    // can be made.
    bool Create(int folder, const std::string& folderPath);
    void Remove();

    int get_Descriptor() const { return m_File; }
    const std::string& get_Path() const { return m_Path; }

private:
    int m_Folder = -1;
    int m_File = -1;
    std::string m_Name;
    std::string m_Path;
};

class CUpdater {
public:
    static constexpr const char16_t* UserAgent = u"Auto Updater/1.0";
    static constexpr int ConnectTimeoutMs = 30000;
    static constexpr int ReceiveTimeoutMs = 60000;
    static constexpr int64_t MaxInfoBytes = 4095;
    static constexpr uint32_t ReportIntervalMs = 30;

    CUpdater(int32_t currentVersion, Base::String infoAddress, Base::String installFolder,
             const CUpdaterSettings& settings);
    virtual ~CUpdater();

    int Run(IProgress* sink, ICancelable* cancel);

    // A session for the calls below (null when it cannot be made).
    Base::SmartPtr<Internet::CHttpProtocol> OpenSession();
    bool DownloadInfo(Internet::CHttpProtocol* session, CUpdateInfo& info);
    bool DownloadUpdate(Internet::CHttpProtocol* session, const Base::String& address, CTemporaryPackage& package);
    // The 68-byte signature file of the package at `address`.
    bool DownloadSignature(Internet::CHttpProtocol* session, const Base::String& address,
                           std::vector<uint8_t>& signature);
    bool InstallUpdate(const CTemporaryPackage& package);
    // The temporary base (see the top): an open folder, or -1.
    int OpenTemporaryBase(std::string& path) const;

    // The progress ticker of the run (made by Run; check mode makes its own).
    void set_Ticker(CProgressTicker* ticker) { m_Ticker = ticker; }
    // The address of a package's signature: ".sig" added to the path.
    static Base::String SignatureAddress(const Base::String& packageAddress);

private:
    void ShowText(const char16_t* text);
    void SetStage(const char* stage, double fraction);

    bool m_Valid;
    CProgressTicker* m_Ticker;
    CProgressTicker* m_OwnTicker;
    IProgress* m_Sink;
    ICancelable* m_Cancel;
    int32_t m_CurrentVersion;
    Base::String m_InfoAddress;
    Base::String m_InstallFolder;
    CUpdaterSettings m_Settings;
};

}  // namespace Updater
