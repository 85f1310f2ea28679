/*
 * Gives the agent its real clock and local-time formatting. The process-wide clock reads the
 * calendar time with time() and waits on a StopSignal, so Stop() ends a sleep early. Local times
 * are built with localtime_r into a caller-owned tm.
 */
#include "util/Clock.h"

#include "util/StopSignal.h"

namespace {

class SystemClock final : public Clock {
public:
    int64_t Now() const override { return static_cast<int64_t>(std::time(nullptr)); }
    int SleepOrStop(int ms, StopSignal& stop) const override { return stop.WaitFor(ms); }
};

}  // namespace

const Clock& Clock::System()
{
    // A function-local static, built once on the first call; every caller gets the same object.
    static const SystemClock clock;
    return clock;
}

std::tm LocalTime(int64_t t)
{
    const std::time_t value = static_cast<std::time_t>(t);
    std::tm result{};
    localtime_r(&value, &result);
    return result;
}

std::string FormatLocalTime(int64_t t, const char* format)
{
    const std::tm local = LocalTime(t);
    char text[64];
    // strftime returns 0 when the text and its NUL do not fit the 64 bytes, so the result is then
    // empty.
    const size_t length = std::strftime(text, sizeof text, format, &local);
    return std::string(text, length);
}
