#pragma once
// CDeviceUtil: blocking reads of a byte-stream device, for code that reads a
// device directly, outside any channel. The calling thread blocks; the
// caller's cancel object (a manual-reset event) ends the wait from another
// thread.
#include <cstdint>

#include "Base/ByteArray.h"
#include "Base/SmartPtr.h"
#include "OsLayer/Sync/Wait.h"
#include "TransportsEx/Engine/BaseDevice.h"

namespace Transports {

class CDeviceUtil {
public:
    // One device Read of up to `size` bytes into `buffer`, through data's
    // control block and event. Returns 1 with `read` = the bytes delivered
    // when the read completed at once or, once pending, when data's event
    // came before the cancel object and GetAsyncResult reported 0. Every
    // other case (timed out, failed, cancelled, wait failure) returns 0 with
    // `read` untouched; a read still pending then is cancelled before the
    // call returns, so the device never writes into `buffer` afterwards.
    // Null device: ArgumentNullException "Argument device is NULL"; then
    // "Argument data is NULL", "Argument buffer is NULL", "Argument hCanceled
    // is NULL".
    static int ReadSynchronously(Base::SmartPtr<CBaseDevice> device, Base::SmartPtr<Base::OverlappedOperationData> data,
                                 unsigned char* buffer, uint32_t size, uint32_t& read, Os::Waitable* hCanceled);

    // Fills the first `size` bytes of data's own buffer (allocated with
    // ByteArrayEx::Allocate when it holds fewer; the old contents are not
    // kept) with as many ReadSynchronously steps as it takes, testing the
    // cancel object before each. Returns 1 with `read` = size when all bytes
    // arrived; 0 when cancelled before (read = the bytes that did arrive),
    // when a step failed or delivered nothing, or when the buffer cannot be
    // allocated (read = 0). A size of 0 returns 1 at once with read = 0.
    // Null device: ArgumentNullException "Argument device is NULL"; then
    // "Argument data is NULL", "Argument hCanceled is NULL".
    static int ReadEntireBuffer(Base::SmartPtr<CBaseDevice> device, Base::SmartPtr<Base::OverlappedOperationData> data,
                                uint32_t size, uint32_t& read, Os::Waitable* hCanceled);
};

}  // namespace Transports
