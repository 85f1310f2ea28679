// Registration without a window: the controller's steps in the dialog's order, the picture on the
// terminal and in a user-only PNG that zbarimg reads, the poll that connects once, and the
// requests that keep or replace a code waiting to be bound.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFileInfo>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <sstream>

#include "app/headless/HeadlessRegistration.h"
#include "app/headless/HeadlessView.h"
#include "controller/MainView.h"
#include "support/FakeClock.h"
#include "support/TempDir.h"
#include "support/Zbar.h"

namespace {

using namespace std::chrono_literals;

// Returns only the decoded text; a PNG holding one code decodes to that code plus a trailing
// newline.
std::string zbar(const std::string& path)
{
    return DecodeWithZbar(path).output;
}

class HeadlessRegistrationTest : public testing::Test {
protected:
    // A controller that makes numbered identities; a check endpoint that binds on request.
    HeadlessRegistration::Hooks hooks()
    {
        // Each hook records its step name, so the tests can check both the order and the count of
        // the controller's calls.
        HeadlessRegistration::Hooks h;
        h.clearIdentity = [this] { step("clear"); };
        h.forgetPrinters = [this] { step("forget"); };
        h.makeCode = [this] {
            step("make");
            // The counter goes up before use, so the first code is "id-1|key|signature" and the
            // second is "id-2|key|signature".
            m_proxyId = "id-" + std::to_string(++m_made);
            return m_proxyId + "|key|signature";
        };
        // Returns the last id that makeCode made, which is the id the poll's check receives.
        h.proxyId = [this] { return m_proxyId; };
        h.connect = [this] { step("connect"); };
        h.bound = [this] { step("bound"); };
        return h;
    }
    RegistrationPoll::Check check()
    {
        return [this](const std::string& proxyId, const std::string& code, const StopSignal&) {
            // The poll must pass the code that makeCode built for that same id.
            EXPECT_EQ(code, proxyId + "|key|signature");
            // The third field is the proxy id only while m_bindNow is set; until then it is an
            // empty string.
            return BindingAnswer{1, 200, m_bindNow ? proxyId : std::string()};
        };
    }
    static HeadlessRegistration::Terminal terminal(QrTextStyle style, TerminalSize size,
                                                   bool halfBlocks = true)
    {
        // The size callback always returns the fixed size, so each test decides whether the
        // picture fits.
        return {style, [size] { return size; }, halfBlocks};
    }
    void step(const std::string& name)
    {
        std::lock_guard lock(m_mutex);
        m_steps.push_back(name);
        // Steps can come from the poll's thread, so recording is guarded and notify_all wakes
        // waitForStep.
        m_changed.notify_all();
    }
    std::vector<std::string> steps()
    {
        std::lock_guard lock(m_mutex);
        return m_steps;
    }
    bool waitForStep(const std::string& name)
    {
        std::unique_lock lock(m_mutex);
        // The predicate is checked on every wake. After 5 seconds without the step, this returns
        // false, so the assertion fails instead of hanging.
        return m_changed.wait_for(lock, 5s, [&] {
            return std::find(m_steps.begin(), m_steps.end(), name) != m_steps.end();
        });
    }

    TempDir m_dir{"orvo-register"};
    QString m_png = QString::fromStdString(m_dir.path()) + "/registration.png";
    FakeClock m_clock{1715086800};
    std::ostringstream m_out;
    // Empty Sources and the fake clock; Flush makes the queued lines readable from m_out.
    HeadlessView m_view{m_out, {}, m_clock};
    std::atomic<bool> m_bindNow{false};
    std::string m_proxyId;
    int m_made = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_steps;
};

TEST_F(HeadlessRegistrationTest, ShowsTheCodeAndConnectsOnTheBinding)
{
    HeadlessRegistration registration(m_view, hooks(), check(), m_png,
                                      terminal(QrTextStyle::LightBlocks, {80, 24}), m_clock);
    registration.begin(kRegisterOnStart);
    EXPECT_EQ(registration.code(), "id-1|key|signature");
    m_view.Flush();
    const std::string shown = m_out.str();
    // Block rows of the picture appear because the 80 by 24 terminal fits it and has half blocks.
    EXPECT_NE(shown.find("████ ▄▄▄▄▄ █"), std::string::npos) << shown;
    EXPECT_NE(shown.find("[注册] 二维码图片：" + m_png.toStdString() + "\n"), std::string::npos);
    EXPECT_EQ(shown.find("id-1|key"), std::string::npos) << "the code is no text in the output";
    EXPECT_EQ(zbar(m_png.toStdString()), "id-1|key|signature\n");
    struct stat info = {};
    ASSERT_EQ(stat(m_png.toLocal8Bit().constData(), &info), 0);
    // Only the owner may read or write the picture, because it carries the code.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Another request while the code waits (the watchdog's) keeps it.
    registration.begin(kRegisterOnStart);
    // No second make: the steps below hold a single "make".
    EXPECT_EQ(registration.code(), "id-1|key|signature");

    m_bindNow = true;
    ASSERT_TRUE(waitForStep("bound"));
    // Connect follows make and comes before bound; clear and forget run before a code is made.
    EXPECT_EQ(steps(), (std::vector<std::string>{"clear", "forget", "make", "connect", "bound"}));
    EXPECT_EQ(registration.code(), "");
    EXPECT_FALSE(QFileInfo::exists(m_png)) << "the picture of a bound code is removed";
    m_view.Flush();
    EXPECT_NE(m_out.str().find("[注册] 小程序已扫码绑定成功\n"), std::string::npos);
}

// A terminal too small for the whole picture, or without the half blocks in its character set,
// gets no picture but the way to one.
TEST_F(HeadlessRegistrationTest, ATerminalThatCannotShowThePictureIsToldWhereToSeeIt)
{
    const struct {
        const char* what;
        TerminalSize size;
        bool halfBlocks;
        std::string said;
    } cases[] = {
        {"20 by 24",
         {20, 24},
         true,
         "[注册] 终端窗口放不下二维码（需要33列18行，现有20列24行）：请打开上面的二维码图片，"
         "或放大窗口后运行 OrvoPrintService ctl register\n"},
        {"a GBK terminal",
         {80, 24},
         false,
         "[注册] 终端的字符集画不出二维码：请打开上面的二维码图片，或在 UTF-8 终端里运行 "
         "OrvoPrintService ctl register\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from empty output, so its checks see only its own lines; the PNG path
        // is reused and overwritten.
        m_out.str({});
        HeadlessRegistration registration(m_view, hooks(), check(), m_png,
                                          terminal(QrTextStyle::LightBlocks, c.size, c.halfBlocks),
                                          m_clock);
        registration.begin(kRegisterOnStart);
        m_view.Flush();
        const std::string shown = m_out.str();
        EXPECT_NE(shown.find(c.said), std::string::npos) << shown;
        // No full block anywhere means no picture rows were drawn.
        EXPECT_EQ(shown.find("█"), std::string::npos) << shown;
        // The picture file is still written and decodes to this case's code, so the message's
        // pointer to it holds.
        EXPECT_EQ(zbar(m_png.toStdString()), registration.code() + "\n");
    }
}

TEST_F(HeadlessRegistrationTest, ARemovedBindingGetsANewCode)
{
    // std::nullopt gives no terminal, and the unique_ptr lets the test destroy the registration
    // partway through.
    auto registration = std::make_unique<HeadlessRegistration>(m_view, hooks(), check(), m_png,
                                                               std::nullopt, m_clock);
    registration->begin(kRegisterOnStart);
    // Unlike a start request, a removal replaces the waiting code, so a second clear, forget and
    // make follow.
    registration->begin(kRegisterAfterRemoval);
    EXPECT_EQ(registration->code(), "id-2|key|signature");
    EXPECT_EQ(zbar(m_png.toStdString()), "id-2|key|signature\n");
    m_view.Flush();
    const std::string shown = m_out.str();
    EXPECT_NE(shown.find("[状态] 客户端绑定已通过小程序删除，请重新绑定\n"), std::string::npos);
    EXPECT_EQ(shown.find("█"), std::string::npos) << "no picture on an output that is no terminal";
    EXPECT_EQ(steps(),
              (std::vector<std::string>{"clear", "forget", "make", "clear", "forget", "make"}));
    // Stopped, the poll checks no more: a binding now connects nothing until its thread ends.
    registration->stop();
    m_bindNow = true;
    registration.reset();
    // Still six steps: neither connect nor bound ran after stop, even with the binding available
    // and the destructor run.
    EXPECT_EQ(steps().size(), 6u);
}

}  // namespace
