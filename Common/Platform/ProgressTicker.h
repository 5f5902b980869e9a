#pragma once
// Weighted progress stages: one smooth bar from 0 to 1000 for a job made of
// steps of very different size.
//
//   Platform::CProgressTicker ticker(progress);     // progress: an IProgress*, may be null
//   ticker.AddStage(u"estimate", 1);
//   ticker.AddStage(u"copy", totalBytes);
//   ticker.Begin();                                  // SetRange(1000), SetPosition(0)
//   Estimate(ticker.GetStage(u"estimate"));          // an ISimpleProgress*
//   ticker.CompleteStage(u"estimate");
//   Copy(ticker.GetStage(u"copy"));                  // ticks bytes as they are copied
//   ticker.Complete();                               // SetPosition(1000)
//
// Every tick moves one stage's done count (kept between 0 and its weight) and
// reports the position totalDone / totalWeight x 1000 (truncated; 0 while the
// total weight is 0) to the target. CProgressStageAdapter turns a stage into
// an IProgress for code that reports a range and positions; it never ticks
// backwards.
//
// No locking: a ticker, its stages and its adapters belong to the thread that
// runs the job. The pointers GetStage hands out stay valid while the ticker
// lives; a stage or adapter that outlives its ticker does nothing.
#include <cstdint>

#include "Base/Dictionary.h"
#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/String.h"
#include "Platform/Progress.h"

namespace Platform {

class CProgressTicker;

// One named, weighted stage of a ticker, as a simple progress sink.
class CProgressStage : public ISimpleProgress {
public:
    // Null name: ArgumentNullException "Argument name is NULL"; null ticker:
    // "Argument Ticker is NULL". The stage starts with done 0.
    CProgressStage(CProgressTicker* ticker, const char16_t* name, uint64_t weight);
    ~CProgressStage() override;

    // The ticker's TickStage (own name, amount).
    void Tick(uint64_t amount) override;
    // The ticker's SetText.
    void SetText(const char16_t* text) override;
    // The ticker's TickStagePercent (own name, fraction).
    virtual void TickPercent(double fraction);

    Base::String GetName() const { return m_Name; }
    uint64_t GetDone() const { return m_Done; }
    uint64_t GetWeight() const { return m_Weight; }

private:
    friend class CProgressTicker;

    Base::String m_Name;
    uint64_t m_Done;
    uint64_t m_Weight;
    CProgressTicker* m_Ticker;  // not owned; null once the ticker is gone
};

class CProgressTicker : public virtual Base::Object {
public:
    // `target` receives range, positions and texts; not owned, may be null.
    explicit CProgressTicker(IProgress* target);
    ~CProgressTicker() override;
    CProgressTicker(const CProgressTicker&) = delete;
    CProgressTicker& operator=(const CProgressTicker&) = delete;

    // Null name: ArgumentNullException "Argument Name is NULL". Ignored after
    // Begin. Otherwise stores a new stage (done 0) under the name, replacing
    // one of the same name.
    virtual void AddStage(const char16_t* name, uint64_t weight);
    // The stage as a simple progress (the ticker keeps the reference); null
    // for a null name or a name without a stage.
    virtual ISimpleProgress* GetStage(const char16_t* name);
    // A new adapter over the stage with total = the stage's weight; null for a
    // name without a stage (a null name counts as the empty name).
    virtual Base::SmartPtr<IProgress> GetStageProgress(const char16_t* name);
    // Takes the total weight of the stages, then the target's SetRange (1000)
    // and SetPosition (0).
    virtual void Begin();
    // Forwarded to the target.
    virtual void SetText(const char16_t* text);
    virtual void SetSubText(const char16_t* text);
    // Null name: ArgumentNullException "Argument Name is NULL"; before Begin:
    // InvalidOperationException "Need to call Begin() first". The stage's done
    // count grows by amount, up to its weight; then the position is reported
    // (also for a name without a stage).
    virtual void TickStage(const char16_t* name, uint64_t amount);
    // Errors as TickStage. A fraction outside 0..1 (or not a number) is
    // ignored. Otherwise the stage's done count becomes weight x fraction
    // (it may go down) and the position is reported.
    virtual void TickStagePercent(const char16_t* name, double fraction);
    // The stage's done count becomes 0 (a null name counts as the empty name),
    // the totals are recomputed from all stages and the position is reported;
    // allowed before Begin.
    virtual void ResetStage(const char16_t* name);
    // Null name: ArgumentNullException "Argument Name is NULL"; otherwise
    // TickStagePercent (name, 1.0).
    virtual void CompleteStage(const char16_t* name);
    // The target's SetPosition (1000).
    virtual void Complete();

    int IsBegun() const { return m_Begun; }
    uint64_t GetTotalWeight() const { return m_TotalWeight; }
    uint64_t GetTotalDone() const { return m_TotalDone; }

private:
    using StageTable = Base::Dictionary<Base::String, Base::SmartPtr<CProgressStage>>;

    CProgressStage* Find(const char16_t* name);
    void RecomputeTotals();
    void Report();

    Base::SmartPtr<StageTable> m_Stages;
    IProgress* m_Target;
    int32_t m_Begun;
    uint64_t m_TotalWeight;
    uint64_t m_TotalDone;
    // Stages replaced by AddStage: kept (they still tick by their name) so
    // the pointers GetStage handed out stay valid.
    Base::SmartPtr<Base::List<Base::SmartPtr<CProgressStage>>> m_Replaced;
};

// An IProgress over a simple progress: positions in 0..range become ticks in
// 0..total.
class CProgressStageAdapter : public IProgress {
public:
    // Null simpleProgress: ArgumentNullException "Argument simpleProgress is NULL".
    CProgressStageAdapter(Base::SmartPtr<ISimpleProgress> simpleProgress, uint64_t total);
    ~CProgressStageAdapter() override;

    // Stores the range (the units already passed on stay).
    void SetRange(unsigned int max) override;
    // position = min(pos, range); the units position / range x total beyond
    // those already passed on are ticked. Nothing is passed on while the
    // range is 0.
    void SetPosition(unsigned int pos) override;
    // Forwarded to the target.
    void SetText(const char16_t* text) override;
    // Ignored.
    void SetSubText(const char16_t* text) override;
    void SetStatus(int result) override;

    uint64_t GetReported() const { return m_Reported; }

private:
    Base::SmartPtr<ISimpleProgress> m_Target;
    uint64_t m_Total;
    uint64_t m_Reported;
    uint64_t m_Range;
    uint64_t m_Position;
};

}  // namespace Platform
