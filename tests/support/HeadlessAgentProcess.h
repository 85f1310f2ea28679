// The real program, `OrvoPrintService --headless`, in a profile of its own: fresh XDG folders
// whose "Service" settings point at a cloud stand-in, the program started with its output in a
// file of the profile, its command line (`ctl`), and the steps a test takes through it: reading
// the registration picture, binding it, sharing a printer, stopping the program and timing it.
// The XDG folders are set only in the environment of the processes an instance starts, so agents
// in several profiles can run side by side in one test program.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QVariant>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/DevCloud.h"
#include "support/TempDir.h"
#include "support/Zbar.h"

extern char** environ;

// Polls until ready() holds; a guard against a hang, not a speed check.
inline bool Eventually(const std::function<bool()>& ready, int seconds = 120)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return ready();
}

class HeadlessAgentProcess {
public:
    // What a `ctl` command answered: its exit status, stdout and stderr.
    struct Outcome {
        int exitCode = -1;
        std::string output;
    };
    // How the program ended after stop(): exited is false when it was still running at the limit
    // (it has been killed since); status as waitpid gives it; milliseconds from the signal to the
    // moment the program was reaped.
    struct Exit {
        bool exited = false;
        int status = -1;
        double milliseconds = 0;
        bool exitedWith(int code) const
        {
            return exited && WIFEXITED(status) && WEXITSTATUS(status) == code;
        }
    };
    // A process the program started, as /proc names it.
    struct Child {
        pid_t pid = 0;
        std::string name;
    };

    // A fresh profile whose settings point the agent at service; the program is not started.
    explicit HeadlessAgentProcess(const ServiceSettings& service) : m_profile("orvo-headless")
    {
        for (const char* folder : {"config", "data", "runtime"})
            std::filesystem::create_directories(m_profile.path() + "/" + folder);
        chmod((m_profile.path() + "/runtime").c_str(), 0700);
        setService("Broker Host", QString::fromStdString(service.brokerHost));
        setService("Broker Port", service.brokerPort);
        setService("Check Host", QString::fromStdString(service.checkHost));
        setService("Check Port", service.checkPort);
        setService("Registration Key", QString::fromStdString(service.registrationKey));
        setService("Deletion Key", QString::fromStdString(service.deletionKey));
        if (service.brokerTls)
            setService("Broker TLS", true);
        if (!service.extraCaFile.empty())
            setService("Extra CA File", QString::fromStdString(service.extraCaFile));
    }
    // A program still running is killed: a failed test leaves nothing behind.
    ~HeadlessAgentProcess()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    HeadlessAgentProcess(const HeadlessAgentProcess&) = delete;
    HeadlessAgentProcess& operator=(const HeadlessAgentProcess&) = delete;

    // The program under test: the one built beside the tests.
    static std::string Program()
    {
#ifdef ORVO_AGENT_EXECUTABLE
        return ORVO_AGENT_EXECUTABLE;
#else
        const char* binary = std::getenv("ORVO_BINARY_DIR");
        return std::string(binary ? binary : ".") + "/src/app/OrvoPrintService";
#endif
    }

    // ---- The profile
    const std::string& profile() const
    {
        return m_profile.path();
    }
    std::string settingsFile() const
    {
        return m_profile.path() + "/config/Tamsorel/OrvoPrintService.ini";
    }
    // One value of the "Service" group, such as "Broker Port"; read by the program at its start.
    void setService(const QString& name, const QVariant& value)
    {
        QSettings settings(QString::fromStdString(settingsFile()), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Service/") + name, value);
    }

    // The locale the program and its command line run in (LANG and LC_ALL); C.UTF-8 unless set,
    // whatever the test's own locale.
    void setLocale(const std::string& locale)
    {
        m_locale = locale;
    }

    // ---- The program
    // Starts the program in this profile, its output (stdout and stderr) in outputFile().
    bool start(const std::vector<std::string>& args = {"--headless"})
    {
        m_pid = spawn(args, outputFile());
        return m_pid > 0;
    }
    // Another start of the program in this profile, not owned: the caller waits for it.
    pid_t spawn(const std::vector<std::string>& args, const std::string& outputFile) const
    {
        std::vector<std::string> argv = {Program()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> rawArgs;
        for (std::string& arg : argv)
            rawArgs.push_back(arg.data());
        rawArgs.push_back(nullptr);
        std::vector<std::string> env = environment();
        std::vector<char*> rawEnv = pointers(env);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        pid_t pid = 0;
        const int spawned =
            posix_spawn(&pid, rawArgs[0], &actions, nullptr, rawArgs.data(), rawEnv.data());
        posix_spawn_file_actions_destroy(&actions);
        return spawned == 0 ? pid : 0;
    }
    pid_t pid() const
    {
        return m_pid;
    }
    std::string outputFile() const
    {
        return m_profile.path() + "/agent.out";
    }
    std::string output() const
    {
        return ReadFile(outputFile());
    }

    // Waits up to seconds for the program to end by itself (after `ctl quit`); the program is no
    // longer owned once it has been reaped.
    Exit waitForExit(int seconds)
    {
        return reap(std::chrono::steady_clock::now(), std::chrono::seconds(seconds));
    }
    // Sends the program a signal that does not end it, such as SIGSTOP and SIGCONT.
    void signal(int number) const
    {
        if (m_pid > 0)
            kill(m_pid, number);
    }
    // Sends signal and times the program from the signal until it is reaped, for up to limit;
    // still running then, it is killed and the result says it did not exit.
    Exit stop(int signal, std::chrono::milliseconds limit)
    {
        const auto sent = std::chrono::steady_clock::now();
        if (m_pid <= 0 || kill(m_pid, signal) != 0)
            return {};
        return reap(sent, limit);
    }

    // The processes the program started that still run (the renderer, for one), children of
    // children included.
    std::vector<Child> children() const
    {
        return m_pid > 0 ? Descendants(m_pid) : std::vector<Child>{};
    }
    // Whether a process found by children() still runs; a zombie no longer does.
    static bool StillRuns(const Child& child)
    {
        const std::string stat = ReadFile("/proc/" + std::to_string(child.pid) + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size())
            return false;
        const size_t open = stat.find('(');
        return stat[close + 2] != 'Z' && stat.substr(open + 1, close - open - 1) == child.name;
    }

    // ---- The command line
    Outcome ctl(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv = {Program(), "ctl"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = environment();
        std::vector<char*> rawEnv = pointers(env);
        Outcome outcome;
        outcome.exitCode = DevCloud::Run(argv, &outcome.output, rawEnv.data());
        return outcome;
    }
    // The "data" of a `ctl --json` answer; undefined when the command failed.
    QJsonValue ctlData(const std::vector<std::string>& args) const
    {
        std::vector<std::string> json = {"--json"};
        json.insert(json.end(), args.begin(), args.end());
        const Outcome outcome = ctl(json);
        const QJsonDocument reply =
            QJsonDocument::fromJson(QByteArray::fromStdString(outcome.output));
        return outcome.exitCode == 0 ? reply.object().value("data") : QJsonValue();
    }
    QJsonObject status() const
    {
        return ctlData({"status"}).toObject();
    }
    bool connected() const
    {
        return status().value("connected").toBool();
    }
    QJsonArray tasks() const
    {
        return ctlData({"tasks"}).toArray();
    }
    QJsonObject printerNamed(const QString& name) const
    {
        for (const QJsonValue& printer : ctlData({"printers"}).toArray()) {
            if (printer.toObject().value("displayName").toString() == name)
                return printer.toObject();
        }
        return {};
    }

    // ---- Registration and sharing
    // The registration picture whose path the program prints once it shows a code; empty when
    // none is named within seconds.
    std::string registrationPicture(int seconds = 120) const
    {
        static const std::string marker = "[注册] 二维码图片：";
        std::string png;
        Eventually(
            [&] {
                const std::string out = output();
                const auto at = out.find(marker);
                if (at == std::string::npos)
                    return false;
                const auto from = at + marker.size();
                png = out.substr(from, out.find('\n', at) - from);
                return true;
            },
            seconds);
        return png;
    }
    // The mini-program binds code; the Proxy ID the stand-in bound, empty (and why in error)
    // when it refused.
    static std::string BindCode(DevCloud& cloud, const std::string& code, std::string& error)
    {
        std::string output;
        const size_t at =
            cloud.Mini({"bind", code}, &output) == 0 ? output.find("bound ") : std::string::npos;
        if (at == std::string::npos || output.size() < at + 6 + 36) {
            error = "the mini-program did not bind " + code + ": " + output;
            return {};
        }
        return output.substr(at + 6, 36);
    }
    // The code a fresh profile shows, as the shop's phone reads it: the picture whose path the
    // program prints, read with zbarimg.
    struct ShownCode {
        std::string picture;
        std::string code;  // empty, with the step that failed in error, when none could be read
    };
    ShownCode shownCode(std::string& error) const
    {
        ShownCode shown;
        shown.picture = registrationPicture();
        if (shown.picture.empty()) {
            error = "no registration picture was named";
            return shown;
        }
        const ZbarResult decoded = DecodeWithZbar(shown.picture);
        if (decoded.exitCode != 0) {
            error = "zbarimg could not read " + shown.picture;
            return shown;
        }
        shown.code = decoded.output.substr(0, decoded.output.find('\n'));
        return shown;
    }
    // The shown code bound through the mini-program, whether or not the program gets to connect
    // afterwards. The Proxy ID, or empty with the step that failed in error.
    std::string bindShownCode(DevCloud& cloud, std::string& error) const
    {
        const ShownCode shown = shownCode(error);
        return shown.code.empty() ? std::string() : BindCode(cloud, shown.code, error);
    }
    // The whole registration of a fresh profile: the shown code bound, and the program connected.
    // The Proxy ID, or empty with the step that failed in error.
    std::string bind(DevCloud& cloud, std::string& error) const
    {
        const std::string proxyId = bindShownCode(cloud, error);
        if (proxyId.empty())
            return {};
        if (!Eventually([&] { return connected(); })) {
            error = "not connected after the binding of " + proxyId;
            return {};
        }
        return proxyId;
    }
    // Shares queue as name and waits for the service's confirmation; the printer's key, or empty
    // with the reason in error.
    std::string sharePrinter(const std::string& queue, const std::string& name,
                             std::string& error) const
    {
        const Outcome added = ctl({"printers", "add", queue, name});
        if (added.exitCode != 0) {
            error = "ctl printers add " + queue + " refused: " + added.output;
            return {};
        }
        const QString displayName = QString::fromStdString(name);
        if (!Eventually([&] {
                return printerNamed(displayName).value("status").toString() == "添加成功";
            })) {
            error = "the service did not confirm " + name + ": " +
                    QJsonDocument(printerNamed(displayName)).toJson().toStdString();
            return {};
        }
        return printerNamed(displayName).value("key").toString().toStdString();
    }

    static std::string ReadFile(const std::string& path)
    {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

private:
    // The test's own environment with this profile's XDG folders, the profile's locale and no
    // display of any kind.
    std::vector<std::string> environment() const
    {
        static const char* const replaced[] = {"XDG_CONFIG_HOME=",
                                               "XDG_DATA_HOME=",
                                               "XDG_RUNTIME_DIR=",
                                               "DISPLAY=",
                                               "WAYLAND_DISPLAY=",
                                               "QT_QPA_PLATFORM=",
                                               "LANG=",
                                               "LANGUAGE=",
                                               "LC_ALL=",
                                               "LC_CTYPE=",
                                               "LC_MESSAGES="};
        std::vector<std::string> env;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            bool keep = true;
            for (const char* name : replaced)
                keep = keep && text.rfind(name, 0) != 0;
            if (keep)
                env.push_back(text);
        }
        env.push_back("XDG_CONFIG_HOME=" + m_profile.path() + "/config");
        env.push_back("XDG_DATA_HOME=" + m_profile.path() + "/data");
        env.push_back("XDG_RUNTIME_DIR=" + m_profile.path() + "/runtime");
        env.push_back("LANG=" + m_locale);
        env.push_back("LC_ALL=" + m_locale);
        return env;
    }
    static std::vector<char*> pointers(std::vector<std::string>& texts)
    {
        std::vector<char*> raw;
        for (std::string& text : texts)
            raw.push_back(text.data());
        raw.push_back(nullptr);
        return raw;
    }

    Exit reap(std::chrono::steady_clock::time_point from, std::chrono::milliseconds limit)
    {
        Exit exit;
        if (m_pid <= 0)
            return exit;
        // Polled rather than blocked on, so the limit holds; a millisecond is the resolution.
        const auto end = from + limit;
        for (;;) {
            const pid_t reaped = waitpid(m_pid, &exit.status, WNOHANG);
            const auto now = std::chrono::steady_clock::now();
            if (reaped == m_pid || reaped < 0) {
                exit.exited = reaped == m_pid;
                exit.milliseconds = std::chrono::duration<double, std::milli>(now - from).count();
                m_pid = 0;
                return exit;
            }
            if (now >= end)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        exit.milliseconds = std::chrono::duration<double, std::milli>(limit).count();
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = 0;
        return exit;
    }

    static std::vector<Child> Descendants(pid_t parent)
    {
        std::vector<Child> all;
        std::vector<std::pair<pid_t, Child>> processes;  // parent, process
        std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
        while (proc) {
            const dirent* entry = readdir(proc.get());
            if (!entry)
                break;
            const pid_t pid = std::atoi(entry->d_name);
            if (pid <= 0)
                continue;
            const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
            const size_t open = stat.find('(');
            const size_t close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos)
                continue;
            // "pid (name) state ppid ..."
            std::istringstream rest(stat.substr(close + 2));
            std::string state;
            pid_t ppid = 0;
            rest >> state >> ppid;
            if (state != "Z")
                processes.push_back({ppid, {pid, stat.substr(open + 1, close - open - 1)}});
        }
        std::vector<pid_t> parents = {parent};
        while (!parents.empty()) {
            const pid_t of = parents.back();
            parents.pop_back();
            for (const auto& [ppid, child] : processes) {
                if (ppid == of) {
                    all.push_back(child);
                    parents.push_back(child.pid);
                }
            }
        }
        return all;
    }

    TempDir m_profile;
    std::string m_locale = "C.UTF-8";
    pid_t m_pid = 0;
};
