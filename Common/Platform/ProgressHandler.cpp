#include "Platform/ProgressHandler.h"

#include <atomic>
#include <memory>

#include "Base/Exception.h"

namespace Platform {

namespace {
std::atomic<int32_t> g_LiveProgressInfos{0};
}  // namespace

CProgressInfo::CProgressInfo() : Type(TypeNone), Value(0), Text(), Status(0) { g_LiveProgressInfos.fetch_add(1); }

CProgressInfo::~CProgressInfo() { g_LiveProgressInfos.fetch_sub(1); }

int32_t CProgressInfo::GetLiveCount() { return g_LiveProgressInfos.load(); }

CProgressHandler::CProgressHandler()
    : m_Windows(new WindowList()), m_Range(0), m_Position(0), m_HasStatus(0), m_Status(0) {}

CProgressHandler::~CProgressHandler() = default;

template <class F>
void CProgressHandler::ForEachWindow(F post) {
    for (int i = 0; i < m_Windows->get_Count(); ++i) {
        const Os::HWND hwnd = m_Windows->get_Item(i)->Value;
        post(hwnd);
    }
}

void CProgressHandler::SetRange(unsigned int max) {
    Base::ScopeLock lock(&m_Lock);
    m_Range = max;
    m_HasStatus = 0;
    m_Status = 0;
    ForEachWindow([&](Os::HWND hwnd) { PostRange(hwnd, max); });
}

void CProgressHandler::SetPosition(unsigned int pos) {
    Base::ScopeLock lock(&m_Lock);
    m_Position = pos;
    ForEachWindow([&](Os::HWND hwnd) { PostPosition(hwnd, pos); });
}

void CProgressHandler::SetText(const char16_t* text) {
    Base::ScopeLock lock(&m_Lock);
    ForEachWindow([&](Os::HWND hwnd) { PostText(hwnd, text); });
}

void CProgressHandler::SetSubText(const char16_t* text) {
    Base::ScopeLock lock(&m_Lock);
    ForEachWindow([&](Os::HWND hwnd) { PostSubText(hwnd, text); });
}

void CProgressHandler::SetStatus(int result) {
    Base::ScopeLock lock(&m_Lock);
    m_HasStatus = 1;
    m_Status = result;
    ForEachWindow([&](Os::HWND hwnd) { PostStatus(hwnd, result); });
}

void CProgressHandler::AddWindow(Os::HWND hwnd) {
    Base::ScopeLock lock(&m_Lock);
    m_Windows->Add(Base::SmartPtr<WindowBox>(new WindowBox(hwnd)));
    if (m_Range != 0) PostRange(hwnd, m_Range);
    if (m_Position != 0) PostPosition(hwnd, m_Position);
    if (m_HasStatus == 1) PostStatus(hwnd, m_Status);
}

void CProgressHandler::RemoveWindow(Os::HWND hwnd) {
    Base::ScopeLock lock(&m_Lock);
    m_Windows->Remove(Base::SmartPtr<WindowBox>(new WindowBox(hwnd)));
}

int CProgressHandler::GetWindowCount() {
    Base::ScopeLock lock(&m_Lock);
    return m_Windows->get_Count();
}

int CProgressHandler::Post(Os::HWND hwnd, CProgressInfo* info) {
    // The registry owns the record from here on: it frees it when the post
    // fails or when the window goes away before the message is dispatched.
    const auto address = reinterpret_cast<Win32::WPARAM>(info);
    return Os::PostMessage(hwnd, WM_PROGRESS_INFO, address, 0, Os::PayloadPtr(info)) ? 1 : 0;
}

int CProgressHandler::PostRange(Os::HWND hwnd, unsigned int value) {
    if (!Os::IsWindow(hwnd)) return 0;
    auto* info = new CProgressInfo();
    info->Type = CProgressInfo::TypeRange;
    info->Value = value;
    return Post(hwnd, info);
}

int CProgressHandler::PostPosition(Os::HWND hwnd, unsigned int value) {
    if (!Os::IsWindow(hwnd)) return 0;
    auto* info = new CProgressInfo();
    info->Type = CProgressInfo::TypePosition;
    info->Value = value;
    return Post(hwnd, info);
}

int CProgressHandler::PostText(Os::HWND hwnd, const char16_t* text) {
    if (!Os::IsWindow(hwnd)) return 0;
    auto* info = new CProgressInfo();
    info->Type = CProgressInfo::TypeText;
    info->Text = Base::String(text);  // null pointer: the null String
    return Post(hwnd, info);
}

int CProgressHandler::PostSubText(Os::HWND hwnd, const char16_t* text) {
    if (!Os::IsWindow(hwnd)) return 0;
    auto* info = new CProgressInfo();
    info->Type = CProgressInfo::TypeSubText;
    info->Text = Base::String(text);
    return Post(hwnd, info);
}

int CProgressHandler::PostStatus(Os::HWND hwnd, int status) {
    if (!Os::IsWindow(hwnd)) return 0;
    auto* info = new CProgressInfo();
    info->Type = CProgressInfo::TypeStatus;
    info->Status = status;
    return Post(hwnd, info);
}

int CProgressHandler::DispatchProgressMessage(IProgress* progress, CProgressInfo* info) {
    if (!progress) HV_THROW(new Base::ArgumentNullException(u"Argument Progress is NULL"));
    if (!info) HV_THROW(new Base::ArgumentNullException(u"Argument Info is NULL"));
    if (info->Type < CProgressInfo::TypeNone || info->Type > CProgressInfo::TypeStatus) return 0;

    // From here the record is ours; it is deleted however the sink returns.
    std::unique_ptr<CProgressInfo> record(info);
    switch (record->Type) {
        case CProgressInfo::TypeRange:
            progress->SetRange(record->Value);
            break;
        case CProgressInfo::TypePosition:
            progress->SetPosition(record->Value);
            break;
        case CProgressInfo::TypeText:
            progress->SetText(record->Text.c_str());
            break;
        case CProgressInfo::TypeSubText:
            progress->SetSubText(record->Text.c_str());
            break;
        case CProgressInfo::TypeStatus:
            progress->SetStatus(record->Status);
            break;
        default:
            break;
    }
    return 1;
}

CProgressInfo* CProgressHandler::TakeProgressInfo(Os::Message& message) {
    if (message.msg != WM_PROGRESS_INFO || !message.payload) return nullptr;
    auto* info = dynamic_cast<CProgressInfo*>(message.payload.get());
    if (!info || reinterpret_cast<Win32::WPARAM>(info) != message.wParam) return nullptr;
    (void)message.payload.release();  // the caller owns it now
    return info;
}

int CProgressHandler::HandleProgressMessage(IProgress* progress, Os::Message& message) {
    if (!progress) HV_THROW(new Base::ArgumentNullException(u"Argument Progress is NULL"));
    CProgressInfo* info = TakeProgressInfo(message);
    if (!info) return 0;
    const int result = DispatchProgressMessage(progress, info);
    if (result == 0) message.payload.reset(info);  // not ours to keep: freed with the message
    return result;
}

}  // namespace Platform
