// A gtest fixture on one StopRig (cloud stand-in, private CUPS, HTTP test server) for the whole
// suite and a fresh agent in a fresh profile for each test; the agent's output and the servers'
// logs are shown when a test fails. Base is testing::Test or a TestWithParam.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>

#include "support/AgentStopStates.h"
#include "support/HeadlessAgentProcess.h"

template <typename Base = testing::Test>
class StopRigSuite : public Base {
protected:
    static void SetUpTestSuite()
    {
        s_rig = new StopRig();
        if (!s_rig->up(s_rigError))
            std::cerr << s_rigError << "\n";
    }
    static void TearDownTestSuite()
    {
        delete s_rig;
        s_rig = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_rigError.empty()) << s_rigError;
        m_agent = std::make_unique<HeadlessAgentProcess>(s_rig->cloud().Service());
    }
    void TearDown() override
    {
        if (this->HasFailure()) {
            const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
            std::cerr << "---- agent (" << test->name()
                      << (test->value_param() ? std::string(" ") + test->value_param() : "")
                      << ")\n"
                      << (m_agent ? m_agent->output() : std::string()) << s_rig->logs();
        }
        m_agent.reset();
        s_rig->reset();
    }

    static inline StopRig* s_rig = nullptr;
    static inline std::string s_rigError;
    std::unique_ptr<HeadlessAgentProcess> m_agent;
};
