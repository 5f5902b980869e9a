#pragma once
// The display-window interface of the sharing side (CBaseDisplayWindow) and
// what every display window shares (CCommonDisplayWindow): the option bits,
// following the input desktop, the cursor, the clipboard in both directions,
// input injection and the system settings adjuster.
//
// Coordinates: the records use desktop coordinates, the X root window's
// moved so that the primary monitor's top-left corner is (0, 0)
// (SharedMonitorRects). Input positions are desktop positions plus the
// primary's root corner, clamped to the root window, so every monitor can be
// reached.
//
// Input goes through an Os::InputInjector with its own display connection and
// its own lock, never the window lock, so it does not wait for a capture.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Base/Callback.h"
#include "Base/Lock.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "OsLayer/Display/DisplayConnection.h"
#include "OsLayer/Display/InputInjector.h"
#include "OsLayer/Sync/Clock.h"
#include "RemoteDisplay/Model/Clipboard.h"
#include "RemoteDisplay/Model/ClipboardState.h"
#include "RemoteDisplay/Model/CursorIdentifier.h"
#include "RemoteDisplay/Model/CursorState.h"
#include "RemoteDisplay/Model/DisplayState.h"
#include "RemoteDisplay/Model/DisplayStateChanges.h"
#include "RemoteDisplay/Model/HardwareDetails.h"
#include "RemoteDisplay/Model/InputEvents.h"
#include "RemoteDisplay/Sharing/SystemSettingsAdjuster.h"

namespace RemoteDisplay {

// The desktops of the input: the thread's desktop, the one that receives
// input, and moving the calling thread. On an X display there is one desktop,
// "Default", so nothing switches (CX11InputDesktop).
class IInputDesktop {
public:
    virtual ~IInputDesktop() = default;
    // The calling thread's desktop name; false when it has none.
    virtual bool GetThreadDesktopName(Base::String& name) = 0;
    // Opens the input desktop and gives its name; false when it cannot be opened.
    virtual bool GetInputDesktopName(Base::String& name) = 0;
    // Moves the calling thread to the desktop of that name; false on failure.
    virtual bool SetThreadDesktop(const Base::String& name) = 0;
};

class CX11InputDesktop final : public IInputDesktop {
public:
    bool GetThreadDesktopName(Base::String& name) override;
    bool GetInputDesktopName(Base::String& name) override;
    bool SetThreadDesktop(const Base::String& name) override;
};

class CBaseDisplayWindow : public virtual Base::Object {
public:
    virtual int Start(unsigned options) = 0;
    virtual unsigned GetOptions() = 0;
    virtual unsigned SetOptions(unsigned bits) = 0;
    virtual unsigned ClearOptions(unsigned bits) = 0;
    virtual Base::SmartPtr<CHardwareDetails> GetHardwareDetails() = 0;
    virtual Base::SmartPtr<CDisplayState> GetDisplayState(unsigned colourDepth, unsigned monitorMask,
                                                          unsigned fpsLimit) = 0;
    virtual Base::SmartPtr<CDisplayStateChanges> GetDisplayStateChanges(unsigned colourDepth, unsigned monitorMask,
                                                                        unsigned fpsLimit) = 0;
    virtual int SendInputEvent(Base::SmartPtr<CInputEvent> inputEvent) = 0;
    virtual int SendClipboardState(Base::SmartPtr<CClipboardState> clipboardState) = 0;
    // The lock every capture holds (re-entrant); the server serialises its
    // replies under it so that no later capture rewrites their pixels.
    virtual Base::Lock* GetWindowLock() = 0;
};

// What a display window is made with; every part is optional.
struct DisplayWindowEnvironment {
    std::string displayName;                         // empty: $DISPLAY
    Os::IClock* clock = nullptr;                     // null: the system clock
    std::shared_ptr<IInputDesktop> inputDesktop;     // null: CX11InputDesktop
    std::shared_ptr<Os::IDesktopSettings> settings;  // null: Os::CreateDesktopSettings()
    const Platform::OSVersionFacts* version = nullptr;
};

class CCommonDisplayWindow : public virtual CBaseDisplayWindow {
public:
    static constexpr unsigned FollowInputDesktop = 0x1;
    static constexpr unsigned ClipboardExchange = 0x2;
    static constexpr uint64_t kMaxClipboardBytes = 0x3200000;

    // Runs when copied clipboard files were placed on the clipboard: takes
    // the sequence number as known. Detached by the window's destruction;
    // a late call then does nothing.
    class CClipboardUpdatedCallback : public Base::CCallback {
    public:
        CClipboardUpdatedCallback(CCommonDisplayWindow* window, Base::SmartPtr<Base::Lock> lock);
        void Invoke() override;
        void Detach();

    private:
        CCommonDisplayWindow* m_window;
        Base::SmartPtr<Base::Lock> m_lock;
    };

    explicit CCommonDisplayWindow(const DisplayWindowEnvironment& environment = {});
    ~CCommonDisplayWindow() override;

    int Start(unsigned options) override;
    unsigned GetOptions() override { return m_options.load(); }
    unsigned SetOptions(unsigned bits) override { return m_options.fetch_or(bits) | bits; }
    unsigned ClearOptions(unsigned bits) override { return m_options.fetch_and(~bits) & ~bits; }
    int SendInputEvent(Base::SmartPtr<CInputEvent> inputEvent) override;
    int SendClipboardState(Base::SmartPtr<CClipboardState> clipboardState) override;
    Base::Lock* GetWindowLock() override { return &m_windowLock; }

    int SendKeyboardText(Base::SmartPtr<CKeyboardTextEvent> textEvent);

    // The file transfer that copies clipboard files and the clipboard (null:
    // no exchange).
    void SetClipboardFileTransfer(Base::SmartPtr<IClipboardFileTransfer> transfer);
    void SetClipboard(Base::SmartPtr<IClipboard> clipboard);
    // Where the copies of the viewer's clipboard files report their progress
    // (null: nowhere); reports come on the transfer's thread.
    void SetClipboardProgress(Base::SmartPtr<Platform::IProgress> progress);

    int SwitchToInputDesktop(int throttled);
    // Desktop coordinates; null when the cursor cannot be read.
    virtual Base::SmartPtr<CCursorState> GetCursorState();
    int GetClipboardChanges(Base::SmartPtr<CDisplayStateChanges> displayStateChanges);
    CSystemSettingsAdjuster& GetSettingsAdjuster() { return *m_adjuster; }

    virtual void OnDesktopChanging() {}
    virtual void OnDesktopChanged() {}

    // The default cursor when none can be read: the arrow at (0, 0), showing.
    static Base::SmartPtr<CCursorState> DefaultCursor();

protected:
    const std::string& DisplayName() const { return m_displayName; }
    Os::IClock& Clock() { return *m_clock; }
    // The primary monitor's root-window corner, refreshed every 500 ms at most.
    bool PrimaryCorner(int32_t& x, int32_t& y, uint32_t& rootWidth, uint32_t& rootHeight);
    void TakeClipboardSequence();
    CCursorIdentifier& CursorIdentifier() { return *m_cursorIdentifier; }

    Base::Lock m_windowLock;

private:
    friend class CClipboardUpdatedCallback;
    bool EnsureCursorConnection();

    Base::SmartPtr<Base::Lock> m_clipboardLock;
    Base::SmartPtr<IClipboardFileTransfer> m_transfer;
    Base::SmartPtr<IClipboard> m_clipboard;
    Base::SmartPtr<Platform::IProgress> m_clipboardProgress;
    Base::SmartPtr<CClipboardUpdatedCallback> m_clipboardCallback;
    std::atomic<unsigned> m_options{ClipboardExchange};
    uint32_t m_clipboardSequence = 0;
    std::atomic<uint32_t> m_lastClipboardCheck{0};
    Base::SmartPtr<CCursorIdentifier> m_cursorIdentifier;
    std::atomic<uint32_t> m_lastDesktopCheck{0};
    std::unique_ptr<CSystemSettingsAdjuster> m_adjuster;

    std::string m_displayName;
    Os::IClock* m_clock;
    std::shared_ptr<IInputDesktop> m_inputDesktop;

    std::mutex m_cursorMutex;
    std::shared_ptr<Os::DisplayConnection> m_cursorConnection;
    bool m_haveCorner = false;
    uint64_t m_cornerChecked = 0;
    int32_t m_cornerX = 0, m_cornerY = 0;
    uint32_t m_rootWidth = 0, m_rootHeight = 0;

    std::mutex m_inputMutex;
    Os::InputInjector m_injector;
};

}  // namespace RemoteDisplay
