/*
 * Registers, removes and starts the service, each method through a service control manager object
 * of its own that must be open. Start falls back on Install when the service's state cannot be
 * read. Whether the service exists is otherwise judged by its unit file on disk.
 */
#include "HVService/HalvernSyncServiceInstaller.h"

#include <sys/stat.h>

#include "OsLayer/LastError.h"
#include "Platform/OSVersion.h"
#include "Platform/ServiceControlManager.h"
#include "Platform/Util.h"

using Base::SmartPtr;
using Base::String;
using Platform::CServiceControlManager;

namespace {
constexpr const char16_t* kServiceName = u"HVService";

bool UnitExists() {
    struct stat st;
    // lstat does not follow links, so a unit path that is a dangling symlink still counts as
    // existing.
    return ::lstat(CServiceControlManager::ServiceUnitPath().c_str(), &st) == 0;
}
}  // namespace

String CHalvernSyncServiceInstaller::ProgramPath() {
    return String::FromUtf8(Platform::CUtil::ToNativePath(Platform::CUtil::GetModulePath()).c_str());
}

bool CHalvernSyncServiceInstaller::Install() {
    SmartPtr<CServiceControlManager> scm = new CServiceControlManager();
    if (!scm->IsOpen()) return false;
    int created = scm->CreateService(ProgramPath());
    // Also reached when CreateService returned 0: an existing unit gets its recovery options and a
    // reload, but is not enabled, and Install returns false.
    if (Platform::COSVersion().IsOneOf(Platform::OSVersionMask::VistaAndLater) && UnitExists()) {
        if (!scm->SetRecoveryOptions()) return false;
    }
    if (!scm->Reload()) return false;
    if (created && !scm->EnableService()) return false;
    return created != 0;
}

bool CHalvernSyncServiceInstaller::Uninstall() {
    SmartPtr<CServiceControlManager> scm = new CServiceControlManager();
    if (!scm->IsOpen()) return false;
    scm->StopService();
    if (!UnitExists()) {
        Os::SetLastError(Win32::ERROR_SERVICE_DOES_NOT_EXIST);
        return false;
    }
    // Disabled while the unit file still exists, then deleted, then reloaded; only the deletion
    // decides the result.
    scm->DisableService();
    bool deleted = scm->DeleteService() != 0;
    scm->Reload();
    return deleted;
}

bool CHalvernSyncServiceInstaller::Start(SmartPtr<Base::List<String>> args) {
    SmartPtr<CServiceControlManager> scm = new CServiceControlManager();
    if (!scm->IsOpen()) return false;
    Win32::DWORD state = 0;
    if (!scm->QueryServiceState(kServiceName, state)) {
        if (!Install()) return false;
        if (!scm->QueryServiceState(kServiceName, state)) return false;
    }
    // A service that is running or starting is stopped first, so that the start below is a fresh
    // one with `args`.
    if (state == Platform::SERVICE_START_PENDING || state == Platform::SERVICE_RUNNING) {
        if (!scm->StopService()) return false;
    }
    return scm->StartService(kServiceName, args, 1) != 0;
}
