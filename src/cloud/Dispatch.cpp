// The service's commands: the dispatcher and its five handlers.
#include <algorithm>
#include <cstring>

#include "cloud/CWork.h"
#include "cloud/CloudSession.h"
#include "cloud/MainView.h"
#include "crypto/Bytes.h"
#include "crypto/Md5.h"
#include "print/CTaskThread.h"
#include "util/StringUtil.h"

namespace {

// SplitString is allowed at most five segments; a command topic uses four, or five when it names a
// printer.
constexpr int kTopicSegments = 5;

// Looks up every name; false when one is missing, so a handler can drop an incomplete command
// before it changes anything.
bool lookUp(const PropertyMap& properties,
            std::initializer_list<std::pair<const char*, std::string*>> wanted)
{
    // Stops at the first missing name, so outputs before it may already be filled and later ones
    // are left untouched.
    for (const auto& [name, value] : wanted) {
        const auto it = properties.find(name);
        if (it == properties.end())
            return false;
        *value = it->second;
    }
    return true;
}

}  // namespace

int CWork::OnMessageArrived(char* topic, const MQTTAsync_message& message)
{
    char* segments[kTopicSegments];
    const int count = SplitString(topic, '/', kTopicSegments, segments);
    // Matches "<service word>/pc_proxy/<proxy id>/<command>[/<argument>]": for example a
    // five-segment "…/print/<key>" gives command "print" and argument "<key>", while four segments
    // give an empty argument.
    if (count < 4)
        return 1;
    if (std::strcmp(segments[0], kServiceWord) != 0 || std::strcmp(segments[1], "pc_proxy") != 0)
        return 1;
    if (ProxyId() != segments[2])
        return 1;

    const PropertyMap properties = ReadUserProperties(message.properties);
    // A null payload gives an empty string instead of reading payloadlen bytes.
    const std::string payload(static_cast<const char*>(message.payload),
                              message.payload ? static_cast<size_t>(message.payloadlen) : 0);
    const std::string argument = count == kTopicSegments ? segments[4] : "";
    const std::string command = segments[3];

    if (command == "print")
        OnPrint(argument, payload, properties);
    else if (command == "printer_del_result")
        OnPrinterDelResult(argument, properties);
    else if (command == "printer_add_result")
        OnPrinterAddResult(argument, properties);
    else if (command == "proxy_del")
        OnProxyDel(properties);
    else if (command == "login_info")
        OnLoginInfo(properties);
    // Every path returns 1, including topics for another proxy and unknown commands, which are
    // dropped.
    return 1;
}

int CWork::OnPrint(const std::string& argument, const std::string& payload,
                   const PropertyMap& properties)
{
    std::string contentType, orderId, title;
    if (!lookUp(properties,
                {{"content_type", &contentType}, {"order_id", &orderId}, {"title", &title}}))
        return 1;

    CPrintTask task = CPrintTask::NewOrderTask(m_clock);
    task.orderId = orderId;
    task.content = payload;
    task.contentType = contentType;
    task.title = title;
    {
        std::lock_guard taskLock(m_taskMutex);
        // A repeated order_id, such as a redelivered message, is dropped without a row, and the
        // check is made under m_taskMutex so that two deliveries of one order cannot both pass it.
        for (const CPrintTask& known : m_tasks) {
            if (known.orderId == task.orderId)
                return 1;
        }
        int accepted = 0;
        {
            // Lock order is m_taskMutex, then m_printerMutex.
            std::lock_guard printerLock(m_printerMutex);
            // Only the first printer whose key equals the topic argument takes the task.
            for (PrinterConfig& printer : m_printers) {
                if (printer.key == argument) {
                    task.printerName = printer.remoteName;
                    accepted = printer.AddTask(task, workerEnv());
                    break;
                }
            }
        }
        // accepted stays 0 when no printer has this key or when AddTask returns 0; the task is
        // still recorded and shown, marked with a failed stage.
        if (!accepted) {
            task.stage = "失败";
            task.detail = "任务线程未在运行，请重启程序看看";
        }
        m_tasks.push_back(task);
        // Under the lock: the worker's first update of this task waits for it, so a view that
        // writes events in order shows the row before its updates.
        m_view.AddTaskRow(task);
    }
    return 1;
}

int CWork::OnPrinterAddResult(const std::string& argument, const PropertyMap& properties)
{
    {
        std::lock_guard lock(m_printerMutex);
        // There is no break on a match, so every printer with this key is updated; missing code or
        // msg ends the loop with the status left unchanged.
        for (PrinterConfig& printer : m_printers) {
            if (printer.key != argument)
                continue;
            std::string code, msg;
            if (!lookUp(properties, {{"code", &code}, {"msg", &msg}}))
                break;
            if (ReadDecimal(code) != 0) {
                printer.statusText = "添加失败, " + msg;
            } else {
                printer.statusText = "添加成功";
                m_store.SavePrinter(printer);
                // Only on code 0 is the printer saved and its worker thread created.
                printer.CreateThread(workerEnv());
            }
        }
    }
    // The dialog is notified even when no printer matched.
    m_view.NotifyPrinterDialog(0);
    return 1;
}

int CWork::OnPrinterDelResult(const std::string& argument, const PropertyMap& properties)
{
    std::shared_ptr<CTaskThread> worker;
    {
        std::lock_guard lock(m_printerMutex);
        const auto it = std::find_if(m_printers.begin(), m_printers.end(),
                                     [&](const PrinterConfig& p) { return p.key == argument; });
        std::string code, msg;
        if (it != m_printers.end() && lookUp(properties, {{"code", &code}, {"msg", &msg}})) {
            const int value = ReadDecimal(code);
            // Both 0 and 100001 remove the printer from the store and from m_printers; any other
            // code only sets the status.
            if (value != 0 && value != 100001) {
                it->statusText = "删除失败, " + msg;
            } else {
                // The worker is taken out before erase so that Stop can be called after the
                // printer lock is released.
                worker = it->TakeThread();
                m_store.DeletePrinter(*it);
                m_printers.erase(it);
            }
        }
    }
    if (worker)
        worker->Stop();
    m_view.NotifyPrinterDialog(0);
    return 1;
}

int CWork::OnProxyDel(const PropertyMap& properties)
{
    std::string hash, nonce;
    if (!lookUp(properties, {{"hash", &hash}, {"nonce", &nonce}}))
        return 1;
    // The digest covers the deletion key, the registration code and the nonce in that order; a
    // hash that does not match ends the command with nothing changed.
    crypto::Md5 md5(m_service.deletionKey);
    md5.update(MakeRegistrationCode());
    md5.update(nonce);
    if (!crypto::constantTimeEquals(md5.hexDigest(), hash))
        return 1;

    // The session is disconnected before OnBindingRemoved runs.
    if (m_session)
        m_session->MqttDisconnect();
    OnBindingRemoved();
    return 1;
}

int CWork::OnLoginInfo(const PropertyMap& properties)
{
    std::string entId, entName, branchId, branchName;
    if (!lookUp(properties, {{"ent_id", &entId},
                             {"ent_name", &entName},
                             {"branch_id", &branchId},
                             {"branch_name", &branchName}}))
        return 1;
    // The ids are stored outside m_enterpriseMutex; only the two names are written under it.
    m_enterpriseId = ReadDecimal(entId);
    m_branchId = ReadDecimal(branchId);
    {
        std::lock_guard lock(m_enterpriseMutex);
        m_enterpriseName = entName;
        m_branchName = branchName;
    }
    m_view.PostLoginInfo(0);
    return 1;
}
