#pragma once
// The updater's modes, results (its exit codes) and texts.
#include <cstdint>

namespace Updater {

enum class UpdaterMode : int32_t { None = 0, CheckOnly = 1, Update = 2 };

// The exit code of the process and the result of CUpdater::Run.
enum UpdaterResult : int32_t {
    NotRun = 0,           // another updater runs, the command line was refused, no HTTP session, empty addresses
    InfoFailed = 2,       // the update information could not be fetched or held nothing valid
    DownloadFailed = 3,   // the last address tried: download or signature failed
    InstallFailed = 4,    // the last address tried: installation failed
    Canceled = 5,         // cancelled when the run ended (replaces every other result)
    UpToDate = 6,         // the latest version is not greater than the current one
    UpdateAvailable = 7,  // check mode: a greater version exists
    Updated = 8,          // a package was downloaded, verified and installed
};

// Texts of the string table (Base/StringTable.h).
constexpr uint16_t IDS_CONNECTING = 104;       // "Connecting to the Update Server..."
constexpr uint16_t IDS_DOWNLOADED = 105;       // "Downloaded %d KB of %d KB"
constexpr uint16_t IDS_UPDATING = 106;         // "Updating Files..."
constexpr uint16_t IDS_CAPTION = 107;          // "Software Updater"
constexpr uint16_t IDS_DOWNLOAD_ERROR = 108;   // "There was an error downloading the update. ..."
constexpr uint16_t IDS_INSTALL_ERROR = 110;    // "There was an error installing the update. ..."

// Registers those texts (safe to call more than once).
void RegisterUpdaterStrings();

}  // namespace Updater
