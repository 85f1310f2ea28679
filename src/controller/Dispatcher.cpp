#include "controller/Dispatcher.h"

#include <cstring>
#include <optional>

#include "controller/AgentIdentity.h"
#include "controller/MainView.h"
#include "controller/SessionController.h"
#include "controller/SharedPrinters.h"
#include "controller/TaskBoard.h"
#include "crypto/Bytes.h"
#include "crypto/Md5.h"
#include "print/Records.h"
#include "util/StringUtil.h"

namespace {

constexpr int kTopicSegments = 5;

// Looks up every name; false when one is missing, so a handler can drop an incomplete command
// before it changes anything.
bool lookUp(const PropertyMap& properties,
            std::initializer_list<std::pair<const char*, std::string*>> wanted)
{
    for (const auto& [name, value] : wanted) {
        const auto it = properties.find(name);
        if (it == properties.end())
            return false;
        *value = it->second;
    }
    return true;
}

// A property's value, empty when the message lacks it.
std::string valueOf(const PropertyMap& properties, const char* name)
{
    const auto it = properties.find(name);
    return it == properties.end() ? std::string() : it->second;
}

}  // namespace

Dispatcher::Dispatcher(MainView& view, SettingsStore& store, const ServiceSettings& service,
                       AgentIdentity& identity, TaskBoard& board, SharedPrinters& printers,
                       SessionController& connection, const Clock& clock)
    : m_view(view),
      m_store(store),
      m_service(service),
      m_identity(identity),
      m_board(board),
      m_printers(printers),
      m_connection(connection),
      m_clock(clock)
{
}

void Dispatcher::logIgnoredReply(const char* command, const std::string& key,
                                 const std::string& code, const char* why)
{
    AppendLogLine(m_board.RecordDayFolder(m_clock.Now()), "PRINT",
                  std::string(command) + "|" + key + "|code \"" + code + "\"|" + why + "|ignored",
                  m_clock);
}

void Dispatcher::OnMessageArrived(const std::string& topic, const std::string& payload,
                                  const PropertyMap& properties)
{
    std::string name = topic;
    char* segments[kTopicSegments];
    const int count = SplitString(name.data(), '/', kTopicSegments, segments);
    if (count < 4)
        return;
    if (std::strcmp(segments[0], kServiceWord) != 0 || std::strcmp(segments[1], "pc_proxy") != 0)
        return;
    if (m_identity.ProxyId() != segments[2])
        return;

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
}

// Runs on the thread that delivers messages, and returns before the broker hears that the order
// arrived: by then the order is in the journal, so that nothing that happens later loses it.
int Dispatcher::OnPrint(const std::string& argument, const std::string& payload,
                        const PropertyMap& properties)
{
    const std::string orderId = valueOf(properties, "order_id");
    if (orderId.empty()) {
        // Without its id no result can reach the order, and no repetition can be told apart.
        AppendLogLine(m_board.RecordDayFolder(m_clock.Now()), "PRINT",
                      "order|" + argument + "|no order id|dropped", m_clock);
        return 1;
    }
    // A repetition (the broker's redelivery after a lost acknowledgement, or the service's) is
    // dropped: it is printed and reported once.
    if (m_board.KnowsOrder(orderId))
        return 1;

    CPrintTask task = CPrintTask::NewOrderTask(m_clock);
    task.stage = kWaitingStage;
    task.orderId = orderId;
    task.content = payload;
    task.contentType = valueOf(properties, "content_type");
    task.title = valueOf(properties, "title");
    m_board.AcceptOrder(argument, std::move(task));
    return 1;
}

// A reply code that is no number is no answer: read as 0 it would confirm an addition or a
// removal the service never made.
int Dispatcher::OnPrinterAddResult(const std::string& argument, const PropertyMap& properties)
{
    std::string code, msg;
    if (lookUp(properties, {{"code", &code}, {"msg", &msg}})) {
        const std::optional<int> value = ParseDecimal(code);
        if (!value) {
            logIgnoredReply("printer_add_result", argument, code, "not a number");
        } else if (*value != 0) {
            m_printers.SetStatusByKey(argument, "添加失败, " + msg);
        } else {
            // A printer confirmed before is saved again unchanged and keeps its worker.
            m_printers.ConfirmPrinter(argument, [this](const PrinterConfig& printer) {
                return m_store.SavePrinter(printer);
            });
        }
    }
    m_view.NotifyPrinterDialog(0);
    return 1;
}

// Only a removal the user asked for is answered: one the service sends unasked (or one that
// arrives after a restart forgot the question) leaves the printer as it is.
int Dispatcher::OnPrinterDelResult(const std::string& argument, const PropertyMap& properties)
{
    std::string code, msg;
    if (lookUp(properties, {{"code", &code}, {"msg", &msg}})) {
        const std::optional<int> value = ParseDecimal(code);
        if (!value) {
            logIgnoredReply("printer_del_result", argument, code, "not a number");
        } else {
            bool asked = false;
            if (*value == 0 || *value == 100001) {
                asked = m_printers.RemovePrinter(argument, [this](const PrinterConfig& printer) {
                    m_store.DeletePrinter(printer);
                });
            } else {
                asked = m_printers.RefuseRemoval(argument, "删除失败, " + msg);
            }
            if (!asked)
                logIgnoredReply("printer_del_result", argument, code, "no removal asked");
        }
    }
    m_view.NotifyPrinterDialog(0);
    return 1;
}

int Dispatcher::OnProxyDel(const PropertyMap& properties)
{
    std::string hash, nonce;
    if (!lookUp(properties, {{"hash", &hash}, {"nonce", &nonce}}))
        return 1;
    crypto::Md5 md5(m_service.deletionKey);
    md5.update(m_identity.MakeRegistrationCode());
    md5.update(nonce);
    if (!crypto::constantTimeEquals(md5.hexDigest(), hash))
        return 1;

    m_connection.OnProxyDeleted();
    return 1;
}

int Dispatcher::OnLoginInfo(const PropertyMap& properties)
{
    std::string entId, entName, branchId, branchName;
    if (!lookUp(properties, {{"ent_id", &entId},
                             {"ent_name", &entName},
                             {"branch_id", &branchId},
                             {"branch_name", &branchName}}))
        return 1;
    m_identity.SetShop({ReadDecimal(entId), entName, ReadDecimal(branchId), branchName});
    m_view.PostLoginInfo(0);
    return 1;
}
