// What every way of running the agent shares: the settings store, the print steps, the controller
// and its MQTT session, in the order they depend on each other, the watchdog and purge timers, and
// the watch of the shared printers' conditions that the printer lists show.
// A front end (the desktop window, or a console) takes the instance lock, builds one of these with
// its own view of the controller on its event loop's thread, starts it and stops it at exit.
#pragma once

#include <QString>
#include <memory>

#include "app/core/AgentSchedule.h"
#include "app/core/QtSettingsStore.h"
#include "controller/CWork.h"
#include "controller/PrinterConditionWatch.h"
#include "print/PrintSteps.h"
#include "session/MqttSession.h"
#include "spooler/CupsSpooler.h"

class MainView;

class AgentCore {
public:
    // The name of the executable, which names the settings file and the data folder.
    static QString ApplicationName();
    // The per-user data folder with the log and record folders (XDG_DATA_HOME/Tamsorel/...).
    static QString DataFolder();

    // view receives the controller's calls from any thread; it must outlive this object.
    explicit AgentCore(MainView& view);
    ~AgentCore();
    AgentCore(const AgentCore&) = delete;
    AgentCore& operator=(const AgentCore&) = delete;

    // Folders, identity, printers, then the connection or the request to register; the timers and
    // the watch of the printers' conditions.
    void Start();
    // Stops the timers, disconnects and stops every worker. Every step of a worker hears the stop
    // within a fraction of a second; the wait still runs on another thread, so that this thread's
    // event loop (and the command line's channel) goes on meanwhile.
    void Stop();

    CWork& Work() { return m_work; }
    CloudSession& Session() { return m_session; }
    AgentSchedule& Schedule() { return m_schedule; }
    const PrinterConditionWatch& Conditions() const { return m_conditions; }

private:
    MainView& m_view;
    QtSettingsStore m_store;
    PrintSteps m_steps;
    CWork m_work;
    MqttSession m_session;
    AgentSchedule m_schedule{m_work.Connection(), m_work.Board(), m_work.Service().watchdogSeconds,
                             Clock::System()};
    CupsSpooler m_conditionSpooler;
    PrinterConditionWatch m_conditions{m_conditionSpooler, m_work.Sharing(), m_view};
    bool m_stopped = false;
};
