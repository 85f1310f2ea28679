// Pages of real documents that nobody here made (tests/support/corpus-documents.list, installed
// from Debian's packages by scripts/setup) printed through ConvertPdf in every form we write: PWG
// raster in grey, in colour and on one bit for line art (a monochrome printer that takes grey
// too), a driver's KCMY raster on one bit (the sample DeskJet's PPD) and CMY on eight bits (the
// Kodak inkjet PPD of printer-driver-c2esp), and a PDF of the placed pages. Each printed page is
// compared with the same page drawn by pdftoppm where the print plan places it, tile by tile
// (InkTiles.h; the pass is CorpusJudge.h's, which the print benchmark's count uses too), so
// that a strip of a figure or a one-pixel rule that the printed page lacks fails it while the
// ordinary differences between cairo and Splash pass. Most pages are printed at
// 100 dpi; some at 300 dpi in every form and at 600 dpi on one bit, for the band sizes change
// with the resolution and the page's width.
//
// ORVO_CORPUS_PICTURES=<folder> keeps the printed page and the reference of every page that
// fails, as PGM or PPM pictures, for a person to look at.
#include <cups/raster.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "render/BandRenderer.h"
#include "render/PdfConverter.h"
#include "spooler/PrintFormat.h"
#include "spooler/PrintPlan.h"
#include "support/CorpusDocuments.h"
#include "support/CorpusForms.h"
#include "support/CorpusJudge.h"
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

// A pass (CorpusJudge.h): every failing page reported with its page number in the document and
// its worst tiles' places, and counted for the tally.
void printPass(const CorpusDocument& document, const std::vector<int>& pages,
               const std::vector<CorpusFormCase>& forms, int dpi)
{
    TempDir dir("orvo-corpus");
    CorpusPass pass;
    const bool finished = JudgeCorpusPass(document, pages, forms, dpi, dir.path(), pass);
    for (const auto& [form, count] : pass.compared)
        tally().compared[form] += count;
    for (const auto& [form, count] : pass.failed)
        tally().failed[form] += count;
    for (const std::string& failure : pass.failures)
        ADD_FAILURE() << failure;
    for (const std::string& difference : pass.known)
        std::printf("known difference, not failed: %s\n", difference.c_str());
    ASSERT_TRUE(finished) << pass.error;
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
            cairo_show_text(cr,
                            "Brake pads 刹车片 2 x 460.00, labour 1.5 h, oil filter 机油滤清器");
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
                row[x] =
                    (uint32_t(40 + x) << 16) | (uint32_t(60 + y * 2) << 8) | uint32_t(200 - x / 2);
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
            ASSERT_TRUE(RenderReferenceInk(
                referencePdf, i + 1, PlacedPageBox(plan, 595, 842, kCoarseDpi), sheet.width,
                sheet.height, CorpusChannels(form.form), path("r"), reference));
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
                KeepCorpusPictures(
                    std::string("fixture-p") + std::to_string(i + 1) + "-" + form.name, printed[i],
                    references[i]);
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
