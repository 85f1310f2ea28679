// The binding check: asks the service's check endpoint whether this agent's identity is bound to
// a shop account, proving knowledge of the registration code with a hash over a nonce and the
// time. The registration dialog polls it until the binding is confirmed; after a refused
// connection it tells whether the shop removed the binding.
#pragma once

#include <string>

#include "controller/SettingsStore.h"
#include "util/Clock.h"

class StopSignal;

struct BindingAnswer {
    int completed = 0;  // 1 when the answer's body was read
    int status = 0;
    std::string body;  // blanks, tabs, carriage returns and line feeds removed from both ends
};

// "http://<check host>:<check port>/orvoprintservice/check"
std::string CheckEndpoint(const ServiceSettings& service);
// Decimal r2 immediately followed by decimal r1.
std::string CheckNonce(unsigned r1, unsigned r2);
// A nonce of two values drawn from the operating system's random source, each 0 to 32767.
std::string MakeCheckNonce();
// Lower-case MD5 hex of proxyId, registrationCode, nonce and timestamp, in this order.
std::string CheckHash(const std::string& proxyId, const std::string& registrationCode,
                      const std::string& nonce, const std::string& timestamp);
// The five request header lines, each ended by "\n".
std::string CheckHeaders(const std::string& proxyId, const std::string& nonce,
                         const std::string& timestamp, const std::string& hash);
// text without blanks, tabs, carriage returns and line feeds at either end.
std::string TrimAnswer(const std::string& text);

// Makes the request. Failures are written to the WEB log in logFolder. A set stop ends the
// request soon, with an answer that was not completed.
BindingAnswer CheckBinding(const ServiceSettings& service, const std::string& proxyId,
                           const std::string& registrationCode, const std::string& logFolder,
                           const Clock& clock = Clock::System(), const StopSignal* stop = nullptr);

// The service confirms the binding: status 200 and exactly the Proxy ID.
bool AnswerSaysBound(const BindingAnswer& answer, const std::string& proxyId);
// The service removed the binding: status 400 or 401 and exactly the Proxy ID.
bool AnswerSaysRemoved(const BindingAnswer& answer, const std::string& proxyId);
