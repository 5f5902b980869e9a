#include "OrvelleLib/FileSystems/System.h"

#include "Base/Exception.h"

namespace OrvelleLib {

using Base::SmartPtr;

// ---- This computer -------------------------------------------------------------------------

CLocalSystem::CLocalSystem() : CLocalSystem(nullptr) {}

CLocalSystem::CLocalSystem(std::shared_ptr<const Os::Fs::DriveMap> drives) {
    m_FileSystem = new CLocalFileSystem(std::move(drives));
    m_Exceptionless = new CExceptionlessFileSystem(m_FileSystem);
}

CLocalSystem::~CLocalSystem() = default;

SmartPtr<IFileSystem> CLocalSystem::get_FileSystem() { return SmartPtr<IFileSystem>(m_FileSystem.Get()); }

SmartPtr<IFileSystem> CLocalSystem::get_ExceptionlessFileSystem() {
    return SmartPtr<IFileSystem>(m_Exceptionless.Get());
}

// ---- The other computer ------------------------------------------------------------------

CRemoteSystem::CRemoteSystem(SmartPtr<Transports::CCommunicationChannel> channel) : m_Channel(channel) {
    if (!channel) HV_THROW(new Base::ArgumentNullException(u"Argument channel is NULL"));
    m_FileSystem = new CRemoteFileSystem(channel);
    m_Exceptionless = new CExceptionlessFileSystem(m_FileSystem);
}

CRemoteSystem::~CRemoteSystem() = default;

SmartPtr<IFileSystem> CRemoteSystem::get_FileSystem() { return SmartPtr<IFileSystem>(m_FileSystem.Get()); }

SmartPtr<IFileSystem> CRemoteSystem::get_ExceptionlessFileSystem() {
    return SmartPtr<IFileSystem>(m_Exceptionless.Get());
}

// ---- Serving this computer's file system ------------------------------------------------

CRemoteSystemServer::CRemoteSystemServer(SmartPtr<Transports::CCommunicationChannel> channel,
                                         SmartPtr<CRemoteFileSystemServer::CServingState> state)
    : m_Channel(channel) {
    if (!channel) HV_THROW(new Base::ArgumentNullException(u"Argument channel is NULL"));
    m_Server = new CRemoteFileSystemServer(channel, state);
}

CRemoteSystemServer::~CRemoteSystemServer() {
    if (m_Registered == 1) {
        try {
            UnregisterCallbacks();
        } catch (Base::Exception* e) {
            delete e;  // a destructor throws nothing
        }
    }
}

int CRemoteSystemServer::RegisterCallbacks() {
    if (m_Registered == 0 && m_Server->RegisterCallbacks()) m_Registered = 1;
    return m_Registered;
}

int CRemoteSystemServer::UnregisterCallbacks() {
    if (m_Registered == 1) {
        m_Server->UnregisterCallbacks();
        m_Registered = 0;
    }
    return 1;
}

}  // namespace OrvelleLib
