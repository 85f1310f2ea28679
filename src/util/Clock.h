// The calendar clock and the waits measured against it, behind an interface so that tests can
// move time (midnight, time limits) and wait without sleeping.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

class StopSignal;

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since the epoch.
    virtual int64_t Now() const = 0;
    // Sleeps for ms milliseconds unless stop is set first: 1 when the time passed, 0 on a stop.
    virtual int SleepOrStop(int ms, StopSignal& stop) const = 0;
    // The process-wide wall clock.
    static const Clock& System();
};

// Local broken-down time of t.
std::tm LocalTime(int64_t t);
// The local time t in strftime's format ("%Y-%m-%d"); empty should it not fit 64 bytes.
std::string FormatLocalTime(int64_t t, const char* format);
