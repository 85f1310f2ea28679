// The MQTT session as the controller uses it.
//
// Threads: any thread may call, the session's own callbacks (through its host) included; no call
// waits for the network: a connect or disconnect is carried out on the session's own thread and
// its outcome arrives through the host.
#pragma once

#include <cstdint>
#include <string>

#include "session/Topics.h"

class CloudSession {
public:
    virtual ~CloudSession() = default;

    // Starts a new connection attempt; 1 when the connect request was issued.
    virtual int MqttConnect() = 0;
    // 1 when there is no client or the library accepted the request.
    virtual int MqttDisconnect() = 0;
    // Publishes a report with QoS 1 to its topic (no argument: the short form); 1 when the
    // library accepted it. A receipt other than 0 comes back through the host's
    // OnPublishAcknowledged once the broker acknowledged the report.
    virtual int MqttPublish(const std::string& report, const std::string* argument,
                            const std::string& payload, const PropertyMap& properties,
                            uint64_t receipt) = 0;
};
