// A session that records the reports it is asked to publish.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "session/CloudSession.h"

// Every override takes the mutex, so a test can read the counters or call Reports() while the
// session's own threads are still calling in. Each override returns 1 and sends nothing.
class RecordingSession : public CloudSession {
public:
    struct Report {
        std::string name;
        std::optional<std::string> argument;
        std::vector<std::pair<std::string, std::string>> properties;  // in sending order
        uint64_t receipt = 0;
    };

    int MqttConnect() override
    {
        std::lock_guard lock(mutex);
        ++connects;
        return 1;
    }
    int MqttDisconnect() override
    {
        std::lock_guard lock(mutex);
        ++disconnects;
        return 1;
    }
    int MqttPublish(const std::string& report, const std::string* argument, const std::string&,
                    const PropertyMap& properties, uint64_t receipt) override
    {
        std::lock_guard lock(mutex);
        // A null argument becomes nullopt, so a test can tell a missing argument from an empty
        // one. The third parameter is not recorded.
        Report r{report, argument ? std::optional(*argument) : std::nullopt, {}, receipt};
        // The entries are copied in the map's own iteration order.
        for (const auto& entry : properties)
            r.properties.push_back(entry);
        reports.push_back(std::move(r));
        return 1;
    }
    // Returns a copy taken under the lock, so the caller can look at it while more publishes are
    // appended.
    std::vector<Report> Reports()
    {
        std::lock_guard lock(mutex);
        return reports;
    }

    std::mutex mutex;
    int connects = 0;
    int disconnects = 0;
    std::vector<Report> reports;
};
