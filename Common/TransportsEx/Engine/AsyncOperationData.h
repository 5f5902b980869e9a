#pragma once
// CAsyncOperationData: the buffer and control block of one overlapped device
// operation (a blocking read through CDeviceUtil, a test of a device's
// overlapped operations). The control block is an Os::IoOperation (the stand-in for an
// OVERLAPPED record) whose completion event is the record's own auto-reset
// event, created clear with the record.
//
// The record belongs to the thread that started its operation and has no
// lock. The
// buffer comes from Base::AlignedMalloc and only grows (Prepare).
#include <cstdint>
#include <memory>

#include "Base/Object.h"
#include "OsLayer/Sync/Event.h"
#include "OsLayer/Sync/Reactor.h"

namespace Transports {

class CAsyncOperationData : public virtual Base::Object {
public:
    CAsyncOperationData();
    // Cancels an operation still pending on the control block, then frees
    // the buffer.
    ~CAsyncOperationData() override;
    CAsyncOperationData(const CAsyncOperationData&) = delete;
    CAsyncOperationData& operator=(const CAsyncOperationData&) = delete;

    // When m_Capacity is below `size`, frees the buffer and obtains one of
    // exactly `size` bytes (m_Capacity = size); returns 0 when that fails
    // (the old buffer is already freed then: m_Buffer is null and m_Capacity
    // unchanged; the next Prepare obtains a buffer again whatever the size).
    // Then m_Size = size and m_CompletedSynchronously,
    // m_InProgress, m_Transferred and m_Done are cleared; returns 1.
    int Prepare(uint32_t size);

    Os::Event* GetEvent() { return &m_Event; }
    Os::IoOperation* GetOverlapped() { return m_Overlapped.get(); }

    // 1 when the last device Read or Write reported completion at once.
    uint32_t m_CompletedSynchronously;
    // 1 while a write is outstanding (only the write record uses it).
    uint32_t m_InProgress;
    uint8_t* m_Buffer;
    uint32_t m_Size;         // bytes the operation must move
    uint32_t m_Transferred;  // bytes moved by the last device operation
    uint32_t m_Done;         // bytes accumulated so far
    uint32_t m_Capacity;     // current size of m_Buffer

private:
    Os::Event m_Event;
    std::unique_ptr<Os::IoOperation> m_Overlapped;
};

}  // namespace Transports
