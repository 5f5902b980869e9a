#include "Platform/MemoryCopier.h"

#include <algorithm>
#include <cstring>

#include "Platform/StaticOrder.h"

namespace Platform {

namespace {

void PlainCopy(void* destination, const void* source, uint64_t length) {
    if (length == 0) return;
    std::memcpy(destination, source, static_cast<size_t>(length));
}

}  // namespace

Base::SmartPtr<CMemoryCopier> g_MemoryCopier HV_STATIC_ORDER(HV_STATIC_ORDER_MEMORY_COPIER) =
    new CMemoryCopier();

void ParallelMemoryCopy(void* destination, const void* source, uint64_t length) {
    CMemoryCopier* copier = g_MemoryCopier.Get();
    if (copier)
        copier->Copy(destination, source, length);
    else
        PlainCopy(destination, source, length);
}

CMemoryCopier::CCopyMemoryWorkItem::CCopyMemoryWorkItem(void* destination, const void* source,
                                                        uint64_t length)
    : m_Destination(destination), m_Source(source), m_Length(length) {}

int CMemoryCopier::CCopyMemoryWorkItem::Execute(Os::Event*) {
    PlainCopy(m_Destination, m_Source, m_Length);
    return 1;
}

unsigned CMemoryCopier::DefaultThreadCount() { return GetProcessorCount() / 4 + 2; }

CMemoryCopier::CMemoryCopier() : CMemoryCopier(DefaultThreadCount()) {}

CMemoryCopier::CMemoryCopier(unsigned threadCount)
    : m_ThreadCount(threadCount < 1 ? 1 : threadCount), m_Started(0) {}

CMemoryCopier::~CMemoryCopier() {
    Base::SmartPtr<CWorkerParallelPool> pool;
    {
        Base::ScopeLock lock(&m_Lock);
        pool = m_Pool;
        m_Pool = nullptr;
        m_Started = 0;
    }
    if (pool) pool->Stop();
}

int CMemoryCopier::IsStarted() {
    Base::ScopeLock lock(&m_Lock);
    return m_Started;
}

Base::SmartPtr<CWorkerParallelPool> CMemoryCopier::StartPool(unsigned threadCount) {
    Base::SmartPtr<CWorkerParallelPool> pool = new CWorkerParallelPool();
    if (!pool->Start(threadCount)) {
        pool->Stop();  // a partial start keeps some threads: let them go
        return nullptr;
    }
    return pool;
}

Base::SmartPtr<CQueueWorkItem> CMemoryCopier::MakeSliceItem(void* destination, const void* source,
                                                            uint64_t length) {
    return Base::SmartPtr<CQueueWorkItem>(new CCopyMemoryWorkItem(destination, source, length));
}

int CMemoryCopier::Initialize() {
    Base::ScopeLock lock(&m_Lock);
    if (m_Started) return 1;
    m_Pool = StartPool(m_ThreadCount);
    if (!m_Pool) return 0;
    m_Started = 1;
    return 1;
}

std::vector<CMemoryCopier::Slice> CMemoryCopier::PlanSlices(uint64_t length, unsigned threadCount) {
    std::vector<Slice> slices;
    if (length <= kPlainCopyLimit) return slices;
    uint64_t count = std::min<uint64_t>(length >> 20, threadCount);
    if (count < 1) count = 1;
    const uint64_t sliceSize = length / count;
    const uint64_t remainder = length % count;
    slices.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i)
        slices.push_back(Slice{i * sliceSize, i + 1 == count ? sliceSize + remainder : sliceSize});
    return slices;
}

void CMemoryCopier::Copy(void* destination, const void* source, uint64_t length) {
    if (length <= kPlainCopyLimit) {
        PlainCopy(destination, source, length);
        return;
    }

    Base::ScopeLock lock(&m_Lock);  // one parallel copy at a time
    if (!Initialize()) {
        PlainCopy(destination, source, length);
        return;
    }

    auto* to = static_cast<unsigned char*>(destination);
    const auto* from = static_cast<const unsigned char*>(source);
    WorkItemList items;
    for (const Slice& slice : PlanSlices(length, m_ThreadCount))
        items.push_back(MakeSliceItem(to + slice.offset, from + slice.offset, slice.length));

    if (!m_Pool->ExecuteAll(items)) {
        // Cut short or refused: ExecuteAll has returned, so no slice is still
        // being written; copy the whole range again.
        PlainCopy(destination, source, length);
        if (!m_Pool->IsRunning()) {
            // The pool is gone; let the next large copy start a new one.
            m_Pool = nullptr;
            m_Started = 0;
        }
    }
}

}  // namespace Platform
