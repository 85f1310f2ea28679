// orvo-render: turns one downloaded document into its printer's bytes in a process of its own, so
// that a document that crashes the PDF library or eats the machine's memory takes only this
// process down. Started by a printer's worker (RenderChild), already limited and unable to open
// any socket, with the report pipe as descriptor 3 and the output pipe as descriptor 4:
//   orvo-render --document <pdf> --kind <kind> --format <mime> --page <...> --area <...>
//               --colours <...> --order <...> --driver-header <hex>
// (RenderArguments). It knows no printer: the worker sends the bytes on.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "render/AllocationWatch.h"
#include "render/PdfConverter.h"
#include "render/protocol/RenderProtocol.h"

namespace {

// Made before anything is rendered: once memory is short, nothing may be allocated to say so.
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

// Whole writes; a worker that has gone away ends this process (SIGPIPE).
void writeAll(int fd, const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(3);
        bytes += n;
        size -= static_cast<size_t>(n);
    }
}

// The report lines and the bytes, each on its pipe. Every report and every piece of the document
// passes the checkpoint first.
class PipeOutput : public ConvertOutput {
public:
    bool pageCount(int count) override
    {
        report({RenderEvent::Kind::Pages, count, {}, {}});
        return true;
    }
    void pageStarted(int index) override { report({RenderEvent::Kind::Page, index, {}, {}}); }
    int writeDocument(const void* data, size_t size) override
    {
        checkpoint();
        writeAll(kRenderOutputFd, data, size);
        return 1;
    }
    void report(const RenderEvent& event)
    {
        checkpoint();
        const std::string line = FormatRenderLine(event);
        writeAll(kRenderReportFd, line.data(), line.size());
    }
};

}  // namespace

int main(int argc, char** argv)
{
    std::string document;
    PrintPlan plan;
    if (!ParseRenderArguments(std::vector<std::string>(argv + 1, argv + argc), document, plan)) {
        std::fprintf(stderr,
                     "usage: orvo-render --document <pdf> --kind <kind> --format <mime> "
                     "--page <x dpi>,<y dpi>,<width>,<height> --area <x>,<y>,<width>,"
                     "<height> --colours <colours> --order <normal|reverse> "
                     "--driver-header <hex>\n");
        return 2;
    }
    g_limitLine = FormatRenderLine({RenderEvent::Kind::Limit, 0, {}, "address-space"});
    WatchAllocations(stopAtMemoryLimit);

    PipeOutput out;
    std::string why;
    const ConvertEnd end = ConvertPdf(document, plan, out, &why);
    // For the worker's log, which keeps what the renderer writes to its standard error.
    if (!why.empty())
        std::fprintf(stderr, "%s\n", why.c_str());
    // Done: the document is complete once its pipe is closed, before the end is reported.
    if (end == ConvertEnd::Done)
        close(kRenderOutputFd);
    out.report({RenderEvent::Kind::End, 0, end, {}});
    return end == ConvertEnd::Done ? 0 : 1;
}
