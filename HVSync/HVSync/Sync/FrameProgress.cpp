#include "HVSync/Sync/FrameProgress.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include "Base/SmartPtr.h"

namespace HVShare {

CFrameProgress::CFrameProgress(QObject* owner, Platform::IProgress* sink) : m_Owner(owner), m_Sink(sink) {}

CFrameProgress::~CFrameProgress() = default;

void CFrameProgress::SetRange(unsigned int max) { Note({Kind::Range, max, Base::String()}); }
void CFrameProgress::SetPosition(unsigned int pos) { Note({Kind::Position, pos, Base::String()}); }
void CFrameProgress::SetText(const char16_t* text) { Note({Kind::Text, 0, Base::String(text)}); }
void CFrameProgress::SetSubText(const char16_t* text) { Note({Kind::SubText, 0, Base::String(text)}); }
void CFrameProgress::SetStatus(int result) { Note({Kind::Status, static_cast<unsigned int>(result), Base::String()}); }

void CFrameProgress::Note(Call call) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_Sink) return;
    // A position ends where the next range or status begins; a text (or a
    // sub-text) where the next status does.
    if (call.kind == Kind::Position || call.kind == Kind::Text || call.kind == Kind::SubText) {
        for (auto it = m_Calls.rbegin(); it != m_Calls.rend(); ++it) {
            if (it->kind == Kind::Status || (call.kind == Kind::Position && it->kind == Kind::Range)) break;
            if (it->kind == call.kind) {
                *it = std::move(call);
                return;  // a replay is due already
            }
        }
    }
    m_Calls.push_back(std::move(call));
    if (m_ReplayDue) return;
    m_ReplayDue = true;
    Base::SmartPtr<CFrameProgress> self(this);
    QMetaObject::invokeMethod(m_Owner, [self] { self->Replay(); }, Qt::QueuedConnection);
}

void CFrameProgress::Replay() {
    if (m_Replaying) return;  // the next frame replays them
    std::vector<Call> calls;
    Platform::IProgress* sink = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!m_Sink || m_Calls.empty()) {
            m_ReplayDue = false;  // a quiet frame: the next call asks again
            return;
        }
        calls.swap(m_Calls);
        sink = m_Sink;
    }
    struct Frame {
        CFrameProgress* progress;
        ~Frame() {
            progress->m_Replaying = false;
            progress->ArmFrameTimer();
        }
    } frame{this};
    m_Replaying = true;
    for (const Call& call : calls) {
        switch (call.kind) {
            case Kind::Range: sink->SetRange(call.value); break;
            case Kind::Position: sink->SetPosition(call.value); break;
            case Kind::Text: sink->SetText(call.text.c_str()); break;
            case Kind::SubText: sink->SetSubText(call.text.c_str()); break;
            case Kind::Status: sink->SetStatus(static_cast<int>(call.value)); break;
        }
    }
}

void CFrameProgress::ArmFrameTimer() {
    QObject* owner = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        owner = m_Owner;
    }
    if (!owner) return;
    if (!m_Timer) {
        m_Timer = new QTimer(owner);
        m_Timer->setSingleShot(true);
        m_Timer->setInterval(FrameMs);
        Base::SmartPtr<CFrameProgress> self(this);
        QObject::connect(m_Timer, &QTimer::timeout, owner, [self] { self->Replay(); });
    }
    m_Timer->start();
}

void CFrameProgress::Detach() {
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Owner = nullptr;
        m_Sink = nullptr;
        m_Calls.clear();
    }
    if (m_Timer) {
        // Its connection holds a reference to this object: it goes now,
        // not with the owner.
        QTimer* timer = m_Timer;
        m_Timer = nullptr;
        timer->stop();
        QObject::disconnect(timer, nullptr, nullptr, nullptr);
        timer->deleteLater();
    }
}

}  // namespace HVShare
