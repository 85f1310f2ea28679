/*
 * Builds topic strings under kServiceWord for one proxy id: a report topic with an optional
 * trailing argument segment, and a multi-level wildcard filter covering every command topic.
 */
#include "session/Topics.h"

std::string ReportTopic(const std::string& proxyId, const std::string& report,
                        const std::string* argument)
{
    std::string topic = std::string(kServiceWord) + "/server_agent/" + proxyId + "/" + report;
    if (argument)
        topic += "/" + *argument;
    return topic;
}

std::string CommandFilter(const std::string& proxyId)
{
    return std::string(kServiceWord) + "/pc_proxy/" + proxyId + "/#";
}
