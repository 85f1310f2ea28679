// The cloud stand-in of devcloud/ for integration tests and benchmarks: brings it up in a private
// folder on free loopback ports, runs the mini-program and the broker controls, and shows the
// servers' logs when a test fails.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "controller/SettingsStore.h"
#include "support/TempDir.h"

extern char** environ;

class DevCloud {
public:
    DevCloud() : m_state("orvo-devcloud")
    {
        // CTest names the source folder; elsewhere (benchmarks) this header's own path does.
        const char* source = std::getenv("ORVO_SOURCE_DIR");
        const std::string self = __FILE__;
        m_source = source ? source : self.substr(0, self.rfind("/tests/support/"));
    }
    ~DevCloud()
    {
        if (m_up)
            Down();
    }
    DevCloud(const DevCloud&) = delete;
    DevCloud& operator=(const DevCloud&) = delete;

    // Starts broker, service, check endpoint and document server; false with output on failure.
    bool Up(std::string& output)
    {
        m_up = Run({m_source + "/devcloud/devcloud", "up", m_state.path()}, &output) == 0;
        if (!m_up)
            return false;
        std::ifstream file(m_state.path() + "/env");
        std::string line;
        while (std::getline(file, line)) {
            const auto equals = line.find('=');
            if (equals != std::string::npos)
                m_env[line.substr(0, equals)] = line.substr(equals + 1);
        }
        return true;
    }
    void Down()
    {
        Run({m_source + "/devcloud/devcloud", "down", m_state.path()});
        m_up = false;
    }

    // restart-broker, stop-broker, start-broker, with extra arguments such as "--kill".
    int Broker(const std::string& command, const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> argv = {m_source + "/devcloud/devcloud", command, m_state.path()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return Run(argv);
    }

    // devcloud/miniprogram --state <dir> args...; its exit status, stdout (and stderr) in output.
    int Mini(const std::vector<std::string>& args, std::string* output = nullptr)
    {
        std::vector<std::string> argv = {m_source + "/devcloud/miniprogram", "--state",
                                         m_state.path()};
        argv.insert(argv.end(), args.begin(), args.end());
        return Run(argv, output);
    }

    // The agent's "Service" settings pointing at the stand-in; with tls, at its broker's TLS
    // listener, trusting the stand-in's authority.
    ServiceSettings Service(bool tls = false) const
    {
        ServiceSettings service;
        service.brokerHost = Env("BROKER_HOST");
        service.brokerPort = std::atoi(Env(tls ? "BROKER_TLS_PORT" : "BROKER_PORT").c_str());
        if (tls) {
            service.brokerTls = true;
            service.extraCaFile = Env("BROKER_CA_FILE");
        }
        service.checkHost = Env("CHECK_HOST");
        service.checkPort = std::atoi(Env("CHECK_PORT").c_str());
        service.registrationKey = Env("REGISTRATION_KEY");
        service.deletionKey = Env("DELETION_KEY");
        return service;
    }

    std::string Env(const std::string& name) const
    {
        const auto it = m_env.find(name);
        return it == m_env.end() ? std::string() : it->second;
    }
    const std::string& StateDir() const { return m_state.path(); }

    // The broker's and the service's logs, for a failing test.
    std::string Logs() const
    {
        std::string logs;
        for (const char* name : {"mosquitto.log", "service.log"}) {
            std::ifstream file(m_state.path() + "/" + name);
            std::stringstream text;
            text << file.rdbuf();
            logs += std::string("---- ") + name + "\n" + text.str();
        }
        return logs;
    }

    // Runs argv without a shell in envp (the test's own environment unless given); stdout and
    // stderr go to output when given.
    static int Run(const std::vector<std::string>& argv, std::string* output = nullptr,
                   char* const* envp = environ)
    {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0)
            return -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        close(pipeFds[0]);
        if (output)
            *output = text;
        if (spawned != 0)
            return -1;
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    TempDir m_state;
    std::string m_source;
    std::map<std::string, std::string> m_env;
    bool m_up = false;
};
