// The topic scheme and the user properties of the messages exchanged with the service.
#pragma once

#include <map>
#include <string>

extern "C" {
#include <MQTTProperties.h>
}

// User properties by name, in ascending byte order of the names.
using PropertyMap = std::map<std::string, std::string>;

inline constexpr char kServiceWord[] = "velkarin";

// "velkarin/server_agent/<proxyId>/<report>[/<argument>]"
std::string ReportTopic(const std::string& proxyId, const std::string& report,
                        const std::string* argument);
// "velkarin/pc_proxy/<proxyId>/#"
std::string CommandFilter(const std::string& proxyId);

// The user properties of an inbound message, converted from UTF-8; a repeated name keeps its
// first value. Other properties are ignored.
PropertyMap ReadUserProperties(const MQTTProperties& properties);
// Adds the map's entries as user properties in map order, converted to UTF-8.
void AddUserProperties(MQTTProperties& properties, const PropertyMap& map);
