/*
 * Turns an English failure reason into the Chinese text the status line shows. An exact match in
 * the fixed table is tried first; then two reason shapes that carry a number are rewritten by
 * their prefix; anything else comes back unchanged. The table is a sorted map whose string_view
 * keys and values point at string literals, so they stay valid for the whole run and a lookup
 * builds no string.
 */
#include "controller/MqttFailureText.h"

#include <map>
#include <string_view>

namespace {

// Exactly as Paho MQTT C 1.3 words them; MqttFailureTextTest asks the library for every one.
const std::map<std::string_view, std::string_view> kTexts = {
    // MQTTAsync_strerror
    {"Success", "正常断开"},  // a DISCONNECT with reason 0, the only failure it names
    {"Failure", "操作失败"},
    {"Persistence error", "本地持久化出错"},
    {"Disconnected", "连接已断开"},
    {"Maximum in-flight messages amount reached", "待确认的消息已达上限"},
    {"Invalid UTF8 string", "文字不是有效的UTF-8"},
    {"Invalid (NULL) parameter", "参数为空"},
    {"Topic containing NULL characters has been truncated", "主题含空字符，已被截断"},
    {"Bad structure", "结构无效"},
    {"Invalid QoS value", "QoS值无效"},
    {"Too many pending commands", "待处理的命令过多"},
    {"Operation discarded before completion", "操作未完成即被取消"},
    {"No more messages can be buffered", "无法再缓存消息"},
    {"SSL is not supported", "不支持SSL"},
    {"Invalid protocol scheme", "协议名称无效"},
    {"Options for wrong MQTT version", "选项与MQTT版本不符"},
    {"Client created for another version of MQTT", "客户端为另一MQTT版本所建"},
    {"Zero length will topic on connect", "遗嘱主题为空"},
    {"Connect or disconnect command ignored", "连接或断开命令被忽略"},
    {"maxBufferedMessages in the connect options must be >= 0",
     "连接选项maxBufferedMessages不能小于0"},
    // MQTTReasonCode_toString, for the reasons a CONNACK, SUBACK or DISCONNECT may give
    // (MQTT 5.0 sections 3.2.2.2, 3.9.3 and 3.14.2.1)
    {"Disconnect with Will Message", "断开并发送遗嘱消息"},
    {"Unspecified error", "未说明的错误"},
    {"Malformed Packet", "数据包格式错误"},
    {"Protocol error", "协议错误"},
    {"Implementation specific error", "服务器内部错误"},
    {"Unsupported Protocol Version", "不支持的协议版本"},
    {"Client Identifier not valid", "客户端标识无效"},
    {"Bad User Name or Password", "用户名或密码错误"},
    {"Not authorized", "未授权"},
    {"Server unavailable", "服务器不可用"},
    {"Server busy", "服务器忙"},
    {"Banned", "已被禁止连接"},
    {"Server shutting down", "服务器正在关闭"},
    {"Bad authentication method", "认证方式错误"},
    {"Keep Alive timeout", "心跳超时"},
    {"Session taken over", "会话已被另一连接接管"},
    {"Topic filter invalid", "订阅主题无效"},
    {"Topic name invalid", "主题名称无效"},
    {"Packet Identifier in use", "报文标识已被占用"},
    {"Packet Identifier not found", "报文标识不存在"},
    {"Receive Maximum exceeded", "超过接收上限"},
    {"Topic Alias invalid", "主题别名无效"},
    {"Packet too large", "数据包过大"},
    {"Message rate too high", "消息速率过高"},
    {"Quota exceeded", "超出配额"},
    {"Administrative action", "管理员操作"},
    {"Payload format invalid", "消息内容格式无效"},
    {"Retain not supported", "不支持保留消息"},
    {"QoS not supported", "不支持该QoS"},
    {"Use another server", "请使用其他服务器"},
    {"Server moved", "服务器已迁移"},
    {"Shared subscriptions not supported", "不支持共享订阅"},
    {"Connection rate exceeded", "连接过于频繁"},
    {"Maximum connect time", "超过最长连接时间"},
    {"Subscription Identifiers not supported", "不支持订阅标识"},
    {"Wildcard Subscriptions not supported", "不支持通配符订阅"},
    // The messages of Paho's failure records, and the session's own word for a lost connection
    {"TCP/TLS connect failure", "无法连接到服务器"},
    {"TCP connect timeout", "连接服务器超时"},
    {"TCP connect completion failure", "无法连接到服务器"},
    {"CONNACK return code", "服务器拒绝连接"},
    {"socket error", "网络连接出错"},
    {"connection lost", "连接中断"},
    // The SCRAM exchange's failures
    {"server_nonce NOT START WITH client_nonce", "服务器的认证数据不符"},
    {"server proof is incorrect", "服务器身份验证失败"},
    {"server-first message asks for more than 10000000 iterations", "服务器要求的密钥迭代次数过多"},
    {"auth_method  NOT SCRAM-SHA-256", "服务器的认证方式不是SCRAM-SHA-256"},
    {"auth packet could not be sent", "认证数据无法发送"},
    // The AUTH bridge's
    {"packet from the broker larger than 1 MiB", "服务器发来的数据包超过1 MiB"},
    {"packet from the client larger than 1 MiB", "本机发出的数据包超过1 MiB"},
};

// substr clamps to the text's length, so a text shorter than the prefix compares a shorter string
// and gives false instead of throwing; an empty prefix always matches.
bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string MqttFailureText(const std::string& reason)
{
    // The exact lookup runs first, so a reason listed in the table is never taken apart by the
    // prefix rules below.
    if (const auto it = kTexts.find(reason); it != kTexts.end())
        return std::string(it->second);
    // Texts with a number in them.
    constexpr std::string_view unknown = "Unknown error code ";
    // Only the prefix is replaced and the rest is kept as it stands: "Unknown error code -3"
    // becomes "未知错误-3".
    if (startsWith(reason, unknown))
        return "未知错误" + reason.substr(unknown.size());
    constexpr std::string_view silent = "no word from the broker for ";
    // Only a trailing unit is rewritten, and only when something comes before it. "no word from
    // the broker for 1500 ms" leaves span "1500 ms", which becomes "1500毫秒", giving
    // "服务器1500毫秒没有回应". A span with neither unit is put in unchanged.
    if (startsWith(reason, silent)) {
        std::string span = reason.substr(silent.size());
        if (span.size() > 3 && span.compare(span.size() - 3, 3, " ms") == 0)
            span.replace(span.size() - 3, 3, "毫秒");
        else if (span.size() > 2 && span.compare(span.size() - 2, 2, " s") == 0)
            span.replace(span.size() - 2, 2, "秒");
        return "服务器" + span + "没有回应";
    }
    // An unknown reason still reaches the status line, in English.
    return reason;
}
