/*
 * Keeps the identity fields behind one mutex. Each getter returns a copy, so callers never hold
 * references into the shared state. MakeRegistrationCode fills in a missing Proxy ID or Client Key
 * on first use.
 */
#include "controller/AgentIdentity.h"

#include "session/RegistrationCode.h"
#include "util/Guid.h"
#include "util/RandomText.h"

AgentIdentity::AgentIdentity(std::string registrationKey)
    : m_registrationKey(std::move(registrationKey))
{
}

std::string AgentIdentity::ProxyId() const
{
    std::lock_guard lock(m_mutex);
    return m_proxyId;
}

std::string AgentIdentity::ClientKey() const
{
    std::lock_guard lock(m_mutex);
    return m_clientKey;
}

void AgentIdentity::SetIdentity(const std::string& proxyId, const std::string& clientKey)
{
    std::lock_guard lock(m_mutex);
    m_proxyId = proxyId;
    m_clientKey = clientKey;
}

void AgentIdentity::ClearIdentity()
{
    // Clearing touches neither the registration key nor the shop.
    SetIdentity({}, {});
}

SessionCredentials AgentIdentity::Credentials() const
{
    std::lock_guard lock(m_mutex);
    // All three fields are read under one lock, so a credential set never mixes an old Proxy ID
    // with a new key.
    return {m_proxyId, m_clientKey, m_registrationKey};
}

std::string AgentIdentity::MakeRegistrationCode()
{
    std::lock_guard lock(m_mutex);
    // Existing values are kept, so repeated calls give the same code until the identity is
    // cleared.
    if (m_proxyId.empty())
        m_proxyId = MakeGuidText("");
    if (m_clientKey.empty())
        m_clientKey = RandomText(16);
    return RegistrationCode(m_registrationKey, m_proxyId, m_clientKey);
}

BoundShop AgentIdentity::Shop() const
{
    std::lock_guard lock(m_mutex);
    return m_shop;
}

void AgentIdentity::SetShop(BoundShop shop)
{
    std::lock_guard lock(m_mutex);
    m_shop = std::move(shop);
}
