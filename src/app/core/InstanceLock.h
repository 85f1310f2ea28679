// One agent per user: a lock file in the user's runtime folder, held for the life of the process.
// The lock of a process that was killed does not block the next start, because the file names its
// owner's process id and a lock whose owner is gone is taken over.
#pragma once

#include <QLockFile>
#include <QString>
#include <memory>

class InstanceLock {
public:
    // The lock file: "OrvoPrintServer 1.0.lock" in the runtime folder (XDG_RUNTIME_DIR).
    static QString Path();

    // true when this process now holds the lock.
    bool TryLock();

private:
    std::unique_ptr<QLockFile> m_lock;
};

// What a second start tells the user.
inline const char* const kAlreadyRunningText = "存在已运行程序，请从任务栏系统托盘里查看";
