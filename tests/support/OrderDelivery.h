// What became of the print orders sent to a real headless agent, as seen from outside it: the
// documents the private CUPS printers received, one per order and title, and the reports the
// cloud stand-in's service recorded. Shared by OrderDeliveryTest and bench_chaos.
//
// The private CUPS has four printers of its own (the colour PWG raster printer, the monochrome
// one, the Apple raster one and the PDF one), so orders for different printers never wait for
// each other. Each keeps every document it receives as "<job-id>-<job-name>.<pwg|urf|pdf>", the
// job name being the agent's "<day-seq>_<title>" in lower case with every run of other characters
// than letters, digits and "-" made one "_". Orders here take titles of lower-case letters, digits
// and "-" only, so a kept document names its order's title after its first "_".
//
// A "print_result" carries the printer's key and the outcome, not the order: results are told
// apart per agent and printer, so a lost result hidden by a doubled one needs two orders of one
// printer to go wrong at once.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/DevCloud.h"
#include "support/HeadlessAgentProcess.h"
#include "support/PrivateCups.h"

namespace delivery {

// One report as the stand-in's service recorded it.
struct ServiceReport {
    double time = 0;  // seconds since the epoch, when the service received it
    std::string proxy;
    std::string report;
    std::string arg;
    std::vector<std::pair<std::string, std::string>> props;

    std::string prop(const std::string& name) const
    {
        for (const auto& [key, value] : props) {
            if (key == name)
                return value;
        }
        return {};
    }
};

// The reports named report that the service received from proxy, oldest first.
inline std::vector<ServiceReport> ServiceReports(const DevCloud& cloud, const std::string& proxy,
                                                 const std::string& report)
{
    std::vector<ServiceReport> reports;
    const std::string text = HeadlessAgentProcess::ReadFile(cloud.StateDir() + "/reports.jsonl");
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break;  // a line still being written
        const QJsonObject record =
            QJsonDocument::fromJson(QByteArray::fromStdString(text.substr(start, end - start)))
                .object();
        start = end + 1;
        if (record.value("proxy").toString().toStdString() != proxy ||
            record.value("report").toString().toStdString() != report)
            continue;
        ServiceReport entry;
        entry.time = record.value("time").toDouble();
        entry.proxy = proxy;
        entry.report = report;
        entry.arg = record.value("arg").toString().toStdString();
        for (const QJsonValue& pair : record.value("props").toArray()) {
            const QJsonArray p = pair.toArray();
            entry.props.emplace_back(p.at(0).toString().toStdString(),
                                     p.at(1).toString().toStdString());
        }
        reports.push_back(std::move(entry));
    }
    return reports;
}

// The print results the service received from proxy for the printer key.
inline std::vector<ServiceReport> PrintResults(const DevCloud& cloud, const std::string& proxy,
                                               const std::string& key)
{
    std::vector<ServiceReport> results;
    for (ServiceReport& report : ServiceReports(cloud, proxy, "print_result")) {
        if (report.arg == key)
            results.push_back(std::move(report));
    }
    return results;
}

// The queues of the private CUPS on printers of their own, and what each printer keeps.
struct KeptDocuments {
    std::string queue;
    std::string spool;
    std::string extension;
};
inline std::vector<KeptDocuments> Printers(const PrivateCups& cups)
{
    return {{cups.ippQueue(), cups.ippSpool(), ".pwg"},
            {cups.value("ORVO_CUPS_URF_QUEUE"), cups.value("ORVO_CUPS_URF_SPOOL"), ".urf"},
            {cups.value("ORVO_CUPS_PDF_QUEUE"), cups.value("ORVO_CUPS_PDF_SPOOL"), ".pdf"},
            {cups.value("ORVO_CUPS_MONO_QUEUE"), cups.value("ORVO_CUPS_MONO_SPOOL"), ".pwg"}};
}

// How many documents the printers received, by title.
inline std::map<std::string, int> PrintedByTitle(const PrivateCups& cups)
{
    std::map<std::string, int> printed;
    for (const KeptDocuments& printer : Printers(cups)) {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(printer.spool, ignored)) {
            if (entry.path().extension() != printer.extension)
                continue;
            const std::string name = entry.path().stem().string();
            const size_t underscore = name.find('_');
            if (underscore != std::string::npos)
                ++printed[name.substr(underscore + 1)];
        }
    }
    return printed;
}

// The pages of the PWG raster documents the colour printer received for title, counted by their
// page headers (each begins with "PwgRaster"): a print cut short shows fewer pages than its
// document.
inline int PrintedPages(const PrivateCups& cups, const std::string& title)
{
    int pages = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(cups.ippSpool(), ignored)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".pwg" || name.size() < title.size() + 5 ||
            name.compare(name.size() - title.size() - 5, title.size() + 1, "_" + title) != 0)
            continue;
        const std::string data = HeadlessAgentProcess::ReadFile(entry.path().string());
        for (size_t at = data.find("PwgRaster"); at != std::string::npos;
             at = data.find("PwgRaster", at + 1))
            ++pages;
    }
    return pages;
}

inline int PrintedCount(const PrivateCups& cups, const std::string& title)
{
    const std::map<std::string, int> printed = PrintedByTitle(cups);
    const auto it = printed.find(title);
    return it == printed.end() ? 0 : it->second;
}

// The mini-program's order for the printer key; false with the reason in error.
inline bool SendOrder(DevCloud& cloud, const std::string& proxy, const std::string& key,
                      const std::string& url, const std::string& title, const std::string& orderId,
                      std::string& error)
{
    std::string output;
    if (cloud.Mini({"print", proxy, key, url, "--title", title, "--order-id", orderId}, &output) ==
        0)
        return true;
    error = "the mini-program did not send order " + orderId + ": " + output;
    return false;
}

// The agent's journal of today, as it is on disk.
inline std::string Journal(const HeadlessAgentProcess& agent)
{
    std::string text;
    std::error_code ignored;
    const std::string folder = agent.profile() + "/data/Tamsorel/OrvoPrintService/record";
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        if (entry.path().filename().string().rfind("journal_", 0) == 0)
            text += HeadlessAgentProcess::ReadFile(entry.path().string());
    }
    return text;
}

// The first task row whose title ("<day-seq>_<title>") ends with "_" + title, empty when none.
inline QJsonObject TaskTitled(const HeadlessAgentProcess& agent, const std::string& title)
{
    const QString suffix = QString::fromStdString("_" + title);
    for (const QJsonValue& task : agent.tasks()) {
        if (task.toObject().value("title").toString().endsWith(suffix))
            return task.toObject();
    }
    return {};
}

}  // namespace delivery
