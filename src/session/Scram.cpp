/*
 * Runs one SCRAM-SHA-256 exchange for each MQTT connection attempt. ScramClientFirst records the
 * attempt's identity and a fresh nonce, and returns the CONNECT properties. OnAuth answers the
 * server's challenge: it derives the salted password with PBKDF2 and sends the client-final
 * message through the ScramPeer. ScramCheckServerFinal then checks the server's signature in the
 * CONNACK. These steps share the exchange's texts under m_mutex, and each failure goes to the peer
 * only after the lock is released; Stop sets an atomic flag handed to the key derivation, ending
 * it without an answer or a failure.
 */
#include "session/Scram.h"

#include <algorithm>

#include "crypto/Base64.h"
#include "crypto/Bytes.h"
#include "crypto/HmacSha256.h"
#include "crypto/Md5.h"
#include "crypto/Pbkdf2.h"
#include "crypto/Sha256.h"
#include "session/RegistrationCode.h"
#include "util/RandomText.h"
#include "util/StringUtil.h"

namespace {

// Characters of RandomText in each fresh client nonce.
constexpr int kNonceLength = 16;
// SHA-256's output size; hex-encoded, the salted password becomes 64 characters.
constexpr int kSaltedPasswordBytes = 32;

// The value of a string or binary property, or empty when the list lacks it.
std::string propertyText(MQTTProperties* properties, enum MQTTPropertyCodes code)
{
    // A missing list, property or data pointer all give an empty result, which the callers' method
    // check then refuses.
    if (!properties)
        return {};
    const MQTTProperty* property = MQTTProperties_getProperty(properties, code);
    if (!property || !property->value.data.data)
        return {};
    return std::string(property->value.data.data, static_cast<size_t>(property->value.data.len));
}

}  // namespace

std::string ScramPassword(const std::string& registrationKey, const std::string& proxyId,
                          const std::string& clientKey)
{
    crypto::Md5 md5(clientKey);
    // MD5 over clientKey and then the 32-character hex signature, with no separator between them.
    md5.update(RegistrationSignature(registrationKey, proxyId, clientKey));
    return md5.hexDigest();
}

ScramExchange::ScramExchange(ScramPeer& peer) : m_peer(peer) {}

ScramExchange::~ScramExchange()
{
    // The key material outlives the attempt only as long as this object.
    std::fill(m_saltedPasswordKey.begin(), m_saltedPasswordKey.end(), '\0');
    std::fill(m_clientKey.begin(), m_clientKey.end(), '\0');
}

PropertyList ScramExchange::ScramClientFirst(const SessionCredentials& identity)
{
    return ScramClientFirst(identity, RandomText(kNonceLength));
}

PropertyList ScramExchange::ScramClientFirst(const SessionCredentials& identity,
                                             const std::string& clientNonce)
{
    std::string data;
    {
        std::lock_guard lock(m_mutex);
        // The attempt authenticates, and on success stores, the identity it started with, even if
        // the registration dialog makes a new one meanwhile.
        m_proxyId = identity.proxyId;
        m_clientKey = identity.clientKey;
        m_registrationKey = identity.registrationKey;
        m_clientNonce = clientNonce;
        // Example: proxyId "p1" and nonce "abc" give "n=p1,r=abc", and the CONNECT data
        // "n,,n=p1,r=abc".
        m_clientFirstBare = "n=" + m_proxyId + ",r=" + m_clientNonce;
        m_serverFirst.clear();
        m_clientFinalWithoutProof.clear();
        m_clientFinal.clear();
        // Emptying the salted key keeps ScramCheckServerFinal from accepting any proof until this
        // attempt's challenge has been answered.
        m_saltedPasswordKey.clear();
        // "n,,": no channel binding, no authorisation identity.
        data = "n,," + m_clientFirstBare;
    }
    PropertyList properties;
    properties.Add(MQTTPROPERTY_CODE_AUTHENTICATION_METHOD, kScramMethod);
    properties.Add(MQTTPROPERTY_CODE_AUTHENTICATION_DATA, data);
    return properties;
}

int ScramExchange::OnAuth(void* context, MQTTProperties* properties,
                          enum MQTTReasonCodes reasonCode)
{
    // Any reason code other than 24, continue authentication, ends the attempt.
    if (reasonCode != MQTTREASONCODE_CONTINUE_AUTHENTICATION) {
        fail(kScramBadNonce);
        return 0;
    }
    const std::string method = propertyText(properties, MQTTPROPERTY_CODE_AUTHENTICATION_METHOD);
    const std::string serverFirst = propertyText(properties, MQTTPROPERTY_CODE_AUTHENTICATION_DATA);

    std::string clientFinal;
    std::string failure;
    {
        std::lock_guard lock(m_mutex);
        // The lock is held through the key derivation. Stop needs no lock because m_stop is
        // atomic, so it can still interrupt the derivation.
        failure = answerChallengeLocked(method, serverFirst, clientFinal);
    }
    if (!failure.empty()) {
        fail(failure);
        return 0;
    }
    // No failure and no answer means the derivation was stopped: the attempt is being retired, so
    // nothing is sent or reported.
    if (clientFinal.empty())
        return 0;  // stopped

    PropertyList answer;
    answer.Add(MQTTPROPERTY_CODE_AUTHENTICATION_DATA, clientFinal);
    answer.Add(MQTTPROPERTY_CODE_AUTHENTICATION_METHOD, kScramMethod);
    // answer must outlive this call, because the view that get() returns points into its strings.
    if (m_peer.SendAuth(context, *answer.get()) != 0) {
        fail(kScramSendFailed);
        return 0;
    }
    return 1;
}

std::string ScramExchange::answerChallengeLocked(const std::string& method,
                                                 const std::string& serverFirst,
                                                 std::string& clientFinal)
{
    // Kept even on failure, because the auth message embeds the server-first text verbatim.
    m_serverFirst = serverFirst;
    if (method != kScramMethod)
        return kScramBadMethod;
    const std::string serverNonce = GetAttrValue(serverFirst, "r");
    // "biws" is the base64 of the "n,," header, and the answer echoes the server's full nonce.
    m_clientFinalWithoutProof = "c=biws,r=" + serverNonce;
    // Example: client nonce "abc" accepts the server nonce "abcXYZ" and refuses "xyz".
    if (!serverNonce.starts_with(m_clientNonce))
        return kScramBadNonce;

    // Example: "n=p1,r=abc" + "r=abcXYZ,s=...,i=4096" + "c=biws,r=abcXYZ", joined with nothing
    // between them.
    const std::string authMessage = m_clientFirstBare + m_serverFirst + m_clientFinalWithoutProof;
    const std::string password = ScramPassword(m_registrationKey, m_proxyId, m_clientKey);
    // An undecodable salt is empty and a count without digits is 0: the answer is still sent,
    // and the server refuses it.
    const std::string salt = crypto::base64Decode(GetAttrValue(serverFirst, "s"));
    const int iterations = ReadDecimal(GetAttrValue(serverFirst, "i"));
    // Checked before the derivation starts, so an oversized count costs no work.
    if (iterations > kScramMaxIterations)
        return kScramTooManyIterations;
    const std::string salted =
        crypto::pbkdf2HmacSha256(password, salt, iterations, kSaltedPasswordBytes, &m_stop);
    if (salted.empty())
        return {};
    m_saltedPasswordKey = crypto::hexEncode(salted, true);

    // The 64-character hex text, not the 32 raw bytes, keys both HMACs: the service does the same.
    const std::string clientKey = crypto::hmacSha256("Client Key", m_saltedPasswordKey);
    const std::string storedKey = crypto::sha256(clientKey);
    const std::string clientSignature = crypto::hmacSha256(authMessage, storedKey);
    // The proof is ClientKey XOR ClientSignature; a server that holds StoredKey can recover
    // ClientKey from it and hash it to check.
    const std::string proof = crypto::xorBytes(clientKey, clientSignature);
    m_clientFinal = m_clientFinalWithoutProof + ",p=" + crypto::base64Encode(proof);
    clientFinal = m_clientFinal;
    return {};
}

int ScramExchange::ScramCheckServerFinal(MQTTProperties* connackProperties)
{
    const std::string method =
        propertyText(connackProperties, MQTTPROPERTY_CODE_AUTHENTICATION_METHOD);
    const std::string serverFinal =
        propertyText(connackProperties, MQTTPROPERTY_CODE_AUTHENTICATION_DATA);
    if (method != kScramMethod) {
        fail(kScramBadMethod);
        return 0;
    }

    bool proven = false;
    {
        std::lock_guard lock(m_mutex);
        // Without our answer to a challenge the salted password is unknown here, and a server
        // that skipped the challenge could "prove" an empty key: that is no proof.
        if (!m_saltedPasswordKey.empty()) {
            const std::string authMessage =
                m_clientFirstBare + m_serverFirst + m_clientFinalWithoutProof;
            const std::string serverKey = crypto::hmacSha256("Server Key", m_saltedPasswordKey);
            const std::string serverSignature = crypto::hmacSha256(authMessage, serverKey);
            // The base64 texts are compared, so "v" must be encoded exactly as base64Encode writes
            // it.
            proven = crypto::constantTimeEquals(crypto::base64Encode(serverSignature),
                                                GetAttrValue(serverFinal, "v"));
        }
    }
    if (!proven) {
        fail(kScramBadProof);
        return 0;
    }
    return 1;
}

void ScramExchange::Stop()
{
    // The flag stays set, so every later derivation of this exchange stops as well.
    m_stop = true;
}

SessionCredentials ScramExchange::Identity() const
{
    std::lock_guard lock(m_mutex);
    return {m_proxyId, m_clientKey, m_registrationKey};
}

std::string ScramExchange::ClientNonce() const
{
    std::lock_guard lock(m_mutex);
    return m_clientNonce;
}

std::string ScramExchange::ClientFirstBare() const
{
    std::lock_guard lock(m_mutex);
    return m_clientFirstBare;
}

std::string ScramExchange::ClientFinal() const
{
    std::lock_guard lock(m_mutex);
    return m_clientFinal;
}

void ScramExchange::fail(const std::string& text)
{
    // Every caller releases m_mutex first, so the peer's disconnect runs without the exchange's
    // lock held.
    m_peer.FailAuthentication(text);
}
