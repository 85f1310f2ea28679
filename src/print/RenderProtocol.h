// The lines a document renderer in a child process sends its worker over a pipe. One event a line:
// a keyword, then tab-separated fields, each with '%', tabs, line breaks and other control bytes
// written as %XX so that no text can split or forge a line.
//
//   stage <text>                 a stage of the task as it is shown; the worker refreshes the row
//   pages <count>                the document has that many pages
//   page <index>                 page index (from 0) begins: its CPU time budget starts
//   job <id>                     the spooler job exists; the worker cancels it if the child fails
//   end <1|0> <stage> <detail>   the outcome and the task's final texts (no refresh implied)
//   limit <name>                 the renderer stops itself at a limit it noticed (address-space)
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The renderer's descriptor for the report pipe.
constexpr int kRenderReportFd = 3;

struct RenderEvent {
    enum class Kind { Stage, Pages, Page, Job, End, Limit };

    Kind kind = Kind::Stage;
    std::string text;    // Stage: the stage text; End: the final stage; Limit: the limit's name
    std::string detail;  // End: the failure reason, empty on success
    int number = 0;      // Pages: the count; Page: the index; Job: the id; End: 1 or 0
};

// The line for event, its line break included.
std::string FormatRenderLine(const RenderEvent& event);

// Reads one line without its line break. False for anything but a well-formed line: an unknown
// keyword, a missing or extra field, a number out of range, a bad escape, text that is not UTF-8.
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
