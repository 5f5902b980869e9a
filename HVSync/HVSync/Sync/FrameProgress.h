#pragma once
// CFrameProgress: the run pages' sink for the progress of an engine's task.
// The task's thread only notes each call, under a lock: no record, message
// or repaint per call. The page's thread replays what was noted into the
// page's own sink at most once a frame (FrameMs), so a run of thousands of
// small files costs its page a few dozen replays a second, not a window
// message and a repaint per file.
//
// Between two replays the calls keep their end state and their order: of
// the positions since the last range or status only the last, of the texts
// (and of the sub-texts) since the last status only the last; every range
// and every status is kept. The page's sink therefore ends with the same
// bar, text and status as it would after replaying every call, and sees
// each status after what was reported before it.
//
//   // The page's thread, when the page is made:
//   FrameProgress = new CFrameProgress(this, Progress.Get());
//   task->Start(FrameProgress.Get());      // the task's thread reports into it
//   // When the page goes (its destructor):
//   FrameProgress->Detach();               // nothing more reaches the sink
//
// The first call after a quiet frame is replayed at once (through the owner's
// event queue); later ones on the owner's frame timer. A replay that the sink
// re-enters (a message box in SetStatus runs its own event loop) replays
// nothing: the calls wait for the next frame, so the order holds.
#include <mutex>
#include <vector>

#include "Base/String.h"
#include "Platform/Progress.h"

class QObject;
class QTimer;

namespace HVShare {

class CFrameProgress : public Platform::IProgress {
public:
    // About 60 replays a second at most.
    static constexpr int FrameMs = 16;

    // `owner` (a QObject of the page's thread) carries the replays and their
    // timer; `sink` receives them on that thread. Neither is owned; both must
    // outlive the object or be detached first.
    CFrameProgress(QObject* owner, Platform::IProgress* sink);
    ~CFrameProgress() override;
    CFrameProgress(const CFrameProgress&) = delete;
    CFrameProgress& operator=(const CFrameProgress&) = delete;

    // IProgress, from any thread: noted, and a replay is asked for unless one
    // is due already.
    void SetRange(unsigned int max) override;
    void SetPosition(unsigned int pos) override;
    void SetText(const char16_t* text) override;
    void SetSubText(const char16_t* text) override;
    void SetStatus(int result) override;

    // The owner's thread: replays what is noted into the sink now, then lets
    // the next frame come (nothing when detached, or when called from inside
    // a replay).
    void Replay();
    // The owner's thread: from now on nothing reaches the sink or the owner;
    // what is noted is dropped.
    void Detach();

private:
    enum class Kind { Range, Position, Text, SubText, Status };
    struct Call {
        Kind kind;
        unsigned int value;  // range, position or status
        Base::String text;   // text or sub-text (null when null was passed)
    };

    // Under the lock: keeps `call` (folding it into an earlier one where its
    // end state allows), and asks for a replay when none is due.
    void Note(Call call);
    void ArmFrameTimer();

    std::mutex m_Lock;
    std::vector<Call> m_Calls;      // under m_Lock
    bool m_ReplayDue = false;       // under m_Lock: a replay is posted or the frame timer runs
    QObject* m_Owner;               // under m_Lock; null once detached
    Platform::IProgress* m_Sink;    // under m_Lock; null once detached
    QTimer* m_Timer = nullptr;      // the owner's thread; a child of the owner
    bool m_Replaying = false;       // the owner's thread
};

}  // namespace HVShare
