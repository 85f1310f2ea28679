// The main window as the controller sees it. Every call may come from any thread; an
// implementation hands it to the user-interface thread without waiting, so callers may hold locks.
#pragma once

#include <string>

class CPrintTask;

// wParam values of the registration request.
constexpr int kRegisterOnStart = 0;
constexpr int kRegisterAfterRemoval = 1001;

class MainView {
public:
    virtual ~MainView() = default;

    virtual void SetStatusText(const std::string& text) = 0;
    // Button 1002: registration or printer management, depending on its text.
    virtual void SetButtonText(const std::string& text) = 0;
    virtual void EnableButton(bool enabled) = 0;

    virtual void AddTaskRow(const CPrintTask& task) = 0;
    virtual void UpdateTaskInfo(const CPrintTask& task) = 0;
    // Tells an open printer-management dialog to reload (0) or to refresh one printer (its id).
    virtual void NotifyPrinterDialog(int printerId) = 0;

    // WM_PROXY_REGISTER: show the registration dialog (kRegisterOnStart or kRegisterAfterRemoval).
    virtual void PostProxyRegister(int wParam) = 0;
    // WM_LOGIN_INFO: the enterprise and branch names changed.
    virtual void PostLoginInfo(int wParam) = 0;
};
