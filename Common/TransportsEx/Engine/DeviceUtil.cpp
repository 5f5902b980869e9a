#include "TransportsEx/Engine/DeviceUtil.h"

#include "Base/Exception.h"
#include "OsLayer/Sync/Event.h"

namespace Transports {

using Win32::DWORD;

int CDeviceUtil::ReadSynchronously(Base::SmartPtr<CBaseDevice> device, Base::SmartPtr<Base::OverlappedOperationData> data,
                                   unsigned char* buffer, uint32_t size, uint32_t& read, Os::Waitable* hCanceled) {
    if (!device) HV_THROW(new Base::ArgumentNullException(u"Argument device is NULL"));
    if (!data) HV_THROW(new Base::ArgumentNullException(u"Argument data is NULL"));
    if (!buffer) HV_THROW(new Base::ArgumentNullException(u"Argument buffer is NULL"));
    if (!hCanceled) HV_THROW(new Base::ArgumentNullException(u"Argument hCanceled is NULL"));

    Os::IoOperation* overlapped = data->get_Overlapped();
    DWORD n = 0;
    const DeviceResult r = device->Read(buffer, size, &n, overlapped);
    if (r == DeviceResult::Done) {
        read = n;
        return 1;
    }
    if (r != DeviceResult::Pending) return 0;

    Os::Waitable* handles[2] = {hCanceled, data->get_Event()};
    const DWORD wait = Os::WaitForMultiple(handles, 2, false, Win32::INFINITE);
    if (wait == Win32::WAIT_OBJECT_0 + 1) {
        if (device->GetAsyncResult(overlapped, &n) == DeviceResult::Done) {
            read = n;
            return 1;
        }
        return 0;
    }
    // Cancelled, or the wait failed: the read must not go on into a buffer
    // the caller is about to reuse or free.
    device->CancelOperation(overlapped);
    return 0;
}

int CDeviceUtil::ReadEntireBuffer(Base::SmartPtr<CBaseDevice> device, Base::SmartPtr<Base::OverlappedOperationData> data,
                                  uint32_t size, uint32_t& read, Os::Waitable* hCanceled) {
    if (!device) HV_THROW(new Base::ArgumentNullException(u"Argument device is NULL"));
    if (!data) HV_THROW(new Base::ArgumentNullException(u"Argument data is NULL"));
    if (!hCanceled) HV_THROW(new Base::ArgumentNullException(u"Argument hCanceled is NULL"));

    read = 0;
    if (size == 0) return 1;
    if (data->get_Length() < size || !data->get_Data()) {
        if (!data->Allocate(size)) return 0;
    }
    unsigned char* buffer = data->get_Data();
    uint32_t total = 0;
    uint32_t remaining = size;
    for (;;) {
        if (hCanceled->IsSignalled()) break;
        uint32_t n = 0;
        if (!ReadSynchronously(device, data, buffer + total, remaining, n, hCanceled) || n == 0) {
            read = total;
            return 0;
        }
        total += n;
        if (n > remaining) {  // a device that delivered more than asked
            read = total;
            return 0;
        }
        remaining -= n;
        if (remaining == 0) break;
    }
    read = total;
    return remaining == 0 ? 1 : 0;
}

}  // namespace Transports
