// The watch of what the shared printers report: the lists read the last round without asking the
// spooler, a change is announced once per printer, and a scheduler that does not answer holds the
// watch's thread only.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "controller/PrinterConditionWatch.h"
#include "support/CoreRig.h"
#include "support/RecordingView.h"

namespace {

// A scheduler that takes the state request and does not answer until the test lets it.
class SilentSpooler : public FakeSpooler {
public:
    int printerState(const std::string& printer, SpoolerQueue& queue) override
    {
        if (!asked.exchange(true))
            entered.set_value();
        answer.wait();
        return FakeSpooler::printerState(printer, queue);
    }

    std::atomic<bool> asked{false};
    std::promise<void> entered;
    std::shared_future<void> answer;
};

std::vector<int> notices(RecordingView& view)
{
    std::lock_guard lock(view.mutex);
    return view.printerNotices;
}

TEST(PrinterConditionWatchTest, EachChangeIsReadOnceAndAnnouncedForItsPrinters)
{
    RecordingView view;
    CoreRig rig(view);
    rig.spooler.printers["Office"];
    rig.spooler.printers["Lab"];
    const PrinterConfig front = rig.List("k1", "Office", "前台");
    const PrinterConfig back = rig.List("k2", "Office", "后台");  // the same queue shared twice
    rig.List("k3", "Lab", "库房");

    rig.conditions.ReadRound();
    EXPECT_TRUE(notices(view).empty()) << "nothing reported, nothing changed";

    rig.spooler.printers["Office"].reasons = {"media-empty-error", "toner-low-warning"};
    rig.conditions.ReadRound();
    EXPECT_EQ(rig.conditions.Conditions("Office"), "打印机缺纸、墨粉不足");
    EXPECT_EQ(rig.conditions.Conditions("Lab"), "");
    EXPECT_EQ(notices(view), (std::vector<int>{front.id, back.id}));

    rig.conditions.ReadRound();
    EXPECT_EQ(notices(view).size(), 2u) << "the same conditions again are no change";

    rig.spooler.printers["Office"].reasons.clear();
    rig.spooler.printers["Lab"].reasons = {"media-jam-error"};
    rig.conditions.ReadRound();
    EXPECT_EQ(rig.conditions.Conditions("Office"), "");
    EXPECT_EQ(rig.conditions.Conditions("Lab"), "打印机卡纸");
    EXPECT_EQ(notices(view).size(), 5u);
}

TEST(PrinterConditionWatchTest, AHungSchedulerHoldsOnlyTheWatch)
{
    RecordingView view;
    CoreRig rig(view);
    rig.List("k1", "Office", "前台");
    SilentSpooler silent;
    silent.printers["Office"].reasons = {"media-empty-error"};
    std::promise<void> answer;
    silent.answer = answer.get_future().share();
    PrinterConditionWatch watch(silent, rig.work.Sharing(), view);
    watch.Start();
    ASSERT_EQ(silent.entered.get_future().wait_for(std::chrono::seconds(10)),
              std::future_status::ready);

    // The lists read at once what is known (nothing yet), whatever the scheduler does.
    EXPECT_EQ(watch.Conditions("Office"), "");
    // The stop ends with the call under way.
    auto stopped = std::async(std::launch::async, [&] { watch.Stop(); });
    answer.set_value();
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
