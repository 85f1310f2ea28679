// A main window that records what the controller shows, for tests on any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "controller/MainView.h"
#include "print/CPrintTask.h"

// Every override goes through record, which changes the fields under the mutex and then wakes
// WaitFor. A test on another thread can therefore wait for a state instead of sleeping.
class RecordingView : public MainView {
public:
    struct Row {
        int id;
        std::string title;
        std::string info;
    };

    void SetStatusText(const std::string& text) override
    {
        record([&] { statusTexts.push_back(text); });
    }
    void SetButtonText(const std::string& text) override
    {
        record([&] { buttonText = text; });
    }
    void EnableButton(bool enabled) override
    {
        record([&] { buttonEnabled = enabled; });
    }
    void AddTaskRow(const CPrintTask& task) override
    {
        // The row goes in at the front, so rows keeps the newest task first. Its title and info
        // are captured now, and later changes reach it only through UpdateTaskInfo.
        record([&] { rows.insert(rows.begin(), Row{task.id, task.DocName(), task.InfoText()}); });
    }
    void UpdateTaskInfo(const CPrintTask& task) override
    {
        record([&] {
            // Every update is logged, even one whose id matches no row. Only the first row with
            // the task's id gets the new text.
            infoUpdates.push_back(task.InfoText());
            for (Row& row : rows) {
                if (row.id == task.id) {
                    row.info = task.InfoText();
                    break;
                }
            }
        });
    }
    void NotifyPrinterDialog(int printerId) override
    {
        record([&] { printerNotices.push_back(printerId); });
    }
    void PostProxyRegister(int wParam) override
    {
        record([&] { registerRequests.push_back(wParam); });
    }
    void PostLoginInfo(int wParam) override
    {
        record([&] { loginInfoPosts.push_back(wParam); });
    }

    // Waits until pred (called under the lock) holds; false after the timeout.
    bool WaitFor(const std::function<bool()>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        // wait_for with a predicate checks pred before it waits, so a state that is already
        // reached returns true at once. pred runs with the mutex held, so it must not call
        // LastStatus or anything else that locks it.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, pred);
    }
    std::string LastStatus()
    {
        std::lock_guard lock(mutex);
        // An empty string when no status has been set yet.
        return statusTexts.empty() ? std::string() : statusTexts.back();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> statusTexts;
    std::string buttonText;
    bool buttonEnabled = false;
    std::vector<Row> rows;  // newest first, as in the window
    std::vector<std::string> infoUpdates;
    std::vector<int> printerNotices;
    std::vector<int> registerRequests;
    std::vector<int> loginInfoPosts;

private:
    template <typename F>
    void record(F&& f)
    {
        {
            std::lock_guard lock(mutex);
            f();
        }
        // The notify comes after the lock is released, so woken waiters do not block on a mutex
        // that is still held.
        changed.notify_all();
    }
};
