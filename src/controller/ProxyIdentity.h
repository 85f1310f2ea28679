// The agent's identity towards the cloud service.
#pragma once

#include <string>

struct ProxyIdentity {
    std::string proxyId;       // lower-case GUID text
    std::string clientKey;     // 16 random characters; the agent's secret
    std::string verification;  // integrity digest of the two, only stored and compared
};

// MD5 of proxyId, proxyId reversed, clientKey and clientKey reversed, as lower-case hex.
std::string VerificationDigest(const std::string& proxyId, const std::string& clientKey);
