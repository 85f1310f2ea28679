// The corpus of real documents (corpus-documents.list beside this file): reading the list, and
// making of a listed document a file of just the pages to print, unpacked, so that a pass prints
// what it compares and no more, and a copy of it for the reference with the annotations a print
// shows and no others.
#pragma once

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct CorpusDocument {
    std::string package;
    std::string path;
    std::vector<int> pages;  // empty: every page
    std::vector<int> fine;
    std::vector<int> finest;
    std::string why;

    // A short name for messages and test names: the file's name without its extensions.
    std::string name() const
    {
        std::string file = std::filesystem::path(path).filename().string();
        return file.substr(0, file.find('.'));
    }
};

namespace corpus_detail {

// "all" or "-" (empty), else pages and ranges split by commas: "1-12,129". false when malformed.
inline bool parsePages(const std::string& text, std::vector<int>& pages)
{
    pages.clear();
    if (text == "all" || text == "-")
        return true;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        const size_t dash = item.find('-');
        try {
            const int first = std::stoi(item.substr(0, dash));
            const int last = dash == std::string::npos ? first : std::stoi(item.substr(dash + 1));
            if (first < 1 || last < first)
                return false;
            for (int page = first; page <= last; ++page)
                pages.push_back(page);
        } catch (const std::exception&) {
            return false;
        }
    }
    return !pages.empty();
}

}  // namespace corpus_detail

// A file beside this one in the source tree (the list, the script), found through
// ORVO_SOURCE_DIR (which CTest sets) or the source folder the tests were built from.
inline std::string CorpusScriptPath(const std::string& name)
{
    const char* source = std::getenv("ORVO_SOURCE_DIR");
#ifdef ORVO_SOURCE_DIR_DEFAULT
    const std::string root = source ? source : ORVO_SOURCE_DIR_DEFAULT;
#else
    const std::string root = source ? source : ".";
#endif
    return root + "/tests/support/" + name;
}

inline std::string CorpusListPath()
{
    return CorpusScriptPath("corpus-documents.list");
}

// The documents of the list; error says which line is wrong (and the list is then empty).
inline std::vector<CorpusDocument> ReadCorpusList(const std::string& listPath, std::string& error)
{
    std::vector<CorpusDocument> documents;
    std::ifstream in(listPath);
    if (!in) {
        error = "cannot read the corpus list " + listPath;
        return documents;
    }
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.empty() || line[0] == '#')
            continue;
        std::stringstream fields(line);
        CorpusDocument document;
        std::string pages, fine, finest;
        fields >> document.package >> document.path >> pages >> fine >> finest;
        std::getline(fields >> std::ws, document.why);
        if (document.why.empty() || !corpus_detail::parsePages(pages, document.pages) ||
            !corpus_detail::parsePages(fine, document.fine) ||
            !corpus_detail::parsePages(finest, document.finest)) {
            error = listPath + ":" + std::to_string(number) + ": not a corpus line: " + line;
            documents.clear();
            return documents;
        }
        documents.push_back(document);
    }
    return documents;
}

// The files a pass reads for the pages of document (every page when pages is empty): what is
// printed, and what the reference is drawn from.
struct CorpusFiles {
    // The document itself where it can be read as it is; else unpacked from gzip where the path
    // ends in .gz, and cut down to the pages with mutool (MuPDF's, so that neither the renderer
    // nor the reference reads a file that Poppler wrote).
    std::string printed;
    // The same pages with only the annotations a print shows (printed-annotations.js), or the
    // printed file where MuPDF cannot write the document again.
    std::string reference;
};

// The files at scratch (a file name prefix) for the pages of document; error says what failed.
inline bool PrepareCorpusFiles(const CorpusDocument& document, const std::vector<int>& pages,
                               const std::string& scratch, CorpusFiles& files, std::string& error)
{
    std::string& file = files.printed;
    file = document.path;
    if (file.size() > 3 && file.compare(file.size() - 3, 3, ".gz") == 0) {
        file = scratch + ".unpacked.pdf";
        gzFile packed = gzopen(document.path.c_str(), "rb");
        std::ofstream unpacked(file, std::ios::binary);
        if (!packed || !unpacked) {
            if (packed)
                gzclose(packed);
            error = "cannot unpack " + document.path;
            return false;
        }
        char buffer[65536];
        int n = 0;
        while ((n = gzread(packed, buffer, sizeof(buffer))) > 0)
            unpacked.write(buffer, n);
        const bool ok = n == 0 && static_cast<bool>(unpacked);
        gzclose(packed);
        if (!ok) {
            error = "cannot unpack " + document.path + ": not gzip to its end";
            return false;
        }
    }
    if (!pages.empty()) {
        std::string list;
        for (int page : pages) {
            if (!list.empty())
                list += ',';
            list += std::to_string(page);
        }
        const std::string whole = file;
        file = scratch + ".pages.pdf";
        const std::string command =
            "mutool merge -o '" + file + "' '" + whole + "' " + list + " 2>/dev/null";
        if (std::system(command.c_str()) != 0) {
            error = "cannot take pages " + list + " of " + document.path + " with mutool merge";
            return false;
        }
    }
    files.reference = scratch + ".reference.pdf";
    const std::string command = "mutool run '" + CorpusScriptPath("printed-annotations.js") +
                                "' '" + file + "' '" + files.reference + "' 2>/dev/null";
    // A document MuPDF cannot write again (gofpdf's file annotations hold a dictionary it will
    // not read) is drawn as it is: its annotations as a viewer shows them.
    if (std::system(command.c_str()) != 0)
        files.reference = file;
    return true;
}
