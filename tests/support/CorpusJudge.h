// The judgement of the corpus (CorpusTest, and the print benchmark's count of pages printed
// wrong): the pages of a listed document printed through ConvertPdf in some of the corpus's forms
// (CorpusForms.h) at a resolution, each printed page compared with the same page drawn by
// pdftoppm where that form's plan places it, tile by tile (InkTiles.h). Written once here so
// that the test and the benchmark judge a page alike.
//
// ORVO_CORPUS_PICTURES=<folder> keeps the printed page and the reference of every page that
// fails, as PGM or PPM pictures, for a person to look at.
#pragma once

#include <cups/raster.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "render/BandRenderer.h"
#include "render/PdfConverter.h"
#include "spooler/PrintFormat.h"
#include "spooler/PrintPlan.h"
#include "support/CorpusDocuments.h"
#include "support/CorpusForms.h"
#include "support/InkPage.h"
#include "support/InkTiles.h"

// What a pass found. A pass that could not go on (error) has judged the pages counted so far.
struct CorpusPass {
    std::map<std::string, int> compared;  // pages compared, by form name
    std::map<std::string, int> failed;    // of those, pages that failed
    // Every failing page with its page number in the document and its worst tiles' places, then
    // whatever else is wrong with a form's print (pages past the last, an unreadable raster).
    std::vector<std::string> failures;
    // Failing pages that corpus-known-differences.list names: counted as failed, told apart.
    std::vector<std::string> known;
    std::string error;  // why the pass stopped before its end; empty when it did not
    int pages = 0;      // pages of the document in the pass
    int forms = 0;

    int comparedCount() const
    {
        int n = 0;
        for (const auto& [form, count] : compared)
            n += count;
        return n;
    }
    int failedCount() const
    {
        int n = 0;
        for (const auto& [form, count] : failed)
            n += count;
        return n;
    }
};

// The printed page and its reference as pictures in ORVO_CORPUS_PICTURES, when it is set.
inline void KeepCorpusPictures(std::string stem, const InkPage& ours, const InkPage& reference)
{
    const char* keep = std::getenv("ORVO_CORPUS_PICTURES");
    if (!keep)
        return;
    std::filesystem::create_directories(keep);
    for (char& c : stem)
        c = std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
    const char* suffix = ours.channels == 1 ? ".pgm" : ".ppm";
    WriteInkPicture(ours, std::string(keep) + "/" + stem + "-printed" + suffix);
    WriteInkPicture(reference, std::string(keep) + "/" + stem + "-reference" + suffix);
}

// Whether corpus-known-differences.list (beside the corpus list) names page of document (its
// short name) in form (a form's name, by its first word) at dpi, "*" there naming every form or
// resolution: a difference from pdftoppm's drawing that is understood and not yet mended.
inline bool KnownCorpusDifference(const std::string& document, int page, const std::string& form,
                                  int dpi)
{
    struct Known {
        std::string document;
        int page;
        std::string form;
        std::string dpi;
    };
    static const std::vector<Known> known = [] {
        std::vector<Known> list;
        std::ifstream in(CorpusScriptPath("corpus-known-differences.list"));
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#')
                continue;
            std::stringstream fields(line);
            Known entry;
            if (fields >> entry.document >> entry.page >> entry.form >> entry.dpi)
                list.push_back(entry);
        }
        return list;
    }();
    const std::string word = form.substr(0, form.find(' '));
    for (const Known& entry : known) {
        if (entry.document == document && entry.page == page &&
            (entry.form == "*" || entry.form == word) &&
            (entry.dpi == "*" || entry.dpi == std::to_string(dpi)))
            return true;
    }
    return false;
}

namespace corpus_judge_detail {

// One form's print in a pass: its plan, the document ConvertPdf wrote, where its pages are read
// back.
struct FormPrint {
    CorpusFormCase form;
    PrintPlan plan;
    std::string bytes;
    std::string vectorPath;  // the vector PDF, written out for pdftoppm to read back
    std::unique_ptr<RasterInkReader> reader;
};

// The pass itself; false, with result.error set, where it stopped.
inline bool judge(const CorpusDocument& document, const std::vector<int>& pages,
                  const std::vector<CorpusFormCase>& forms, int dpi, const std::string& folder,
                  CorpusPass& result)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    double printing = 0, drawing = 0, comparing = 0;  // seconds
    auto since = [](Clock::time_point from) {
        return std::chrono::duration<double>(Clock::now() - from).count();
    };
    auto fail = [&result](const std::string& why) {
        result.error = why;
        return false;
    };
    CorpusFiles files;
    std::string error;
    if (!PrepareCorpusFiles(document, pages, folder + "/doc", files, error))
        return fail(error);
    BandRenderer sizes(A4PageGeometry(dpi, dpi), 0, 0);
    if (!sizes.open(files.printed))
        return fail("cannot open " + document.path);
    std::vector<int> numbers = pages;
    for (int i = static_cast<int>(numbers.size()); i < sizes.pageCount(); ++i)
        numbers.push_back(i + 1);
    result.pages = sizes.pageCount();
    result.forms = static_cast<int>(forms.size());
    if (static_cast<int>(numbers.size()) != sizes.pageCount())
        return fail(document.path + " has " + std::to_string(sizes.pageCount()) +
                    " pages, fewer than listed");
    const std::string label = document.name();

    std::vector<FormPrint> prints;
    for (const CorpusFormCase& form : forms) {
        FormPrint print;
        print.form = form;
        print.plan = PlanPrint(CorpusPrinter(form.form, dpi, folder));
        const bool vector = form.form == CorpusForm::Vector;
        if (!print.plan.placeable() ||
            vector != (print.plan.format.kind == PrintFormat::Kind::VectorPdf))
            return fail(std::string("no plan for the ") + form.name + " printer at " +
                        std::to_string(dpi) + " dpi");
        CollectedDocument out;
        const auto converting = Clock::now();
        const ConvertEnd end = ConvertPdf(files.printed, print.plan, out);
        printing += since(converting);
        if (end != ConvertEnd::Done)
            return fail(label + " in " + form.name + ": the conversion did not finish");
        print.bytes = std::move(out.bytes);
        if (vector) {
            print.vectorPath = folder + "/printed-" + std::to_string(prints.size()) + ".pdf";
            std::ofstream(print.vectorPath, std::ios::binary) << print.bytes;
        }
        prints.push_back(std::move(print));
    }
    // The readers hold the bytes where they stay.
    for (FormPrint& print : prints) {
        if (print.vectorPath.empty())
            print.reader =
                std::make_unique<RasterInkReader>(print.bytes, CorpusChannels(print.form.form));
    }

    // The vector PDF's placement, in pixels of 600 dpi, falls between the pixels it is read back
    // at: half a pixel off, and as much again at the far edge where the size is rounded.
    const InkTolerance rasterTolerance = InkToleranceAt(dpi);
    InkTolerance vectorTolerance = rasterTolerance;
    vectorTolerance.shift += 1;
    // The vector PDF is drawn at 600 dpi's placement and read back at dpi.
    const PageGeometry vectorSheet = A4PageGeometry(dpi, dpi);
    const int count = sizes.pageCount();
    std::vector<std::pair<double, double>> pageSizes(count);
    for (int i = 0; i < count; ++i)
        sizes.pageSize(i, pageSizes[i].first, pageSizes[i].second);
    auto sizeName = [&](int width, int height) {
        return folder + "/drawn-" + std::to_string(width) + "x" + std::to_string(height);
    };

    // Pages go in batches: pdftoppm draws a batch in one run for every size the forms place its
    // pages at (it reads the document and its fonts once a run), and the pictures wait on disk.
    constexpr int kBatch = 8;
    for (int batch = 0; batch < count; batch += kBatch) {
        const int end = std::min(count, batch + kBatch);
        const auto drawing0 = Clock::now();
        std::map<std::pair<int, int>, std::vector<int>> bySize;  // pages to draw at each size
        for (const FormPrint& print : prints) {
            for (int i = batch; i < end; ++i) {
                const PlacedBox box =
                    PlacedPageBox(print.plan, pageSizes[i].first, pageSizes[i].second, dpi);
                std::vector<int>& pagesOfSize = bySize[{box.width, box.height}];
                if (pagesOfSize.empty() || pagesOfSize.back() != i)
                    pagesOfSize.push_back(i);
            }
        }
        for (const auto& [size, indices] : bySize) {
            for (size_t k = 0; k < indices.size();) {
                size_t run = k;  // pages indices[k..run] follow each other
                while (run + 1 < indices.size() && indices[run + 1] == indices[run] + 1)
                    ++run;
                if (!DrawPagesInk(files.reference, indices[k] + 1, indices[run] + 1, size.first,
                                  size.second, sizeName(size.first, size.second)))
                    return fail(label + ": pdftoppm cannot draw pages " +
                                std::to_string(numbers[indices[k]]) + " to " +
                                std::to_string(numbers[indices[run]]));
                k = run + 1;
            }
        }
        drawing += since(drawing0);
        const auto reading0 = Clock::now();
        for (const FormPrint& print : prints) {
            if (!print.reader && !DrawPagesInk(print.vectorPath, batch + 1, end, vectorSheet.width,
                                               vectorSheet.height, print.vectorPath))
                return fail(label + ": cannot read the printed PDF back");
        }
        printing += since(reading0);

        for (int i = batch; i < end; ++i) {
            std::map<std::pair<int, int>, InkPage> drawn;  // the page by pdftoppm, by size
            for (FormPrint& print : prints) {
                const bool vector = !print.reader;
                const int channels = CorpusChannels(print.form.form);
                const PageGeometry sheet = vector ? vectorSheet : print.plan.format.geometry;
                InkPage ours;
                cups_page_header2_t header{};
                const auto reading = Clock::now();
                if (vector) {
                    if (!ReadDrawnInk(print.vectorPath, i + 1, sheet.width, sheet.height, ours))
                        return fail(label + ": cannot read page " + std::to_string(i + 1) +
                                    " of the printed PDF");
                } else if (!print.reader->next(ours, header)) {
                    return fail(label + ": the " + print.form.name + " raster ends before page " +
                                std::to_string(numbers[i]));
                }
                printing += since(reading);
                const auto drawing1 = Clock::now();
                const PlacedBox box =
                    PlacedPageBox(print.plan, pageSizes[i].first, pageSizes[i].second, dpi);
                auto found = drawn.find({box.width, box.height});
                if (found == drawn.end()) {
                    InkPage picture;
                    // pdftoppm scales a page turned by /Rotate before turning it: drawn at the
                    // turned size, it comes out the other way round, and is drawn again.
                    const std::string turned = sizeName(box.height, box.width) + "-turned";
                    if (!ReadDrawnInk(sizeName(box.width, box.height), i + 1, box.width, box.height,
                                      picture) &&
                        !(DrawPagesInk(files.reference, i + 1, i + 1, box.height, box.width,
                                       turned) &&
                          ReadDrawnInk(turned, i + 1, box.width, box.height, picture)))
                        return fail(label + ": pdftoppm did not draw page " +
                                    std::to_string(numbers[i]));
                    found = drawn.emplace(std::make_pair(box.width, box.height), std::move(picture))
                                .first;
                }
                const InkPage reference =
                    PlaceInk(found->second, box, sheet.width, sheet.height, channels);
                drawing += since(drawing1);
                const auto comparing0 = Clock::now();
                const bool oneBit = !vector && header.cupsBitsPerColor == 1;
                const InkTolerance& tolerance = vector ? vectorTolerance : rasterTolerance;
                InkPage used;
                const InkComparison comparison = ComparePrintedPage(
                    ours, oneBit, header.cupsColorSpace, reference, tolerance, used);
                comparing += since(comparing0);
                ++result.compared[print.form.name];
                if (comparison.passes(tolerance))
                    continue;
                ++result.failed[print.form.name];
                std::ostringstream what;
                what << label << " page " << numbers[i] << ", " << print.form.name << " at " << dpi
                     << " dpi" << (oneBit ? " (one bit)" : "") << ": " << comparison.describe(dpi);
                (KnownCorpusDifference(label, numbers[i], print.form.name, dpi) ? result.known
                                                                                : result.failures)
                    .push_back(what.str());
                KeepCorpusPictures(label + "-p" + std::to_string(numbers[i]) + "-" +
                                       std::to_string(dpi) + "-" + print.form.name,
                                   ours, used);
            }
        }
    }
    std::printf(
        "%s: %d pages at %d dpi in %zu forms, %.1f s (printing and reading back %.1f s, "
        "pdftoppm %.1f s, comparing %.1f s)\n",
        label.c_str(), count, dpi, prints.size(), since(start), printing, drawing, comparing);
    for (FormPrint& print : prints) {
        if (print.reader) {
            InkPage more;
            cups_page_header2_t header;
            if (print.reader->next(more, header))
                result.failures.push_back(label + ": the " + print.form.name +
                                          " raster has pages past the last");
            if (print.reader->failed())
                result.failures.push_back(label + ": the " + print.form.name +
                                          " raster is unreadable");
        }
    }
    return true;
}

}  // namespace corpus_judge_detail

// A pass: the pages of document (every page when pages is empty) printed in the given forms at
// dpi, page by page every form's print against pdftoppm's drawing of the page where that form's
// plan places it (drawn once for every size it is placed at). folder (which must exist) holds the
// pass's files. false, with result.error saying why, when the pass could not go to its end.
inline bool JudgeCorpusPass(const CorpusDocument& document, const std::vector<int>& pages,
                            const std::vector<CorpusFormCase>& forms, int dpi,
                            const std::string& folder, CorpusPass& result)
{
    return corpus_judge_detail::judge(document, pages, forms, dpi, folder, result);
}
