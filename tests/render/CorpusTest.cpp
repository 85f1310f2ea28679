// Pages of real documents that nobody here made (tests/support/corpus-documents.list, installed
// from Debian's packages by scripts/setup) printed through ConvertPdf in every form we write: PWG
// raster in grey, in colour and on one bit for line art (a monochrome printer that takes grey
// too), a driver's KCMY raster on one bit (the sample DeskJet's PPD) and CMY on eight bits (the
// Kodak inkjet PPD of printer-driver-c2esp), and a PDF of the placed pages. Each printed page is
// compared with the same page drawn by pdftoppm where the print plan places it, tile by tile
// (InkTiles.h), so that a strip of a figure or a one-pixel rule that the printed page lacks fails
// it while the ordinary differences between cairo and Splash pass. Most pages are printed at
// 100 dpi; some at 300 dpi in every form and at 600 dpi on one bit, for the band sizes change
// with the resolution and the page's width.
//
// ORVO_CORPUS_PICTURES=<folder> keeps the printed page and the reference of every page that
// fails, as PGM or PPM pictures, for a person to look at.
#include <cups/raster.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "render/BandRenderer.h"
#include "render/PdfConverter.h"
#include "spooler/PrintFormat.h"
#include "spooler/PrintPlan.h"
#include "support/CorpusDocuments.h"
#include "support/CorpusForms.h"
#include "support/InkPage.h"
#include "support/InkTiles.h"
#include "support/TempDir.h"
#include "support/TestPdf.h"

namespace {

constexpr int kCoarseDpi = 100;
constexpr int kFineDpi = 300;
constexpr int kFinestDpi = 600;

// What a pass compared, for the count at the end of the run.
struct Tally {
    std::map<std::string, int> compared;
    std::map<std::string, int> failed;
};
Tally& tally()
{
    static Tally t;
    return t;
}

// The printed page and its reference as pictures in ORVO_CORPUS_PICTURES, when it is set.
void keepPictures(std::string stem, const InkPage& ours, const InkPage& reference)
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

// One form's print in a pass: its plan, the document ConvertPdf wrote, where its pages are read
// back, and what failed.
struct FormPrint {
    CorpusFormCase form;
    PrintPlan plan;
    std::string bytes;
    std::string vectorPath;  // the vector PDF, written out for pdftoppm to read back
    std::unique_ptr<RasterInkReader> reader;
    int pages = 0;
    std::vector<std::string> failures;
};

// A pass: the pages of document printed in the given forms at dpi, page by page every form's
// print against pdftoppm's drawing of the page where that form's plan places it (drawn once for
// every size it is placed at), every failing page reported with its page number in the document
// and its worst tiles' places.
void printPass(const CorpusDocument& document, const std::vector<int>& pages,
               const std::vector<CorpusFormCase>& forms, int dpi)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    double printing = 0, drawing = 0, comparing = 0;  // seconds
    auto since = [](Clock::time_point from) {
        return std::chrono::duration<double>(Clock::now() - from).count();
    };
    TempDir dir("orvo-corpus");
    CorpusFiles files;
    std::string error;
    ASSERT_TRUE(PrepareCorpusFiles(document, pages, dir.path() + "/doc", files, error)) << error;
    BandRenderer sizes(A4PageGeometry(dpi, dpi), 0, 0);
    ASSERT_TRUE(sizes.open(files.printed)) << document.path;
    std::vector<int> numbers = pages;
    for (int i = static_cast<int>(numbers.size()); i < sizes.pageCount(); ++i)
        numbers.push_back(i + 1);
    ASSERT_EQ(static_cast<int>(numbers.size()), sizes.pageCount()) << document.path;
    const std::string label = document.name();

    std::vector<FormPrint> prints;
    for (const CorpusFormCase& form : forms) {
        FormPrint print;
        print.form = form;
        print.plan = PlanPrint(CorpusPrinter(form.form, dpi, dir.path()));
        const bool vector = form.form == CorpusForm::Vector;
        ASSERT_TRUE(print.plan.placeable() &&
                    vector == (print.plan.format.kind == PrintFormat::Kind::VectorPdf))
            << "no plan for the " << form.name << " printer at " << dpi << " dpi";
        CollectedDocument out;
        const auto converting = Clock::now();
        const ConvertEnd end = ConvertPdf(files.printed, print.plan, out);
        printing += since(converting);
        ASSERT_EQ(end, ConvertEnd::Done) << label << " in " << form.name;
        print.bytes = std::move(out.bytes);
        if (vector) {
            print.vectorPath = dir.path() + "/printed-" + std::to_string(prints.size()) + ".pdf";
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
        return dir.path() + "/drawn-" + std::to_string(width) + "x" + std::to_string(height);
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
                ASSERT_TRUE(DrawPagesInk(files.reference, indices[k] + 1, indices[run] + 1,
                                         size.first, size.second,
                                         sizeName(size.first, size.second)))
                    << label << ": pdftoppm cannot draw pages " << numbers[indices[k]] << " to "
                    << numbers[indices[run]];
                k = run + 1;
            }
        }
        drawing += since(drawing0);
        const auto reading0 = Clock::now();
        for (const FormPrint& print : prints) {
            if (!print.reader) {
                ASSERT_TRUE(DrawPagesInk(print.vectorPath, batch + 1, end, vectorSheet.width,
                                         vectorSheet.height, print.vectorPath))
                    << label << ": cannot read the printed PDF back";
            }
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
                    ASSERT_TRUE(
                        ReadDrawnInk(print.vectorPath, i + 1, sheet.width, sheet.height, ours))
                        << label << ": cannot read page " << i + 1 << " of the printed PDF";
                } else {
                    ASSERT_TRUE(print.reader->next(ours, header))
                        << label << ": the " << print.form.name << " raster ends before page "
                        << numbers[i];
                }
                printing += since(reading);
                const auto drawing1 = Clock::now();
                const PlacedBox box =
                    PlacedPageBox(print.plan, pageSizes[i].first, pageSizes[i].second, dpi);
                auto found = drawn.find({box.width, box.height});
                if (found == drawn.end()) {
                    InkPage picture;
                    ASSERT_TRUE(ReadDrawnInk(sizeName(box.width, box.height), i + 1, box.width,
                                             box.height, picture))
                        << label << ": pdftoppm did not draw page " << numbers[i];
                    found = drawn.emplace(std::make_pair(box.width, box.height),
                                          std::move(picture))
                                .first;
                }
                const InkPage reference =
                    PlaceInk(found->second, box, sheet.width, sheet.height, channels);
                drawing += since(drawing1);
                const auto comparing0 = Clock::now();
                const bool oneBit = !vector && header.cupsBitsPerColor == 1;
                const InkTolerance& tolerance = vector ? vectorTolerance : rasterTolerance;
                InkPage used;
                const InkComparison comparison =
                    ComparePrintedPage(ours, oneBit, header.cupsColorSpace, reference, tolerance, used);
                comparing += since(comparing0);
                ++print.pages;
                ++tally().compared[print.form.name];
                if (comparison.passes(tolerance))
                    continue;
                ++tally().failed[print.form.name];
                std::ostringstream what;
                what << label << " page " << numbers[i] << ", " << print.form.name << " at "
                     << dpi << " dpi" << (oneBit ? " (one bit)" : "") << ": "
                     << comparison.describe(dpi);
                print.failures.push_back(what.str());
                keepPictures(label + "-p" + std::to_string(numbers[i]) + "-" +
                                 std::to_string(dpi) + "-" + print.form.name,
                             ours, used);
            }
        }
    }
    std::printf("%s: %d pages at %d dpi in %zu forms, %.1f s (printing and reading back %.1f s, "
                "pdftoppm %.1f s, comparing %.1f s)\n",
                label.c_str(), count, dpi, prints.size(), since(start), printing,
                drawing, comparing);
    for (FormPrint& print : prints) {
        if (print.reader) {
            InkPage more;
            cups_page_header2_t header;
            EXPECT_FALSE(print.reader->next(more, header)) << label << ": pages past the last";
            EXPECT_FALSE(print.reader->failed())
                << label << ": the " << print.form.name << " raster is unreadable";
        }
        for (const std::string& failure : print.failures)
            ADD_FAILURE() << failure;
    }
}

std::vector<CorpusDocument> corpus()
{
    std::string error;
    return ReadCorpusList(CorpusListPath(), error);
}

class CorpusTest : public ::testing::TestWithParam<CorpusDocument> {};

}  // namespace

// What GoogleTest shows of a document it names a failing case by.
void PrintTo(const CorpusDocument& document, std::ostream* out)
{
    *out << document.path;
}

namespace {

TEST_P(CorpusTest, PrintedPagesHoldTheDocumentsInk)
{
    const CorpusDocument& document = GetParam();
    ASSERT_TRUE(std::filesystem::exists(document.path))
        << document.path << " is missing: scripts/setup installs it with the package "
        << document.package;
    const std::vector<CorpusFormCase> all(std::begin(kCorpusForms), std::end(kCorpusForms));
    printPass(document, document.pages, all, kCoarseDpi);
    if (!document.fine.empty())
        printPass(document, document.fine, all, kFineDpi);
    // At 600 dpi on the monochrome printer only, where lines a pixel wide meet the one-bit cut.
    const CorpusFormCase mono = kCorpusForms[2];
    if (!document.finest.empty())
        printPass(document, document.finest, {mono}, kFinestDpi);
}

INSTANTIATE_TEST_SUITE_P(Documents, CorpusTest, ::testing::ValuesIn(corpus()),
                         [](const ::testing::TestParamInfo<CorpusDocument>& info) {
                             std::string name = std::to_string(info.index) + "_" +
                                                info.param.package + "_" + info.param.name();
                             for (char& c : name)
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// The list itself: readable, and as large as its purpose asks: twenty documents and three
// hundred pages at least.
TEST(CorpusListTest, ListsEnoughRealDocuments)
{
    std::string error;
    const std::vector<CorpusDocument> documents = ReadCorpusList(CorpusListPath(), error);
    ASSERT_EQ(error, "");
    EXPECT_GE(documents.size(), 20u);
    size_t pages = 0;
    for (const CorpusDocument& document : documents) {
        if (!document.pages.empty()) {
            pages += document.pages.size();
            continue;
        }
        BandRenderer count(A4PageGeometry(kCoarseDpi, kCoarseDpi), 0, 0);
        CorpusFiles files;
        TempDir dir("orvo-corpus");
        if (PrepareCorpusFiles(document, {}, dir.path() + "/doc", files, error) &&
            count.open(files.printed))
            pages += static_cast<size_t>(count.pageCount());
    }
    EXPECT_GE(pages, 300u);
}

// The comparison itself, on a page made here: text and a picture on page 1, text and a lone rule
// a point wide (a pixel and a third at 100 dpi) on page 2. Printed as it is, each page passes in
// every form; with a strip of the picture eight pixel rows (2 mm) high blanked, page 1 fails;
// printed without its rule, page 2 fails against the page with it; with a band of ink three rows
// high across it, it fails for the ink it adds.
class CorpusComparisonTest : public ::testing::Test {
protected:
    static void text(cairo_t* cr)
    {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_select_font_face(cr, "sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 10);
        for (int line = 0; line < 14; ++line) {
            cairo_move_to(cr, 60, 70 + line * 14);
            cairo_show_text(cr, "Brake pads 刹车片 2 x 460.00, labour 1.5 h, oil filter 机油滤清器");
        }
    }
    static void picture(cairo_t* cr, double width, double)
    {
        text(cr);
        std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> image(
            cairo_image_surface_create(CAIRO_FORMAT_RGB24, 160, 90), cairo_surface_destroy);
        unsigned char* data = cairo_image_surface_get_data(image.get());
        const int stride = cairo_image_surface_get_stride(image.get());
        for (int y = 0; y < 90; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
            for (int x = 0; x < 160; ++x)
                row[x] = (uint32_t(40 + x) << 16) | (uint32_t(60 + y * 2) << 8) |
                         uint32_t(200 - x / 2);
        }
        cairo_surface_mark_dirty(image.get());
        cairo_save(cr);
        cairo_translate(cr, 60, 320);
        cairo_scale(cr, (width - 120) / 160, 300.0 / 90);
        cairo_set_source_surface(cr, image.get(), 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    static void rule(cairo_t* cr, double width, bool drawn)
    {
        text(cr);
        if (!drawn)
            return;
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_set_line_width(cr, 1);
        cairo_move_to(cr, 60, 500.3);
        cairo_line_to(cr, width - 60, 500.3);
        cairo_stroke(cr);
    }

    // Every page of pdf printed in form at 100 dpi, and the reference of each page of
    // referencePdf where the plan places it.
    void print(const std::string& pdf, const std::string& referencePdf, const CorpusFormCase& form,
               std::vector<InkPage>& printed, std::vector<InkPage>& references,
               std::vector<unsigned>& spaces, std::vector<bool>& oneBit)
    {
        const PrintPlan plan = PlanPrint(CorpusPrinter(form.form, kCoarseDpi, m_dir.path()));
        ASSERT_TRUE(plan.placeable());
        CollectedDocument out;
        ASSERT_EQ(ConvertPdf(pdf, plan, out), ConvertEnd::Done);
        const bool vector = form.form == CorpusForm::Vector;
        const PageGeometry sheet =
            vector ? A4PageGeometry(kCoarseDpi, kCoarseDpi) : plan.format.geometry;
        std::ofstream(path("printed.pdf"), std::ios::binary) << out.bytes;
        RasterInkReader reader(out.bytes, CorpusChannels(form.form));
        for (int i = 0; i < 2; ++i) {
            InkPage page;
            cups_page_header2_t header{};
            if (vector) {
                ASSERT_TRUE(RenderReferenceInk(path("printed.pdf"), i + 1,
                                               {0, 0, sheet.width, sheet.height}, sheet.width,
                                               sheet.height, 3, path("p"), page));
            } else {
                ASSERT_TRUE(reader.next(page, header));
            }
            InkPage reference;
            ASSERT_TRUE(RenderReferenceInk(referencePdf, i + 1,
                                           PlacedPageBox(plan, 595, 842, kCoarseDpi), sheet.width, sheet.height,
                                           CorpusChannels(form.form), path("r"), reference));
            printed.push_back(page);
            references.push_back(reference);
            spaces.push_back(vector ? CUPS_CSPACE_SRGB : header.cupsColorSpace);
            oneBit.push_back(!vector && header.cupsBitsPerColor == 1);
        }
    }

    std::string path(const std::string& name) const { return m_dir.path() + "/" + name; }

    TempDir m_dir{"orvo-corpus-fixture"};
};

TEST_F(CorpusComparisonTest, AMissingStripOrRuleFailsAndThePageAsItIsPasses)
{
    const std::string withRule = path("with.pdf");
    const std::string withoutRule = path("without.pdf");
    ASSERT_TRUE(WriteTestPdf(
        withRule, {TestPage{595, 842, picture},
                   TestPage{595, 842, [](cairo_t* cr, double w, double) { rule(cr, w, true); }}}));
    ASSERT_TRUE(WriteTestPdf(withoutRule, {TestPage{595, 842, picture},
                                           TestPage{595, 842, [](cairo_t* cr, double w, double) {
                                                        rule(cr, w, false);
                                                    }}}));
    const InkTolerance tolerance = InkToleranceAt(kCoarseDpi);
    for (const CorpusFormCase& form : kCorpusForms) {
        SCOPED_TRACE(form.name);
        std::vector<InkPage> printed, references, unruledPrinted, unruledReferences;
        std::vector<unsigned> spaces, unruledSpaces;
        std::vector<bool> oneBit, unruledOneBit;
        print(withRule, withRule, form, printed, references, spaces, oneBit);
        print(withoutRule, withoutRule, form, unruledPrinted, unruledReferences, unruledSpaces,
              unruledOneBit);
        ASSERT_EQ(printed.size(), 2u);
        ASSERT_EQ(unruledPrinted.size(), 2u);
        auto compare = [&](const InkPage& ours, int page, const InkPage& reference) {
            InkPage used;
            return ComparePrintedPage(ours, oneBit[page], spaces[page], reference, tolerance, used);
        };

        for (int i = 0; i < 2; ++i) {
            const InkComparison same = compare(printed[i], i, references[i]);
            EXPECT_TRUE(same.passes(tolerance)) << "page " << i + 1 << ": " << same.describe(100);
            if (!same.passes(tolerance))
                keepPictures(std::string("fixture-p") + std::to_string(i + 1) + "-" + form.name,
                             printed[i], references[i]);
        }

        // Eight rows across the picture's middle, white as a lost band leaves them.
        InkPage stripped = printed[0];
        const int top = printed[0].height / 2;
        for (int y = top; y < top + 8; ++y)
            for (int x = 0; x < stripped.width; ++x)
                for (int c = 0; c < stripped.channels; ++c)
                    stripped.at(x, y, c) = 0;
        const InkComparison strip = compare(stripped, 0, references[0]);
        EXPECT_FALSE(strip.passes(tolerance)) << strip.describe(100);
        EXPECT_GT(strip.missing.size(), 10u);

        // The rule's page on one bit where the printer takes it; what it lacks or adds is a row
        // of tiles across the page.
        const InkComparison lacking = compare(unruledPrinted[1], 1, references[1]);
        EXPECT_FALSE(lacking.passes(tolerance)) << lacking.describe(100);
        EXPECT_GT(lacking.missing.size(), 10u);
        // A band of ink across the text page, as a band drawn twice or left dirty leaves it.
        InkPage smeared = unruledPrinted[1];
        for (int y = smeared.height / 2; y < smeared.height / 2 + 3; ++y)
            for (int x = 0; x < smeared.width; ++x)
                for (int c = 0; c < smeared.channels; ++c)
                    smeared.at(x, y, c) = 255;
        const InkComparison adding = compare(smeared, 1, unruledReferences[1]);
        EXPECT_FALSE(adding.passes(tolerance)) << adding.describe(100);
        EXPECT_GT(adding.extra.size(), 10u);
        if (form.form == CorpusForm::Mono) {
            EXPECT_EQ(spaces[1], static_cast<unsigned>(CUPS_CSPACE_K));
        }
    }
}

// Printed at the end of each run (and of each shard): what was compared, per form.
class CorpusTally : public ::testing::Environment {
public:
    void TearDown() override
    {
        int compared = 0, failed = 0;
        std::string forms;
        for (const CorpusFormCase& form : kCorpusForms) {
            compared += tally().compared[form.name];
            failed += tally().failed[form.name];
            forms += std::string(forms.empty() ? "" : ", ") + form.name + " " +
                     std::to_string(tally().compared[form.name]) + " (" +
                     std::to_string(tally().failed[form.name]) + " failing)";
        }
        std::printf("corpus pages compared: %d, failing: %d; %s\n", compared, failed,
                    forms.c_str());
    }
};

const auto* const kTally = ::testing::AddGlobalTestEnvironment(new CorpusTally);

}  // namespace
