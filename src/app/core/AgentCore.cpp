/*
 * Builds the agent's parts in the order each needs the one before and runs them. The store's
 * service settings feed the print steps and the controller; the controller's connection and
 * commands feed the MQTT session, which is then handed back to the controller. Start starts the
 * controller, then the timers, then the conditions watch. Stop runs only once, stops the timers
 * here and waits for the workers on a second thread while this thread's event loop keeps
 * dispatching.
 */
#include "app/core/AgentCore.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <thread>

namespace {

// The print steps with the download settings of the store; long documents are spooled in the
// agent's own data folder.
PrintSteps printSteps(const ServiceSettings& service, const QString& dataFolder)
{
    // Download limits come from the settings, and long documents are spooled under
    // DataFolder()/spool, with the path in the file system's encoding.
    return PrintSteps(
        service.extraCaFile, {}, Clock::System(), RenderChild::DefaultExecutable(), {},
        service.downloads,
        SpoolRule{QFile::encodeName(dataFolder + QStringLiteral("/spool")).toStdString()});
}

}  // namespace

QString AgentCore::ApplicationName()
{
    return QStringLiteral("OrvoPrintService");
}

QString AgentCore::DataFolder()
{
    // For example, with the generic data location at ~/.local/share this gives
    // ~/.local/share/Tamsorel/OrvoPrintService.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Tamsorel/") + ApplicationName();
}

// Members are built in declaration order, so m_steps exists before m_work uses it, and m_work
// before the session reads its connection, commands and broker settings through m_work.Service().
AgentCore::AgentCore(MainView& view)
    : m_view(view),
      m_store(ApplicationName()),
      m_steps(printSteps(m_store.LoadServiceSettings(), DataFolder())),
      m_work(view, m_store, m_steps, QFile::encodeName(DataFolder()).toStdString()),
      m_session(m_work.Connection(), m_work.Commands(), m_work.Service().brokerHost,
                m_work.Service().brokerPort,
                {m_work.Service().keepAliveSeconds,
                 static_cast<uint32_t>(m_work.Service().sessionExpirySeconds),
                 m_work.Service().brokerTls, m_work.Service().extraCaFile})
{
    // The session can only be built after the controller, so the controller learns of it here,
    // once both exist.
    m_work.SetSession(&m_session);
}

AgentCore::~AgentCore()
{
    Stop();
}

void AgentCore::Start()
{
    m_work.Start();
    m_schedule.Start();
    m_conditions.Start();
}

void AgentCore::Stop()
{
    // The destructor calls Stop again, so this flag keeps a second call from doing anything.
    if (m_stopped)
        return;
    m_stopped = true;
    m_schedule.Stop();
    QEventLoop loop;
    // The quit is queued to the loop's thread; if the stopper finishes before loop.exec() starts,
    // the posted quit still waits in the queue and ends exec as soon as it runs.
    std::thread stopper([this, &loop] {
        m_conditions.Stop();
        m_work.Stop();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    // By now the thread has posted its quit, so the join returns almost at once.
    stopper.join();
}
