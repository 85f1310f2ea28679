// The session's failure reasons in Chinese: every text this Paho gives for a failure, asked of the
// library itself so that a reworded release shows here, then the session's own texts.
#include <MQTTAsync.h>
#include <MQTTReasonCodes.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "controller/MqttFailureText.h"
#include "session/Scram.h"

namespace {

// Chinese, where English was: some characters beyond ASCII (the names of QoS, MQTT or UTF-8 may
// stay).
bool translated(const std::string& english, const std::string& shown)
{
    return shown != english && std::any_of(shown.begin(), shown.end(), [](char c) {
               return static_cast<unsigned char>(c) >= 0x80;
           });
}

TEST(MqttFailureText, EveryFailureThePahoLibraryNamesIsChinese)
{
    // MQTTAsync's error codes, -1 to -19, and 0 for a DISCONNECT with reason 0.
    for (int code = -19; code <= 0; ++code) {
        const std::string english = MQTTAsync_strerror(code);
        const std::string shown = MqttFailureText(english);
        EXPECT_TRUE(translated(english, shown)) << code << ": " << english << " -> " << shown;
    }
    // The reason codes of a refused CONNACK or SUBACK and of a DISCONNECT (MQTT 5.0 section 2.4).
    for (int reason = 4; reason <= 162; ++reason) {
        const char* english = MQTTReasonCode_toString(static_cast<enum MQTTReasonCodes>(reason));
        if (!english || (reason > 4 && reason < 128))
            continue;
        const std::string shown = MqttFailureText(english);
        EXPECT_TRUE(translated(english, shown)) << reason << ": " << english << " -> " << shown;
    }
}

TEST(MqttFailureText, TheSessionsOwnTexts)
{
    const struct {
        std::string english, chinese;
    } cases[] = {
        {"TCP/TLS connect failure", "无法连接到服务器"},
        {"TCP connect completion failure", "无法连接到服务器"},
        {"CONNACK return code", "服务器拒绝连接"},
        {"Not authorized", "未授权"},
        {"connection lost", "连接中断"},
        {"server proof is incorrect", "服务器身份验证失败"},
        {kScramTooManyIterations, "服务器要求的密钥迭代次数过多"},
        {kScramBadMethod, "服务器的认证方式不是SCRAM-SHA-256"},
        {kScramSendFailed, "认证数据无法发送"},
        {"no word from the broker for 90 s", "服务器90秒没有回应"},
        {"no word from the broker for 300 ms", "服务器300毫秒没有回应"},
        {"packet from the broker larger than 1 MiB", "服务器发来的数据包超过1 MiB"},
        {"Unknown error code -42", "未知错误-42"},
        // Anything else is shown as it came.
        {"a reason of tomorrow's library", "a reason of tomorrow's library"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MqttFailureText(c.english), c.chinese) << c.english;
}

}  // namespace
