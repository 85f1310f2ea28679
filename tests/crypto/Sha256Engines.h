// Runs a parameterised test once per SHA-256 engine: always the portable code, and the SHA-NI
// code where the processor has it (skipped elsewhere), whatever the process would choose itself.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "crypto/Sha256Engine_p.h"

class Sha256EngineTest : public ::testing::TestWithParam<crypto::detail::Sha256Engine> {
protected:
    void SetUp() override
    {
        m_previous = crypto::detail::sha256Engine();
        if (!crypto::detail::setSha256Engine(GetParam()))
            GTEST_SKIP() << "this processor has no SHA extensions";
    }
    void TearDown() override { crypto::detail::setSha256Engine(m_previous); }

private:
    crypto::detail::Sha256Engine m_previous = crypto::detail::Sha256Engine::Portable;
};

inline std::string sha256EngineName(
    const ::testing::TestParamInfo<crypto::detail::Sha256Engine>& info)
{
    return info.param == crypto::detail::Sha256Engine::ShaNi ? "ShaNi" : "Portable";
}

#define ORVO_FOR_EACH_SHA256_ENGINE(suite)                                             \
    INSTANTIATE_TEST_SUITE_P(Engines, suite,                                           \
                             ::testing::Values(crypto::detail::Sha256Engine::Portable, \
                                               crypto::detail::Sha256Engine::ShaNi),   \
                             sha256EngineName)
