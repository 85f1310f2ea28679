// Sharing a local printer with the service and withdrawing it: the checks of an offered printer,
// its pending record and the requests. The printer dialogs and the command line both use these,
// so the checks and their texts exist once.
//
// Threads: the user-interface thread (or the headless agent's event loop). A request is handed to
// the report outbox; the service's answer arrives as a command (printer_add_result,
// printer_del_result).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "print/PrinterConfig.h"

class ReportOutbox;
class SessionController;
class SharedPrinters;

// The only type codes the agent assigns to a shared printer.
constexpr uint32_t kSharedPrinterType = 101;
constexpr uint32_t kSharedPaperType = 1;
// Longest display name the mini-program shows, in characters.
constexpr int kMaxDisplayNameLength = 16;

struct ShareOutcome {
    bool submitted = false;
    // What the user is told: the failed check's text, or that the request is on its way.
    std::string message;
};

// The message when `offered` clashes with a printer already in the list (same key, same display
// name, same local printer, tested in that order), empty when it does not.
std::string SharingConflict(const PrinterConfig& existing, const PrinterConfig& offered);

// What the user is told when a change cannot reach the service: nothing was sent or stored.
extern const char kNotConnectedText[];

// text without white space at either end.
std::string TrimWhiteSpace(const std::string& text);

class PrinterSharing {
public:
    // printers is the list offered and withdrawn printers join and leave; a change goes to the
    // service only while connection has a session.
    PrinterSharing(SharedPrinters& printers, const SessionController& connection,
                   ReportOutbox& outbox);
    PrinterSharing(const PrinterSharing&) = delete;
    PrinterSharing& operator=(const PrinterSharing&) = delete;

    std::vector<PrinterConfig> List() const;

    // Offers the local printer localName under displayName with the key made for it: both names are
    // trimmed of white space at both ends, then checked (a printer chosen, a name given, a name
    // that is one line of characters once in UTF-8 (IsOneLineUtf8Text), at most 16 characters, no
    // clash with a listed printer, the earlier listed record deciding). On success the printer
    // joins the controller's list with a pending text and "printer_add" is sent. Without a session
    // nothing is listed or sent, and the message is kNotConnectedText.
    ShareOutcome SharePrinter(const std::string& localName, const std::string& key,
                              const std::string& displayName);

    // Marks the listed printer with that id as being deleted and sends "printer_del" for its key;
    // the service's reply removes it. submitted when the request went out ("正在删除..."); without
    // a session the printer reads "删除失败, " and kNotConnectedText, and that text is the message;
    // a printer that is not listed gives an empty message.
    ShareOutcome UnsharePrinter(int printerId);

    // "printer_add" for the printer with that key (the local name is not sent), and
    // "printer_del"; each waits in the outbox while no session is up. 1.
    int RequestPrinterAdd(const std::string& key, const std::string& remoteName,
                          const std::string& localName, uint32_t printerType, uint32_t paperType);
    int RequestPrinterDelete(const std::string& key);

private:
    bool connected() const;

    SharedPrinters& m_printers;
    const SessionController& m_connection;
    ReportOutbox& m_outbox;
};
