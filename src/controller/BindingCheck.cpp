/*
 * Performs the binding check as one HTTP GET. A fresh nonce and the current time are hashed with
 * MD5 together with the Proxy ID and the registration code, and all of them are sent in request
 * headers. The trimmed body of the answer is then judged by two predicates that compare it with
 * the Proxy ID.
 */
#include "controller/BindingCheck.h"

#include <cstdint>

#include "crypto/Md5.h"
#include "print/HttpGet.h"
#include "util/RandomText.h"

std::string CheckEndpoint(const ServiceSettings& service)
{
    return "http://" + service.checkHost + ":" + std::to_string(service.checkPort) +
           "/orvoprintservice/check";
}

std::string CheckNonce(unsigned r1, unsigned r2)
{
    // For example, r1 = 12 and r2 = 345 give "34512".
    return std::to_string(r2) + std::to_string(r1);
}

std::string MakeCheckNonce()
{
    // The service knows the nonce as two numbers of the classic rand() range; drawing them from
    // the system's source keeps that form without making them predictable from the clock.
    const unsigned r1 = RandomBelow(32768);
    const unsigned r2 = RandomBelow(32768);
    return CheckNonce(r1, r2);
}

std::string CheckHash(const std::string& proxyId, const std::string& registrationCode,
                      const std::string& nonce, const std::string& timestamp)
{
    crypto::Md5 md5(proxyId);
    md5.update(registrationCode);
    md5.update(nonce);
    md5.update(timestamp);
    return md5.hexDigest();
}

std::string CheckHeaders(const std::string& proxyId, const std::string& nonce,
                         const std::string& timestamp, const std::string& hash)
{
    return "User-Agent: OrvoPrintService 1.0\n"
           "ORVO_CLIENT_ID: " +
           proxyId +
           "\n"
           "ORVO_NONCE: " +
           nonce +
           "\n"
           "ORVO_TIMESTAMP: " +
           timestamp +
           "\n"
           "ORVO_HASH: " +
           hash + "\n";
}

std::string TrimAnswer(const std::string& text)
{
    const char* const kBlank = " \t\r\n";
    const size_t first = text.find_first_not_of(kBlank);
    // Empty or all-blank text gives an empty string.
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(kBlank);
    // For example, " id\r\n" has first = 1 and last = 2, so the result is "id".
    return text.substr(first, last - first + 1);
}

BindingAnswer CheckBinding(const ServiceSettings& service, const std::string& proxyId,
                           const std::string& registrationCode, const std::string& logFolder,
                           const Clock& clock, const StopSignal* stop)
{
    const std::string nonce = MakeCheckNonce();
    // The service reads the time as a signed 32-bit number.
    const std::string timestamp = std::to_string(static_cast<int32_t>(clock.Now()));
    const std::string hash = CheckHash(proxyId, registrationCode, nonce, timestamp);

    CHttpGet http(clock);
    http.SetFolder(logFolder);
    http.SetExtraCaFile(service.extraCaFile);
    http.SetStopSignal(stop);
    BindingAnswer answer;
    std::string body;
    int status = 0;
    // The answer is filled only when the body was read. Otherwise completed and status stay 0 and
    // the body stays empty, so both predicates below return false.
    if (http.GetToMemory(CheckEndpoint(service), CheckHeaders(proxyId, nonce, timestamp, hash),
                         body, status)) {
        answer.completed = 1;
        answer.status = status;
        answer.body = TrimAnswer(body);
    }
    return answer;
}

bool AnswerSaysBound(const BindingAnswer& answer, const std::string& proxyId)
{
    // Rejecting an empty Proxy ID keeps an empty body from counting as a match.
    return answer.completed && answer.status == 200 && !proxyId.empty() && answer.body == proxyId;
}

bool AnswerSaysRemoved(const BindingAnswer& answer, const std::string& proxyId)
{
    // Status 200 with a different body, or any other status, satisfies neither predicate.
    return answer.completed && (answer.status == 400 || answer.status == 401) && !proxyId.empty() &&
           answer.body == proxyId;
}
