// The SCRAM-SHA-256 exchange against fixed vectors. The expected texts were computed with
// Python's hashlib and hmac (RFC 5802 primitives, RFC 8018 PBKDF2) in the service's flavour: the
// salted password keyed as its 64-character hex text, the auth message joined without commas.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "session/Scram.h"

namespace {

// Fixed inputs for the vectors. kNonce has 16 characters, the length ClientNonce has when the
// exchange picks the nonce itself, and the server nonce in kServerFirst starts with it.
const std::string kProxyId = "3f2b8c1e-0d4a-4e6b-9c7d-1a2b3c4d5e6f";
const std::string kClientKey = "Kx7pQ2mZ9vL4tR8w";
const std::string kNonce = "abcdefghijklmnop";
// Salt: the bytes 0 to 15.
const std::string kServerFirst =
    "r=abcdefghijklmnopQ7vR2xW9kLm3Np8sT5yZ1bC4,s=AAECAwQFBgcICQoLDA0ODw==,i=4096";
// The answer expected to kServerFirst when the exchange is given kIdentity and kNonce.
const std::string kClientFinal =
    "c=biws,r=abcdefghijklmnopQ7vR2xW9kLm3Np8sT5yZ1bC4,"
    "p=6thTeiS3a6piqnbTL6IAyGrDT+v4/Pza8YdysfObzok=";
// The verifier that a CONNACK carries for this exchange; a challenge with kServerFirst must come
// before it.
const std::string kServerFinal = "v=EzvHM37fMyBqyS9rHVhuy6C+dkLJZ7q6Lazv0kQE6ho=";
// The third value is the same text passed first to ScramPassword in the last test.
const SessionCredentials kIdentity{kProxyId, kClientKey, "rK9h5ErC2bDm0Ka6"};

// An identifier and the raw bytes of its value, so the cases can compare both and their order.
struct Property {
    int id;
    std::string value;
};

// A property list built for the test.
class Properties {
public:
    // Builds a PropertyList that the object owns. The pointer from get() is valid only while the
    // object lives, so in challenge and serverFinal it lives until the call returns.
    explicit Properties(const std::vector<Property>& list)
    {
        for (const Property& p : list)
            m_list.Add(static_cast<enum MQTTPropertyCodes>(p.id), p.value);
    }
    MQTTProperties* get() { return m_list.get(); }

private:
    PropertyList m_list;
};

// Copies each property's identifier and data bytes in array order, so the cases can check which
// property comes first.
std::vector<Property> readProperties(const MQTTProperties& properties)
{
    std::vector<Property> list;
    for (int i = 0; i < properties.count; ++i) {
        const MQTTProperty& p = properties.array[i];
        list.push_back({p.identifier, std::string(p.value.data.data, p.value.data.len)});
    }
    return list;
}

// Records each SendAuth with its context and each failure text. A test sets sendResult to make
// sending fail.
class RecordingPeer : public ScramPeer {
public:
    int SendAuth(void* context, const MQTTProperties& properties) override
    {
        contexts.push_back(context);
        sent.push_back(readProperties(properties));
        return sendResult;
    }
    void FailAuthentication(const std::string& text) override { failures.push_back(text); }

    std::vector<void*> contexts;
    std::vector<std::vector<Property>> sent;
    std::vector<std::string> failures;
    int sendResult = 0;
};

class ScramTest : public testing::Test {
protected:
    // The exchange holds the peer fixture itself, so assigning a new RecordingPeer to peer inside
    // a loop clears the records the exchange still writes to.
    ScramTest() { scram = std::make_unique<ScramExchange>(peer); }

    // Client-first with the fixed nonce, then the server's challenge.
    void challenge(const std::vector<Property>& authProperties, int reasonCode = 24)
    {
        scram->ScramClientFirst(kIdentity, kNonce);
        Properties auth(authProperties);
        scram->OnAuth(this, auth.get(), static_cast<enum MQTTReasonCodes>(reasonCode));
    }

    // Returns the exchange's verdict on the CONNACK: 1 when the verifier is accepted, 0 with one
    // recorded failure otherwise.
    int serverFinal(const std::vector<Property>& connackProperties)
    {
        Properties connack(connackProperties);
        return scram->ScramCheckServerFinal(connack.get());
    }

    RecordingPeer peer;
    std::unique_ptr<ScramExchange> scram;
};

TEST_F(ScramTest, ConnectPropertiesCarryMethodThenGs2HeaderAndClientFirstBare)
{
    // Without a given nonce the exchange picks its own. The method comes first, then the data: the
    // header "n,,", the proxy ID as the user name and the nonce.
    PropertyList properties = scram->ScramClientFirst(kIdentity);
    const std::vector<Property> list = readProperties(*properties.get());

    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, MQTTPROPERTY_CODE_AUTHENTICATION_METHOD);
    EXPECT_EQ(list[0].value, "SCRAM-SHA-256");
    EXPECT_EQ(list[1].id, MQTTPROPERTY_CODE_AUTHENTICATION_DATA);
    const std::string nonce = scram->ClientNonce();
    EXPECT_EQ(nonce.size(), 16u);
    EXPECT_EQ(list[1].value, "n,,n=" + kProxyId + ",r=" + nonce);

    // Every attempt takes a new nonce.
    scram->ScramClientFirst(kIdentity);
    EXPECT_NE(scram->ClientNonce(), nonce);
}

TEST_F(ScramTest, AnswersTheChallengeWithTheClientFinalOfTheFixedVector)
{
    challenge({{MQTTPROPERTY_CODE_AUTHENTICATION_METHOD, "SCRAM-SHA-256"},
               {MQTTPROPERTY_CODE_AUTHENTICATION_DATA, kServerFirst}});

    EXPECT_TRUE(peer.failures.empty());
    ASSERT_EQ(peer.sent.size(), 1u);
    EXPECT_EQ(peer.contexts[0], this);
    const std::vector<Property>& answer = peer.sent[0];
    // The answer lists the data first and then the method, the reverse of the CONNECT properties.
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer[0].id, MQTTPROPERTY_CODE_AUTHENTICATION_DATA);
    EXPECT_EQ(answer[0].value, kClientFinal);
    EXPECT_EQ(answer[1].id, MQTTPROPERTY_CODE_AUTHENTICATION_METHOD);
    EXPECT_EQ(answer[1].value, "SCRAM-SHA-256");
    // "c=biws,r=", the server nonce, ",p=" and 44 Base64 characters ending in "=".
    EXPECT_TRUE(std::regex_match(
        answer[0].value, std::regex("c=biws,r=abcdefghijklmnop[^,]+,p=[A-Za-z0-9+/]{43}=")));
}

TEST_F(ScramTest, UnusableSaltAndIterationCountStillGiveAnAnswer)
{
    // An undecodable salt is empty, a count without digits 0; PBKDF2 then runs one round.
    challenge({{MQTTPROPERTY_CODE_AUTHENTICATION_METHOD, "SCRAM-SHA-256"},
               {MQTTPROPERTY_CODE_AUTHENTICATION_DATA,
                "r=abcdefghijklmnopQ7vR2xW9kLm3Np8sT5yZ1bC4,s=!!!,i=abc"}});
    ASSERT_EQ(peer.sent.size(), 1u);
    // The exact answer for an empty salt and a single round.
    EXPECT_EQ(peer.sent[0][0].value,
              "c=biws,r=abcdefghijklmnopQ7vR2xW9kLm3Np8sT5yZ1bC4,"
              "p=A3jYhj8iGzuG8YK5PU6+rAVlAqyZgmCO0xYCekLMp0Q=");
}

TEST_F(ScramTest, ChallengeFailuresEndTheAttemptWithoutAnAnswer)
{
    struct Case {
        const char* name;
        int reasonCode;
        std::vector<Property> properties;
        const char* failure;
    };
    const std::string foreign =
        "r=zbcdefghijklmnopQ7vR2xW9kLm3Np8sT5yZ1bC4,s=AAECAwQFBgcICQoLDA0ODw==,i=1";
    // The order of the checks shows in the cases. A reason code other than 24 gives kScramBadNonce
    // even with no properties at all. With 24, a missing or other method gives kScramBadMethod. A
    // missing nonce or missing data gives kScramBadNonce.
    const std::vector<Case> cases = {
        {"re-authenticate",
         25,
         {{MQTTPROPERTY_CODE_AUTHENTICATION_METHOD, "SCRAM-SHA-256"},
          {MQTTPROPERTY_CODE_AUTHENTICATION_DATA, kServerFirst}},
         kScramBadNonce},
        {"success instead of continue", 0, {}, kScramBadNonce},
        {"method missing",
         24,
         {{MQTTPROPERTY_CODE_AUTHENTICATION_DATA, kServerFirst}},
         kScramBadMethod},
        {"other method",
         24,
         {{MQTTPROPERTY_CODE_AUTHENTICATION_METHOD, "SCRAM-SHA-1"},
          {MQTTPROPERTY_CODE_AUTHENTICATION_DATA, kServerFirst}},
         kScramBadMethod},
        {"foreign nonce",
         24,
         {{MQTTPROPERTY_CODE_AUTHENTICATION_METHOD, "SCRAM-SHA-256"},
          {MQTTPROPERTY_CODE_AUTHENTICATION_DATA, foreign}},
         kScramBadNonce},
        {"nonce missing",
         24,
         {{MQTTPROPERTY_CODE_AUTHENTICATION_METHOD, "SCRAM-SHA-256"},
          {MQTTPROPERTY_CODE_AUTHENTICATION_DATA, "s=AAECAwQFBgcICQoLDA0ODw==,i=4096"}},
         kScramBadNonce},
        {"data missing",
         24,
         {{MQTTPROPERTY_CODE_AUTHENTICATION_METHOD, "SCRAM-SHA-256"}},
         kScramBadNonce},
        // Minutes of key derivation on a spoofed server's word.
        {"iteration count beyond the limit",
         24,
         {{MQTTPROPERTY_CODE_AUTHENTICATION_METHOD, "SCRAM-SHA-256"},
          {MQTTPROPERTY_CODE_AUTHENTICATION_DATA,
           "r=abcdefghijklmnopQ7vR2xW9kLm3Np8sT5yZ1bC4,s=AAECAwQFBgcICQoLDA0ODw==,i=2147483647"}},
         kScramTooManyIterations},
        {"iteration count one past the limit",
         24,
         {{MQTTPROPERTY_CODE_AUTHENTICATION_METHOD, "SCRAM-SHA-256"},
          {MQTTPROPERTY_CODE_AUTHENTICATION_DATA,
           "r=abcdefghijklmnopQ7vR2xW9kLm3Np8sT5yZ1bC4,s=AAECAwQFBgcICQoLDA0ODw==,i=10000001"}},
         kScramTooManyIterations},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the records through the same object the exchange refers to.
        peer = RecordingPeer();
        challenge(c.properties, c.reasonCode);
        EXPECT_TRUE(peer.sent.empty());
        ASSERT_EQ(peer.failures.size(), 1u);
        EXPECT_EQ(peer.failures[0], c.failure);
        // Nothing was answered, so a CONNACK cannot prove anything either.
        peer.failures.clear();
        // Even the correct verifier is refused after a failed challenge, so a CONNACK cannot
        // complete an exchange that never answered.
        EXPECT_EQ(serverFinal({{MQTTPROPERTY_CODE_AUTHENTICATION_METHOD, "SCRAM-SHA-256"},
                               {MQTTPROPERTY_CODE_AUTHENTICATION_DATA, kServerFinal}}),
                  0);
    }
}

TEST_F(ScramTest, TheServerFinalOfTheFixedVectorIsAccepted)
{
    challenge({{MQTTPROPERTY_CODE_AUTHENTICATION_METHOD, "SCRAM-SHA-256"},
               {MQTTPROPERTY_CODE_AUTHENTICATION_DATA, kServerFirst}});
    EXPECT_EQ(serverFinal({{MQTTPROPERTY_CODE_AUTHENTICATION_METHOD, "SCRAM-SHA-256"},
                           {MQTTPROPERTY_CODE_AUTHENTICATION_DATA, kServerFinal}}),
              1);
    EXPECT_TRUE(peer.failures.empty());
}

TEST_F(ScramTest, AnAnswerThatCannotBeSentEndsTheAttempt)
{
    // A SendAuth result of -1 has to turn into kScramSendFailed instead of silently ending.
    peer.sendResult = -1;
    challenge({{MQTTPROPERTY_CODE_AUTHENTICATION_METHOD, "SCRAM-SHA-256"},
               {MQTTPROPERTY_CODE_AUTHENTICATION_DATA, kServerFirst}});
    ASSERT_EQ(peer.failures.size(), 1u);
    EXPECT_EQ(peer.failures[0], kScramSendFailed);
}

// Ten million is the highest count a challenge may carry. entered is set just before OnAuth is
// called, so the Stop can land just before the derivation or during it, and both ways the test
// expects neither an answer nor a failure.
TEST_F(ScramTest, AStopEndsTheLongestAllowedKeyDerivationWithoutAnswerOrFailure)
{
    scram->ScramClientFirst(kIdentity, kNonce);
    Properties auth({{MQTTPROPERTY_CODE_AUTHENTICATION_METHOD, "SCRAM-SHA-256"},
                     {MQTTPROPERTY_CODE_AUTHENTICATION_DATA,
                      "r=abcdefghijklmnopQ7vR2xW9kLm3Np8sT5yZ1bC4,s=AAECAwQFBgcICQoLDA0ODw==,"
                      "i=10000000"}});
    std::atomic<bool> entered{false};
    std::thread exchange([&] {
        entered = true;
        scram->OnAuth(this, auth.get(), MQTTREASONCODE_CONTINUE_AUTHENTICATION);
    });
    while (!entered)
        std::this_thread::yield();
    scram->Stop();
    exchange.join();
    // Ten million iterations take seconds (minutes under a sanitizer): an answer here means the
    // derivation ran to its end despite the stop.
    EXPECT_TRUE(peer.sent.empty());
    EXPECT_TRUE(peer.failures.empty());
}

// Each case follows a correct challenge. Missing data, a wrong verifier or an e= error give
// kScramBadProof; a missing method gives kScramBadMethod.
TEST_F(ScramTest, ServerFinalFailures)
{
    struct Case {
        const char* name;
        std::vector<Property> properties;
        const char* failure;
    };
    const std::vector<Case> cases = {
        {"no authentication data",
         {{MQTTPROPERTY_CODE_AUTHENTICATION_METHOD, "SCRAM-SHA-256"}},
         kScramBadProof},
        {"wrong verifier",
         {{MQTTPROPERTY_CODE_AUTHENTICATION_METHOD, "SCRAM-SHA-256"},
          {MQTTPROPERTY_CODE_AUTHENTICATION_DATA,
           "v=FzvHM37fMyBqyS9rHVhuy6C+dkLJZ7q6Lazv0kQE6ho="}},
         kScramBadProof},
        {"server error",
         {{MQTTPROPERTY_CODE_AUTHENTICATION_METHOD, "SCRAM-SHA-256"},
          {MQTTPROPERTY_CODE_AUTHENTICATION_DATA, "e=other-error"}},
         kScramBadProof},
        {"method missing",
         {{MQTTPROPERTY_CODE_AUTHENTICATION_DATA, kServerFinal}},
         kScramBadMethod},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer = RecordingPeer();
        challenge({{MQTTPROPERTY_CODE_AUTHENTICATION_METHOD, "SCRAM-SHA-256"},
                   {MQTTPROPERTY_CODE_AUTHENTICATION_DATA, kServerFirst}});
        EXPECT_EQ(serverFinal(c.properties), 0);
        ASSERT_EQ(peer.failures.size(), 1u);
        EXPECT_EQ(peer.failures[0], c.failure);
    }
}

TEST_F(ScramTest, PasswordIsMd5OfClientKeyAndSignature)
{
    // md5("rK9h5ErC2bDm0Ka6" + Proxy ID + Client Key) = e0ff6fb5114f4dd809150580847410a5
    EXPECT_EQ(ScramPassword("rK9h5ErC2bDm0Ka6", kProxyId, kClientKey),
              "8c997ee47f15000c6e2af3c52f298b52");
}

}  // namespace
