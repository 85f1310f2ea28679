/*
 * Derives the verification value from one MD5 context updated four times in sequence, so the
 * digest depends on the order of the updates.
 */
#include "controller/ProxyIdentity.h"

#include "crypto/Md5.h"

std::string VerificationDigest(const std::string& proxyId, const std::string& clientKey)
{
    crypto::Md5 md5;
    md5.update(proxyId);
    md5.update(std::string(proxyId.rbegin(), proxyId.rend()));
    md5.update(clientKey);
    md5.update(std::string(clientKey.rbegin(), clientKey.rend()));
    return md5.hexDigest();
}
