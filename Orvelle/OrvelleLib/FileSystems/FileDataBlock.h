#pragma once
// CFileDataBlock: the storage through which one file copy moves its data, a
// block at a time, from a source to a destination file system, with as few
// copies on this computer as the two ends allow:
// - towards the other computer (a CRemoteFileSystem destination) each block
//   is read straight into the "WriteFile" request that carries it;
// - from the other computer (a CRemoteFileSystem source) each block is
//   written straight from the "ReadFile" reply that brought it;
// - otherwise through one buffer.
// The calls made are those of ReadFile_ and WriteFile_ with the same
// arguments, results and exceptions. Storage comes from the process-wide
// block pool (BufferPool.h), so a copy after another touches no new pages;
// it goes back when the object is destroyed. One object serves one thread.
//
//   CFileDataBlock block(srcFs, dstFs, 0x100000);
//   DWORD read = 0, written = 0;
//   if (!block.Ready()) ...;                       // no storage: ERROR_NOT_ENOUGH_MEMORY
//   block.Read(source, 0x100000, &read);           // srcFs->ReadFile_
//   block.Write(dest, read, &written);             // dstFs->WriteFile_ of those bytes
#include <cstdint>

#include "Base/ByteArray.h"
#include "Base/SmartPtr.h"
#include "OrvelleLib/FileSystems/FileSystem.h"

namespace OrvelleLib {

class CRemoteFileSystem;

class CFileDataBlock {
public:
    // Neither file system may be null; blockSize is the most one Read asks for.
    CFileDataBlock(IFileSystem* source, IFileSystem* dest, uint32_t blockSize);
    ~CFileDataBlock();
    CFileDataBlock(const CFileDataBlock&) = delete;
    CFileDataBlock& operator=(const CFileDataBlock&) = delete;

    // Makes the storage for the next Read ready; false when it cannot be
    // allocated (the allocation has logged its failure). Called before every Read.
    bool Ready();
    // ReadFile_ (handle, want bytes, at most the block size) on the source.
    // Without storage (Ready not called or false): InvalidOperationException.
    int Read(void* handle, uint32_t want, Win32::DWORD* bytesRead);
    // WriteFile_ (handle, the first `count` bytes the last Read gave) on the destination.
    int Write(void* handle, Win32::DWORD count, Win32::DWORD* bytesWritten);

private:
    // The storage the next Read fills (a request that the channel still
    // holds is not refilled: a new one is taken).
    unsigned char* Storage();

    IFileSystem* m_Source;
    IFileSystem* m_Dest;
    CRemoteFileSystem* m_RemoteSource;
    CRemoteFileSystem* m_RemoteDest;
    uint32_t m_BlockSize;
    Base::SmartPtr<Base::ByteArray> m_Request;  // remote destination
    Base::SmartPtr<Base::ByteArray> m_Reply;    // remote source, local destination
    const unsigned char* m_ReplyData = nullptr;
    void* m_Buffer = nullptr;  // otherwise
    uint64_t m_BufferCapacity = 0;
    bool m_BufferPooled = false;
};

}  // namespace OrvelleLib
