#include "OrvelleLib/FileSystems/FileDataBlock.h"

#include "Base/AlignedMalloc.h"
#include "Base/BufferPool.h"
#include "Base/Exception.h"
#include "OrvelleLib/FileSystems/RemoteFileSystem.h"
#include "OrvelleLib/FileSystems/RemoteFileSystemProtocol.h"

namespace OrvelleLib {

CFileDataBlock::CFileDataBlock(IFileSystem* source, IFileSystem* dest, uint32_t blockSize)
    : m_Source(source),
      m_Dest(dest),
      m_RemoteSource(dynamic_cast<CRemoteFileSystem*>(source)),
      m_RemoteDest(dynamic_cast<CRemoteFileSystem*>(dest)),
      m_BlockSize(blockSize) {
    if (!source) HV_THROW(new Base::ArgumentNullException(u"Argument source is NULL"));
    if (!dest) HV_THROW(new Base::ArgumentNullException(u"Argument dest is NULL"));
    // A reply is used in place only when it is written on this computer.
    if (m_RemoteDest) m_RemoteSource = nullptr;
}

CFileDataBlock::~CFileDataBlock() {
    if (!m_Buffer) return;
    if (m_BufferPooled)
        Base::BufferPool::Process().Give(m_Buffer, m_BufferCapacity);
    else
        Base::AlignedFree(m_Buffer);
}

unsigned char* CFileDataBlock::Storage() {
    if (m_RemoteDest) {
        // After its call the request is ours alone again, unless the channel
        // still holds it.
        if (m_Request && m_Request->get_ReferenceCount() != 1) m_Request = nullptr;
        if (!m_Request) m_Request = RemoteFs::NewWriteFileRequest(m_BlockSize);
        return m_Request ? RemoteFs::WriteFileRequestData(m_Request) : nullptr;
    }
    if (!m_Buffer) {
        m_Buffer = Base::BufferPool::Process().Obtain(m_BlockSize, &m_BufferCapacity);
        m_BufferPooled = m_Buffer != nullptr;
        if (!m_Buffer) m_Buffer = Base::AlignedMalloc(m_BlockSize);  // logs its failure
    }
    return static_cast<unsigned char*>(m_Buffer);
}

bool CFileDataBlock::Ready() { return m_RemoteSource || Storage() != nullptr; }

int CFileDataBlock::Read(void* handle, uint32_t want, Win32::DWORD* bytesRead) {
    if (want > m_BlockSize) want = m_BlockSize;
    if (m_RemoteSource) {
        m_ReplyData = nullptr;
        return m_RemoteSource->ReadFileInto(handle, want, m_Reply, &m_ReplyData, bytesRead);
    }
    unsigned char* storage = m_RemoteDest ? (m_Request ? RemoteFs::WriteFileRequestData(m_Request) : nullptr)
                                          : static_cast<unsigned char*>(m_Buffer);
    if (!storage) HV_THROW(new Base::InvalidOperationException(u"CFileDataBlock::Read without storage"));
    return m_Source->ReadFile_(handle, storage, want, bytesRead);
}

int CFileDataBlock::Write(void* handle, Win32::DWORD count, Win32::DWORD* bytesWritten) {
    if (m_RemoteDest) return m_RemoteDest->WriteFileFrom(handle, m_Request, count, bytesWritten);
    if (m_RemoteSource) return m_Dest->WriteFile_(handle, m_ReplyData, count, bytesWritten);
    return m_Dest->WriteFile_(handle, m_Buffer, count, bytesWritten);
}

}  // namespace OrvelleLib
