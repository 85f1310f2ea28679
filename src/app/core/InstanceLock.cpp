#include "app/core/InstanceLock.h"

#include <QDir>
#include <QStandardPaths>

QString InstanceLock::Path()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + QStringLiteral("/OrvoPrintServer 1.0.lock");
}

bool InstanceLock::TryLock()
{
    m_lock = std::make_unique<QLockFile>(Path());
    // A running agent never touches its lock again, so the lock must not expire with age; only a
    // lock whose process has gone is stale.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0))
        return true;
    m_lock.reset();
    return false;
}
