#pragma once
// The updater's own progress and cancellation interfaces (apart from the
// Platform ones of the same names), and the weighted progress stages.
//
//   CProgressTicker ticker(sink);
//   ticker.AddStage("DownloadInfo", 1000); ... ticker.Start();   // range 0..sum of the weights
//   CStageTicker stage(&ticker, "InstallUpdate");
//   stage.SetProgress(0.5);     // that stage's share: weight x fraction, cut to an integer
#include <map>
#include <string>

#include "OsLayer/Sync/Event.h"

namespace Updater {

// The dialog's side of the progress: the bar's range and position, the
// status text, and the end of the run.
class IProgress {
public:
    virtual void SetRange(int max) = 0;
    virtual void SetPos(int position) = 0;
    virtual void SetText(const char16_t* text) = 0;
    virtual void Done() = 0;
    virtual ~IProgress() = default;
};

class ICancelable {
public:
    virtual bool IsCanceled() = 0;
    virtual ~ICancelable() = default;
};

// Cancelled while the event is set.
class CCancelable : public ICancelable {
public:
    explicit CCancelable(Os::Event* event) : m_Event(event) {}
    bool IsCanceled() override { return m_Event && m_Event->IsSignalled(); }

private:
    Os::Event* m_Event;
};

class ISimpleProgress {
public:
    virtual void SetProgress(double fraction) = 0;
    virtual ~ISimpleProgress() = default;
};

class CProgressTicker {
public:
    explicit CProgressTicker(IProgress* sink) : m_Sink(sink) {}

    // Ignored once started; a name added twice keeps the later weight.
    void AddStage(const std::string& name, int weight);
    // The total becomes the sum of the weights; the sink gets the range and position 0.
    void Start();
    // The stage's share of its weight (ignored unless 0 <= fraction <= 1);
    // an unknown stage changes nothing, yet the sink hears the position.
    void SetStageProgress(const std::string& name, double fraction);
    // The whole bar full.
    void Finish();

    int get_Total() const { return m_Total; }
    int get_Position() const { return m_Position; }

private:
    struct Stage {
        int weight = 0;
        int done = 0;
    };
    IProgress* m_Sink;
    std::map<std::string, Stage> m_Stages;
    bool m_Started = false;
    int m_Total = 0;
    int m_Position = 0;
};

// One named stage of a ticker as an ISimpleProgress.
class CStageTicker : public ISimpleProgress {
public:
    CStageTicker(CProgressTicker* ticker, std::string stage) : m_Ticker(ticker), m_Stage(std::move(stage)) {}
    void SetProgress(double fraction) override {
        if (m_Ticker) m_Ticker->SetStageProgress(m_Stage, fraction);
    }

private:
    CProgressTicker* m_Ticker;
    std::string m_Stage;
};

}  // namespace Updater
