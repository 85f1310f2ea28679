// A print step's progress kept in a task of its own, with every redrawn row's text; its waits go
// to a clock of the test's choice.
#pragma once

#include <string>
#include <vector>

#include "print/CPrintTask.h"
#include "print/PrintProgress.h"
#include "util/Clock.h"
#include "util/StopSignal.h"

class RecordingProgress : public PrintProgress {
public:
    explicit RecordingProgress(const Clock& clock = Clock::System()) : m_clock(clock) {}

    void SetStage(const std::string& stage, const std::string& detail) override
    {
        task.stage = stage;
        task.detail = detail;
    }
    void Refresh() override { infos.push_back(task.InfoText()); }
    int SleepOrStop(int ms) override { return m_clock.SleepOrStop(ms, stop); }
    void PrinterConditions(const std::string& words) override { conditions.push_back(words); }

    CPrintTask task;
    std::vector<std::string> infos;
    std::vector<std::string> conditions;  // what the printer reported, as passed on
    StopSignal stop;

private:
    const Clock& m_clock;
};
