// A private CUPS scheduler for one test program, started and stopped with the private-cups
// script: an IPP Everywhere queue on ippeveprinter and a queue on a backend that fails on demand.
// The scheduler alone can be stopped and started again, as the system's CUPS is on a restart.
// CUPS_SERVER is set for the whole process, so libcups on every thread talks to it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/TempDir.h"

#ifndef ORVO_SOURCE_DIR_DEFAULT
#define ORVO_SOURCE_DIR_DEFAULT "."
#endif

class PrivateCups {
public:
    // options: further options of private-cups start ("--multiple-operation-timeout 2").
    explicit PrivateCups(const std::string& options = {}) : m_dir("orvo-cups")
    {
        const int rc = std::system(
            (quoted(script()) + " start " + quoted(m_dir.path()) + " " + options + " >/dev/null")
                .c_str());
        std::ifstream env(m_dir.path() + "/env");
        std::string line;
        while (std::getline(env, line)) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos)
                m_env[line.substr(0, eq)] = line.substr(eq + 1);
        }
        if (rc != 0 || server().empty())
            throw std::runtime_error("private CUPS did not start:\n" + logs());
        setenv("CUPS_SERVER", server().c_str(), 1);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", value("DBUS_SYSTEM_BUS_ADDRESS").c_str(), 1);
    }
    ~PrivateCups()
    {
        std::system((quoted(script()) + " stop " + quoted(m_dir.path())).c_str());
        if (std::getenv("ORVO_KEEP_TEST_CUPS"))  // for a look at the logs and kept documents
            std::filesystem::rename(m_dir.path(), m_dir.path() + "-kept");
    }
    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;

    static std::string script()
    {
        const char* source = std::getenv("ORVO_SOURCE_DIR");
        return std::string(source ? source : ORVO_SOURCE_DIR_DEFAULT) +
               "/tests/support/private-cups";
    }

    std::string value(const std::string& key) const
    {
        auto it = m_env.find(key);
        return it == m_env.end() ? std::string() : it->second;
    }
    std::string server() const { return value("CUPS_SERVER"); }
    std::string ippQueue() const { return value("ORVO_CUPS_IPP_QUEUE"); }
    std::string ippSpool() const { return value("ORVO_CUPS_IPP_SPOOL"); }
    std::string failQueue() const { return value("ORVO_CUPS_FAIL_QUEUE"); }
    const std::string& dir() const { return m_dir.path(); }

    // How the failing queue's next job ends: print, abort, paper-out, slow, or "condition
    // <reason>", which holds the job with the printer reporting reason until clearCondition().
    void setFailMode(const std::string& mode) const
    {
        std::ofstream(value("ORVO_CUPS_FAIL_MODE")) << mode << "\n";
    }

    // Whether a "condition" job's printer keeps reporting its reason; a job started while cleared
    // withdraws it at once.
    void holdCondition() const { std::ofstream(value("ORVO_CUPS_CONDITION")) << "hold\n"; }
    void clearCondition() const { std::ofstream(value("ORVO_CUPS_CONDITION")) << "clear\n"; }

    // Stops the scheduler alone, as a restart of the system's CUPS does: jobs in progress go back
    // to their queues, and the queues and the job history stay on disk. true when it stopped.
    bool stopScheduler() const
    {
        return std::system(
                   (quoted(script()) + " stop-scheduler " + quoted(m_dir.path())).c_str()) == 0;
    }
    // Starts it again on the same port, with everything it had; true once it takes connections.
    bool startScheduler() const
    {
        return std::system(
                   (quoted(script()) + " start-scheduler " + quoted(m_dir.path())).c_str()) == 0;
    }

    // Runs a CUPS command-line tool against this scheduler; its exit status.
    int run(const std::string& command) const
    {
        return std::system(
            ("CUPS_SERVER=" + quoted(server()) + " " + command + " >/dev/null 2>&1").c_str());
    }

    // The scheduler's and the printer's logs, for a failed test.
    std::string logs() const
    {
        std::string text;
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(
            popen((quoted(script()) + " logs " + quoted(m_dir.path()) + " 2>&1").c_str(), "r"),
            pclose);
        char buffer[4096];
        size_t n;
        while (pipe && (n = fread(buffer, 1, sizeof(buffer), pipe.get())) > 0)
            text.append(buffer, n);
        return text;
    }

    static std::string quoted(const std::string& text) { return "'" + text + "'"; }

private:
    TempDir m_dir;
    std::map<std::string, std::string> m_env;
};

// A test suite sharing one private CUPS, which shows the scheduler's and the printer's logs when
// a test fails.
class PrivateCupsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_cups = new PrivateCups(); }
    static void TearDownTestSuite()
    {
        delete s_cups;
        s_cups = nullptr;
    }
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << s_cups->logs();
    }

    static inline PrivateCups* s_cups = nullptr;
};
