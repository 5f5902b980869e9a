// GCC 12 with UBSan's object-size and vptr checks reports a false
// -Wstringop-overflow inside SmartPtr's release of classes with a virtual
// Object base in this file (the count lives in the virtual base, whose offset
// the check cannot see). Nothing overflows; ASan runs of the tests agree.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif

#include "Platform/ProgressTicker.h"

#include "Base/Exception.h"

namespace Platform {

namespace {

// weight x fraction (0 <= fraction <= 1), truncated, never above weight.
uint64_t ScaleUnits(uint64_t weight, double fraction) {
    if (weight == 0 || !(fraction > 0.0)) return 0;  // also not a number
    const double units = static_cast<double>(weight) * fraction;
    // A weight near 2^64 rounds up as a double; such a product would not fit.
    if (units >= static_cast<double>(weight)) return fraction >= 1.0 ? weight : weight - 1;
    if (units <= 0.0) return 0;
    return static_cast<uint64_t>(units);
}

}  // namespace

// ---- CProgressStage --------------------------------------------------------------

CProgressStage::CProgressStage(CProgressTicker* ticker, const char16_t* name, uint64_t weight)
    : m_Name(), m_Done(0), m_Weight(weight), m_Ticker(ticker) {
    if (!name) HV_THROW(new Base::ArgumentNullException(u"Argument name is NULL"));
    if (!ticker) HV_THROW(new Base::ArgumentNullException(u"Argument Ticker is NULL"));
    m_Name = Base::String(name);
}

CProgressStage::~CProgressStage() = default;

void CProgressStage::Tick(uint64_t amount) {
    if (m_Ticker) m_Ticker->TickStage(m_Name.c_str(), amount);
}

void CProgressStage::SetText(const char16_t* text) {
    if (m_Ticker) m_Ticker->SetText(text);
}

void CProgressStage::TickPercent(double fraction) {
    if (m_Ticker) m_Ticker->TickStagePercent(m_Name.c_str(), fraction);
}

// ---- CProgressTicker -------------------------------------------------------------

CProgressTicker::CProgressTicker(IProgress* target)
    : m_Stages(new StageTable()),
      m_Target(target),
      m_Begun(0),
      m_TotalWeight(0),
      m_TotalDone(0),
      m_Replaced(new Base::List<Base::SmartPtr<CProgressStage>>()) {}

CProgressTicker::~CProgressTicker() {
    // Stages (and the adapters over them) may be held elsewhere: they must
    // not call back into a ticker that is gone.
    for (auto e = m_Stages->GetEnumerator(); e->MoveNext();) e->get_Current()->Value->m_Ticker = nullptr;
    for (int i = 0; i < m_Replaced->get_Count(); ++i) m_Replaced->get_Item(i)->m_Ticker = nullptr;
}

CProgressStage* CProgressTicker::Find(const char16_t* name) {
    Base::SmartPtr<CProgressStage> stage;
    if (!m_Stages->TryGetValue(Base::String(name), stage)) return nullptr;
    return stage.Get();  // the table keeps the reference
}

void CProgressTicker::AddStage(const char16_t* name, uint64_t weight) {
    if (!name) HV_THROW(new Base::ArgumentNullException(u"Argument Name is NULL"));
    if (m_Begun) return;
    Base::SmartPtr<CProgressStage> stage = new CProgressStage(this, name, weight);
    Base::SmartPtr<CProgressStage> old;
    if (m_Stages->TryGetValue(stage->m_Name, old)) m_Replaced->Add(old);
    m_Stages->set_Item(stage->m_Name, stage);
}

ISimpleProgress* CProgressTicker::GetStage(const char16_t* name) {
    if (!name) return nullptr;
    return Find(name);
}

Base::SmartPtr<IProgress> CProgressTicker::GetStageProgress(const char16_t* name) {
    CProgressStage* stage = Find(name ? name : u"");
    if (!stage) return nullptr;
    return Base::SmartPtr<IProgress>(
        new CProgressStageAdapter(Base::SmartPtr<ISimpleProgress>(stage), stage->m_Weight));
}

void CProgressTicker::Begin() {
    m_Begun = 1;
    // The total is taken afresh, so a ResetStage before Begin (which already
    // summed the weights) does not count them twice.
    uint64_t total = 0;
    for (auto e = m_Stages->GetEnumerator(); e->MoveNext();) total += e->get_Current()->Value->m_Weight;
    m_TotalWeight = total;
    if (m_Target) {
        m_Target->SetRange(1000);
        m_Target->SetPosition(0);
    }
}

void CProgressTicker::SetText(const char16_t* text) {
    if (m_Target) m_Target->SetText(text);
}

void CProgressTicker::SetSubText(const char16_t* text) {
    if (m_Target) m_Target->SetSubText(text);
}

void CProgressTicker::Report() {
    if (!m_Target) return;
    unsigned int position = 0;
    if (m_TotalWeight != 0) {
        double thousandths = static_cast<double>(m_TotalDone) / static_cast<double>(m_TotalWeight) * 1000.0;
        if (thousandths > 1000.0) thousandths = 1000.0;
        if (thousandths > 0.0) position = static_cast<unsigned int>(thousandths);
    }
    m_Target->SetPosition(position);
}

void CProgressTicker::RecomputeTotals() {
    uint64_t weight = 0;
    uint64_t done = 0;
    for (auto e = m_Stages->GetEnumerator(); e->MoveNext();) {
        const CProgressStage* stage = e->get_Current()->Value.Get();
        weight += stage->m_Weight;
        done += stage->m_Done;
    }
    m_TotalWeight = weight;
    m_TotalDone = done;
}

void CProgressTicker::TickStage(const char16_t* name, uint64_t amount) {
    if (!name) HV_THROW(new Base::ArgumentNullException(u"Argument Name is NULL"));
    if (!m_Begun) HV_THROW(new Base::InvalidOperationException(u"Need to call Begin() first"));
    CProgressStage* stage = Find(name);
    if (stage) {
        const uint64_t room = stage->m_Weight - stage->m_Done;
        const uint64_t added = amount < room ? amount : room;
        m_TotalDone += added;
        stage->m_Done += added;
    }
    Report();
}

void CProgressTicker::TickStagePercent(const char16_t* name, double fraction) {
    if (!name) HV_THROW(new Base::ArgumentNullException(u"Argument Name is NULL"));
    if (!m_Begun) HV_THROW(new Base::InvalidOperationException(u"Need to call Begin() first"));
    if (!(fraction >= 0.0 && fraction <= 1.0)) return;  // also not a number
    CProgressStage* stage = Find(name);
    if (stage) {
        const uint64_t newDone = ScaleUnits(stage->m_Weight, fraction);
        m_TotalDone = m_TotalDone - stage->m_Done + newDone;  // may go down
        stage->m_Done = newDone;
    }
    Report();
}

void CProgressTicker::ResetStage(const char16_t* name) {
    CProgressStage* stage = Find(name ? name : u"");
    if (stage) stage->m_Done = 0;
    RecomputeTotals();
    Report();
}

void CProgressTicker::CompleteStage(const char16_t* name) {
    if (!name) HV_THROW(new Base::ArgumentNullException(u"Argument Name is NULL"));
    TickStagePercent(name, 1.0);
}

void CProgressTicker::Complete() {
    if (m_Target) m_Target->SetPosition(1000);
}

// ---- CProgressStageAdapter -------------------------------------------------------

CProgressStageAdapter::CProgressStageAdapter(Base::SmartPtr<ISimpleProgress> simpleProgress, uint64_t total)
    : m_Target(simpleProgress), m_Total(total), m_Reported(0), m_Range(1), m_Position(0) {
    if (!m_Target) HV_THROW(new Base::ArgumentNullException(u"Argument simpleProgress is NULL"));
}

CProgressStageAdapter::~CProgressStageAdapter() = default;

void CProgressStageAdapter::SetRange(unsigned int max) { m_Range = max; }

void CProgressStageAdapter::SetPosition(unsigned int pos) {
    m_Position = pos < m_Range ? pos : m_Range;
    if (m_Range == 0) return;  // no quotient: nothing to pass on
    const double fraction = static_cast<double>(m_Position) / static_cast<double>(m_Range);
    const uint64_t doneUnits = ScaleUnits(m_Total, fraction);
    if (doneUnits > m_Reported) {
        m_Target->Tick(doneUnits - m_Reported);
        m_Reported = doneUnits;
    }
}

void CProgressStageAdapter::SetText(const char16_t* text) { m_Target->SetText(text); }

void CProgressStageAdapter::SetSubText(const char16_t*) {}

void CProgressStageAdapter::SetStatus(int) {}

}  // namespace Platform
