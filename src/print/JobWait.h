// Watching the spooler job of a printed task until it shows an outcome.
#pragma once

#include <string>

#include "print/PrintProgress.h"

class Clock;
class Spooler;

// Polls printer four times a second (sleeping through progress.SleepOrStop, so a stop ends it
// within a quarter second) for the job jobId, asked of the spooler by its id, or without an id for
// the queued job named docName, and reports the outcome as the task's stage and detail: "打印完成",
// "失败" with the job's status text, or after 180 seconds of clock "结束" with "获取打印结果超时".
// The waiting text counts whole seconds and is drawn once for each; "处理中:…" is drawn when the
// row does not show it already.
// - A completed job is printed, whatever happened before; so is one the spooler no longer knows
//   while nothing else is queued.
// - A held job, a job pending in a paused queue, and a spooler that cannot be read are waited for,
//   the waiting text saying why ("等待打印结果,12秒,打印机已暂停").
// - A printer that reports a condition stopping it (out of paper, jammed, cover open, ...) while
//   the job prints or waits has the job waited for, the waiting text naming the condition
//   ("等待打印结果,12秒,打印机缺纸"); once cleared the job goes on. Conditions that do not stop
//   it (toner low) follow the printing text. A condition still there when the time is up fails
//   the task with it ("失败" with "打印机缺纸") instead of the time-out. Every change of what the
//   printer reports goes to progress.PrinterConditions.
// - A printer the spooler cannot reach (offline, unavailable, or still being connected to after
//   10 seconds) reads as offline.
// - A job the spooler aborted before it ever started fails with "打印系统等待文档超时": the
//   scheduler gave up waiting for its document (CUPS's MultipleOperationTimeout), and the
//   result's log says so with the spooler's reasons.
// - The time-out comes only after one more look, so a job that completed since the last look is
//   reported printed.
// A job the spooler may still print when the wait ends in failure, time-out or a stop is
// cancelled. success is 1 when the job's outcome was seen (a failed job's status text is then the
// detail), 0 on the time-out or a stop.
PrintResult WaitJobResult(const std::string& printer, int jobId, const std::string& docName,
                          Spooler& spooler, const Clock& clock, PrintProgress& progress);
