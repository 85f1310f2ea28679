// The process's locale for one test, put back when the test ends whatever it asserted.
#pragma once

#include <clocale>
#include <string>

class ScopedLocale {
public:
    ScopedLocale() : m_before(std::setlocale(LC_ALL, nullptr)) {}
    ~ScopedLocale() { std::setlocale(LC_ALL, m_before.c_str()); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

    // false when the machine lacks that locale (scripts/setup generates zh_CN.GBK).
    bool Set(const char* name) { return std::setlocale(LC_ALL, name) != nullptr; }

private:
    const std::string m_before;
};
