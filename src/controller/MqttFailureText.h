// The session's failure reasons as the shop reads them on the status line. The MQTT library says
// in English why an attempt failed, a connection was lost or a subscription refused: the texts of
// MQTTAsync_strerror, the names of the MQTT 5 reason codes (MQTTReasonCode_toString) and a few
// messages of its own; so do the AUTH bridge and the SCRAM exchange. The status line shows them
// in Chinese, with the code numbers beside them as before; the day's MQTT log keeps the English.
#pragma once

#include <string>

// reason in Chinese; a text not known here is returned as it is.
std::string MqttFailureText(const std::string& reason);
