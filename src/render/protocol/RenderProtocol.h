// What passes between a worker and the renderer it starts (orvo-render). The worker hands over
// the document and its plan as the renderer's arguments (RenderArguments). The renderer writes
// the printer's bytes to the output pipe and reports on the report pipe, one event a line: a
// keyword, a tab and one field.
//
//   pages <count>   the document is open and has count pages (at least 1); its bytes follow
//   page <index>    page index (from 0, in the document's order) begins: its CPU time budget starts
//   end <how>       done (every byte written and the output pipe closed), unreadable, empty,
//                   unwritable or undrawable (ConvertEnd)
//   limit <name>    the renderer stops itself at a limit it noticed (address-space)
//
// Texts for the user are the worker's own: nothing the renderer sends is shown as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "render/protocol/ConvertOutput.h"
#include "spooler/PrintPlan.h"

// The renderer's descriptors for the report pipe and for the printer's bytes.
constexpr int kRenderReportFd = 3;
constexpr int kRenderOutputFd = 4;

struct RenderEvent {
    enum class Kind { Pages, Page, End, Limit };

    Kind kind = Kind::Pages;
    int number = 0;                     // Pages: the count; Page: the index
    ConvertEnd end = ConvertEnd::Done;  // End: how (never Failed)
    std::string limit;                  // Limit: its name, of lower-case letters and '-'
};

// The line for event, its line break included.
std::string FormatRenderLine(const RenderEvent& event);

// Reads one line without its line break. False for anything but a well-formed line: an unknown
// keyword, a missing or extra field, a number out of range, an unknown end, a name of other
// characters.
bool ParseRenderLine(std::string_view line, RenderEvent& event);

// Cuts a byte stream into lines. A line longer than kMaxLine (a child gone wrong) makes the stream
// unusable: overflowed() turns true and no further line comes out.
class RenderLineReader {
public:
    static constexpr size_t kMaxLine = 4096;

    // Adds bytes read from the pipe.
    void append(const char* data, size_t size);
    // Takes the next whole line (without its break); false when none is complete yet.
    bool next(std::string& line);
    bool overflowed() const { return m_overflowed; }
    // Bytes of an unfinished last line, for a stream that ended.
    bool pending() const { return !m_buffer.empty(); }

private:
    std::string m_buffer;
    bool m_overflowed = false;
};

// The renderer's arguments (after the program's name) for converting document as plan says:
//   --document <pdf> --kind <none|own-raster|driver-raster|vector-pdf|fallback> --format <mime>
//   --page <x dpi>,<y dpi>,<width>,<height> --area <x>,<y>,<width>,<height>
//   --colours <colour,grey,black: those the printer takes> --order <normal|reverse>
//   --driver-header <the driver's page header in lower-case hexadecimal, or nothing>
std::vector<std::string> RenderArguments(const std::string& document, const PrintPlan& plan);

// Reads arguments as RenderArguments writes them, each option once, in any order. False for
// anything else; document and plan are then unchanged.
bool ParseRenderArguments(const std::vector<std::string>& args, std::string& document,
                          PrintPlan& plan);
