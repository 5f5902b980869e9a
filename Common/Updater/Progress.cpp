/*
 * Turns per-stage fractions into one bar position by weight: stages are added first, Start fixes
 * the total, and later reports move the position.
 */
#include "Updater/Progress.h"

namespace Updater {

void CProgressTicker::AddStage(const std::string& name, int weight) {
    if (m_Started) return;
    m_Stages[name] = Stage{weight, 0};
}

void CProgressTicker::Start() {
    m_Started = true;
    m_Total = 0;
    for (const auto& s : m_Stages) m_Total += s.second.weight;
    m_Position = 0;
    if (m_Sink) {
        m_Sink->SetRange(m_Total);
        m_Sink->SetPos(0);
    }
}

void CProgressTicker::SetStageProgress(const std::string& name, double fraction) {
    // The negated test also refuses NaN.
    if (!(fraction >= 0.0 && fraction <= 1.0)) return;
    auto it = m_Stages.find(name);
    if (it != m_Stages.end()) {
        int share = static_cast<int>(it->second.weight * fraction);
        // Only the change since the last report is added: weight 7000 at 0.25, then 0.5, adds 1750
        // twice.
        m_Position += share - it->second.done;
        it->second.done = share;
    }
    if (m_Sink) m_Sink->SetPos(m_Position);
}

void CProgressTicker::Finish() {
    m_Position = m_Total;
    if (m_Sink) m_Sink->SetPos(m_Total);
}

}  // namespace Updater
