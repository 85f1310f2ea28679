// The few MQTT version 5 wire forms that the AUTH bridge reads and writes: packet framing,
// property lists and AUTH packets. Exposed for tests and for scripted peers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <MQTTProperties.h>
}

#include "session/Topics.h"

// A property list in our own memory, shown to Paho as an MQTTProperties view. Paho's
// MQTTProperties_add and MQTTProperties_free go through the library's heap bookkeeping, which
// exists only while a client exists and loses track of (and leaks) every block allocated before
// the first client is made or freed after the last one is destroyed. The session builds its
// CONNECT and AUTH properties outside those times, so it keeps them here; Paho copies what it
// keeps.
class PropertyList {
public:
    // A UTF-8 string or binary data property.
    void Add(enum MQTTPropertyCodes code, std::string value);
    void AddPair(enum MQTTPropertyCodes code, std::string name, std::string value);
    void AddInteger(enum MQTTPropertyCodes code, uint32_t value);

    // The view; valid until the list is changed or moved.
    MQTTProperties* get();
    int count() const { return static_cast<int>(m_entries.size()); }

private:
    struct Entry {
        enum MQTTPropertyCodes code;
        std::string data;
        std::string value;
        uint32_t integer = 0;
    };
    std::vector<Entry> m_entries;
    std::vector<MQTTProperty> m_array;
    MQTTProperties m_view = MQTTProperties_initializer;
};

// The user properties of an inbound message, as the UTF-8 they are; a repeated name keeps its
// first value. Other properties are ignored.
PropertyMap ReadUserProperties(const MQTTProperties& properties);
// Adds the map's entries (UTF-8, as every text of the agent) as user properties in map order.
void AddUserProperties(MQTTProperties& properties, const PropertyMap& map);

namespace mqttwire {

// The bytes of a variable byte integer (1 to 4 bytes).
std::string EncodeVarInt(uint32_t value);
// Length of the complete packet at the start of data, or 0 when more bytes are needed, or -1
// when the remaining length is malformed.
long PacketLength(const std::string& data);
// The whole length that the packet at the start of data declares (fixed header included), as
// soon as its header is complete; 0 before that, -1 when the remaining length is malformed.
long DeclaredPacketLength(const std::string& data);
// Serialises a property list (its length as a variable byte integer, then the properties).
std::string EncodeProperties(const MQTTProperties& properties);
// Reads a property list at data[offset...end) and adds its properties to `out`. false on
// malformed input.
bool DecodeProperties(const std::string& data, size_t offset, size_t end, PropertyList& out);
// A whole AUTH packet with the reason code and properties.
std::string EncodeAuth(int reasonCode, const MQTTProperties& properties);
// Splits an AUTH packet (whole, fixed header included) into reason code and properties.
bool DecodeAuth(const std::string& packet, int& reasonCode, PropertyList& properties);

}  // namespace mqttwire
