#pragma once
// The system objects: one side of the link and the file systems it offers.
//
//   ISystem              one side; its file system plain (operations may throw)
//                        and wrapped in a CExceptionlessFileSystem
//   CLocalSystem         this computer, over a CLocalFileSystem of its own
//   CRemoteSystem        the other computer, over a CRemoteFileSystem on the
//                        link's channel
//   CRemoteSystemServer  owner of the CRemoteFileSystemServer that answers the
//                        other computer's file-system calls on that channel
//
// Their owner (the engines' link set-up and shut-down) creates and releases
// them; RegisterCallbacks and UnregisterCallbacks of the server object are
// called by that owner only.
#include <memory>

#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "OrvelleLib/FileSystems/ExceptionlessFileSystem.h"
#include "OrvelleLib/FileSystems/FileSystem.h"
#include "OrvelleLib/FileSystems/LocalFileSystem.h"
#include "OrvelleLib/FileSystems/RemoteFileSystem.h"
#include "OrvelleLib/FileSystems/RemoteFileSystemServer.h"
#include "OsLayer/Files/DriveMap.h"
#include "TransportsEx/Engine/CommunicationChannel.h"

namespace OrvelleLib {

class ISystem : public virtual Base::Object {
public:
    // The side's file system itself; its operations may throw.
    virtual Base::SmartPtr<IFileSystem> get_FileSystem() = 0;
    // The exception-free wrapper of that same file system.
    virtual Base::SmartPtr<IFileSystem> get_ExceptionlessFileSystem() = 0;
};

class CLocalSystem : public ISystem {
public:
    // A new CLocalFileSystem (not the process-wide one) on the drive map in
    // force, and its wrapper.
    CLocalSystem();
    // The same on the given drive map (two "computers" in one process).
    explicit CLocalSystem(std::shared_ptr<const Os::Fs::DriveMap> drives);
    ~CLocalSystem() override;

    Base::SmartPtr<IFileSystem> get_FileSystem() override;
    Base::SmartPtr<IFileSystem> get_ExceptionlessFileSystem() override;
    Base::SmartPtr<CLocalFileSystem> get_LocalFileSystem() const { return m_FileSystem; }

private:
    Base::SmartPtr<CLocalFileSystem> m_FileSystem;
    Base::SmartPtr<CExceptionlessFileSystem> m_Exceptionless;
};

class CRemoteSystem : public ISystem {
public:
    // Null channel: ArgumentNullException "Argument channel is NULL".
    explicit CRemoteSystem(Base::SmartPtr<Transports::CCommunicationChannel> channel);
    ~CRemoteSystem() override;

    Base::SmartPtr<IFileSystem> get_FileSystem() override;
    Base::SmartPtr<IFileSystem> get_ExceptionlessFileSystem() override;
    Base::SmartPtr<Transports::CCommunicationChannel> get_Channel() const { return m_Channel; }

private:
    Base::SmartPtr<Transports::CCommunicationChannel> m_Channel;
    Base::SmartPtr<CRemoteFileSystem> m_FileSystem;
    Base::SmartPtr<CExceptionlessFileSystem> m_Exceptionless;
};

class CRemoteSystemServer : public virtual Base::Object {
public:
    // Null channel: ArgumentNullException "Argument channel is NULL". Creates
    // the file-system server (serving with the process state, or with the
    // given one), which registers nothing yet.
    explicit CRemoteSystemServer(Base::SmartPtr<Transports::CCommunicationChannel> channel,
                                 Base::SmartPtr<CRemoteFileSystemServer::CServingState> state = nullptr);
    // Unregisters first when still registered.
    ~CRemoteSystemServer() override;

    // When not registered: registers the procedures; Registered becomes 1
    // when that succeeds. Returns Registered.
    int RegisterCallbacks();
    // When registered: unregisters (closing and deleting what the other
    // computer left unfinished); Registered becomes 0. Returns 1.
    int UnregisterCallbacks();

    int get_Registered() const { return m_Registered; }
    Base::SmartPtr<CRemoteFileSystemServer> get_Server() const { return m_Server; }

private:
    int m_Registered = 0;
    Base::SmartPtr<Transports::CCommunicationChannel> m_Channel;
    Base::SmartPtr<CRemoteFileSystemServer> m_Server;
};

}  // namespace OrvelleLib
