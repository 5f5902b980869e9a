#include "RemoteDisplay/Viewer/WindowClient.h"

#include "Base/ByteArray.h"
#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "Base/StreamUtil.h"
#include "RemoteDisplay/Model/DisplayStateChange.h"

namespace RemoteDisplay {

using Base::SmartPtr;

namespace {

SmartPtr<Base::ByteArray> SettingsRequest(unsigned colourDepth, unsigned monitorMask, unsigned fpsLimit) {
    SmartPtr<Base::MemoryStream> s = new Base::MemoryStream(12);
    Base::WritePrimitive(s.Get(), static_cast<uint32_t>(colourDepth));
    Base::WritePrimitive(s.Get(), static_cast<uint32_t>(monitorMask));
    Base::WritePrimitive(s.Get(), static_cast<uint32_t>(fpsLimit));
    return s->ToArray();
}

// The reply of a request, positioned after its present flag; null when the
// call failed or the flag is 0.
SmartPtr<Base::MemoryStreamReadonly> CallForRecord(Transports::CCommunicationChannel* channel, const char16_t* name,
                                                   SmartPtr<Base::ByteArray> request) {
    SmartPtr<Base::ByteArray> reply;
    if (!channel->MakeRemoteCall(name, request, reply, CWindowClient::RequestTimeoutMs)) return nullptr;
    SmartPtr<Base::MemoryStreamReadonly> in = new Base::MemoryStreamReadonly(reply);
    int32_t present = 0;
    Base::ReadPrimitive(in.Get(), present);
    if (present == 0) return nullptr;
    return in;
}

void Queue(Transports::CCommunicationChannel* channel, const char16_t* name, SmartPtr<Base::ByteArray> request) {
    SmartPtr<Base::ByteArray> reply;
    channel->MakeRemoteCall(name, request, reply, 0);
}

}  // namespace

// ---- CWindowClient -----------------------------------------------------------------------

CWindowClient::CWindowClient(SmartPtr<Transports::CCommunicationChannel> channel, unsigned colourDepth,
                             Os::IClock* clock)
    : m_colourDepth(colourDepth), m_monitorMask(0), m_fpsLimit(0), m_channel(channel) {
    if (!channel) HV_THROW(new Base::ArgumentNullException(u"Argument Channel is NULL"));
    m_hardwareAge = clock ? new Platform::CSimpleTimer(*clock) : new Platform::CSimpleTimer();
}

CWindowClient::~CWindowClient() = default;

void CWindowClient::SetColorDepth(unsigned colourDepth) {
    Base::ScopeLock lock(&m_clientLock);
    m_colourDepth = colourDepth;
}

void CWindowClient::SetMonitorMask(unsigned monitorMask) {
    Base::ScopeLock lock(&m_clientLock);
    m_monitorMask = monitorMask;
}

void CWindowClient::SetFpsLimit(unsigned fpsLimit) {
    Base::ScopeLock lock(&m_clientLock);
    m_fpsLimit = fpsLimit;
}

unsigned CWindowClient::GetColorDepth() {
    Base::ScopeLock lock(&m_clientLock);
    return m_colourDepth;
}

unsigned CWindowClient::GetMonitorMask() {
    Base::ScopeLock lock(&m_clientLock);
    return m_monitorMask;
}

unsigned CWindowClient::GetFpsLimit() {
    Base::ScopeLock lock(&m_clientLock);
    return m_fpsLimit;
}

CWindowClient::Settings CWindowClient::TakeSettings(SmartPtr<CDisplayState>* state) {
    Base::ScopeLock lock(&m_clientLock);
    if (state) *state = m_state;
    return Settings{m_colourDepth, m_monitorMask, m_fpsLimit};
}

int CWindowClient::ApplyToCurrent(CDisplayStateChanges* changes, SmartPtr<CDisplayState> state) {
    Base::ScopeLock lock(&m_clientLock);
    return changes->Apply(state);
}

void CWindowClient::KeepClipboardOf(CDisplayStateChanges* changes) {
    SmartPtr<CClipboardState> clipboard;
    SmartPtr<DisplayStateChangeList> records = changes->get_DisplayChanges();
    for (int i = 0; records && i < records->get_Count(); ++i)
        if (auto* change = dynamic_cast<CClipboardChange*>(records->get_Item(i).Get()))
            if (change->get_Clipboard()) clipboard = change->get_Clipboard();
    if (!clipboard) return;
    Base::ScopeLock lock(&m_clientLock);
    // The sharing side makes its sets one after the other: a later set's
    // clipboard is the newer one.
    const uint64_t base = changes->get_BaseStateId(), sequence = changes->get_Sequence();
    if (m_haveClipboardKey &&
        (base < m_clipboardBase || (base == m_clipboardBase && sequence <= m_clipboardSequence)))
        return;
    m_haveClipboardKey = true;
    m_clipboardBase = base;
    m_clipboardSequence = sequence;
    m_pendingClipboard = clipboard;
}

void CWindowClient::TakeFullState(SmartPtr<CDisplayState> state) {
    Base::ScopeLock lock(&m_clientLock);
    m_state = state;
    // State ids that start again (the other side was restarted) start the
    // order of its clipboards again too.
    if (state && m_haveClipboardKey && state->get_StateId() < m_clipboardBase) m_haveClipboardKey = false;
}

bool CWindowClient::Fits(CDisplayStateChanges* changes, CDisplayState* state) {
    return changes && state && changes->get_BaseStateId() == state->get_StateId() &&
           changes->get_Sequence() == state->get_LastSequence() + 1;
}

int CWindowClient::RefreshDisplayState() {
    const Settings s = TakeSettings(nullptr);
    SmartPtr<CDisplayState> state = RequestDisplayState(s.colourDepth, s.monitorMask, s.fpsLimit);
    TakeFullState(state);
    return state ? 1 : 0;
}

int CWindowClient::UpdateDisplayState(int& fullRefresh, int& changed) {
    fullRefresh = 0;
    changed = 0;
    SmartPtr<CDisplayState> state;
    const Settings s = TakeSettings(&state);
    bool needFull = !state;
    if (!needFull) {
        SmartPtr<CDisplayStateChanges> changes = RequestDisplayStateChanges(s.colourDepth, s.monitorMask, s.fpsLimit);
        if (!changes) {
            needFull = true;
        } else {
            KeepClipboardOf(changes.Get());
            Base::ScopeLock lock(&m_clientLock);
            // A set that does not follow the state (the sharing side started
            // a new state, or a set went missing) is not placed: a full
            // state replaces the picture instead.
            if (!Fits(changes.Get(), m_state.Get())) {
                needFull = true;
            } else {
                if (!changes->IsEmpty()) changed = 1;
                if (!ApplyToCurrent(changes.Get(), m_state)) {
                    // Half applied: the state is no longer a picture of
                    // anything; it goes, and a full one is fetched.
                    m_state = nullptr;
                    changed = 0;
                    needFull = true;
                }
            }
        }
    }
    if (needFull) {
        fullRefresh = 1;
        SmartPtr<CDisplayState> full = RequestDisplayState(s.colourDepth, s.monitorMask, s.fpsLimit);
        TakeFullState(full);
        if (!full) return 0;
    }
    if (fullRefresh) changed = 1;
    return 1;
}

SmartPtr<CDisplayState> CWindowClient::GetDisplayState() {
    Base::ScopeLock lock(&m_clientLock);
    if (!m_state) return nullptr;
    SmartPtr<CDisplayState> copy = m_state->CloneSharingImages();
    copy->set_Clipboard(m_pendingClipboard);
    m_pendingClipboard = nullptr;
    return copy;
}

int CWindowClient::RefreshHardwareDetails(unsigned maxAgeMs) {
    Base::ScopeLock lock(&m_clientLock);
    if (!m_hardwareDetails || maxAgeMs == 0 || m_hardwareAge->GetElapsedMilliseconds() >= maxAgeMs) {
        m_hardwareAge->Restart();
        m_hardwareDetails = RequestHardwareDetails();
    }
    return 1;
}

SmartPtr<CHardwareDetails> CWindowClient::GetCachedHardwareDetails() {
    Base::ScopeLock lock(&m_clientLock);
    if (!m_hardwareDetails) m_hardwareDetails = RequestHardwareDetails();
    return m_hardwareDetails;
}

int CWindowClient::SendInputEvent(SmartPtr<CInputEvent> inputEvent) {
    if (!inputEvent) HV_THROW(new Base::ArgumentNullException(u"Argument inputEvent is NULL"));
    SmartPtr<Base::MemoryStream> s = new Base::MemoryStream();
    Base::WritePrimitive(s.Get(), static_cast<uint32_t>(inputEvent->GetType()));
    if (!inputEvent->Serialize(s.Get())) return 0;
    Queue(m_channel.Get(), u"SendInputEvent", s->ToArray());
    return 1;
}

int CWindowClient::SendClipboardState(SmartPtr<CClipboardState> clipboardState) {
    if (!clipboardState) HV_THROW(new Base::ArgumentNullException(u"Argument clipboardState is NULL"));
    SmartPtr<Base::MemoryStream> s = new Base::MemoryStream();
    if (!clipboardState->Serialize(s.Get())) return 0;
    Queue(m_channel.Get(), u"SendClipboardState", s->ToArray());
    return 1;
}

int CWindowClient::CloseApplication() {
    Queue(m_channel.Get(), u"CloseApplication", new Base::ByteArray(static_cast<uint64_t>(0)));
    return 1;
}

CWindowClientCounters CWindowClient::GetCounters() {
    CWindowClientCounters c;
    c.FramesDropped = m_framesDropped.load();
    c.StoredChanges = m_storedChanges.load();
    c.CachedChanges = m_cachedChanges.load();
    return c;
}

SmartPtr<CDisplayState> CWindowClient::RequestDisplayState(unsigned colourDepth, unsigned monitorMask,
                                                          unsigned fpsLimit) {
    SmartPtr<Base::MemoryStreamReadonly> in =
        CallForRecord(m_channel.Get(), u"GetDisplayState", SettingsRequest(colourDepth, monitorMask, fpsLimit));
    if (!in) return nullptr;
    return CDisplayState::Deserialize(in.Get());
}

SmartPtr<CDisplayStateChanges> CWindowClient::RequestDisplayStateChanges(unsigned colourDepth, unsigned monitorMask,
                                                                        unsigned fpsLimit) {
    SmartPtr<Base::MemoryStreamReadonly> in = CallForRecord(m_channel.Get(), u"GetDisplayStateChanges",
                                                            SettingsRequest(colourDepth, monitorMask, fpsLimit));
    if (!in) return nullptr;
    return CDisplayStateChanges::Deserialize(in.Get());
}

SmartPtr<CHardwareDetails> CWindowClient::RequestHardwareDetails() {
    SmartPtr<Base::MemoryStreamReadonly> in =
        CallForRecord(m_channel.Get(), u"GetHardwareDetails", new Base::ByteArray(static_cast<uint64_t>(0)));
    if (!in) return nullptr;
    return CHardwareDetails::Deserialize(in.Get());
}

// ---- CWindowClientParallel ---------------------------------------------------------------

CWindowClientParallel::CWindowClientParallel(SmartPtr<Transports::CCommunicationChannel> channel,
                                             unsigned maxStoredChangeSets, unsigned colourDepth, Os::IClock* clock)
    : CWindowClient(channel, colourDepth, clock),
      m_store(new DisplayStateChangesList()),
      m_maxStoredChangeSets(maxStoredChangeSets) {}

CWindowClientParallel::~CWindowClientParallel() = default;

int CWindowClientParallel::RefreshDisplayState() {
    Base::ScopeLock storeLock(&m_storeLock);
    ResetStoredChanges();
    return CWindowClient::RefreshDisplayState();
}

int CWindowClientParallel::UpdateDisplayState(int& fullRefresh, int& changed) {
    fullRefresh = 0;
    changed = 0;
    SmartPtr<CDisplayState> state;
    const Settings s = TakeSettings(&state);
    if (!state) return FallBackToFullState(s.colourDepth, s.monitorMask, s.fpsLimit, fullRefresh, changed);

    SmartPtr<CDisplayStateChanges> changes = RequestDisplayStateChanges(s.colourDepth, s.monitorMask, s.fpsLimit);
    if (!changes) return FallBackToFullState(s.colourDepth, s.monitorMask, s.fpsLimit, fullRefresh, changed);
    // Whatever becomes of the set, its clipboard is not offered again.
    KeepClipboardOf(changes.Get());

    Base::ScopeLock storeLock(&m_storeLock);
    Base::ScopeLock clientLock(&m_clientLock);
    SmartPtr<CDisplayState> current = m_state;
    // Another thread replaced the state in the meantime: the set belongs to
    // the old one. A set at or below the state's sequence was asked for
    // before the full state was captured, which already holds it: stored, it
    // would never fit and would fill the store.
    if (!current || changes->get_BaseStateId() != current->get_StateId() ||
        changes->get_Sequence() <= current->get_LastSequence())
        return 1;

    if (changes->get_Sequence() == current->get_LastSequence() + 1) {
        const int notEmpty = changes->IsEmpty() ? 0 : 1;
        if (!ApplyToCurrent(changes.Get(), current)) {
            // Half applied: replaced by a full state, the store dropped.
            return FallBackToFullState(s.colourDepth, s.monitorMask, s.fpsLimit, fullRefresh, changed);
        }
        changed = notEmpty;
        return 1;
    }

    if (!StoreChanges(changes))
        return FallBackToFullState(s.colourDepth, s.monitorMask, s.fpsLimit, fullRefresh, changed);

    SmartPtr<DisplayStateChangesList> applied;
    int failed = 0;
    int appliedChanged = 0;
    ApplyStoredChanges(current, appliedChanged, applied, &failed);
    if (failed) return FallBackToFullState(s.colourDepth, s.monitorMask, s.fpsLimit, fullRefresh, changed);
    changed = appliedChanged;
    return 1;
}

int CWindowClientParallel::ApplyStoredChanges(SmartPtr<CDisplayState> newState, int& changed,
                                              SmartPtr<DisplayStateChangesList>& applied, int* failed) {
    if (!newState) HV_THROW(new Base::ArgumentNullException(u"Argument newState is NULL"));
    if (failed) *failed = 0;
    Base::ScopeLock storeLock(&m_storeLock);
    int appliedAny = 0;
    for (;;) {
        int found = -1;
        const int n = m_store->get_Count();
        for (int i = 0; i < n; ++i) {
            if (Fits(m_store->get_Item(i).Get(), newState.Get())) {
                found = i;
                break;
            }
        }
        if (found < 0) {
            m_cachedChanges.store(static_cast<uint64_t>(m_store->get_Count()));
            return appliedAny;
        }
        SmartPtr<CDisplayStateChanges> set = m_store->get_Item(found);
        if (!ApplyToCurrent(set.Get(), newState)) {
            if (failed) *failed = 1;
            return 0;
        }
        appliedAny = 1;
        if (!set->IsEmpty()) changed = 1;
        if (!applied) applied = new DisplayStateChangesList();
        applied->Add(set);
        m_store->RemoveAt(found);
    }
}

int CWindowClientParallel::StoreChanges(SmartPtr<CDisplayStateChanges> changes) {
    Base::ScopeLock storeLock(&m_storeLock);
    const uint64_t count = static_cast<uint64_t>(m_store->get_Count());
    m_cachedChanges.store(count);
    if (count > m_maxStoredChangeSets) {
        m_framesDropped.fetch_add(1);
        return 0;
    }
    m_storedChanges.fetch_add(1);
    m_store->Add(changes);
    return 1;
}

void CWindowClientParallel::ResetStoredChanges() {
    Base::ScopeLock storeLock(&m_storeLock);
    if (m_store) m_framesDropped.fetch_add(static_cast<uint64_t>(m_store->get_Count()));
    m_store = new DisplayStateChangesList();
}

int CWindowClientParallel::FallBackToFullState(unsigned colourDepth, unsigned monitorMask, unsigned fpsLimit,
                                               int& fullRefresh, int& changed) {
    fullRefresh = 0;
    changed = 0;
    {
        Base::TryScopeLock tryLock(&m_storeLock);
        if (tryLock.IsAcquired()) {
            fullRefresh = 1;
            changed = 1;
            SmartPtr<CDisplayState> state = RequestDisplayState(colourDepth, monitorMask, fpsLimit);
            Base::ScopeLock clientLock(&m_clientLock);
            ResetStoredChanges();
            TakeFullState(state);
            return state ? 1 : 0;
        }
    }
    // Another thread is replacing or patching the state: wait until it is
    // done; its state is the one to show.
    OnWaitingForFallBack();
    Base::ScopeLock wait(&m_storeLock);
    return 1;
}

int CWindowClientParallel::GetStoredCount() {
    Base::ScopeLock storeLock(&m_storeLock);
    return m_store->get_Count();
}

}  // namespace RemoteDisplay
