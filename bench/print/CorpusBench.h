// The corpus of real documents (tests/support/corpus-documents.list) through the renderer process
// at 600 dpi, as the agent prints them for a colour and a monochrome printer: the renderer's peak
// memory on every document, its processor time beside pdftoppm's for the same pages at the same
// resolution (on a blank page, on a page of text and on the whole corpus), and how many pages of
// the corpus print without what their document draws, or with what it does not: every listed
// page at 100 dpi in every form of the corpus, judged as CorpusTest's coarse pass judges it
// (tests/support/CorpusJudge.h); its 300 and 600 dpi passes are the test's alone.
#pragma once

#include <string>

struct CorpusFigures {
    // Pages compared with their reference, a page once for every form, and those that failed
    // (-1: not measured).
    int pagesCompared = 0;
    int pagesWrong = -1;
    double peakRssMbMax = -1;
    std::string peakRssDocument;
    // Processor time a page, the renderer's and pdftoppm's, in milliseconds.
    double blankMs = -1;
    double blankPdftoppmMs = -1;
    double textMs = -1;
    double textPdftoppmMs = -1;
    double corpusMs = -1;
    double corpusPdftoppmMs = -1;
};

// Measures the corpus with the renderer at renderer, working in scratch (a folder).
CorpusFigures MeasureCorpus(const std::string& renderer, const std::string& scratch);
