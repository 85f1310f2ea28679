// The agent's identity towards the service while it runs: the Proxy ID and Client Key that the
// session proves, the key the registration code is signed with, and the shop the service says the
// identity is bound to. Read by the session's threads and the windows alike.
#pragma once

#include <mutex>
#include <string>

#include "session/SessionHost.h"

// As the service's "login_info" tells it.
struct BoundShop {
    int enterpriseId = 0;
    std::string enterpriseName;
    int branchId = 0;
    std::string branchName;
};

class AgentIdentity {
public:
    explicit AgentIdentity(std::string registrationKey);

    std::string ProxyId() const;
    std::string ClientKey() const;
    void SetIdentity(const std::string& proxyId, const std::string& clientKey);
    void ClearIdentity();
    // What a connection attempt authenticates.
    SessionCredentials Credentials() const;
    // "proxyId|clientKey|signature"; makes a new Proxy ID and Client Key when they are empty.
    std::string MakeRegistrationCode();

    BoundShop Shop() const;
    void SetShop(BoundShop shop);

private:
    const std::string m_registrationKey;
    mutable std::mutex m_mutex;
    std::string m_proxyId;
    std::string m_clientKey;
    BoundShop m_shop;
};
