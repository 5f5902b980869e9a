#pragma once
// CWindowServer: the six window procedures of the sharing side on the channel
// to the peer, each answered by the one display window.
//
//   "GetHardwareDetails"      request ignored; reply i32 present, CHardwareDetails
//   "GetDisplayState"         u32 depth, u32 mask, u32 fps limit; reply i32 present, CDisplayState
//   "GetDisplayStateChanges"  the same; reply i32 present, CDisplayStateChanges
//   "SendInputEvent"          u32 type, the event record; no reply (input queue)
//   "SendClipboardState"      CClipboardState; no reply (input queue)
//   "CloseApplication"        nothing; no reply
//
// The procedure objects reach the server through a link that Shutdown and the
// server's destruction cut under its lock; a call takes a counted reference
// under that lock, so a running call keeps its server, and a call that comes
// after the cut answers as without a display window (present 0, no effect).
// The display handlers serialise the record while holding the display
// window's lock, so no later capture rewrites the pixels of a reply.
#include <cstdint>

#include "Base/Callback.h"
#include "Base/Lock.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "RemoteDisplay/Model/ClipboardState.h"
#include "RemoteDisplay/Sharing/DisplayWindow.h"
#include "TransportsEx/Engine/CallbackParams.h"
#include "TransportsEx/Engine/ChannelCallback.h"
#include "TransportsEx/Engine/CommunicationChannel.h"

namespace RemoteDisplay {

class CWindowServer;

// The cuttable link from procedure objects to their server.
class CServerLink : public virtual Base::Object {
public:
    explicit CServerLink(Base::Object* server) : m_server(server) {}
    // A counted reference to the server; null once cut, and null once the
    // server's last reference went (its destructor, which cuts, has begun).
    template <class T>
    Base::SmartPtr<T> Take() {
        Base::ScopeLock guard(&m_lock);
        return Base::SmartPtr<Base::Object>::IfAlive(m_server).DynamicCast<T>();
    }
    void Cut() {
        Base::ScopeLock guard(&m_lock);
        m_server = nullptr;
    }

private:
    Base::Lock m_lock;
    Base::Object* m_server;
};

class CWindowServer : public virtual Base::Object {
public:
    class CBaseWindowServerCallback : public Transports::CChannelCallback {
    public:
        // Null link: ArgumentNullException "Argument Server is NULL".
        explicit CBaseWindowServerCallback(Base::SmartPtr<CServerLink> link);

    protected:
        Base::SmartPtr<CWindowServer> Server() { return m_link->Take<CWindowServer>(); }
        Base::SmartPtr<CServerLink> m_link;
    };
    class CGetHardwareDetailsCallback : public CBaseWindowServerCallback {
    public:
        using CBaseWindowServerCallback::CBaseWindowServerCallback;
        void Invoke(Transports::CCallbackParams& params) override;
    };
    // The two display procedures share their steps; each keeps its own largest reply.
    class CDisplayCallback : public CBaseWindowServerCallback {
    public:
        using CBaseWindowServerCallback::CBaseWindowServerCallback;
        void Invoke(Transports::CCallbackParams& params) override;
        // The largest reply so far (0 before the first).
        uint64_t get_LargestReply();
        // The room the next reply stream starts with: the largest reply so
        // far, 1 MiB before the first.
        uint64_t get_NextReplySize();

    protected:
        virtual bool Capture(CBaseDisplayWindow* window, unsigned depth, unsigned mask, unsigned fps,
                             Base::Stream* reply) = 0;

    private:
        Base::Lock m_sizeLock;
        uint64_t m_largestReply = 0;
    };
    class CGetDisplayStateCallback : public CDisplayCallback {
    public:
        using CDisplayCallback::CDisplayCallback;

    protected:
        bool Capture(CBaseDisplayWindow* window, unsigned depth, unsigned mask, unsigned fps,
                     Base::Stream* reply) override;
    };
    class CGetDisplayStateChangesCallback : public CDisplayCallback {
    public:
        using CDisplayCallback::CDisplayCallback;

    protected:
        bool Capture(CBaseDisplayWindow* window, unsigned depth, unsigned mask, unsigned fps,
                     Base::Stream* reply) override;
    };
    class CSendInputEventCallback : public CBaseWindowServerCallback {
    public:
        using CBaseWindowServerCallback::CBaseWindowServerCallback;
        void Invoke(Transports::CCallbackParams& params) override;
        int SendsReply() override { return 0; }
        int GetQueueIndex() override;
    };
    class CSendClipboardStateCallback : public CBaseWindowServerCallback {
    public:
        using CBaseWindowServerCallback::CBaseWindowServerCallback;
        void Invoke(Transports::CCallbackParams& params) override;
        int SendsReply() override { return 0; }
        int GetQueueIndex() override;
    };
    class CCloseApplicationCallback : public CBaseWindowServerCallback {
    public:
        using CBaseWindowServerCallback::CBaseWindowServerCallback;
        void Invoke(Transports::CCallbackParams& params) override;
        int SendsReply() override { return 0; }
    };

    // environment: what the display windows are made with; its version facts
    // (null: the running system) choose the window.
    explicit CWindowServer(const DisplayWindowEnvironment& environment = {});
    ~CWindowServer() override;

    // In a Wayland session (Os::ChooseDisplayBackend) the Wayland window;
    // otherwise the duplication window on Windows 8 and later (every Linux
    // system) where the display offers DAMAGE and XFIXES, else the polling
    // window; 1.
    virtual int CreateDisplayWindow();
    // Null: ArgumentNullException "Argument Channel is NULL". Registers the six; 1.
    virtual int UseChannel(Base::SmartPtr<Transports::CCommunicationChannel> channel);
    // The clipboard file transfer of the display window; 0 without a common display window.
    virtual int SetSyncEngine(Base::SmartPtr<IClipboardFileTransfer> transfer);
    // The clipboard of the display window (null: no exchange); 0 without a
    // common display window. The Wayland window takes its session's
    // clipboard in place of a non-null one.
    virtual int SetClipboard(Base::SmartPtr<IClipboard> clipboard);
    // The progress sink of the display window's copies of clipboard files;
    // 0 without a common display window.
    int SetClipboardProgress(Base::SmartPtr<Platform::IProgress> progress);
    virtual void ReleaseChannel();
    virtual int Start(unsigned options);
    virtual unsigned GetOptions();
    virtual unsigned SetOptions(unsigned bits);
    virtual unsigned ClearOptions(unsigned bits);
    virtual void SetCloseApplicationCallback(Base::SmartPtr<Base::CCallback> callback);
    // Cuts the procedures' link: later calls answer as without a window; 1.
    virtual int Shutdown();
    virtual Base::SmartPtr<CBaseDisplayWindow> GetDisplayWindow();

    Base::SmartPtr<CGetDisplayStateCallback> get_DisplayStateCallback() const { return m_getDisplayState; }
    Base::SmartPtr<CGetDisplayStateChangesCallback> get_DisplayStateChangesCallback() const {
        return m_getDisplayStateChanges;
    }
    // The procedure objects in registration order (tests).
    Base::SmartPtr<Transports::CChannelCallback> GetCallback(int index) const;

private:
    Base::SmartPtr<CGetHardwareDetailsCallback> m_getHardwareDetails;
    Base::SmartPtr<CGetDisplayStateCallback> m_getDisplayState;
    Base::SmartPtr<CGetDisplayStateChangesCallback> m_getDisplayStateChanges;
    Base::SmartPtr<CSendInputEventCallback> m_sendInputEvent;
    Base::SmartPtr<CSendClipboardStateCallback> m_sendClipboardState;
    Base::SmartPtr<CCloseApplicationCallback> m_closeApplication;
    Base::SmartPtr<CBaseDisplayWindow> m_displayWindow;
    Base::SmartPtr<Base::CCallback> m_closeCallback;
    Base::SmartPtr<Transports::CCommunicationChannel> m_channel;
    Base::Lock m_lock;
    DisplayWindowEnvironment m_environment;
    Platform::OSVersionFacts m_versionFacts;
    bool m_haveFacts = false;
    Base::SmartPtr<CServerLink> m_link;
};

}  // namespace RemoteDisplay
