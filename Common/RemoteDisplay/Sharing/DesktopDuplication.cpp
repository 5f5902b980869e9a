#include "RemoteDisplay/Sharing/DesktopDuplication.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <span>

#include "Base/AlignedMalloc.h"
#include "Base/Exception.h"
#include "Base/Log.h"
#include "OsLayer/LastError.h"
#include "RemoteDisplay/Model/BitmapConverter.h"
#include "RemoteDisplay/Model/BitmapImageUtil.h"
#include "RemoteDisplay/Model/DisplayState.h"
#include "RemoteDisplay/Model/DisplayStateChange.h"
#include "RemoteDisplay/Model/FrameCounter.h"
#include "RemoteDisplay/Sharing/WinDisplayConfigLibrary.h"

namespace RemoteDisplay {

using Base::SmartPtr;
using Base::String;

namespace {

constexpr Win32::HRESULT kNotFound = static_cast<Win32::HRESULT>(0x887A0002u);     // no such output
constexpr Win32::HRESULT kUnsupported = static_cast<Win32::HRESULT>(0x887A0004u);  // no change tracking

Win32::HRESULT LastErrorAsHresult() {
    const Win32::DWORD e = Os::GetLastError();
    return e ? Win32::HRESULT_FROM_WIN32(e) : Win32::E_FAIL;
}

void LogNoDisplay(Win32::HRESULT hr) {
    Base::g_Log.Write(Base::CLog::LevelInformation, u"CreateDXGIFactory1 failed (%d)", hr);
}

int32_t RectWidth(const Win32::RECT& r) { return r.right - r.left; }
int32_t RectHeight(const Win32::RECT& r) { return r.bottom - r.top; }

bool SameRect(const Win32::RECT& a, const Win32::RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::vector<std::pair<uint64_t, Win32::RECT>> LayoutOf(const std::vector<Os::MonitorInfo>& monitors) {
    std::vector<std::pair<uint64_t, Win32::RECT>> layout;
    for (const auto& m : monitors) layout.emplace_back(m.handle, m.rect);
    return layout;
}

}  // namespace

SmartPtr<CDisplayRect> CDesktopDuplicator::InclusiveRect(const Win32::RECT& r) {
    return new CDisplayRect(r.left, r.top, r.right > 0 ? r.right - 1 : r.right, r.bottom > 0 ? r.bottom - 1 : r.bottom);
}

CFrameInfo::CFrameInfo(SmartPtr<CBitmapImage> frameImage)
    : moveRects(new MoveRectList()),
      changedRects(new BitmapRectList()),
      diffRects(new DiffRectList()),
      image(frameImage) {}

CDesktopDuplicator::CDesktopDuplicator(int diffEnabled, Os::IClock* clock)
    : m_clock(clock ? clock : &Os::SystemClock()), m_diffEnabled(diffEnabled) {
    m_metadata.reserve(64);
}

CDesktopDuplicator::~CDesktopDuplicator() {
    // The tracker and the capture use the connection: release them first.
    m_tracker.Release();
    m_capture.Release();
}

SmartPtr<DesktopDuplicatorList> CDesktopDuplicator::CreateDuplicators(
    unsigned monitorMask, std::shared_ptr<Os::DisplayConnection> connection, Os::IClock* clock) {
    // Never another display than the one configured.
    if (!connection) {
        LogNoDisplay(Win32::HRESULT_FROM_WIN32(Win32::ERROR_NOT_READY));
        return nullptr;
    }
    const int diffEnabled = static_cast<int>(CRemoteDisplayGlobalConfig::GetInstance()->DiffEnabled.load());
    if (monitorMask < 2) {
        SmartPtr<CDesktopDuplicator> d = new CDesktopDuplicator(diffEnabled, clock);
        if (!d->Initialize(1, connection, 0)) return nullptr;
        SmartPtr<DesktopDuplicatorList> list = new DesktopDuplicatorList();
        list->Add(d);
        return list;
    }
    std::vector<Os::MonitorInfo> monitors;
    if (!Os::EnumerateMonitors(*connection, monitors)) {
        LogNoDisplay(LastErrorAsHresult());
        return nullptr;
    }
    SmartPtr<DesktopDuplicatorList> list = new DesktopDuplicatorList();
    unsigned n = 0;
    for (size_t i = 0; i < monitors.size(); ++i) {
        ++n;
        // The walk ends at the 32nd monitor: bit 31 selects nothing.
        if (n == 32) break;
        if (!(monitorMask & (1u << (n - 1)))) continue;
        SmartPtr<CDesktopDuplicator> d = new CDesktopDuplicator(diffEnabled, clock);
        if (d->Initialize(n, connection, static_cast<unsigned>(i))) list->Add(d);
    }
    return list;
}

SmartPtr<MonitorDetailsList> CDesktopDuplicator::GetMonitorDetails(std::shared_ptr<Os::DisplayConnection> connection) {
    std::vector<Os::MonitorInfo> monitors;
    if (!connection || !Os::EnumerateMonitors(*connection, monitors)) {
        LogNoDisplay(connection ? LastErrorAsHresult() : Win32::HRESULT_FROM_WIN32(Win32::ERROR_NOT_READY));
        return nullptr;
    }
    SmartPtr<CWinDisplayConfigLibrary> names = new CWinDisplayConfigLibrary(connection->Name());
    const String adapterName = String::FromUtf8(Os::GetFirstProviderName(*connection).c_str());
    SmartPtr<MonitorDetailsList> list = new MonitorDetailsList();
    int32_t n = 0;
    for (const Os::MonitorInfo& m : monitors) {
        ++n;
        String name;
        if (names->IsAvailable()) {
            name = names->GetMonitorName(m.handle);
            if (name.IsNull()) name = String();
        }
        list->Add(new CMonitorDetails(1, adapterName, n, name));
    }
    return list;
}

int CDesktopDuplicator::Initialize(unsigned monitorId, std::shared_ptr<Os::DisplayConnection> connection,
                                   unsigned outputIndex) {
    m_monitorId = 0;
    if (!connection || connection->IsBroken()) {
        LogNoDisplay(connection ? Win32::HRESULT_FROM_WIN32(Win32::ERROR_NOT_READY) : LastErrorAsHresult());
        return 0;
    }
    if (!m_capture.Initialize(connection, Os::CaptureMethod::Automatic)) {
        Base::g_Log.Write(Base::CLog::LevelInformation, u"Failed to create D3D11 device (0x%08X)",
                          static_cast<uint32_t>(LastErrorAsHresult()));
        return 0;
    }
    std::vector<Os::MonitorInfo> monitors;
    if (!Os::EnumerateMonitors(*connection, monitors) || outputIndex >= monitors.size()) {
        Base::g_Log.Write(Base::CLog::LevelInformation,
                          u"Failed to get specified output from DXGI Adapter (0x%08X)", static_cast<uint32_t>(kNotFound));
        m_capture.Release();
        return 0;
    }
    uint32_t rootWidth = 0, rootHeight = 0;
    if (!Os::GetRootSize(*connection, rootWidth, rootHeight)) {
        Base::g_Log.Write(Base::CLog::LevelInformation,
                          u"Failed to get specified output from DXGI Adapter (0x%08X)", static_cast<uint32_t>(kNotFound));
        m_capture.Release();
        return 0;
    }
    const Os::MonitorInfo& monitor = monitors[outputIndex];
    // Only the part of the monitor that the root window holds can be grabbed.
    Win32::RECT rect = monitor.rect;
    rect.left = std::max(rect.left, 0);
    rect.top = std::max(rect.top, 0);
    rect.right = std::min<int64_t>(rect.right, rootWidth);
    rect.bottom = std::min<int64_t>(rect.bottom, rootHeight);
    if (rect.right <= rect.left || rect.bottom <= rect.top) {
        Base::g_Log.Write(Base::CLog::LevelInformation,
                          u"Failed to get specified output from DXGI Adapter (0x%08X)", static_cast<uint32_t>(kNotFound));
        m_capture.Release();
        return 0;
    }
    if (!m_tracker.Initialize(connection)) {
        Base::g_Log.Write(Base::CLog::LevelInformation, u"Failed to get duplicate output (0x%08X)",
                          static_cast<uint32_t>(kUnsupported));
        m_capture.Release();
        return 0;
    }
    // Without a mirror (no shared pixmaps, a remote display) the changed
    // areas are grabbed one by one.
    m_capture.StartMirror(rect);
    m_connection = std::move(connection);
    m_monitor = monitor;
    m_monitor.rect = rect;
    m_desktopRect = SharedMonitorRects(monitors)[outputIndex];
    m_layout = LayoutOf(monitors);
    m_rootWidth = rootWidth;
    m_rootHeight = rootHeight;
    m_lastLayoutCheck = m_clock->GetTickCount64();
    m_wholeFrameDue = 1;
    m_monitorId = monitorId;
    return 1;
}

bool CDesktopDuplicator::LayoutUnchanged() {
    // A change once seen is for good: this duplicator captures the old
    // layout, and only a new one (the list built anew) follows the new.
    if (m_layoutLost) return false;
    const uint64_t now = m_clock->GetTickCount64();
    if (now - m_lastLayoutCheck < kLayoutCheckIntervalMs) return true;
    m_lastLayoutCheck = now;
    m_layoutLost = !LayoutAsInitialised();
    return !m_layoutLost;
}

bool CDesktopDuplicator::LayoutAsInitialised() {
    uint32_t w = 0, h = 0;
    if (!Os::GetRootSize(*m_connection, w, h) || w != m_rootWidth || h != m_rootHeight) return false;
    std::vector<Os::MonitorInfo> monitors;
    if (!Os::EnumerateMonitors(*m_connection, monitors)) return false;
    const auto layout = LayoutOf(monitors);
    if (layout.size() != m_layout.size()) return false;
    for (size_t i = 0; i < layout.size(); ++i)
        if (layout[i].first != m_layout[i].first || !SameRect(layout[i].second, m_layout[i].second)) return false;
    return true;
}

void CDesktopDuplicator::KeepMetadataRoom(size_t count) {
    // Room for twice the largest count seen; never shrinks.
    if (count > m_metadata.capacity()) m_metadata.reserve(count * 2);
}

bool CDesktopDuplicator::TakeChanges(bool whole) {
    if (!m_capture.HasMirror()) return m_tracker.TakeChanges(m_taken);
    // The server copies what changed into the mirror in the same round trip.
    const bool ok = m_tracker.TakeChanges(m_taken, kMaxAreas, [this, whole](unsigned long region) {
        m_capture.QueueMirrorCopy(whole ? 0 : region);
    });
    // A mirror the server refuses to copy into is not tried again.
    if (!ok) m_capture.StopMirror();
    return ok;
}

bool CDesktopDuplicator::TakeChangesInside(bool& any) {
    any = false;
    if (!TakeChanges(false)) return false;
    KeepMetadataRoom(m_taken.size());
    m_metadata.clear();
    const Win32::RECT& mon = m_monitor.rect;
    for (const Win32::RECT& r : m_taken) {
        const int32_t l = std::max(r.left, mon.left), t = std::max(r.top, mon.top);
        const int32_t rr = std::min(r.right, mon.right), b = std::min(r.bottom, mon.bottom);
        if (rr <= l || b <= t) continue;
        m_metadata.push_back(Win32::RECT{l - mon.left, t - mon.top, rr - mon.left, b - mon.top});
    }
    any = !m_metadata.empty();
    return true;
}

int CDesktopDuplicator::AcquireFrame(SmartPtr<CFrameInfo>& frameInfo, int wantChanges, unsigned colourDepth,
                                     unsigned timeoutMs) {
    frameInfo = nullptr;
    const int result = AcquireNextFrame(frameInfo, wantChanges, colourDepth, timeoutMs);
    if (result == 1) m_previousImage = nullptr;
    if (result == 0 && m_diffEnabled && m_image) {
        SmartPtr<Base::ByteArray> bits = m_image->get_Bits();
        if (m_previousImage && m_previousImage->IsSameSize(m_image) &&
            m_previousImage->get_Bits()->get_Length() == bits->get_Length()) {
            Base::CopyMemory(m_previousImage->get_Bits()->get_Data(), bits->get_Data(), bits->get_Length());
        } else {
            m_previousImage = new CBitmapImage(m_image->get_Width(), m_image->get_Height(), m_image->get_BitsPerPixel(),
                                               new Base::ByteArray(bits->get_Data(), bits->get_Length()));
        }
    }
    return result;
}

int CDesktopDuplicator::AcquireNextFrame(SmartPtr<CFrameInfo>& frameInfo, int wantChanges, unsigned colourDepth,
                                         unsigned timeoutMs) {
    frameInfo = nullptr;
    auto lost = [this] { return FrameLost(); };
    if (!m_connection || !m_tracker.IsInitialized() || m_connection->IsBroken()) return lost();
    if (!LayoutUnchanged()) return lost();

    const uint32_t w = static_cast<uint32_t>(RectWidth(m_monitor.rect));
    const uint32_t h = static_cast<uint32_t>(RectHeight(m_monitor.rect));
    const bool whole = m_wholeFrameDue || !m_image || m_image->get_Width() != w || m_image->get_Height() != h ||
                       m_image->get_BitsPerPixel() != colourDepth;
    if (whole) {
        // Changes so far are covered by this frame.
        if (!TakeChanges(true)) return lost();
        m_metadata.clear();
        m_metadata.push_back(Win32::RECT{0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)});
        m_wholeFrameDue = 1;
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (!m_tracker.WaitForChanges(static_cast<uint32_t>(std::max<int64_t>(left.count(), 0)))) {
                if (m_connection->IsBroken()) return lost();
                // The wait counts whole milliseconds: never answer before the time-out.
                if (std::chrono::steady_clock::now() < deadline) continue;
                return 2;
            }
            bool any = false;
            if (!TakeChangesInside(any)) return lost();
            if (any) break;
            if (std::chrono::steady_clock::now() >= deadline) return 2;
        }
    }

    SmartPtr<CBitmapImage> image = CopyFrame(colourDepth);
    if (!image) return lost();
    m_wholeFrameDue = 0;
    SmartPtr<CFrameInfo> info = FinishFrame(image, wantChanges);
    if (!info) return lost();
    frameInfo = info;
    return 0;
}

SmartPtr<CFrameInfo> CDesktopDuplicator::FinishFrame(SmartPtr<CBitmapImage> image, int wantChanges) {
    SmartPtr<CFrameInfo> info = new CFrameInfo(image);
    if (!wantChanges) return info;
    SmartPtr<MoveRectList> moves = GetMoveRects();
    if (!moves) return nullptr;
    info->moveRects->AddRange(moves.Get());
    if (m_diffEnabled && m_previousImage) {
        SmartPtr<DiffRectList> diffs = GetDiffRects(image);
        if (!diffs) return nullptr;
        info->diffRects->AddRange(diffs.Get());
    } else {
        SmartPtr<BitmapRectList> changed = GetChangedRects(image);
        if (!changed) return nullptr;
        info->changedRects->AddRange(changed.Get());
    }
    return info;
}

SmartPtr<CBitmapImage> CDesktopDuplicator::ConvertAreas(const uint8_t* bits, size_t stride, unsigned width,
                                                        unsigned height, unsigned colourDepth, bool whole) {
    if (whole || !m_image || m_image->get_Width() != width || m_image->get_Height() != height ||
        m_image->get_BitsPerPixel() != colourDepth)
        return ConvertFrame(stride, bits, width, height, colourDepth);
    SmartPtr<Base::ByteArray> buffer = m_image->get_Bits();
    uint8_t* image = buffer->get_Data();
    const uint64_t imageStride = m_image->get_Stride();
    const uint64_t bpp = CBitmapImage::BytesPerPixel(colourDepth);
    CBitmapConverter::RowConverter convert = colourDepth == 32 ? nullptr : CBitmapConverter::FindConverter(32, colourDepth);
    if (colourDepth != 32 && !convert) return nullptr;
    for (const Win32::RECT& r : m_metadata) {
        if (r.left < 0 || r.top < 0 || r.right > static_cast<int32_t>(width) || r.bottom > static_cast<int32_t>(height) ||
            r.right <= r.left || r.bottom <= r.top)
            return nullptr;
        const uint32_t rw = static_cast<uint32_t>(RectWidth(r)), rh = static_cast<uint32_t>(RectHeight(r));
        const uint8_t* src = bits + static_cast<size_t>(r.top) * stride + static_cast<size_t>(r.left) * 4;
        uint8_t* dst = image + static_cast<uint64_t>(r.top) * imageStride + static_cast<uint64_t>(r.left) * bpp;
        if (colourDepth == 32) {
            for (uint32_t y = 0; y < rh; ++y) std::memcpy(dst + y * imageStride, src + y * stride, size_t{rw} * 4);
            continue;
        }
        if (!convert(rw, 0, rh, stride, src, dst, imageStride)) return nullptr;
    }
    return m_image;
}

SmartPtr<MoveRectList> CDesktopDuplicator::GetMoveRects() { return new MoveRectList(); }

SmartPtr<BitmapRectList> CDesktopDuplicator::GetChangedRects(SmartPtr<CBitmapImage> currentImage) {
    if (!currentImage) HV_THROW(new Base::ArgumentNullException(u"Argument currentImage is NULL"));
    SmartPtr<BitmapRectList> list = new BitmapRectList();
    for (const Win32::RECT& r : m_metadata) list->Add(new CBitmapRectChangeFullsize(InclusiveRect(r), currentImage));
    return list;
}

SmartPtr<DiffRectList> CDesktopDuplicator::GetDiffRects(SmartPtr<CBitmapImage> currentImage) {
    if (!currentImage) HV_THROW(new Base::ArgumentNullException(u"Argument currentImage is NULL"));
    SmartPtr<DiffRectList> list = new DiffRectList();
    for (const Win32::RECT& r : m_metadata) {
        SmartPtr<CDisplayRect> rect = InclusiveRect(r);
        if (!m_previousImage) return nullptr;
        SmartPtr<CBitmapImage> xorImage = CBitmapImageUtil::XORImages(m_previousImage, currentImage, rect);
        if (!xorImage) return nullptr;
        list->Add(new CDiffRectChange(rect, xorImage));
    }
    return list;
}

SmartPtr<CBitmapImage> CDesktopDuplicator::ConvertFrame(uint64_t pitch, const uint8_t* bits, unsigned width,
                                                        unsigned height, unsigned colourDepth) {
    if (!CBitmapImage::IsSupportedDepth(colourDepth) || width == 0 || height == 0) return nullptr;
    if (!m_image || m_image->get_Width() != width || m_image->get_Height() != height ||
        m_image->get_BitsPerPixel() != colourDepth) {
        SmartPtr<Base::ByteArray> buffer =
            CBitmapImage::NewZeroedBuffer(CBitmapImage::ImageSize(width, height, colourDepth));
        if (!buffer) return nullptr;
        m_image = new CBitmapImage(width, height, colourDepth, buffer);
    }
    if (!CBitmapConverter::ConvertImageDepth(width, height, 32, pitch, bits, m_image)) return nullptr;
    return m_image;
}

SmartPtr<CBitmapImage> CDesktopDuplicator::CopyFrame(unsigned colourDepth) {
    if (!CBitmapImage::IsSupportedDepth(colourDepth)) return nullptr;
    const Win32::RECT& mon = m_monitor.rect;
    const uint32_t w = static_cast<uint32_t>(RectWidth(mon));
    const uint32_t h = static_cast<uint32_t>(RectHeight(mon));
    const size_t stagingStride = Os::Bgrx32Stride(w);
    const bool mirror = m_capture.HasMirror() && SameRect(m_capture.MirrorArea(), mon);
    // The mirror's pixels serve as they are when they are B, G, R, X already;
    // otherwise they pass through the staging copy.
    const bool direct = mirror && m_capture.MirrorIsBgrx();
    // Pixels of a monitor rectangle into 32-bit rows at dst.
    auto read = [&](const Win32::RECT& root, uint8_t* dst, size_t length, size_t stride) {
        return mirror ? m_capture.ReadMirror(root, std::span<uint8_t>(dst, length), stride)
                      : m_capture.Grab(root, std::span<uint8_t>(dst, length), stride);
    };
    const bool whole = m_wholeFrameDue || !m_image || m_image->get_Width() != w || m_image->get_Height() != h ||
                       m_image->get_BitsPerPixel() != colourDepth;
    if (whole) {
        if (colourDepth == 32) {
            // Straight into the frame image: its rows are the grab's rows.
            if (!m_image || m_image->get_Width() != w || m_image->get_Height() != h ||
                m_image->get_BitsPerPixel() != 32) {
                SmartPtr<Base::ByteArray> buffer = CBitmapImage::NewZeroedBuffer(CBitmapImage::ImageSize(w, h, 32));
                if (!buffer) return nullptr;
                m_image = new CBitmapImage(w, h, 32, buffer);
            }
            SmartPtr<Base::ByteArray> bits = m_image->get_Bits();
            if (!read(mon, bits->get_Data(), bits->get_Length(), stagingStride)) return nullptr;
            return m_image;
        }
        if (direct) return ConvertFrame(m_capture.MirrorStride(), m_capture.MirrorPixels(), w, h, colourDepth);
        m_staging.resize(stagingStride * h);
        if (!read(mon, m_staging.data(), m_staging.size(), stagingStride)) return nullptr;
        return ConvertFrame(stagingStride, m_staging.data(), w, h, colourDepth);
    }

    SmartPtr<Base::ByteArray> bits = m_image->get_Bits();
    uint8_t* image = bits->get_Data();
    const uint64_t imageStride = m_image->get_Stride();
    const uint64_t bpp = CBitmapImage::BytesPerPixel(colourDepth);
    CBitmapConverter::RowConverter convert = colourDepth == 32 ? nullptr : CBitmapConverter::FindConverter(32, colourDepth);
    if (colourDepth != 32 && !convert) return nullptr;
    if (colourDepth != 32 && !direct) m_staging.resize(stagingStride * h);
    for (const Win32::RECT& r : m_metadata) {
        const Win32::RECT root{r.left + mon.left, r.top + mon.top, r.right + mon.left, r.bottom + mon.top};
        const uint32_t rw = static_cast<uint32_t>(RectWidth(r));
        const uint32_t rh = static_cast<uint32_t>(RectHeight(r));
        const uint64_t imageOffset = static_cast<uint64_t>(r.top) * imageStride + static_cast<uint64_t>(r.left) * bpp;
        if (colourDepth == 32) {
            if (!read(root, image + imageOffset, bits->get_Length() - imageOffset, imageStride)) return nullptr;
            continue;
        }
        if (direct) {
            const size_t stride = m_capture.MirrorStride();
            const uint8_t* src = m_capture.MirrorPixels() + static_cast<size_t>(r.top) * stride + static_cast<size_t>(r.left) * 4;
            if (!convert(rw, 0, rh, stride, src, image + imageOffset, imageStride)) return nullptr;
            continue;
        }
        const size_t stagingOffset = static_cast<size_t>(r.top) * stagingStride + static_cast<size_t>(r.left) * 4;
        if (!read(root, m_staging.data() + stagingOffset, m_staging.size() - stagingOffset, stagingStride))
            return nullptr;
        if (!convert(rw, 0, rh, stagingStride, m_staging.data() + stagingOffset, image + imageOffset, imageStride))
            return nullptr;
    }
    return m_image;
}

}  // namespace RemoteDisplay

namespace RemoteDisplay {

CWin8DisplayWindow::CWin8DisplayWindow(const DisplayWindowEnvironment& environment)
    : CCommonDisplayWindow(environment),
      m_frameWaitTimeoutMs(CRemoteDisplayGlobalConfig::GetInstance()->FrameWaitTimeoutMs.load()) {}

CWin8DisplayWindow::~CWin8DisplayWindow() {
    Base::ScopeLock guard(&m_windowLock);
    m_currentState = nullptr;
    m_lastCursor = nullptr;
    m_duplicators = nullptr;
}

int CWin8DisplayWindow::Start(unsigned options) {
    Base::ScopeLock guard(&m_windowLock);
    if (!CCommonDisplayWindow::Start(options)) return 0;
    m_duplicators = nullptr;
    return 1;
}

void CWin8DisplayWindow::OnDesktopChanging() {
    m_duplicators = nullptr;
    m_currentState = nullptr;
    m_lastCursor = nullptr;
}

SmartPtr<CHardwareDetails> CWin8DisplayWindow::GetHardwareDetails() {
    SmartPtr<CHardwareDetails> details = new CHardwareDetails();
    std::shared_ptr<Os::DisplayConnection> connection = Os::DisplayConnection::Open(DisplayName());
    if (!connection) {
        LogNoDisplay(LastErrorAsHresult());
        return details;
    }
    SmartPtr<MonitorDetailsList> list = CDesktopDuplicator::GetMonitorDetails(connection);
    if (list) details->get_Monitors()->AddRange(list.Get());
    return details;
}

SmartPtr<DesktopDuplicatorList> CWin8DisplayWindow::MakeDuplicators() {
    if (!m_connection || m_connection->IsBroken()) m_connection = Os::DisplayConnection::Open(DisplayName());
    return CDesktopDuplicator::CreateDuplicators(m_monitorMask, m_connection, &Clock());
}

SmartPtr<DesktopDuplicatorList> CWin8DisplayWindow::GetDuplicators() {
    if (!m_duplicators) m_duplicators = MakeDuplicators();
    return m_duplicators;
}

unsigned CWin8DisplayWindow::ChooseTimeout() {
    const unsigned timeout = m_lastPollHadNoFrame ? m_frameWaitTimeoutMs : 0;
    m_lastPollHadNoFrame = 1;
    return timeout;
}

SmartPtr<CDisplayState> CWin8DisplayWindow::GetDisplayState(unsigned colourDepth, unsigned monitorMask, unsigned) {
    Base::ScopeLock guard(&m_windowLock);
    const unsigned mask = monitorMask == 0 ? 1 : monitorMask;
    if (mask != m_monitorMask) {
        m_monitorMask = mask;
        m_duplicators = nullptr;
    }
    if (GetOptions() & FollowInputDesktop) SwitchToInputDesktop(m_currentState ? 1 : 0);
    SmartPtr<CDisplayState> result = CaptureDisplayState(colourDepth);
    if (!result && (GetOptions() & FollowInputDesktop) && SwitchToInputDesktop(0))
        result = CaptureDisplayState(colourDepth);
    m_currentState = result;
    return result;
}

SmartPtr<CDisplayState> CWin8DisplayWindow::CaptureDisplayState(unsigned colourDepth) {
    Base::ScopeLock guard(&m_windowLock);
    SmartPtr<DesktopDuplicatorList> duplicators = GetDuplicators();
    if (!duplicators) return nullptr;
    SmartPtr<MonitorStateList> monitors = new MonitorStateList();
    const unsigned timeout = ChooseTimeout();
    SmartPtr<CFrameCounter> counter = CFrameCounter::GetGlobal();
    const uint64_t captureTime = counter->GetTimestampNs();
    for (int i = 0; i < duplicators->get_Count(); ++i) {
        SmartPtr<CDesktopDuplicator> d = duplicators->get_Item(i);
        SmartPtr<CFrameInfo> frame;
        const int result = d->AcquireFrame(frame, 0, colourDepth, timeout);
        if (result == 2) {
            SmartPtr<CMonitorState> old = m_currentState ? m_currentState->GetMonitorState(d->get_MonitorId()) : nullptr;
            if (!old) return nullptr;
            monitors->Add(old);
            continue;
        }
        m_lastPollHadNoFrame = 0;
        if (!frame) {
            m_duplicators = nullptr;
            return nullptr;
        }
        monitors->Add(new CMonitorState(d->get_MonitorId(), static_cast<MONITOR_ROTATION>(d->get_Rotation()),
                                        d->get_DesktopRect(), frame->image));
    }
    SmartPtr<CCursorState> cursor = GetCursorState();
    if (!cursor) cursor = DefaultCursor();
    SmartPtr<CDisplayState> state = new CDisplayState(monitors, cursor);
    m_currentState = state;
    m_lastCursor = cursor;
    if (!state->GetFirstMonitorImage()) {
        m_duplicators = nullptr;
        return nullptr;
    }
    counter->ResetSequence();
    state->set_StateId(counter->NextStateId());
    state->set_LastSequence(counter->GetSequence());
    state->set_TimestampNs(captureTime);
    return state;
}

void CWin8DisplayWindow::Pace(Os::IClock& clock, double elapsedMs, unsigned fpsLimit) {
    if (fpsLimit == 0) return;
    const double frame = 1000.0 / fpsLimit;
    if (!(frame > elapsedMs)) return;
    const double wait = (frame - elapsedMs) * 0.42;
    if (!(wait > 0 && wait < 1000)) return;
    const int64_t target = clock.QueryPerformanceCounter() + static_cast<int64_t>(wait * 1e6);
    for (;;) {
        const int64_t left = target - clock.QueryPerformanceCounter();
        if (left <= 0) break;
        clock.Sleep(static_cast<Win32::DWORD>((left + 999999) / 1000000));
    }
}

SmartPtr<CDisplayStateChanges> CWin8DisplayWindow::GetDisplayStateChanges(unsigned colourDepth, unsigned monitorMask,
                                                                          unsigned fpsLimit) {
    Base::ScopeLock guard(&m_windowLock);
    if (fpsLimit) m_stopwatchStartNs = Clock().QueryPerformanceCounter();
    if (!m_currentState || !m_lastCursor) return nullptr;
    SmartPtr<MonitorStateList> current = m_currentState->get_MonitorStates();
    for (int i = 0; current && i < current->get_Count(); ++i) {
        SmartPtr<CMonitorState> m = current->get_Item(i);
        if (m && m->get_Image() && m->get_Image()->get_BitsPerPixel() != colourDepth) return nullptr;
    }
    const unsigned mask = monitorMask == 0 ? 1 : monitorMask;
    if (mask != m_monitorMask) return nullptr;
    SmartPtr<CDisplayStateChanges> changes = new CDisplayStateChanges();
    SmartPtr<DesktopDuplicatorList> duplicators = GetDuplicators();
    if (!duplicators) return nullptr;
    SmartPtr<MonitorStateList> monitors = new MonitorStateList();
    const unsigned timeout = ChooseTimeout();
    SmartPtr<CFrameCounter> counter = CFrameCounter::GetGlobal();
    const uint64_t captureTime = counter->GetTimestampNs();
    for (int i = 0; i < duplicators->get_Count(); ++i) {
        SmartPtr<CDesktopDuplicator> d = duplicators->get_Item(i);
        SmartPtr<CFrameInfo> frame;
        const int result = d->AcquireFrame(frame, 1, colourDepth, timeout);
        if (result == 2) {
            SmartPtr<CMonitorState> old = m_currentState->GetMonitorState(d->get_MonitorId());
            if (!old) return nullptr;
            monitors->Add(old);
            continue;
        }
        m_lastPollHadNoFrame = 0;
        if (!frame) return nullptr;
        monitors->Add(new CMonitorState(d->get_MonitorId(), static_cast<MONITOR_ROTATION>(d->get_Rotation()),
                                        d->get_DesktopRect(), frame->image));
        SmartPtr<MonitorStateChangeList> records = new MonitorStateChangeList();
        for (int k = 0; k < frame->moveRects->get_Count(); ++k) records->Add(frame->moveRects->get_Item(k).Get());
        for (int k = 0; k < frame->changedRects->get_Count(); ++k)
            records->Add(frame->changedRects->get_Item(k).Get());
        for (int k = 0; k < frame->diffRects->get_Count(); ++k) records->Add(frame->diffRects->get_Item(k).Get());
        if (records->get_Count() > 0)
            changes->get_MonitorChanges()->Add(new CMonitorStateChanges(d->get_MonitorId(), records));
    }
    SmartPtr<CCursorState> cursor = GetCursorState();
    if (!cursor) cursor = DefaultCursor();
    if (!m_lastCursor->Equals(cursor.Get())) changes->get_DisplayChanges()->Add(new CCursorChange(cursor));
    GetClipboardChanges(changes);
    m_currentState = new CDisplayState(monitors, cursor);
    m_lastCursor = cursor;
    changes->set_BaseStateId(counter->GetStateId());
    changes->set_Sequence(counter->NextSequence());
    changes->set_TimestampNs(captureTime);
    if (fpsLimit) {
        const double elapsed = static_cast<double>(Clock().QueryPerformanceCounter() - m_stopwatchStartNs) / 1e6;
        Pace(Clock(), elapsed, fpsLimit);
    }
    return changes;
}

}  // namespace RemoteDisplay
