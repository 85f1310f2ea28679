/*
 * Builds topic names from the service word and a Proxy ID. It also turns MQTT user properties into
 * a PropertyMap and back, converting text between UTF-8 on the wire and the local code page.
 */
#include "cloud/Topics.h"

#include "util/CodePage.h"

namespace {

std::string fromMqttString(const MQTTLenString& s)
{
    // The MQTT string is not null-terminated, so only its stored length is copied.
    return std::string(s.data, static_cast<size_t>(s.len));
}

}  // namespace

std::string ReportTopic(const std::string& proxyId, const std::string& report,
                        const std::string* argument)
{
    // For example, proxyId "p1", report "state" and argument "x" give "<service
    // word>/server_agent/p1/state/x".
    std::string topic = std::string(kServiceWord) + "/server_agent/" + proxyId + "/" + report;
    if (argument)
        topic += "/" + *argument;
    return topic;
}

std::string CommandFilter(const std::string& proxyId)
{
    return std::string(kServiceWord) + "/pc_proxy/" + proxyId + "/#";
}

PropertyMap ReadUserProperties(const MQTTProperties& properties)
{
    PropertyMap map;
    for (int i = 0; i < properties.count; ++i) {
        const MQTTProperty& property = properties.array[i];
        if (property.identifier != MQTTPROPERTY_CODE_USER_PROPERTY)
            continue;
        // emplace does not overwrite an existing entry, so the first value of a repeated name
        // wins.
        map.emplace(Utf8ToAnsi(fromMqttString(property.value.data)),
                    Utf8ToAnsi(fromMqttString(property.value.value)));
    }
    return map;
}

void AddUserProperties(MQTTProperties& properties, const PropertyMap& map)
{
    for (const auto& [name, value] : map) {
        // The property only points into these strings, so they must live until MQTTProperties_add
        // has returned.
        std::string utf8Name = AnsiToUtf8(name);
        std::string utf8Value = AnsiToUtf8(value);
        MQTTProperty property{};
        property.identifier = MQTTPROPERTY_CODE_USER_PROPERTY;
        property.value.data.data = utf8Name.data();
        property.value.data.len = static_cast<int>(utf8Name.size());
        property.value.value.data = utf8Value.data();
        property.value.value.len = static_cast<int>(utf8Value.size());
        // The library copies the name and the value.
        MQTTProperties_add(&properties, &property);
    }
}
