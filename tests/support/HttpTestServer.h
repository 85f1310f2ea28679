// Runs tests/support/http_test_server.py on a free loopback port for the HTTP client and binding
// check tests, and a scratch folder for their files. The server's stderr and request log are kept
// so that a failing test can show them.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace httptest {

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class Folder {
public:
    Folder()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "orvo-http-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~Folder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

class Server {
public:
    // extraArgs go to the script after its port file and request log, e.g. {"--tls", cert, key}.
    explicit Server(std::vector<std::string> extraArgs = {}) : m_extraArgs(std::move(extraArgs)) {}
    ~Server() { Stop(); }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Starts the server and waits until it listens; false when it did not come up.
    bool Start()
    {
        const char* source = std::getenv("ORVO_SOURCE_DIR");
        const std::string script =
            std::string(source ? source : ".") + "/tests/support/http_test_server.py";
        std::vector<std::string> args = {"/usr/bin/python3", script,
                                         "--port-file",      m_folder / "port",
                                         "--request-log",    m_folder / "requests.jsonl"};
        args.insert(args.end(), m_extraArgs.begin(), m_extraArgs.end());
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = m_folder / "server.log";
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            m_pid = 0;
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string port = ReadText(m_folder / "port");
            if (!port.empty()) {
                m_port = std::atoi(port.c_str());
                return m_port > 0;
            }
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = 0;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    void Stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = 0;
        }
    }

    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>" (or https with TLS), no trailing slash.
    std::string Base(const char* scheme = "http") const
    {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(m_port);
    }
    // One JSON line per request received, oldest first.
    std::string Requests() const { return ReadText(m_folder / "requests.jsonl"); }
    // What a failing test shows: the server's own output and the requests it saw.
    std::string Log() const
    {
        return "--- server output ---\n" + ReadText(m_folder / "server.log") +
               "--- requests ---\n" + Requests();
    }

private:
    std::vector<std::string> m_extraArgs;
    Folder m_folder;
    pid_t m_pid = 0;
    int m_port = 0;
};

}  // namespace httptest
