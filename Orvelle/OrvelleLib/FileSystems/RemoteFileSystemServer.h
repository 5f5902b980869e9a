#pragma once
// CRemoteFileSystemServer: serves this computer's file system to the other
// computer by registering the 22 procedures of the wire form
// (RemoteFileSystemProtocol.h) on the channel that links the two.
//
// Every procedure answers through one serving state (CServingState): a local
// file system (normally the process-wide CLocalFileSystem) whose last error
// is what "GetLastError" answers, and the open-handle table of the handles
// "CreateFile" gave the other computer and "CloseFile" has not closed yet.
// The five handle procedures act only on handles in that table; any other
// value gets the failure answer and last error 6 (ERROR_INVALID_HANDLE), so
// a peer can never reach another handle of this process. Paths from the peer
// reach the disk only through the local file system, that is through the
// Windows-form path layer and its drive map.
//
// "ReadFile" reads straight into the reply and serves at most 64 MiB per
// call (a larger count: result 0, error 87; a reply that cannot be allocated:
// result 0, error 8). "WriteFile" writes straight from the request; one
// shorter than 8 bytes gets an empty reply.
//
//   Base::SmartPtr<CRemoteFileSystemServer> server = new CRemoteFileSystemServer(channel);
//   server->RegisterCallbacks();
//   ...
//   server->UnregisterCallbacks();   // closes what the peer left open
#include <cstdint>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "OrvelleLib/FileSystems/LocalFileSystem.h"
#include "OrvelleLib/FileSystems/RemoteFileSystemProtocol.h"
#include "TransportsEx/Engine/ChannelCallback.h"
#include "TransportsEx/Engine/CommunicationChannel.h"

namespace OrvelleLib {

class CRemoteFileSystemServer : public virtual Base::Object {
public:
    // What every procedure serves with.
    class CServingState : public virtual Base::Object {
    public:
        // Null fs: ArgumentNullException "Argument fs is NULL".
        explicit CServingState(Base::SmartPtr<CLocalFileSystem> fs);
        ~CServingState() override;

        // The state of the process: the process-wide local file system and
        // the process's open-handle table.
        static Base::SmartPtr<CServingState> GetProcessState();

        CLocalFileSystem* get_FileSystem() const { return m_FileSystem; }
        void AddHandle(uint64_t handle);
        bool HasHandle(uint64_t handle);
        // Removes the handle; true when it was there.
        bool RemoveHandle(uint64_t handle);
        // Takes every handle out of the table.
        std::vector<uint64_t> TakeAllHandles();
        size_t get_OpenHandleCount();
        // What a peer leaves behind when it goes: the files it was writing
        // with CREATE_ALWAYS and never closed are closed and deleted
        // (tracking paused meanwhile), every other handle it left open is
        // closed. The last error stays as it was.
        void ReleasePeerResources();

    private:
        Base::SmartPtr<CLocalFileSystem> m_FileSystem;
        std::mutex m_ReleaseLock;
        std::mutex m_Lock;
        std::unordered_set<uint64_t> m_OpenHandles;
    };

    // The procedures. Each keeps a reference to the serving state only.
    class CServingCallback : public Transports::CChannelCallback {
    public:
        explicit CServingCallback(Base::SmartPtr<CServingState> state) : m_State(state) {}

    protected:
        CServingState* State() const { return m_State; }
        CLocalFileSystem* Fs() const { return m_State->get_FileSystem(); }

    private:
        Base::SmartPtr<CServingState> m_State;
    };

#define HV_RFS_CALLBACK(Name)                                                          \
    class Name : public CServingCallback {                                             \
    public:                                                                            \
        using CServingCallback::CServingCallback;                                      \
        void Invoke(Transports::CCallbackParams& params) override;                     \
    }
    HV_RFS_CALLBACK(CGetFileSystemInfoCallback);
    HV_RFS_CALLBACK(CGetDriveRootsCallback);
    HV_RFS_CALLBACK(CGetDrivesCallback);
    HV_RFS_CALLBACK(CGetVolumeInformationCallback);
    HV_RFS_CALLBACK(CExpandEnvironmentVariablesCallback);
    HV_RFS_CALLBACK(CCreateFileCallback);
    HV_RFS_CALLBACK(CReadFileCallback);
    HV_RFS_CALLBACK(CWriteFileCallback);
    HV_RFS_CALLBACK(CSetFileTimeCallback);
    HV_RFS_CALLBACK(CSetFilePointerCallback);
    HV_RFS_CALLBACK(CCloseFileCallback);
    HV_RFS_CALLBACK(CGetFileInfoCallback);
    HV_RFS_CALLBACK(CDeleteFileCallback);
    HV_RFS_CALLBACK(CRenameFileCallback);
    HV_RFS_CALLBACK(CGetFileAttributesCallback);
    HV_RFS_CALLBACK(CSetFileAttributesCallback);
    HV_RFS_CALLBACK(CFolderExistsCallback);
    HV_RFS_CALLBACK(CCreateFolderCallback);
    HV_RFS_CALLBACK(CDeleteFolderCallback);
    HV_RFS_CALLBACK(CGetFilesCallback);
    HV_RFS_CALLBACK(CGetSubFoldersCallback);
    HV_RFS_CALLBACK(CGetLastErrorCallback);
#undef HV_RFS_CALLBACK

    // The status callback the server puts in front of the channel's own
    // while it is registered: when the peer is lost (status 0) the serving
    // state releases what the peer left behind, then the channel's own
    // callback is told.
    class CPeerLossCallback : public Transports::CChannelStatusCallback {
    public:
        CPeerLossCallback(Base::SmartPtr<CServingState> state, Base::SmartPtr<Transports::CChannelStatusCallback> next)
            : m_State(state), m_Next(next) {}
        void Invoke(Transports::ChannelStatus status, Transports::CCommunicationChannel* channel) override;
        Base::SmartPtr<Transports::CChannelStatusCallback> get_Next() const { return m_Next; }

    private:
        Base::SmartPtr<CServingState> m_State;
        Base::SmartPtr<Transports::CChannelStatusCallback> m_Next;
    };

    // Serves with the process state. Null channel: ArgumentNullException
    // "Argument Channel is NULL". Registers nothing.
    explicit CRemoteFileSystemServer(Base::SmartPtr<Transports::CCommunicationChannel> Channel);
    // Serves with the given state (null: the process state); for two
    // "computers" in one process.
    CRemoteFileSystemServer(Base::SmartPtr<Transports::CCommunicationChannel> Channel,
                            Base::SmartPtr<CServingState> state);
    // Releases the channel and the callbacks; does not unregister.
    ~CRemoteFileSystemServer() override;

    // Creates the 22 callbacks and registers them in wire order, and puts a
    // CPeerLossCallback in front of the channel's status callback, so that a
    // lost peer's handles are closed and its unfinished files deleted; 1.
    // After UnregisterCallbacks the server holds no channel and returns 0.
    int RegisterCallbacks();
    // Closes and deletes the files the peer created with CREATE_ALWAYS and
    // never closed (tracking paused meanwhile), closes every other handle it
    // left open, then (once only) gives the channel its own status callback
    // back, unregisters the 22 names in order and drops the channel; 1.
    int UnregisterCallbacks();

    // A new callback of the procedure over the state (for tests that serve
    // without a channel).
    static Base::SmartPtr<Transports::CChannelCallback> MakeCallback(RemoteFs::Procedure p,
                                                                     Base::SmartPtr<CServingState> state);

    Base::SmartPtr<CServingState> get_State() const { return m_State; }
    Base::SmartPtr<Transports::CCommunicationChannel> get_Channel() const { return m_Channel; }

private:
    Base::SmartPtr<Transports::CChannelCallback> m_Callbacks[RemoteFs::kProcedureCount];
    Base::SmartPtr<Transports::CCommunicationChannel> m_Channel;
    Base::SmartPtr<CServingState> m_State;
    Base::SmartPtr<CPeerLossCallback> m_PeerLoss;
    std::mutex m_UnregisterLock;
};

}  // namespace OrvelleLib
