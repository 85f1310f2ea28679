// The calendar clock, behind an interface so that tests can move time (midnight, timeouts).
#pragma once

#include <cstdint>
#include <ctime>

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since the epoch.
    virtual int64_t Now() const = 0;
    // The process-wide wall clock.
    static const Clock& System();
};

// Local broken-down time of t.
std::tm LocalTime(int64_t t);
