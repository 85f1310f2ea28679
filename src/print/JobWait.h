// Watching the spooler job of a printed task until it shows an outcome.
#pragma once

class Clock;
class CTaskThread;
class Spooler;

// The job wait of the worker's current task: polls the worker's printer once a second (sleeping
// through worker.SleepOrStop, so a stop ends it within a second) for the job worker.JobId(), and
// leaves the outcome in the task's stage and detail: "打印完成", "失败" with the job's status
// text, or after 180 seconds "结束" with "获取打印结果超时". A printer the spooler cannot reach
// (offline, unavailable, or still being connected to after 10 seconds) reads as offline. A job
// the spooler still holds when the wait ends in failure or time-out is cancelled. Returns 0 when
// it settled nothing (detail already set, time-out, stop), else 1.
int WaitJobResult(CTaskThread& worker, Spooler& spooler, const Clock& clock);
