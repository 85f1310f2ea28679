// The few MQTT version 5 wire forms that the AUTH bridge reads and writes: packet framing,
// property lists and AUTH packets. Exposed for tests and for scripted peers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {
#include <MQTTProperties.h>
}

namespace mqttwire {

// The bytes of a variable byte integer (1 to 4 bytes).
std::string EncodeVarInt(uint32_t value);
// Length of the complete packet at the start of data, or 0 when more bytes are needed, or -1
// when the remaining length is malformed.
long PacketLength(const std::string& data);
// Serialises a property list (its length as a variable byte integer, then the properties).
std::string EncodeProperties(const MQTTProperties& properties);
// Reads a property list at data[offset...end); the properties are added to `out` (which the
// caller frees). false on malformed input.
bool DecodeProperties(const std::string& data, size_t offset, size_t end, MQTTProperties& out);
// A whole AUTH packet with the reason code and properties.
std::string EncodeAuth(int reasonCode, const MQTTProperties& properties);
// Splits an AUTH packet (whole, fixed header included) into reason code and properties.
bool DecodeAuth(const std::string& packet, int& reasonCode, MQTTProperties& properties);

}  // namespace mqttwire
