// The registration code shown as a QR code and proven in the binding check and "proxy_del".
#pragma once

#include <string>

// MD5 hex of registrationKey, proxyId and clientKey.
std::string RegistrationSignature(const std::string& registrationKey, const std::string& proxyId,
                                  const std::string& clientKey);
// "proxyId|clientKey|signature"
std::string RegistrationCode(const std::string& registrationKey, const std::string& proxyId,
                             const std::string& clientKey);
