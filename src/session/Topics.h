// The topic scheme and the user properties of the messages exchanged with the service.
#pragma once

#include <map>
#include <string>

// User properties by name, in ascending byte order of the names.
using PropertyMap = std::map<std::string, std::string>;

inline constexpr char kServiceWord[] = "velkarin";

// "velkarin/server_agent/<proxyId>/<report>[/<argument>]"
std::string ReportTopic(const std::string& proxyId, const std::string& report,
                        const std::string* argument);
// "velkarin/pc_proxy/<proxyId>/#"
std::string CommandFilter(const std::string& proxyId);
