/*
 * Computes the registration signature as the MD5 hex of the registration key, proxy id and client
 * key, and the registration code, which joins proxy id, client key and signature with "|".
 */
#include "session/RegistrationCode.h"

#include "crypto/Md5.h"

std::string RegistrationSignature(const std::string& registrationKey, const std::string& proxyId,
                                  const std::string& clientKey)
{
    crypto::Md5 md5(registrationKey);
    md5.update(proxyId);
    md5.update(clientKey);
    return md5.hexDigest();
}

std::string RegistrationCode(const std::string& registrationKey, const std::string& proxyId,
                             const std::string& clientKey)
{
    return proxyId + "|" + clientKey + "|" +
           RegistrationSignature(registrationKey, proxyId, clientKey);
}
