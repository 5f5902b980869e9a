#include "AdvancedPlatform/SleepPreventer.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include "OsLayer/Sync/Wait.h"

namespace AdvancedPlatform {

// ---- CLogindSleepInhibitor ----------------------------------------------------------------

CLogindSleepInhibitor::CLogindSleepInhibitor() : m_Fd(-1) {}

CLogindSleepInhibitor::~CLogindSleepInhibitor() { Release(); }

bool CLogindSleepInhibitor::Hold() {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Fd >= 0) return true;
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss", What, Who, Why,
                               "block");
    if (r >= 0) {
        int fd = -1;
        // The descriptor belongs to the message; keep a copy of our own.
        if (sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) m_Fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return m_Fd >= 0;
}

void CLogindSleepInhibitor::Release() {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Fd >= 0) ::close(m_Fd);
    m_Fd = -1;
}

bool CLogindSleepInhibitor::IsHeld() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Fd >= 0;
}

int CLogindSleepInhibitor::Descriptor() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Fd;
}

// ---- CSleepPreventer ------------------------------------------------------------------------

CSleepPreventer::CSleepPreventer() : m_Own(new CLogindSleepInhibitor()), m_Inhibitor(m_Own.get()) {
    m_Inhibitor->Hold();
}

CSleepPreventer::CSleepPreventer(ISleepInhibitor* inhibitor) : m_Inhibitor(inhibitor) {
    if (m_Inhibitor) m_Inhibitor->Hold();
}

CSleepPreventer::~CSleepPreventer() {
    if (m_Inhibitor) m_Inhibitor->Release();
}

bool CSleepPreventer::IsHeld() const { return m_Inhibitor && m_Inhibitor->IsHeld(); }

// ---- CSleepPreventerTask --------------------------------------------------------------------

CSleepPreventerTask::CSleepPreventerTask()
    : m_Inhibitor(std::make_shared<CLogindSleepInhibitor>()), m_RenewIntervalMs(RenewIntervalMs) {}

CSleepPreventerTask::CSleepPreventerTask(std::shared_ptr<ISleepInhibitor> inhibitor, Win32::DWORD renewIntervalMs)
    : m_Inhibitor(inhibitor ? std::move(inhibitor) : std::make_shared<CLogindSleepInhibitor>()),
      m_RenewIntervalMs(renewIntervalMs) {}

CSleepPreventerTask::~CSleepPreventerTask() = default;

int CSleepPreventerTask::Run() {
    if (IsCanceled()) return Win32::TRUE_;
    for (;;) {
        m_Inhibitor->Hold();
        // A wait that cannot be made at all ends the task rather than spin.
        if (Os::WaitForSingle(GetCancelEvent(), m_RenewIntervalMs) == Win32::WAIT_FAILED) break;
        if (IsCanceled()) break;
    }
    m_Inhibitor->Release();
    return Win32::TRUE_;
}

}  // namespace AdvancedPlatform
