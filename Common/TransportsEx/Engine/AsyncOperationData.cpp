#include "TransportsEx/Engine/AsyncOperationData.h"

#include "Base/AlignedMalloc.h"

namespace Transports {

CAsyncOperationData::CAsyncOperationData()
    : m_CompletedSynchronously(0),
      m_InProgress(0),
      m_Buffer(nullptr),
      m_Size(0),
      m_Transferred(0),
      m_Done(0),
      m_Capacity(0),
      m_Event(Os::EventReset::Auto, false),
      m_Overlapped(std::make_unique<Os::IoOperation>(&m_Event)) {}

CAsyncOperationData::~CAsyncOperationData() {
    // The control block goes first: its destructor cancels an operation
    // still pending on it, so nothing writes into the buffer once it is freed.
    m_Overlapped.reset();
    Base::AlignedFree(m_Buffer);
    m_Buffer = nullptr;
}

int CAsyncOperationData::Prepare(uint32_t size) {
    // A buffer lost to an earlier failed Prepare is obtained again, whatever
    // m_Capacity says.
    if (m_Capacity < size || (!m_Buffer && size > 0)) {
        Base::AlignedFree(m_Buffer);
        m_Buffer = static_cast<uint8_t*>(Base::AlignedMalloc(size));
        if (!m_Buffer) return 0;
        m_Capacity = size;
    }
    m_Size = size;
    m_CompletedSynchronously = 0;
    m_InProgress = 0;
    m_Transferred = 0;
    m_Done = 0;
    return 1;
}

}  // namespace Transports
