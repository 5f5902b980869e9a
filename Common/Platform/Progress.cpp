#include "Platform/Progress.h"

namespace Platform {

void ISimpleProgress::SetText(const char16_t*) {}

void CEmptyProgress::Tick(uint64_t) {}

void CEmptyProgress::SetText(const char16_t*) {}

CProgressReceiver::CProgressReceiver()
    : m_Text(), m_Range(0), m_Position(0), m_Completed(1), m_Status(0) {}

CProgressReceiver::~CProgressReceiver() = default;

void CProgressReceiver::SetRange(unsigned int max) {
    Base::ScopeLock lock(&m_Lock);
    m_Range = max;
}

void CProgressReceiver::SetPosition(unsigned int pos) {
    Base::ScopeLock lock(&m_Lock);
    m_Position = pos;
}

void CProgressReceiver::SetText(const char16_t* text) {
    Base::String copy(text);  // built outside the lock; null gives the null String
    Base::ScopeLock lock(&m_Lock);
    m_Text = copy;
}

void CProgressReceiver::SetSubText(const char16_t*) {}

void CProgressReceiver::SetStatus(int result) {
    Base::ScopeLock lock(&m_Lock);
    m_Completed = 1;
    m_Status = result;
}

void CProgressReceiver::Reset() {
    Base::ScopeLock lock(&m_Lock);
    m_Range = 0;
    m_Position = 0;
    m_Completed = 0;
    m_Status = 0;
    m_Text = Base::String();
}

Base::String CProgressReceiver::GetText() {
    Base::ScopeLock lock(&m_Lock);
    return m_Text;
}

unsigned int CProgressReceiver::GetRange() {
    Base::ScopeLock lock(&m_Lock);
    return m_Range;
}

unsigned int CProgressReceiver::GetPosition() {
    Base::ScopeLock lock(&m_Lock);
    return m_Position;
}

int CProgressReceiver::IsCompleted() {
    Base::ScopeLock lock(&m_Lock);
    return m_Completed;
}

int CProgressReceiver::GetStatus() {
    Base::ScopeLock lock(&m_Lock);
    return m_Status;
}

}  // namespace Platform
