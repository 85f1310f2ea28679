/*
 * Encodes and decodes MQTT 5 framing, property lists and AUTH packets as byte strings. The helpers
 * in the anonymous namespace read through a cursor pos that is bounded by end, and report a short
 * or malformed read through their return value, never by throwing. PropertyList owns its strings
 * and builds a Paho MQTTProperties view that points into them. Encoding is built up in layers:
 * EncodeAuth writes the fixed header and reason code, and EncodeProperties writes the property
 * list, which uses EncodeVarInt. Decoding mirrors this: DecodeAuth checks the framing, then
 * DecodeProperties fills a PropertyList.
 */
#include "session/MqttWire.h"

namespace {

// Fixed-header byte of an AUTH packet: packet type 15 in the upper four bits, with all flags zero.
constexpr uint8_t kAuthPacket = 0xF0;

// Reads a variable byte integer at data[pos]. 1 done, 0 more bytes needed, -1 malformed.
int readVarInt(const std::string& data, size_t& pos, size_t end, uint32_t& value)
{
    // Each byte adds 7 bits, least significant group first, and a set top bit means another byte
    // follows. Example: 0xC1 0x02 gives 0x41 + (2 << 7) = 321 and moves pos by 2. A return of 0
    // leaves pos past the bytes already read.
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos >= end)
            return 0;
        const auto byte = static_cast<uint8_t>(data[pos++]);
        value |= uint32_t(byte & 0x7F) << (7 * i);
        if (!(byte & 0x80))
            return 1;
    }
    // A fourth byte with its continuation bit set would need a fifth, and MQTT allows at most
    // four.
    return -1;
}

void appendBigEndian(std::string& out, uint32_t value, int bytes)
{
    // Most significant byte first: 0x1234 with bytes 2 appends 0x12, then 0x34. Bits above the
    // given width are dropped.
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void appendLenString(std::string& out, const MQTTLenString& s)
{
    // MQTT's two-byte length comes first, then the raw bytes with no terminator.
    appendBigEndian(out, static_cast<uint32_t>(s.len), 2);
    out.append(s.data, static_cast<size_t>(s.len));
}

bool readBigEndian(const std::string& data, size_t& pos, size_t end, int bytes, uint32_t& value)
{
    // The check comes before pos moves, so a short read leaves pos unchanged.
    if (end - pos < static_cast<size_t>(bytes))
        return false;
    value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | static_cast<uint8_t>(data[pos++]);
    return true;
}

// Reads a two-byte-length-prefixed string.
std::string fromMqttString(const MQTTLenString& s)
{
    // Takes exactly len bytes, so embedded zero bytes are kept and no terminator is needed.
    return std::string(s.data, static_cast<size_t>(s.len));
}

bool readLenString(const std::string& data, size_t& pos, size_t end, std::string& s)
{
    uint32_t length = 0;
    // Both the prefix and the body must fit before end. On failure, pos may already be past the
    // prefix.
    if (!readBigEndian(data, pos, end, 2, length) || end - pos < length)
        return false;
    s = data.substr(pos, length);
    pos += length;
    return true;
}

}  // namespace

void PropertyList::Add(enum MQTTPropertyCodes code, std::string value)
{
    // The text goes into data, the field that get() shows as value.data for strings and binary
    // data.
    m_entries.push_back({code, std::move(value), {}, 0});
}

void PropertyList::AddPair(enum MQTTPropertyCodes code, std::string name, std::string value)
{
    // For a pair, name goes into data and value into value, matching Paho's value.data and
    // value.value.
    m_entries.push_back({code, std::move(name), std::move(value), 0});
}

void PropertyList::AddInteger(enum MQTTPropertyCodes code, uint32_t value)
{
    m_entries.push_back({code, {}, {}, value});
}

MQTTProperties* PropertyList::get()
{
    // Rebuilt on every call: the strings may have moved since the last one.
    m_array.clear();
    // Counts the encoded size of every property, identifier included, but not the list's own
    // length prefix. Example: a method property (code 21) holding "SCRAM-SHA-256" adds 1 + 2 + 13
    // = 16.
    int length = 0;
    for (Entry& entry : m_entries) {
        MQTTProperty property{};
        property.identifier = entry.code;
        const int type = MQTTProperty_getType(entry.code);
        length += static_cast<int>(mqttwire::EncodeVarInt(entry.code).size());
        switch (type) {
            case MQTTPROPERTY_TYPE_BYTE:
                // Integers are cut to the width that the code's type has.
                property.value.byte = static_cast<unsigned char>(entry.integer);
                length += 1;
                break;
            case MQTTPROPERTY_TYPE_TWO_BYTE_INTEGER:
                property.value.integer2 = static_cast<unsigned short>(entry.integer);
                length += 2;
                break;
            case MQTTPROPERTY_TYPE_FOUR_BYTE_INTEGER:
                property.value.integer4 = entry.integer;
                length += 4;
                break;
            case MQTTPROPERTY_TYPE_VARIABLE_BYTE_INTEGER:
                property.value.integer4 = entry.integer;
                length += static_cast<int>(mqttwire::EncodeVarInt(entry.integer).size());
                break;
            case MQTTPROPERTY_TYPE_UTF_8_STRING_PAIR:
                // A pair stores its second string here, then falls through so that its name is set
                // as data below; both two-byte prefixes are counted.
                property.value.value = {static_cast<int>(entry.value.size()), entry.value.data()};
                length += 2 + static_cast<int>(entry.value.size());
                [[fallthrough]];
            default:
                property.value.data = {static_cast<int>(entry.data.size()), entry.data.data()};
                length += 2 + static_cast<int>(entry.data.size());
                break;
        }
        // The MQTTProperty holds pointers into the entry's strings, not copies of them.
        m_array.push_back(property);
    }
    m_view.count = static_cast<int>(m_array.size());
    m_view.max_count = m_view.count;
    m_view.length = length;
    // An empty list shows count 0 and a null array.
    m_view.array = m_array.empty() ? nullptr : m_array.data();
    return &m_view;
}

PropertyMap ReadUserProperties(const MQTTProperties& properties)
{
    PropertyMap map;
    for (int i = 0; i < properties.count; ++i) {
        const MQTTProperty& property = properties.array[i];
        if (property.identifier != MQTTPROPERTY_CODE_USER_PROPERTY)
            continue;
        map.emplace(fromMqttString(property.value.data), fromMqttString(property.value.value));
    }
    return map;
}

void AddUserProperties(MQTTProperties& properties, const PropertyMap& map)
{
    for (const auto& [name, value] : map) {
        MQTTProperty property{};
        property.identifier = MQTTPROPERTY_CODE_USER_PROPERTY;
        // The const_cast only fits the struct's non-const pointers; nothing writes through them
        // here.
        property.value.data.data = const_cast<char*>(name.data());
        property.value.data.len = static_cast<int>(name.size());
        property.value.value.data = const_cast<char*>(value.data());
        property.value.value.len = static_cast<int>(value.size());
        // The library copies the name and the value.
        MQTTProperties_add(&properties, &property);
    }
}

namespace mqttwire {

std::string EncodeVarInt(uint32_t value)
{
    std::string out;
    // A do-while loop, so 0 still yields one byte. Example: 321 gives 0xC1 0x02, which readVarInt
    // turns back into 321.
    do {
        uint8_t byte = value & 0x7F;
        value >>= 7;
        if (value)
            byte |= 0x80;
        out.push_back(static_cast<char>(byte));
    } while (value);
    return out;
}

long DeclaredPacketLength(const std::string& data)
{
    // Reading starts after the first fixed-header byte. Example: 0x30 0x05 gives 2 + 5 = 7, even
    // if fewer bytes have arrived so far.
    size_t pos = 1;
    uint32_t remaining = 0;
    const int state = readVarInt(data, pos, data.size(), remaining);
    if (state <= 0 || data.empty())
        return state;
    return static_cast<long>(pos + remaining);
}

long PacketLength(const std::string& data)
{
    size_t pos = 1;
    uint32_t remaining = 0;
    const int state = readVarInt(data, pos, data.size(), remaining);
    if (state <= 0 || data.empty())
        return state;
    const size_t total = pos + remaining;
    // Unlike DeclaredPacketLength, the result stays 0 until all total bytes are present: with 0x30
    // 0x05 and only 4 bytes in data, the result is 0.
    return data.size() >= total ? static_cast<long>(total) : 0;
}

std::string EncodeProperties(const MQTTProperties& properties)
{
    std::string body;
    for (int i = 0; i < properties.count; ++i) {
        const MQTTProperty& property = properties.array[i];
        // Each property is its identifier as a variable byte integer, followed by a value whose
        // form depends on the identifier's type.
        body += EncodeVarInt(property.identifier);
        switch (MQTTProperty_getType(property.identifier)) {
            case MQTTPROPERTY_TYPE_BYTE:
                body.push_back(static_cast<char>(property.value.byte));
                break;
            case MQTTPROPERTY_TYPE_TWO_BYTE_INTEGER:
                appendBigEndian(body, property.value.integer2, 2);
                break;
            case MQTTPROPERTY_TYPE_FOUR_BYTE_INTEGER:
                appendBigEndian(body, property.value.integer4, 4);
                break;
            case MQTTPROPERTY_TYPE_VARIABLE_BYTE_INTEGER:
                body += EncodeVarInt(property.value.integer4);
                break;
            case MQTTPROPERTY_TYPE_BINARY_DATA:
            case MQTTPROPERTY_TYPE_UTF_8_ENCODED_STRING:
                appendLenString(body, property.value.data);
                break;
            case MQTTPROPERTY_TYPE_UTF_8_STRING_PAIR:
                appendLenString(body, property.value.data);
                appendLenString(body, property.value.value);
                break;
            default:
                break;
        }
    }
    // The body is built first because the size of its variable-byte length prefix depends on the
    // body's length.
    return EncodeVarInt(static_cast<uint32_t>(body.size())) + body;
}

bool DecodeProperties(const std::string& data, size_t offset, size_t end, PropertyList& out)
{
    uint32_t length = 0;
    // The declared list must fit before end, and stop then bounds every later read, so no property
    // can run past the declared length.
    if (readVarInt(data, offset, end, length) != 1 || end - offset < length)
        return false;
    const size_t stop = offset + length;
    while (offset < stop) {
        uint32_t identifier = 0;
        // The identifier comes from the broker: only one of the library's codes may become its
        // enum (the largest is 42; 64 and above are not even values of that type).
        if (readVarInt(data, offset, stop, identifier) != 1 ||
            identifier > MQTTPROPERTY_CODE_SHARED_SUBSCRIPTION_AVAILABLE)
            return false;
        const auto code = static_cast<enum MQTTPropertyCodes>(identifier);
        uint32_t value = 0;
        std::string text, second;
        switch (MQTTProperty_getType(code)) {
            case MQTTPROPERTY_TYPE_BYTE:
            case MQTTPROPERTY_TYPE_TWO_BYTE_INTEGER:
            case MQTTPROPERTY_TYPE_FOUR_BYTE_INTEGER: {
                const int type = MQTTProperty_getType(code);
                // Fixed-width integers are big-endian, 1, 2 or 4 bytes according to their type.
                const int bytes = type == MQTTPROPERTY_TYPE_BYTE               ? 1
                                  : type == MQTTPROPERTY_TYPE_TWO_BYTE_INTEGER ? 2
                                                                               : 4;
                if (!readBigEndian(data, offset, stop, bytes, value))
                    return false;
                // Repeated identifiers are all kept, in wire order.
                out.AddInteger(code, value);
                break;
            }
            case MQTTPROPERTY_TYPE_VARIABLE_BYTE_INTEGER:
                if (readVarInt(data, offset, stop, value) != 1)
                    return false;
                out.AddInteger(code, value);
                break;
            case MQTTPROPERTY_TYPE_BINARY_DATA:
            case MQTTPROPERTY_TYPE_UTF_8_ENCODED_STRING:
                if (!readLenString(data, offset, stop, text))
                    return false;
                out.Add(code, std::move(text));
                break;
            case MQTTPROPERTY_TYPE_UTF_8_STRING_PAIR:
                if (!readLenString(data, offset, stop, text) ||
                    !readLenString(data, offset, stop, second))
                    return false;
                out.AddPair(code, std::move(text), std::move(second));
                break;
            default:
                return false;  // an unknown identifier: its length cannot be known
        }
    }
    // Reaching stop exactly means success; a length of 0 yields no properties.
    return true;
}

std::string EncodeAuth(int reasonCode, const MQTTProperties& properties)
{
    // The reason code takes one byte. Example: reason 24 with no properties gives F0 02 18 00.
    std::string body(1, static_cast<char>(reasonCode));
    body += EncodeProperties(properties);
    std::string packet(1, static_cast<char>(kAuthPacket));
    packet += EncodeVarInt(static_cast<uint32_t>(body.size()));
    packet += body;
    return packet;
}

bool DecodeAuth(const std::string& packet, int& reasonCode, PropertyList& properties)
{
    size_t pos = 1;
    uint32_t remaining = 0;
    // The declared remaining length must match the rest of the packet exactly, so trailing or
    // missing bytes count as malformed.
    if (packet.empty() || static_cast<uint8_t>(packet[0]) != kAuthPacket ||
        readVarInt(packet, pos, packet.size(), remaining) != 1 || packet.size() - pos != remaining)
        return false;
    // No body at all means "success" without properties; a lone reason code has none either.
    reasonCode = remaining == 0 ? 0 : static_cast<uint8_t>(packet[pos]);
    if (remaining <= 1)
        return true;
    // Properties start right after the reason-code byte. On false, the properties decoded before
    // the malformed one stay in properties.
    return DecodeProperties(packet, pos + 1, packet.size(), properties);
}

}  // namespace mqttwire
