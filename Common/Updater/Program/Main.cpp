// The Updater program (and updater_test, the same program with the test
// key, the test authority and a seam for the tests): UpdaterProgram.h.
#include <signal.h>

#include <cstdlib>
#include <cstring>

#include "Updater/Program/UpdateDialog.h"
#include "Updater/CabFile.h"
#include "Updater/UpdaterProgram.h"

#include HV_UPDATER_KEY_FILE

namespace {

#ifdef HV_UPDATER_TEST_SEAMS
// updater_test only: HV_UPDATER_TEST_KILL_AFTER_RENAME=<name> ends the
// process (SIGKILL) right after the rename that makes <name>, as a crash
// there would; HV_UPDATER_TEST_DISMISS_MESSAGES=1 answers the dialog's
// message boxes at once (their texts go to standard error);
// HV_UPDATER_TEST_UPDATE_BASE_URL stands for the build's update address.
class KillingFileOps : public Updater::IFileOps {
public:
    explicit KillingFileOps(std::string name) : m_Name(std::move(name)) {}
    int RenameAt(int fromDir, const std::string& from, int toDir, const std::string& to) override {
        int r = Updater::IFileOps::RenameAt(fromDir, from, toDir, to);
        if (r == 0 && to == m_Name) ::raise(SIGKILL);
        return r;
    }

private:
    std::string m_Name;
};
#endif

}  // namespace

int main(int argc, char** argv) {
    Updater::CUpdaterSettings settings;
    settings.trustedKeyPem = kTrustedKeyPem;
    settings.caFile = HV_UPDATER_CA_FILE;
    settings.maxPackageBytes = int64_t{HV_UPDATE_MAX_PACKAGE_MB} << 20;
    settings.updateBaseUrl = Base::String::FromUtf8(HV_UPDATE_BASE_URL);
#ifdef HV_UPDATER_TEST_SEAMS
    // updater_test only: HV_UPDATER_TEST_UPDATE_BASE_URL stands for the
    // build's update address (the tests' own server).
    if (const char* base = std::getenv("HV_UPDATER_TEST_UPDATE_BASE_URL")) settings.updateBaseUrl = Base::String::FromUtf8(base);
    const char* kill = std::getenv("HV_UPDATER_TEST_KILL_AFTER_RENAME");
    static KillingFileOps killing(kill ? kill : "");
    if (kill && *kill) settings.fileOps = &killing;
#endif
    Updater::CQtDialogHost dialogs(argc, argv);
#ifdef HV_UPDATER_TEST_SEAMS
    const char* dismiss = std::getenv("HV_UPDATER_TEST_DISMISS_MESSAGES");
    dialogs.set_DismissMessages(dismiss && *dismiss == '1');
#endif
    return Updater::UpdaterMain(argc, argv, settings, &dialogs);
}
