#pragma once
// How the tools page makes the tools that live outside the wizard: the
// explorer frame, the remote-screen frame and the OBS plug-in server. Each
// factory is a process-wide slot; an empty slot means the tool cannot be
// made in this build (a null frame factory is the page's "loading fails,
// stop"; a null server factory starts no server). Tests put their own
// factories in the slots and restore the old ones afterwards. The two frame
// slots start empty: the application object fills them with the frames'
// defaults (DefaultExplorerFrameFactory, DefaultRemoteFrameFactory); the OBS
// slot holds the application's server factory from the start.
//
//   if (IToolFrame* frame = ExplorerFrameFactory() ? ExplorerFrameFactory()(local, remote, key) : nullptr) {
//       frame->GetFrameWidget()->show();
//   }
//
// Threads: the slots are read and written on the user-interface thread only.
#include <functional>

#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "HVSync/Shell/UiState.h"

class QWidget;

namespace OrvelleLib {
class IFileSystem;
}
namespace HVSyncLib {
class CCoreUiState;
}

namespace HVShare {

// A modeless tool window the tools page opens: the frame class derives from
// its Qt window class and from this interface, so that the page finds the
// interface again from `CUiState::ExplorerWindow` or `RemoteViewWindow`
// (`dynamic_cast<IToolFrame*>(widget)`).
class IToolFrame : public IClipboardSharingSwitch {
public:
    ~IToolFrame() override = default;
    // The top-level window; it stays owned by the Qt object tree (it deletes
    // itself when closed).
    virtual QWidget* GetFrameWidget() = 0;
    // Brings the open frame forward (shown normal if minimised, raised, activated).
    virtual void ActivateFrame() = 0;
    // SetClipboardIntegration: the clipboard-sharing switch of a
    // remote-screen window; other frames ignore it.
};

// Makes the explorer frame on this computer's file system, the other
// computer's (wrapped) file system and the product's registry key; null when
// loading fails.
using ExplorerFrameFactoryFn = std::function<IToolFrame*(Base::SmartPtr<OrvelleLib::IFileSystem> local,
                                                         Base::SmartPtr<OrvelleLib::IFileSystem> remote,
                                                         const Base::String& registryKey)>;
// Makes the remote-screen frame over the core's remote client; null when
// loading fails.
using RemoteFrameFactoryFn = std::function<IToolFrame*()>;

// The OBS plug-in server as the tools page uses it; the server itself lives
// in the core until the core shuts down.
class IObsServerFactory {
public:
    virtual ~IObsServerFactory() = default;
    // Whether the core holds a server already.
    virtual bool HasServer(HVSyncLib::CCoreUiState* core) = 0;
    // Whether the core's server reports a plug-in connected.
    virtual bool IsServerActive(HVSyncLib::CCoreUiState* core) = 0;
    // Makes a server, stores it in the core and starts its pipe task without
    // a progress sink; false when none was started.
    virtual bool StartServer(HVSyncLib::CCoreUiState* core) = 0;
};

ExplorerFrameFactoryFn& ExplorerFrameFactory();
RemoteFrameFactoryFn& RemoteFrameFactory();
// Not owned; null: no server.
IObsServerFactory*& ObsServerFactory();

}  // namespace HVShare
