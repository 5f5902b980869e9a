#include "OrvelleLib/FileSystems/RemoteFileSystemServer.h"

#include "Base/Exception.h"

namespace OrvelleLib {

using Base::ByteArray;
using Base::SmartPtr;
using Base::String;
using Transports::CCallbackParams;
using Win32::DWORD;
namespace Rfs = RemoteFs;

// ---- Serving state -------------------------------------------------------------------------

CRemoteFileSystemServer::CServingState::CServingState(SmartPtr<CLocalFileSystem> fs) : m_FileSystem(fs) {
    if (!fs) HV_THROW(new Base::ArgumentNullException(u"Argument fs is NULL"));
}

CRemoteFileSystemServer::CServingState::~CServingState() = default;

SmartPtr<CRemoteFileSystemServer::CServingState> CRemoteFileSystemServer::CServingState::GetProcessState() {
    static SmartPtr<CServingState> state(new CServingState(CLocalFileSystem::GetProcessInstance()));
    return state;
}

void CRemoteFileSystemServer::CServingState::AddHandle(uint64_t handle) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_OpenHandles.insert(handle);
}

bool CRemoteFileSystemServer::CServingState::HasHandle(uint64_t handle) {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_OpenHandles.count(handle) != 0;
}

bool CRemoteFileSystemServer::CServingState::RemoveHandle(uint64_t handle) {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_OpenHandles.erase(handle) != 0;
}

std::vector<uint64_t> CRemoteFileSystemServer::CServingState::TakeAllHandles() {
    std::lock_guard<std::mutex> lock(m_Lock);
    std::vector<uint64_t> all(m_OpenHandles.begin(), m_OpenHandles.end());
    m_OpenHandles.clear();
    return all;
}

size_t CRemoteFileSystemServer::CServingState::get_OpenHandleCount() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_OpenHandles.size();
}

void CRemoteFileSystemServer::CServingState::ReleasePeerResources() {
    std::lock_guard<std::mutex> serial(m_ReleaseLock);
    // Files the peer was writing (CREATE_ALWAYS) and never closed: closed and
    // deleted, tracking paused meanwhile.
    m_FileSystem->DeleteIncompleteFiles();
    // Every other handle the peer left open is closed (those the walk closed
    // already fail harmlessly: handle ids are never reused). The peer's last
    // error stays as it was.
    DWORD saved = m_FileSystem->GetLastError();
    for (uint64_t h : TakeAllHandles()) m_FileSystem->CloseFile(Rfs::HandleOf(h));
    m_FileSystem->SetLastError(saved);
}

void CRemoteFileSystemServer::CPeerLossCallback::Invoke(Transports::ChannelStatus status,
                                                        Transports::CCommunicationChannel* channel) {
    if (status == Transports::ChannelStatusNoPeer) m_State->ReleasePeerResources();
    if (m_Next) m_Next->Invoke(status, channel);
}

// ---- The procedures ------------------------------------------------------------------------

namespace {

// The output array of a call (never null afterwards).
ByteArray* Output(CCallbackParams& params) {
    if (!params.m_Output) params.m_Output = new ByteArray(static_cast<uint64_t>(0));
    return params.m_Output;
}

}  // namespace

void CRemoteFileSystemServer::CGetFileSystemInfoCallback::Invoke(CCallbackParams& params) {
    params.m_Output = Rfs::EncodeFileSystemInfoReply(Fs()->GetFileSystemInfo());
}

void CRemoteFileSystemServer::CGetDriveRootsCallback::Invoke(CCallbackParams& params) {
    params.m_Output = Rfs::EncodeDriveRootsReply(Fs()->GetDriveRoots());
}

void CRemoteFileSystemServer::CGetDrivesCallback::Invoke(CCallbackParams& params) {
    params.m_Output = Rfs::EncodeDrivesReply(Fs()->GetDrives());
}

void CRemoteFileSystemServer::CGetVolumeInformationCallback::Invoke(CCallbackParams& params) {
    String root = Rfs::DecodePathRequest(params.m_Input);
    params.m_Output = Rfs::EncodeVolumeReply(Fs()->GetVolumeInformation_(root.c_str()));
}

void CRemoteFileSystemServer::CExpandEnvironmentVariablesCallback::Invoke(CCallbackParams& params) {
    String text = Rfs::DecodePathRequest(params.m_Input);
    params.m_Output = Rfs::EncodeStringReply(Fs()->ExpandEnvironmentVariables(text.c_str()));
}

void CRemoteFileSystemServer::CCreateFileCallback::Invoke(CCallbackParams& params) {
    Rfs::CreateFileRequest q = Rfs::CreateFileRequest::Decode(params.m_Input);
    void* h = Fs()->CreateFile_(q.path.c_str(), q.desiredAccess, q.shareMode, q.creationDisposition,
                                q.flagsAndAttributes);
    if (h != Win32::INVALID_HANDLE_VALUE) State()->AddHandle(Rfs::HandleValue(h));
    params.m_Output = Rfs::EncodeHandleReply(Rfs::HandleValue(h));
}

void CRemoteFileSystemServer::CReadFileCallback::Invoke(CCallbackParams& params) {
    Rfs::ReadFileRequest q = Rfs::ReadFileRequest::Decode(params.m_Input);
    if (q.count > Rfs::kMaxServedReadCount) {
        Fs()->SetLastError(Win32::ERROR_INVALID_PARAMETER);
        params.m_Output = Rfs::EncodeReadFileFailure();
        return;
    }
    if (!State()->HasHandle(q.handle)) {
        Fs()->SetLastError(Win32::ERROR_INVALID_HANDLE);
        params.m_Output = Rfs::EncodeReadFileFailure();
        return;
    }
    ByteArray* out = Output(params);
    unsigned char* data = Rfs::PrepareReadFileReply(out, q.count);
    if (!data) {
        Fs()->SetLastError(Win32::ERROR_NOT_ENOUGH_MEMORY);
        params.m_Output = Rfs::EncodeReadFileFailure();
        return;
    }
    DWORD read = 0;
    int ok = Fs()->ReadFile_(Rfs::HandleOf(q.handle), data, q.count, &read);
    if (!ok || read > q.count) read = 0;
    Rfs::FinishReadFileReply(out, ok, read);
}

void CRemoteFileSystemServer::CWriteFileCallback::Invoke(CCallbackParams& params) {
    uint64_t handle = 0;
    const unsigned char* data = nullptr;
    uint32_t count = 0;
    // A request too short for its handle gets an empty reply.
    if (!Rfs::DecodeWriteFileRequest(params.m_Input, &handle, &data, &count)) return;
    Rfs::WriteFileReply a;
    if (!State()->HasHandle(handle)) {
        Fs()->SetLastError(Win32::ERROR_INVALID_HANDLE);
    } else {
        DWORD written = 0;
        a.result = Fs()->WriteFile_(Rfs::HandleOf(handle), data, count, &written);
        a.bytesWritten = written;
    }
    params.m_Output = a.Encode();
}

void CRemoteFileSystemServer::CSetFileTimeCallback::Invoke(CCallbackParams& params) {
    Rfs::SetFileTimeRequest q = Rfs::SetFileTimeRequest::Decode(params.m_Input);
    int result = 0;
    if (!State()->HasHandle(q.handle)) {
        Fs()->SetLastError(Win32::ERROR_INVALID_HANDLE);
    } else {
        auto pick = [](const Win32::FILETIME& t) -> const Win32::FILETIME* { return Rfs::IsUnsetTime(t) ? nullptr : &t; };
        result = Fs()->SetFileTime_(Rfs::HandleOf(q.handle), pick(q.creation), pick(q.lastAccess), pick(q.lastWrite));
    }
    params.m_Output = Rfs::EncodeResultReply(result);
}

void CRemoteFileSystemServer::CSetFilePointerCallback::Invoke(CCallbackParams& params) {
    Rfs::SetFilePointerRequest q = Rfs::SetFilePointerRequest::Decode(params.m_Input);
    Rfs::SetFilePointerReply a;
    if (!State()->HasHandle(q.handle)) {
        Fs()->SetLastError(Win32::ERROR_INVALID_HANDLE);
    } else {
        Win32::LARGE_INTEGER distance{};
        distance.QuadPart = q.distance;
        Win32::LARGE_INTEGER position{};
        position.QuadPart = 0;
        a.result = Fs()->SetFilePointerEx_(Rfs::HandleOf(q.handle), distance, &position, q.moveMethod);
        a.newPosition = a.result ? position.QuadPart : 0;
    }
    params.m_Output = a.Encode();
}

void CRemoteFileSystemServer::CCloseFileCallback::Invoke(CCallbackParams& params) {
    uint64_t handle = Rfs::DecodeHandleRequest(params.m_Input);
    int result = 0;
    if (!State()->RemoveHandle(handle)) {
        // Never returned by "CreateFile", or closed already: nothing is touched.
        Fs()->SetLastError(Win32::ERROR_INVALID_HANDLE);
    } else {
        // The local file system also lets its created-file tracker forget it.
        result = Fs()->CloseFile(Rfs::HandleOf(handle));
    }
    params.m_Output = Rfs::EncodeResultReply(result);
}

void CRemoteFileSystemServer::CGetFileInfoCallback::Invoke(CCallbackParams& params) {
    String path = Rfs::DecodePathRequest(params.m_Input);
    params.m_Output = Rfs::EncodeFileInfoReply(Fs()->GetFileInfo(path.c_str()));
}

void CRemoteFileSystemServer::CDeleteFileCallback::Invoke(CCallbackParams& params) {
    String path = Rfs::DecodePathRequest(params.m_Input);
    params.m_Output = Rfs::EncodeResultReply(Fs()->DeleteFile_(path.c_str()));
}

void CRemoteFileSystemServer::CRenameFileCallback::Invoke(CCallbackParams& params) {
    Rfs::RenameFileRequest q = Rfs::RenameFileRequest::Decode(params.m_Input);
    params.m_Output = Rfs::EncodeResultReply(Fs()->RenameFile(q.existingPath.c_str(), q.newPath.c_str()));
}

void CRemoteFileSystemServer::CGetFileAttributesCallback::Invoke(CCallbackParams& params) {
    String path = Rfs::DecodePathRequest(params.m_Input);
    params.m_Output = Rfs::EncodeU32Reply(Fs()->GetFileAttributes_(path.c_str()));
}

void CRemoteFileSystemServer::CSetFileAttributesCallback::Invoke(CCallbackParams& params) {
    Rfs::SetFileAttributesRequest q = Rfs::SetFileAttributesRequest::Decode(params.m_Input);
    params.m_Output = Rfs::EncodeResultReply(Fs()->SetFileAttributes_(q.path.c_str(), q.attributes));
}

void CRemoteFileSystemServer::CFolderExistsCallback::Invoke(CCallbackParams& params) {
    String path = Rfs::DecodePathRequest(params.m_Input);
    params.m_Output = Rfs::EncodeResultReply(Fs()->FolderExists(path.c_str()) ? 1 : 0);
}

void CRemoteFileSystemServer::CCreateFolderCallback::Invoke(CCallbackParams& params) {
    String path = Rfs::DecodePathRequest(params.m_Input);
    params.m_Output = Rfs::EncodeResultReply(Fs()->CreateFolder(path.c_str()) ? 1 : 0);
}

void CRemoteFileSystemServer::CDeleteFolderCallback::Invoke(CCallbackParams& params) {
    String path = Rfs::DecodePathRequest(params.m_Input);
    params.m_Output = Rfs::EncodeResultReply(Fs()->DeleteFolder(path.c_str()));
}

void CRemoteFileSystemServer::CGetFilesCallback::Invoke(CCallbackParams& params) {
    String path = Rfs::DecodePathRequest(params.m_Input);
    params.m_Output = Rfs::EncodeFileInfoListReply(Fs()->GetFiles(path.c_str()));
}

void CRemoteFileSystemServer::CGetSubFoldersCallback::Invoke(CCallbackParams& params) {
    String path = Rfs::DecodePathRequest(params.m_Input);
    params.m_Output = Rfs::EncodeFileInfoListReply(Fs()->GetSubFolders(path.c_str()));
}

void CRemoteFileSystemServer::CGetLastErrorCallback::Invoke(CCallbackParams& params) {
    params.m_Output = Rfs::EncodeU32Reply(Fs()->GetLastError());
}

// ---- The server ------------------------------------------------------------------------------

CRemoteFileSystemServer::CRemoteFileSystemServer(SmartPtr<Transports::CCommunicationChannel> Channel)
    : CRemoteFileSystemServer(Channel, nullptr) {}

CRemoteFileSystemServer::CRemoteFileSystemServer(SmartPtr<Transports::CCommunicationChannel> Channel,
                                                 SmartPtr<CServingState> state)
    : m_Channel(Channel), m_State(state) {
    if (!Channel) HV_THROW(new Base::ArgumentNullException(u"Argument Channel is NULL"));
    if (!m_State) m_State = CServingState::GetProcessState();
}

CRemoteFileSystemServer::~CRemoteFileSystemServer() = default;

SmartPtr<Transports::CChannelCallback> CRemoteFileSystemServer::MakeCallback(Rfs::Procedure p,
                                                                            SmartPtr<CServingState> state) {
    using P = Rfs::Procedure;
    switch (p) {
        case P::GetFileSystemInfo: return new CGetFileSystemInfoCallback(state);
        case P::GetDriveRoots: return new CGetDriveRootsCallback(state);
        case P::GetDrives: return new CGetDrivesCallback(state);
        case P::GetVolumeInformation: return new CGetVolumeInformationCallback(state);
        case P::ExpandEnvironmentVariables: return new CExpandEnvironmentVariablesCallback(state);
        case P::CreateFile: return new CCreateFileCallback(state);
        case P::ReadFile: return new CReadFileCallback(state);
        case P::WriteFile: return new CWriteFileCallback(state);
        case P::SetFileTime: return new CSetFileTimeCallback(state);
        case P::SetFilePointer: return new CSetFilePointerCallback(state);
        case P::CloseFile: return new CCloseFileCallback(state);
        case P::GetFileInfo: return new CGetFileInfoCallback(state);
        case P::DeleteFile: return new CDeleteFileCallback(state);
        case P::RenameFile: return new CRenameFileCallback(state);
        case P::GetFileAttributes: return new CGetFileAttributesCallback(state);
        case P::SetFileAttributes: return new CSetFileAttributesCallback(state);
        case P::FolderExists: return new CFolderExistsCallback(state);
        case P::CreateFolder: return new CCreateFolderCallback(state);
        case P::DeleteFolder: return new CDeleteFolderCallback(state);
        case P::GetFiles: return new CGetFilesCallback(state);
        case P::GetSubFolders: return new CGetSubFoldersCallback(state);
        case P::GetLastError: return new CGetLastErrorCallback(state);
    }
    return nullptr;
}

int CRemoteFileSystemServer::RegisterCallbacks() {
    SmartPtr<Transports::CCommunicationChannel> channel = m_Channel;
    if (!channel) return 0;  // unregistered for good: never registered again
    {
        std::lock_guard<std::mutex> serial(m_UnregisterLock);
        if (!m_PeerLoss) {
            m_PeerLoss = new CPeerLossCallback(m_State, channel->get_StatusCallback());
            channel->set_StatusCallback(m_PeerLoss.Get());
        }
    }
    for (int i = 0; i < Rfs::kProcedureCount; ++i) {
        m_Callbacks[i] = MakeCallback(static_cast<Rfs::Procedure>(i), m_State);
        channel->RegisterRPC(Rfs::kProcedureNames[i], m_Callbacks[i]);
    }
    return 1;
}

int CRemoteFileSystemServer::UnregisterCallbacks() {
    std::lock_guard<std::mutex> serial(m_UnregisterLock);
    m_State->ReleasePeerResources();

    if (!m_Channel) return 1;
    if (m_PeerLoss) {
        // The channel's own callback again, unless its owner has put another
        // in place since.
        if (m_Channel->get_StatusCallback().Get() == static_cast<Transports::CChannelStatusCallback*>(m_PeerLoss.Get()))
            m_Channel->set_StatusCallback(m_PeerLoss->get_Next());
        m_PeerLoss = nullptr;
    }
    for (int i = 0; i < Rfs::kProcedureCount; ++i) m_Channel->UnregisterRPC(Rfs::kProcedureNames[i]);
    m_Channel = nullptr;
    return 1;
}

}  // namespace OrvelleLib
