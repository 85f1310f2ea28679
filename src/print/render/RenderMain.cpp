// orvo-render: prints one downloaded document in a process of its own, so that a document that
// crashes the PDF library or eats the machine's memory takes only this process down. Started by a
// printer's worker (RenderChild) with the report pipe as descriptor 3:
//   orvo-render --document <pdf> --queue <queue> --job-name <name> [--server <scheduler>]
//               [--address-space <bytes>]
// It limits itself, opens its scheduler connection, refuses new sockets, then renders.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "print/RenderProtocol.h"
#include "print/render/AllocationWatch.h"
#include "print/render/RenderJob.h"
#include "print/render/RenderSandbox.h"
#include "printers/CPrinterHelp.h"
#include "printers/CupsSpooler.h"

namespace {

// Whole lines on the report pipe; a worker that has gone away ends this process (SIGPIPE).
class PipeReport : public RenderReport {
public:
    void send(const RenderEvent& event) override
    {
        const std::string line = FormatRenderLine(event);
        size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = write(kRenderReportFd, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                _exit(3);
            done += static_cast<size_t>(n);
        }
    }
};

// Made before any limit applies: once memory is short, nothing may be allocated to say so.
std::string g_limitLine;

[[noreturn]] void stopAtMemoryLimit()
{
    const ssize_t ignored = write(kRenderReportFd, g_limitLine.data(), g_limitLine.size());
    (void)ignored;
    _exit(4);
}

// An allocation that failed may have left a page incomplete: the document is not printed.
void checkpoint()
{
    if (AllocationFailed())
        stopAtMemoryLimit();
}

bool parseArguments(int argc, char** argv, std::map<std::string, std::string>& options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strncmp(argv[i], "--", 2) != 0)
            return false;
        options[argv[i] + 2] = argv[i + 1];
    }
    return argc % 2 == 1 && !options["document"].empty() && !options["queue"].empty() &&
           !options["job-name"].empty();
}

}  // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> options;
    if (!parseArguments(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: orvo-render --document <pdf> --queue <queue> --job-name <name> "
                     "[--server <scheduler>] [--address-space <bytes>]\n");
        return 2;
    }
    CloseOtherDescriptors(kRenderReportFd + 1);
    g_limitLine = FormatRenderLine({RenderEvent::Kind::Limit, "address-space", {}, 0});
    WatchAllocations(stopAtMemoryLimit);
    std::string error;
    const size_t addressSpace = std::strtoull(options["address-space"].c_str(), nullptr, 10);
    if (!LimitRenderProcess(addressSpace, error)) {
        std::fprintf(stderr, "orvo-render: %s\n", error.c_str());
        return 2;
    }

    // The scheduler connection is made before the filter goes in, by the same device query the
    // printing starts with; the document is read only after.
    CupsSpooler spooler(options["server"]);
    PrinterDevice device;
    const bool known = GetPrinterDevice(spooler, options["queue"], device);
    if (!RefuseNewSockets(error))
        std::fprintf(stderr, "orvo-render: %s; rendering without it\n", error.c_str());

    PipeReport report;
    if (RenderJob(options["document"], options["queue"], options["job-name"], spooler,
                  known ? &device : nullptr, report, checkpoint))
        return 0;
    // The worker logs the failure with these words: the scheduler's own reason.
    std::fprintf(stderr, "%s\n", spooler.lastError().c_str());
    return 1;
}
