#include "controller/PrinterSharing.h"

#include "controller/ReportOutbox.h"
#include "controller/SessionController.h"
#include "controller/SharedPrinters.h"
#include "util/Utf8.h"

const char kNotConnectedText[] = "未连接到服务器，请稍后再试";

namespace {

// The display name travels as an MQTT string, which must be well-formed UTF-8 without U+0000 and
// should hold no control character or noncharacter: a broker drops the session that sends
// ill-formed text, and may drop one for the rest, and with the session go the orders on their
// way. The mini-program shows the name on one line.
bool fitForTheService(const std::string& name)
{
    return IsOneLineUtf8Text(name);
}

}  // namespace

std::string TrimWhiteSpace(const std::string& text)
{
    const char* const blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string SharingConflict(const PrinterConfig& existing, const PrinterConfig& offered)
{
    if (existing.key == offered.key)
        return "处理已提交，等待结果返回...";
    if (existing.remoteName == offered.remoteName)
        return "已存在同相名字";
    if (existing.localName == offered.localName)
        return "打印机已在列表中";
    return {};
}

PrinterSharing::PrinterSharing(SharedPrinters& printers, const SessionController& connection,
                               ReportOutbox& outbox)
    : m_printers(printers), m_connection(connection), m_outbox(outbox)
{
}

std::vector<PrinterConfig> PrinterSharing::List() const
{
    return m_printers.List();
}

bool PrinterSharing::connected() const
{
    return m_connection.ConnectionState() == ConnectionState::Connected;
}

ShareOutcome PrinterSharing::SharePrinter(const std::string& localName, const std::string& key,
                                          const std::string& displayName)
{
    const std::string local = TrimWhiteSpace(localName);
    if (key.empty() || local.empty())
        return {false, "未选中打印机"};
    const std::string name = TrimWhiteSpace(displayName);
    if (name.empty())
        return {false, "名称不能为空"};
    // Before the length: a byte that is no character would be counted as one.
    if (!fitForTheService(name))
        return {false, "名称含有不能使用的字符"};
    const int length = static_cast<int>(Utf8CharacterCount(name));
    if (length > kMaxDisplayNameLength)
        return {false, "名称长度不能大于16个字,当前为" + std::to_string(length) + "字"};

    PrinterConfig printer;
    printer.key = key;
    printer.remoteName = name;
    printer.localName = local;
    printer.statusText = "正在同步到服务器...";
    printer.printerType = kSharedPrinterType;
    printer.paperType = kSharedPaperType;
    // Without a session the request would be dropped and the printer would wait for a reply
    // that never comes.
    if (!connected())
        return {false, kNotConnectedText};
    std::string conflict = m_printers.OfferPrinter(printer);
    if (!conflict.empty())
        return {false, std::move(conflict)};
    // Should the session go meanwhile, the request goes with the next one.
    RequestPrinterAdd(key, name, local, kSharedPrinterType, kSharedPaperType);
    return {true, "处理已提交，等待结果返回..."};
}

ShareOutcome PrinterSharing::UnsharePrinter(int printerId)
{
    ShareOutcome outcome{false, {}};
    m_printers.MarkPrinterDeleting(printerId, [&](const std::string& key) {
        outcome.submitted = connected();
        if (outcome.submitted)
            RequestPrinterDelete(key);
        outcome.message = outcome.submitted ? "正在删除..." : kNotConnectedText;
        return outcome.submitted ? std::string() : outcome.message;
    });
    return outcome;
}

int PrinterSharing::RequestPrinterAdd(const std::string& key, const std::string& remoteName,
                                      const std::string& /*localName: never sent*/,
                                      uint32_t printerType, uint32_t paperType)
{
    const PropertyMap properties{{"name", remoteName},
                                 {"type", std::to_string(printerType)},
                                 {"paper_type", std::to_string(paperType)}};
    m_outbox.Post("printer_add", &key, properties);
    return 1;
}

int PrinterSharing::RequestPrinterDelete(const std::string& key)
{
    m_outbox.Post("printer_del", &key, {});
    return 1;
}
